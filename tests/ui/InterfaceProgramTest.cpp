// The built program started as a user starts it, from a folder of its own with
// the interface page beside it: the main window opens the page in its web view.
#include "tests/support/ProgramRun.h"
#include "tests/support/TestEnvironment.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
constexpr int kStartTimeoutMs = 90000;
constexpr int kQuitTimeoutMs = 20000;

TEST (InterfaceProgramTest, MainWindowShowsTheInterfacePageBesideTheProgram)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    // A copy of the program, since the page is looked for beside the program's
    // real file.
    const auto folder = TestEnvironment::home().getChildFile ("program");
    folder.deleteRecursively();
    const auto program = folder.getChildFile ("orvane-vell");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (juce::File (ORVANE_PROGRAM_FILE).copyFileTo (program));
    ASSERT_TRUE (program.setExecutePermission (true));
    const auto page = folder.getChildFile ("bin").getChildFile ("index.html");
    ASSERT_TRUE (page.create());
    ASSERT_TRUE (page.replaceWithText ("<!DOCTYPE html><html><head><title>Orvane Vell</title></head>"
                                       "<body><h1>Orvane Vell</h1></body></html>"));

    const auto home = TestEnvironment::home().getChildFile ("program-home");
    home.deleteRecursively();
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());

    ProgramRun run (program, home, "run.log");
    ASSERT_TRUE (run.started());

    const auto loaded = "Orvane: Interface page loaded: " + juce::URL (page).toString (false);
    EXPECT_TRUE (run.waitForLog (loaded, kStartTimeoutMs)) << run.log();
    EXPECT_FALSE (run.log().contains ("built-in web view could not be started")) << run.log();

    run.requestQuit();
    const auto status = run.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (status.has_value()) << "no exit after SIGTERM\n" << run.log();
    EXPECT_EQ (*status, 0) << run.log();
}
} // namespace
