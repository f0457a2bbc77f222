// The REST server's public socket: request heads read within a time limit, bodies
// the server does not take refused at once, whole requests passed on to the HTTP
// library one per connection.
#include "remote/RestConnectionGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <list>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Data held for a side that reads slower than the other writes; reading stops
// above it.
constexpr size_t kMaxPending = 1024 * 1024;
// What is read and dropped of a refused request before its connection closes, so
// that the answer is not lost to a reset.
constexpr size_t kMaxDrained = 256 * 1024;
constexpr auto kDrainTime = std::chrono::milliseconds (500);
// At close, answers the server has given are still passed on while they move,
// within a bound for a client that stops reading.
constexpr auto kCloseStallTime = std::chrono::seconds (10);
constexpr auto kCloseTime = std::chrono::seconds (30);

std::string lowerAsciiCopy (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    return text.substr (first, text.find_last_not_of (" \t") - first + 1);
}

std::string answer (int status, const char* reason)
{
    return "HTTP/1.1 " + std::to_string (status) + " " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

struct Connection
{
    enum class Phase
    {
        head,      // gathering the request line and headers
        body,      // passing the announced body on
        response,  // passing the server's answer back
        refusing   // our own answer written, what the client still sends dropped
    };

    int client = -1, backend = -1;
    std::string peer;
    Phase phase = Phase::head;
    std::string head, toBackend, toClient;
    std::string answerHead;   // the server's answer until its head is whole
    size_t bodyLeft = 0, drained = 0;
    bool backendEnded = false, answerEnded = false, answerHeadPassed = false;
    Clock::time_point deadline;

    ~Connection()
    {
        closeFd (client);
        closeFd (backend);
    }

    bool waitsForClient() const { return phase == Phase::head || phase == Phase::body; }
};

// What the gate makes of a whole request head: the head to pass on, or an answer.
struct HeadDecision
{
    std::string forwarded;
    size_t bodyLength = 0;
    int refusal = 0;
    const char* reason = "";
};

HeadDecision decide (const std::string& head, const std::string& peer, size_t maxPostBody)
{
    HeadDecision decision;
    const auto lineEnd = head.find ("\r\n");
    const auto requestLine = head.substr (0, lineEnd);
    const auto method = requestLine.substr (0, requestLine.find (' '));

    std::string kept;
    bool chunked = false, badLength = false;
    long long length = 0;
    for (auto start = lineEnd + 2; start < head.size();)
    {
        const auto end = head.find ("\r\n", start);
        if (end == std::string::npos || end == start)
            break;
        const auto line = head.substr (start, end - start);
        start = end + 2;

        const auto colon = line.find (':');
        const auto name = lowerAsciiCopy (trimmed (line.substr (0, colon)));
        const auto value = colon == std::string::npos ? std::string() : trimmed (line.substr (colon + 1));
        if (name == "content-length")
        {
            badLength = value.empty() || value.size() > 18 || ! std::all_of (value.begin(), value.end(), ::isdigit);
            length = badLength ? 0 : std::stoll (value);
        }
        else if (name == "transfer-encoding")
            chunked = true;
        else if (name == lowerAsciiCopy (RestConnectionGate::kPeerHeader) || name == "connection")
            continue;
        kept += line + "\r\n";
    }

    if (badLength)
        decision = { {}, 0, 400, "Bad Request" };
    else if (method != "POST" && (chunked || length > 0))
        decision = { {}, 0, 400, "Bad Request" };   // a body on a request that takes none
    else if (chunked)
        decision = { {}, 0, 411, "Length Required" };
    else if ((size_t) length > maxPostBody)
        decision = { {}, 0, 413, "Payload Too Large" };
    else
    {
        decision.forwarded = requestLine + "\r\n" + kept + RestConnectionGate::kPeerHeader + ": " + peer + "\r\n"
                             + "Connection: close\r\n\r\n";
        decision.bodyLength = (size_t) length;
    }
    return decision;
}

int connectToBackend (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 && errno != EINPROGRESS)
    {
        ::close (fd);
        return -1;
    }
    const int yes = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));
    return fd;
}

std::string peerAddressOf (const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (&address)->sin_addr, text, sizeof (text));
    else if (address.ss_family == AF_INET6)
        ::inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6*> (&address)->sin6_addr, text, sizeof (text));
    return text;
}

// The server's answer head as the client gets it: the library leaves the
// connection open to the gate, but the gate ends it after one answer, so the head
// says so. A client that took the connection for kept alive would send its next
// request into a closing socket and see it fail. True once the head has been
// passed on, with what followed it, to `toClient`.
bool passAnswerHead (std::string& answerHead, std::string& toClient, bool ended)
{
    constexpr size_t kMaxAnswerHead = 64 * 1024;
    const auto end = answerHead.find ("\r\n\r\n");
    if (end == std::string::npos)
    {
        if (! ended && answerHead.size() < kMaxAnswerHead)
            return false;
        toClient += answerHead;   // not an HTTP head the gate can read: passed as it is
        answerHead.clear();
        return true;
    }

    std::string head;
    for (size_t start = 0; start < end + 2;)
    {
        const auto lineEnd = answerHead.find ("\r\n", start);
        const auto line = answerHead.substr (start, lineEnd - start);
        start = lineEnd + 2;
        if (! head.empty() && lowerAsciiCopy (trimmed (line.substr (0, line.find (':')))) == "connection")
            continue;
        head += line + "\r\n";
    }
    toClient += head + "Connection: close\r\n\r\n";
    toClient.append (answerHead, end + 4, std::string::npos);
    answerHead.clear();
    return true;
}

// Reads what is there into `into`, at most `limit` bytes; false at the end of the
// stream or on an error.
bool readInto (int fd, std::string& into, size_t limit)
{
    char buffer[16384];
    const auto n = ::recv (fd, buffer, std::min (sizeof (buffer), limit), 0);
    if (n > 0)
    {
        into.append (buffer, (size_t) n);
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Writes what it can of `from`; false on an error.
bool writeFrom (int fd, std::string& from)
{
    const auto n = ::send (fd, from.data(), from.size(), MSG_NOSIGNAL);
    if (n > 0)
    {
        from.erase (0, (size_t) n);
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}
} // namespace

RestConnectionGate::RestConnectionGate() : RestConnectionGate (Limits {}) {}

RestConnectionGate::RestConnectionGate (Limits limits) : m_limits (limits) {}

RestConnectionGate::~RestConnectionGate()
{
    close();
}

int RestConnectionGate::findFreeLoopbackPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    int port = 0;
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);
    ::close (fd);
    return port;
}

bool RestConnectionGate::open (int publicPort, int backendPort)
{
    close();

    m_listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    const int yes = 1;
    ::setsockopt (m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) publicPort);
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    if (::bind (m_listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (m_listenFd, SOMAXCONN) != 0 || ::pipe2 (m_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        closeFd (m_listenFd);
        return false;
    }

    m_backendPort = backendPort;
    m_stopping = false;
    m_thread = std::thread ([this] { run(); });
    return true;
}

void RestConnectionGate::close()
{
    if (m_thread.joinable())
    {
        m_stopping = true;
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write (m_wakeFds[1], &wake, 1);
        m_thread.join();
    }
    closeFd (m_listenFd);
    closeFd (m_wakeFds[0]);
    closeFd (m_wakeFds[1]);
}

void RestConnectionGate::run()
{
    ::pthread_setname_np (::pthread_self(), "REST gate");
    std::list<Connection> connections;
    std::vector<pollfd> polled;
    std::vector<std::pair<Connection*, bool>> owners;   // per polled entry: connection, is the client side

    // Set once the gate closes: no connection is taken any more, and only those
    // whose answer is coming back are kept until it has reached the client. The
    // server answers a waiting poll as it stops, just before it closes; that
    // answer must not be cut off on its way through here.
    bool closing = false;
    Clock::time_point closeEnd, stallEnd;
    for (;;)
    {
        if (m_stopping && ! closing)
        {
            closing = true;
            closeEnd = Clock::now() + kCloseTime;
            stallEnd = Clock::now() + kCloseStallTime;
            connections.remove_if ([] (const Connection& c) { return c.phase != Connection::Phase::response; });
        }
        if (closing && (connections.empty() || Clock::now() > std::min (closeEnd, stallEnd)))
            break;

        // Negative descriptors are passed over by poll, which keeps the places.
        polled.assign ({ { closing ? -1 : m_wakeFds[0], POLLIN, 0 }, { closing ? -1 : m_listenFd, POLLIN, 0 } });
        owners.assign (2, { nullptr, false });
        for (auto& c : connections)
        {
            short clientEvents = 0, backendEvents = 0;
            if (c.phase == Connection::Phase::head || c.phase == Connection::Phase::refusing
                || (c.phase == Connection::Phase::body && c.toBackend.size() < kMaxPending)
                || c.phase == Connection::Phase::response)
                clientEvents |= POLLIN;
            if (! c.toClient.empty())
                clientEvents |= POLLOUT;
            if (c.backend >= 0)
            {
                if (! c.backendEnded && c.toClient.size() < kMaxPending)
                    backendEvents |= POLLIN;
                if (! c.toBackend.empty())
                    backendEvents |= POLLOUT;
            }
            polled.push_back ({ c.client, clientEvents, 0 });
            owners.push_back ({ &c, true });
            if (c.backend >= 0)
            {
                polled.push_back ({ c.backend, backendEvents, 0 });
                owners.push_back ({ &c, false });
            }
        }

        // A tick bounds every deadline's lateness.
        if (::poll (polled.data(), polled.size(), 100) < 0 && errno != EINTR)
            break;

        if ((polled[1].revents & POLLIN) != 0)
        {
            for (;;)
            {
                sockaddr_storage address {};
                socklen_t length = sizeof (address);
                const int fd = ::accept4 (m_listenFd, reinterpret_cast<sockaddr*> (&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                const int yes = 1;
                ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));
                auto& c = connections.emplace_back();
                c.client = fd;
                c.peer = peerAddressOf (address);
                c.deadline = Clock::now() + std::chrono::milliseconds (m_limits.headTimeoutMs);
            }
        }

        std::vector<Connection*> finished;
        const auto refuse = [&] (Connection& c, int status, const char* reason) {
            c.toClient = answer (status, reason);
            c.phase = Connection::Phase::refusing;
            c.deadline = Clock::now() + kDrainTime;
            closeFd (c.backend);
        };

        for (size_t i = 2; i < polled.size(); ++i)
        {
            auto& c = *owners[i].first;
            const auto events = polled[i].revents;
            if (events == 0 || std::find (finished.begin(), finished.end(), &c) != finished.end())
                continue;

            if (! owners[i].second)
            {
                // The server's side.
                if ((events & POLLOUT) != 0 && ! writeFrom (c.backend, c.toBackend))
                {
                    finished.push_back (&c);
                    continue;
                }
                if ((events & (POLLIN | POLLHUP | POLLERR)) != 0
                    && ! readInto (c.backend, c.answerHeadPassed ? c.toClient : c.answerHead, kMaxPending))
                    c.backendEnded = true;
                if (! c.answerHeadPassed)
                    c.answerHeadPassed = passAnswerHead (c.answerHead, c.toClient, c.backendEnded);
                continue;
            }

            // The client's side.
            const auto unsent = c.toClient.size();
            if ((events & POLLOUT) != 0 && ! writeFrom (c.client, c.toClient))
            {
                finished.push_back (&c);
                continue;
            }
            if (c.toClient.size() < unsent)
                stallEnd = Clock::now() + kCloseStallTime;
            if (c.phase == Connection::Phase::refusing && c.toClient.empty() && ! c.answerEnded)
            {
                // The answer is whole: the client reads it to its end while the rest
                // of what it sends is dropped for a moment.
                ::shutdown (c.client, SHUT_WR);
                c.answerEnded = true;
            }
            if ((events & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;

            switch (c.phase)
            {
                case Connection::Phase::head:
                {
                    if (! readInto (c.client, c.head, m_limits.maxHeadBytes + 4 - c.head.size()))
                    {
                        finished.push_back (&c);
                        break;
                    }
                    const auto end = c.head.find ("\r\n\r\n");
                    if (end == std::string::npos)
                    {
                        if (c.head.size() >= m_limits.maxHeadBytes)
                            refuse (c, 431, "Request Header Fields Too Large");
                        break;
                    }

                    const auto decision = decide (c.head.substr (0, end + 4), c.peer, m_limits.maxPostBody);
                    if (decision.refusal != 0)
                    {
                        refuse (c, decision.refusal, decision.reason);
                        break;
                    }
                    c.backend = connectToBackend (m_backendPort);
                    if (c.backend < 0)
                    {
                        refuse (c, 503, "Service Unavailable");
                        break;
                    }
                    // Bytes after the body (a second, pipelined request) are dropped:
                    // the server answers one request per connection.
                    const auto bodyHere = std::min (decision.bodyLength, c.head.size() - end - 4);
                    c.toBackend = decision.forwarded + c.head.substr (end + 4, bodyHere);
                    c.bodyLeft = decision.bodyLength - bodyHere;
                    c.head.clear();
                    c.phase = c.bodyLeft > 0 ? Connection::Phase::body : Connection::Phase::response;
                    c.deadline = Clock::now() + std::chrono::milliseconds (m_limits.headTimeoutMs);
                    break;
                }

                case Connection::Phase::body:
                {
                    const auto before = c.toBackend.size();
                    if (! readInto (c.client, c.toBackend, c.bodyLeft))
                    {
                        finished.push_back (&c);
                        break;
                    }
                    c.bodyLeft -= c.toBackend.size() - before;
                    c.deadline = Clock::now() + std::chrono::milliseconds (m_limits.headTimeoutMs);
                    if (c.bodyLeft == 0)
                        c.phase = Connection::Phase::response;
                    break;
                }

                case Connection::Phase::response:
                {
                    // Nothing more is passed on; a client that leaves ends the exchange.
                    std::string dropped;
                    if (! readInto (c.client, dropped, 16384))
                        finished.push_back (&c);
                    break;
                }

                case Connection::Phase::refusing:
                {
                    std::string dropped;
                    if (! readInto (c.client, dropped, 16384) || (c.drained += dropped.size()) > kMaxDrained)
                        finished.push_back (&c);
                    break;
                }
            }
        }

        const auto now = Clock::now();
        for (auto& c : connections)
        {
            if (std::find (finished.begin(), finished.end(), &c) != finished.end())
                continue;
            // A connection that sent nothing is closed without an answer: browsers
            // open connections ahead of their requests, and take a 408 on one they
            // then use for the answer to their request.
            if (c.phase == Connection::Phase::head && c.head.empty() && now > c.deadline)
                finished.push_back (&c);
            else if (c.waitsForClient() && now > c.deadline)
                refuse (c, 408, "Request Timeout");
            else if (c.phase == Connection::Phase::refusing && c.toClient.empty() && now > c.deadline)
                finished.push_back (&c);
            else if (c.phase == Connection::Phase::response && c.backendEnded && c.toClient.empty())
                finished.push_back (&c);
        }

        for (auto* done : finished)
            connections.remove_if ([done] (const Connection& c) { return &c == done; });
    }
}
