// The built program as a child process with a temporary home: it starts on the
// Virtual Output device with the whole chain, writes its settings, keeps to one
// instance and quits cleanly on SIGTERM.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr int kStartTimeoutMs = 60000;
constexpr int kQuitTimeoutMs = 15000;

// One run of the program; killed if the test leaves it running.
class ProgramRun
{
public:
    ProgramRun (const juce::File& home, const juce::String& logName) : m_log (home.getChildFile (logName))
    {
        juce::StringArray environment;

        for (auto** entry = environ; *entry != nullptr; ++entry)
        {
            const juce::String text (*entry);

            if (! text.startsWith ("HOME=") && ! text.startsWith ("XDG_CONFIG_HOME=")
                && ! text.startsWith ("ORVANE_PROMPT_ANSWER="))
                environment.add (text);
        }

        environment.add ("HOME=" + home.getFullPathName());
        environment.add ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName());
        environment.add ("ORVANE_PROMPT_ANSWER=no");
        environment.add ("AVAHI_COMPAT_NOWARN=1");

        std::vector<char*> envp;

        for (auto& e : environment)
            envp.push_back (const_cast<char*> (e.toRawUTF8()));

        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, m_log.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY, 0600);

        char* argv[] = { const_cast<char*> (ORVANE_PROGRAM_FILE), nullptr };
        m_started = posix_spawn (&m_pid, ORVANE_PROGRAM_FILE, &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~ProgramRun()
    {
        if (m_started && ! m_exited)
        {
            ::kill (m_pid, SIGKILL);
            ::waitpid (m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_started; }
    juce::String log() const { return m_log.loadFileAsString(); }

    bool waitForLog (const juce::String& text, int timeoutMs) const
    {
        return poll ([&] { return log().contains (text) || hasExited(); }, timeoutMs) && log().contains (text);
    }

    void requestQuit() const { ::kill (m_pid, SIGTERM); }

    // The exit status, or nullopt when the program did not end in time.
    std::optional<int> waitForExit (int timeoutMs)
    {
        if (! poll ([this] { return hasExited(); }, timeoutMs))
            return std::nullopt;

        return m_status;
    }

    bool hasExited() const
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

private:
    static bool poll (const std::function<bool()>& done, int timeoutMs)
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

    juce::File m_log;
    pid_t m_pid = 0;
    bool m_started = false;
    mutable bool m_exited = false;
    mutable int m_status = -1;
};

class ProgramSmokeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        home = TestEnvironment::home().getChildFile ("program-home");
        home.deleteRecursively();
        ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    }

    juce::File settingsFile() const { return home.getChildFile (".config/Kavelworks/Orvane Vell.settings"); }

    juce::File home;
};

const juce::String kGraphReady = "Orvane: Processing graph on \"Virtual Output\": ";

TEST_F (ProgramSmokeTest, StartsOnVirtualOutputWithTheChainAndQuitsCleanlyOnRequest)
{
    ProgramRun run (home, "first.log");
    ASSERT_TRUE (run.started());

    // The first run ends with the device settings stored.
    ASSERT_TRUE (run.waitForLog ("Would you like assistance setting up Orvane?", kStartTimeoutMs)) << run.log();
    const auto log = run.log();
    const auto graphLine = log.fromFirstOccurrenceOf (kGraphReady, false, false).upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_TRUE (graphLine.contains ("File Player")) << log;
    EXPECT_TRUE (graphLine.contains ("Equalizer")) << log;
    EXPECT_TRUE (graphLine.contains ("Meters")) << log;
    EXPECT_TRUE (log.contains ("Skip loading Music Library.\n")) << log;

    run.requestQuit();
    const auto status = run.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (status.has_value()) << "no exit after SIGTERM\n" << run.log();
    EXPECT_EQ (*status, 0) << run.log();

    auto settings = juce::parseXML (settingsFile());
    ASSERT_NE (settings, nullptr);
    auto* marker = settings->getChildByAttribute ("name", "kAppLaunched");
    ASSERT_NE (marker, nullptr);
    EXPECT_EQ (marker->getIntAttribute ("val"), 0);
    auto* device = settings->getChildByAttribute ("name", "audioDeviceState");
    ASSERT_NE (device, nullptr);
    ASSERT_NE (device->getChildByName ("DEVICESETUP"), nullptr);
    EXPECT_EQ (device->getChildByName ("DEVICESETUP")->getStringAttribute ("deviceType"), "Virtual Output");
}

TEST_F (ProgramSmokeTest, SecondInstanceExitsWithTheMessageAndLeavesTheFirstRunning)
{
    ProgramRun first (home, "first.log");
    ASSERT_TRUE (first.waitForLog (kGraphReady, kStartTimeoutMs)) << first.log();

    ProgramRun second (home, "second.log");
    const auto secondStatus = second.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (secondStatus.has_value()) << second.log();
    EXPECT_TRUE (second.log().contains ("Only one instance is allowed.")) << second.log();
    EXPECT_FALSE (second.log().contains (kGraphReady));
    EXPECT_FALSE (first.hasExited());

    first.requestQuit();
    const auto firstStatus = first.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (firstStatus.has_value()) << first.log();
    EXPECT_EQ (*firstStatus, 0);
}
} // namespace
