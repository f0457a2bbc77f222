// The Tidal operation base against the fake service: addresses, login, entity
// tags, failures that keep the cached list, expired sessions and paging.
#include "tests/services/tidal/TidalTestSupport.h"

#include "engine/CTrackList.h"
#include "library/OFPPlaylistCollection.h"
#include "services/tidal/COFPPlaylistTrackScannerTidal.h"
#include "services/tidal/COFPTrackScannerTidal.h"
#include "services/tidal/TidalApi.h"
#include "services/tidal/TidalHttp.h"

#include <atomic>
#include <thread>

namespace
{
// Has no owner thread, so loginIfNeeded really signs in against the fake. A failed login is
// recorded by EXPECT but does not stop the helper, so the caller still gets an operation and its
// own checks then fail as well.
std::unique_ptr<COFPTrackScannerTidal> loggedIn()
{
    auto op = std::make_unique<COFPTrackScannerTidal>();
    EXPECT_TRUE (op->loginIfNeeded());
    return op;
}
} // namespace

// Needs no server, because buildListUrl just composes a string from its arguments and the
// settings.
TEST (TidalAddresses, ListKindsMapToTheirPathsAndOthersHaveNone)
{
    // The base ends in a slash and the paths in the table start without one, so the two are joined
    // directly.
    CAppSettings::getInstance()->setTidalApiBaseUrl ("https://api.example.com/v1/");
    CAppSettings::getInstance()->setTidalToken ("tok");

    // Kinds 11, 12 and 13 share one address. A null path marks a kind that must give an empty
    // address: 14 has none although 13 and 15 on either side do, and 0 and -1 are refused too.
    const struct
    {
        int kind;
        const char* path;
    } cases[] = {
        { 1, "featured/new/tracks" }, { 2, "featured/new/albums" }, { 3, "featured/new/playlists" },
        { 4, "featured/recommended/tracks" }, { 5, "featured/recommended/artists" },
        { 6, "featured/recommended/albums" }, { 7, "featured/recommended/playlists" }, { 8, "featured/top/tracks" },
        { 9, "featured/top/albums" }, { 10, "featured/exclusive/playlists" }, { 11, "genres" }, { 12, "genres" },
        { 13, "genres" }, { 15, "moods" }, { 50, "master/recommended/albums" }, { 51, "master/recommended/playlists" },
        { 14, nullptr }, { 17, nullptr }, { 26, nullptr }, { 0, nullptr }, { -1, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto url = buildListUrl (c.kind, 7, "U S", "9999");

        if (c.path == nullptr)
            EXPECT_TRUE (url.isEmpty()) << c.kind;
        else
            EXPECT_EQ (url, juce::String ("https://api.example.com/v1/") + c.path
                                + "?&token=tok&countryCode=U%20S&offset=7&limit=9999") << c.kind;
    }
}

TEST (TidalAddresses, SetRequestTakesTheTargetsScannerOffsetAndNeverGoesNegative)
{
    COFPTrackScannerTidal op;
    CTrackList list;
    list.m_scannerOffset = 7;
    // The list's own offset wins over the 0 passed as the fourth argument. The closing "&" in the
    // text looked for keeps an offset such as 70 from passing as 7.
    op.setRequest (&list, nullptr, 9, 0, {});
    EXPECT_TRUE (op.getRequestUrl().contains ("&offset=7&"));
    // Without a target the argument itself is used, and -3 is raised to 0 both in the getter and
    // in the address.
    op.setRequest (nullptr, nullptr, 9, -3, {});
    EXPECT_EQ (op.getOffset(), 0);
    EXPECT_TRUE (op.getRequestUrl().contains ("&offset=0&"));
}

TEST (TidalAddresses, OnlyHttpsOrLoopbackHttpIsAccepted)
{
    // Plain http is accepted for this machine alone, and the whole host must match:
    // 127.0.0.1.evil.com begins like the loopback address but is another host. A user name before
    // the host is refused even over https, and so is an address without a scheme.
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {
        { "https://api.example.com/v1/x", true },   { "http://127.0.0.1:35801/v1/x", true },
        { "http://localhost/v1", true },            { "http://[::1]:80/v1", true },
        { "http://api.example.com/v1/x", false },   { "http://127.0.0.1.evil.com/v1", false },
        { "ftp://127.0.0.1/x", false },             { "file:///etc/passwd", false },
        { "https://user@api.example.com/", false }, { "api.example.com/v1", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TidalHttp::isAllowedAddress (c.url), c.allowed) << c.url;
}

TEST (TidalAddresses, LinkMarkupIsRemovedAndTheWordsStay)
{
    // An opening tag goes together with its attributes, up to the next "]", whatever they are; the
    // words between the opening and closing tags stay.
    EXPECT_EQ (TidalApi::removeLinkMarkup ("A [wimpLink artistId=\"7\"]band[/wimpLink] from [wimpLink x]here[/wimpLink]."),
               "A band from here.");
    // An opening tag without a "]" after it ends the first pass; closing tags still go.
    EXPECT_EQ (TidalApi::removeLinkMarkup ("a [/wimpLink]b [wimpLink never closed"), "a b [wimpLink never closed");
}

//==============================================================================
TEST_F (TidalTest, LoginStoresTheSessionAndTheAccountsHighestQuality)
{
    // Set before the login, because the login is what carries the level to the operation and the
    // settings. SetUp stored LOSSLESS, so finding HIGH in the settings afterwards shows that the
    // login wrote it.
    fake.setHighestSoundQuality ("HIGH");
    COFPTrackScannerTidal op;
    ASSERT_TRUE (op.login ("listener@example.com", "secret"));
    EXPECT_TRUE (op.hasSession());
    EXPECT_EQ (op.getUserId(), "4242");
    EXPECT_EQ (op.getCountryCode(), "US");
    EXPECT_EQ (op.getHighestSoundQuality(), "HIGH");
    EXPECT_EQ (CAppSettings::getInstance()->getHighestStreamQualityLevel(), "HIGH");

    const auto logins = sent ("/v1/login/username");
    ASSERT_EQ (logins.size(), 1u);
    // Compares the names as an ordered list, so a change in the order of the form fields fails
    // here too.
    EXPECT_EQ (FakeTidalServer::formNamesOf (logins[0]), juce::StringArray ({ "token", "username", "password" }));
}

TEST_F (TidalTest, LoginValuesArePercentEncodedAndArriveUnchanged)
{
    // Holds characters that mean something in a form body: sent raw, "&" would end the value after
    // "a", "+" would be read as a space and the "%" in the password would start an escape. The
    // last bytes before the slash are a two-byte UTF-8 letter.
    const auto user = juce::String::fromUTF8 ("a&b+c d=\xc3\xa9/");
    fake.setCredentials (user, "p&ss+w=rd%");
    COFPTrackScannerTidal op;
    EXPECT_TRUE (op.login (user, "p&ss+w=rd%"));
    const auto form = FakeTidalServer::formOf (sent ("/v1/login/username").back());
    EXPECT_EQ (form["username"], user);
    EXPECT_EQ (form["password"], "p&ss+w=rd%");
}

TEST_F (TidalTest, LoginCheckAnswersItsCodes)
{
    // A missing name or password answers -101, a refused pair 155, an accepted one 0 and an
    // unreachable service 154. The 154 comes after the 0 for the same pair, so the stopped server
    // is the one difference between them.
    EXPECT_EQ (loginTidal ("", "secret"), -101);
    EXPECT_EQ (loginTidal ("listener@example.com", ""), -101);
    EXPECT_EQ (loginTidal ("listener@example.com", "wrong"), 155);
    EXPECT_EQ (loginTidal ("listener@example.com", "secret"), 0);
    fake.stop();
    EXPECT_EQ (loginTidal ("listener@example.com", "secret"), 154);
    // The same port is used again, so the addresses already in the settings still lead to the
    // fake.
    ASSERT_TRUE (fake.start (fake.getPort()));
}

TEST_F (TidalTest, ARefusedLoginDropsTheOldSession)
{
    COFPTrackScannerTidal op;
    ASSERT_TRUE (op.login ("listener@example.com", "secret"));
    // The first login succeeded, so a session left in place here would let the operation go on
    // under it after the refusal.
    EXPECT_FALSE (op.login ("listener@example.com", "wrong"));
    EXPECT_FALSE (op.hasSession());
}

TEST_F (TidalTest, AnOperationWithAnOwnerDoesNotLogInByItself)
{
    // The thread is never started; what counts is that the operation is given a non-null owner.
    struct Owner : juce::Thread
    {
        Owner() : juce::Thread ("owner") {}
        void run() override {}
    } owner;
    COFPTrackScannerTidal op (&owner);
    // True here does not mean that a login took place: the fake counted none. Code that needs a
    // session has to ask hasSession as well.
    EXPECT_TRUE (op.loginIfNeeded());
    EXPECT_EQ (fake.getLoginCount(), 0);
}

//==============================================================================
TEST_F (TidalTest, ASecondFetchRevalidatesWithTheQuotedTagAnd304KeepsTheList)
{
    auto op = loggedIn();
    OFPPlaylistCollection albums (nullptr);
    albums.m_playlistId = 9;
    op->setRequest (nullptr, &albums, 9, 0, {});
    op->run();
    ASSERT_TRUE (op->m_result.load());
    ASSERT_EQ (albums.getTrackLists().size(), 10u);
    const auto tag = albums.m_tidalETag1;
    ASSERT_TRUE (tag.isNotEmpty());
    // The tag is stored without its quotes and gets them back when it is sent, as the second
    // request below shows. Storing them as well would double them in the header.
    EXPECT_FALSE (tag.containsChar ('"'));
    EXPECT_TRUE (sent ("/v1/featured/top/albums")[0].headers["if-none-match"].isEmpty());

    // Remembers the address of the first entry. Finding the same pointer after the 304 proves that
    // the entries were left alone, not rebuilt with equal contents.
    auto* first = albums.getTrackLists()[0].get();
    op->setRequest (nullptr, &albums, 9, 0, {});
    op->run();
    EXPECT_TRUE (op->m_result.load());
    // An unchanged list counts as success: the result is true while the status keeps the 304. A
    // full answer leaves the status at 0, as the third fetch shows.
    EXPECT_EQ (op->m_status.load(), 304);
    EXPECT_EQ (sent ("/v1/featured/top/albums")[1].headers["if-none-match"], "\"" + tag + "\"");
    ASSERT_EQ (albums.getTrackLists().size(), 10u);
    EXPECT_EQ (albums.getTrackLists()[0].get(), first);

    // A changed list comes whole with its new tag.
    fake.touch ("/v1/featured/top/albums");
    op->setRequest (nullptr, &albums, 9, 0, {});
    op->run();
    EXPECT_EQ (op->m_status.load(), 0);
    // Ten entries and not twenty: the new answer replaces the old entries instead of being added
    // to them.
    EXPECT_EQ (albums.getTrackLists().size(), 10u);
    EXPECT_NE (albums.m_tidalETag1, tag);
}

TEST_F (TidalTest, AnEmptyTargetIsNeverRevalidated)
{
    auto op = loggedIn();
    OFPPlaylistCollection albums (nullptr);
    // A tag without entries must not be sent. If it matched, the service would answer 304 with no
    // list, and the collection would stay empty.
    albums.m_tidalETag1 = "stale";
    op->setRequest (nullptr, &albums, 2, 0, {});
    op->run();
    EXPECT_TRUE (sent ("/v1/featured/new/albums")[0].headers["if-none-match"].isEmpty());
    EXPECT_EQ (albums.getTrackLists().size(), 10u);
}

TEST_F (TidalTest, FailedFirstPagesKeepTheCachedListItsCountersAndTag)
{
    // Each row breaks the second fetch at another point: the connection, the status, the parsing
    // or the shape of the JSON. The array root parses but is no object, and the 404 carries a
    // well-formed object that still must not be taken for a list.
    const struct
    {
        const char* name;
        FakeTidalServer::Failure failure;
        bool serverDown;
    } cases[] = {
        { "server down", {}, true },
        { "500 HTML", { 500, "text/html", "<html>oops</html>" }, false },
        { "truncated JSON", { 200, "application/json", "{\"totalNumberOfItems\": 3, \"items\": [{\"id\": 1" }, false },
        { "array root", { 200, "application/json", "[1, 2, 3]" }, false },
        { "empty body", { 200, "application/json", "" }, false },
        { "404 JSON error", { 404, "application/json", "{\"status\":404,\"userMessage\":\"gone\"}" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Failures from the row before must go first, because the login and the first fetch of
        // this row need good answers.
        fake.clearFailures();
        // Each pass ends by stopping the fake, so it is started again here on the port the
        // settings point to.
        ASSERT_TRUE (fake.start (fake.getPort()));
        auto op = loggedIn();
        CTrackList tracks;
        op->setRequest (&tracks, nullptr, 1, 0, {});
        op->run();
        ASSERT_EQ (tracks.getNumTracks(), 12);
        const auto tag = tracks.getTidalETag();
        const auto total = tracks.m_totalNumberOfItems;

        // Gives the service a newer list than the cached one, so the old values found below were
        // kept because of the failure and not because nothing had changed.
        fake.touch ("/v1/featured/new/tracks");

        if (c.serverDown)
            fake.stop();
        else
            fake.failRequests ("/v1/featured/", c.failure);

        op->setRequest (&tracks, nullptr, 1, 0, {});
        op->run();
        EXPECT_FALSE (op->m_result.load());
        // The entries, the total and the tag must stay together. If the new tag were stored beside
        // the old tracks, the next fetch would be answered 304 and the outdated list would pass as
        // current.
        EXPECT_EQ (tracks.getNumTracks(), 12);
        EXPECT_EQ (tracks.m_totalNumberOfItems, total);
        EXPECT_EQ (tracks.getTidalETag(), tag);
        fake.stop();
    }
}

TEST_F (TidalTest, AnExpiredSessionLogsInOnceMoreAndRepeatsTheRequest)
{
    auto op = loggedIn();
    OFPPlaylistCollection mine (nullptr);
    // The operation still holds its session and cannot tell that it has ended until the request is
    // refused.
    fake.expireSessions();
    op->setRequest (nullptr, &mine, 28, 0, {});
    op->run();
    EXPECT_TRUE (op->m_result.load());
    EXPECT_EQ (mine.getTrackLists().size(), 2u);
    // One login from the helper and one after the 401; the favourites are likewise asked for
    // twice, refused and then repeated.
    EXPECT_EQ (fake.getLoginCount(), 2);
    EXPECT_EQ (sent ("/v1/users/4242/favorites/albums").size(), 2u);
}

TEST_F (TidalTest, OperationsShareOneSessionUntilTheServiceRefusesIt)
{
    // Operations one after the other and at once, while the login answers
    // slowly: one login between them, and all of them signed in.
    fake.delayRequests ("/v1/login", 300);
    // Atomic because four threads may raise it at the same time.
    std::atomic<int> signedIn { 0 };
    std::vector<std::thread> threads;

    for (int i = 0; i < 4; ++i)
        threads.emplace_back ([&signedIn]
        {
            COFPTrackScannerTidal op;

            // Checks hasSession too, since loginIfNeeded can return true without a login.
            if (op.loginIfNeeded() && op.hasSession())
                ++signedIn;
        });

    // Joined before the count is read, and before signedIn, which the threads hold by reference,
    // can go away.
    for (auto& t : threads)
        t.join();

    fake.delayRequests ("/v1/login", 0);
    EXPECT_EQ (signedIn.load(), 4);

    // Four more operations in turn, each new and without an owner. Kinds 9 and 2 are featured
    // lists and 28 lies under the user's own path, so the session must serve both sorts.
    for (int kind : { 9, 2, 28, 27 })
    {
        COFPTrackScannerTidal op;
        ASSERT_TRUE (op.loginIfNeeded());
        OFPPlaylistCollection node (nullptr);
        op.setRequest (nullptr, &node, kind, 0, {});
        op.run();
        EXPECT_TRUE (op.m_result.load()) << kind;
    }

    EXPECT_EQ (sent ("/v1/login/username").size(), 1u);
    // The subscription, too, is asked for once, however many operations take the session.
    EXPECT_EQ (sent ("/v1/users/4242/subscription").size(), 1u);

    // The service refuses the session: the request that met the 401 signs in
    // once and is repeated; the operations after it take the new session.
    fake.expireSessions();
    OFPPlaylistCollection albums (nullptr);
    COFPTrackScannerTidal first;
    // Succeeds although the service has already dropped the session; the refusal shows up in run.
    ASSERT_TRUE (first.loginIfNeeded());
    first.setRequest (nullptr, &albums, 28, 0, {});
    first.run();
    EXPECT_TRUE (first.m_result.load());
    EXPECT_EQ (albums.getTrackLists().size(), 2u);

    OFPPlaylistCollection artists (nullptr);
    COFPTrackScannerTidal later;
    ASSERT_TRUE (later.loginIfNeeded());
    later.setRequest (nullptr, &artists, 27, 0, {});
    later.run();
    EXPECT_TRUE (later.m_result.load());
    // The login at the start and the one after the 401; the later operation added none.
    EXPECT_EQ (sent ("/v1/login/username").size(), 2u);

    // Another account is not given this one's session.
    fake.setCredentials ("other@example.com", "secret2");
    COFPTrackScannerTidal other;
    EXPECT_TRUE (other.login ("other@example.com", "secret2"));
    EXPECT_EQ (sent ("/v1/login/username").size(), 3u);
}

TEST_F (TidalTest, TwoRefusalsInARowFailAndKeepTheList)
{
    auto op = loggedIn();
    OFPPlaylistCollection mine (nullptr);
    op->setRequest (nullptr, &mine, 28, 0, {});
    op->run();
    ASSERT_EQ (mine.getTrackLists().size(), 2u);

    // Refuses the favourites while the login keeps working, so signing in again succeeds and the
    // repeated request is refused as well.
    fake.failRequests ("/v1/users/4242/favorites/", { 401, "application/json", "{\"status\":401}" });
    // Without a tag the request asks for the whole list, not whether it has changed.
    mine.m_tidalETag1.clear();
    op->setRequest (nullptr, &mine, 28, 0, {});
    op->run();
    EXPECT_FALSE (op->m_result.load());
    EXPECT_EQ (mine.getTrackLists().size(), 2u);
    // One request from the good fetch, then the refused one and its single repeat. A fourth would
    // mean that the operation goes on retrying.
    EXPECT_EQ (sent ("/v1/users/4242/favorites/albums").size(), 3u);
}

//==============================================================================
TEST_F (TidalTest, SearchTermsArriveExactlyAsTyped)
{
    auto op = loggedIn();
    CTrackList found;
    const auto term = juce::String::fromUTF8 ("a&b c+\xc3\xa9/");
    op->setRequest (&found, nullptr, 18, 0, {});
    // Given after setRequest, so the address that is sent has to take up the term at this later
    // point.
    op->setSearchTerm (term);
    op->run();
    EXPECT_TRUE (op->m_result.load());
    const auto searches = sent ("/v1/search/tracks");
    ASSERT_EQ (searches.size(), 1u);
    EXPECT_EQ (FakeTidalServer::queryValue (searches[0], "query"), term);
    EXPECT_EQ (FakeTidalServer::queryValue (searches[0], "limit"), "50");
}

TEST_F (TidalTest, TracksCarryTheirServiceFieldsAndCoverAddress)
{
    auto op = loggedIn();
    auto album = std::make_unique<CTrackList>();
    album->setTidalAlbumId ("503");
    COFPPlaylistTrackScannerTidal scanner;
    scanner.loginAndSetRequest (album.get(), nullptr, {}, nullptr, -1, 0, false, {});
    scanner.run();
    EXPECT_TRUE (scanner.m_finished.load());
    ASSERT_EQ (album->getNumTracks(), 10);
    const auto* track = album->getTrack (1);
    EXPECT_EQ (track->getTidalId(), "1022");
    EXPECT_EQ (track->getTidalAlbumId(), "503");
    EXPECT_EQ (track->getArtist(), "Ostinato Trio");
    EXPECT_EQ (track->m_libraryLocation, 1);
    EXPECT_EQ (track->getStreamingQuality(), "LOSSLESS"); // "HI_RES" is kept as lossless
    // The address is checked by its start and its end, which leaves the last part of the picture
    // id open.
    EXPECT_TRUE (track->getArtworkUrl().startsWith (fake.getImageBaseUrl() + "/4f2a61c4/1e2b/4f3c/9d8e/"));
    EXPECT_TRUE (track->getArtworkUrl().endsWith ("/160x160.jpg"));
    EXPECT_EQ (track->m_duration, 187);
    EXPECT_EQ (album->m_numTracks, 10);
}

TEST_F (TidalTest, PlaylistTracksArePagedByTheServersPageSize)
{
    // The service hands out at most 100 tracks at a time, so 250 come as pages of 100, 100 and 50.
    fake.setMaxPageSize (100);
    const auto uuid = fake.addPlaylist ("Long", 250);
    CTrackList list;
    list.setTidalPlaylistUuid (uuid);
    COFPPlaylistTrackScannerTidal scanner;
    scanner.loginAndSetRequest (&list, nullptr, {}, nullptr, -1, 0, false, {});
    scanner.run();
    EXPECT_EQ (list.getNumTracks(), 250);

    juce::StringArray offsets;
    for (const auto& r : sent ("/v1/playlists/" + uuid + "/tracks"))
        offsets.add (FakeTidalServer::queryValue (r, "offset"));
    // Each offset is the number of tracks received so far. Moving on by more than the service
    // delivered would leave gaps in the list.
    EXPECT_EQ (offsets, juce::StringArray ({ "0", "100", "200" }));
}

TEST_F (TidalTest, AServerThatNeverCompletesEndsByThePageBound)
{
    fake.setMaxPageSize (100);
    const auto uuid = fake.addPlaylist ("Endless", 100);
    // The playlist holds 100 tracks, one full page, but the service never reports it as complete,
    // so the scanner needs a limit of its own for run to return.
    fake.setNeverComplete ("/v1/playlists/" + uuid + "/tracks", true);
    CTrackList list;
    list.setTidalPlaylistUuid (uuid);
    COFPPlaylistTrackScannerTidal scanner;
    scanner.loginAndSetRequest (&list, nullptr, {}, nullptr, -1, 0, false, {});
    scanner.run();
    EXPECT_TRUE (scanner.m_finished.load());
    // An upper bound, not an exact count: the scanner may stop sooner.
    EXPECT_LE (sent ("/v1/playlists/" + uuid + "/tracks").size(), 3u);
}
