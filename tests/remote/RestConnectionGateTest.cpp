// The REST server's public socket on its own: what the server behind it has
// answered reaches the client whole, also when the gate closes at that moment.
#include "remote/RestConnectionGate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
int listenOnLoopback (int& port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 4) != 0
        || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return -1;
    port = ntohs (address.sin_port);
    return fd;
}

int connectTo (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        return fd;
    if (fd >= 0)
        ::close (fd);
    return -1;
}

bool sendAll (int fd, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();)
    {
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t) n;
    }
    return true;
}

std::string readToEnd (int fd)
{
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
        all.append (buffer, (size_t) n);
    return all;
}

// A gate on a free port in front of a listening socket that stands for the server.
class RestConnectionGateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        backend = listenOnLoopback (backendPort);
        ASSERT_GE (backend, 0);
        const int probe = listenOnLoopback (publicPort);
        ASSERT_GE (probe, 0);
        ::close (probe);
        ASSERT_TRUE (gate.open (publicPort, backendPort));
    }

    void TearDown() override
    {
        if (backend >= 0)
            ::close (backend);
    }

    int backend = -1, backendPort = 0, publicPort = 0;
    RestConnectionGate gate;
};
} // namespace

TEST_F (RestConnectionGateTest, AnAnswerGivenAsTheGateClosesReachesTheClientWhole)
{
    // As the server stops, it answers the polls waiting on it and closes: the
    // gate closes right after, with most of a large answer still on its way.
    const std::string body (8 * 1024 * 1024, 'x');
    std::thread server ([&] {
        const int connection = ::accept (backend, nullptr, nullptr);
        ASSERT_GE (connection, 0);
        std::string head;
        char c;
        while (head.find ("\r\n\r\n") == std::string::npos && ::recv (connection, &c, 1, 0) == 1)
            head += c;
        sendAll (connection, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body);
        ::close (connection);
    });

    std::string received;
    const int client = connectTo (publicPort);
    ASSERT_GE (client, 0);
    ASSERT_TRUE (sendAll (client, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::thread reader ([&] { received = readToEnd (client); });

    server.join();
    gate.close();
    reader.join();
    ::close (client);

    const auto headEnd = received.find ("\r\n\r\n");
    ASSERT_NE (headEnd, std::string::npos) << "no answer";
    EXPECT_EQ (received.substr (0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ (received.size() - headEnd - 4, body.size()) << "the answer was cut off";
}

TEST_F (RestConnectionGateTest, ClosingIsBoundedWhenAClientStopsReading)
{
    std::atomic<bool> answering { false };
    std::thread server ([&] {
        const int connection = ::accept (backend, nullptr, nullptr);
        ASSERT_GE (connection, 0);
        char buffer[4096];
        [[maybe_unused]] const auto n = ::recv (connection, buffer, sizeof (buffer), 0);
        answering = true;
        sendAll (connection, "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n" + std::string (64 * 1024 * 1024, 'x'));
        ::close (connection);
    });

    // A client that asks and never reads: the gate gives up on it.
    const int client = connectTo (publicPort);
    ASSERT_GE (client, 0);
    ASSERT_TRUE (sendAll (client, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    for (int i = 0; i < 6000 && ! answering; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (answering);
    const auto started = std::chrono::steady_clock::now();
    gate.close();
    // The gate's own bound is 30 s at most; the rest is room for a loaded machine.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (60));
    ::close (client);
    server.join();
}
