// Choosing what plays through the REST API, as the web interface does it: a row
// of an album page plays that row's track, the album plays in the order its
// page shows, "next" walks that order to the end and the end stops cleanly,
// and every seek moves playback. Checked against the heartbeat, what a client
// sees of what plays.
#include "tests/remote/CoordinatorHttpSupport.h"

#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/coordinator/ProcessorParams.h"

using namespace CoordinatorTest;
using web::json::value;

namespace
{
class PlaybackItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        http = std::make_unique<HttpChain>();
        (*http)->useLibrary (library);

        // An album as a scan files it: in the order the files were found, which
        // is not the order of the tracks' numbers.
        auto& albums = *library.getLocalAlbums();
        album = albums.findOrCreateTrackList ("Four", kKindLocalAlbums);
        album->setArtist ("Quad");

        for (const auto& [title, number] : std::vector<std::pair<const char*, int>> { { "Delta", 4 }, { "Alpha", 1 },
                                                                                       { "Charlie", 3 }, { "Bravo", 2 } })
        {
            auto track = wavTrack (title, 12);
            track->TrackIndex = number;
            track->SetIndex = 1;
            album->addTrack (track);
        }
    }

    void TearDown() override
    {
        http.reset();
        TestEnvironment::resetUserFiles();
    }

    Chain& chain() { return **http; }

    juce::String uuidOf (const char* title) const
    {
        for (const auto& track : album->getTrackVector())
            if (track->getTitle() == title)
                return track->getUuidText();
        return {};
    }

    void expectSuccess (const std::string& pathAndQuery)
    {
        const auto reply = http->get (pathAndQuery);
        EXPECT_EQ (reply.status, 200) << pathAndQuery;
    }

    void play (const juce::String& uuid, const char* sortBy = "4", const char* reverse = "0")
    {
        expectSuccess ("/setPlaybackItem?uuid=" + uuid.toStdString() + "&play=1&sortBy=" + sortBy + "&reverseSort="
                       + reverse + "&parentuuid=" + album->getUuidText().toStdString());
    }

    // The heartbeat's play state: what the interface shows of what plays.
    value playState() { return http->get ("/getHeartbeat").json().at ("playState"); }

    // Waits until the heartbeat shows `title` playing.
    bool shows (const juce::String& title, int state = kPlayStatePlaying)
    {
        return chain().waitFor ([&] {
            const auto ps = playState();
            return ps.at ("playState").as_integer() == state && ps.at ("currentTrackName").as_string() == title.toStdString();
        }, 10000);
    }

    juce::int64 position() { return (juce::int64) chain().player->getParam (kFpSamplePosition); }

    OFPPlaylistManager library;
    CTrackList* album = nullptr;
    std::unique_ptr<HttpChain> http;
};
} // namespace

TEST_F (PlaybackItemTest, EveryRowClickedPlaysThatRowsTrackAndKeepsPlayingIt)
{
    // Back and forth over the album while it plays, as a user clicks rows.
    for (const auto* title : { "Alpha", "Bravo", "Charlie", "Delta", "Bravo", "Alpha", "Charlie", "Delta", "Alpha" })
    {
        SCOPED_TRACE (title);
        play (uuidOf (title));
        ASSERT_TRUE (shows (title)) << playState().serialize();

        // Still that track once it has played a while, not the one it replaced.
        chain().waitFor ([this] { return position() > 22050; });
        EXPECT_EQ (playState().at ("currentTrackName").as_string(), title);
    }
}

TEST_F (PlaybackItemTest, AnAlbumPlaysInTheOrderItsPageShowsAndNextWalksItToAStop)
{
    struct Case
    {
        const char* reverse;
        std::vector<const char*> order;
    };

    const Case cases[] = { { "0", { "Alpha", "Bravo", "Charlie", "Delta" } },
                           { "1", { "Delta", "Charlie", "Bravo", "Alpha" } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reverse);
        // The album itself: its first track as the page lists it.
        play (album->getUuidText(), "4", c.reverse);
        ASSERT_TRUE (shows (c.order[0]));

        for (size_t i = 1; i < c.order.size(); ++i)
        {
            expectSuccess ("/setPlayState?state=6");
            ASSERT_TRUE (shows (c.order[i])) << playState().serialize();
        }

        // Past the last track: stopped on it, at its start.
        expectSuccess ("/setPlayState?state=6");
        ASSERT_TRUE (shows (c.order.back(), kPlayStateStopped)) << playState().serialize();
        EXPECT_TRUE (chain().waitFor ([this] { return playState().at ("playPosition").as_integer() == 0; }));
        chain().waitFor ([] { return false; }, 300);
        EXPECT_EQ (chain().playState(), kPlayStateStopped);
        EXPECT_EQ (playState().at ("currentTrackName").as_string(), c.order.back());
    }
}

TEST_F (PlaybackItemTest, TheLastTrackEndingStopsAtItsStartAfterASeek)
{
    play (uuidOf ("Delta"));
    ASSERT_TRUE (shows ("Delta"));
    expectSuccess ("/playback/move?trackid=" + uuidOf ("Delta").toStdString() + "&position=10");
    ASSERT_TRUE (chain().waitFor ([this] { return position() >= 10 * 44100; }));

    ASSERT_TRUE (shows ("Delta", kPlayStateStopped));
    EXPECT_TRUE (chain().waitFor ([this] { return position() == 0; })) << position();
    EXPECT_EQ (playState().at ("playPosition").as_integer(), 0);
}

TEST_F (PlaybackItemTest, TheSameSeekAskedTwiceMovesPlaybackBothTimes)
{
    // Real time, so that the places between the checks last long enough to see.
    chain().setDeviceSpeed (1.0);
    play (uuidOf ("Alpha"));
    ASSERT_TRUE (shows ("Alpha"));

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        expectSuccess ("/playback/move?trackid=" + uuidOf ("Alpha").toStdString() + "&position=2&from=ui");
        ASSERT_TRUE (chain().waitFor ([this] { return position() >= 2 * 44100 && position() < 3 * 44100; })) << position();
        // Played on past it before the same seek comes again.
        ASSERT_TRUE (chain().waitFor ([this] { return position() > 3 * 44100 + 22050; })) << position();
    }
}

// What a client starts is the library's current list, as what the window
// starts is: the window's next- and previous-album steps go on from it.
TEST_F (PlaybackItemTest, TheWindowsAlbumStepsGoOnFromTheAlbumAClientStarted)
{
    auto* next = library.getLocalAlbums()->findOrCreateTrackList ("Five", kKindLocalAlbums);
    next->addTrack (wavTrack ("Echo", 12));

    const struct
    {
        const char* name;
        std::function<std::string()> request;
    } cases[] = {
        { "a phone's play of a track of the album", [this] {
             return "/playback/play?item=0&itemid=" + uuidOf ("Bravo").toStdString() + ":" + album->getUuidText().toStdString(); } },
        { "an album page's row", [this] {
             return "/setPlaybackItem?uuid=" + uuidOf ("Bravo").toStdString() + "&play=1&sortBy=4&reverseSort=0&parentuuid="
                    + album->getUuidText().toStdString(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectSuccess (c.request());
        ASSERT_TRUE (shows ("Bravo")) << playState().serialize();
        EXPECT_EQ (library.getCurrentTrackList(), album);

        ASSERT_TRUE (library.playNextList());
        EXPECT_TRUE (shows ("Echo")) << playState().serialize();
        // The album as the library holds it, from its first track.
        ASSERT_TRUE (library.playPreviousList());
        EXPECT_TRUE (shows ("Delta")) << playState().serialize();
    }
}
