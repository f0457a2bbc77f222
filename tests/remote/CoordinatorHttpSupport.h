// The remote coordinator as clients meet it: the real REST server on loopback,
// started by the coordinator on a running chain (the graph on a Virtual Output
// device), and an HTTP client. Requests are sent from threads of their own while
// the test thread runs the message loop, as the program's message thread does.
#pragma once

#include "remote/OrvaneRestService.h"
#include "tests/remote/CoordinatorTestSupport.h"
#include "tests/support/RestTestServer.h"

#include <cpprest/http_client.h>

#include <future>
#include <string>

namespace CoordinatorTest
{
struct HttpReply
{
    int status = 0;   // 0: no answer (refused, dropped or timed out)
    std::string body;
    std::string refusedBy; // the answer's X-Refused-By header, if any

    web::json::value json() const
    {
        try
        {
            return web::json::value::parse (body);
        }
        catch (const std::exception&)
        {
            return web::json::value::null();
        }
    }
};

// A query value as a client sends it: percent-encoded UTF-8.
inline std::string queryValue (const std::string& text)
{
    return web::uri::encode_data_string (text);
}

class HttpChain
{
public:
    explicit HttpChain (bool openDevice = true)
        : rest (std::make_shared<OrvaneRestService> (RestTestServer::findFreePortRange(), nullptr))
    {
        webRoot = TestEnvironment::home().getChildFile ("bin-http");
        webRoot.createDirectory();
        rest->setWebRoot (webRoot);
        chain = std::make_unique<Chain> (rest, openDevice);
    }

    ~HttpChain()
    {
        chain.reset();
        rest.reset();
        webRoot.deleteRecursively();
    }

    // The port bound at the coordinator's start.
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string (rest->getPort()); }

    // Sends a GET on a thread of its own; the caller decides whether the message
    // loop runs meanwhile.
    std::future<HttpReply> getLater (const std::string& pathAndQuery, int timeoutSeconds = TestEnvironment::kHangBoundMs / 1000) const
    {
        const auto url = baseUrl();
        return std::async (std::launch::async, [url, pathAndQuery, timeoutSeconds]
                           {
                               HttpReply reply;

                               try
                               {
                                   web::http::client::http_client_config config;
                                   config.set_timeout (std::chrono::seconds (timeoutSeconds));
                                   web::http::client::http_client client (url, config);
                                   const auto response = client.request (web::http::methods::GET, pathAndQuery).get();
                                   reply.status = response.status_code();
                                   if (response.headers().has ("X-Refused-By"))
                                       reply.refusedBy = response.headers().find ("X-Refused-By")->second;
                                   reply.body = response.extract_utf8string (true).get();
                               }
                               catch (const std::exception&)
                               {
                                   reply.status = 0;
                               }

                               return reply;
                           });
    }

    // GET while the message loop runs; bounded.
    HttpReply get (const std::string& pathAndQuery, int timeoutMs = TestEnvironment::kHangBoundMs)
    {
        auto pending = getLater (pathAndQuery, timeoutMs / 1000 + 1);
        const auto answered = TestEnvironment::runMessageLoopUntil (
            [&] { return pending.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, timeoutMs + 2000);
        EXPECT_TRUE (answered) << pathAndQuery;
        return answered ? pending.get() : HttpReply {};
    }

    // Polls the status document until a delivered one satisfies `matches` (each
    // delivery holds only the sections changed since the one before); bounded.
    bool waitForStatus (const std::function<bool (const web::json::value&)>& matches, int timeoutMs = TestEnvironment::kHangBoundMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < end)
        {
            const auto reply = get ("/status");

            if (reply.status == 200)
            {
                const auto document = reply.json();

                try
                {
                    if (matches (document))
                        return true;
                }
                catch (const std::exception&)
                {
                    // A section that this delivery does not hold.
                }
            }
        }

        return false;
    }

    // The playback state of a delivered document.
    static const web::json::value& playbackState (const web::json::value& document)
    {
        return document.at ("playback").at ("playbackstate");
    }

    Chain& operator*() { return *chain; }
    Chain* operator->() { return chain.get(); }

    std::shared_ptr<OrvaneRestService> rest;
    juce::File webRoot;
    std::unique_ptr<Chain> chain;
};
} // namespace CoordinatorTest
