/*
 * Runs the Lyvo client against HTTP servers on this machine and checks both the requests it sends
 * and what it makes of the replies. The login test talks to a fake service that knows one account,
 * while the subscription, queue and stash tests use an account whose server returns fixed text, so
 * odd replies can be fed in and the recorded queries read back. The reply lookup, site switching
 * and address rules are checked directly, without a server. Most behaviour is laid out in case
 * tables, and some cases depend on the state left by the one before.
 */
#include "services/lyvo/LyvoClient.h"
#include "tests/support/FakeLyvoServer.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

namespace
{
LoopbackHttpServer::Response body (const juce::String& text)
{
    LoopbackHttpServer::Response response;
    response.contentType = "application/json";
    // The length is given in UTF-8 bytes, not characters, so text outside ASCII is not cut short
    // and no terminating zero is sent.
    response.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return response;
}

// Splits at "&" and "=" before undoing the escapes, so an escaped separator stays inside its
// value: "user=a%26b%20c" gives user = "a&b c". JUCE also turns a bare "+" into a space here, so a
// plus sign survives only if the client sent it as %2B.
juce::StringPairArray queryOf (const juce::String& path)
{
    juce::StringPairArray query;
    for (auto& pair : juce::StringArray::fromTokens (path.fromFirstOccurrenceOf ("?", false, false), "&", ""))
        query.set (pair.upToFirstOccurrenceOf ("=", false, false),
                   juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false)));
    return query;
}

// An account pointed at a server that answers every secure-API call and every
// queue request with fixed bodies.
struct ScriptedService
{
    ScriptedService()
    {
        // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE (server.start());
        LyvoServiceConfig config;
        config.secureApiBase = server.getBaseUrl() + "/ld";
        config.webBase = server.getBaseUrl() + "/web";
        config.developerKey = "devkey";
        config.queueSalt = "salt";
        user.credentials.setSite ("lyvo");
        user.credentials.setService (config);
        // The "&" and space here, and the "+", "/" and "=" in the token, would split or alter an
        // unescaped query, so reading them back intact proves the client escapes its values.
        user.credentials.setUserName ("a&b c");
        user.credentials.setToken ("tok+/=");
    }

    // May be called again during a test; the new text then replaces the earlier reply.
    void answerApi (const juce::String& text) { server.serve ("/ld/secureApi.aspx", body (text)); }
    void answerQueue (const juce::String& text) { server.serve ("/web/deepwell/dlQueue.aspx", body (text)); }

    // Returns the queries of both pages together in the order they arrived, so an index tells
    // which request came first.
    std::vector<juce::StringPairArray> queries() const
    {
        std::vector<juce::StringPairArray> all;
        for (auto& request : server.getRequests())
            all.push_back (queryOf (request.path));
        return all;
    }

    // Declared before the account so that it is destroyed after it, and the account never outlives
    // its server.
    LoopbackHttpServer server;
    CLyvoUser user;
};
} // namespace

TEST (LyvoClient, LogsInAgainstTheServiceAndTellsARefusalFromNoReply)
{
    FakeLyvoServer fake;
    ASSERT_TRUE (fake.start());

    struct Case
    {
        const char* name;
        juce::String password;
        bool serviceRunning;
        bool expectToken;
        int expectError;
        juce::String expectUserId;
    };
    // A refusal counts as an answer: error 0, no token, and the stored user id is emptied. Without
    // a reply the error is 7 and the user id keeps its old value, so callers must look at both the
    // token and the error.
    const Case cases[] = {
        { "good password", FakeLyvoServer::kPassword, true, true, 0, juce::String (FakeLyvoServer::kUserId) },
        { "wrong password", "guess", true, false, 0, "" },
        { "service gone", FakeLyvoServer::kPassword, false, false, 7, "unchanged" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = fake.getConfig();
        // Only this case's copy of the configuration changes. Port 1 is expected to have no
        // listener, so the connection fails and no reply arrives.
        if (! c.serviceRunning)
            config.secureApiBase = "http://127.0.0.1:1/ld";

        CLoginCredentials credentials;
        credentials.setSite ("lyvo");
        credentials.setService (config);
        credentials.setUserName (FakeLyvoServer::kUser);
        credentials.setPassword (c.password);
        // A marker that shows whether the login wrote the user id at all.
        credentials.setUserId ("unchanged");

        // None of the cases expects -1, so a login that forgets to set the error is noticed.
        int error = -1;
        const auto token = lyvoGetUserToken (credentials, error);
        EXPECT_EQ (token.isNotEmpty(), c.expectToken);
        EXPECT_EQ (error, c.expectError);
        EXPECT_EQ (credentials.getUserId(), c.expectUserId);
    }
}

TEST (LyvoClient, FindsValuesOnlyDirectlyUnderResponse)
{
    struct Case
    {
        const char* reply;
        const char* key;
        const char* expected;
    };
    // A key is looked for directly under "Response" and inside its "lvCustomerAuth" object, which
    // wins when both hold it: uid 5 outside and 9 inside gives "9". Other nested objects are not
    // searched. Numbers and booleans come back as text, while lists, null, a missing key and
    // unreadable replies give an empty string.
    const Case cases[] = {
        { R"({"Response":{"tokenValue":"abc"}})", "tokenValue", "abc" },
        { R"({"Response":{"tokenValue":""}})", "tokenValue", "" },
        { R"({"Response":{"lvCustomerAuth":{"uid":"77"}}})", "uid", "77" },
        { R"({"Response":{"lvCustomerAuth":{"name":"x"}}})", "uid", "" },
        { R"({"Response":{"uid":"5","lvCustomerAuth":{"uid":"9"}}})", "uid", "9" },
        { R"({"Response":{"outer":{"tokenValue":"deep"}}})", "tokenValue", "" },
        { R"({"tokenValue":"top"})", "tokenValue", "" },
        { R"({"Response":{"userID":123,"ok":true,"list":[1,2],"gone":null}})", "userID", "123" },
        { R"({"Response":{"ok":true}})", "ok", "true" },
        { R"({"Response":{"list":[1,2]}})", "list", "" },
        { R"({"Response":{"gone":null}})", "gone", "" },
        { "not json", "tokenValue", "" },
        { "[1,2]", "tokenValue", "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (lyvoFindResponseValue (c.reply, c.key), c.expected) << c.reply << " / " << c.key;
}

TEST (LyvoClient, SubscriptionNeedsLowerCaseHqAndSurvivesABadReply)
{
    ScriptedService service;

    struct Case
    {
        const char* reply;
        bool hq;
        int userId;
    };
    // The rows share one account and must stay in this order. "hq" has to match in lower case, so
    // "basic,HQ" gives no high quality plan. The last reply is not JSON: it leaves the plan off
    // but keeps user id 32 from the row before.
    const Case cases[] = {
        { R"({"Response":{"userID":"31","subscriptionInfo":{"subscriptionID":7,"canStreamSubContent":true,"subCostplanIDAccessList":"basic,hq,video"}}})", true, 31 },
        { R"({"Response":{"userID":32,"subscriptionInfo":{"subCostplanIDAccessList":"basic,HQ"}}})", false, 32 },
        { "<html>maintenance</html>", false, 32 },
    };

    for (auto& c : cases)
    {
        service.answerApi (c.reply);
        service.user.getSubscriberInfo();
        const auto info = service.user.getSubscriptionInfo();
        EXPECT_EQ (info.hqPlan, c.hq) << c.reply;
        EXPECT_EQ (info.lossless, c.hq) << c.reply;
        EXPECT_EQ (info.userId, c.userId) << c.reply;
    }

    // The first reply set a subscription id of 7, which must not outlast later replies that carry
    // none.
    EXPECT_EQ (service.user.getSubscriptionInfo().subscriptionId, "");
    const auto query = service.queries().front();
    EXPECT_EQ (query["method"], "user.getSubscriberInfo");
    EXPECT_EQ (query["user"], "a&b c");
    EXPECT_EQ (query["token"], "tok+/=");
    EXPECT_EQ (query["orgn"], "lvdesktop");
}

TEST (LyvoClient, QueueLooksTheUserIdUpFirstAndSignsEveryShowList)
{
    ScriptedService service;
    // A user id of "0" is still a valid answer, so the queue request must go ahead with it instead
    // of treating it as missing.
    service.answerApi (R"({"Response":{"userID":"0"}})");
    service.answerQueue (R"({"items":[{"title":"One","filename":"01.flac","url":"http://h/1","doItunes":"1"},
                                      5, {"title":"Two","filename":"02.flac","url":"http://h/2","extra":[1]}]})");

    std::vector<std::unique_ptr<CDLQueueItem>> items;
    EXPECT_TRUE (service.user.requestDownloadQueue ({ "a", "b" }, items));
    // The bare 5 in the list is skipped and the unknown "extra" property is ignored, which leaves
    // two of the three entries.
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0]->title, "One");
    EXPECT_TRUE (items[0]->doItunes);
    EXPECT_EQ (items[1]->url, "http://h/2");

    const auto queries = service.queries();
    ASSERT_EQ (queries.size(), 2u);
    EXPECT_EQ (queries[0]["method"], "user.getUserInfo");
    // Every id is followed by "|", the last one included, so "a" and "b" become "a|b|".
    EXPECT_EQ (queries[1]["mediaID"], "a|b|");
    EXPECT_EQ (queries[1]["urs"], "0");
    // The signature is the MD5 of the salt, an underscore and the user id, here "salt_0". That is
    // why the id must be known before the queue can be asked for.
    EXPECT_EQ (queries[1]["uauth"], juce::MD5 (juce::String ("salt_0").toUTF8()).toHexString());
    EXPECT_EQ (service.user.credentials.getUserId(), "0");
    EXPECT_EQ (service.user.credentials.getUauth(), queries[1]["uauth"]);

    // A null property fails the request but keeps what was read.
    service.answerQueue (R"({"items":[{"filename":"x.flac"}],"error":null})");
    // Emptied first, so that the count below covers this request alone.
    items.clear();
    EXPECT_FALSE (service.user.requestDownloadQueue ({ "a" }, items));
    EXPECT_EQ (items.size(), 1u);
}

TEST (LyvoClient, StashIsRewrittenJsonAndEmptyForNullOrNoReply)
{
    ScriptedService service;
    service.answerApi (R"({"Response":{"stash":[{"sku":"s1"}]}})");
    const auto stash = service.user.getStash (false);
    // The reply had no space after the colon; the space here shows that the JSON was parsed and
    // written out again, not passed through.
    EXPECT_TRUE (stash.contains ("\"sku\": \"s1\""));
    EXPECT_TRUE (service.server.getRequests().back().path.contains ("?rc=1&oad=1&method=user.stash"));

    // Passing true drops the "oad=1" parameter that the call with false sent.
    service.user.getStash (true);
    EXPECT_TRUE (service.server.getRequests().back().path.contains ("?rc=1&method=user.stash"));

    service.answerApi ("null");
    EXPECT_EQ (service.user.getStash (false), "");
}

TEST (LyvoClient, SitesSwitchOnlyTheAccountsOwnAddresses)
{
    LyvoServiceConfig config;
    config.secureApiBase = "https://secure.example";
    config.webBase = "https://web.example";
    config.sisterSite1Base = "https://archive.example";

    CLoginCredentials one, other;
    one.setService (config);
    other.setService (config);

    // The sister site has a single base address, which replaces both the API and the web address.
    // The second account was given the same configuration and must not follow.
    lyvoSelectSite (one, kLyvoSisterSite1Word);
    EXPECT_EQ (one.getSecureApiBase(), "https://archive.example");
    EXPECT_EQ (one.getWebBase(), "https://archive.example");
    EXPECT_EQ (other.getSecureApiBase(), "https://secure.example");

    // An unknown site word changes nothing, so the account stays on the sister site until "lyvo"
    // restores the configured addresses.
    lyvoSelectSite (one, "somewhere");
    EXPECT_EQ (one.getSecureApiBase(), "https://archive.example");
    lyvoSelectSite (one, "lyvo");
    EXPECT_EQ (one.getSecureApiBase(), "https://secure.example");
    EXPECT_EQ (one.getWebBase(), "https://web.example");
}

TEST (LyvoClient, PlainHttpIsUsedOnlyOnThisMachine)
{
    struct Case
    {
        const char* address;
        bool service;
        bool link;
    };
    const Case cases[] = {
        { "https://secure.example/ld", true, true },
        { "http://127.0.0.1:8080/ld", true, true },
        { "http://localhost/ld", true, true },
        { "http://[::1]:99/x", true, true },
        { "http://secure.example/ld", false, true },
        { "http://127.0.0.1.evil.example/ld", false, true },
        { "http://user@evil.example:80/ld", false, true },
        { "file:///etc/passwd", false, false },
        { "ftp://files.example/a.flac", false, false },
        { "https://", false, false },
    };

    for (auto& c : cases)
    {
        EXPECT_EQ (lyvoIsAllowedServiceAddress (c.address), c.service) << c.address;
        EXPECT_EQ (lyvoIsFetchableLink (c.address), c.link) << c.address;
    }
}
