// The built program as a child process with a temporary home, its standard error
// stream in a log file; killed if the test leaves it running.
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <sys/types.h>

class ProgramRun
{
public:
    // Starts the program with HOME and XDG_CONFIG_HOME under the home folder,
    // prompts answered "no", its REST server on ten ports of its own that were
    // free a moment ago (ORVANE_FIRST_PORT; other players on the machine hold
    // the usual ones, and test programs run side by side), the extra
    // "NAME=value" entries (each replacing an inherited one of its name; a bare
    // "NAME" only drops the inherited one) and the arguments.
    ProgramRun (const juce::File& program, const juce::File& home, const juce::String& logName,
                const juce::StringArray& extraEnvironment = {}, const juce::StringArray& arguments = {});
    ~ProgramRun();

    ProgramRun (const ProgramRun&) = delete;
    ProgramRun& operator= (const ProgramRun&) = delete;

    bool started() const { return m_started; }
    // The first port of the program's REST server (the ten from it are its range).
    int firstPort() const { return m_firstPort; }
    pid_t pid() const { return m_pid; }
    juce::String log() const { return m_log.loadFileAsString(); }

    // Waits until the log holds the text; false when it did not in time or the
    // program ended first.
    bool waitForLog (const juce::String& text, int timeoutMs) const;

    // The port of every TCP socket the program listens on, by the socket's inode.
    std::map<juce::String, int> listeningPorts() const;
    // The same for every process of the system.
    static std::map<juce::String, int> allListeningPorts();
    // The port of the program's REST server once it listens (the first free one
    // of its range from firstPort), or 0 when it did not in time.
    int waitForRestPort (int timeoutMs) const;

    // SIGTERM: the program's own quit.
    void requestQuit() const;

    // The exit status (128 + signal for a signal), or nullopt when the program did
    // not end in time.
    std::optional<int> waitForExit (int timeoutMs);
    bool hasExited() const;

private:
    juce::File m_log;
    pid_t m_pid = 0;
    int m_firstPort = 0;
    bool m_started = false;
    mutable bool m_exited = false;
    mutable int m_status = -1;
};
