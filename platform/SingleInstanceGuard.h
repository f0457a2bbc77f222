// One running instance per user: a lock file in the user's configuration folder,
// and a local socket through which a later instance hands its command line to
// the running one. The socket lives in a folder only the user can enter, and
// each side checks that the other runs as that user.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <sys/types.h>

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
    // As above, accepting hand-overs only from processes of `peerUid` (the
    // user's own id by default).
    SingleInstanceGuard (const juce::File& lockFile, uid_t peerUid);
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

    // Where the socket is: a private folder in the user's runtime folder
    // (XDG_RUNTIME_DIR), else beside the lock file.
    juce::File getSocketFile() const;

private:
    class Listener;

    juce::File m_lockFile;
    uid_t m_peerUid;
    int m_lockFd = -1;
    bool m_boundSocket = false;
    std::unique_ptr<Listener> m_listener;
};
