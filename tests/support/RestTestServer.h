// A REST server for tests: its own port range, no DNS-SD, a web root in the
// test home, the recording coordinator registered, and a cpprestsdk client that
// talks to it over loopback.
#pragma once

#include "remote/OrvaneRestService.h"
#include "tests/support/RecordingRemoteCoordinator.h"

// cpprestsdk's U() macro clashes with template parameters of other libraries
// (GoogleTest's); nothing here uses it.
#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif
#include <cpprest/http_client.h>

#include <map>
#include <memory>
#include <string>

class RestTestServer
{
public:
    struct Reply
    {
        int status = 0;
        std::string body;
        std::map<std::string, std::string> headers;
        bool hasHeader (const std::string& name) const { return headers.count (name) > 0; }
        std::string header (const std::string& name) const;
    };

    // Starts at once unless told not to.
    explicit RestTestServer (bool startNow = true);
    ~RestTestServer();

    OrvaneRestService& server() { return *m_server; }
    RecordingRemoteCoordinator& coordinator() { return m_coordinator; }
    int port() const { return m_server->getPort(); }
    int basePort() const { return m_basePort; }
    juce::File webRoot() const { return m_webRoot; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string (port()); }

    // GET (or another method) of a path with its query, as sent; bounded by 10 s.
    Reply get (const std::string& pathAndQuery, const std::map<std::string, std::string>& headers = {});
    Reply send (const std::string& method, const std::string& pathAndQuery, const std::string& body = {},
                const std::map<std::string, std::string>& headers = {});

    // Authenticates a remote with `code` and authorizes it; returns its token.
    std::string pairRemote (int code, const std::string& name = "Phone");

    // GET over a plain socket, the connection closed after the reply: status,
    // headers and body; status 0 when nothing came back within `waitMs`. For
    // tests run under ThreadSanitizer: cpprestsdk's client hands a response from
    // its socket thread to the caller through its own uninstrumented code, which
    // the sanitizer takes for a race.
    Reply getPlain (const std::string& pathAndQuery, int waitMs = 20000) const;

    // Sends raw bytes to the server and returns what comes back until the server
    // closes the connection or `waitMs` pass ("" when it dropped the request).
    std::string sendRaw (const std::string& bytes, int waitMs = 20000) const;

    // The first line of a raw reply ("HTTP/1.1 403 Forbidden").
    static std::string statusLineOf (const std::string& raw) { return raw.substr (0, raw.find ("\r\n")); }

    // A base port whose ten ports were all free a moment ago.
    static int findFreePortRange();

private:
    int m_basePort;
    juce::File m_webRoot;
    std::unique_ptr<OrvaneRestService> m_server;
    RecordingRemoteCoordinator m_coordinator;
};
