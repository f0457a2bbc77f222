// Stream addresses at the level the account allows, and the changes a user
// makes to favourites and playlists, against the fake service.
#include "tests/services/tidal/TidalTestSupport.h"

#include "engine/CTrackList.h"
#include "library/OFPPlaylistCollection.h"
#include "services/tidal/COFPPlaylistPostTidal.h"
#include "services/tidal/COFPPlaylistRemoveTidal.h"
#include "services/tidal/COFPTrackStreamURLScannerTidal.h"

namespace
{
// Builds a track like those the service's lists yield, with library location 1 and the id both in
// its address and as its Tidal id. The returned pointer owns the track, so a caller that passes on
// get() must keep it while the raw pointer is in use.
CTrack::Ptr tidalTrack (const juce::String& id)
{
    CTrack::Ptr track (new CTrack());
    track->setFile ("http://www.tidal.com/track/" + id);
    track->setTidalId (id);
    track->m_libraryLocation = 1;
    return track;
}

// Whole seconds, the unit in which m_urlTime is written below.
juce::int64 now() { return juce::Time::currentTimeMillis() / 1000; }
} // namespace

TEST_F (TidalTest, StreamAddressesAreFetchedOnlyWhenMissingOrOlderThan1740Seconds)
{
    // The limit is inclusive: an address 1740 seconds old is still used and one of 1741 is
    // replaced. An age of -600 puts the time ten minutes ahead, which counts as fresh.
    const struct
    {
        const char* name;
        bool hasAddress;
        juce::int64 age;
        bool fetched;
    } cases[] = {
        { "no address", false, 0, true },
        { "1740 s old", true, 1740, false },
        { "1741 s old", true, 1741, true },
        { "dated in the future", true, -600, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto track = tidalTrack ("1003");

        if (c.hasAddress)
        {
            // Differs from anything the fake hands out, so the last check of the pass can tell a
            // kept address from a fetched one.
            track->setTempStreamUrl ("http://127.0.0.1:1/old.flac");
            track->m_urlTime = now() - c.age;
        }

        // The fake's record grows over the rows, so the requests of one pass are the difference
        // from this count.
        const auto before = sent ("/v1/tracks/1003/streamurl").size();
        COFPTrackStreamURLScannerTidal scanner;
        EXPECT_TRUE (scanner.setTrackAndLogin (track.get()));
        scanner.run();
        EXPECT_EQ (sent ("/v1/tracks/1003/streamurl").size() - before, c.fetched ? 1u : 0u);
        // Checks both directions: a fetch must replace the address, and a pass without one must
        // leave it alone.
        EXPECT_EQ (track->getTempStreamUrl() == fake.getBaseUrl() + "/media/1003.flac", c.fetched);
    }
}

TEST_F (TidalTest, TheLevelAskedForFollowsTheAccountsHighestLevel)
{
    // The stored level never decides: an account limited to LOW asks for LOW even with HIGH
    // stored, and a HIGH account with LOW stored is raised to HIGH. HI_RES and an empty level both
    // ask for LOSSLESS.
    const struct
    {
        const char* highest;
        const char* stored;
        const char* asked;
    } cases[] = {
        { "LOW", "LOSSLESS", "LOW" },      { "LOW", "HIGH", "LOW" },
        { "HIGH", "LOSSLESS", "HIGH" },    { "HIGH", "LOW", "HIGH" },
        { "LOSSLESS", "LOW", "LOSSLESS" }, { "HI_RES", "HIGH", "LOSSLESS" },
        { "", "LOW", "LOSSLESS" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.highest) + " / " + c.stored);
        fake.setHighestSoundQuality (c.highest);
        auto track = tidalTrack ("1011");
        COFPTrackStreamURLScannerTidal scanner;
        ASSERT_TRUE (scanner.setTrackAndLogin (track.get()));
        // Written after the login, because a login stores the account's highest level itself and
        // could overwrite the row's value, and before run, which works from these settings.
        CAppSettings::getInstance()->setHighestStreamQualityLevel (c.highest);
        CAppSettings::getInstance()->setStreamQualityLevel (c.stored);
        scanner.run();
        EXPECT_EQ (FakeTidalServer::queryValue (sent ("/v1/tracks/1011/streamurl").back(), "soundQuality"), c.asked);
        // The level asked for is also written back: with LOW as the highest and LOSSLESS stored,
        // the setting ends as LOW.
        EXPECT_EQ (CAppSettings::getInstance()->getStreamQualityLevel(), c.asked);
    }
}

TEST_F (TidalTest, AStatus401AfterTheAddressFailsAndKeepsTheOldAddress)
{
    fake.setStreamStatus401 (true);
    auto track = tidalTrack ("1042");
    COFPTrackStreamURLScannerTidal scanner;
    ASSERT_TRUE (scanner.setTrackAndLogin (track.get()));
    juce::String url;
    // Called directly first, to show that the fetch itself fails; run must then report the same
    // failure and leave the track's address as it was, here empty.
    EXPECT_FALSE (scanner.fetchStreamUrl ("1042", url));
    scanner.run();
    EXPECT_FALSE (scanner.m_result.load());
    EXPECT_TRUE (track->getTempStreamUrl().isEmpty());
    EXPECT_FALSE (scanner.fetchStreamUrl ({}, url)); // no id: nothing asked
}

TEST_F (TidalTest, AStreamedTrackCarriesTheCodecAndWordLengthOfWhatTheServiceDelivers)
{
    // A depth of -1 stands beside AAC, and FLAC is given as 16 even for a HI_RES account. The last
    // two rows show the answer winning over the request: asked for LOSSLESS but told HIGH the
    // track becomes AAC, and asked for LOW but told flac it becomes FLAC.
    const struct
    {
        const char* highest;
        const char* answer; // null: the service's own answer
        const char* fileType;
        int bitDepth;
    } cases[] = {
        { "LOSSLESS", nullptr, "FLAC", 16 },
        { "HI_RES", nullptr, "FLAC", 16 },
        { "HIGH", nullptr, "AAC", -1 },
        // An answer naming neither codec nor level: the level asked for tells.
        { "LOSSLESS", "{\"url\":\"http://127.0.0.1:1/a.flac\",\"trackId\":1011}", "FLAC", 16 },
        { "LOSSLESS", "{\"url\":\"http://127.0.0.1:1/a.m4a\",\"soundQuality\":\"HIGH\"}", "AAC", -1 },
        { "LOW", "{\"url\":\"http://127.0.0.1:1/a\",\"codec\":\"flac\",\"soundQuality\":\"LOSSLESS\"}", "FLAC", 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.highest) + " " + (c.answer != nullptr ? c.answer : ""));
        // Drops the answer set by the row before, so that a row with null reaches the service's
        // own.
        fake.clearFailures();

        if (c.answer != nullptr)
            fake.failRequests ("/v1/tracks/1011/streamurl", { 200, "application/json", c.answer });

        auto track = tidalTrack ("1011");
        COFPTrackStreamURLScannerTidal scanner;
        ASSERT_TRUE (scanner.setTrackAndLogin (track.get()));
        // The account on the fake stays the same for every row, so this setting, written after the
        // login, is what changes the level asked for.
        CAppSettings::getInstance()->setHighestStreamQualityLevel (c.highest);
        scanner.run();
        EXPECT_EQ (track->getFileType(), c.fileType);
        EXPECT_EQ (track->m_bitDepth, c.bitDepth);
    }
}

TEST_F (TidalTest, AUserPlaylistWithoutAPictureShowsTheCollageAtAPlainAddress)
{
    // The collage has an address setting of its own. It is cleared at the end of the test because
    // TearDown does not reset it and the settings outlive the fixture.
    CAppSettings::getInstance()->setTidalCollageBaseUrl (fake.getBaseUrl());
    COFPTrackScannerTidal op;
    ASSERT_TRUE (op.loginIfNeeded());
    OFPPlaylistCollection mine (nullptr);
    op.setRequest (nullptr, &mine, 26, 0, {});
    op.run();
    auto* own = mine.findTrackListByName ("My Road Trip");
    ASSERT_NE (own, nullptr);
    // The whole address is compared, so it may carry nothing beyond the size, the playlist's uuid
    // and the 2 by 2 grid; a session or token in it would fail here.
    EXPECT_EQ (own->getArtworkUrl(), fake.getBaseUrl() + "/im/im?w=320&h=214&uuid=" + own->getTidalPlaylistUuid()
                                         + "&cols=2&rows=2&artimg");
    CAppSettings::getInstance()->setTidalCollageBaseUrl ({});
}

//==============================================================================
TEST_F (TidalTest, AFavouriteTrackIsPostedAsAFormInTheServicesOrder)
{
    auto track = tidalTrack ("1077");
    COFPPlaylistPostTidal post;
    ASSERT_TRUE (post.setTrackRequest (track.get(), nullptr, 29));
    post.m_changeKind = 29;
    post.run();
    EXPECT_TRUE (post.m_result.load());
    const auto posts = sent ("/v1/users/4242/favorites/tracks");
    ASSERT_EQ (posts.size(), 1u);
    EXPECT_EQ (posts[0].method, "POST");
    // The order of the names is compared as well, not just their presence.
    EXPECT_EQ (FakeTidalServer::formNamesOf (posts[0]), juce::StringArray ({ "sessionId", "trackId", "token", "countryCode" }));
    // The fake puts a new favourite first, so the front of its list is the track just posted.
    EXPECT_EQ (fake.favouriteIds ("tracks").front(), "1077");
}

TEST_F (TidalTest, ANewPlaylistIsCreatedAndFilledUnderTheUuidTheServiceGave)
{
    CTrackList created;
    created.setName ("Sunday & Rain + more");
    created.m_playlistId = 25;
    COFPPlaylistPostTidal post;
    // The first of two steps on one object: this run creates the playlist and writes the service's
    // uuid into the list, and the second request takes its target from that same list. The order
    // cannot be turned round.
    ASSERT_TRUE (post.loginAndSetRequest (&created, nullptr, {}, nullptr, 25, 0, false, {}));
    post.m_changeKind = 25;
    post.run();
    ASSERT_TRUE (post.m_result.load());
    const auto uuid = created.getTidalPlaylistUuid();
    ASSERT_TRUE (uuid.isNotEmpty());
    // The title holds "&" and "+", which would split or change the value if they were sent without
    // encoding.
    EXPECT_EQ (FakeTidalServer::formOf (sent ("/v1/users/4242/playlists").back())["title"], "Sunday & Rain + more");

    // These variables keep the tracks alive, since the request below is given raw pointers.
    auto a = tidalTrack ("1005"), b = tidalTrack ("1006");
    ASSERT_TRUE (post.setTracksRequest ({ a.get(), b.get() }, nullptr, &created));
    // The object is used again and would otherwise still hold the 25 of the first run.
    post.m_changeKind = -1;
    post.run();
    EXPECT_TRUE (post.m_result.load());
    EXPECT_EQ (fake.playlistTrackIds (uuid), (std::vector<juce::String> { "1005", "1006" }));
    // The list had no tag when it was made, so the one found here came from the requests.
    EXPECT_TRUE (created.getTidalETag().isNotEmpty());
}

TEST_F (TidalTest, DeletesReportWhatTheServiceAnswered)
{
    COFPPlaylistRemoveTidal remove;
    ASSERT_TRUE (remove.setTrackRequest (tidalTrack ("1011"), nullptr, 29));
    remove.m_changeKind = 29;
    remove.run();
    EXPECT_TRUE (remove.m_result.load());
    // The track id is part of the path, unlike the POST for a favourite, which sends it as a form
    // field.
    EXPECT_EQ (sent ("/v1/users/4242/favorites/tracks/1011")[0].method, "DELETE");
    EXPECT_EQ (fake.favouriteIds ("tracks"), (std::vector<juce::String> { "1003", "1042" }));

    // Not a favourite (404), then no service at all: both false.
    remove.run();
    // The same request is run again without being set anew, so the result must go back from true
    // to false and not keep the earlier success.
    EXPECT_FALSE (remove.m_result.load());
    fake.stop();
    remove.run();
    EXPECT_FALSE (remove.m_result.load());
    // The fake has to be up for the next check: with no service running, an unchanged request
    // count would prove nothing.
    ASSERT_TRUE (fake.start (fake.getPort()));

    COFPRemoveTrackFromPlaylistTidal fromPlaylist;
    const auto before = fake.getRequests().size();
    // Run without any request being set: it must fail before anything is sent.
    fromPlaylist.run();
    EXPECT_FALSE (fromPlaylist.m_result.load());
    EXPECT_EQ (fake.getRequests().size(), before);
}

TEST_F (TidalTest, TheUsersOwnPlaylistIsDeletedAndAFavouritePlaylistUnfavourited)
{
    CTrackList own;
    // The list's own kind decides what is deleted. Both lists are sent with kind 26, but 25 here
    // removes the user's playlist itself, while the 3 below just takes the playlist out of the
    // favourites.
    own.m_playlistId = 25;
    own.setTidalPlaylistUuid (fake.userPlaylistUuids().front());
    COFPPlaylistRemoveTidal remove;
    ASSERT_TRUE (remove.loginAndSetRequest (&own, nullptr, {}, nullptr, 26, 0, false, {}));
    remove.m_changeKind = 26;
    remove.run();
    EXPECT_TRUE (remove.m_result.load());
    EXPECT_TRUE (fake.userPlaylistUuids().empty());

    CTrackList favourite;
    favourite.m_playlistId = 3;
    favourite.setTidalPlaylistUuid (fake.favouriteIds ("playlists").front());
    remove.loginAndSetRequest (&favourite, nullptr, {}, nullptr, 26, 0, false, {});
    // m_changeKind is still 26 from the first run, so it is not set again.
    remove.run();
    EXPECT_TRUE (remove.m_result.load());
    EXPECT_TRUE (fake.favouriteIds ("playlists").empty());
}
