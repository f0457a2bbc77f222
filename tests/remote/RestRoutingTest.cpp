// The REST server's route table: every route word reaches its listener
// operation with the arguments the request carries, and unknown words, bad
// values and failing listeners get their error replies.
#include "tests/support/RestTestServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// One row of the route table: a GET target and the single listener call it must cause. The
// arguments are compared as text, in the form the recording coordinator stores them, so
// "/playback/play?itemid=T1&item=3" expects the one string "0/3/T1" and not three values.
struct RouteCase
{
    // Passed to rest.get as it stands, so a value that needs percent-encoding is written encoded
    // here: "name=My%20DAC" is sent, and "My DAC" is what the listener must get.
    const char* request;
    // The listener group that must be called. The operation name alone would not do: setPreset
    // occurs under equalizer, vyke, zph and wk, and a route wired to the wrong one shows only
    // here.
    const char* list;
    const char* operation;
    // In the order the listener receives them, with the parameters the request left out filled in
    // by the server: "/library/artistv2?id=8&ll=1" expects "8", "-1", "-1", "1", "0", "" and "1".
    std::vector<std::string> args;
};

// Writes a call as list.operation(arg,arg), for example playback.moveTrack(A,2), so that one
// string comparison covers group, operation and arguments, and a failure prints both sides
// readably.
std::string describe (const RecordingRemoteCoordinator::Call& call)
{
    std::string text = call.list + "." + call.operation + "(";
    // The comma goes in front of each argument but the first, so there is none to trim at the end,
    // and an empty list adds nothing between the brackets.
    for (size_t i = 0; i < call.args.size(); ++i)
        text += (i > 0 ? "," : "") + call.args[i];
    return text + ")";
}

// Turns the expectation into a Call and hands it to the other overload. Both sides of the
// comparison then go through the same formatting, and a change to the format cannot make them
// differ.
std::string describe (const RouteCase& c)
{
    // The braces fill Call by position: list, operation, args. The first two are both text, so
    // swapping them would still compile and would make the rows fail.
    return describe (RecordingRemoteCoordinator::Call { c.list, c.operation, c.args });
}

// Rows that share a path show what selects the operation. "/library/album?id=7" goes to
// onItemV2Requested with defaults filled in, while the same request with a token goes to
// onAlbumRequested. Where two parameters compete, the row fixes which one wins:
// "/zph?enable=true&gain=3" sets enabled and leaves the gain alone, because the test accepts one
// call only.
const std::vector<RouteCase>& routeCases()
{
    // Two conversions to know before adding a row. Where a flag is turned into a boolean, "1" and
    // "true" give true and other text gives false: "mqa=2&upsample=1&dsp=0" expects false, true,
    // false. Decoding differs by route: "/library/search" delivers "a b", but "/search" passes
    // "a%20b" on undecoded, and "/setHistory?z=1&a=%20" arrives ordered by name as "a=%20,z=1,".
    static const std::vector<RouteCase> cases {
        // Path routes.
        { "/equalizer?enable=1", "equalizer", "setEnabled", { "true" } },
        { "/equalizer?enable=yes", "equalizer", "setEnabled", { "false" } },
        { "/equalizer/list", "equalizer", "requestPresetList", {} },
        { "/vyke/state", "vyke", "requestState", {} },
        { "/wk/getpreset", "wk", "requestPreset", {} },
        { "/zph?enable=true&gain=3", "zph", "setEnabled", { "true" } },
        { "/zph?gain=5", "zph", "setGain", { "5" } },
        { "/zph/gain", "zph", "requestGain", {} },
        { "/playback?volume=40", "playback", "setVolume", { "40" } },
        { "/playback?mute=true", "playback", "setMute", { "true" } },
        { "/playback/play?itemid=T1&item=3", "playback", "playItem", { "0/3/T1" } },
        { "/playback/pause?itemid=T1", "playback", "playItem", { "1/0/T1" } },
        { "/playback/move?trackid=A&position=2", "playback", "moveTrack", { "A", "2" } },
        { "/playback/getvolume", "playback", "requestVolume", {} },
        { "/playback/getmute", "playback", "requestMute", {} },
        { "/playback/getplayerstate", "playback", "requestPlayerState", {} },
        { "/playback/getmode", "playback", "requestMode", {} },
        { "/playback/next", "playback", "next", {} },
        { "/playback/previous", "playback", "previous", {} },
        { "/playback/mode?mode=2", "playback", "setMode", { "2" } },
        { "/settings/output", "settings", "requestOutputDevices", {} },
        { "/settings/output?name=My%20DAC", "settings", "setOutputDevice", { "My DAC" } },
        { "/settings/values", "settings", "requestValues", {} },
        { "/settings/values?mqa=2&upsample=1&dsp=0", "settings", "setValues", { "false", "true", "false" } },
        { "/library/tracks?index=0&count=50&source=1", "library", "onTracksRequested", { "0", "50", "1" } },
        { "/library/albums?index=1&count=2&source=0", "library", "onAlbumsRequested", { "1", "2", "0" } },
        { "/library/artists?index=1&count=2&source=3", "library", "onArtistsRequested", { "1", "2", "3" } },
        { "/library/mood", "library", "onMoodsRequested", {} },
        { "/library/mood?id=m1", "library", "onMoodRequested", { "m1" } },
        { "/library/track?id=5", "library", "onTrackRequested", { "5" } },
        { "/library/track/delete?id=5", "library", "onDeleteTrackRequested", { "5" } },
        { "/library/playnext", "library", "onPlayNextRequested", {} },
        { "/library/genres", "library", "onGenresRequested", {} },
        { "/library/genres?id=g", "library", "onGenreRequested", { "0", "2147483647", "g" } },
        { "/library/playlist?index=0&count=10&source=0", "library", "onPlaylistsRequested", { "0", "10", "0" } },
        { "/library/playlist?id=p1", "library", "onPlaylistRequested", { "p1" } },
        { "/library/playlist/create?name=My%20List", "library", "onCreatePlaylistRequested", { "My List" } },
        { "/library/playlist/delete?id=p1", "library", "onDeletePlaylistRequested", { "p1" } },
        { "/library/album?id=7&token=t", "library", "onAlbumRequested", { "7" } },
        { "/library/album/delete?id=7&token=t", "library", "onDeleteAlbumRequested", { "7" } },
        { "/library/album?id=7", "library", "onItemV2Requested", { "7", "-1", "-1", "0", "0" } },
        { "/library/artist?id=8&token=t", "library", "onArtistRequested", { "8" } },
        { "/library/artist/delete?id=8&token=t", "library", "onDeleteArtistRequested", { "8" } },
        { "/library/artist?id=8", "library", "onArtistV2Requested", { "8", "-1", "-1", "1", "0", "", "" } },
        { "/library/artistv2?id=8&ll=1", "library", "onArtistV2Requested", { "8", "-1", "-1", "1", "0", "", "1" } },
        { "/library/trackv2?id=9", "library", "onItemV2Requested", { "9", "-1", "-1", "0", "0" } },
        { "/library/albumv2?id=9&sortBy=3", "library", "onItemV2Requested", { "9", "-1", "-1", "3", "0" } },
        { "/library/addtomymusic?id=1&type=0", "library", "onAddToMyMusicType0", { "1" } },
        { "/library/addtomymusic?id=1&type=1", "library", "onAddToMyMusicType1", { "1" } },
        { "/library/addtomymusic?id=1&type=2", "library", "onAddToMyMusicType2", { "1" } },
        { "/library/addtomymusic?id=1&type=3", "library", "onAddToMyMusicType3", { "1" } },
        { "/library/addtoplaylist?id=1&playlistid=p", "library", "onAddToPlaylistRequested", { "1", "p" } },
        { "/library/search?param=a%20b", "library", "onSearchRequested", { "a b" } },
        { "/library/artwork?id=a1", "library", "onArtworkRequested", { "a1" } },
        { "/library/artistInfo?id=1&ll=x", "library", "onGetArtistInfo", { "1", "x" } },
        { "/library/albumInfo?id=1&ll=x", "library", "onGetAlbumInfo", { "1", "x" } },
        { "/library/playlistInfo?id=1", "library", "onGetPlaylistInfo", { "1" } },
        { "/library/setPlaylistInfo?id=a%20b&info=x%20y", "library", "onSetPlaylistInfo", { "a%20b", "x y", "", "", "" } },
        // Command words.
        { "/playerping", "library", "onPlayerPing", {} },
        { "/PlayerPing", "library", "onPlayerPing", {} },
        { "/playerHeartBeat", "library", "onPlayerHeartBeat", {} },
        { "/PLAYERPLAY", "library", "onPlayerPlay", { "", "" } },
        { "/playerplay?playState=1&itemID=i", "library", "onPlayerPlay", { "1", "i" } },
        { "/playerPause", "library", "onPlayerPause", {} },
        { "/PlayerSetItem?isNext=true", "library", "onPlayerSetItem", { "", "", "true", "", "", "", "" } },
        { "/getHeartbeat", "library", "onGetHeartbeat", {} },
        { "/scanGetProgress", "library", "onScanGetProgress", { "local" } },
        { "/login?username=a%40b&password=p%20w&which=lyvo", "library", "onLogin", { "a@b", "p w", "lyvo" } },
        { "/getLogin", "library", "onGetLogin", { "" } },
        { "/logout?which=tidal", "library", "onLogout", { "tidal" } },
        { "/quit", "library", "onQuit", {} },
        { "/ping", "library", "onPing", {} },
        { "/pairing", "library", "onPairing", {} },
        { "/save", "library", "onSave", {} },
        { "/getStash", "library", "onGetStash", {} },
        { "/getDevices", "library", "onGetDevices", {} },
        { "/setDevice?currentDevice=d&currentChannels=2&currentSampleRate=44100&currentBufferSize=512", "library", "onSetDevice", { "d", "2", "44100", "512" } },
        { "/getOptions", "library", "onGetOptions", {} },
        { "/getAppConfig", "library", "onGetAppConfig", {} },
        { "/setSubscriptionsInfo?hq=2&ID=5&subID=s&canStream=yes&lossless=1", "library", "onSetSubscriptionsInfo", { "false", "5", "s", "false", "true" } },
        { "/addToLibrary", "library", "onAddToLibrary", { "" } },
        { "/deviceWindow", "library", "onDeviceWindow", {} },
        { "/selectLocalArtworkLocation?id=1", "library", "onSelectLocalArtworkLocation", { "1" } },
        { "/getLocalArtworkLocation?id=1", "library", "onGetLocalArtworkLocation", { "1" } },
        { "/selectLocalDownloadLocation", "library", "onSelectLocalDownloadLocation", {} },
        { "/getLocalDownloadLocation", "library", "onGetLocalDownloadLocation", {} },
        { "/getItemsForSkuId?sku=1", "library", "onGetItemsForSkuId", { "1" } },
        { "/addDownload?sku=1&url=u", "library", "onAddDownload", { "1", "u", "", "" } },
        { "/removeDownload?sku=1", "library", "onRemoveDownload", { "1" } },
        { "/startDownload?sku=123", "library", "onStartDownload", { "123" } },
        { "/cancelDownload?sku=1", "library", "onCancelDownload", { "1" } },
        { "/pauseDownload?sku=1", "library", "onPauseDownload", { "1" } },
        { "/resumeDownload?sku=1", "library", "onResumeDownload", { "1" } },
        { "/getDownloadStatus", "library", "onGetDownloadStatus", { "" } },
        { "/scan", "library", "onScan", { "itunes" } },
        { "/scan?which=local", "library", "onScan", { "local" } },
        { "/scanLocalAudioFiles", "library", "onScan", { "local" } },
        { "/scanCancel", "library", "onScanCancel", { "local" } },
        { "/clearLocalCache", "library", "onClearCache", { "local" } },
        { "/clearCache?which=tidal", "library", "onClearCache", { "tidal" } },
        { "/getLocalLibrary?id=3", "library", "onGetLibrary", { "3", "-1", "-1", "1", "0", "", "" } },
        { "/getLibrary?id=3&filter=x", "library", "onGetLibrary", { "3", "-1", "-1", "1", "0", "", "x" } },
        { "/inputmode?source=x&enabled=1", "library", "onSetInputMode", { "1", "x" } },
        { "/inputMode?source=x&enabled=1", "library", "onSetInputMode", { "1", "x" } },
        { "/setPlayState?state=2", "library", "onSetPlayState", { "2" } },
        { "/getPlayState", "library", "onGetPlayState", {} },
        { "/setPlaybackItem?uuid=u&play=1", "library", "onSetPlaybackItem", { "u", "1", "", "", "" } },
        { "/showTrackFile?uuid=u", "library", "onShowTrackFile", { "u" } },
        { "/getAvailableYearsForArtist?uuid=u", "library", "onGetAvailableYearsForArtist", { "u" } },
        { "/getNowPlaying", "library", "onGetNowPlaying", {} },
        { "/setHistory?z=1&a=%20", "library", "onSetHistory", { "a=%20,z=1," } },
        { "/getHistory", "library", "onGetHistory", {} },
        { "/createPlaylist?name=My%20List", "library", "onCreatePlaylist", { "My List" } },
        { "/deletePlaylist?uuid=u", "library", "onDeletePlaylist", { "u" } },
        { "/deleteItem?uuid=u&id=i&removeFromComputer=false", "library", "onDeleteItem", { "u", "i", "false" } },
        { "/addItemToPlaylist?playlistUuid=p&itemUuid=i", "library", "onAddItemToPlaylist", { "p", "i" } },
        { "/addItemToList?playlistUuid=p&itemUuid=i", "library", "onAddItemToPlaylist", { "p", "i" } },
        { "/removeItemFromPlaylist?playlistUuid=p&itemUuid=i", "library", "onRemoveItemFromPlaylist", { "p", "i", "false" } },
        { "/removeItemFromList?playlistUuid=p&itemUuid=i", "library", "onRemoveItemFromPlaylist", { "p", "i", "false" } },
        { "/moveItemInPlaylist?playlistUuid=p&itemUuid=i&toPosition=3", "library", "onMoveItemInPlaylist", { "p", "i", "3" } },
        { "/search?which=all&searchTerm=a%20b", "library", "onSearchLocal", { "all", "a%20b", "", "" } },
        { "/searchTidal?which=all&searchTerm=x&index=0", "library", "onSearchTidal", { "all", "x", "0", "" } },
        { "/searchQobuz?which=all&searchTerm=x&index=0&count=5", "library", "onSearchQobuz", { "all", "x", "0", "5" } },
        { "/getEQPresetList", "equalizer", "getPresetListJson", {} },
        { "/getEQ", "equalizer", "getPresetJson", {} },
        { "/getEq", "equalizer", "getPresetJson", {} },
        { "/setEQ?enable=1&preset=4", "equalizer", "setPreset", { "1", "4" } },
        { "/setEq?enable=1&preset=4", "equalizer", "setPreset", { "1", "4" } },
        { "/getHPPresetList", "vyke", "getPresetListJson", {} },
        { "/getHP", "vyke", "getPresetJson", {} },
        { "/getHp", "vyke", "getPresetJson", {} },
        { "/setHP?enable=0&preset=1", "vyke", "setPreset", { "0", "1" } },
        { "/setHp?enable=0&preset=1", "vyke", "setPreset", { "0", "1" } },
        { "/navigation?which=a%20b", "library", "onNavigation", { "a b" } },
        { "/getZPHPresetList", "zph", "getPresetListJson", {} },
        { "/getZPH", "zph", "getPresetJson", {} },
        { "/setZPH?enable=1&preset=2", "zph", "setPreset", { "1", "2" } },
        { "/getWKPresetList", "wk", "getPresetListJson", {} },
        { "/getWK", "wk", "getPresetJson", {} },
        { "/setWK?enable=1&preset=2", "wk", "setPreset", { "1", "2" } },
        { "/qobuz/genres", "library", "onGetQobuzGenres", {} },
        { "/authenticate?code=4321&name=Phone&version=2", "remote", "onAuthenticate", { "4321/Phone" } },
    };
    // The table is built on the first call and lives until the program ends, so the reference and
    // the rows a loop takes from it stay valid.
    return cases;
}
} // namespace

// The proof is the recorded call, not the reply: each row must leave exactly one call, and its
// text must equal the expected one. A route that also notified a second listener would fail on the
// count.
TEST (RestRouting, EveryRouteWordReachesItsListenerOperation)
{
    // One server takes the whole table in order, so it must still answer after rows such as
    // "/logout" and "/quit".
    RestTestServer rest;
    for (const auto& c : routeCases())
    {
        // Without this the calls of earlier rows would add up, and the count of one would fail
        // from the second row on.
        rest.coordinator().clear();
        // The calls are read straight after the reply, without waiting, so a route in this table
        // has to notify its listener before its answer goes out.
        const auto reply = rest.get (c.request);
        // Only server errors are ruled out here. A 4xx would pass, since what a listener's result
        // does to the reply is tested separately below.
        EXPECT_LT (reply.status, 500) << c.request << " " << reply.body;

        // Kept in a local so that the count, the failure message and the comparison all look at
        // the same recording.
        const auto calls = rest.coordinator().calls();
        // An ASSERT, because the next check reads calls[0], which does not exist when nothing was
        // recorded. The message makes the same distinction and prints "no call" in that case.
        ASSERT_EQ (calls.size(), 1u) << c.request << ": " << (calls.empty() ? std::string ("no call") : describe (calls[0]));
        EXPECT_EQ (describe (calls[0]), describe (c)) << c.request;
    }
}

// These requests are answered with 200 although no listener hears of them. Several are unknown
// continuations of a known first segment, such as "/zph/foo" beside "/zph/gain", or a value past
// the handled ones, such as type=4 where the route table has 0 to 3. An unknown first word is
// different: it gets a 400.
TEST (RestRouting, RequestsThatNotifyNothing)
{
    RestTestServer rest;
    const char* const requests[] = { "/zph/foo", "/library/addtomymusic?id=1&type=4", "/library/playlist/x",
                                     "/qobuz/other", "/log?message=x", "/debug", "/", "/library/nothing?index=0&count=1&source=0" };
    for (const auto* request : requests)
    {
        rest.coordinator().clear();
        const auto reply = rest.get (request);
        EXPECT_EQ (reply.status, 200) << request;
        // The message indexes calls()[0], which is only valid if there is a call. That holds
        // because gtest evaluates the streamed text only when the check has failed, that is, when
        // the list is not empty.
        EXPECT_TRUE (rest.coordinator().calls().empty()) << request << " " << describe (rest.coordinator().calls()[0]);
    }
}

// Fixes the exact bodies and headers that clients see, in one sequence on one server. The order
// matters in the persist part, where each read depends on the requests before it.
TEST (RestRouting, RepliesOfTheDefaultAndThePathRoutes)
{
    RestTestServer rest;

    // The player's own origin is named back to its own pages, never "*"; a
    // native client (no Origin) gets no origin named.
    const auto own = "http://127.0.0.1:" + std::to_string (rest.port());
    auto reply = rest.get ("/ping", { { "Origin", own } });
    EXPECT_EQ (reply.body, "\"SUCCESS\"");
    EXPECT_EQ (reply.header ("Access-Control-Allow-Origin"), own);
    // Tells caches that the answer depends on the Origin header, so that a copy naming one origin
    // is not reused for a request from elsewhere.
    EXPECT_EQ (reply.header ("Vary"), "Origin");
    EXPECT_EQ (reply.header ("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE");
    EXPECT_EQ (reply.header ("Access-Control-Allow-Headers"), "Origin,Content-Type,Accept,X-Requested-With");
    reply = rest.get ("/ping");
    EXPECT_EQ (reply.body, "\"SUCCESS\"");
    EXPECT_FALSE (reply.hasHeader ("Access-Control-Allow-Origin"));

    reply = rest.get ("/log?message=x");
    // The body is an empty JSON string, two quote characters long. That is not the same as no body
    // at all, which is what PUT gives further down.
    EXPECT_EQ (reply.body, "\"\"");

    // One reply for volume and mute together.
    rest.coordinator().clear();
    // Sent singly, either parameter causes one call. Together they must cause two calls but still
    // a single "SUCCESS" body.
    reply = rest.get ("/playback?volume=40&mute=false");
    EXPECT_EQ (reply.body, "\"SUCCESS\"");
    // The answer goes out after the volume; the mute follows on the same request.
    for (int i = 0; i < 2000 && rest.coordinator().calls().size() < 2; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    // The wait above ends after about 20 s (2000 times 10 ms) even if the mute never came, so the
    // count has to be checked again here. It also fails if more than two calls were recorded.
    EXPECT_EQ (rest.coordinator().calls().size(), 2u);

    // persist keeps a value until the next delivered status document.
    EXPECT_EQ (rest.get ("/persist?key=k&value=v").body, "\"SUCCESS\"");
    // Without a value parameter the same word reads instead of writes, and the stored text comes
    // back inside a JSON object.
    EXPECT_EQ (rest.get ("/persist?key=k").body, "{\"value\":\"v\"}");
    // The order is the point: the value has been read back once, then the status changes and is
    // fetched, and only after that fetch must the key be gone.
    rest.server().setVolumeLevel (3);
    EXPECT_EQ (rest.get ("/status").status, 200);
    // A key that is no longer held is answered with a JSON null, without quotes, so a client can
    // tell it from a stored text.
    EXPECT_EQ (rest.get ("/persist?key=k").body, "{\"value\":null}");

    // PUT and DELETE: 200 without body.
    reply = rest.send ("PUT", "/anything");
    // The path is not looked up for PUT: "/anything" is no known word and would be a 400 as a GET.
    // This holds for a request without a body; one that announces a body is refused with 400.
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "");
    EXPECT_EQ (rest.send ("DELETE", "/anything").status, 200);
}

TEST (RestRouting, UnknownWordsBadValuesAndFailingListeners)
{
    RestTestServer rest;

    // Words are matched exactly, except the five player words.
    auto reply = rest.get ("/GetHeartbeat");
    EXPECT_EQ (reply.status, 400);
    // The refused path comes back as a JSON string, leading slash and original case included.
    EXPECT_EQ (reply.body, "\"/GetHeartbeat\"");
    EXPECT_FALSE (reply.hasHeader ("Access-Control-Allow-Origin"));
    // "/getEQ" and "/getEq" both work because each spelling is a route of its own, not because
    // case is ignored. "/geteq" is neither of them.
    EXPECT_EQ (rest.get ("/geteq").status, 400);
    // The path is echoed decoded: %C3%A9 is one character in UTF-8, and the body holds its two raw
    // bytes, neither percent-encoded nor as a JSON escape.
    EXPECT_EQ (rest.get ("/caf%C3%A9").body, "\"/caf\xC3\xA9\"");

    // A value that is no number, a missing value or segment: 400, no listener.
    rest.coordinator().clear();
    EXPECT_EQ (rest.get ("/playback/mode?mode=abc").status, 400);
    // All digits, but above 2147483647, the largest 32-bit integer. It must be refused like "abc",
    // not wrapped or cut to some other mode.
    EXPECT_EQ (rest.get ("/playback/mode?mode=99999999999").status, 400);
    // The bare word has neither a parameter nor a further segment to choose an operation by,
    // unlike "/zph?gain=5" and "/zph/gain".
    EXPECT_EQ (rest.get ("/zph").status, 400);
    EXPECT_EQ (rest.get ("/startDownload").status, 400);
    // ZZ are not hexadecimal digits, so the name cannot be decoded, and no playlist may be
    // requested under the raw text.
    EXPECT_EQ (rest.get ("/createPlaylist?name=%ZZ").status, 400);
    // One check for the five requests above: the recording was cleared before the first of them,
    // so a call from any one would show here.
    EXPECT_TRUE (rest.coordinator().calls().empty());

    // A listener that throws: 500.
    rest.coordinator().setHook ("onPing", [] (const auto&) { throw std::runtime_error ("broken"); });
    EXPECT_EQ (rest.get ("/ping").status, 500);
    EXPECT_EQ (rest.get ("/save").status, 200);   // the server goes on
}

// The listener is told to return a failure status, and the server has to turn it into the HTTP
// code and text of that command. The mapping belongs to the command and not to the number alone:
// status 1 gives 401 for onStartDownload, 400 for setPreset and 404 for onItemV2Requested.
TEST (RestRouting, FailureStatusesGiveTheCommandsFailureReplies)
{
    struct FailureCase
    {
        const char* request;
        // setStatus takes the operation name without its listener group, so "setPreset" stands
        // here for the call that "/setHP" makes on vyke.
        const char* operation;
        // What the listener returns, where 0 is the normal result. It is not an HTTP code; that is
        // the next field.
        int status;
        int code;
        const char* body;
    };
    // Commands with several rows show that the statuses are told apart: for onGetItemsForSkuId, 7
    // gives 503, 8 gives 502 and 1 gives 401. The texts follow no common pattern, so each row
    // spells out its whole body, JSON quotes included.
    const FailureCase cases[] = {
        { "/startDownload?sku=1", "onStartDownload", 1, 401, "\"StartDownload FAILED\"" },
        { "/scanCancel", "onScanCancel", 1, 401, "\"scanCancel\"" },
        { "/setHP?enable=1&preset=1", "setPreset", 1, 400, "\"handleSetHPPreset FAILED\"" },
        { "/getStash", "onGetStash", 7, 503, "\"Connection to Lyvo Server Failed.\"" },
        { "/getStash", "onGetStash", 2, 401, "\"GetStash FAILED\"" },
        { "/login?username=a&password=b&which=lyvo", "onLogin", 7, 503, "\"Connection to Lyvo Server Failed.\"" },
        { "/login?username=a&password=b&which=lyvo", "onLogin", 3, 401, "\"Login FAILED\"" },
        // A show's files that the service gave no reply for, or an answer that
        // could not be read: said so, not a refused session.
        { "/getItemsForSkuId?sku=1", "onGetItemsForSkuId", 7, 503, "\"Connection to Lyvo Server Failed.\"" },
        { "/getItemsForSkuId?sku=1", "onGetItemsForSkuId", 8, 502, "\"The service's answer could not be read.\"" },
        { "/getItemsForSkuId?sku=1", "onGetItemsForSkuId", 1, 401, "\"GetItemsForSkuId FAILED\"" },
        { "/setOptions?checkForUpdates=1&maxDownloads=1&addToITunes=0&createITunesPlaylist=0&retryTime=1&retryCount=1",
          "onSetOptions", 1, 400, "\"Options Stale\"" },
        { "/search?which=a&searchTerm=b", "onSearchLocal", 1, 401, "\"Search FAILED\"" },
        { "/library/trackv2?id=1", "onItemV2Requested", 1, 404, "\"Item ID not found\"" },
        { "/qobuz/genres", "onGetQobuzGenres", 1, 404, "\"Error getting Genres from Qobuz\"" },
    };

    RestTestServer rest;
    for (const auto& c : cases)
    {
        // Must come before the request, since the listener returns the status while the request is
        // being handled.
        rest.coordinator().setStatus (c.operation, c.status);
        const auto reply = rest.get (c.request);
        EXPECT_EQ (reply.status, c.code) << c.request;
        EXPECT_EQ (reply.body, c.body) << c.request;
        // Back to the normal result, so that a failure does not outlast its row on the shared
        // server. The checks above are EXPECTs and let the loop get here even when one fails.
        rest.coordinator().setStatus (c.operation, 0);
    }
}
