// The REST server's public socket: every connection's request head is read here
// first, within a time limit, before the HTTP library sees it. The library has no
// read deadline and reads every body whole before it answers, so a client that
// sends half a request, or a body on a request that takes none, would otherwise
// hold a connection (and memory) for as long as it likes.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// Threads: open and close on the thread that starts and stops the server; the
// gate's own thread serves the connections.
class RestConnectionGate
{
public:
    // The peer's address as the gate saw it, on every request it passes on (a
    // client's own header of that name is removed).
    static constexpr const char* kPeerHeader = "X-Orvane-Peer";

    struct Limits
    {
        int headTimeoutMs = 2000;            // a request head, and each wait of a body, in at most this
        size_t maxHeadBytes = 96 * 1024;     // request line and headers
        size_t maxPostBody = 4 * 1024 * 1024;
    };

    RestConnectionGate();
    explicit RestConnectionGate (Limits limits);
    ~RestConnectionGate();

    RestConnectionGate (const RestConnectionGate&) = delete;
    RestConnectionGate& operator= (const RestConnectionGate&) = delete;

    // Listens on every IPv4 interface at `publicPort` and passes each whole request
    // on to the HTTP library at 127.0.0.1:`backendPort`; false when the port is
    // taken.
    bool open (int publicPort, int backendPort);
    // Closes the public socket and every connection that waits for a request;
    // answers the server is giving still reach their clients (within a bound for
    // a client that stops reading). Returns once the gate's thread has ended.
    void close();
    bool isOpen() const { return m_thread.joinable(); }

    // A free loopback port for the HTTP library to listen on.
    static int findFreeLoopbackPort();

private:
    void run();

    Limits m_limits;
    int m_listenFd = -1;
    int m_wakeFds[2] { -1, -1 };
    int m_backendPort = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};
