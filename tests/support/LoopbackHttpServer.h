// A small HTTP/1.1 server on 127.0.0.1 for tests that fetch from the network:
// it serves fixed bodies or a handler's answers (in byte ranges where asked),
// records every request, and can stop a body part-way to imitate a dropped
// connection.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackHttpServer
{
public:
    struct Request
    {
        juce::String method;
        juce::String path;           // with the query, as sent
        juce::StringPairArray headers;
        juce::MemoryBlock body;
    };

    // The status of a reply that never comes: the request is read, then the
    // connection is closed without a word (as a service that goes away while it
    // is asked).
    static constexpr int kNoAnswer = -1;

    struct Response
    {
        int status = 200;   // kNoAnswer: none
        juce::String contentType = "application/octet-stream";
        juce::MemoryBlock body;
        juce::StringPairArray headers;
        // When not negative: the announced length stays the whole body, but the
        // connection is closed after this many bytes of it.
        juce::int64 closeAfterBytes = -1;
        // With closeAfterBytes: how long the connection stays open after the
        // last byte before it is dropped (a client that gets everything at once
        // may see the drop before it has even connected).
        int pauseBeforeCloseMs = 0;
        // With closeAfterBytes: called on the server's thread after the last
        // byte (and the pause) and before the drop, so that a test can hold the
        // drop until the client has had what comes before it. It must return
        // within a bound of its own.
        std::function<void()> beforeClose;
        // When positive, the body is sent at about this many bytes a second.
        int bytesPerSecond = 0;
        // Leaves the Content-Length header out: the client reads to the close.
        bool withoutLength = false;
        // Answers "Range: bytes=a-" and "bytes=a-b" with 206 and that part of
        // the body, and says "Accept-Ranges: bytes" on every reply.
        bool acceptRanges = false;
    };

    using Handler = std::function<Response (const Request&)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    // Binds `fixedPort` (an ephemeral one when 0) on 127.0.0.1 and starts
    // serving; false on failure.
    bool start (int fixedPort = 0);
    void stop();
    // The server goes away without a word: every new connection is refused from
    // now on, while the replies under way end as their responses say. Safe to
    // call from a response's beforeClose.
    void refuseConnections();

    int getPort() const noexcept { return port; }
    juce::String getBaseUrl() const;   // "http://127.0.0.1:PORT"

    // Answers requests for `path`, whatever the method (HEAD gets the headers
    // only). Thread-safe.
    void serve (const juce::String& path, Response response);
    // Called for paths without a fixed response; 404 when unset.
    void setHandler (Handler handler);

    // Requests whose path starts with `pathPrefix` are answered `ms` later (0:
    // at once), as a slow service answers; a server that stops answers them at
    // once, so that a long hold never holds up a test's end. A later call
    // applies to the requests waiting already: 0 answers them now.
    void delayRequests (const juce::String& pathPrefix, int ms);

    std::vector<Request> getRequests() const;

private:
    void acceptLoop();
    void handleConnection (int socket);
    Response respond (const Request& request);

    int listenSocket = -1;
    int port = 0;
    std::atomic<bool> running { false };
    std::atomic<bool> refusing { false };
    std::thread acceptThread;

    mutable std::mutex lock;
    std::map<juce::String, Response> fixed;
    Handler handler;
    std::vector<Request> requests;
    std::vector<std::thread> workers;
    std::map<juce::String, int> delays;
    std::condition_variable stopping;
};
