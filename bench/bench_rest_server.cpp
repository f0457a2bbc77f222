// The REST server on loopback: how soon a waiting status poll returns after a
// volume change, and requests per second of a small GET route beside a bare
// cpprestsdk listener answering the same body, on new connections and on one
// kept-alive connection.
#include "remote/OrvaneRestService.h"

#include <benchmark/benchmark.h>
#include <cpprest/http_listener.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

int freeBasePort()
{
    static std::mt19937 random (std::random_device {}());
    return std::uniform_int_distribution<int> (33000, 39000) (random);
}

int connectTo (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    const int yes = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));
    return fd;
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

// The same body and headers as the server's "ping", from a bare listener.
std::unique_ptr<web::http::experimental::listener::http_listener> bareListener (int port)
{
    using namespace web::http;
    auto listener = std::make_unique<experimental::listener::http_listener> ("http://0.0.0.0:" + std::to_string (port) + "/");
    listener->support (methods::GET, [] (http_request request) {
        http_response response (status_codes::OK);
        response.set_body (web::json::value::string ("SUCCESS"));
        response.headers().add ("Access-Control-Allow-Origin", "*");
        response.headers().add ("Access-Control-Allow-Methods", "*");
        response.headers().add ("Access-Control-Allow-Headers", "Origin,Content-Type,Accept,X-Requested-With");
        request.reply (response);
    });
    listener->open().wait();
    return listener;
}

void BM_StatusPollWakeAfterVolumeChange (benchmark::State& state)
{
    OrvaneRestService server (freeBasePort(), nullptr);
    server.start();
    const int port = server.getPort();
    std::vector<double> latencies;

    int volume = 0;
    for (auto _ : state)
    {
        const int fd = connectTo (port);
        Clock::time_point returned;
        std::thread poll ([&] {
            exchange (fd, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            returned = Clock::now();
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (3));   // let the poll park
        const auto changed = Clock::now();
        server.setVolumeLevel (++volume % 100);
        poll.join();
        ::close (fd);

        const double seconds = std::chrono::duration<double> (returned - changed).count();
        state.SetIterationTime (seconds);
        latencies.push_back (seconds * 1000.0);
    }

    std::sort (latencies.begin(), latencies.end());
    if (! latencies.empty())
    {
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[std::min (latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    server.stop();
}

void requestsPerSecond (benchmark::State& state, int port, bool keepAlive)
{
    int fd = keepAlive ? connectTo (port) : -1;
    for (auto _ : state)
    {
        if (! keepAlive)
            fd = connectTo (port);
        if (! exchange (fd, pingRequest()))
        {
            state.SkipWithError ("request failed");
            break;
        }
        if (! keepAlive)
            ::close (fd);
    }
    if (keepAlive)
        ::close (fd);
    state.SetItemsProcessed (state.iterations());
}

void BM_PingRoute (benchmark::State& state)
{
    OrvaneRestService server (freeBasePort(), nullptr);
    server.start();
    requestsPerSecond (state, server.getPort(), state.range (0) != 0);
    server.stop();
}

void BM_BareListener (benchmark::State& state)
{
    const int port = freeBasePort() + 20;
    auto listener = bareListener (port);
    requestsPerSecond (state, port, state.range (0) != 0);
    listener->close().wait();
}
} // namespace

BENCHMARK (BM_StatusPollWakeAfterVolumeChange)->UseManualTime()->Iterations (300)->Unit (benchmark::kMillisecond);
// Argument: 0 a new connection per request, 1 one kept-alive connection.
BENCHMARK (BM_PingRoute)->Arg (0)->Arg (1)->MinTime (2.0);
BENCHMARK (BM_BareListener)->Arg (0)->Arg (1)->MinTime (2.0);

BENCHMARK_MAIN();
