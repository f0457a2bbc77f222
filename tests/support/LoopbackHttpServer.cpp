// Loopback HTTP server for tests, on plain POSIX sockets (send without SIGPIPE,
// every wait bounded by poll).
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace
{
// The longest single wait in poll, so the loops look again at their deadline or at running about
// every 100 ms.
constexpr int kPollMs = 100;
// Covers one call of receiveUntil, so the headers and the body each get five seconds.
constexpr int kRequestTimeoutMs = 5000;
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// send may take only part of the data, so this goes on from where it stopped; false means the
// connection failed part way.
bool sendAll (int socket, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto sent = ::send (socket, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= (size_t) sent;
    }
    return true;
}

// Receives into `data` until it holds `wanted` bytes or the time runs out.
bool receiveUntil (int socket, std::string& data, const std::function<bool()>& complete)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kRequestTimeoutMs;
    char chunk[4096];

    // Tested before the first receive: the bytes that brought the headers may already hold the
    // whole body, and waiting for more would then run into the deadline.
    while (! complete())
    {
        // The size limit is 64 times 64 KiB, or 4 MiB, for headers and body together, since both
        // gather in the same buffer.
        if (juce::Time::getMillisecondCounter() > deadline || data.size() > kMaxHeaderBytes * 64)
            return false;

        pollfd p { socket, POLLIN, 0 };
        if (::poll (&p, 1, kPollMs) <= 0)
            continue;

        const auto got = ::recv (socket, chunk, sizeof (chunk), 0);
        // Zero means the client closed its side before the request was complete.
        if (got <= 0)
            return false;
        data.append (chunk, (size_t) got);
    }
    return true;
}

juce::String statusText (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 202: return "Accepted";
        case 206: return "Partial Content";
        case 416: return "Range Not Satisfiable";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer() = default;

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

bool LoopbackHttpServer::start (int fixedPort)
{
    // A second start keeps the port in use, whatever fixedPort says.
    if (running)
        return true;

    listenSocket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0)
        return false;

    // Lets a fixed port be bound again while connections of an earlier run linger in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt (listenSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof (reuse));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((uint16_t) fixedPort);

    socklen_t length = sizeof (address);
    // With port 0 the system picks a free port at bind, and getsockname reads back which one.
    if (::bind (listenSocket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenSocket, 16) != 0
        || ::getsockname (listenSocket, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (listenSocket);
        listenSocket = -1;
        return false;
    }

    port = ntohs (address.sin_port);
    refusing = false;
    // Set before the thread starts, because acceptLoop ends as soon as it finds this false.
    running = true;
    acceptThread = std::thread ([this] { acceptLoop(); });
    return true;
}

void LoopbackHttpServer::refuseConnections()
{
    // A listening socket shut down refuses connections; it stays open (and
    // its descriptor taken) until stop() closes it.
    if (running && ! refusing.exchange (true))
        ::shutdown (listenSocket, SHUT_RDWR);
}

void LoopbackHttpServer::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        // Changed under the lock so that a worker about to wait in handleConnection cannot miss
        // the notification below. The exchange lets the destructor call stop() again after an
        // explicit stop.
        if (! running.exchange (false))
            return;
    }

    stopping.notify_all();

    // Joined first: afterwards nothing polls the listening socket or adds workers, so the socket
    // can be closed and the list taken is complete.
    acceptThread.join();
    ::close (listenSocket);
    listenSocket = -1;

    std::vector<std::thread> finished;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Taken out under the lock but joined without it, since a worker needs the same lock to
        // finish its request.
        finished.swap (workers);
    }
    for (auto& worker : finished)
        worker.join();
}

juce::String LoopbackHttpServer::getBaseUrl() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

void LoopbackHttpServer::serve (const juce::String& path, Response response)
{
    const std::lock_guard<std::mutex> guard (lock);
    fixed[path] = std::move (response);
}

void LoopbackHttpServer::setHandler (Handler newHandler)
{
    const std::lock_guard<std::mutex> guard (lock);
    handler = std::move (newHandler);
}

void LoopbackHttpServer::delayRequests (const juce::String& pathPrefix, int ms)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (ms <= 0)
        delays.erase (pathPrefix);
    else
        delays[pathPrefix] = ms;

    // A request held by a delay that was lifted (or shortened) is answered now.
    stopping.notify_all();
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::getRequests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // A copy, because workers go on adding requests while the caller reads.
    return requests;
}

void LoopbackHttpServer::acceptLoop()
{
    while (running)
    {
        if (refusing)
        {
            // poll would return at once on a socket that was shut down, so without this sleep the
            // loop would spin.
            std::this_thread::sleep_for (std::chrono::milliseconds (kPollMs));
            continue;
        }

        pollfd p { listenSocket, POLLIN, 0 };
        if (::poll (&p, 1, kPollMs) <= 0)
            continue;

        const int client = ::accept4 (listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;

        const std::lock_guard<std::mutex> guard (lock);
        // One thread for each connection; it owns the client socket and closes it, and is joined
        // only in stop().
        workers.emplace_back ([this, client] {
            handleConnection (client);
            ::close (client);
        });
    }
}

void LoopbackHttpServer::handleConnection (int socket)
{
    std::string data;
    size_t headerEnd = std::string::npos;

    // The test also stores where the headers end, which the parsing below relies on.
    if (! receiveUntil (socket, data, [&] { return (headerEnd = data.find ("\r\n\r\n")) != std::string::npos; }))
        return;

    Request request;
    const auto head = juce::StringArray::fromLines (juce::String::fromUTF8 (data.data(), (int) headerEnd));
    const auto requestLine = juce::StringArray::fromTokens (head[0], " ", "");
    request.method = requestLine[0];
    request.path = requestLine[1];

    for (int i = 1; i < head.size(); ++i)
        if (head[i].containsChar (':'))
            request.headers.set (head[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                                 head[i].fromFirstOccurrenceOf (":", false, false).trim());

    // Without this header the length is 0 and the next receive returns at once with an empty body.
    const auto bodyLength = (size_t) request.headers["content-length"].getLargeIntValue();
    const size_t bodyStart = headerEnd + 4;
    if (! receiveUntil (socket, data, [&] { return data.size() >= bodyStart + bodyLength; }))
        return;
    request.body.append (data.data() + bodyStart, bodyLength);

    {
        std::unique_lock<std::mutex> guard (lock);
        // Recorded before any delay, so a test can see a request that is still being held.
        requests.push_back (request);
        const auto path = request.path.upToFirstOccurrenceOf ("?", false, false);
        // Reads the delays afresh at each call and needs the lock held. If several prefixes match,
        // the last one visited counts.
        const auto delayOf = [this, &path]
        {
            auto delay = 0;

            for (const auto& [prefix, ms] : delays)
                if (path.startsWith (prefix))
                    delay = ms;

            return delay;
        };
        const auto arrived = std::chrono::steady_clock::now();

        // The wait gives up the lock, so other requests pass. Time counts from arrival against the
        // current delay: a request held for 2000 ms whose delay drops to 300 after 500 ms is
        // released at once. A delay raised meanwhile does not extend the wait.
        if (const auto delay = delayOf(); delay > 0)
            stopping.wait_for (guard, std::chrono::milliseconds (delay), [&]
            { return ! running.load() || std::chrono::steady_clock::now() - arrived >= std::chrono::milliseconds (delayOf()); });
    }

    auto response = respond (request);
    const bool headersOnly = request.method == "HEAD";

    if (response.status == kNoAnswer)
    {
        ::shutdown (socket, SHUT_RDWR);
        return;
    }

    if (response.acceptRanges)
    {
        response.headers.set ("Accept-Ranges", "bytes");
        const auto range = request.headers["range"];
        const auto total = (juce::int64) response.body.getSize();

        if (response.status == 200 && range.startsWithIgnoreCase ("bytes="))
        {
            const auto spec = range.fromFirstOccurrenceOf ("=", false, false);
            const auto first = spec.upToFirstOccurrenceOf ("-", false, false).getLargeIntValue();
            const auto lastText = spec.fromFirstOccurrenceOf ("-", false, false).trim();
            // For a body of 1000 bytes, "bytes=200-499" gives 200 to 499, "bytes=900-" gives 900
            // to 999, and an end past the body is cut to 999.
            const auto last = lastText.isEmpty() ? total - 1 : std::min (total - 1, lastText.getLargeIntValue());

            // With 1000 bytes, a start of 1000 is already past the end. An empty body has no valid
            // range at all.
            if (first >= total || last < first)
            {
                response.status = 416;
                response.headers.set ("Content-Range", "bytes */" + juce::String (total));
                response.body.reset();
            }
            else
            {
                response.status = 206;
                response.headers.set ("Content-Range", "bytes " + juce::String (first) + "-" + juce::String (last) + "/" + juce::String (total));
                response.body = juce::MemoryBlock (static_cast<const char*> (response.body.getData()) + first, (size_t) (last - first + 1));
            }
        }
    }

    juce::String header;
    header << "HTTP/1.1 " << response.status << " " << statusText (response.status) << "\r\n"
           << "Content-Type: " << response.contentType << "\r\n";
    // Without a length the client can tell the end of the body only by the close.
    if (! response.withoutLength)
        header << "Content-Length: " << (juce::int64) response.body.getSize() << "\r\n";
    header << "Connection: close\r\n";
    for (const auto& key : response.headers.getAllKeys())
        header << key << ": " << response.headers[key] << "\r\n";
    header << "\r\n";

    // A HEAD request gets the headers of the full answer, length included, but no body.
    if (! sendAll (socket, header.toRawUTF8(), header.getNumBytesAsUTF8()) || headersOnly)
        return;

    auto toSend = response.body.getSize();
    // Content-Length was already sent for the whole body, so promising 1000 bytes and stopping
    // after 400 looks to the client like a broken transfer. Zero closes right after the headers; a
    // negative value means no cut.
    if (response.closeAfterBytes >= 0)
        toSend = std::min (toSend, (size_t) response.closeAfterBytes);
    if (response.bytesPerSecond > 0)
    {
        // Paced in slices of a twentieth of a second; a stopping server or a
        // client that went away ends the body early.
        const auto slice = std::max ((size_t) 1, (size_t) response.bytesPerSecond / 20);
        const auto start = std::chrono::steady_clock::now();
        size_t sent = 0;

        while (sent < toSend && running)
        {
            const auto n = std::min (slice, toSend - sent);
            if (! sendAll (socket, static_cast<const char*> (response.body.getData()) + sent, n))
                return;
            sent += n;
            // Measured from the start, so late wake-ups do not add up. At 20000 bytes a second a
            // slice is 1000 bytes, and after 5000 bytes the loop sleeps until 250 ms.
            std::this_thread::sleep_until (start + std::chrono::microseconds ((juce::int64) sent * 1000000 / response.bytesPerSecond));
        }
    }
    else
    {
        sendAll (socket, response.body.getData(), toSend);
    }

    if (response.closeAfterBytes >= 0 && response.pauseBeforeCloseMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (response.pauseBeforeCloseMs));

    // Runs once the partial body is sent but before the client sees the end of the connection.
    if (response.closeAfterBytes >= 0 && response.beforeClose)
        response.beforeClose();

    // Let the client read everything before the close, so the cut falls where asked.
    ::shutdown (socket, SHUT_WR);
}

// A fixed response for the path wins over the handler; with neither, the answer is 404.
LoopbackHttpServer::Response LoopbackHttpServer::respond (const Request& request)
{
    Handler current;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto path = request.path.upToFirstOccurrenceOf ("?", false, false);
        const auto found = fixed.find (path);
        if (found != fixed.end())
            return found->second;
        // Copied so it runs without the lock: a slow handler holds up no other request, and
        // setHandler can replace it meanwhile.
        current = handler;
    }

    if (current)
        return current (request);

    Response notFound;
    notFound.status = 404;
    notFound.contentType = "text/plain";
    notFound.body.append ("not found", 9);
    return notFound;
}
