// The single-instance hand-over: the socket sits in a folder only the user can
// enter, the running instance takes command lines only from the user's own
// processes, and the hand-over itself works.
#include "platform/SingleInstanceGuard.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/UniqueFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct stat statOf (const juce::File& file)
{
    struct stat st {};
    EXPECT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &st), 0) << file.getFullPathName();
    return st;
}

class SingleInstanceGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Short paths: a local socket address holds at most 107 bytes.
        folder = TestFolders::makeUniqueFolder (juce::File ("/tmp"), "ov-guard-");
        const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
        savedRuntime = runtime != nullptr ? runtime : "";
    }

    void TearDown() override
    {
        ::setenv ("XDG_RUNTIME_DIR", savedRuntime.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File lockFile() const { return folder.getChildFile ("config").getChildFile ("lock"); }

    juce::File folder;
    juce::String savedRuntime;
};

TEST_F (SingleInstanceGuardTest, SocketIsAFileInAFolderOnlyTheUserCanEnter)
{
    const auto runtime = folder.getChildFile ("run");
    ASSERT_TRUE (runtime.createDirectory());

    struct Case { const char* name; bool withRuntimeFolder; juce::File expectedBase; };
    for (const auto& c : { Case { "runtime folder", true, runtime }, Case { "no runtime folder", false, lockFile().getParentDirectory() } })
    {
        if (c.withRuntimeFolder)
            ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_RUNTIME_DIR");

        // A folder left open by someone's earlier mistake is closed again.
        const auto socketFolder = c.expectedBase.getChildFile ("orvane-vell");
        ASSERT_TRUE (socketFolder.createDirectory());
        ::chmod (socketFolder.getFullPathName().toRawUTF8(), 0755);

        SingleInstanceGuard guard (lockFile());
        ASSERT_TRUE (guard.acquire ({})) << c.name;
        EXPECT_EQ (guard.getSocketFile().getParentDirectory(), socketFolder) << c.name;

        const auto folderStat = statOf (socketFolder);
        EXPECT_TRUE (S_ISDIR (folderStat.st_mode)) << c.name;
        EXPECT_EQ (folderStat.st_mode & 0777, 0700u) << c.name;
        EXPECT_EQ (folderStat.st_uid, ::geteuid()) << c.name;

        const auto socketStat = statOf (guard.getSocketFile());
        EXPECT_TRUE (S_ISSOCK (socketStat.st_mode)) << c.name;
        EXPECT_EQ (socketStat.st_mode & 0077, 0u) << c.name;

        guard.release();
        EXPECT_FALSE (guard.getSocketFile().exists()) << c.name;
    }
}

TEST_F (SingleInstanceGuardTest, CommandLineIsHandedOverAndAStaleSocketFileIsReplaced)
{
    // A socket file left by a player that crashed.
    SingleInstanceGuard probe (lockFile());
    probe.getSocketFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (probe.getSocketFile().replaceWithText ("stale"));

    juce::StringArray received;
    SingleInstanceGuard running (lockFile());
    ASSERT_TRUE (running.acquire ([&received] (const juce::String& text) { received.add (text); }));

    SingleInstanceGuard later (lockFile());
    EXPECT_FALSE (later.acquire ({}));
    ASSERT_TRUE (later.sendToRunningInstance ("Orvane Vell/--open \"a b.flac\"", 2000));
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&received] { return ! received.isEmpty(); }, 20000));
    EXPECT_EQ (received, juce::StringArray ("Orvane Vell/--open \"a b.flac\""));
}

TEST_F (SingleInstanceGuardTest, APeerOfAnotherUserIsRefused)
{
    // The running instance belongs to another user id than this process runs as.
    juce::StringArray received;
    SingleInstanceGuard running (lockFile(), ::geteuid() + 1);
    ASSERT_TRUE (running.acquire ([&received] (const juce::String& text) { received.add (text); }));

    SingleInstanceGuard later (lockFile());
    later.sendToRunningInstance ("Orvane Vell/--open evil.flac", 2000);
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 500);
    EXPECT_TRUE (received.isEmpty());

    // And a later instance hands nothing to a socket that another user listens on.
    SingleInstanceGuard ownRunning (folder.getChildFile ("other-lock"));
    ASSERT_TRUE (ownRunning.acquire ({}));
    EXPECT_FALSE (SingleInstanceGuard (folder.getChildFile ("other-lock"), ::geteuid() + 1)
                      .sendToRunningInstance ("Orvane Vell/-s track.flac", 500));
}
} // namespace
