// The package step of scripts/setup while another package manager holds apt's
// locks (automatic updates at a fresh machine's first boot, a second setup): it
// waits, saying who holds which lock, and installs once they are free. apt runs
// against a folder of the test's own (its lists, its lock files, no sources), so
// nothing is fetched and the machine's package manager is not disturbed.
#include "tests/support/ProgramRun.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int kStepTimeoutMs = 120000;

// An fcntl lock over a whole file, as apt and dpkg take theirs.
class HeldLock
{
public:
    explicit HeldLock (const juce::File& file)
    {
        m_fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (m_fd >= 0 && ::fcntl (m_fd, F_SETLK, &whole) != 0)
            release();
    }

    ~HeldLock() { release(); }

    bool isHeld() const { return m_fd >= 0; }

    void release()
    {
        if (m_fd >= 0)
            ::close (m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// apt's state in a folder: no sources, its own lists and locks, and the machine's
// record of what is installed (so that installing what is there does nothing,
// and without sources nothing can be fetched); dpkg-query reads an empty record,
// so every package counts as missing.
struct AptSandbox
{
    AptSandbox()
    {
        for (const auto* folder : { "lists/partial", "cache/archives/partial", "admin", "query", "etc/sources.list.d",
                                    "etc/apt.conf.d", "etc/preferences.d" })
            EXPECT_TRUE (root.getChildFile (folder).createDirectory());
        EXPECT_TRUE (root.getChildFile ("etc/sources.list").create());
        EXPECT_TRUE (root.getChildFile ("query/status").create());
        EXPECT_TRUE (juce::File ("/var/lib/dpkg/status").copyFileTo (root.getChildFile ("admin/status")));

        juce::String config;
        const auto set = [&] (const char* key, const char* path)
        { config << key << " \"" << root.getChildFile (path).getFullPathName() << "\";\n"; };
        set ("Dir::State::Lists", "lists");
        set ("Dir::Cache", "cache");
        set ("Dir::State::status", "admin/status");
        set ("Dir::Etc::SourceList", "etc/sources.list");
        set ("Dir::Etc::SourceParts", "etc/sources.list.d");
        set ("Dir::Etc::Parts", "etc/apt.conf.d");
        set ("Dir::Etc::PreferencesParts", "etc/preferences.d");
        // dpkg would read DPKG_ADMINDIR too and change the machine's files as if
        // nothing were installed: apt must never get as far as running it.
        config << "Dir::Bin::dpkg \"/bin/false\";\n";
        EXPECT_TRUE (root.getChildFile ("apt.conf").replaceWithText (config));
    }

    juce::StringArray environment() const
    {
        return { "APT_CONFIG=" + root.getChildFile ("apt.conf").getFullPathName(),
                 "DPKG_ADMINDIR=" + root.getChildFile ("query").getFullPathName() };
    }

    juce::File root = TestEnvironment::home().getChildFile ("apt-sandbox");
};

TEST (SetupScriptTest, WaitsForAnotherPackageManagersLocksSayingWhoHoldsThemThenInstalls)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the package step runs apt-get through sudo when not root";
    if (! juce::File ("/usr/bin/apt-get").existsAsFile() || ! juce::File ("/var/lib/dpkg/status").existsAsFile())
        GTEST_SKIP() << "needs apt and dpkg";

    const AptSandbox apt;
    HeldLock lists (apt.root.getChildFile ("lists/lock"));
    HeldLock frontend (apt.root.getChildFile ("admin/lock-frontend"));
    HeldLock dpkg (apt.root.getChildFile ("admin/lock"));
    ASSERT_TRUE (lists.isHeld() && frontend.isHeld() && dpkg.isHeld());

    const auto script = juce::File (ORVANE_SOURCE_DIR).getChildFile ("scripts/install-packages").getFullPathName();
    ProgramRun setup (juce::File ("/bin/bash"), TestEnvironment::home(), "install-packages.log", apt.environment(),
                      { "-c", "exec 1>&2; exec \"$0\"", script });
    ASSERT_TRUE (setup.started());

    // Each lock in turn: the step says it waits for that lock and this process,
    // and goes on only once it is free.
    const auto holder = "It is held by process " + juce::String (::getpid());
    const auto waitingFor = [&] (const juce::String& step, const char* lock)
    {
        return "setup: waiting (up to 900 s) for another package manager to finish before apt-get " + step
               + ": Could not get lock " + apt.root.getChildFile (lock).getFullPathName() + ". " + holder;
    };

    ASSERT_TRUE (setup.waitForLog (waitingFor ("update", "lists/lock"), kStepTimeoutMs)) << setup.log();
    lists.release();
    ASSERT_TRUE (setup.waitForLog (waitingFor ("install", "admin/lock-frontend"), kStepTimeoutMs)) << setup.log();
    EXPECT_FALSE (setup.hasExited());
    frontend.release();
    dpkg.release();

    const auto status = setup.waitForExit (kStepTimeoutMs);
    ASSERT_TRUE (status.has_value()) << setup.log();
    EXPECT_EQ (*status, 0) << setup.log();
    const auto log = setup.log();
    EXPECT_GT (log.indexOf ("0 newly installed"), log.indexOf (waitingFor ("install", "admin/lock-frontend"))) << log;
    EXPECT_FALSE (log.contains ("E: ")) << log;
}
} // namespace
