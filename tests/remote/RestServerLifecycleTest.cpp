// The REST server's start-up on the first free port of its range, stop, and the
// DNS-SD publication reported to the remote-service listeners (the real
// advertiser is in DnsSdAdvertiserTest).
#include "tests/support/RestTestServer.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <random>

namespace
{
// Holds a port the way another program would.
class PortBlocker
{
public:
    explicit PortBlocker (int port)
    {
        m_fd = ::socket (AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt (m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_ANY);
        m_bound = ::bind (m_fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (m_fd, 4) == 0;
    }

    ~PortBlocker() { ::close (m_fd); }
    bool bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

int countOf (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;
    return count;
}

class PublishingNotifier final : public IServiceNotifier
{
public:
    int publish (int port) override
    {
        publishedPort = port;
        m_listeners.notify (&IServiceNotifierListener::onServicePublished);
        return 0;
    }
    ListenerResult addListener (IServiceNotifierListener* l) override { return m_listeners.add (l); }
    ListenerResult removeListener (IServiceNotifierListener* l) override { return m_listeners.remove (l); }

    int publishedPort = 0;

private:
    SafeListenerList<IServiceNotifierListener> m_listeners;
};
} // namespace

TEST (RestServerLifecycle, TakenFirstPortMovesToTheNextAndReportsTheBasePort)
{
    const int base = RestTestServer::findFreePortRange();
    PortBlocker blocker (base);
    ASSERT_TRUE (blocker.bound());

    auto notifier = std::make_shared<PublishingNotifier>();
    OrvaneRestService server (base, notifier);
    RecordingRemoteCoordinator coordinator;
    coordinator.registerWith (server);

    const auto log = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("lifecycle-one.log"), [&] { server.start(); });

    EXPECT_TRUE (server.isRunning());
    EXPECT_EQ (server.getPort(), base + 1);
    EXPECT_EQ (countOf (log, "Try to bind with port:  "), 2) << log;
    EXPECT_EQ (countOf (log, "unable to bind HTTP listener"), 1) << log;
    EXPECT_TRUE (log.contains ("Service published on port" + juce::String (base + 1) + " with status 0")) << log;
    EXPECT_EQ (notifier->publishedPort, base + 1);

    // The listeners hear of the configured base port, not the bound one.
    const auto started = coordinator.callsOf ("onServiceStarted");
    ASSERT_EQ (started.size(), 1u);
    EXPECT_EQ (started[0].args, (std::vector<std::string> { std::to_string (base) }));

    server.stop();
    coordinator.unregisterFrom (server);
}

TEST (RestServerLifecycle, AllPortsTakenLogsTenFailuresAndRunsWithoutListener)
{
    const int base = RestTestServer::findFreePortRange();
    std::vector<std::unique_ptr<PortBlocker>> blockers;
    for (int port = base; port < base + OrvaneRestService::kPortCount; ++port)
        blockers.push_back (std::make_unique<PortBlocker> (port));

    auto notifier = std::make_shared<PublishingNotifier>();
    OrvaneRestService server (base, notifier);
    const auto log = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("lifecycle-all.log"), [&] { server.start(); });

    EXPECT_FALSE (server.isRunning());
    EXPECT_EQ (server.getPort(), base + OrvaneRestService::kPortCount);
    EXPECT_EQ (countOf (log, "Try to bind with port:  "), 10) << log;
    EXPECT_EQ (countOf (log, "unable to bind HTTP listener"), 10) << log;
    EXPECT_EQ (notifier->publishedPort, 0);
    server.stop();   // nothing to stop: harmless
}

TEST (RestServerLifecycle, StopTwiceAndStartAgain)
{
    RestTestServer rest;
    ASSERT_TRUE (rest.server().isRunning());
    EXPECT_EQ (rest.get ("/ping").status, 200);

    rest.server().stop();
    rest.server().stop();
    EXPECT_FALSE (rest.server().isRunning());

    rest.server().start();
    ASSERT_TRUE (rest.server().isRunning());
    EXPECT_EQ (rest.port(), rest.basePort());
    EXPECT_EQ (rest.get ("/ping").status, 200);
}

// A phone's request still being worked on when the program quits: its answer
// reaches the phone, and the server closes after it. The HTTP library crashes
// when it closes a connection whose answer is being written, or is given an
// answer after it closed; the rounds vary how far the request has got.
TEST (RestServerLifecycle, ARequestInFlightWhenTheServerStopsIsAnswered)
{
    RestTestServer rest;
    std::atomic<int> entered { 0 }, workMs { 0 };
    rest.coordinator().setHook ("onQuit", [&] (const auto&)
    {
        ++entered;
        std::this_thread::sleep_for (std::chrono::milliseconds (workMs.load()));
    });

    std::mt19937 random (7);

    for (int round = 0; round < 40; ++round)
    {
        workMs = (int) (random() % 60);
        const auto before = entered.load();
        auto reply = std::async (std::launch::async, [&rest] { return rest.getPlain ("/quit"); });

        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return entered.load() > before; }, TestEnvironment::kHangBoundMs))
            << "round " << round;
        std::this_thread::sleep_for (std::chrono::milliseconds (random() % 40));
        rest.server().stop();

        EXPECT_EQ (reply.get().status, 200) << "round " << round;
        rest.server().start();
        ASSERT_TRUE (rest.server().isRunning());
    }
}

TEST (RestServerLifecycle, GettersAreTheServerSeenThroughEachInterface)
{
    RestTestServer rest (false);
    auto& server = rest.server();
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getLibraryService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getPlaybackService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getEqualizerService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getZPHService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getWKService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getHPService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getSettingsService()), &server);
    EXPECT_EQ (server.getLibraryService(), server.getLibraryService());
}
