// libcurl transfers of the Tidal client, bounded in time and stoppable.
#include "services/tidal/TidalHttp.h"

#include "services/ServiceStop.h"

#include <curl/curl.h>

#include <mutex>

namespace
{
// Performs one blocking HTTP exchange on the calling thread, following redirects by hand so that
// each new address passes the same test as the first. Every hop gets its own curl handle and its
// own collecting state, which the callbacks fill while the transfer runs. All hops draw on one
// time budget, and a stop request is noticed both between hops and during a transfer. The caller
// gets either the last reply or an empty one with an error text.
void ensureCurlInitialised()
{
    // The playlist manager initialises curl at start-up; tests and tools that
    // use the client without it get the same set-up once.
    static std::once_flag once;
    // curl's global set-up must not race with itself; threads that arrive during the first call
    // wait until it is done.
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_ALL); });
}

// State of a single hop. The curl callbacks get a pointer to it, so it must stay in place until
// curl_easy_perform returns.
struct Transfer
{
    std::string body;
    std::vector<std::pair<juce::String, juce::String>> headers;
    bool sawStatusLine = false;
    const TidalHttp::Request* request = nullptr;
};

size_t onBody (char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*> (user);
    transfer.body.append (data, size * count);
    // Any other count than the one received would make curl end the transfer with a write error.
    return size * count;
}

size_t onHeader (char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*> (user);
    // curl hands over the line without a closing zero, hence the explicit length.
    const auto line = juce::String::fromUTF8 (data, (int) (size * count)).trimEnd();

    if (line.startsWith ("HTTP/"))
    {
        // A new status line starts the headers of the next reply (redirects).
        transfer.sawStatusLine = true;
        transfer.headers.clear();
    }
    else if (line.containsChar (':'))
    {
        // Split at the first colon only, so "Date: 10:30" gives the name "Date" and the value
        // "10:30".
        transfer.headers.emplace_back (line.upToFirstOccurrenceOf (":", false, false).trim(),
                                       line.fromFirstOccurrenceOf (":", false, false).trim());
    }

    return size * count;
}

int onProgress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*> (user);
    const auto& stop = transfer.request->shouldStop;
    // A non-zero result makes curl abort, which send reports as a failed transfer. An empty
    // shouldStop is tested first because calling it would throw.
    return ((stop && stop()) || ServiceStop::requested()) ? 1 : 0;
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}
} // namespace

namespace TidalHttp
{
juce::String Reply::header (const juce::String& name) const
{
    for (const auto& [key, value] : headers)
        if (key.equalsIgnoreCase (name))
            return value;

    return {};
}

juce::StringArray Reply::headersNamed (const juce::String& name) const
{
    juce::StringArray values;

    for (const auto& [key, value] : headers)
        if (key.equalsIgnoreCase (name))
            values.add (value);

    return values;
}

bool isAllowedAddress (const juce::String& url)
{
    const auto scheme = url.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

    // Without "://" the scheme above would be the whole text, so such an address is turned away
    // here.
    if (! url.contains ("://"))
        return false;

    auto rest = url.fromFirstOccurrenceOf ("://", false, false);
    auto authority = rest.upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);

    // With user information the text before the first colon is not the host: in
    // "localhost:80@other" the host is "other".
    if (authority.containsChar ('@'))
        return false;

    // The host without its port ("[::1]:80", "127.0.0.1:80").
    auto host = authority.startsWithChar ('[') ? authority.upToFirstOccurrenceOf ("]", true, false)
                                               : authority.upToFirstOccurrenceOf (":", false, false);

    if (host.isEmpty())
        return false;

    if (scheme == "https")
        return true;

    return scheme == "http" && isLoopbackHost (host.toLowerCase());
}

Reply send (const Request& request)
{
    ensureCurlInitialised();
    Reply reply;
    auto url = request.url;
    auto method = request.method;
    auto body = request.body;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // Hop 0 is the request itself, so at most six transfers run for five redirects.
    for (int hop = 0; hop <= 5; ++hop)
    {
        if (! isAllowedAddress (url))
        {
            reply.error = "address refused";
            return reply;
        }

        if (ServiceStop::requested())
        {
            reply.error = "stopped";
            return reply;
        }

        const auto elapsed = (long) (juce::Time::getMillisecondCounterHiRes() - started);
        const auto remaining = (long) request.totalTimeoutMs - elapsed;

        // The budget covers all hops: if the first took 12000 of 60000 ms, the second has 48000.
        // Zero must not reach curl, which reads a timeout of 0 as no limit.
        if (remaining <= 0)
        {
            reply.error = "timed out";
            return reply;
        }

        auto* curl = curl_easy_init();

        if (curl == nullptr)
        {
            reply.error = "no transfer";
            return reply;
        }

        Transfer transfer;
        transfer.request = &request;
        curl_slist* headerList = nullptr;

        for (const auto& header : request.headers)
            headerList = curl_slist_append (headerList, header.toRawUTF8());

        const std::string urlText = url.toStdString();
        const std::string bodyText = body.toStdString();

        curl_easy_setopt (curl, CURLOPT_URL, urlText.c_str());
        // Keeps curl from using signals for its timeouts, which is needed when transfers run on
        // several threads.
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // curl must not follow redirects itself, or the new address would skip isAllowedAddress.
        curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectTimeoutMs);
        curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, remaining);
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt (curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer);
        // The progress callback is off by default; without this line a stop request would not end
        // a running transfer.
        curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headerList);

        if (method == "POST")
        {
            curl_easy_setopt (curl, CURLOPT_POST, 1L);
            // curl keeps this pointer without copying the text, so bodyText has to live until the
            // transfer is over.
            curl_easy_setopt (curl, CURLOPT_POSTFIELDS, bodyText.c_str());
            curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, (long) bodyText.size());
        }
        else if (method != "GET")
        {
            // Changes only the verb: the body is sent with POST alone.
            curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
        }

        const auto code = curl_easy_perform (curl);
        long status = 0;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo (curl, CURLINFO_REDIRECT_URL, &location);
        // The text belongs to the handle, so it is copied before the clean-up. curl has already
        // resolved a relative Location to a full address.
        const juce::String next = location != nullptr ? juce::String::fromUTF8 (location) : juce::String();
        curl_easy_cleanup (curl);
        curl_slist_free_all (headerList);

        if (code != CURLE_OK)
        {
            // Clears what an earlier hop left, so a failure after a redirect does not show that
            // hop's status or headers.
            reply = {};
            reply.error = curl_easy_strerror (code);
            return reply;
        }

        reply.opened = transfer.sawStatusLine;
        reply.status = (int) status;
        reply.headers = std::move (transfer.headers);
        reply.body = juce::String::fromUTF8 (transfer.body.data(), (int) transfer.body.size());

        const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);

        // A redirect status without a usable target goes to the caller as it is, as does a 304.
        if (! redirect || next.isEmpty())
            return reply;

        url = next;

        // After 301, 302 or 303 a POST goes on as a GET without its body; 307 and 308 repeat the
        // method and body, and a DELETE stays a DELETE.
        if (status != 307 && status != 308 && method == "POST")
        {
            method = "GET";
            body.clear();
        }
    }

    // Reached when the sixth reply is still a redirect; that reply is dropped, so opened is false.
    reply = {};
    reply.error = "too many redirects";
    return reply;
}
} // namespace TidalHttp
