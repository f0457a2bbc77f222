// The catalogue requests as the service receives them (paths, queries in their
// order, paging), the signed file address, the streaming reports, and the
// facade's failures.
#include "tests/services/qobuz/QobuzTestSupport.h"

#include "services/qobuz/QobuzApi.h"
#include "services/qobuz/QobuzFacade.h"

namespace
{
// The signature expected below was worked out for this second, so changing the value means
// changing that literal too.
constexpr std::int64_t kFixedTime = 1700000000;

std::int64_t fixedClock()
{
    return kFixedTime;
}

// One call and the request it must produce. The method is compared with the end of the path, and
// the query with the whole text, so a changed parameter order fails as well.
struct QueryCase
{
    const char* name;
    std::function<void()> call;
    const char* method;
    const char* query;
};
} // namespace

TEST_F (QobuzServiceTest, RequestsSendTheirParametersInTheirOrder)
{
    signIn();
    // Only the ids reach the query, each followed by a comma, which gives "10,64,".
    const std::vector<QobuzGenre> genres { { 10, "Classical" }, { 64, "Electronic" } };
    // The rows must run in this order, because paging set in one row can affect the next. An
    // offset of 20 and a limit of 50 apply to one call, after which the default of 1000 from 0
    // returns. A search sends no paging but still uses it up, as the playlist row after the
    // searches shows. The genre call does not: 5 and 6 set there turn up in the purchased tracks
    // request that follows.
    const QueryCase cases[] = {
        { "user playlists", [] { qobuzGetUserPlaylists(); }, "playlist/getUserPlaylists", "offset=0&limit=1000&user_id=777" },
        { "purchased albums", [] { qobuzGetPurchasedAlbums(); }, "purchase/getUserPurchases",
          "limit=1000&offset=0&user_id=777&type=albums" },
        { "favourite albums with paging", [] { qobuzSetPaging (20, 50); qobuzGetFavoriteAlbums(); },
          "favorite/getUserFavorites", "offset=20&limit=50&user_id=777&type=albums" },
        { "paging is a one-shot", [] { qobuzGetFavoriteArtists(); }, "favorite/getUserFavorites",
          "limit=1000&offset=0&user_id=777&type=artists" },
        { "featured without genres", [] { qobuzGetFeaturedAlbums (0, {}); }, "album/getFeatured",
          "limit=1000&offset=0&type=new-releases" },
        { "featured with genres", [&genres] { qobuzGetFeaturedAlbums (11, genres); }, "album/getFeatured",
          "limit=1000&offset=0&type=re-release-of-the-week&genre_ids=10,64," },
        { "featured playlists", [&genres] { qobuzGetFeaturedPlaylists (genres); }, "playlist/getFeatured",
          "limit=1000&offset=0&type=editor-picks&genre_ids=10,64," },
        { "search sends no paging", [] { qobuzSetPaging (20, 50); qobuzSearchAlbums ("café au lait"); }, "album/search",
          "query=caf%C3%A9%20au%20lait" },
        { "search text is one value", [] { qobuzSearchArtists ("a&b=c+d"); }, "artist/search", "query=a%26b%3Dc%2Bd" },
        { "playlist", [] { qobuzGetPlaylist (456); }, "playlist/get",
          "limit=1000&offset=0&playlist_id=456&extra=tracks,getSimilarPlaylists,focus" },
        { "artist", [] { qobuzGetArtist (38135); }, "artist/get", "limit=1000&offset=0&artist_id=38135&extra=albums" },
        { "album", [] { qobuzGetAlbum ("0060253780968"); }, "album/get", "limit=1000&offset=0&album_id=0060253780968" },
        { "genres", [] { qobuzSetPaging (5, 6); qobuzGetGenres(); }, "genre/list", "" },
        { "genres leave the paging", [] { qobuzGetPurchasedTracks(); }, "purchase/getUserPurchases",
          "limit=6&offset=5&user_id=777&type=tracks" },
        { "add to playlist", [] { qobuzAddTracksToPlaylist (123, 456); }, "playlist/addTracks", "playlist_id=456&track_ids=123" },
        { "only track favourites", [] { qobuzAddFavorites ({}, {}, "12345,12346"); }, "favorite/create",
          "track_ids=12345,12346" },
    };

    for (const auto& c : cases)
    {
        // The first call that needs the user also sends a login, so a call can add more than one
        // request. The check therefore asks for growth and then looks at the last request only.
        const auto before = fake.requests().size();
        ASSERT_NO_THROW (c.call()) << c.name;
        const auto requests = fake.requests();
        ASSERT_GT (requests.size(), before) << c.name;
        const auto& last = requests.back();
        EXPECT_TRUE (last.path.upToFirstOccurrenceOf ("?", false, false).endsWith (c.method)) << c.name << ": " << last.path;
        EXPECT_EQ (FakeQobuzServer::queryOf (last), c.query) << c.name;
    }

    // One "favorite/create" per non-empty text.
    EXPECT_EQ (fake.requestsTo ("favorite/create").size(), 1u);
    // An index outside the featured types sends an empty type, which the service refuses.
    EXPECT_THROW (qobuzGetFeaturedAlbums (12, {}), QobuzError);
    // The request is sent and recorded even though the call throws, so its empty type can be
    // checked afterwards.
    EXPECT_EQ (FakeQobuzServer::queryOf (fake.requests().back()), "limit=1000&offset=0&type=");
}

TEST_F (QobuzServiceTest, ListsAreConvertedWithTheServiceTotalAndNestedRecords)
{
    signIn();
    const auto favourites = qobuzGetFavoriteAlbums();
    // The fatal form stops the test before the index below would read past an empty list.
    ASSERT_EQ (favourites.items.size(), 1u);
    const auto& album = favourites.items[0];
    EXPECT_EQ (album.id, FakeQobuzServer::kAlbumId);
    // The day is padded to two characters, which is why there are two spaces before the 3.
    EXPECT_EQ (album.releaseDate, "July  3, 2019");
    EXPECT_EQ (album.labelName, "Fjord Records");
    EXPECT_EQ (album.artist->name, "Maren Solvik");
    EXPECT_TRUE (album.hires);
    ASSERT_EQ (album.tracks.size(), 2u);
    // A track of an album's page reaches that album and its artist.
    EXPECT_EQ (album.tracks[1].title, "Polar Night");
    EXPECT_EQ (album.tracks[1].album->id, FakeQobuzServer::kAlbumId);
    // The artist is reached through the track itself, so nested records must be linked and not
    // left empty.
    EXPECT_EQ (album.tracks[1].artist->id, FakeQobuzServer::kArtistId);
    // Rates are held in hertz, here 96 kHz as 96000.
    EXPECT_FLOAT_EQ (album.tracks[1].samplingRate, 96000.0f);

    const auto tracks = qobuzGetFavoriteTracks();
    EXPECT_EQ (tracks.total, 3);
    // Tracks that come in a plain list, and not on an album's page, carry their album too.
    EXPECT_EQ (tracks.items[2].album->title, "Quiet Harbour");
    EXPECT_FLOAT_EQ (tracks.items[2].samplingRate, 44100.0f);

    const auto playlist = qobuzGetPlaylist (FakeQobuzServer::kPlaylistId);
    EXPECT_EQ (playlist.name, "Evening Mix");
    EXPECT_TRUE (juce::String (playlist.image).endsWith ("456_rectangle.jpg"));
    ASSERT_EQ (playlist.tracks.size(), 2u);
    EXPECT_EQ (playlist.tracks[1].id, FakeQobuzServer::kCdTrackId);

    const auto genres = qobuzGetGenres();
    ASSERT_EQ (genres.items.size(), 4u);
    EXPECT_EQ (genres.items[1].id, 80);
    EXPECT_EQ (genres.items[1].name, "Jazz");

    const auto artist = qobuzGetArtist (FakeQobuzServer::kArtistId);
    ASSERT_EQ (artist.albums.size(), 1u);
    // Albums listed on an artist's page keep their own tracks, two levels below the artist.
    EXPECT_EQ (artist.albums[0]->tracks.size(), 2u);
}

TEST_F (QobuzServiceTest, TheFileAddressRequestIsSignedWithTheAppSecret)
{
    signIn();
    // The clock must be replaced before the request, since the timestamp is part of both the query
    // and the signed text.
    setQobuzClock (fixedClock);
    const auto file = qobuzGetFileUrl (FakeQobuzServer::kTrackId, 27);

    const auto request = fake.requestsTo ("track/getFileUrl").back();
    // The signed text is the method name without its slash, then each parameter name joined to its
    // value, then the time and the secret, with no separators. Format 27 and track 12345 give
    // "format_id27intentstreamtrack_id12345". The order is fixed and differs from that of the
    // query, and app_id is not part of it.
    EXPECT_EQ (QobuzApi::fileUrlSignatureText (12345, 27, kFixedTime, FakeQobuzServer::kAppSecret),
               "trackgetFileUrlformat_id27intentstreamtrack_id123451700000000" + std::string (FakeQobuzServer::kAppSecret));
    EXPECT_EQ (FakeQobuzServer::queryOf (request), "intent=stream&track_id=12345&format_id=27&request_ts=1700000000"
                                                   "&request_sig=40dbaa124ea330f0a5a7f74263ffdeda&app_id=100000042");

    EXPECT_TRUE (juce::String (file.url).startsWith ("http://127.0.0.1:"));
    // Format 27 was asked for but 6 is reported, so the format, bit depth and rate must come from
    // the reply and not from the request.
    EXPECT_EQ (file.formatId, 6);
    EXPECT_EQ (file.bitDepth, 16);
    EXPECT_DOUBLE_EQ (file.samplingRate, 44100.0);
    // The comparison above allows a tiny rounding error, but a cast to int cuts off: a value just
    // below 44100 would pass there and become 44099 here.
    EXPECT_EQ ((int) file.samplingRate, 44100);

    // Same second, same signature.
    qobuzGetFileUrl (FakeQobuzServer::kTrackId, 27);
    // The complete queries are compared, so no counter or random value may enter the request.
    EXPECT_EQ (FakeQobuzServer::queryOf (fake.requestsTo ("track/getFileUrl").back()), FakeQobuzServer::queryOf (request));

    // A track the service withholds has no address; that is no error.
    EXPECT_TRUE (qobuzGetFileUrl (FakeQobuzServer::kRestrictedTrackId, 27).url.empty());

    // A wrong secret is refused by the service.
    CAppSettings::getInstance()->setQobuzAppSecret ("ffffffffffffffffffffffffffffffff");
    EXPECT_THROW (qobuzGetFileUrl (FakeQobuzServer::kTrackId, 27), QobuzError);
}

TEST_F (QobuzServiceTest, StreamingReportsSendOneEventWithTheUserAndTheirPath)
{
    // The body is a form field named "events" holding a JSON list with one object, its keys in
    // alphabetical order. The user id 777 is passed once and fills credential_id, device_id and
    // user_id.
    EXPECT_EQ (QobuzApi::streamingReportBody (12345, 777, 6, 240, kFixedTime),
               R"(events=[{"credential_id":777,"date":1700000000,"device_id":777,"duration":240,"format_id":6,)"
               R"("intent":"streaming","local":true,"online":true,"purchase":false,"sample":false,"track_id":12345,"user_id":777}])");

    signIn();
    setQobuzClock (fixedClock);
    // The first argument picks the report: 0 goes to the start path, and 1 is the later report,
    // which carries the seconds played.
    qobuzReportStreaming (0, 12345, 6, 0);
    qobuzReportStreaming (1, 12345, 6, 17);

    const auto starts = fake.requestsTo ("track/reportStreamingStart");
    // Two reports were sent, so a count of one shows that the second went to a different path.
    ASSERT_EQ (starts.size(), 1u);
    EXPECT_EQ (starts[0].method, "POST");
    // The event travels in the body, so nothing may be left in the query.
    EXPECT_EQ (FakeQobuzServer::queryOf (starts[0]), "");

    const auto reports = fake.reports();
    ASSERT_EQ (reports.size(), 2u);
    EXPECT_TRUE (reports[0].start);
    EXPECT_FALSE (reports[1].start);
    EXPECT_EQ (reports[1].duration, 17);
    EXPECT_EQ (reports[1].userId, FakeQobuzServer::kUserId);
    EXPECT_EQ (reports[1].date, kFixedTime);
}

TEST_F (QobuzServiceTest, EveryFacadeCallFailsCleanlyOnABadAnswer)
{
    signIn();
    // A second server, separate from the fixture's fake, whose answers can be swapped for each
    // case.
    LoopbackHttpServer broken;
    ASSERT_TRUE (broken.start());
    // No call has been made since signing in, so no token is stored yet, and the logins the calls
    // need also go to this server.
    CAppSettings::getInstance()->setQobuzApiBaseUrl (broken.getBaseUrl() + "/api.json/0.2");

    const auto answer = [] (int status, const char* type, const std::string& body)
    {
        LoopbackHttpServer::Response response;
        response.status = status;
        response.contentType = type;
        response.body.append (body.data(), body.size());
        return response;
    };

    // The first row needs no response because its address has no server behind it. The others
    // cover an error status with JSON, an error status without it, and status 200 with a body that
    // is cut off or empty, so a good status alone must not count as success.
    const struct
    {
        const char* name;
        LoopbackHttpServer::Response response;
        bool down;
    } cases[] = {
        { "server down", {}, true },
        { "401 JSON", answer (401, "application/json", R"({"status":"error","code":401,"message":"User authentication is required."})"), false },
        { "500 HTML", answer (500, "text/html", "<html><body>Internal error</body></html>"), false },
        { "truncated JSON", answer (200, "application/json", R"({"albums":{"offset":0,"limit":10,"total":1,"items":[{"id":)"), false },
        { "empty body", answer (200, "application/json", ""), false },
    };

    // Covers reading, changing and reporting calls alike: a write or a report must not swallow its
    // failure either.
    const std::vector<std::pair<const char*, std::function<void()>>> calls {
        { "genres", [] { qobuzGetGenres(); } },
        { "search", [] { qobuzSearchAlbums ("x"); } },
        { "favourites", [] { qobuzGetFavoriteAlbums(); } },
        { "playlist", [] { qobuzGetPlaylist (1); } },
        { "file address", [] { qobuzGetFileUrl (1, 27); } },
        { "add favourite", [] { qobuzAddFavorites ("1", {}, {}); } },
        { "add to playlist", [] { qobuzAddTracksToPlaylist (1, 2); } },
        { "report", [] { qobuzReportStreaming (0, 1, 27, 0); } },
    };

    for (const auto& c : cases)
    {
        // The handler keeps its own copy of the response and takes the place of the one from the
        // previous case.
        broken.setHandler ([response = c.response] (const LoopbackHttpServer::Request&) { return response; });

        // The address is set in every pass, because the "server down" case leaves the setting
        // pointing at port 1.
        if (c.down)
            CAppSettings::getInstance()->setQobuzApiBaseUrl ("http://127.0.0.1:1/api.json/0.2");
        else
            CAppSettings::getInstance()->setQobuzApiBaseUrl (broken.getBaseUrl() + "/api.json/0.2");

        // The base class is expected, so the check holds whether the failure is a QobuzError or
        // another standard exception.
        for (const auto& call : calls)
            EXPECT_THROW (call.second(), std::exception) << c.name << ", " << call.first;

        // Unlike the calls above, a direct login reports failure by returning false, and it must
        // not leave a token behind.
        EXPECT_FALSE (qobuzLogin()) << c.name;
        EXPECT_TRUE (qobuzAuthToken().empty()) << c.name;
    }
}
