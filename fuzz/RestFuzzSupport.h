// Shared set-up of the REST fuzz targets: one server for the process, never
// started (no socket), with the recording coordinator as every listener, a small
// web root and one paired remote; requests are built in memory and handed to the
// server's request handling, and each answer is awaited.
#pragma once

#include "fuzz/FuzzSupport.h"
#include "remote/OrvaneRestService.h"
#include "tests/support/RecordingRemoteCoordinator.h"

#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif
#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <cstdlib>
#include <string>

namespace restfuzz
{
constexpr int kRemoteCode = 4242;

class Server
{
public:
    Server()
    {
        fuzzsupport::initialiseOnce();
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-fuzz-web", "");
        root.getChildFile ("pages").createDirectory();
        root.getChildFile ("index.html").replaceWithText ("<html><body>player</body></html>");
        root.getChildFile ("pages").getChildFile ("style.css").replaceWithText ("body{}");
        server.setWebRoot (root);
        coordinator.registerWith (server);
    }

    // Pairs the fuzzing remote again (a request may have disconnected it or
    // pushed it out of the session list) and forgets what the last input recorded.
    void prepare()
    {
        coordinator.clear();
        server.setPeerAddressForTests ("127.0.0.1");
        web::http::http_request request (web::http::methods::GET);
        request.set_request_uri (web::uri ("/authenticate?code=" + std::to_string (kRemoteCode) + "&name=fuzz&version=1"));
        const auto response = send (request);
        if (response.status_code() != web::http::status_codes::OK)
            abort();
        token = response.extract_json().get().at ("token").as_string();
        int capabilities = 11777;
        server.authorizeSession (kRemoteCode, "fuzz", capabilities);
        // A status poll answers at once instead of waiting for a change.
        server.setUpdated();
        coordinator.clear();
    }

    // Hands a request to the server and waits for its answer. Every request
    // must be answered: one left unanswered hangs here, which the fuzzer reports
    // as a timeout.
    web::http::http_response send (const web::http::http_request& request)
    {
        server.handleRequestForTests (request);
        return request.get_response().get();
    }

    OrvaneRestService server { 46999, nullptr };
    RecordingRemoteCoordinator coordinator;
    juce::File root;
    std::string token;
};

// The process's server, built on first use and kept (the framework is never
// shut down, see fuzzsupport::initialiseOnce).
inline Server& server()
{
    static auto* instance = new Server();
    return *instance;
}

// A request the server could not serve answers 4xx; a 5xx is only for a
// listener that failed, and the recording one never fails.
inline void checkAnswer (const web::http::http_response& response)
{
    if (response.status_code() >= 500)
        abort();
}

// Gives a request its body, complete, as the network layer does once it has read
// one (an empty one for a request that sent none).
inline void setReceivedBody (web::http::http_request& request, const std::string& body, const std::string& contentType)
{
    request.set_body (body, contentType);
    request._get_impl()->_complete (body.size());
}

// Replaces every "{token}" by the paired remote's token.
inline std::string withToken (std::string text, const std::string& token)
{
    for (auto at = text.find ("{token}"); at != std::string::npos; at = text.find ("{token}", at + token.size()))
        text.replace (at, 7, token);
    return text;
}
} // namespace restfuzz
