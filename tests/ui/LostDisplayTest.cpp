// The program under a display of its own that then goes away, as at a logout or
// when the display server crashes: the program ends within seconds, giving back
// its single-instance lock and its REST port, and a new start succeeds.
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestEnvironment.h"

// GoogleTest before the HTTP library, whose U() macro would rewrite GoogleTest's
// templates.
#include <gtest/gtest.h>
#include <cpprest/http_client.h>

#include <map>
#include <thread>

namespace
{
constexpr int kLostDisplayStartMs = 90000;
// The program's save after the display went has a bound of its own (8 s); the
// rest is room for a loaded machine.
constexpr int kLostDisplayEndMs = 30000;
const juce::String kLostDisplayGraphReady = "Orvane: Processing graph on \"Virtual Output\": ";

TEST (LostDisplayTest, TheProgramEndsWhenItsDisplayGoesAndANewStartSucceeds)
{
    const auto home = TestEnvironment::home().getChildFile ("lost-display-home");
    home.deleteRecursively();
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    const juce::File program (ORVANE_PROGRAM_FILE);

    PrivateDisplay display;
    ASSERT_TRUE (display.name().isNotEmpty()) << "no virtual display server (Xvfb) could be started";
    ProgramRun first (program, home, "first.log", { "DISPLAY=" + display.name() });
    ASSERT_TRUE (first.started());
    ASSERT_TRUE (first.waitForLog (kLostDisplayGraphReady, kLostDisplayStartMs)) << first.log();
    // The REST server listens once the start-up is through.
    const int port = first.waitForRestPort (kLostDisplayStartMs);
    ASSERT_NE (port, 0) << first.log();
    const auto served = first.listeningPorts();

    // The interface waits on the status all the time: the display goes while
    // its polls are in flight, which is what kept the old program from ending.
    std::atomic<bool> polling { true };
    std::atomic<int> polls { 0 };
    std::thread poller ([&] {
        web::http::client::http_client_config config;
        config.set_timeout (std::chrono::seconds (5));
        web::http::client::http_client client ("http://127.0.0.1:" + std::to_string (port), config);
        while (polling)
        {
            try
            {
                client.request (web::http::methods::GET, "/status").get();
            }
            catch (const std::exception&)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }
            ++polls;
        }
    });
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return polls > 0; }, kLostDisplayStartMs));

    display.end();
    const auto status = first.waitForExit (kLostDisplayEndMs);
    polling = false;
    poller.join();
    ASSERT_TRUE (status.has_value()) << "the program still runs after its display went away\n" << first.log();
    EXPECT_EQ (*status, 1) << first.log();
    EXPECT_TRUE (first.log().contains ("Orvane: the display has gone; saving the library and quitting")) << first.log();
    // No process kept the program's sockets (no child inherited them).
    const auto left = ProgramRun::allListeningPorts();
    for (const auto& [inode, port] : served)
        EXPECT_EQ (left.count (inode), 0u) << "port " << port << " is still held";

    PrivateDisplay again;
    ASSERT_TRUE (again.name().isNotEmpty());
    ProgramRun second (program, home, "second.log", { "DISPLAY=" + again.name() });
    ASSERT_TRUE (second.started());
    EXPECT_TRUE (second.waitForLog (kLostDisplayGraphReady, kLostDisplayStartMs)) << second.log();
    EXPECT_FALSE (second.log().contains ("Only one instance is allowed.")) << second.log();

    second.requestQuit();
    const auto secondStatus = second.waitForExit (kLostDisplayEndMs);
    ASSERT_TRUE (secondStatus.has_value()) << second.log();
    EXPECT_EQ (*secondStatus, 0) << second.log();
}
} // namespace
