// The coordinator's Qobuz parts against the fake service: stream addresses,
// conversions into the library's model, playlist additions, list loading, the
// genre command, and a Qobuz track played on Virtual Output with its start and
// end reported.
#include "tests/remote/CoordinatorHttpSupport.h"
#include "tests/services/qobuz/QobuzTestSupport.h"

#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/StreamUrlRefresh.h"
#include "remote/coordinator/QobuzItems.h"
#include "remote/coordinator/QobuzPlayback.h"
#include "services/qobuz/QobuzFacade.h"
#include "tests/support/StderrCapture.h"

using namespace CoordinatorTest;

namespace
{
// Builds a track as it stands before any address has been fetched: source, id and a catalogue
// rate. The 96000 matches none of the rates in the cases below, so a test can tell whether a
// refresh replaced it.
CTrack::Ptr qobuzTrackWithId (const juce::String& id)
{
    CTrack::Ptr track (new CTrack());
    track->m_libraryLocation = kSourceQobuz;
    track->setTidalId (id);
    track->m_sampleRate = 96000;
    return track;
}

// Whole seconds since the epoch, the unit m_urlTime is compared in.
juce::int64 now()
{
    return juce::Time::currentTimeMillis() / 1000;
}
} // namespace

TEST_F (QobuzServiceTest, RefreshWritesTheFileAddressAndItsFormatOrLeavesTheTrackAlone)
{
    signIn();
    // A row's written flag picks which half of the loop body checks it. failStatus has a default,
    // so only the last row has to give it.
    const struct
    {
        const char* name;
        juce::String id;
        int formatId;
        double rateKHz;
        int bits;
        bool written;
        const char* quality;
        int rate;
        const char* fileType; // what the track's record then says it plays
        int failStatus = 0;   // the service's answer to the address request, 0 for a good one
    } cases[] = {
        { "CD", "12345", 6, 44.1, 16, true, "CD_441", 44100, "FLAC" },
        { "hi-res", "12345", 27, 192, 24, true, "HI_RES_192", 192000, "FLAC" },
        { "MP3", "12345", 5, 44.1, 16, true, "MP3_320", 44100, "MP3" },
        { "unknown format", "12345", 4, 44.1, 16, true, "", 44100, "" },
        { "withheld track", "55555", 6, 44.1, 16, false, nullptr, 0, "" },
        { "no number", "abc", 6, 44.1, 16, false, nullptr, 0, "" },
        { "service failing", "12345", 6, 44.1, 16, false, nullptr, 0, "", 503 },
    };

    for (const auto& c : cases)
    {
        fake.setFileFormat (c.formatId, c.rateKHz, c.bits);
        // Set on each pass, with 0 for a good answer, so a failure asked for by one row cannot
        // carry over into the next.
        fake.failMethod ("track/getFileUrl", c.failStatus);
        // Taken before the refresh because the fake keeps counting across rows; the "abc" row
        // needs to show that nothing was added.
        const auto requestsBefore = fake.requestsTo ("track/getFileUrl").size();
        auto track = qobuzTrackWithId (c.id);
        // An old address gives the failing rows something to preserve: if a refresh cleared or
        // replaced it, the else branch below would notice.
        track->setTempStreamUrl ("http://127.0.0.1:1/old.flac");
        // Only an answer without an address, or no id to ask by, says the
        // track is not to be had; a failed request may be tried again.
        const bool refused = refreshStreamUrl (track.get()) == StreamRefresh::refused;
        // Three rows get no address, but only two count as refused. The 503 row has written false
        // and failStatus 503, so the expected value is false and the track may be asked for again.
        EXPECT_EQ (refused, ! c.written && c.failStatus == 0) << c.name;

        if (c.written)
        {
            EXPECT_TRUE (track->getTempStreamUrl().contains ("/file/12345.flac")) << c.name;
            // Format 4 has no quality name, so that row expects an empty text while the rate and
            // bit depth are still taken from the answer.
            EXPECT_EQ (track->getStreamingQuality(), c.quality) << c.name;
            EXPECT_EQ (track->m_sampleRate, c.rate) << c.name;
            EXPECT_EQ (track->m_playbackRate, c.rate) << c.name;
            EXPECT_EQ (track->m_bitDepth, c.bits) << c.name;
            // The stored time lies 1800 seconds ahead of the refresh. The tolerance of 5 covers
            // the time between the refresh and this check and the rounding down in now().
            EXPECT_NEAR ((double) track->m_urlTime, (double) (now() + 1800), 5.0) << c.name;
            EXPECT_TRUE (track->m_availableForStreaming) << c.name;
        }
        else
        {
            EXPECT_EQ (track->getTempStreamUrl(), "http://127.0.0.1:1/old.flac") << c.name;
            EXPECT_EQ (track->m_sampleRate, 96000) << c.name;
            // The helper never sets a bit depth, so -1 is what a new track starts with and shows
            // that the refresh did not write one.
            EXPECT_EQ (track->m_bitDepth, -1) << c.name;
            EXPECT_EQ (track->m_urlTime, 0) << c.name;
        }

        // An id that is not a number has to be turned down before the service is asked, not by the
        // service's answer.
        if (c.id == "abc")
        {
            EXPECT_EQ (fake.requestsTo ("track/getFileUrl").size(), requestsBefore);
        }

        // The track's record says what the service delivered, not the 96 kHz
        // the catalogue holds; without an address it names no format at all.
        TrackImpl record (0, "t");
        fillQobuzTrackRecord (record, *track, nullptr);
        // In the rows without an address the track still holds 96000, yet the record has to say 0,
        // so the rate in the record cannot be a plain copy of m_sampleRate.
        EXPECT_EQ (record.getSampleRate(), c.written ? c.rate : 0) << c.name;
        EXPECT_EQ (record.getFileType(), c.fileType) << c.name;
    }

    // Local tracks are not the service's.
    CTrack::Ptr local (new CTrack());
    // The result is not looked at here; what counts is that a track without the Qobuz source gets
    // neither an address nor a time.
    refreshStreamUrl (local.get());
    EXPECT_TRUE (local->getTempStreamUrl().isEmpty());
    EXPECT_EQ (local->m_urlTime, 0);
}

// Needs no fake service: the conversions work on structs filled in by hand, and nothing here signs
// in or sends a request.
TEST (QobuzItems, RecordsBecomeLibraryItemsAndQualitiesMapToFormats)
{
    QobuzTrack track;
    track.id = 12345;
    track.duration = 215;
    track.title = "Aurora Overture";
    track.hires = true;
    track.samplingRate = 96000.0f;
    track.album = std::make_shared<QobuzAlbum>();
    // The leading zeros matter. The id has to come back as the same text from the track and from
    // its record, which a trip through a number would break.
    track.album->id = "0060253780968";
    track.album->title = "Northern Lights";
    track.album->imageLarge = "https://static.example.invalid/c.jpg";
    track.artist = std::make_shared<QobuzArtist>();
    track.artist->id = 38135;
    track.artist->name = "Maren Solvik";

    const auto converted = qobuzTrackToTrack (track);
    EXPECT_EQ (converted->m_libraryLocation, kSourceQobuz);
    EXPECT_EQ (converted->getTidalId(), "12345");
    // From the catalogue alone the quality is the plain HI_RES; a name with a rate, such as
    // HI_RES_192, is written by a refresh once the service has said what it delivers.
    EXPECT_EQ (converted->getStreamingQuality(), "HI_RES");
    EXPECT_EQ (converted->getTidalAlbumId(), "0060253780968");
    EXPECT_EQ (converted->getTidalArtistId(), "38135");
    EXPECT_EQ (converted->m_sampleRate, 96000);
    // The duration in whole seconds becomes the track's end position, 215 to 215.0.
    EXPECT_DOUBLE_EQ (converted->EndPosition, 215.0);
    // Converting fetches no address; that is left to refreshStreamUrl.
    EXPECT_TRUE (converted->getTempStreamUrl().isEmpty());

    TrackImpl record (0, "t");
    fillQobuzTrackRecord (record, *converted, nullptr);
    EXPECT_TRUE (record.getAdec());
    EXPECT_EQ (record.getAlbumId(), "0060253780968");
    EXPECT_EQ (record.getArtistId(), "38135");

    QobuzPlaylist playlist;
    playlist.id = 123;
    playlist.name = "Evening Mix";
    // The same track twice: a playlist may repeat a track, and the list has to keep both, hence
    // the count of 2 below.
    playlist.tracks = { track, track };
    const auto list = qobuzPlaylistToTrackList (playlist);
    EXPECT_EQ (list->getTidalPlaylistUuid(), "123");
    EXPECT_EQ ((int) list->m_playlistId, 65);
    EXPECT_EQ (list->m_libraryLocation, kSourceQobuz);
    EXPECT_EQ (list->getNumTracks(), 2);

    QobuzAlbum album;
    album.itemType = 6;
    EXPECT_EQ ((int) qobuzAlbumToTrackList (album)->m_playlistId, 64);

    // Two of the names are in lower case to show that the lookup ignores case. The way back gives
    // upper case: "hi_res_96" becomes 7, and 7 becomes "HI_RES_96".
    for (const auto& [quality, formatId] : std::vector<std::pair<const char*, int>> {
             { "HI_RES_192", 27 }, { "hi_res_96", 7 }, { "CD_441", 6 }, { "mp3_320", 5 } })
    {
        EXPECT_EQ (qobuzFormatIdForQuality (quality), formatId) << quality;
        EXPECT_EQ (qobuzQualityForFormatId (formatId), juce::String (quality).toUpperCase());
    }

    // A format without a name gives an empty text, not the nearest quality; the "unknown format"
    // row above relies on the same answer.
    EXPECT_EQ (qobuzQualityForFormatId (4), "");
    // An unknown quality falls back to format 27 and is named on the error output, so the call
    // runs inside the capture and both the value and the message are checked.
    const auto log = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("quality.log"),
                                              [] { EXPECT_EQ (qobuzFormatIdForQuality ("ULTRA"), 27); }, 2);
    EXPECT_TRUE (log.contains ("ULTRA"));
}

TEST_F (QobuzServiceTest, PlaylistAdditionsAndListLoadsAskTheServiceWithTheListsIds)
{
    signIn();
    // The track's id comes first and the playlist's second. The two differ, so the query below
    // would show them if they were swapped.
    OrvaneRemoteManager::addQobuzTrackToPlaylist ("123", "456");
    // Stops the test here if the count is wrong, because the next line reads element 0.
    ASSERT_EQ (fake.requestsTo ("playlist/addTracks").size(), 1u);
    EXPECT_EQ (FakeQobuzServer::queryOf (fake.requestsTo ("playlist/addTracks")[0]), "playlist_id=456&track_ids=123");
    // A track id that is not a number sends nothing, so the count stays at the 1 reached above.
    OrvaneRemoteManager::addQobuzTrackToPlaylist ("x", "456");
    EXPECT_EQ (fake.requestsTo ("playlist/addTracks").size(), 1u);

    // Both ids: the playlist wins; the list keeps its kind in the library.
    CTrackList both;
    both.m_playlistId = 63;
    both.setTidalPlaylistUuid ("456");
    both.setTidalAlbumId (FakeQobuzServer::kAlbumId);
    OrvaneRemoteManager::loadQobuzTrackListTracks (both);
    EXPECT_EQ (fake.requestsTo ("album/get").size(), 0u);
    ASSERT_EQ (both.getNumTracks(), 2);
    EXPECT_EQ (both.getTrack (0)->getTidalId(), "12345");
    EXPECT_EQ ((int) both.m_playlistId, 63);

    // With only an album id the list is filled from the album, and the album's label comes along
    // with the tracks.
    CTrackList album;
    album.setTidalAlbumId (FakeQobuzServer::kSecondAlbumId);
    OrvaneRemoteManager::loadQobuzTrackListTracks (album);
    EXPECT_EQ (album.getNumTracks(), 2);
    EXPECT_EQ (album.getLabelName(), "Harbour Sound");

    // Two loads follow, and just one may reach the service: the list without ids asks nothing, the
    // one with an unknown playlist asks once. That is the + 1 at the end.
    const auto requests = fake.requests().size();
    CTrackList neither;
    OrvaneRemoteManager::loadQobuzTrackListTracks (neither);
    CTrackList unknown;
    unknown.setTidalPlaylistUuid ("999");
    OrvaneRemoteManager::loadQobuzTrackListTracks (unknown);
    EXPECT_EQ (neither.getNumTracks(), 0);
    EXPECT_EQ (unknown.getNumTracks(), 0);
    EXPECT_EQ (fake.requests().size(), requests + 1);
}

namespace
{
// The real server and coordinator on a Virtual Output chain, a library holding
// two Qobuz lists without their tracks, and the fake service the settings name.
class QobuzPlaybackTest : public QobuzServiceTest
{
protected:
    // The base set-up comes first because the chain started next uses the fake service. The lists
    // get only their ids here, so playing one has to load its tracks from the service.
    void SetUp() override
    {
        QobuzServiceTest::SetUp();
        http = std::make_unique<HttpChain>();
        (*http)->useLibrary (library);
        library.setQobuzHooks (&qobuzLibraryHooks());

        auto* qobuz = library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz);
        playlist = qobuz->findOrCreateTrackList ("Evening Mix", 65);
        playlist->m_libraryLocation = kSourceQobuz;
        playlist->setTidalPlaylistUuid (juce::String (FakeQobuzServer::kPlaylistId));
        album = qobuz->findOrCreateTrackList ("Quiet Harbour", 61);
        album->m_libraryLocation = kSourceQobuz;
        album->setTidalAlbumId (FakeQobuzServer::kSecondAlbumId);
    }

    // Takes things down in the reverse order: the chain goes first, while the library, its hooks
    // and the fake service it uses are still there. A test that has already reset the chain does
    // no harm, as resetting an empty pointer does nothing.
    void TearDown() override
    {
        http.reset();
        library.setQobuzHooks (nullptr);
        QobuzServiceTest::TearDown();
    }

    // Waits up to 30 seconds for the player to be playing and past the given time, and returns
    // false if that does not happen. The position is compared in samples at 44100 a second, so 2
    // seconds means more than 88200; a file at another rate would need another factor.
    bool playingFor (int seconds)
    {
        auto& chain = **http;
        return chain.waitFor ([&chain, seconds] {
            return chain.playState() == kPlayStatePlaying
                && (juce::int64) chain.player->getParam (kFpSamplePosition) > (juce::int64) seconds * 44100;
        }, 30000);
    }

    // Declared before the chain, so it is destroyed after it; the chain holds on to this library
    // while it lives.
    OFPPlaylistManager library;
    std::unique_ptr<HttpChain> http;
    // Both lists belong to the library; these are borrowed pointers and must not be deleted.
    CTrackList* playlist = nullptr;
    CTrackList* album = nullptr;
};
} // namespace

// One play request has to do it all: load the list's tracks, fetch a signed address, open it and
// report the start. Playing a second item then brings the first track's end.
TEST_F (QobuzPlaybackTest, AQobuzTrackPlaysFromItsSignedAddressWithItsStartAndEndReported)
{
    auto reply = http->get ("/setPlaybackItem?uuid=" + playlist->getUuidText().toStdString() + "&play=1");
    EXPECT_EQ (reply.status, 200) << reply.body;
    // The two seconds waited for here are what lets the end report below be held to a duration of
    // at least 2.
    ASSERT_TRUE (playingFor (2));

    auto& chain = **http;
    auto* track = chain.player->getPlayList().getTrack (0);
    ASSERT_NE (track, nullptr);
    EXPECT_EQ (track->getTidalId(), "12345");
    EXPECT_TRUE (track->getTempStreamUrl().contains ("/file/12345.flac"));
    EXPECT_EQ (track->getStreamingQuality(), "CD_441");
    // The queue says the service delivered CD quality where the album's
    // catalogue entry says 24/96.
    const auto queue = http->get ("/getNowPlaying").json();
    ASSERT_TRUE (queue.is_array() && queue.size() > 0) << queue.serialize();
    EXPECT_EQ (queue.at (0).at ("sampleRate").as_integer(), 44100) << queue.serialize();
    EXPECT_EQ (queue.at (0).at ("fileType").as_string(), "FLAC") << queue.serialize();
    const auto fileRequests = fake.requestsTo ("/file/12345.flac");
    // Only GET requests are counted, so another method on the same address would not upset the
    // check; the file itself has to be fetched exactly once.
    EXPECT_EQ (std::count_if (fileRequests.begin(), fileRequests.end(), [] (const auto& r) { return r.method == "GET"; }), 1);

    // The start names the format the service delivered (CD), not the one asked for.
    ASSERT_TRUE (chain.waitFor ([this] { return fake.reports().size() >= 1; }, TestEnvironment::kHangBoundMs));
    auto reports = fake.reports();
    // The wait above is content with one report or more. This also fails on a surplus one, such as
    // an end sent while the track still plays.
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_TRUE (reports[0].start);
    EXPECT_EQ (reports[0].trackId, FakeQobuzServer::kTrackId);
    EXPECT_EQ (reports[0].formatId, 6);
    // A start carries no playing time yet; only the end says how far the track got.
    EXPECT_EQ (reports[0].duration, 0);

    // Another item: the playing track's end is reported with the position
    // reached, then the new track's start.
    reply = http->get ("/setPlaybackItem?uuid=" + album->getUuidText().toStdString() + "&play=1");
    EXPECT_EQ (reply.status, 200) << reply.body;
    ASSERT_TRUE (playingFor (1));
    // Three reports are the first track's start, its end and the second track's start, so the wait
    // ends only when the change of track has been fully reported.
    ASSERT_TRUE (chain.waitFor ([this] { return fake.reports().size() >= 3; }, TestEnvironment::kHangBoundMs));

    reports = fake.reports();
    ASSERT_EQ (reports.size(), 3u);
    EXPECT_FALSE (reports[1].start);
    EXPECT_EQ (reports[1].trackId, FakeQobuzServer::kTrackId);
    EXPECT_EQ (reports[1].formatId, 6);
    EXPECT_GE (reports[1].duration, 2);
    EXPECT_LE (reports[1].duration, FakeQobuzServer::kFileSeconds);
    EXPECT_TRUE (reports[2].start);
    EXPECT_EQ (reports[2].trackId, FakeQobuzServer::kCdTrackId);
    // Both items and their reports share one sign-in; the change of track must not log in again.
    EXPECT_EQ (fake.requestsTo ("user/login").size(), 1u);
}

// An album playing on from track to track, then a stop, then the quit: every
// track played has one start and one end, each with the delivered format.
TEST_F (QobuzPlaybackTest, EveryTrackPlayedReportsOneStartAndOneEndHoweverItEnds)
{
    fake.setFileFormat (5, 44.1, 16); // the service delivers MP3 whatever is asked
    CTrackList* northern = nullptr;
    {
        // The coordinator is already running and shares this library, so the list is added under
        // its lock. The block ends before the play request, which must not find the lock still
        // held by this thread.
        const juce::ScopedLock lock (library.getLibraryLock());
        // Finds the collection that SetUp made under the same name and kind, so no second one
        // appears.
        auto* qobuz = library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz);
        northern = qobuz->findOrCreateTrackList ("Northern Lights", 61);
        northern->m_libraryLocation = kSourceQobuz;
        northern->setTidalAlbumId (FakeQobuzServer::kAlbumId);
    }

    auto& chain = **http;
    auto reply = http->get ("/setPlaybackItem?uuid=" + northern->getUuidText().toStdString() + "&play=1");
    ASSERT_EQ (reply.status, 200) << reply.body;
    ASSERT_TRUE (playingFor (1));

    // The first track plays to its end and the second follows.
    chain.setDeviceSpeed (20.0);
    // The file index counts from 0, so 1 is the second track.
    ASSERT_TRUE (chain.waitFor ([&chain] { return chain.playState() == kPlayStatePlaying
                                                  && (int) chain.player->getParam (kFpCurrentFile) == 1; }, 60000));
    // Slowed down again so that the second track is still sounding when the stop request arrives.
    // At 20 times the speed it could run out first and end for another reason than the stop.
    chain.setDeviceSpeed (4.0);
    // Start and end of the first track, then the start of the second; the stop below has to add
    // the fourth report.
    ASSERT_TRUE (chain.waitFor ([this] { return fake.reports().size() >= 3; }, TestEnvironment::kHangBoundMs));

    reply = http->get ("/setPlayState?state=0");
    ASSERT_EQ (reply.status, 200) << reply.body;
    ASSERT_TRUE (chain.waitFor ([this] { return fake.reports().size() >= 4; }, TestEnvironment::kHangBoundMs));

    // Played again, and the program quits while it sounds.
    reply = http->get ("/setPlayState?state=2");
    ASSERT_EQ (reply.status, 200) << reply.body;
    // The new start has to be in before the chain goes, or the quit could come before the track
    // counts as played.
    ASSERT_TRUE (chain.waitFor ([this] { return fake.reports().size() >= 5; }, TestEnvironment::kHangBoundMs));
    // Destroying the chain is the quit. The reports are read straight afterwards without a wait,
    // so the last end has to be delivered before the destructor returns.
    http.reset();

    const auto reports = fake.reports();
    // Starts and ends alternate in pairs. The second track stands there twice because playing
    // after the stop begins with it again, not with the first.
    const struct
    {
        bool start;
        int trackId;
    } expected[] = {
        { true, FakeQobuzServer::kTrackId },        { false, FakeQobuzServer::kTrackId },
        { true, FakeQobuzServer::kSecondTrackId },  { false, FakeQobuzServer::kSecondTrackId },
        { true, FakeQobuzServer::kSecondTrackId },  { false, FakeQobuzServer::kSecondTrackId },
    };
    // Has to hold before the loop, which uses the same index for both arrays.
    ASSERT_EQ (reports.size(), std::size (expected));

    for (size_t i = 0; i < reports.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (reports[i].start, expected[i].start);
        EXPECT_EQ (reports[i].trackId, expected[i].trackId);
        EXPECT_EQ (reports[i].formatId, 5);
    }

    // The ends say how far each track sounded.
    EXPECT_GT (reports[1].duration, 0);
    EXPECT_LE (reports[1].duration, FakeQobuzServer::kFileSeconds);
}

// An album whose second track the service withholds: the first plays to its
// end, the second fails on the service's answer alone (no request goes to the
// address the track holds, its album's cover) and the player stops there.
TEST_F (QobuzPlaybackTest, AWithheldTrackFailsOnTheServicesAnswerWithoutOpeningItsCover)
{
    // The album has two tracks: one that plays at CD quality and the withheld one after it.
    auto& chain = **http;
    auto reply = http->get ("/setPlaybackItem?uuid=" + album->getUuidText().toStdString() + "&play=1");
    ASSERT_EQ (reply.status, 200) << reply.body;
    ASSERT_TRUE (playingFor (1));
    auto* withheld = chain.player->getPlayList().getTrack (1);
    ASSERT_NE (withheld, nullptr);
    ASSERT_EQ (withheld->getTidalId(), juce::String (FakeQobuzServer::kRestrictedTrackId));
    // Makes sure the track does hold a cover address before the service is asked; without one, the
    // last check on the cover would prove nothing.
    ASSERT_TRUE (withheld->getFile().endsWith ("_600.jpg")) << withheld->getFile();

    chain.setDeviceSpeed (20.0);
    ASSERT_TRUE (chain.waitFor ([&chain] { return chain.playState() == kPlayStateStopped; }, 60000));
    EXPECT_TRUE (withheld->m_loadFailed.load());
    EXPECT_FALSE (withheld->m_loaded.load());
    const auto asked = fake.requestsTo ("track/getFileUrl");
    // The first track asked for its address too, so the withheld track's id is searched for among
    // the requests. Finding it shows that the failure came after asking the service.
    EXPECT_TRUE (std::any_of (asked.begin(), asked.end(), [] (const auto& r) {
        return FakeQobuzServer::queryOf (r).find ("track_id=" + std::to_string (FakeQobuzServer::kRestrictedTrackId)) != std::string::npos;
    }));
    // The fake looks its requests up by path, so the host is dropped from the cover's address.
    const auto cover = juce::URL (withheld->getFile()).getSubPath();
    EXPECT_TRUE (fake.requestsTo (cover.toStdString()).empty()) << cover;

    // Only the track that sounded was reported.
    ASSERT_TRUE (chain.waitFor ([this] { return fake.reports().size() >= 2; }, TestEnvironment::kHangBoundMs));
    // The two reports are the first track's start and end; one for the withheld track would carry
    // another id and fail here.
    for (const auto& report : fake.reports())
        EXPECT_EQ (report.trackId, FakeQobuzServer::kCdTrackId);
}

TEST_F (QobuzPlaybackTest, TheGenreCommandAnswersTheServicesGenresOrItsFailure)
{
    auto reply = http->get ("/qobuz/genres");
    ASSERT_EQ (reply.status, 200) << reply.body;
    const auto genres = reply.json();
    ASSERT_TRUE (genres.is_array()) << reply.body;
    ASSERT_EQ (genres.size(), 4u);
    EXPECT_EQ (genres.at (0).at ("id").as_string(), "112");
    EXPECT_EQ (genres.at (0).at ("name").as_string(), "Pop/Rock");

    // The genres were answered a moment ago, yet the next request has to report the failure and
    // not repeat that earlier answer.
    fake.stop();
    reply = http->get ("/qobuz/genres");
    EXPECT_EQ (reply.status, 404);
    EXPECT_TRUE (juce::String (reply.body).contains ("Error getting Genres from Qobuz")) << reply.body;
}

TEST_F (QobuzPlaybackTest, TheFavouriteTracksArePagedFromTheServiceAndKeptWhenItFails)
{
    // Asks for the favourites page and returns its document. The status check inside does not stop
    // the test, so callers check the content themselves.
    const auto page = [this]
    {
        const auto reply = http->get ("/getLibrary?id=40&index=0&count=50&sortBy=0&filter=qobuz");
        EXPECT_EQ (reply.status, 200) << reply.body;
        return reply.json();
    };

    // Fetched twice on purpose: the first answer is kept only to compare its ids with the second.
    const auto first = page();
    auto favourites = page();
    ASSERT_EQ (favourites.at ("tracks").size(), 3u) << favourites.serialize();
    // Asked again, the same tracks keep their ids.
    EXPECT_EQ (first.at ("tracks").at (2).at ("id").as_string(), favourites.at ("tracks").at (2).at ("id").as_string());
    EXPECT_EQ (favourites.at ("totalCount").as_integer(), 3);
    const auto tidewater = favourites.at ("tracks").at (2);
    EXPECT_EQ (tidewater.at ("name").as_string(), "Tidewater");
    EXPECT_EQ (tidewater.at ("libraryLocation").as_string(), "qobuz");

    // A favourite plays like any track of the library.
    const auto reply = http->get ("/setPlaybackItem?uuid=" + tidewater.at ("id").as_string() + "&play=1");
    EXPECT_EQ (reply.status, 200) << reply.body;
    ASSERT_TRUE (playingFor (1));
    // Looks at the current index rather than 0, as the third favourite need not be first in the
    // player's list.
    EXPECT_EQ ((*http)->player->getPlayList().getTrack ((*http)->currentIndex())->getTidalId(), "22001");

    // A failing service is named, and the favourites stay as they were.
    fake.stop();
    const auto failed = http->get ("/getLibrary?id=40&index=0&count=50&sortBy=0&filter=qobuz");
    // Unlike the genre command, the library still answers 200 when the service is gone: the
    // failure stands in "unanswered" beside the three tracks it already had.
    EXPECT_EQ (failed.status, 200) << failed.body;
    EXPECT_EQ (failed.json().at ("unanswered").serialize(), "[\"Qobuz\"]");
    EXPECT_EQ (failed.json().at ("tracks").size(), 3u);
    // Held to the end of the test so that the list cannot change while it is read; a request made
    // after this point could wait on the lock.
    const juce::ScopedLock lock (library.getLibraryLock());
    auto* kept = library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz)->findTrackListByName ("Favorite Tracks");
    ASSERT_NE (kept, nullptr);
    EXPECT_EQ (kept->getNumTracks(), 3);
    // The total has to survive as well as the tracks, or the next page would report a wrong count.
    EXPECT_EQ (kept->m_totalNumberOfItems, 3);
}
