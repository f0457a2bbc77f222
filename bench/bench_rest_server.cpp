// The REST server on loopback: how soon a waiting status poll returns after a
// volume change, and requests per second of a small GET route beside a bare
// cpprestsdk listener answering the same body, on new connections and on one
// kept-alive connection.
#include "remote/OrvaneRestService.h"
#include "tests/support/LoopbackSockets.h"

#include <benchmark/benchmark.h>
#include <cpprest/http_listener.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// A base port where the server's ten ports were free a moment ago.
int freeBasePort()
{
    const int base = LoopbackSockets::findFreePortRange (OrvaneRestService::kPortCount);
    return base > 0 ? base : 20000;
}

// Sends one request and reads one whole response (headers and Content-Length
// body); false when the connection failed.
bool exchange (int fd, const std::string& request)
{
    if (::send (fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t) request.size())
        return false;

    std::string received;
    char buffer[8192];
    for (;;)
    {
        const auto headerEnd = received.find ("\r\n\r\n");
        if (headerEnd != std::string::npos)
        {
            size_t length = 0;
            const auto at = received.find ("Content-Length: ");
            if (at != std::string::npos && at < headerEnd)
                length = (size_t) std::atol (received.c_str() + at + 16);
            if (received.size() >= headerEnd + 4 + length)
                return true;
        }
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            return false;
        received.append (buffer, (size_t) n);
    }
}

const std::string& pingRequest()
{
    static const std::string request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return request;
}

// A bare listener answering "ping" with the server's body and headers, on the
// first port of a free range.
class BareListener
{
public:
    BareListener()
    {
        using namespace web::http;
        for (int attempt = 0; attempt < 10 && m_listener == nullptr; ++attempt)
        {
            port = freeBasePort();
            auto listener = std::make_unique<experimental::listener::http_listener> ("http://0.0.0.0:" + std::to_string (port) + "/");
            listener->support (methods::GET, [] (http_request request) {
                http_response response (status_codes::OK);
                response.set_body (web::json::value::string ("SUCCESS"));
                response.headers().add ("Access-Control-Allow-Origin", "*");
                response.headers().add ("Access-Control-Allow-Methods", "*");
                response.headers().add ("Access-Control-Allow-Headers", "Origin,Content-Type,Accept,X-Requested-With");
                request.reply (response);
            });
            try
            {
                listener->open().wait();
                m_listener = std::move (listener);
            }
            catch (const std::exception&)
            {
            }
        }
    }

    ~BareListener()
    {
        if (m_listener != nullptr)
            m_listener->close().wait();
    }

    bool open() const { return m_listener != nullptr; }
    int port = 0;

private:
    std::unique_ptr<web::http::experimental::listener::http_listener> m_listener;
};

// Argument: 0 a new connection per poll, 1 every poll on one kept-alive
// connection (as the HTML interface polls).
void BM_StatusPollWakeAfterVolumeChange (benchmark::State& state)
{
    const bool keepAlive = state.range (0) != 0;
    OrvaneRestService server (freeBasePort(), nullptr);
    server.start();
    const int port = server.getPort();
    std::vector<double> latencies;

    int volume = 0;
    int fd = -1;
    for (auto _ : state)
    {
        if (fd < 0)
            fd = LoopbackSockets::connectTo (port, true);
        Clock::time_point returned;
        bool answered = false;
        std::thread poll ([&] {
            answered = exchange (fd, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            returned = Clock::now();
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (3));   // let the poll park
        const auto changed = Clock::now();
        server.setVolumeLevel (++volume % 100);
        poll.join();
        if (! keepAlive || ! answered)
        {
            ::close (fd);
            fd = -1;
        }
        if (! answered)
        {
            state.SkipWithError ("poll failed");
            break;
        }

        const double seconds = std::chrono::duration<double> (returned - changed).count();
        state.SetIterationTime (seconds);
        latencies.push_back (seconds * 1000.0);
    }
    if (fd >= 0)
        ::close (fd);

    std::sort (latencies.begin(), latencies.end());
    if (! latencies.empty())
    {
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[std::min (latencies.size() - 1, latencies.size() * 99 / 100)];
        state.counters["over_20ms"] = (double) std::count_if (latencies.begin(), latencies.end(), [] (double ms) { return ms > 20.0; });
    }
    server.stop();
}

// Requests of "ping" to one port, on a connection of their own each or on one
// kept-alive connection; counts the time taken and the requests slower than
// 20 ms (a reply sent as two small packets waits about 40 ms for the delayed
// acknowledgement of the first on a kept-alive connection).
class PingClient
{
public:
    PingClient (int port, bool keepAlive) : m_port (port), m_keepAlive (keepAlive) {}
    ~PingClient()
    {
        if (m_fd >= 0)
            ::close (m_fd);
    }

    bool run (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto started = Clock::now();
            if (m_fd < 0)
                m_fd = LoopbackSockets::connectTo (m_port, true);
            const bool answered = m_fd >= 0 && exchange (m_fd, pingRequest());
            if (! m_keepAlive || ! answered)
            {
                ::close (m_fd);
                m_fd = -1;
            }
            if (! answered)
                return false;

            const double taken = std::chrono::duration<double> (Clock::now() - started).count();
            seconds += taken;
            slow += taken > 0.020 ? 1 : 0;
            ++requests;
        }
        return true;
    }

    double perSecond() const { return seconds > 0.0 ? (double) requests / seconds : 0.0; }

    double seconds = 0.0;
    int64_t requests = 0;
    int64_t slow = 0;

private:
    int m_port;
    bool m_keepAlive;
    int m_fd = -1;
};

// The server's "ping" against the bare listener in the same run, alternating
// bursts so that both see the same load on the machine.
void BM_PingRouteAgainstBareListener (benchmark::State& state)
{
    const bool keepAlive = state.range (0) != 0;
    OrvaneRestService server (freeBasePort(), nullptr);
    server.start();
    BareListener bare;
    if (! server.isRunning() || ! bare.open())
    {
        state.SkipWithError ("no free port");
        return;
    }

    PingClient toServer (server.getPort(), keepAlive);
    PingClient toBare (bare.port, keepAlive);
    constexpr int kBurst = 50;
    for (auto _ : state)
    {
        if (! toServer.run (kBurst) || ! toBare.run (kBurst))
        {
            state.SkipWithError ("request failed");
            break;
        }
    }

    state.counters["server_per_s"] = toServer.perSecond();
    state.counters["bare_per_s"] = toBare.perSecond();
    state.counters["ratio"] = toBare.perSecond() > 0.0 ? toServer.perSecond() / toBare.perSecond() : 0.0;
    state.counters["server_over_20ms"] = (double) toServer.slow;
    state.counters["bare_over_20ms"] = (double) toBare.slow;
    server.stop();
}
} // namespace

BENCHMARK (BM_StatusPollWakeAfterVolumeChange)->ArgName ("keep_alive")->Arg (0)->Arg (1)->UseManualTime()->Iterations (300)->Unit (benchmark::kMillisecond);
// Argument: 0 a new connection per request, 1 one kept-alive connection.
BENCHMARK (BM_PingRouteAgainstBareListener)->ArgName ("keep_alive")->Arg (0)->Arg (1)->Iterations (40)->UseRealTime();

BENCHMARK_MAIN();
