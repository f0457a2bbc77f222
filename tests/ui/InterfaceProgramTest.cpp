// The built program started as a user starts it, from a folder of its own with
// the interface page beside it: the main window opens the page in its web view.
#include "tests/support/ProgramRun.h"
#include "tests/support/TestEnvironment.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace
{
// Bounds for a hang only: at load 100 a start took over a minute.
constexpr int kStartTimeoutMs = 240000;
// A quit that comes while the window's web view is still starting waits for
// it (up to 5 s on a quiet machine); only a program that hangs takes this long.
constexpr int kQuitTimeoutMs = 180000;

// A copy of the program in a folder of its own with a page beside it (the page
// is looked for beside the program's real file), and a fresh home.
struct ProgramFolder
{
    ProgramFolder()
    {
        const auto folder = TestEnvironment::home().getChildFile ("program");
        folder.deleteRecursively();
        program = folder.getChildFile ("orvane-vell");
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_TRUE (juce::File (ORVANE_PROGRAM_FILE).copyFileTo (program));
        EXPECT_TRUE (program.setExecutePermission (true));
        page = folder.getChildFile ("bin").getChildFile ("index.html");
        EXPECT_TRUE (page.create());
        EXPECT_TRUE (page.replaceWithText ("<!DOCTYPE html><html><head><title>Orvane Vell</title></head>"
                                           "<body><h1>Orvane Vell</h1></body></html>"));
        home = TestEnvironment::home().getChildFile ("program-home");
        home.deleteRecursively();
        EXPECT_TRUE (home.getChildFile (".config").createDirectory());
    }

    juce::String loadedLine() const { return "Orvane: Interface page loaded: " + juce::URL (page).toString (false); }

    juce::File program, page, home;
};

// The process's state letter, or 0 when it is gone.
char processState (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
    return afterName.isEmpty() ? 0 : (char) afterName[0];
}

// Every live process descended from `root`.
std::vector<pid_t> descendantsOf (pid_t root)
{
    std::vector<pid_t> found { root }, result;
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto pid = (pid_t) entry.getFileName().getIntValue();
            if (pid <= 0)
                continue;
            const auto fields = juce::StringArray::fromTokens (
                entry.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false), true);
            if (fields.size() > 2 && (pid_t) fields[2].getIntValue() == found[i] && fields[1] != "Z")
            {
                found.push_back (pid);
                result.push_back (pid);
            }
        }
    return result;
}

TEST (InterfaceProgramTest, MainWindowShowsTheInterfacePageBesideTheProgram)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    const ProgramFolder folder;
    ProgramRun run (folder.program, folder.home, "run.log");
    ASSERT_TRUE (run.started());

    EXPECT_TRUE (run.waitForLog (folder.loadedLine(), kStartTimeoutMs)) << run.log();
    EXPECT_FALSE (run.log().contains ("built-in web view could not be started")) << run.log();

    run.requestQuit();
    const auto status = run.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (status.has_value()) << "no exit after SIGTERM\n" << run.log();
    EXPECT_EQ (*status, 0) << run.log();
}

TEST (InterfaceProgramTest, TheWebViewsProcessesEndWhenTheProgramIsKilled)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    const ProgramFolder folder;
    ProgramRun run (folder.program, folder.home, "kill.log");
    ASSERT_TRUE (run.started());
    ASSERT_TRUE (run.waitForLog (folder.loadedLine(), kStartTimeoutMs)) << run.log();

    const auto children = descendantsOf (run.pid());
    ASSERT_FALSE (children.empty()) << "the web view runs in no process of its own";

    ::kill (run.pid(), SIGKILL);
    ASSERT_TRUE (run.waitForExit (kQuitTimeoutMs).has_value());

    // A crash or a kill leaves nobody to close the view: its processes end by themselves.
    std::vector<pid_t> left = children;
    for (int waited = 0; waited < 30000 && ! left.empty(); waited += 100)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        left.erase (std::remove_if (left.begin(), left.end(), [] (pid_t pid) {
                        const auto state = processState (pid);
                        return state == 0 || state == 'Z';
                    }),
                    left.end());
    }
    for (auto pid : left)
        ADD_FAILURE() << "process " << pid << " still runs: "
                      << juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsString().replaceCharacter (0, ' ');
    for (auto pid : left)
        ::kill (pid, SIGKILL);
}
// A session's end signals the program and its web view's processes alike: the
// quit goes on without a box about the web view and opens no browser.
TEST (InterfaceProgramTest, AQuitThatEndsTheWebViewsProcessesTooAsksNothing)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    const ProgramFolder folder;
    ProgramRun run (folder.program, folder.home, "session-end.log");
    ASSERT_TRUE (run.started());
    ASSERT_TRUE (run.waitForLog (folder.loadedLine(), kStartTimeoutMs)) << run.log();
    const auto children = descendantsOf (run.pid());
    ASSERT_FALSE (children.empty()) << "the web view runs in no process of its own";

    run.requestQuit();
    ASSERT_TRUE (run.waitForLog ("Orvane: quitting.", kQuitTimeoutMs) || run.hasExited()) << run.log();

    for (auto pid : children)
        ::kill (pid, SIGTERM);

    const auto status = run.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (status.has_value()) << "no exit after SIGTERM\n" << run.log();
    EXPECT_EQ (*status, 0) << run.log();
    EXPECT_FALSE (run.log().contains ("web view stopped")) << run.log();
}
} // namespace
