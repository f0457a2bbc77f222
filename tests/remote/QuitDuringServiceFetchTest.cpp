// Quitting while a request waits on a streaming service that does not answer:
// the coordinator stops the fetch as it closes, so the request leaves and the
// close ends without waiting for the service or giving up on the request.
#include "tests/remote/ServiceFakesFixture.h"

#include "remote/OrvaneRemoteManager.h"
#include "services/tidal/TidalHttp.h"
#include "tests/support/StderrCapture.h"

#include <ostream>

using namespace CoordinatorTest;

namespace
{
// How long the fake services hold every answer: longer than any fetch waits.
constexpr int kServiceHoldMs = 600000;

struct QuitDuringFetchCase
{
    const char* name;
    // A request that fetches from the service on its own thread.
    const char* route;
    bool qobuz;
    // The program's quit sequence (the server stopped, then forgotten) before
    // the coordinator goes, or the coordinator destroyed alone.
    bool quitSequence;
};

void PrintTo (const QuitDuringFetchCase& c, std::ostream* out)
{
    *out << c.name;
}

// The moods come from Tidal, the featured albums from Qobuz.
const QuitDuringFetchCase quitDuringFetchCases[] = {
    { "TidalQuit", "/library/mood", false, true },
    { "TidalClose", "/library/mood", false, false },
    { "QobuzQuit", "/library/albums?index=0&count=10&source=12", true, true },
    { "QobuzClose", "/library/albums?index=0&count=10&source=12", true, false },
};

class QuitDuringServiceFetch : public ServiceFakesFixture,
                               public ::testing::WithParamInterface<QuitDuringFetchCase>
{
};
} // namespace

TEST_P (QuitDuringServiceFetch, TheCloseStopsTheFetchAndEndsWithoutWaitingForTheService)
{
    const auto& test = GetParam();

    // A fetch gives up by itself after its transfer's time limit; a close that
    // waited for it takes about that long, one that stopped it far less.
    const auto fetchLimitMs = test.qobuz ? (int) web::http::client::http_client_config().timeout<std::chrono::milliseconds>().count()
                                         : TidalHttp::Request().totalTimeoutMs;

    if (test.qobuz)
        qobuz.delayRequests ("", kServiceHoldMs);
    else
        tidal.delayRequests ("/v1/", kServiceHoldMs);

    const auto asked = [&] { return test.qobuz ? ! qobuz.requestsTo ("").empty() : ! tidal.getRequests().empty(); };
    auto reply = http->getLater (test.route, kServiceHoldMs / 1000);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (asked, 60000)) << "the request never reached the service";

    StderrCapture capture (TestEnvironment::home().getChildFile ("quit-during-fetch.txt"));
    const auto started = juce::Time::getMillisecondCounterHiRes();

    if (test.quitSequence)
    {
        (*http)->manager->stopRemoteService();
        (*http)->manager->forgetCoordinator();
    }

    http.reset();
    const auto closeMs = juce::Time::getMillisecondCounterHiRes() - started;
    const auto diagnostics = capture.finish();

    EXPECT_LT (closeMs, fetchLimitMs / 2);
    // Neither the drain nor the deferred requests' thread gave up on a request.
    EXPECT_FALSE (diagnostics.contains ("still running at shutdown")) << diagnostics;
    // The request was answered (or its connection closed) without the service.
    EXPECT_EQ (reply.wait_for (std::chrono::milliseconds (fetchLimitMs / 2)), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P (SlowServices, QuitDuringServiceFetch, ::testing::ValuesIn (quitDuringFetchCases),
                          [] (const auto& info) { return std::string (info.param.name); });
