// One running instance per user: a lock file in the user's configuration folder,
// and a local socket through which a later instance hands its command line to
// the running one.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// Threads: acquire, send and release on the message thread (or any one thread);
// received texts are delivered on the message thread.
class SingleInstanceGuard
{
public:
    // Delivered texts come on the message thread.
    using MessageCallback = std::function<void (const juce::String&)>;

    // The lock file names the instance: every guard over the same file shares
    // one lock and one socket.
    explicit SingleInstanceGuard (const juce::File& lockFile);
    ~SingleInstanceGuard();

    SingleInstanceGuard (const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator= (const SingleInstanceGuard&) = delete;

    // Takes the lock without waiting. True when no other instance holds it; this
    // guard then receives what later instances send, until release.
    bool acquire (MessageCallback onMessage);

    // Sends the text to the instance that holds the lock; false when none takes
    // it within the time.
    bool sendToRunningInstance (const juce::String& text, int timeoutMs) const;

    // Stops receiving and frees the lock; nothing further is delivered.
    void release();

    bool isHolding() const noexcept { return m_lockFd >= 0; }

private:
    class Listener;

    juce::File m_lockFile;
    int m_lockFd = -1;
    std::unique_ptr<Listener> m_listener;
};
