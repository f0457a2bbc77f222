// The request sender and the login against the fake service: headers, the login
// body, one login for racing first calls, failed and expired logins.
#include "tests/services/qobuz/QobuzTestSupport.h"

#include "services/qobuz/QobuzFacade.h"
#include "tests/support/StderrCapture.h"

#include <regex>
#include <thread>

namespace
{
using Request = LoopbackHttpServer::Request;

// The block has no terminating zero, so the size has to be passed along with the data.
juce::String bodyOf (const Request& request)
{
    return juce::String::fromUTF8 ((const char*) request.body.getData(), (int) request.body.getSize());
}
} // namespace

TEST_F (QobuzServiceTest, RequestsCarryTheAppIdAlwaysAndTheTokenOnlyAfterLogin)
{
    // Sent before there is an account: a search works without a login and must not start one.
    qobuzSearchTracks ("aurora");
    signIn();
    qobuzGetFavoriteTracks();

    const auto requests = fake.requests();
    // The search, then the login that the favourites call starts by itself, then the favourites.
    // Signing in only stores the account and sends nothing.
    ASSERT_EQ (requests.size(), 3u);

    const auto& search = requests[0];
    EXPECT_EQ (search.method, "GET");
    EXPECT_EQ (search.headers["x-app-id"], FakeQobuzServer::kAppId);
    EXPECT_FALSE (search.headers.containsKey ("x-user-auth-token"));
    EXPECT_EQ (search.headers["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ (search.body.getSize(), 0u);

    const auto& login = requests[1];
    EXPECT_EQ (login.method, "POST");
    EXPECT_TRUE (login.path.endsWith ("/api.json/0.2/user/login"));
    // The login is what obtains the token, so it cannot carry one, but it is still a form post.
    EXPECT_FALSE (login.headers.containsKey ("x-user-auth-token"));
    EXPECT_EQ (login.headers["content-type"], "application/x-www-form-urlencoded");

    const auto deviceId = CAppSettings::getInstance()->getQobuzDeviceManufacturerId();
    // An upper-case UUID: 8-4-4-4-12 hexadecimal digits.
    EXPECT_TRUE (std::regex_match (juce::String (deviceId).toStdString(), std::regex ("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << deviceId;
    EXPECT_EQ (deviceId, deviceId.toUpperCase());
    // The password goes out as its MD5 in hexadecimal, never as plain text. The "@" stays
    // unescaped and the empty email field is still sent, as the body is compared character by
    // character.
    EXPECT_EQ (bodyOf (login), "username=listener@example.com&password=" + juce::String (md5Hex (FakeQobuzServer::kPassword))
                                   + "&extra=partner&email=&device_manufacturer_id=" + deviceId);

    const auto& favourites = requests[2];
    EXPECT_EQ (favourites.headers["x-user-auth-token"], juce::String (QobuzClient::instance().storedLogin().token));
    EXPECT_EQ (QobuzClient::instance().storedLogin().user.id, FakeQobuzServer::kUserId);
    EXPECT_EQ (QobuzClient::instance().storedLogin().user.credential.parameters.included_format_group_ids.size(), 4u);

    // The device id is made once and kept.
    qobuzLogin();
    // A new login must repeat the same device id, which is kept in the settings.
    EXPECT_TRUE (bodyOf (fake.requestsTo ("user/login").back()).endsWith ("device_manufacturer_id=" + deviceId));
}

TEST_F (QobuzServiceTest, TwoRacingFirstCallsSendOneLogin)
{
    // Leaves the account known but not logged in, so all the threads find the token missing.
    signIn();
    std::vector<std::thread> callers;
    // Atomic because the four threads add to it at the same time.
    std::atomic<int> succeeded { 0 };

    for (int i = 0; i < 4; ++i)
        callers.emplace_back ([&] {
            // An exception leaving a thread's function would end the whole program, so a failed
            // call is only missing from the count.
            try
            {
                if (qobuzGetFavoriteAlbums().items.size() == 1)
                    ++succeeded;
            }
            catch (const std::exception&)
            {
            }
        });

    // The threads use local variables by reference, so they must finish before the count is read
    // and the test returns.
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ (succeeded.load(), 4);
    // One thread logs in while the others wait for its token or find it ready, and all four calls
    // still succeed.
    EXPECT_EQ (fake.requestsTo ("user/login").size(), 1u);
}

TEST_F (QobuzServiceTest, AWrongPasswordLeavesNoTokenAndTheNextCallLogsInAgain)
{
    fake.pointSettingsHere ("wrong password");
    qobuzSetCredentials (this, FakeQobuzServer::kUserName, "wrong password");

    // The call runs inside the capture, so the log holds just what this one failure printed.
    const auto log = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("login.log"), [] {
        EXPECT_THROW (qobuzGetFavoriteTracks(), QobuzError);
    });

    EXPECT_TRUE (qobuzAuthToken().empty());
    EXPECT_TRUE (QobuzClient::instance().storedLogin().token.empty());
    // The whole output must be this one line, and neither the password nor its MD5 may show up in
    // it.
    EXPECT_EQ (log.trim(), "ERROR 401 Invalid username/email and password combination");
    EXPECT_FALSE (log.contains ("wrong password"));
    EXPECT_FALSE (log.contains (md5Hex ("wrong password")));

    // Written out by hand because the exception itself is examined, which EXPECT_THROW does not
    // allow.
    try
    {
        qobuzGetFavoriteTracks();
        FAIL() << "a refused login must fail the call";
    }
    catch (const QobuzError& e)
    {
        EXPECT_EQ (e.status(), 401);
        // False because the login was refused before any token existed; this tells the case apart
        // from a 401 for an expired token.
        EXPECT_FALSE (e.sentToken());
    }

    // Two calls, two logins: a refused login is not repeated within a call, nor does it block the
    // next call from trying again.
    EXPECT_EQ (fake.requestsTo ("user/login").size(), 2u);
    EXPECT_FALSE (qobuzLogin());

    // With the right password the next call logs in and succeeds.
    qobuzSetCredentials (this, FakeQobuzServer::kUserName, FakeQobuzServer::kPassword);
    // New credentials are enough to recover, with no reset in between.
    EXPECT_EQ (qobuzGetFavoriteTracks().total, 3);
}

TEST_F (QobuzServiceTest, AnExpiredTokenIsForgottenAndTheCallRepeatedOnceAfterALogin)
{
    signIn();
    EXPECT_EQ (qobuzGetPurchasedTracks().items.size(), 1u);
    const auto firstToken = qobuzAuthToken();
    fake.expireTokens();

    EXPECT_EQ (qobuzGetPurchasedTracks().items.size(), 1u);
    EXPECT_EQ (fake.requestsTo ("user/login").size(), 2u);
    // One request from the first call, one that is refused with the old token, and one repeat
    // after the new login make three.
    EXPECT_EQ (fake.requestsTo ("purchase/getUserPurchases").size(), 3u);
    EXPECT_NE (qobuzAuthToken(), firstToken);
    EXPECT_FALSE (qobuzAuthToken().empty());

    // Without an account to log in with, the refusal reaches the caller.
    fake.expireTokens();
    // A null first argument removes the account, so the call has no means of getting a new token.
    qobuzSetCredentials (nullptr, {}, {});
    EXPECT_THROW (qobuzGetPurchasedTracks(), QobuzError);
}

TEST_F (QobuzServiceTest, OnlyHttpsOrLoopbackAddressesAreUsed)
{
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {
        { "https://www.example.com/api.json/0.2", true },  { "http://127.0.0.1:1/api.json/0.2", true },
        { "http://localhost:8080/api.json/0.2", true },    { "http://www.example.com/api.json/0.2", false },
        { "http://127.example.com/api.json/0.2", false },  { "ftp://127.0.0.1/x", false },
        { "not an address", false },                        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAllowedQobuzBaseUrl (c.url), c.allowed) << c.url;

    CAppSettings::getInstance()->setQobuzApiBaseUrl ("http://www.example.com/api.json/0.2");
    // The setting takes any address without complaint; the refusal comes when a call is made.
    EXPECT_THROW (qobuzSearchAlbums ("x"), QobuzError);
    EXPECT_TRUE (fake.requests().empty());
}

TEST (QobuzHelpers, ReadersTakeTheExpectedKindOrTheirDefault)
{
    // Holds one value of each kind, so that every reader can be tried on kinds it does not expect.
    const auto object = web::json::value::parse (
        R"({"n": 12, "s": "12", "f": 12.5, "t": true, "abc": "abc", "rate": 44.1, "r96": "96", "text": "x"})");

    EXPECT_EQ (getJsonInt (object, "n", 0), 12);
    EXPECT_EQ (getJsonInt (object, "s", 0), 12);
    // A fraction is not rounded: 12.5 gives the default, as a boolean does. Text is converted, so
    // "12" gives 12, but text that is no number throws instead of giving the default.
    EXPECT_EQ (getJsonInt (object, "f", 0), 0);
    EXPECT_EQ (getJsonInt (object, "t", 0), 0);
    EXPECT_EQ (getJsonInt (object, "missing", 7), 7);
    EXPECT_THROW (getJsonInt (object, "abc", 0), std::invalid_argument);
    EXPECT_DOUBLE_EQ (getJsonDouble (object, "rate", 0.0), 44.1);
    EXPECT_DOUBLE_EQ (getJsonDouble (object, "n", 0.0), 12.0);
    EXPECT_DOUBLE_EQ (getJsonDouble (object, "r96", 0.0), 96.0);
    EXPECT_DOUBLE_EQ (getJsonDouble (object, "t", 3.0), 3.0);
    // The text "true" is not taken for a boolean, so the default comes back.
    EXPECT_FALSE (getJsonBool (web::json::value::parse (R"({"b": "true"})"), "b", false));
    EXPECT_TRUE (getJsonBool (web::json::value::parse (R"({"b": 1})"), "b", true));
    EXPECT_TRUE (getJsonBool (object, "t", false));
    EXPECT_EQ (getJsonString (object, "text", "d"), "x");
    // A number is not turned into text, and a value that is no object at all gives the default
    // instead of throwing.
    EXPECT_EQ (getJsonString (object, "n", "d"), "d");
    EXPECT_EQ (getJsonString (web::json::value::string ("not an object"), "text", "d"), "d");

    EXPECT_EQ (md5Hex (""), "d41d8cd98f00b204e9800998ecf8427e");
    // The hash is taken over the UTF-8 bytes, five for these four letters; another encoding would
    // give a different result.
    EXPECT_EQ (md5Hex ("café"), "07117fe4a1ebd544965dc19573183da2");
    // Ten digits means the time is counted in seconds; milliseconds would give thirteen.
    EXPECT_EQ (std::to_string (qobuzRequestTimestamp()).size(), 10u);
}
