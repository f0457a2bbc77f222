// Qobuz request sender and shared helpers.
#include "services/qobuz/QobuzRequest.h"

#include "app/CAppSettings.h"
#include "platform/HttpThreadPool.h"
#include "services/ServiceJson.h"
#include "services/ServiceStop.h"

#include <cpprest/http_client.h>
#include <arpa/inet.h>
#include <openssl/md5.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace
{
// Guards the text behind tokenStore(). It is held just for a copy, an assignment or a comparison,
// not during a request.
std::mutex tokenLock;

// Returns a bare reference, so callers must hold tokenLock for as long as they use it.
std::string& tokenStore()
{
    // Created on first use and never freed, so that a request on a late thread
    // never reads a destroyed text.
    static auto* token = new std::string();
    return *token;
}

// Null means the system clock. Atomic, because the clock may be set on one thread while another
// reads it.
std::atomic<QobuzClock> testClock { nullptr };

// Kept for each thread, so that after a failed request its caller learns which token that request
// used, whatever other threads have sent since.
thread_local std::string lastSentToken;

// How often a request waiting for the service looks at its thread's stop mark.
constexpr auto kStopPollInterval = std::chrono::milliseconds (50);

// The result of one step of a transfer (the reply, then its body). A stop marked
// on the calling thread cancels the transfer (the client closes its connection),
// and the step then ends as a failed request.
template <typename Result>
Result waitUnlessStopped (pplx::task<Result> task, pplx::cancellation_token_source& cancel, bool sentToken)
{
    // Shared between the waiter and the continuation: the waiter may return while the continuation
    // is still letting go of the lock, so neither may own this alone.
    struct Completion
    {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };

    auto completion = std::make_shared<Completion>();
    // Taking the task and not its result makes this run after a failure or a cancellation too. A
    // continuation on the plain result would be skipped then, and the loop below would wait for
    // ever.
    task.then ([completion] (pplx::task<Result>)
    {
        const std::lock_guard<std::mutex> guard (completion->lock);
        completion->done = true;
        completion->ended.notify_all();
    });

    bool stopped = false;

    {
        std::unique_lock<std::mutex> guard (completion->lock);

        // Each 50 ms without an end leads to one look at the stop mark. After cancelling, the loop
        // goes on until the transfer has really ended, and `stopped` keeps it from cancelling
        // twice.
        while (! completion->ended.wait_for (guard, kStopPollInterval, [&] { return completion->done; }))
            if (! stopped && ServiceStop::requested())
            {
                stopped = true;
                cancel.cancel();
            }
    }

    try
    {
        auto result = task.get();

        // A result that arrived in spite of the stop is dropped, so a stop noticed while waiting
        // ends in the same error either way.
        if (stopped)
            throw QobuzError (0, "The request was stopped", sentToken);

        return result;
    }
    catch (const pplx::task_canceled&)
    {
        throw QobuzError (0, "The request was stopped", sentToken);
    }
    catch (const web::http::http_exception&)
    {
        // Cancelling can also surface as an HTTP error. It is reported as a stop; a genuine
        // transfer error goes on to sendQobuzRequest, which wraps it.
        if (stopped)
            throw QobuzError (0, "The request was stopped", sentToken);

        throw;
    }
}

bool isLoopbackHostName (std::string host)
{
    for (auto& c : host)
        c = (char) std::tolower ((unsigned char) c);

    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;

    in_addr address {};
    return inet_pton (AF_INET, host.c_str(), &address) == 1 && (ntohl (address.s_addr) >> 24) == 127;
}

// The service's own message in an error reply, else the status line's phrase.
std::string messageOf (const std::string& body, const std::string& reason)
{
    // A body that is no JSON, such as an HTML error page, throws here and is passed over in favour
    // of the phrase.
    try
    {
        const auto reply = web::json::value::parse (body);
        const auto message = getJsonString (reply, "message", {});

        if (! message.empty())
            return message;
    }
    catch (const std::exception&)
    {
    }

    return reason.empty() ? std::string ("request failed") : reason;
}

// Gives null for a non-object where strictMember would throw; the lenient readers below rest on
// this. The pointer is valid while `object` lives.
const web::json::value* fieldOf (const web::json::value& object, const std::string& key)
{
    if (! object.is_object())
        return nullptr;

    const auto& fields = object.as_object();
    const auto found = fields.find (key);
    return found == fields.end() ? nullptr : &found->second;
}
} // namespace

// Status 0 stands for a failure without an HTTP error status: a refused address, a stop or a
// broken transfer.
QobuzError::QobuzError (int status, const std::string& message, bool sentToken)
    : std::runtime_error (message), httpStatus (status), withToken (sentToken)
{
}

QobuzServiceSettings qobuzServiceSettings()
{
    auto* settings = CAppSettings::getInstance();
    return { settings->getQobuzApiBaseUrl().toStdString(), settings->getQobuzAppId().toStdString(),
             settings->getQobuzAppSecret().toStdString() };
}

bool isAllowedQobuzBaseUrl (const std::string& url)
{
    try
    {
        const web::uri address (url);
        const auto scheme = address.scheme();

        if (address.host().empty())
            return false;

        return scheme == "https" || (scheme == "http" && isLoopbackHostName (address.host()));
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Sends one request and waits for it. Transfer failures and statuses outside 200 to 299 end as
// QobuzError, an unreadable or overlong body as a JSON error. Nothing is repeated here, not even
// after a 401.
web::json::value sendQobuzRequest (const std::string& method, const std::string& body, const web::uri_builder& request,
                                   std::size_t maxReplyBytes)
{
    const auto service = qobuzServiceSettings();

    if (! isAllowedQobuzBaseUrl (service.apiBaseUrl))
        throw QobuzError (0, "The Qobuz API address must use https (plain http only on this computer)");

    // One copy serves the header, the error's flag and lastSentToken, so they agree even when
    // another thread changes the token meanwhile.
    const auto token = qobuzAuthToken();
    lastSentToken = token;
    web::http::http_response response;
    pplx::cancellation_token_source cancel;

    if (ServiceStop::requested())
        throw QobuzError (0, "The request was stopped", ! token.empty());

    // The transfer runs on the HTTP library's pool, which the REST server may not
    // have started yet.
    HttpThreadPool::prepare();

    try
    {
        web::http::client::http_client client (service.apiBaseUrl);
        web::http::http_request message (method);
        message.headers().add ("X-App-Id", service.appId);

        if (! token.empty())
            message.headers().add ("X-User-Auth-Token", token);

        message.headers().add ("Content-Type", "application/x-www-form-urlencoded");
        message.set_request_uri (request.to_uri());

        if (! body.empty())
            message.set_body (body, "application/x-www-form-urlencoded");

        response = waitUnlessStopped (client.request (message, cancel.get_token()), cancel, ! token.empty());
    }
    catch (const web::http::http_exception& e)
    {
        throw QobuzError (0, e.what(), ! token.empty());
    }
    catch (const web::uri_exception& e)
    {
        throw QobuzError (0, e.what(), ! token.empty());
    }

    // Whatever the service calls its reply, it is read as JSON.
    std::string text;

    try
    {
        text = waitUnlessStopped (response.extract_utf8string (true), cancel, ! token.empty());
    }
    catch (const web::http::http_exception& e)
    {
        throw QobuzError (0, e.what(), ! token.empty());
    }

    const auto status = response.status_code();

    // Checked before parsing, so that an error page that is no JSON still reports its status.
    if (status < 200 || status > 299)
        throw QobuzError (status, messageOf (text, response.reason_phrase()), ! token.empty());

    // 0 means no limit. With a limit of 1000, a reply of 1000 bytes passes and one of 1001 throws.
    if (maxReplyBytes != 0 && text.size() > maxReplyBytes)
        throw web::json::json_exception ("the answer is far longer than any the service gives");

    return web::json::value::parse (text);
}

// Must be called on the thread that sent the request; empty when that thread has sent none or its
// last one carried no token.
std::string qobuzTokenOfLastRequest()
{
    return lastSentToken;
}

web::json::value getQobuzJson (const web::uri_builder& request)
{
    return sendQobuzRequest ("GET", {}, request);
}

std::string qobuzAuthToken()
{
    const std::lock_guard<std::mutex> guard (tokenLock);
    return tokenStore();
}

void setQobuzAuthToken (const std::string& token)
{
    const std::lock_guard<std::mutex> guard (tokenLock);
    tokenStore() = token;
}

// Comparing and clearing under one lock protects a newer login. If two requests fail with token A
// and the first has already led to token B, the second call finds B and leaves it.
void clearQobuzAuthTokenIf (const std::string& token)
{
    const std::lock_guard<std::mutex> guard (tokenLock);

    if (tokenStore() == token)
        tokenStore().clear();
}

std::int64_t qobuzRequestTimestamp()
{
    // Loaded once, so the pointer tested is the one called even if setQobuzClock runs in between.
    if (auto clock = testClock.load())
        return clock();

    using namespace std::chrono;
    return duration_cast<seconds> (system_clock::now().time_since_epoch()).count();
}

void setQobuzClock (QobuzClock clock)
{
    testClock = clock;
}

std::string md5Hex (const std::string& text)
{
    // OpenSSL's one-shot MD5(): unlike the EVP digests it keeps no per-thread
    // state, which the HTTP library's pool threads would hold until the end.
    unsigned char digest[MD5_DIGEST_LENGTH];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    MD5 (reinterpret_cast<const unsigned char*> (text.data()), text.size(), digest);
#pragma GCC diagnostic pop
    const unsigned int length = MD5_DIGEST_LENGTH;

    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    result.reserve (length * 2);

    // The high half of each byte comes first: 0x0a gives "0a", leading zero included, so the text
    // is 32 characters long for any input.
    for (unsigned int i = 0; i < length; ++i)
    {
        result.push_back (hex[digest[i] >> 4]);
        result.push_back (hex[digest[i] & 0x0f]);
    }

    return result;
}

std::string getJsonString (const web::json::value& object, const std::string& key, const std::string& defaultValue)
{
    const auto* value = fieldOf (object, key);
    // A number is not turned into text: an "id" of 12 without quotes gives the default.
    return value != nullptr && value->is_string() ? value->as_string() : defaultValue;
}

int getJsonInt (const web::json::value& object, const std::string& key, int defaultValue)
{
    const auto* value = fieldOf (object, key);

    if (value == nullptr)
        return defaultValue;

    // A number with a fraction, such as 44.1, matches neither branch and gives the default.
    if (value->is_number() && value->as_number().is_integral())
        return value->as_number().to_int32();

    // stoi reads leading digits, so "12" gives 12. A text without any throws
    // std::invalid_argument, one too large for int std::out_of_range.
    if (value->is_string())
        return std::stoi (value->as_string());

    return defaultValue;
}

double getJsonDouble (const web::json::value& object, const std::string& key, double defaultValue)
{
    const auto* value = fieldOf (object, key);

    if (value == nullptr)
        return defaultValue;

    if (value->is_number())
        return value->as_double();

    if (value->is_string())
        return std::stod (value->as_string());

    return defaultValue;
}

// A plain cast of a double that the target cannot hold, such as 3e9 to int, is undefined, so the
// conversions go through heldInRange.
int toInt (double number) { return ServiceJson::heldInRange<int> (number); }
long long toLongLong (double number) { return ServiceJson::heldInRange<long long> (number); }
float toFloat (double number) { return ServiceJson::heldInRange<float> (number); }

bool getJsonBool (const web::json::value& object, const std::string& key, bool defaultValue)
{
    const auto* value = fieldOf (object, key);
    // Only JSON true and false count; 1 or "true" gives the default.
    return value != nullptr && value->is_boolean() ? value->as_bool() : defaultValue;
}
