// The live-concert service's client: requests are built from the account's own
// copy of the service's addresses, values are percent-encoded, and neither the
// addresses nor the account's secrets ever reach the log.
#include "services/lyvo/LyvoClient.h"
#include "services/ServiceJson.h"
#include "services/ServiceStop.h"

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
constexpr int kConnectionTimeoutMs = 60000;
constexpr int kRedirects = 5;
constexpr const char* kUserAgentHeader = "User-Agent: lyvoster1.1.1Win";
constexpr const char* kOwnSiteWord = "lyvo";

// A query value as UTF-8 with every byte outside the unreserved set escaped.
juce::String encoded (const juce::String& text)
{
    // The escaping works on the UTF-8 bytes, not on characters, so one accented letter gives
    // several escapes: "a b&é" becomes "a%20b%26%C3%A9".
    juce::String out;
    const char* bytes = text.toRawUTF8();

    for (auto* p = bytes; *p != 0; ++p)
    {
        // Unsigned, because a byte such as 0xC3 held in a signed char would turn negative and
        // widen to FFFFFFC3 in the hex conversion below.
        const auto c = (unsigned char) *p;

        // The limit of 128 keeps the bytes of multi-byte characters out, even where the letter
        // test would accept one of them.
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 128)
            out << (char) c;
        else if (c == '-' || c == '_' || c == '.' || c == '~')
            out << (char) c;
        else
            out << '%' << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }

    return out;
}

// A JSON value as plain text. An array gives empty text, which callers treat like a missing value.
juce::String valueText (const juce::var& value)
{
    if (value.isArray())
        return {};
    // Spelled out here because a juce::var holding a bool converts to "1" or "0" by itself.
    if (value.isBool())
        return value ? "true" : "false";
    return value.toString();
}

// Reads the digits a text starts with: " 42abc" gives 42. Text without leading digits gives 0,
// which the user id lookups take to mean "no id".
int leadingFieldInteger (const juce::String& text)
{
    return text.trimStart().getIntValue();
}

// Walks down nested objects by property name. A missing name, or a step that is not an object,
// ends in a void value, which then converts to 0, false or empty text, so callers need no check
// per level.
juce::var property (const juce::var& root, std::initializer_list<const char*> path)
{
    juce::var here = root;

    for (auto* name : path)
    {
        auto* object = here.getDynamicObject();
        if (object == nullptr)
            return {};
        here = object->getProperty (name);
    }

    return here;
}

juce::String hostOf (const juce::String& address)
{
    auto rest = address.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false);
    rest = rest.upToFirstOccurrenceOf ("?", false, false).fromLastOccurrenceOf ("@", false, false);

    // An IPv6 host has colons of its own, so it is cut after its bracket instead: "[::1]:8080"
    // gives "[::1]".
    if (rest.startsWithChar ('['))
        return rest.upToFirstOccurrenceOf ("]", true, false);

    return rest.upToFirstOccurrenceOf (":", false, false);
}

// What came back from a fetch: nothing, the service's JSON object, or else.
LyvoReply lyvoReplyKind (bool answered, const juce::String& reply)
{
    if (! answered)
        return LyvoReply::none;
    juce::var parsed;
    // Valid JSON is not enough: a root that is an array or a bare value also counts as unreadable.
    const bool read = ! ServiceJson::parse (reply, parsed).failed() && parsed.getDynamicObject() != nullptr;
    return read ? LyvoReply::read : LyvoReply::unreadable;
}
} // namespace

//==============================================================================
CLoginCredentials::CLoginCredentials (const CLoginCredentials& other)
{
    *this = other;
}

CLoginCredentials& CLoginCredentials::operator= (const CLoginCredentials& other)
{
    // Needed for more than speed: without it a self-assignment would lock the same mutex twice.
    if (this == &other)
        return *this;

    // Takes both locks together with deadlock avoidance, so two threads assigning a = b and b = a
    // at the same time cannot block each other.
    std::scoped_lock both (lock, other.lock);
    userName = other.userName;
    password = other.password;
    userId = other.userId;
    token = other.token;
    uauth = other.uauth;
    service = other.service;
    secureApiBase = other.secureApiBase;
    webBase = other.webBase;
    return *this;
}

// Generates a getter and a setter that each hold the lock for one field. Two calls in a row are
// two separate steps, so a pair such as user name and password can change between them.
#define ORVANE_CREDENTIAL_FIELD(Getter, Setter, field)            \
    juce::String CLoginCredentials::Getter() const                \
    {                                                             \
        const std::lock_guard<std::mutex> guard (lock);           \
        return field;                                             \
    }                                                             \
    void CLoginCredentials::Setter (const juce::String& text)     \
    {                                                             \
        const std::lock_guard<std::mutex> guard (lock);           \
        field = text;                                             \
    }

// Setting the site only stores the word. The request addresses follow when selectSite or
// setService runs, or when getStash applies the stored word.
ORVANE_CREDENTIAL_FIELD (getUserName, setUserName, userName)
ORVANE_CREDENTIAL_FIELD (getPassword, setPassword, password)
ORVANE_CREDENTIAL_FIELD (getUserId, setUserId, userId)
ORVANE_CREDENTIAL_FIELD (getToken, setToken, token)
ORVANE_CREDENTIAL_FIELD (getUauth, setUauth, uauth)
ORVANE_CREDENTIAL_FIELD (getSite, setSite, site)
#undef ORVANE_CREDENTIAL_FIELD

LyvoServiceConfig CLoginCredentials::getService() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return service;
}

// Installs the own-site addresses first, then lets selectSite replace them. With an empty or
// unknown site word the own-site addresses therefore remain.
void CLoginCredentials::setService (const LyvoServiceConfig& config)
{
    juce::String word;
    {
        const std::lock_guard<std::mutex> guard (lock);
        service = config;
        secureApiBase = config.secureApiBase;
        webBase = config.webBase;
        word = site;
    }
    // Called after the guard's scope has ended, because selectSite takes the same non-recursive
    // mutex.
    selectSite (word);
}

// Points the request addresses at the site named by the word. The word itself is not stored, and
// an unknown word leaves the current addresses as they are.
void CLoginCredentials::selectSite (const juce::String& word)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (word == kOwnSiteWord)
    {
        secureApiBase = service.secureApiBase;
        webBase = service.webBase;
    }
    else if (word == kLyvoSisterSite1Word)
    {
        // A sister site has a single base, which serves both kinds of request.
        secureApiBase = webBase = service.sisterSite1Base;
    }
    else if (word == kLyvoSisterSite2Word)
    {
        secureApiBase = webBase = service.sisterSite2Base;
    }
}

juce::String CLoginCredentials::getSecureApiBase() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return secureApiBase;
}

juce::String CLoginCredentials::getWebBase() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return webBase;
}

//==============================================================================
bool lyvoIsAllowedServiceAddress (const juce::String& address)
{
    if (address.startsWithIgnoreCase ("https://"))
        return hostOf (address).isNotEmpty();

    if (! address.startsWithIgnoreCase ("http://"))
        return false;

    // Lower-cased because host names ignore case, so "LOCALHOST" is accepted too.
    const auto host = hostOf (address).toLowerCase();
    if (host == "localhost" || host == "[::1]")
        return true;

    // Splitting keeps empty parts, so "127..0.1" also gives four parts and is refused by the loop
    // below for its empty one.
    const auto parts = juce::StringArray::fromTokens (host, ".", "");
    if (parts.size() != 4 || parts[0] != "127")
        return false;

    // Digits only, so that a name such as "127.0.0.example", which can resolve to another machine,
    // is not taken for a loopback address.
    for (auto& part : parts)
        if (part.isEmpty() || ! part.containsOnly ("0123456789") || part.length() > 3)
            return false;

    return true;
}

// Wider than lyvoIsAllowedServiceAddress: plain http is accepted for any host, not just a loopback
// one.
bool lyvoIsFetchableLink (const juce::String& address)
{
    return (address.startsWithIgnoreCase ("https://") || address.startsWithIgnoreCase ("http://"))
        && hostOf (address).isNotEmpty();
}

// Runs one blocking GET on the calling thread, with a second thread beside it when a stop can be
// requested. Body and status are cleared first, so every early return leaves them empty and 0. A
// 404 still returns true with its page in the body; callers that care must look at the status.
bool lyvoFetchText (const juce::String& address, bool withUserAgent, juce::String& body, int* status)
{
    body.clear();
    if (status != nullptr)
        *status = 0;

    if (! lyvoIsAllowedServiceAddress (address))
    {
        juce::Logger::writeToLog ("Lyvo: the service address is not https (plain http only on this machine)");
        return false;
    }

    // The address is already percent-encoded, so it is used without parsing, which would take the
    // query apart. The false argument keeps the request a GET.
    juce::WebInputStream stream (juce::URL::createWithoutParsing (address), false);
    stream.withConnectionTimeout (kConnectionTimeoutMs).withNumRedirectsToFollow (kRedirects);

    if (withUserAgent)
        stream.withExtraHeaders (kUserAgentHeader);

    // A stop marked on this thread (a remote request at quit, the sign-in at
    // start-up when the program closes) cancels the stream from a watcher, which
    // ends its connect or read within the transfer library's next step.
    const ServiceStop::Marks marks;
    // A stop that is already requested ends the call before a connection or a thread is started.
    if (marks.requested())
        return false;

    // The watcher looks every 50 ms, and is woken at once when the transfer
    // ends, so that no request waits for its last look.
    std::mutex doneLock;
    // The signal, the flag and the stream are shared with the watcher by reference, so they must
    // outlive it; the join below ensures that.
    std::condition_variable doneSignal;
    bool done = false;
    std::atomic<bool> stopped { false };
    std::thread watcher;
    // Without marks there is nothing to watch, so no thread is started.
    if (! marks.empty())
        watcher = std::thread ([&] {
            std::unique_lock<std::mutex> lock (doneLock);
            // The predicate is tested under the lock, so a transfer that ends before the watcher
            // starts waiting is noticed as well. A false result means that 50 ms passed with the
            // transfer still running.
            while (! doneSignal.wait_for (lock, std::chrono::milliseconds (50), [&done] { return done; }))
            {
                if (marks.requested())
                {
                    // Released before the cancel, so the fetching thread can take the lock to set
                    // the done flag while the cancel is still at work.
                    lock.unlock();
                    stopped = true;
                    stream.cancel();
                    return;
                }
            }
        });

    // A refused or dropped connection still "connects", with no status.
    const bool connected = stream.connect (nullptr) && stream.getStatusCode() != 0;
    if (connected)
    {
        body = stream.readEntireStreamAsString();
        if (status != nullptr)
            *status = stream.getStatusCode();
    }

    {
        // Set under the lock, so the change cannot fall between the watcher's test of the flag and
        // its wait, where the wake-up would be lost.
        const std::lock_guard<std::mutex> lock (doneLock);
        done = true;
    }
    doneSignal.notify_one();
    // Must come before any return from here on: destroying a running std::thread ends the program.
    // It also makes the stopped flag final before it is read.
    if (watcher.joinable())
        watcher.join();

    // A cancelled read can leave part of a reply in the body. It is dropped, so a stopped call
    // looks the same to callers as one without a reply.
    if (stopped.load())
    {
        body.clear();
        if (status != nullptr)
            *status = 0;
        return false;
    }

    return connected;
}

bool lyvoIsErrorReply (const juce::String& reply)
{
    // Text that cannot be parsed, such as a web page, is not an error reply in this sense; the
    // caller has to recognise it in another way.
    juce::var root;
    if (ServiceJson::parse (reply, root).failed())
        return false;

    const auto saysError = [] (const juce::DynamicObject* object)
    {
        if (object == nullptr)
            return false;
        for (auto* name : { "error", "errorCode", "errorMessage" })
        {
            const auto value = object->getProperty (name);
            // Null, blank text and arrays do not count, so {"error":""} is not an error.
            if (! value.isVoid() && valueText (value).trim().isNotEmpty())
                return true;
        }
        return false;
    };

    auto* rootObject = root.getDynamicObject();
    return saysError (rootObject)
        || (rootObject != nullptr && saysError (rootObject->getProperty ("Response").getDynamicObject()));
}

void lyvoSelectSite (CLoginCredentials& credentials, const juce::String& word)
{
    credentials.selectSite (word);
}

// Looks only at the direct properties of the root's "Response" object, plus one nested place for
// "uid". Empty text means unreadable, missing or empty alike.
juce::String lyvoFindResponseValue (const juce::String& reply, const juce::String& key)
{
    juce::var root;
    if (ServiceJson::parse (reply, root).failed())
        return {};

    auto* rootObject = root.getDynamicObject();
    if (rootObject == nullptr)
        return {};

    juce::String result;

    for (auto& outer : rootObject->getProperties())
    {
        auto* response = outer.name.toString() == "Response" ? outer.value.getDynamicObject() : nullptr;
        if (response == nullptr)
            continue;

        for (auto& inner : response->getProperties())
        {
            if (inner.value.isVoid())
                continue;

            if (inner.name.toString() == key)
                result = valueText (inner.value);

            // The user id can also sit one level deeper:
            // {"Response":{"lvCustomerAuth":{"uid":"42"}}} gives "42" for "uid". Whichever match
            // comes later in the object wins, and an lvCustomerAuth object without a uid resets
            // the result to empty.
            if (key == "uid" && inner.name.toString() == "lvCustomerAuth")
                if (auto* auth = inner.value.getDynamicObject())
                    result = auth->hasProperty ("uid") ? valueText (auth->getProperty ("uid")) : juce::String();
        }
    }

    return result;
}

// Signs in with the stored name and password. The user id goes into the credentials, but the token
// is only returned, so the caller has to store it. An empty token with error 0 means that the
// service answered and gave none.
juce::String lyvoGetUserToken (CLoginCredentials& credentials, int& error)
{
    error = 0;
    const auto service = credentials.getService();
    const auto address = credentials.getSecureApiBase() + "/secureApi.aspx?method=session.getUserToken&clientID="
                       + encoded (service.clientId) + "&developerKey=" + encoded (service.developerKey)
                       + "&user=" + encoded (credentials.getUserName()) + "&pw=" + encoded (credentials.getPassword());

    // A failure of the service itself (5xx) is no answer about the account.
    juce::String reply;
    int httpStatus = 0;
    if (! lyvoFetchText (address, true, reply, &httpStatus) || httpStatus >= 500)
    {
        error = kLyvoNoReply;
        return {};
    }

    // Only the service's own JSON answer judges the account: anything else (a
    // page cut short, an error page, nothing, far too much) was not read.
    juce::var parsed;
    // The size is tested first, so an oversized reply is never parsed.
    if (reply.getNumBytesAsUTF8() > (size_t) kLyvoMaxSignInReplyBytes || ServiceJson::parse (reply, parsed).failed()
        || parsed.getDynamicObject() == nullptr)
    {
        error = kLyvoUnreadableReply;
        return {};
    }

    // Stored even when empty; queueUserId then looks the id up at the first queue request.
    credentials.setUserId (lyvoFindResponseValue (reply, "uid"));
    return lyvoFindResponseValue (reply, "tokenValue");
}

// Asks the service for the numeric id belonging to a name and token. No reply, an unreadable one
// and one without a userID all give 0.
int lyvoGetUserInfo (const CLoginCredentials& credentials, const juce::String& userName, const juce::String& token)
{
    const auto address = credentials.getSecureApiBase() + "/secureApi.aspx?method=user.getUserInfo&user="
                       + encoded (userName) + "&token=" + encoded (token)
                       + "&developerKey=" + encoded (credentials.getService().developerKey);

    juce::String reply;
    if (! lyvoFetchText (address, true, reply))
        return 0;

    return leadingFieldInteger (lyvoFindResponseValue (reply, "userID"));
}

bool lyvoParseDownloadQueue (const juce::String& reply, std::vector<std::unique_ptr<CDLQueueItem>>& items)
{
    juce::var root;
    if (ServiceJson::parse (reply, root).failed())
        return true;

    auto* rootObject = root.getDynamicObject();
    if (rootObject == nullptr)
        return true;

    bool result = true;

    for (auto& property : rootObject->getProperties())
    {
        if (property.value.isVoid())
        {
            // Only marks the result and goes on, so {"note":null,"items":[{}]} returns false and
            // still appends one item.
            result = false;
            continue;
        }

        if (property.name.toString() != "items" || ! property.value.isArray())
            continue;

        for (auto& element : *property.value.getArray())
        {
            auto* object = element.getDynamicObject();
            // Elements that are not objects are skipped, so the list can be shorter than the
            // array.
            if (object == nullptr)
                continue;

            auto item = std::make_unique<CDLQueueItem>();

            for (auto& field : object->getProperties())
            {
                // A null or absent field keeps the item's default; unknown field names are
                // ignored.
                if (field.value.isVoid())
                    continue;

                const auto name = field.name.toString();
                const auto text = valueText (field.value);

                if (name == "showOrAlbumTitleNoArtist")
                    item->showOrAlbumTitleNoArtist = text;
                else if (name == "artistName")
                    item->artistName = text;
                else if (name == "doItunes")
                    item->doItunes = leadingFieldInteger (text) != 0;
                else if (name == "title")
                    item->title = text;
                else if (name == "filename")
                    item->filename = text;
                else if (name == "md5")
                    item->md5 = text;
                else if (name == "url")
                    item->url = text;
            }

            items.push_back (std::move (item));
        }
    }

    return result;
}

juce::String lyvoQueueDigest (const juce::String& salt, int userId)
{
    const auto text = salt + "_" + juce::String (userId);
    // Hashes the UTF-8 bytes: salt "s" and user id 42 give the MD5 of "s_42". Another text
    // encoding would change the digest.
    return juce::MD5 (text.toUTF8()).toHexString();
}

//==============================================================================
void CLyvoUser::getSubscriberInfo()
{
    const auto address = credentials.getSecureApiBase() + "/secureApi.aspx?method=user.getSubscriberInfo&user="
                       + encoded (credentials.getUserName()) + "&token=" + encoded (credentials.getToken())
                       + "&developerKey=" + encoded (credentials.getService().developerKey) + "&orgn=lvdesktop";

    juce::String reply;
    if (! lyvoFetchText (address, true, reply))
        return;

    juce::var root;
    if (ServiceJson::parse (reply, root).failed())
        return;

    // Properties missing from the reply become 0, false or empty, and the record still replaces
    // the stored one.
    LyvoSubscriptionInfo info;
    info.userId = (int) property (root, { "Response", "userID" });
    info.subscriptionId = property (root, { "Response", "subscriptionInfo", "subscriptionID" }).toString();
    info.canStreamSubContent = (bool) property (root, { "Response", "subscriptionInfo", "canStreamSubContent" });
    info.hqPlan = property (root, { "Response", "subscriptionInfo", "subCostplanIDAccessList" }).toString().contains ("hq");
    info.lossless = info.hqPlan;

    const std::lock_guard<std::mutex> guard (subscriptionLock);
    subscription = info;
}

LyvoSubscriptionInfo CLyvoUser::getSubscriptionInfo() const
{
    const std::lock_guard<std::mutex> guard (subscriptionLock);
    return subscription;
}

// Applies the stored site word before building the address. The reply is parsed and written out
// again, so the caller gets JUCE's formatting and not the service's own text.
juce::String CLyvoUser::getStash (bool withoutOad)
{
    lyvoSelectSite (credentials, credentials.getSite());

    const auto address = credentials.getSecureApiBase() + "/secureApi.aspx?rc=1&" + (withoutOad ? "" : "oad=1&")
                       + "method=user.stash&sngl=1&ordertypes=4&developerKey="
                       + encoded (credentials.getService().developerKey) + "&token=" + encoded (credentials.getToken())
                       + "&user=" + encoded (credentials.getUserName());

    juce::String reply;
    if (! lyvoFetchText (address, true, reply))
        return {};

    juce::var parsed;
    if (ServiceJson::parse (reply, parsed).failed() || parsed.isVoid())
        return {};

    return juce::JSON::toString (parsed);
}

// An id of 0 counts as missing and costs an extra blocking request. If that fails too, "0" is
// stored, so the next call tries again.
int CLyvoUser::queueUserId()
{
    auto userId = leadingFieldInteger (credentials.getUserId());

    if (userId == 0)
    {
        userId = lyvoGetUserInfo (credentials, credentials.getUserName(), credentials.getToken());
        credentials.setUserId (juce::String (userId));
    }

    return userId;
}

// The id must be settled first, since the digest is computed from it and the address carries both.
// The digest is also kept in the credentials. It is plain hex and needs no encoding.
juce::String CLyvoUser::queueAddress (const juce::String& mediaIdText)
{
    const auto userId = queueUserId();
    const auto digest = lyvoQueueDigest (credentials.getService().queueSalt, userId);
    credentials.setUauth (digest);

    return credentials.getWebBase() + "/deepwell/dlQueue.aspx?uauth=" + digest + "&urs=" + juce::String (userId)
         + "&mediaID=" + encoded (mediaIdText);
}

juce::String CLyvoUser::lyvoGetDownloadQueueText (const juce::String& mediaId, LyvoReply* replyKind)
{
    juce::String reply;
    const bool answered = lyvoFetchText (queueAddress (mediaId), false, reply);
    if (replyKind != nullptr)
        *replyKind = lyvoReplyKind (answered, reply);
    return reply;
}

bool CLyvoUser::requestDownloadQueue (const juce::StringArray& mediaIds, std::vector<std::unique_ptr<CDLQueueItem>>& items,
                                      LyvoReply* replyKind)
{
    juce::String idText;
    // Each id is followed by a bar, the last one too: "11" and "12" give "11|12|", which
    // queueAddress encodes as "11%7C12%7C".
    for (auto& id : mediaIds)
        idText << id << "|";

    juce::String reply;
    const bool answered = lyvoFetchText (queueAddress (idText), false, reply);
    if (replyKind != nullptr)
        *replyKind = lyvoReplyKind (answered, reply);

    // No reply returns true with nothing appended, so only the reply kind tells a failed
    // connection from an empty queue.
    return ! answered || lyvoParseDownloadQueue (reply, items);
}
