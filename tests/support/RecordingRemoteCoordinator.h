// A stand-in for the remote coordinator in the REST server's tests: it implements
// every listener interface, records each call with its arguments as text, answers
// with the status a test chose and runs a test's hook during the call (so a hook
// can store a reply through the server's services, as the real coordinator does).
#pragma once

#include "remote/OrvaneServiceListeners.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OrvaneRestService;

// Threads: called on the server's request threads, read by the test thread.
class RecordingRemoteCoordinator
{
public:
    struct Call
    {
        std::string list;                 // "remote", "playback", "library", "settings", "equalizer", ...
        std::string operation;            // the operation's name
        std::vector<std::string> args;    // texts as given ("<null>" for null), numbers in decimal, flags "true"/"false"
    };

    using Hook = std::function<void (const Call&)>;

    RecordingRemoteCoordinator();
    ~RecordingRemoteCoordinator();

    // Adds or removes every listener with the server's lists.
    void registerWith (OrvaneRestService& server);
    void unregisterFrom (OrvaneRestService& server);

    std::vector<Call> calls() const;
    std::vector<Call> callsOf (const std::string& operation) const;
    void clear();

    // The status that the operations with a status argument write (0 when unset).
    void setStatus (const std::string& operation, int status);
    // Runs during the named operation, before the status is written.
    void setHook (const std::string& operation, Hook hook);
    // The answer of isFileServable; false when unset.
    void setFileServable (std::function<bool (const std::string& path)> decide);

    // The implementations, one object per interface family.
    IOrvaneRemoteServiceListener& remote();
    IOrvanePlaybackServiceListener& playback();
    IOrvaneSettingsServiceListener& settings();
    IOrvaneLibraryServiceListener& library();
    IOrvaneEqualizerServiceListener& equalizer();
    IOrvaneHPServiceListener& headphone();
    IOrvaneWKServiceListener& wk();
    IOrvaneZPHServiceListener& zph();

    // Used by the implementations.
    void record (Call call, int* status);
    bool fileServable (const std::string& path);

private:
    struct Listeners;

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::map<std::string, int> m_statuses;
    std::map<std::string, Hook> m_hooks;
    std::function<bool (const std::string&)> m_fileServable;
    std::unique_ptr<Listeners> m_listeners;
};
