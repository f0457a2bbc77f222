// The REST server under bad input and load: oversized and broken requests get a
// 4xx or are dropped while everyone else is still answered, many parked polls
// and many clients are all served, and stop returns within a bound.
#include "tests/support/RestTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
int statusCodeOf (const std::string& raw)
{
    return raw.size() >= 12 ? std::atoi (raw.substr (9, 3).c_str()) : 0;
}

std::string request (const std::string& target, const std::string& extra = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
}

std::string post (const std::string& target, const std::string& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
           "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
}
} // namespace

TEST (RestBadInput, EachBadRequestGetsA4xxOrIsDroppedAndOthersAreStillServed)
{
    RestTestServer rest;
    const auto token = rest.pairRemote (9);

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        { "1 MB header", request ("/ping", "X-Big: " + std::string (1024 * 1024, 'a') + "\r\n") },
        { "10 MB body", post ("/artwork/cachedata?token=" + token, "[\"" + std::string (10 * 1024 * 1024, 'b') + "\"]") },
        { "broken percent-encoding in the path", request ("/ping%zz") },
        { "broken percent-encoding in a value", request ("/navigation?which=%E") },
        { "invalid JSON", post ("/equalizer/setpreset?token=" + token, "{\"id\": 3,") },
        { "deeply nested JSON", post ("/artwork/cachedata?token=" + token, std::string (200000, '[') + std::string (200000, ']')) },
        { "deeply nested item", request ("/playersetitem?item=" + std::string (100000, '[')) },
        { "a path of 100,000 characters", request ("/" + std::string (100000, 'p')) },
        { "a number out of range", request ("/playback?volume=99999999999999") },
    };

    for (const auto& c : cases)
    {
        const auto raw = rest.sendRaw (c.bytes, 5000);
        const int code = statusCodeOf (raw);
        EXPECT_TRUE (raw.empty() || (code >= 400 && code < 500)) << c.name << ": " << RestTestServer::statusLineOf (raw);
        EXPECT_EQ (rest.get ("/ping").status, 200) << "after " << c.name;
    }
    EXPECT_TRUE (rest.coordinator().callsOf ("setPresetParams").empty());
    EXPECT_TRUE (rest.coordinator().callsOf ("onPlayerSetItem").empty());
}

TEST (RestBadInput, ABodyTheServerWillNotReadIsRefusedWithoutWaitingForIt)
{
    RestTestServer rest;
    const auto token = rest.pairRemote (9);
    // The head announces far more than is sent: a server that waited for the whole
    // body would never answer.
    const auto head = [] (const std::string& method, const std::string& target, const std::string& framing) {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + framing + "\r\n";
    };
    // The server stops reading the body within the first of its pieces: a quarter
    // of a megabyte keeps arriving meanwhile.
    const std::string someBody (256 * 1024, 'b');
    std::string someChunks;
    while (someChunks.size() < someBody.size())
        someChunks += "1000\r\n" + std::string (4096, 'c') + "\r\n";

    struct Case
    {
        const char* name;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        { "GET with a 10 MB body", head ("GET", "/ping", "Content-Length: 10485760\r\n") + someBody, 400 },
        { "GET of a page with a body", head ("GET", "/", "Content-Length: 10485760\r\n") + someBody, 400 },
        { "GET with a chunked body", head ("GET", "/ping", "Transfer-Encoding: chunked\r\n") + someChunks, 400 },
        { "PUT with a body", head ("PUT", "/anything", "Content-Length: 10485760\r\n") + someBody, 400 },
        { "DELETE with a body", head ("DELETE", "/anything", "Content-Length: 10485760\r\n") + someBody, 400 },
        { "POST over the limit", head ("POST", "/artwork/cachedata?token=" + token, "Content-Length: 67108864\r\n") + someBody, 413 },
        { "POST with a chunked body", head ("POST", "/artwork/cachedata?token=" + token, "Transfer-Encoding: chunked\r\n") + someChunks, 411 },
    };
    for (const auto& c : cases)
    {
        // A connection left open would last until the client gives up; one the
        // server closes ends long before, however loaded the machine.
        const auto started = std::chrono::steady_clock::now();
        const auto raw = rest.sendRaw (c.bytes, 30000);
        EXPECT_EQ (statusCodeOf (raw), c.status) << c.name << ": " << RestTestServer::statusLineOf (raw);
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (15)) << c.name << ": the connection stayed open";
        EXPECT_EQ (rest.get ("/ping").status, 200) << "after " << c.name;
    }
    EXPECT_TRUE (rest.coordinator().callsOf ("setPresetParams").empty());
}

TEST (RestKeepAlive, EveryAnswerTellsTheClientTheConnectionEnds)
{
    // The server answers one request per connection: a client that kept the
    // connection for its next request would see that request fail now and then.
    RestTestServer rest;
    const auto lower = [] (std::string text) {
        std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return text;
    };
    const std::string asked[] = {
        "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n",
        "GET /no-such-request HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    };
    for (const auto& bytes : asked)
    {
        const auto raw = rest.sendRaw (bytes, 3000);
        const auto headEnd = raw.find ("\r\n\r\n");
        ASSERT_NE (headEnd, std::string::npos) << bytes;
        const auto head = lower (raw.substr (0, headEnd + 2));
        EXPECT_NE (head.find ("\r\nconnection: close\r\n"), std::string::npos) << head;
        EXPECT_EQ (head.find ("connection:"), head.rfind ("connection:")) << "one Connection header: " << head;

        // The body arrives whole, as long as the head says.
        const auto lengthAt = head.find ("content-length:");
        ASSERT_NE (lengthAt, std::string::npos) << head;
        EXPECT_EQ (raw.size() - headEnd - 4, (size_t) std::atoll (head.c_str() + lengthAt + 15)) << head;
    }
}

TEST (RestBadInput, AHalfRequestTimesOutWithin2SecondsAndBlocksNobody)
{
    RestTestServer rest;
    const auto token = rest.pairRemote (9);
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        { "a request line without its blank line", "GET /ping HTTP/1.1\r\n" },
        { "headers without their end", "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" },
        { "a body that stops short", "POST /equalizer/setpreset?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Length: 100\r\n\r\n{\"id\": 3," },
    };
    for (const auto& c : cases)
    {
        std::string raw;
        std::chrono::steady_clock::duration took {};
        std::thread slow ([&] {
            const auto started = std::chrono::steady_clock::now();
            raw = rest.sendRaw (c.bytes, 30000);
            took = std::chrono::steady_clock::now() - started;
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ (rest.get ("/ping").status, 200) << c.name;
        slow.join();
        EXPECT_EQ (statusCodeOf (raw), 408) << c.name << ": " << RestTestServer::statusLineOf (raw);
        EXPECT_GE (took, std::chrono::milliseconds (1900)) << c.name;
        // The server's 2 s, with room for a sanitizer build on a loaded machine.
        EXPECT_LT (took, std::chrono::milliseconds (8000)) << c.name;
    }
    EXPECT_TRUE (rest.coordinator().callsOf ("setPresetParams").empty());
}

TEST (RestBadInput, AConnectionThatSendsNothingIsClosedWithoutAnAnswer)
{
    // Browsers open connections before they have a request for them: one left
    // idle is closed, not answered with a 408 that a browser would take for the
    // answer to the request it sends on it later.
    RestTestServer rest;
    const auto started = std::chrono::steady_clock::now();
    const auto raw = rest.sendRaw ({}, 30000);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ (raw, "");
    EXPECT_GE (took, std::chrono::milliseconds (1900));
    EXPECT_LT (took, std::chrono::seconds (25)) << "the idle connection was kept open";
    EXPECT_EQ (rest.get ("/ping").status, 200);
}

TEST (RestLoad, ManyPollsAndClientsAreAllAnsweredAndStopIsBounded)
{
    RestTestServer rest;
    std::atomic<int> pollsAnswered { 0 }, requestsAnswered { 0 }, failures { 0 };

    std::vector<std::thread> threads;
    for (int i = 0; i < 200; ++i)
        threads.emplace_back ([&] {
            const int code = statusCodeOf (rest.sendRaw (request ("/status"), 20000));
            (code == 200 || code == 304 ? pollsAnswered : failures)++;
        });

    for (int client = 0; client < 20; ++client)
        threads.emplace_back ([&, client] {
            for (int i = 0; i < 100; ++i)
            {
                const int code = statusCodeOf (rest.sendRaw (request ("/playback?volume=" + std::to_string ((client + i) % 100)), 20000));
                (code == 200 ? requestsAnswered : failures)++;
            }
        });

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (pollsAnswered.load(), 200);
    EXPECT_EQ (requestsAnswered.load(), 2000);
    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (rest.coordinator().callsOf ("setVolume").size(), 2000u);

    // Stop with polls parked: bounded.
    std::vector<std::thread> parked;
    for (int i = 0; i < 50; ++i)
        parked.emplace_back ([&] { rest.sendRaw (request ("/status"), 30000); });
    for (int i = 0; i < 3000 && rest.server().getStatusPollsInFlight() < 50; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    // Stop with polls parked ends, with room for a loaded machine.
    const auto started = std::chrono::steady_clock::now();
    rest.server().stop();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (15));
    for (auto& t : parked)
        t.join();
}
