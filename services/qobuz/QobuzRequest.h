// The one road of every Qobuz call to the service's web API, and the helpers the
// Qobuz operations share: the session token store, the request time stamp, the
// MD5 digest in hex and the JSON field readers that fall back to a default.
#pragma once

// cpprestsdk's U() macro would break code that names a template parameter U.
#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif

#include <cpprest/json.h>
#include <cpprest/uri_builder.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// A Qobuz request that failed: no reply (status 0), a reply with a status outside
// 2xx, or an address the client refuses. The message is the service's own (or
// the transport's); it never holds a password, a digest or a token.
class QobuzError : public std::runtime_error
{
public:
    QobuzError (int status, const std::string& message, bool sentToken = false);

    int status() const noexcept { return httpStatus; }
    // Whether the failed request carried the session token.
    bool sentToken() const noexcept { return withToken; }

private:
    int httpStatus;
    bool withToken;
};

// Where and as whom the client speaks, read from the settings for every request:
// the API base address (https; plain http only to a loopback address), the
// application id and secret that the service issued.
struct QobuzServiceSettings
{
    std::string apiBaseUrl;
    std::string appId;
    std::string appSecret;
};
QobuzServiceSettings qobuzServiceSettings();

// Whether the client may send requests to this base address: https anywhere,
// http only to 127.0.0.0/8, ::1 or localhost.
bool isAllowedQobuzBaseUrl (const std::string& url);

// Threads: any; each request uses a client of its own and blocks its caller
// until the reply is read (the HTTP library's 30 s time-out), or until a stop
// marked on the calling thread (ServiceStop) cancels it: QobuzError, status 0.
//
// Sends one request (method "GET" or "POST", a form-encoded body or none, the
// path and query relative to the API base address) and returns the reply parsed
// as JSON. Throws QobuzError for a refused address, a transport failure or a
// status outside 2xx; the JSON library's error for a body that is not JSON.
// A 2xx reply longer than `maxReplyBytes` (when not 0) is not parsed: the JSON
// library's error, as for a reply that is not JSON.
web::json::value sendQobuzRequest (const std::string& method, const std::string& body,
                                   const web::uri_builder& request, std::size_t maxReplyBytes = 0);
// The session token the last request of the calling thread carried (empty for
// none), so that a caller can forget exactly the token the service refused.
std::string qobuzTokenOfLastRequest();
// A "GET" without a body.
web::json::value getQobuzJson (const web::uri_builder& request);

// The session token of the logged-in user, sent as "X-User-Auth-Token" while it
// is not empty. Any thread; the copy is taken under a lock.
std::string qobuzAuthToken();
void setQobuzAuthToken (const std::string& token);
// Empties the store only while it still holds `token` (a token another thread
// has replaced meanwhile stays).
void clearQobuzAuthTokenIf (const std::string& token);

// Whole seconds since 1970-01-01 UTC, from the system clock or the clock a test
// put in place (null puts the system clock back).
using QobuzClock = std::int64_t (*)();
std::int64_t qobuzRequestTimestamp();
void setQobuzClock (QobuzClock clock);

// MD5 of the UTF-8 bytes of `text` as 32 lowercase hex digits.
std::string md5Hex (const std::string& text);

// Lenient readers: the value under `key` when it has the expected kind, else the
// default (also for a value that is not an object). getJsonInt and getJsonDouble
// also take a JSON string holding a number and throw std::invalid_argument or
// std::out_of_range when it holds none; getJsonBool takes only a JSON boolean.
std::string getJsonString (const web::json::value& object, const std::string& key, const std::string& defaultValue);
int getJsonInt (const web::json::value& object, const std::string& key, int defaultValue);
double getJsonDouble (const web::json::value& object, const std::string& key, double defaultValue);
bool getJsonBool (const web::json::value& object, const std::string& key, bool defaultValue);

// A service's number as an integer or a float: out of range it is held at the
// type's limits, and what is no number is 0 (a plain cast would be undefined).
int toInt (double number);
long long toLongLong (double number);
float toFloat (double number);
