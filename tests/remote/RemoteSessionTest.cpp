// Remote sessions and who may drive the player: pairing codes, tokens,
// disconnection, and the Origin, Sec-Fetch-Site, Host and peer checks.
#include "remote/RemoteSessionList.h"
#include "tests/support/RestTestServer.h"

#include <gtest/gtest.h>

#include <regex>

using web::json::value;

// A session is looked up by its pairing code, so repeating /authenticate with code 1234 gives back
// the existing session and its token. The second request's name is ignored, yet the coordinator is
// still told of both requests.
TEST (RemoteSessions, SameCodeTwiceMakesOneSessionWithAUuidToken)
{
    RestTestServer rest;
    const auto first = value::parse (rest.get ("/authenticate?code=1234&name=First&version=1").body);
    const auto second = value::parse (rest.get ("/authenticate?code=1234&name=Second&version=1").body);

    const auto token = first.at ("token").as_string();
    // regex_match has to cover the whole string, so extra characters around the token or
    // upper-case hex digits would fail here.
    EXPECT_TRUE (std::regex_match (token, std::regex ("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << token;
    EXPECT_EQ (second.at ("token").as_string(), token);
    // Comparing the whole serialized object also proves what is absent: until the session is
    // authorized, the reply carries no name, product or capabilities.
    EXPECT_EQ (first.serialize(), "{\"authstatus\":false,\"disconnected\":false,\"token\":\"" + token + "\"}");

    const auto calls = rest.coordinator().callsOf ("onAuthenticate");
    // An ASSERT rather than an EXPECT, because calls[1] is read next and would be out of range if
    // a call were missing.
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[1].args[0], "1234/First");   // the first name stays
}

// The hook authorizes the session while its own /authenticate request is still being handled. This
// passes only if the reply is built after onAuthenticate returns and if authorizeSession can be
// called from inside that callback.
TEST (RemoteSessions, AuthorizationDuringAuthenticateIsInTheReply)
{
    RestTestServer rest;
    rest.coordinator().setHook ("onAuthenticate", [&] (const auto&) {
        int capabilities = 7;
        rest.server().authorizeSession (55, "Orvane Vell", capabilities);
    });
    const auto reply = value::parse (rest.get ("/authenticate?code=55&name=Phone&version=3").body);
    EXPECT_TRUE (reply.at ("authstatus").as_bool());
    EXPECT_EQ (reply.at ("name").as_string(), "");
    EXPECT_EQ (reply.at ("product").as_string(), "Orvane Vell");
    EXPECT_EQ (reply.at ("capabilities").as_integer(), 7);

    const auto authorized = rest.coordinator().callsOf ("onSessionAuthorized");
    ASSERT_EQ (authorized.size(), 1u);
    // The arguments are the code, whether a session was authorized, and the version the remote
    // sent, here 3 from version=3.
    EXPECT_EQ (authorized[0].args, (std::vector<std::string> { "55", "true", "3" }));

    // Authorizing a code that has no session is still reported to the coordinator, with "false"
    // and version 0, so a caller learns that nothing was paired.
    int capabilities = 1;
    rest.server().authorizeSession (999, "x", capabilities);
    EXPECT_EQ (rest.coordinator().callsOf ("onSessionAuthorized").back().args, (std::vector<std::string> { "999", "false", "0" }));
}

// Disconnecting is idempotent: the second request finds the session already ended and does not
// notify again. A later /authenticate with the same code clears the disconnected state but not the
// need for authorization, so the remote has to be approved anew.
TEST (RemoteSessions, DisconnectNotifiesOnceAndReachesTheStatusDocument)
{
    RestTestServer rest;
    const auto token = rest.pairRemote (1234);
    rest.get ("/disconnect?code=1234");
    rest.get ("/disconnect?code=1234");
    EXPECT_EQ (rest.coordinator().callsOf ("onDisconnect").size(), 1u);

    const auto document = value::parse (rest.get ("/status").body);
    // fromremote is true because the remote itself asked through /disconnect; the tests that end a
    // session from the server side expect false.
    EXPECT_EQ (document.at ("disconnect").serialize(), "{\"fromremote\":true,\"token\":\"" + token + "\"}");

    // Authenticating again returns the session to new.
    const auto again = value::parse (rest.get ("/authenticate?code=1234&name=Phone&version=1").body);
    EXPECT_FALSE (again.at ("authstatus").as_bool());
    EXPECT_FALSE (again.at ("disconnected").as_bool());
}

// Code 0 stands for every authorized session instead of a single one. Code 3 has authenticated but
// was never authorized, so no onDisconnect is expected for it.
TEST (RemoteSessions, DisconnectAllWithCodeZeroDisconnectsEveryAuthorizedSession)
{
    RestTestServer rest;
    rest.pairRemote (1);
    const auto second = rest.pairRemote (2);
    rest.get ("/authenticate?code=3&name=Unpaired&version=1");

    rest.server().disconnectAll (0);
    const auto calls = rest.coordinator().callsOf ("onDisconnect");
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0].args[0], "1");
    EXPECT_EQ (calls[1].args[0], "2");
    const auto document = value::parse (rest.get ("/status").body);
    // The status document has room for one disconnection, so after two in a row it shows the later
    // one, that of code 2.
    EXPECT_EQ (document.at ("disconnect").serialize(), "{\"fromremote\":false,\"token\":\"" + second + "\"}");
}

// With a limit of 3, codes 1, 2 and 3 fill the list. Creating 4 must drop one: 1 is authorized and
// is passed over although it is the oldest, so 2 goes and 1, 3 and 4 remain.
TEST (RemoteSessions, ListIsCappedDroppingUnauthorizedSessionsFirst)
{
    RemoteSessionList list (3);
    auto paired = list.create (1, "a", 1);
    paired->authorized = true;
    list.create (2, "b", 1);
    list.create (3, "c", 1);
    list.create (4, "d", 1);
    EXPECT_EQ (list.size(), 3u);
    EXPECT_NE (list.find (1), nullptr);
    EXPECT_EQ (list.find (2), nullptr);
    // paired is still read after three more sessions were created, so what create returns must
    // stay valid while the list changes.
    EXPECT_NE (list.findByToken (paired->token), nullptr);
    EXPECT_EQ (list.findByToken (""), nullptr);
}

// Text of 39 bytes fits and 40 does not. 38 letters plus the two-byte character make 40, so the
// whole character is dropped rather than leaving a lone \xC3, which would be invalid UTF-8. 37
// letters plus the character make exactly 39, and only "tail" is cut.
TEST (RemoteSessions, NamesAreCutOnCharacterBoundaries)
{
    ConnectionDataEx session;
    // 38 ASCII bytes and a two-byte character: the character does not fit whole.
    RemoteSessionList::copyText (session.name, std::string (38, 'x') + "\xC3\xA4");
    EXPECT_EQ (std::string (session.name), std::string (38, 'x'));
    RemoteSessionList::copyText (session.name, std::string (37, 'x') + "\xC3\xA4" + "tail");
    EXPECT_EQ (std::string (session.name), std::string (37, 'x') + "\xC3\xA4");
    // Copying a shorter name over a longer one must end the text properly, or the rest of the
    // previous name would show after it.
    RemoteSessionList::copyText (session.name, "short");
    EXPECT_EQ (std::string (session.name), "short");
}

//==============================================================================

TEST (RestAccess, PagesOfOtherOriginsCannotDriveThePlayer)
{
    RestTestServer rest;
    const auto own = "http://127.0.0.1:" + std::to_string (rest.port());
    // Nothing needs to listen on this port, as it only appears as text in the Origin header.
    const auto otherPort = "http://127.0.0.1:" + std::to_string (rest.port() + 1000);

    struct Case
    {
        std::map<std::string, std::string> headers;
        int status;
    };
    // An Origin must match in scheme, host and port, which is why https on the right port is
    // refused. Sec-Fetch-Site covers requests that carry no Origin, and "same-site" is not enough
    // because a site ignores ports: two local ports are the same site but different origins. With
    // DNS rebinding the browser believes the page is same-origin, so only the foreign name in Host
    // gives it away.
    const Case cases[] = {
        { {}, 200 },                                                     // native client
        { { { "Origin", own } }, 200 },                                  // the player's own page
        { { { "Origin", "http://localhost:" + std::to_string (rest.port()) } }, 200 },
        { { { "Origin", otherPort } }, 403 },                            // fetch from another local port
        { { { "Origin", "http://evil.example" } }, 403 },
        { { { "Origin", "null" } }, 403 },                               // sandboxed frame
        { { { "Origin", "https://127.0.0.1:" + std::to_string (rest.port()) } }, 403 },
        { { { "Sec-Fetch-Site", "same-site" } }, 403 },                  // <img> from another local port
        { { { "Sec-Fetch-Site", "cross-site" } }, 403 },
        { { { "Sec-Fetch-Site", "same-origin" } }, 200 },
        { { { "Sec-Fetch-Site", "none" } }, 200 },
        { { { "Host", "evil.example:" + std::to_string (rest.port()) } }, 403 },   // DNS rebinding
        { { { "Host", "player.local" } }, 200 },
        { { { "Host", "localhost:" + std::to_string (rest.port()) } }, 200 },
    };

    for (const auto& c : cases)
    {
        // Clearing the recorded calls makes the count below belong to this case alone, so it is 1
        // or 0 whatever ran before.
        rest.coordinator().clear();
        const auto reply = rest.get ("/playback?volume=10", c.headers);
        const auto description = c.headers.empty() ? std::string ("no headers") : c.headers.begin()->first + ": " + c.headers.begin()->second;
        EXPECT_EQ (reply.status, c.status) << description;
        // The status alone would not show that a refused request had no effect, so the command
        // must also not have reached the coordinator.
        EXPECT_EQ (rest.coordinator().callsOf ("setVolume").size(), c.status == 200 ? 1u : 0u) << description;
    }
}

TEST (RestAccess, RemotePeersNeedTheTokenOfAnAuthorizedSession)
{
    RestTestServer rest;
    const auto token = rest.pairRemote (77);
    rest.get ("/authenticate?code=78&name=Unpaired&version=1");
    const auto unpaired = value::parse (rest.get ("/authenticate?code=78&name=Unpaired&version=1").body).at ("token").as_string();

    // From here on requests count as coming from another machine. Pairing was done before this,
    // while they still counted as local.
    rest.server().setPeerAddressForTests ("192.168.1.20");
    EXPECT_EQ (rest.get ("/playback?volume=10").status, 401);
    EXPECT_EQ (rest.get ("/playback?volume=10").body, "");
    EXPECT_EQ (rest.get ("/playback?volume=10&token=" + unpaired).status, 401);
    EXPECT_EQ (rest.get ("/playback?volume=10&token=" + token).status, 200);
    // A valid token does not override the origin check: the answer is 403, not the 200 of the line
    // above.
    EXPECT_EQ (rest.get ("/playback?volume=10&token=" + token, { { "Origin", "http://evil.example" } }).status, 403);
    // Pairing itself needs no token.
    EXPECT_EQ (rest.get ("/authenticate?code=79&name=New&version=1").status, 200);
    // Of the five volume requests above, only the one with the authorized token and no foreign
    // Origin got through.
    EXPECT_EQ (rest.coordinator().callsOf ("setVolume").size(), 1u);

    // Once disconnected, the token no longer admits the remote.
    rest.server().disconnectAll (77);
    EXPECT_EQ (rest.get ("/playback?volume=10&token=" + token).status, 401);
}

// POST is stricter than GET: these requests come from this machine, where a GET without a token is
// served, yet they need an authorized token. The refusal is 403 here, not the 401 a remote GET
// gets.
TEST (RestAccess, PostNeedsTheTokenOfAnAuthorizedSession)
{
    RestTestServer rest;
    const auto token = rest.pairRemote (5);
    const auto unpaired = value::parse (rest.get ("/authenticate?code=6&name=Other&version=1").body).at ("token").as_string();
    const std::string preset = "{\"id\":3,\"name\":\"Warm\",\"paramset\":[{\"order\":1,\"fband\":100,\"bband\":1,\"qband\":0.7,\"filter\":2}]}";

    EXPECT_EQ (rest.send ("POST", "/equalizer/setpreset", preset).status, 403);
    EXPECT_EQ (rest.send ("POST", "/equalizer/setpreset?token=unknown", preset).status, 403);
    EXPECT_EQ (rest.send ("POST", "/equalizer/setpreset?token=" + unpaired, preset).status, 403);
    EXPECT_EQ (rest.send ("POST", "/equalizer/setpreset?token=" + token, preset).status, 200);

    // The body is handled after the reply.
    for (int i = 0; i < 1000 && rest.coordinator().callsOf ("setPresetParams").empty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    // The wait above ends after at most 1000 pauses of 20 ms, about 20 seconds, so a body that is
    // never handled fails the size check instead of hanging the test.
    const auto calls = rest.coordinator().callsOf ("setPresetParams");
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].list, "equalizer");
    // The recorded text is name, id, then filter and frequency of the band: "Warm", 3, and
    // 2:100.000000 from filter 2 and fband 100.
    EXPECT_EQ (calls[0].args[0], "Warm/3/2:100.000000");
}

// A request that carries a token speaks for its remote from any peer, this
// machine included: once the session has ended, every route refuses it (the
// status poll too), while the player's own pages, which send no token, go on.
TEST (RestAccess, TheTokenOfAnEndedSessionIsRefusedOnEveryRouteFromEveryPeer)
{
    RestTestServer rest;
    const auto token = rest.pairRemote (77, "Phone");
    const auto other = rest.pairRemote (78, "Tablet");
    EXPECT_EQ (rest.get ("/playback?volume=25&token=" + token).status, 200);

    rest.server().disconnectRemote (77);
    EXPECT_EQ (rest.coordinator().callsOf ("onDisconnect").size(), 1u);

    // Each route already has a query parameter, so "&token=" can be appended to all of them in the
    // same way.
    for (const auto* route : { "/playback?volume=60", "/status?etag=x", "/getHeartbeat?x=1", "/remotes?x=1" })
    {
        SCOPED_TRACE (route);
        EXPECT_EQ (rest.get (std::string (route) + "&token=" + token).status, 401);
        rest.server().setPeerAddressForTests ("192.168.1.20");
        EXPECT_EQ (rest.get (std::string (route) + "&token=" + token).status, 401);
        // Without this reset, the request without a token after the loop would be taken as remote
        // and refused with 401.
        rest.server().setPeerAddressForTests ("");
    }
    // Still only the volume=25 request made before the session ended; both tries with volume=60
    // were stopped.
    EXPECT_EQ (rest.coordinator().callsOf ("setVolume").size(), 1u);

    // The other remote and the player's own page are not touched.
    EXPECT_EQ (rest.get ("/playback?volume=30&token=" + other).status, 200);
    EXPECT_EQ (rest.get ("/playback?volume=31").status, 200);
    // The three calls are the volumes 25, 30 and 31.
    EXPECT_EQ (rest.coordinator().callsOf ("setVolume").size(), 3u);

    // Ending it again, or ending a code without a session, changes nothing.
    rest.server().disconnectRemote (77);
    rest.server().disconnectRemote (4040);
    EXPECT_EQ (rest.coordinator().callsOf ("onDisconnect").size(), 1u);
}

// Every session whose token works is listed, with its name (never its token), and
// the player's page can end any of them.
TEST (RemoteSessions, TheRemotesRouteListsWorkingSessionsAndEndsOne)
{
    RestTestServer rest;
    rest.pairRemote (11, "Phone%20D");
    const auto phoneE = rest.pairRemote (12, "Phone%20E");
    // This session has a token but was never authorized, so it must not appear in the list.
    rest.get ("/authenticate?code=13&name=Waiting&version=1");

    const auto listed = rest.get ("/remotes");
    EXPECT_EQ (listed.status, 200);
    EXPECT_EQ (value::parse (listed.body).serialize(),
               "{\"remotes\":[{\"code\":11,\"name\":\"Phone D\"},{\"code\":12,\"name\":\"Phone E\"}]}");
    EXPECT_EQ (listed.body.find (phoneE), std::string::npos);

    // The reply to a disconnect request is the list after the removal, so the page needs no second
    // request to refresh itself.
    const auto after = value::parse (rest.get ("/remotes?disconnect=12").body);
    EXPECT_EQ (after.serialize(), "{\"remotes\":[{\"code\":11,\"name\":\"Phone D\"}]}");
    EXPECT_EQ (rest.coordinator().callsOf ("onDisconnect").size(), 1u);
    // The request comes from this machine, where leaving the token out would be accepted; sending
    // an ended one is what gets it refused.
    EXPECT_EQ (rest.get ("/playback?volume=5&token=" + phoneE).status, 401);

    // The disconnection is the player's, not the remote's.
    const auto document = value::parse (rest.get ("/status").body);
    EXPECT_EQ (document.at ("disconnect").serialize(), "{\"fromremote\":false,\"token\":\"" + phoneE + "\"}");
}
