// Quitting while a request waits on a streaming service that does not answer:
// the coordinator stops the fetch as it closes, so the request leaves and the
// close ends without waiting for the service or giving up on the request.
#include "tests/remote/ServiceFakesFixture.h"

#include "remote/OrvaneRemoteManager.h"
#include "services/tidal/TidalHttp.h"
#include "tests/support/FakeLyvoServer.h"
#include "tests/support/StderrCapture.h"

#include <ostream>

using namespace CoordinatorTest;

namespace
{
// How long the fake services hold every answer: longer than any fetch waits.
constexpr int kServiceHoldMs = 600000;

// How long a live-concert fetch waits for a service that does not answer: the
// transfer gives up after this long without data.
constexpr int kLyvoFetchLimitMs = 60000;

enum class Service
{
    tidal,
    qobuz,
    lyvo
};

struct QuitDuringFetchCase
{
    const char* name;
    // A request that fetches from the service on its own thread.
    const char* route;
    Service service;
    // The program's quit sequence (the server stopped, then forgotten) before
    // the coordinator goes, or the coordinator destroyed alone.
    bool quitSequence;
};

void PrintTo (const QuitDuringFetchCase& c, std::ostream* out)
{
    *out << c.name;
}

// The moods come from Tidal, the featured albums from Qobuz, a login to the
// live-concert service from that service.
const QuitDuringFetchCase quitDuringFetchCases[] = {
    { "TidalQuit", "/library/mood", Service::tidal, true },
    { "TidalClose", "/library/mood", Service::tidal, false },
    { "QobuzQuit", "/library/albums?index=0&count=10&source=12", Service::qobuz, true },
    { "QobuzClose", "/library/albums?index=0&count=10&source=12", Service::qobuz, false },
    { "LyvoQuit", "/login?username=listener%40example.com&password=pw&which=lyvo", Service::lyvo, true },
    { "LyvoClose", "/login?username=listener%40example.com&password=pw&which=lyvo", Service::lyvo, false },
};

class QuitDuringServiceFetch : public ServiceFakesFixture,
                               public ::testing::WithParamInterface<QuitDuringFetchCase>
{
protected:
    void SetUp() override
    {
        ServiceFakesFixture::SetUp();
        ASSERT_TRUE (lyvo.start());
        lyvo.storeInSettings();
    }

    void TearDown() override
    {
        ServiceFakesFixture::TearDown();
        lyvo.stop();
    }

    FakeLyvoServer lyvo;
};
} // namespace

TEST_P (QuitDuringServiceFetch, TheCloseStopsTheFetchAndEndsWithoutWaitingForTheService)
{
    const auto& test = GetParam();

    // A fetch gives up by itself after its transfer's time limit; a close that
    // waited for it takes about that long, one that stopped it far less.
    const auto fetchLimitMs = test.service == Service::qobuz
                                ? (int) web::http::client::http_client_config().timeout<std::chrono::milliseconds>().count()
                                : test.service == Service::tidal ? TidalHttp::Request().totalTimeoutMs : kLyvoFetchLimitMs;

    if (test.service == Service::qobuz)
        qobuz.delayRequests ("", kServiceHoldMs);
    else if (test.service == Service::tidal)
        tidal.delayRequests ("/v1/", kServiceHoldMs);
    else
        lyvo.delayRequests ("/ld/", kServiceHoldMs);

    const auto asked = [&] {
        switch (test.service)
        {
            case Service::qobuz: return ! qobuz.requestsTo ("").empty();
            case Service::tidal: return ! tidal.getRequests().empty();
            case Service::lyvo: return ! lyvo.getRequests().empty();
        }
        return false;
    };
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

TEST_F (QuitDuringServiceFetch, TheCloseStopsTheStartUpSignInToTheLiveConcertService)
{
    // A stored live-concert account signs in on a thread of its own as the
    // program starts; the service does not answer, and the program closes.
    auto* settings = CAppSettings::getInstance();
    settings->setLoginLyvoUser (FakeLyvoServer::kUser);
    settings->setLoginLyvoPassword (FakeLyvoServer::kPassword);
    settings->setLoginService ("lyvo");
    lyvo.delayRequests ("/ld/", kServiceHoldMs);

    http.reset();
    http = std::make_unique<HttpChain>();
    (*http)->host->library = &library;
    (*http)->manager->setStartupWaitForTests (0);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return ! lyvo.getRequests().empty(); }, 60000))
        << "the stored account never signed in";

    const auto started = juce::Time::getMillisecondCounterHiRes();
    http.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, kLyvoFetchLimitMs / 2);

    settings->setLoginLyvoUser ({});
    settings->setLoginLyvoPassword ({});
}
