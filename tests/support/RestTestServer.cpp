// A REST server for tests.
#include "tests/support/RestTestServer.h"

#include "tests/support/LoopbackSockets.h"
#include "tests/support/TestEnvironment.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>

using namespace web::http;

std::string RestTestServer::Reply::header (const std::string& name) const
{
    // The map compares its keys as plain strings, so the case must match: "content-type" does not
    // find "Content-Type". A missing header and one with an empty value both give ""; hasHeader
    // tells them apart.
    const auto found = headers.find (name);
    return found != headers.end() ? found->second : std::string();
}

int RestTestServer::findFreePortRange()
{
    return LoopbackSockets::findFreePortRange (OrvaneRestService::kPortCount);
}

// Members are initialised in the order the class declares them, so the port must stay declared
// before the web root and the server, which are both built from it. Port 18080 gives the folder
// bin-18080.
RestTestServer::RestTestServer (bool startNow)
    : m_basePort (findFreePortRange()),
      m_webRoot (TestEnvironment::home().getChildFile ("bin-" + juce::String (m_basePort))),
      m_server (std::make_unique<OrvaneRestService> (m_basePort, nullptr))
{
    m_webRoot.createDirectory();
    m_server->setWebRoot (m_webRoot);
    // The web root and the listeners are in place before the start, so that the first request
    // finds both.
    m_coordinator.registerWith (*m_server);
    if (startNow)
        m_server->start();
}

RestTestServer::~RestTestServer()
{
    // The coordinator is declared after the server and would by default be destroyed first.
    // Stopping, unregistering and resetting here make sure the server is gone while its listeners
    // still exist.
    m_server->stop();
    m_coordinator.unregisterFrom (*m_server);
    m_server.reset();
    m_webRoot.deleteRecursively();
}

RestTestServer::Reply RestTestServer::get (const std::string& pathAndQuery, const std::map<std::string, std::string>& headers)
{
    return send ("GET", pathAndQuery, {}, headers);
}

RestTestServer::Reply RestTestServer::send (const std::string& method, const std::string& pathAndQuery,
                                            const std::string& body, const std::map<std::string, std::string>& headers)
{
    // Only a bound for a hang: at load 33 the status document of a 110 MB track
    // name took the server more than 60 s to make and compress (6 s alone).
    client::http_client_config config;
    config.set_timeout (std::chrono::seconds (240));
    client::http_client client (baseUrl(), config);

    http_request request (method);
    // The text is parsed as a URI, so it must be percent-encoded already; a space in it makes this
    // throw.
    request.set_request_uri (pathAndQuery);
    for (const auto& header : headers)
        request.headers().add (header.first, header.second);
    if (! body.empty())
        request.set_body (body, "application/json");

    Reply reply;
    // Blocks the calling thread. A refused connection or a timeout comes out as an exception here,
    // not as a reply with status 0 as in getPlain.
    const auto response = client.request (request).get();
    reply.status = response.status_code();
    // With true the content type is ignored; otherwise a reply that is not text would throw.
    reply.body = response.extract_string (true).get();
    for (const auto& header : response.headers())
        reply.headers[header.first] = header.second;
    return reply;
}

std::string RestTestServer::pairRemote (int code, const std::string& name)
{
    const auto reply = get ("/authenticate?code=" + std::to_string (code) + "&name=" + name + "&version=1");
    // The token comes with the reply to the request itself, before the session is authorized
    // below. A reply that is not JSON or has no token throws here.
    const auto token = web::json::value::parse (reply.body).at ("token").as_string();
    int capabilities = 11777;
    m_server->authorizeSession (code, "Orvane Vell", capabilities);
    return token;
}

RestTestServer::Reply RestTestServer::getPlain (const std::string& pathAndQuery, int waitMs) const
{
    // "Connection: close" makes the end of the reply visible to sendRaw, which would otherwise
    // read on until the deadline.
    const auto raw = sendRaw ("GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", waitMs);
    Reply reply;
    const auto headerEnd = raw.find ("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the code stands at 9 to 11, hence the minimum of 12 characters. A reply
    // without the blank line after its headers counts as none.
    if (raw.compare (0, 5, "HTTP/") != 0 || raw.size() < 12 || headerEnd == std::string::npos)
        return reply;

    reply.status = std::atoi (raw.substr (9, 3).c_str());
    reply.body = raw.substr (headerEnd + 4);
    for (auto line = raw.find ("\r\n") + 2; line < headerEnd;)
    {
        const auto end = raw.find ("\r\n", line);
        const auto colon = raw.find (':', line);
        // In a line without a colon the search runs on into later lines or to npos, both past the
        // end, so the line is skipped.
        if (colon < end)
        {
            const auto value = std::min (raw.find_first_not_of (' ', colon + 1), end);
            reply.headers[raw.substr (line, colon - line)] = raw.substr (value, end - value);
        }
        line = end + 2;
    }
    return reply;
}

std::string RestTestServer::sendRaw (const std::string& bytes, int waitMs) const
{
    const int fd = LoopbackSockets::connectTo (port());
    if (fd < 0)
        return {};
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);

    // Sends and reads at once: a server may answer (and stop reading) before a
    // large request is complete.
    size_t sent = 0;
    std::string received;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) waitMs;
    char buffer[65536];
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        // Writability is asked for only while bytes are left; a writable socket would otherwise
        // end each poll at once and make the loop spin. The 50 ms let the deadline be checked when
        // nothing happens.
        pollfd p { fd, (short) (POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0 };
        if (::poll (&p, 1, 50) <= 0)
            continue;

        if ((p.revents & POLLOUT) != 0)
        {
            // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the
            // test program.
            const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += (size_t) n;
            else if (n < 0 && errno != EAGAIN)
                sent = bytes.size();   // the server closed its side: stop sending
        }

        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            // Zero means that the server closed the connection, and an error such as a reset ends
            // the loop too; what came before is still returned.
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n > 0)
                received.append (buffer, (size_t) n);
            else if (n == 0 || errno != EAGAIN)
                break;
        }
    }
    ::close (fd);
    return received;
}
