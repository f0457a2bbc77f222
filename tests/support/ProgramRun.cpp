// Starting, watching and ending the program under test.
#include "tests/support/ProgramRun.h"

#include "remote/OrvaneRestService.h"
#include "tests/support/LoopbackSockets.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// Checks `done` before the clock, so it runs at least once even with a timeout of 0. The 50 ms
// sleep means that the wait may overrun its limit by about that much.
bool poll (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::Thread::sleep (50);
    }

    return true;
}
} // namespace

ProgramRun::ProgramRun (const juce::File& program, const juce::File& home, const juce::String& logName,
                        const juce::StringArray& extraEnvironment, const juce::StringArray& arguments)
    : m_log (home.getChildFile (logName))
{
    juce::StringArray environment;

    // An entry of extraEnvironment replaces the inherited one of its name.
    juce::StringArray replaced { "HOME=", "XDG_CONFIG_HOME=", "ORVANE_PROMPT_ANSWER=" };
    juce::StringArray added;
    for (const auto& entry : extraEnvironment)
    {
        // The "=" belongs to the name, so that replacing "HOME=" leaves a variable such as
        // "HOMEPAGE=x" alone. An entry without "=" adds nothing and so only removes the inherited
        // variable: "LANG" starts the program without LANG.
        replaced.add (entry.upToFirstOccurrenceOf ("=", false, false) + "=");
        if (entry.containsChar ('='))
            added.add (entry);
    }

    // Ports of the run's own unless the test names them.
    const juce::String firstPortEntry = juce::String (OrvaneRestService::kFirstPortVariable) + "=";
    for (const auto& entry : extraEnvironment)
        if (entry.startsWith (firstPortEntry))
            m_firstPort = entry.fromFirstOccurrenceOf ("=", false, false).getIntValue();

    if (m_firstPort == 0)
    {
        // A range picked per run lets several programs under test run side by side. The choice is
        // passed on through the environment and kept in m_firstPort, by which waitForRestPort
        // recognises the port.
        m_firstPort = LoopbackSockets::findFreePortRange (OrvaneRestService::kPortCount);
        replaced.add (firstPortEntry);
        added.add (firstPortEntry + juce::String (m_firstPort));
    }

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const juce::String text (*entry);

        if (std::none_of (replaced.begin(), replaced.end(), [&] (const juce::String& name) { return text.startsWith (name); }))
            environment.add (text);
    }

    environment.add ("HOME=" + home.getFullPathName());
    environment.add ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName());
    environment.add ("ORVANE_PROMPT_ANSWER=no");
    environment.add ("AVAHI_COMPAT_NOWARN=1");
    environment.addArray (added);

    std::vector<char*> envp;

    // These pointers lead into the strings of `environment`, so the array must stay unchanged
    // until the program has been spawned.
    for (auto& e : environment)
        envp.push_back (const_cast<char*> (e.toRawUTF8()));

    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    // The log is the program's stderr, emptied at each start, so waitForLog cannot find text from
    // an earlier run in the same home.
    posix_spawn_file_actions_addopen (&actions, 2, m_log.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY, 0600);

    const auto path = program.getFullPathName();
    std::vector<char*> argv { const_cast<char*> (path.toRawUTF8()) };

    for (auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.toRawUTF8()));

    argv.push_back (nullptr);
    m_started = posix_spawn (&m_pid, path.toRawUTF8(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
}

ProgramRun::~ProgramRun()
{
    // hasExited also reaps a finished child. Its pid may then belong to another process, so it
    // must not be signalled any more.
    if (m_started && ! hasExited())
    {
        ::kill (m_pid, SIGKILL);
        ::waitpid (m_pid, nullptr, 0);
    }
}

bool ProgramRun::waitForLog (const juce::String& text, int timeoutMs) const
{
    // The wait also ends when the program exits, so as not to sit out the timeout. The log is
    // therefore read once more: text written just before the exit counts, an exit without it gives
    // false.
    return poll ([&] { return log().contains (text) || hasExited(); }, timeoutMs) && log().contains (text);
}

std::map<juce::String, int> ProgramRun::allListeningPorts()
{
    std::map<juce::String, int> sockets;
    for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        // The kernel's tables tell no length: read to the end.
        std::ifstream in (table);
        for (std::string line; std::getline (in, line);)
        {
            // sl, local address:port, remote, state (0A: listening), queues, timer, retransmits, uid, timeout, inode
            std::istringstream fields (line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The heading line drops out because its fourth field is not "0A". The port is the
            // hexadecimal number after the last colon: "0100007F:1F90" gives 8080. Sockets are
            // keyed by inode, the one value that a process's descriptors show as well.
            if ((fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode) && state == "0A")
                sockets[juce::String (inode)] = (int) std::stoul (local.substr (local.rfind (':') + 1), nullptr, 16);
        }
    }
    return sockets;
}

std::map<juce::String, int> ProgramRun::listeningPorts() const
{
    const auto all = allListeningPorts();
    std::map<juce::String, int> own;
    std::error_code error;
    // With an error code, a process that has gone gives an empty loop instead of an exception.
    for (const auto& fd : std::filesystem::directory_iterator ("/proc/" + std::to_string (m_pid) + "/fd", error))
    {
        const juce::String target (std::filesystem::read_symlink (fd.path(), error).string());
        // A socket's descriptor links to a text such as "socket:[48213]", which gives "48213".
        // Files and pipes give an empty text and are skipped.
        const auto inode = target.fromFirstOccurrenceOf ("socket:[", false, false).upToFirstOccurrenceOf ("]", false, false);
        if (const auto found = all.find (inode); inode.isNotEmpty() && found != all.end())
            own.insert (*found);
    }
    return own;
}

int ProgramRun::waitForRestPort (int timeoutMs) const
{
    int port = 0;
    // Looks only at ports within the run's own range, since the program may listen on others too.
    // The result stays 0 when the time runs out or the program exits first.
    poll ([&] {
        for (const auto& socket : listeningPorts())
            if (socket.second >= m_firstPort && socket.second < m_firstPort + OrvaneRestService::kPortCount)
                port = socket.second;
        return port != 0 || hasExited();
    }, timeoutMs);
    return port;
}

void ProgramRun::requestQuit() const
{
    ::kill (m_pid, SIGTERM);
}

// An empty result means that the program was still running when the time was up; it is not ended
// here.
std::optional<int> ProgramRun::waitForExit (int timeoutMs)
{
    if (! poll ([this] { return hasExited(); }, timeoutMs))
        return std::nullopt;

    return m_status;
}

bool ProgramRun::hasExited() const
{
    if (m_exited)
        return true;

    int status = 0;

    // With WNOHANG this returns 0 at once while the program runs. An exit status can be collected
    // only once, so it is remembered, and later calls answer from m_exited.
    if (::waitpid (m_pid, &status, WNOHANG) == m_pid)
    {
        m_exited = true;
        // A death by signal is reported as shells do it, as 128 plus the signal's number: SIGTERM
        // (15) gives 143 and SIGKILL (9) gives 137, while a normal exit gives its own code.
        m_status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    return m_exited;
}
