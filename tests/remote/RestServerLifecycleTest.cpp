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
#include <cstdlib>
#include <future>
#include <random>

namespace
{
// Holds a port the way another program would.
class PortBlocker
{
public:
    // Listening on every local address makes a later bind of the same port fail. A failure here is
    // not thrown; it only shows in bound().
    explicit PortBlocker (int port)
    {
        m_fd = ::socket (AF_INET, SOCK_STREAM, 0);
        // Lets the bind succeed although closed connections of an earlier test may still linger on
        // the port in TIME_WAIT.
        const int yes = 1;
        ::setsockopt (m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_ANY);
        // The listen matters as well as the bind: on Linux two sockets that both set SO_REUSEADDR
        // may bind one port as long as neither listens.
        m_bound = ::bind (m_fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (m_fd, 4) == 0;
    }

    // Closing the socket frees the port, so a blocker has to live as long as its port should stay
    // taken.
    ~PortBlocker() { ::close (m_fd); }
    bool bound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// Each search starts one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int countOf (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;
    return count;
}

// Stands in for the advertiser: publishing succeeds at once, and the listeners are called before
// publish() returns.
class PublishingNotifier final : public IServiceNotifier
{
public:
    int publish (int port) override
    {
        // Stored before the listeners are told, so that one reading it from its callback sees the
        // new port.
        publishedPort = port;
        m_listeners.notify (&IServiceNotifierListener::onServicePublished);
        return 0;
    }
    ListenerResult addListener (IServiceNotifierListener* l) override { return m_listeners.add (l); }
    ListenerResult removeListener (IServiceNotifierListener* l) override { return m_listeners.remove (l); }

    // Stays 0 until something is published, which is how the test with all ports taken sees that
    // nothing was.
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
    // Registered before the start, as the callback it has to record comes during it.
    coordinator.registerWith (server);

    // Only the start runs inside the capture, so the counts below belong to a single start.
    const auto log = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("lifecycle-one.log"), [&] { server.start(); });

    EXPECT_TRUE (server.isRunning());
    EXPECT_EQ (server.getPort(), base + 1);
    // Two attempts, one failure: the base port is refused, the next one is bound and the search
    // ends there.
    EXPECT_EQ (countOf (log, "Try to bind with port:  "), 2) << log;
    EXPECT_EQ (countOf (log, "unable to bind HTTP listener"), 1) << log;
    // The logged text has no space before the number: with a base of 40000 it reads "port40001".
    EXPECT_TRUE (log.contains ("Service published on port" + juce::String (base + 1) + " with status 0")) << log;
    EXPECT_EQ (notifier->publishedPort, base + 1);

    // The listeners hear of the configured base port, not the bound one.
    const auto started = coordinator.callsOf ("onServiceStarted");
    ASSERT_EQ (started.size(), 1u);
    EXPECT_EQ (started[0].args, (std::vector<std::string> { std::to_string (base) }));

    server.stop();
    // The coordinator is declared after the server and so destroyed before it; unregistering first
    // leaves no registration for a dead object.
    coordinator.unregisterFrom (server);
}

TEST (RestServerLifecycle, AllPortsTakenLogsTenFailuresAndRunsWithoutListener)
{
    const int base = RestTestServer::findFreePortRange();
    std::vector<std::unique_ptr<PortBlocker>> blockers;
    // Takes the whole range the server may try, from base to base + kPortCount - 1.
    for (int port = base; port < base + OrvaneRestService::kPortCount; ++port)
        blockers.push_back (std::make_unique<PortBlocker> (port));

    auto notifier = std::make_shared<PublishingNotifier>();
    OrvaneRestService server (base, notifier);
    EXPECT_EQ (server.getStartFailure(), "") << "before any start";
    juce::String diagnostics;
    // Two captures nested around one start: the bind attempts are looked for in the outer one's
    // text, the message to the user in the inner one's.
    const auto log = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("lifecycle-all.log"), [&] {
        diagnostics = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("lifecycle-all-stderr.log"),
                                               [&] { server.start(); }, 2);
    });

    EXPECT_FALSE (server.isRunning());
    // After a failed start the port is one past the last one tried, so it names no listening port;
    // isRunning() has to be asked first.
    EXPECT_EQ (server.getPort(), base + OrvaneRestService::kPortCount);
    EXPECT_EQ (countOf (log, "Try to bind with port:  "), 10) << log;
    EXPECT_EQ (countOf (log, "unable to bind HTTP listener"), 10) << log;
    EXPECT_EQ (notifier->publishedPort, 0);

    // The user is told: the ports tried, that other programs hold them, what to do.
    const juce::String failure (server.getStartFailure());
    // Both ends are included, hence the - 1: ten ports from 40000 read "ports 40000 to 40009".
    const auto range = "ports " + juce::String (base) + " to " + juce::String (base + OrvaneRestService::kPortCount - 1);
    EXPECT_TRUE (failure.contains (range)) << failure;
    EXPECT_TRUE (failure.contains ("held by other programs")) << failure;
    EXPECT_TRUE (failure.contains ("start Orvane Vell again")) << failure;
    // One message for the whole range, although each of the ten ports failed on its own.
    EXPECT_EQ (countOf (diagnostics, "Orvane: Orvane Vell's server could not start: " + range), 1) << diagnostics;
    server.stop();   // nothing to stop: harmless

    // Once the ports are free again, a start listens and the failure is gone.
    blockers.clear();
    StderrCapture::outputOf (TestEnvironment::home().getChildFile ("lifecycle-all-again.log"), [&] { server.start(); });
    EXPECT_TRUE (server.isRunning());
    EXPECT_EQ (server.getStartFailure(), "");
    server.stop();
}

// The program's first port comes from ORVANE_FIRST_PORT when it names one.
TEST (RestServerLifecycle, TheFirstPortComesFromTheEnvironment)
{
    struct Case
    {
        // Null stands for a variable that is not set, as distinct from one set to an empty text;
        // both give the base port without a message.
        const char* value;
        int port;
        bool said;
    };

    // 65526 is the highest first port whose ten ports fit: 65526 + 9 = 65535, while 65527 would
    // need 65536. Values outside 1024 to 65526, or not a number, fall back to the base port with a
    // message.
    for (const auto& c : { Case { nullptr, OrvaneRestService::kBasePort, false }, Case { "", OrvaneRestService::kBasePort, false },
                           Case { "23456", 23456, false }, Case { "65526", 65526, false },
                           Case { "65527", OrvaneRestService::kBasePort, true }, Case { "80", OrvaneRestService::kBasePort, true },
                           Case { "2x", OrvaneRestService::kBasePort, true }, Case { "-1", OrvaneRestService::kBasePort, true } })
    {
        SCOPED_TRACE (c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr)
            ::setenv (OrvaneRestService::kFirstPortVariable, c.value, 1);
        else
            ::unsetenv (OrvaneRestService::kFirstPortVariable);

        int port = 0;
        const auto said = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("first-port.log"),
                                                   [&] { port = OrvaneRestService::firstPortFromEnvironment(); }, 2);
        EXPECT_EQ (port, c.port);
        EXPECT_EQ (said.contains ("is not a port from 1024 to 65526"), c.said) << said;
    }
    ::unsetenv (OrvaneRestService::kFirstPortVariable);
}

TEST (RestServerLifecycle, StopTwiceAndStartAgain)
{
    RestTestServer rest;
    ASSERT_TRUE (rest.server().isRunning());
    EXPECT_EQ (rest.get ("/ping").status, 200);

    rest.server().stop();
    // A second stop must find nothing left to do and leave the server able to start again.
    rest.server().stop();
    EXPECT_FALSE (rest.server().isRunning());

    rest.server().start();
    ASSERT_TRUE (rest.server().isRunning());
    // The first port is bound again only if the stop released it; otherwise the start would have
    // moved on to the next.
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
        // Counted before the sleep, so the count tells that a request has been reached, not that
        // its work is finished.
        ++entered;
        std::this_thread::sleep_for (std::chrono::milliseconds (workMs.load()));
    });

    // A fixed seed gives the same sequence of delays on every run.
    std::mt19937 random (7);

    for (int round = 0; round < 40; ++round)
    {
        workMs = (int) (random() % 60);
        // Read before the request is sent; read afterwards, it could already include this round's
        // call, and the wait below would never end well.
        const auto before = entered.load();
        // The async policy is needed: a deferred call would not send the request until
        // reply.get(), after the wait for it.
        auto reply = std::async (std::launch::async, [&rest] { return rest.getPlain ("/quit"); });

        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return entered.load() > before; }, TestEnvironment::kHangBoundMs))
            << "round " << round;
        // Drawn apart from the work time, 0 to 39 ms against 0 to 59 ms, so the stop falls at
        // different points of the request.
        std::this_thread::sleep_for (std::chrono::milliseconds (random() % 40));
        rest.server().stop();

        // Collected after stop() has returned: stopping must not cost the client its answer.
        EXPECT_EQ (reply.get().status, 200) << "round " << round;
        rest.server().start();
        ASSERT_TRUE (rest.server().isRunning());
    }
}

TEST (RestServerLifecycle, GettersAreTheServerSeenThroughEachInterface)
{
    RestTestServer rest (false);
    auto& server = rest.server();
    // An interface pointer may hold another address than the object it belongs to, so each is cast
    // back to the full type before comparing. A null getter result fails here too.
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getLibraryService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getPlaybackService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getEqualizerService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getZPHService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getWKService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getHPService()), &server);
    EXPECT_EQ (dynamic_cast<OrvaneRestService*> (server.getSettingsService()), &server);
    EXPECT_EQ (server.getLibraryService(), server.getLibraryService());
}
