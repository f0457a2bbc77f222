// Fuzz target: one request to the REST server below the network layer, written
// as the text of a request:
//   METHOD target
//   Name: value            (headers, one a line; "X-Fuzz-Peer" sets the peer address)
//                          (an empty line)
//   body
// "{token}" anywhere stands for the token of a paired, authorized remote. A
// target the network layer would refuse (not a valid URI) is skipped. Every
// request must be answered, and never with a server error.
#include "fuzz/RestFuzzSupport.h"

#include <string_view>

namespace
{
std::string_view nextLine (std::string_view& text)
{
    const auto end = text.find ('\n');
    auto line = text.substr (0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr (end + 1);
    if (! line.empty() && line.back() == '\r')
        line.remove_suffix (1);
    return line;
}

std::string_view trimmed (std::string_view text)
{
    while (! text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix (1);
    while (! text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix (1);
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& fixture = restfuzz::server();
    fixture.prepare();

    const auto input = restfuzz::withToken (std::string (reinterpret_cast<const char*> (data), size), fixture.token);
    std::string_view text (input);

    auto first = nextLine (text);
    std::string method = "GET";
    if (const auto space = first.find (' '); space != std::string_view::npos)
    {
        method = std::string (first.substr (0, space));
        first = first.substr (space + 1);
    }
    if (method.empty())
        return 0;

    web::http::http_request request (method);
    try
    {
        request.set_request_uri (web::uri (std::string (first)));
    }
    catch (const std::exception&)
    {
        return 0;
    }

    std::string peer = "127.0.0.1", contentType = "text/plain";
    while (! text.empty())
    {
        const auto line = nextLine (text);
        if (line.empty())
            break;
        const auto colon = line.find (':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        const auto name = std::string (trimmed (line.substr (0, colon)));
        const auto value = std::string (trimmed (line.substr (colon + 1)));
        if (name == "X-Fuzz-Peer")
            peer = value;
        else if (name == "Content-Type")
            contentType = value;
        else
            request.headers().add (name, value);
    }
    fixture.server.setPeerAddressForTests (peer);
    restfuzz::setReceivedBody (request, std::string (text), contentType);

    restfuzz::checkAnswer (fixture.send (request));
    return 0;
}
