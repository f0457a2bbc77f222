// Starting, watching and ending the program under test.
#include "tests/support/ProgramRun.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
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
    for (const auto& entry : extraEnvironment)
        replaced.add (entry.upToFirstOccurrenceOf ("=", true, false));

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
    environment.addArray (extraEnvironment);

    std::vector<char*> envp;

    for (auto& e : environment)
        envp.push_back (const_cast<char*> (e.toRawUTF8()));

    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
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
    if (m_started && ! hasExited())
    {
        ::kill (m_pid, SIGKILL);
        ::waitpid (m_pid, nullptr, 0);
    }
}

bool ProgramRun::waitForLog (const juce::String& text, int timeoutMs) const
{
    return poll ([&] { return log().contains (text) || hasExited(); }, timeoutMs) && log().contains (text);
}

void ProgramRun::requestQuit() const
{
    ::kill (m_pid, SIGTERM);
}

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

    if (::waitpid (m_pid, &status, WNOHANG) == m_pid)
    {
        m_exited = true;
        m_status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    return m_exited;
}
