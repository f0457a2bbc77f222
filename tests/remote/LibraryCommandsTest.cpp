// Library browsing, playback and search commands against the recording
// coordinator: what reaches the listener, what comes back, and that each
// request answers what its own listener call stored.
#include "tests/support/RestTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using web::json::value;

// Sends one request per listener status and checks the HTTP code that comes back, for example 304
// for status 8. The hook stores the same track in two places on each call, so the status decides
// which of them, if either, becomes the body.
TEST (LibraryCommands, GetLibraryStatusesMapToTheirReplies)
{
    RestTestServer rest;
    rest.coordinator().setHook ("onGetLibrary", [&] (const auto&) {
        TrackImpl track (0, "t1");
        // Stored as http on purpose: the reply for status 5 has to show the address as https,
        // while the page for status 0 has to show null.
        track.setArtwork ("http://covers.example/a.jpg");
        rest.server().setLibraryTracksPage ({ &track }, "etag1", 1, 10);
        rest.server().setTracks ({ &track });   // the "library" section, for status 5
    });

    struct Case
    {
        int status;
        int code;
    };
    // Statuses 0 and 5 both answer 200 but with different bodies, which is why the checks below
    // branch on the listener status and not on the code.
    for (const auto& c : { Case { 0, 200 }, Case { 5, 200 }, Case { 8, 304 }, Case { 4, 503 }, Case { 7, 404 }, Case { 9, 409 } })
    {
        rest.coordinator().setStatus ("onGetLibrary", c.status);
        const auto reply = rest.get ("/getLibrary?id=3");
        EXPECT_EQ (reply.status, c.code) << c.status;

        if (c.status == 0)
        {
            const auto page = value::parse (reply.body);
            EXPECT_EQ (page.at ("etag").as_string(), "etag1");
            // The page was stored with 1 and 10, two different counts, so mixing them up would
            // fail here.
            EXPECT_EQ (page.at ("itemCount").as_integer(), 1);
            EXPECT_EQ (page.at ("totalCount").as_integer(), 10);
            // at() throws when a member is absent, so these two lines ask for a member that is
            // present and null, not for one left out.
            EXPECT_TRUE (page.at ("tracks").at (0).at ("artworkdata").is_null());
            EXPECT_TRUE (page.at ("artworkdata").is_null());
        }
        if (c.status == 5)
        {
            EXPECT_EQ (value::parse (reply.body).at ("tracks").at (0).at ("artworkdata").at ("url").as_string(), "https://covers.example/a.jpg");
        }
        if (c.status == 4)
        {
            // The refusal is a JSON string, so the quotes belong to the body and it is compared
            // without parsing.
            EXPECT_EQ (reply.body, "\"Service unavailable\"");
        }
        if (c.status == 7)
        {
            EXPECT_EQ (reply.body, "\"Item ID not found\"");
        }
        if (c.status == 9)
        {
            // The library the user chose not to load: why, and how to load it.
            EXPECT_EQ (reply.body, "\"Your music library was not loaded: you chose to skip it when Orvane Vell started. "
                                   "To load it, quit Orvane Vell and start it again.\"");
        }
    }
}

// Checks what the listener is given when a request names just some of its parameters. The first
// library request leaves five out and shows what fills them: -1 for index and count, 1 for the
// sort, 0 for reverse and an empty etag.
TEST (LibraryCommands, ValuesAreReadWhenPresentWhateverTheirNumber)
{
    RestTestServer rest;
    rest.get ("/getLibrary?id=3&filter=rock");
    rest.get ("/getLibrary?id=3&index=0&count=50&sortBy=2&reverseSort=1&etag=abc&filter=x");
    rest.get ("/scan?which=local");
    rest.get ("/setPlaybackItem?uuid=u&play=1&parentuuid=p");
    rest.get ("/addDownload?sku=1&url=u");

    const auto library = rest.coordinator().callsOf ("onGetLibrary");
    // Stops the test on any other size, because the two index accesses below would read past a
    // shorter list.
    ASSERT_EQ (library.size(), 2u);
    EXPECT_EQ (library[0].args, (std::vector<std::string> { "3", "-1", "-1", "1", "0", "", "rock" }));
    EXPECT_EQ (library[1].args, (std::vector<std::string> { "3", "0", "50", "2", "1", "abc", "x" }));
    EXPECT_EQ (rest.coordinator().callsOf ("onScan")[0].args, (std::vector<std::string> { "local" }));
    // parentuuid came third in the query but arrives fifth, with empty text for the two left out
    // before it: parameters are matched by name, not by position.
    EXPECT_EQ (rest.coordinator().callsOf ("onSetPlaybackItem")[0].args, (std::vector<std::string> { "u", "1", "", "", "p" }));
    EXPECT_EQ (rest.coordinator().callsOf ("onAddDownload")[0].args, (std::vector<std::string> { "1", "u", "", "" }));
}

// The first request sends the server's own address as Origin and gets the section in its reply.
// The second sends a token and no Origin, gets an empty 200, and its section turns up in the next
// status document.
TEST (LibraryCommands, LibraryRoutesAnswerTheSectionOnceOrLeaveItForThePoll)
{
    RestTestServer rest;
    rest.coordinator().setHook ("onTrackRequested", [&] (const auto& call) {
        // The requested id becomes the track's id, which ties a section to its request. The track
        // ends with the hook, yet a later poll still reads the second section, so what is served
        // then cannot rest on this pointer.
        TrackImpl track (0, call.args[0].c_str());
        rest.server().setTrack (&track);
    });

    const auto own = "http://127.0.0.1:" + std::to_string (rest.port());
    auto reply = rest.get ("/library/track?id=5", { { "Origin", own } });
    const auto section = value::parse (reply.body);
    EXPECT_EQ (section.at ("track").at ("id").as_string(), "5");
    EXPECT_TRUE (section.at ("track").at ("artworkdata").is_null());
    EXPECT_EQ (reply.header ("Access-Control-Allow-Origin"), own);

    // The section was taken: the next poll finds it null.
    const auto document = value::parse (rest.get ("/status").body);
    EXPECT_TRUE (document.at ("library").is_null());

    reply = rest.get ("/library/track?id=6&token=t");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "");
    const auto next = value::parse (rest.get ("/status").body);
    EXPECT_EQ (next.at ("library").at ("track").at ("id").as_string(), "6");
}

// Pairs reading routes with hooks that fill their slots and compares each reply with what was
// stored. The heartbeat and the stash are JSON text already and come back unchanged, while the
// track list and the scan progress are turned into JSON on the way.
TEST (LibraryCommands, ReadingCommandsAnswerTheirSlots)
{
    RestTestServer rest;
    auto& server = rest.server();
    rest.coordinator().setHook ("onGetNowPlaying", [&] (const auto&) {
        TrackImpl track (0, "np");
        server.setNowPlaying ({ &track });
    });
    rest.coordinator().setHook ("onScanGetProgress", [&] (const auto&) { server.setScanProgress (42.5f, "Scanning"); });
    rest.coordinator().setHook ("onGetHeartbeat", [&] (const auto&) { server.setHeartbeat ("{\"beat\":1}"); });
    rest.coordinator().setHook ("onPlayerPing", [&] (const auto&) { server.setPlayerState ("null"); });
    rest.coordinator().setHook ("onGetStash", [&] (const auto&) { server.setStash ("[1,2]"); });
    rest.coordinator().setHook ("onGetItemsForSkuId", [&] (const auto&) { server.setItemsForSkuId ("null"); });

    const auto nowPlaying = value::parse (rest.get ("/getNowPlaying").body);
    EXPECT_EQ (nowPlaying.at (0).at ("id").as_string(), "np");
    EXPECT_FALSE (nowPlaying.at (0).has_field ("artworkdata"));   // replies carry no image data
    // 42.5 has an exact binary form, so no stray digits appear and the body can be compared whole.
    // The members come in key order, not in the order of the setter's arguments.
    EXPECT_EQ (rest.get ("/scanGetProgress").body, "{\"message\":\"Scanning\",\"percentComplete\":42.5}");
    EXPECT_EQ (rest.get ("/getHeartbeat").body, "{\"beat\":1}");
    EXPECT_EQ (rest.get ("/playerping").body, "");            // a stored null: no body
    EXPECT_EQ (rest.get ("/getStash").body, "[1,2]");
    EXPECT_EQ (rest.get ("/getItemsForSkuId?sku=1").body, "null");   // null kept

    // Without a listener storing anything: null before the first delivered document, {} after.
    EXPECT_EQ (rest.get ("/getOptions").body, "null");
    // Gives the poll on the next line something to deliver; that delivery is what turns the unset
    // options from null into {}.
    server.setVolumeLevel (1);
    rest.get ("/status");
    EXPECT_EQ (rest.get ("/getOptions").body, "{}");
    EXPECT_EQ (rest.get ("/getStash").body, "[1,2]");   // the stash survives deliveries
}

// Gives each secret a text of its own and looks for it in the raw body first, which would also
// find it under an unexpected member, and then checks the known members by name.
TEST (LibraryCommands, LoginReplyNeverCarriesAPasswordATokenOrTheDeveloperKey)
{
    RestTestServer rest;
    rest.coordinator().setHook ("onGetLogin", [&] (const auto&) {
        rest.server().setLoginInfo ("user", "secret", "utoken", "dtoken", "tuser", "tsecret", "quser", "qsecret",
                                    "lyvo", 12, "sub", true, false);
    });
    const auto reply = rest.get ("/getLogin?which=lyvo");
    // The two service passwords, tsecret and qsecret, contain the word secret, so the first search
    // covers them along with the main password.
    for (const auto* secret : { "secret", "utoken", "dtoken" })
        EXPECT_EQ (reply.body.find (secret), std::string::npos) << reply.body;
    const auto login = value::parse (reply.body);
    // These members have to be sent, since at() throws on a missing one, and have to be empty.
    for (const auto* member : { "password", "tidalPassword", "qobuzPassword", "userToken", "developerToken" })
        EXPECT_EQ (login.at (member).as_string(), "") << member;
    EXPECT_EQ (login.at ("username").as_string(), "user");
    EXPECT_EQ (login.at ("tidalUsername").as_string(), "tuser");
    EXPECT_EQ (login.at ("ID").as_integer(), 12);
    EXPECT_TRUE (login.at ("canStream").as_bool());

    // A login keeps its userToken member in the reply, but the stored tok must not show in it.
    rest.coordinator().setHook ("onLogin", [&] (const auto&) { rest.server().setUserToken ("tok"); });
    EXPECT_EQ (rest.get ("/login?username=u&password=p&which=lyvo").body, "{\"userToken\":\"\"}");
}

// A search waiting on a slow service holds up no other: each stores its
// results while the others run, and each answers its own.
TEST (LibraryCommands, ConcurrentSearchesRunAtOnceAndEachGetsItsOwnResults)
{
    RestTestServer rest;
    constexpr int kSearches = 4;
    // entered just grows and opens the gate the searches wait at. inside rises and falls with the
    // searches in the listener at one moment, and most keeps its peak.
    std::atomic<int> entered { 0 }, inside { 0 }, most { 0 };
    rest.coordinator().setHook ("onSearchLocal", [&] (const auto& call) {
        ++entered;
        const int now = ++inside;
        most = std::max (most.load(), now);
        // Every search stays in its listener until all have entered theirs
        // (bounded, for a server that would run them one at a time).
        for (int waited = 0; entered.load() < kSearches && waited < 10000; waited += 5)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // The search term becomes the id of the one result, so each reply shows which request it
        // belongs to.
        TrackImpl track (0, call.args[1].c_str());
        rest.server().setSearchTracks ({ &track });
        --inside;
    });

    std::vector<std::future<RestTestServer::Reply>> replies;
    // All requests are started before the first is waited for, or they could not meet in the
    // listener. i is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < kSearches; ++i)
        replies.push_back (std::async (std::launch::async, [&rest, i] {
            return rest.get ("/search?which=tracks&searchTerm=term" + std::to_string (i));
        }));

    for (int i = 0; i < kSearches; ++i)
    {
        const auto reply = replies[(size_t) i].get();
        ASSERT_EQ (reply.status, 200);
        EXPECT_EQ (value::parse (reply.body).at (0).at ("id").as_string(), "term" + std::to_string (i));
    }
    // The peak reaches 4 if all searches were in their listeners together. Run one at a time, the
    // early ones would wait out their 10 seconds and the peak would stay at 1.
    EXPECT_EQ (most.load(), kSearches);

    // A search whose listener stores nothing answers without a body, never an earlier result.
    rest.coordinator().setHook ("onSearchLocal", nullptr);
    EXPECT_EQ (rest.get ("/search?which=tracks&searchTerm=x").body, "");
}

// Six overlapping requests use the same slot while a poller empties it. A reply that read the slot
// after another request had written it, or after a delivery, would show another artist or nothing.
TEST (LibraryCommands, ReplySlotsAreGuardedFromTheCallToTheReply)
{
    RestTestServer rest;
    // Each request stores its own value, then lets a status poll deliver (and
    // empty every slot) before its reply is sent.
    rest.coordinator().setHook ("onGetAvailableYearsForArtist", [&] (const auto& call) {
        // Makes a list of one from the uuid: artist3 is stored as ["artist3"], the exact text
        // expected in the reply to request 3.
        rest.server().setAvailableYears (("[\"" + call.args[0] + "\"]").c_str());
        // The change gives the running poll something to deliver, and the pause below leaves it
        // time to do so before this listener returns.
        rest.server().setVolumeLevel (1);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    });

    // Atomic because the test thread clears it while the poller's thread reads it.
    std::atomic<bool> polling { true };
    auto poller = std::async (std::launch::async, [&] {
        while (polling)
            rest.get ("/status");
    });

    std::vector<std::future<RestTestServer::Reply>> replies;
    for (int i = 0; i < 6; ++i)
        replies.push_back (std::async (std::launch::async, [&rest, i] {
            return rest.get ("/getAvailableYearsForArtist?uuid=artist" + std::to_string (i));
        }));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (replies[(size_t) i].get().body, "[\"artist" + std::to_string (i) + "\"]");

    // The flag goes down before the volume changes, so a poll still waiting for a change gets one
    // and its loop then ends. get() waits for that end while rest still exists.
    polling = false;
    rest.server().setVolumeLevel (2);
    poller.get();
}

// Follows one encoded item document into the seven arguments of the listener call: stream link,
// track id, isNext, artist, recording title, item title and an empty last one. The numeric id 42
// arrives there as text.
TEST (LibraryCommands, PlayerSetItemReadsTheItemDocument)
{
    RestTestServer rest;
    // Decodes to an item titled Set 1 with a recording by Band titled Live+, and a streamObj with
    // its id and link. The plus is written as %2B because a bare plus in a query is commonly read
    // as a space.
    const std::string item = "%7B%22item%22%3A%7B%22title%22%3A%22Set%201%22%2C%22recording%22%3A%7B%22artistName%22%3A%22Band%22%2C"
                             "%22title%22%3A%22Live%2B%22%7D%7D%2C%22streamObj%22%3A%7B%22trackId%22%3A42%2C%22streamLink%22%3A"
                             "%22https%3A%2F%2Fs.example%2Fa.flac%22%7D%7D";
    EXPECT_EQ (rest.get ("/playersetitem?isNext=true&item=" + item).body, "\"SUCCESS\"");
    EXPECT_EQ (rest.coordinator().callsOf ("onPlayerSetItem")[0].args,
               (std::vector<std::string> { "https://s.example/a.flac", "42", "true", "Band", "Live+", "Set 1", "" }));

    // A track id given as text, or no JSON at all: refused before the listener.
    rest.coordinator().clear();
    EXPECT_EQ (rest.get ("/playersetitem?item=%7B%22streamObj%22%3A%7B%22trackId%22%3A%2242%22%7D%7D").status, 400);
    EXPECT_EQ (rest.get ("/playersetitem?item=notjson").status, 400);
    // The record was cleared before the two refused requests, so an empty list shows that neither
    // got through.
    EXPECT_TRUE (rest.coordinator().calls().empty());
}
