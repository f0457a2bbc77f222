// Fuzz target: the JSON texts that REST commands carry, read by the server as
// a paired remote sends them; the first byte chooses the command:
//   0 the equaliser preset (POST /equalizer/setpreset)
//   1 the room-correction preset (POST /zph/setpreset)
//   2 the artwork digests the remote holds (POST /artwork/cachedata)
//   3 the live-concert item (GET /playersetitem?item=<the text>)
// A body is answered 200 or 400, never with a server error. The same bytes also
// go through the coordinator's reading of request texts.
#include "fuzz/RestFuzzSupport.h"
#include "remote/coordinator/RequestText.h"


namespace
{
void checkRequestText (const std::string& bytes)
{
    const std::string terminated (bytes.c_str());
    const auto text = requestText (terminated.c_str());
    // Valid UTF-8 is kept as it is; anything else one character per byte.
    if (juce::CharPointer_UTF8::isValidString (terminated.c_str(), (int) terminated.size()))
    {
        if (text.toStdString() != terminated)
            abort();
    }
    else if ((size_t) text.length() != terminated.size())
    {
        abort();
    }
    const auto number = readLeadingInt (text);
    if (readFlag (text) != (number != 0))
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto& fixture = restfuzz::server();
    fixture.prepare();

    const std::string body (reinterpret_cast<const char*> (data + 1), size - 1);
    checkRequestText (body);

    const char* const posts[] = { "/equalizer/setpreset", "/zph/setpreset", "/artwork/cachedata" };
    const int kind = data[0] % 4;
    web::http::http_request request (kind < 3 ? web::http::methods::POST : web::http::methods::GET);
    if (kind < 3)
    {
        request.set_request_uri (web::uri (std::string (posts[kind]) + "?token=" + fixture.token));
        restfuzz::setReceivedBody (request, body, "application/json");
    }
    else
    {
        request.set_request_uri (web::uri ("/playersetitem?isNext=0&token=" + fixture.token
                                           + "&item=" + web::uri::encode_data_string (body)));
        restfuzz::setReceivedBody (request, {}, "text/plain");
    }

    const auto response = fixture.send (request);
    restfuzz::checkAnswer (response);
    if (kind < 3 && response.status_code() != web::http::status_codes::OK && response.status_code() != web::http::status_codes::BadRequest)
        abort();
    return 0;
}
