// The live-concert service's client: the account's credentials, the login, the
// subscriber information, the purchases list and the download queue, each one
// blocking GET on the caller's thread.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

// Where the service answers and the keys it issued to the program. The values
// come from the settings and travel with the credentials, so one login that
// picks another site never changes the addresses of a request running on
// another thread.
struct LyvoServiceConfig
{
    juce::String secureApiBase;
    juce::String webBase;
    juce::String sisterSite1Base;
    juce::String sisterSite2Base;
    juce::String clientId;
    juce::String developerKey;
    juce::String queueSalt;
};

// The two sister-site words that lyvoSelectSite knows besides "lyvo".
inline constexpr const char* kLyvoSisterSite1Word = "lyvoarchive";
inline constexpr const char* kLyvoSisterSite2Word = "lyvovault";

// Threads: any; every field is copied in and out under the record's own lock.
class CLoginCredentials
{
public:
    CLoginCredentials() = default;
    CLoginCredentials (const CLoginCredentials& other);
    // Copies user name, password, user id, token and digest, and the service's
    // addresses; the target's site word stays.
    CLoginCredentials& operator= (const CLoginCredentials& other);
    virtual ~CLoginCredentials() = default;

    juce::String getUserName() const;
    void setUserName (const juce::String& text);
    juce::String getPassword() const;
    void setPassword (const juce::String& text);
    juce::String getUserId() const;
    void setUserId (const juce::String& text);
    juce::String getToken() const;
    void setToken (const juce::String& text);
    juce::String getUauth() const;
    void setUauth (const juce::String& text);
    juce::String getSite() const;
    void setSite (const juce::String& text);

    LyvoServiceConfig getService() const;
    // The keys and the sister-site addresses from `config`; the two request
    // addresses follow the stored site word.
    void setService (const LyvoServiceConfig& config);
    // Sets the two request addresses for a site word (see lyvoSelectSite).
    void selectSite (const juce::String& word);
    juce::String getSecureApiBase() const;
    juce::String getWebBase() const;

private:
    mutable std::mutex lock;
    juce::String userName, password, userId, token, uauth, site;
    LyvoServiceConfig service;
    juce::String secureApiBase, webBase;
};

struct LyvoSubscriptionInfo
{
    bool hqPlan = false;
    int userId = 0;
    juce::String subscriptionId;
    bool canStreamSubContent = false;
    bool lossless = false;
};

// What came back from a call to the service.
enum class LyvoReply
{
    read,        // a JSON object
    none,        // no reply (no connection, a time-out)
    unreadable   // a reply that is not a JSON object
};

// One file of a purchased show, as the download queue lists it.
class CDLQueueItem
{
public:
    virtual ~CDLQueueItem() = default;
    virtual void touch() {}

    juce::String showOrAlbumTitleNoArtist;
    juce::String artistName;
    bool doItunes = false;
    juce::String title;
    juce::String filename;
    juce::String md5;
    juce::String url;
};

// The signed-in account. Threads: REST request threads, several at once.
class CLyvoUser
{
public:
    virtual ~CLyvoUser() = default;

    CLoginCredentials credentials;

    void getSubscriberInfo();
    LyvoSubscriptionInfo getSubscriptionInfo() const;

    // The purchases list as indented JSON text; empty without a reply.
    juce::String getStash (bool withoutOad);
    // The queue page of one show as the service sent it; empty without a reply.
    // `reply`, when given, says whether a reply came and could be read.
    juce::String lyvoGetDownloadQueueText (const juce::String& mediaId, LyvoReply* reply = nullptr);
    // False only when the reply's root holds a null property. `reply`, when
    // given, says whether a reply came and could be read (a page cut short, an
    // error page or an empty body lists no file, and is no failure either).
    bool requestDownloadQueue (const juce::StringArray& mediaIds, std::vector<std::unique_ptr<CDLQueueItem>>& items,
                               LyvoReply* reply = nullptr);

private:
    // The user id for the queue calls, looked up when the credentials lack one.
    int queueUserId();
    juce::String queueAddress (const juce::String& mediaIdText);

    mutable std::mutex subscriptionLock;
    LyvoSubscriptionInfo subscription;
};

// Owned by the coordinator beside the account; it has no operations.
class CLyvoSession
{
public:
    virtual ~CLyvoSession() = default;

private:
    // A slot for a session object the service may hand out; nothing fills it.
    std::shared_ptr<void> slot;
};

void lyvoSelectSite (CLoginCredentials& credentials, const juce::String& word);
// What lyvoGetUserToken says of a failure besides the empty token.
constexpr int kLyvoNoReply = 7;
// A reply came, but it is not the service's JSON (cut short, a web page, empty,
// or larger than any sign-in answer): the account was not judged.
constexpr int kLyvoUnreadableReply = 8;
// The largest sign-in answer read; a larger one is not the service's.
constexpr int kLyvoMaxSignInReplyBytes = 1 << 20;

// The session token, empty on failure; `error` is kLyvoNoReply when the service
// gave no reply (or failed itself, 5xx), kLyvoUnreadableReply when its reply could not be read, else 0.
juce::String lyvoGetUserToken (CLoginCredentials& credentials, int& error);
int lyvoGetUserInfo (const CLoginCredentials& credentials, const juce::String& userName, const juce::String& token);
juce::String lyvoFindResponseValue (const juce::String& reply, const juce::String& key);
// Appends one record per object of the reply's "items" array; false when the
// reply's root holds a null property. A reply that is not a JSON object adds
// nothing and is not a failure.
bool lyvoParseDownloadQueue (const juce::String& reply, std::vector<std::unique_ptr<CDLQueueItem>>& items);
// MD5 over salt + "_" + user id, as 32 lowercase hex digits.
juce::String lyvoQueueDigest (const juce::String& salt, int userId);

// True for an https address, or an http one on a loopback host.
bool lyvoIsAllowedServiceAddress (const juce::String& address);
// True for an http or https address.
bool lyvoIsFetchableLink (const juce::String& address);
// A GET as the client sends it: false without a stream (refused address, no
// connection, time-out); the status is not examined, only reported (`status`,
// when given; 0 without a reply).
bool lyvoFetchText (const juce::String& address, bool withUserAgent, juce::String& body, int* status = nullptr);
// True when a reply is the service's account of a failure rather than what was
// asked: a JSON object whose root or "Response" object holds a non-empty
// "error", "errorCode" or "errorMessage" ({"Response":{"errorCode":401,
// "errorMessage":"invalid token"}} when a session has ended).
bool lyvoIsErrorReply (const juce::String& reply);
