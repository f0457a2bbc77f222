// Playing from the library: the start index, a list handed over once, live-concert
// streams and "Recently Played".
#include "tests/library/LibraryTestSupport.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"

using namespace LibraryTestSupport;

namespace
{
// Joins a fresh player and a fresh library manager for each test, so that what a test asks of the
// manager can be read back from the player's queue and current index. The tests build lists or
// tracks in memory, pass them to the manager, then check the queue, the index or the "Recently
// Played" list. Members are destroyed in reverse order, so the manager goes before the player it
// was given.
struct LibraryPlayingTest : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        manager.setFilePlayer (&player);
    }

    void TearDown() override
    {
        // The queue is dropped while the link still stands, and the link is cut before either
        // member is destroyed.
        player.setPlaylist (nullptr, false);
        manager.setFilePlayer (nullptr);
    }

    // Leaves kSelectedTrack unset, so a test that wants a stored start index sets it on the list
    // itself.
    static std::unique_ptr<CTrackList> makeList (int count)
    {
        auto list = std::make_unique<CTrackList>();

        for (int i = 0; i < count; ++i)
            list->addTrack (makeTrack ("Track " + juce::String (i), "A", "B"));

        return list;
    }

    // The tracks here have no files: handed over on the message thread, the
    // player does not start them (it stays stopped), and the index is what
    // the hand-over chose.
    int currentFile()
    {
        // An EXPECT rather than an ASSERT, because gtest's fatal checks need a function returning
        // void; a failure is recorded and the index is still returned.
        EXPECT_NE ((int) player.getParam (kFpPlayState), (int) kPlayStatePlaying);
        return (int) player.getParam (kFpCurrentFile);
    }

    CKavelFilePlayerAudioProcessor player;
    OFPPlaylistManager manager;
};
} // namespace

TEST_F (LibraryPlayingTest, TheStartIndexComesFromTheListWhenAskedAndTheSameListIsNotHandedTwice)
{
    auto list = makeList (10);
    list->getParamSet()->getParamValue (kSelectedTrack)->setValue (4);
    // An index of -1 asks for the list's own kSelectedTrack; 4 lies within the ten tracks, so it
    // is taken as it stands.
    manager.playTrackList (list.get(), -1, false);
    EXPECT_EQ (currentFile(), 4);
    EXPECT_EQ (player.getPlayList().m_uuid, list->m_uuid);
    EXPECT_EQ (player.getPlayList().getNumTracks(), 10);

    // The same list again: only the index moves; the queue is not rebuilt.
    auto* firstQueued = player.getPlayList().getTrack (0);
    // An explicit index wins over the stored selection, which is still 4.
    manager.playTrackList (list.get(), 7, false);
    EXPECT_EQ (currentFile(), 7);
    EXPECT_EQ (player.getPlayList().getTrack (0), firstQueued);

    auto shortList = makeList (3);
    // The stored 4 is outside the valid 0 to 2 of a three-track list, so the start falls back to
    // 0.
    shortList->getParamSet()->getParamValue (kSelectedTrack)->setValue (4);
    manager.playTrackList (shortList.get(), -1, false);
    EXPECT_EQ (currentFile(), 0);
    // 3 equals the track count, the first index past the end, and an explicit index out of range
    // falls back to 0 as well.
    manager.playTrackList (shortList.get(), 3, false);
    EXPECT_EQ (currentFile(), 0);
    EXPECT_EQ (manager.getNowPlayingList(), &player.getPlayList());
}

TEST_F (LibraryPlayingTest, OnlyWebAddressesBecomeLiveConcertTracks)
{
    // The return value is true even for an address that is turned down, so only the empty queue
    // below shows the refusal.
    EXPECT_TRUE (manager.playLyvoStream ("file:///etc/passwd", "1", "", "", "", "", ""));
    EXPECT_TRUE (manager.playLyvoStream ("/home/user/x.flac", "2", "", "", "", "", ""));
    EXPECT_EQ (player.getPlayList().getNumTracks(), 0);

    // With the text arguments empty, the title comes from the address: the part from the last
    // slash on, slash included, with the query cut off.
    EXPECT_TRUE (manager.playLyvoStream ("https://shows.example/set/track07.flac?sig=abc", "7", "", "", "", "", ""));
    ASSERT_EQ (player.getPlayList().getNumTracks(), 1);
    auto* track = player.getPlayList().getTrack (0);
    EXPECT_EQ (track->getTitle(), "/track07.flac");
    EXPECT_EQ (track->getArtist(), "lyvo streaming");
    EXPECT_EQ (track->m_libraryLocation, 2);
    EXPECT_TRUE (track->hasValidStreamUrl());

    // The same id again changes nothing; a next flag queues behind.
    EXPECT_TRUE (manager.playLyvoStream ("https://shows.example/other", "7", "1", "", "", "", ""));
    // Plain http is accepted too. The count of 2 is track07 plus this one, which proves that the
    // call before it, with the known id 7 but another address, added nothing.
    EXPECT_TRUE (manager.playLyvoStream ("http://shows.example/track08", "8", "1", "Band", "", "Encore", ""));
    EXPECT_EQ (player.getPlayList().getNumTracks(), 2);
    EXPECT_EQ (player.getPlayList().getTrack (1)->getTitle(), "Encore");
}

TEST_F (LibraryPlayingTest, RecentlyPlayedKeepsOneEntryPerTitleAndAtMost198)
{
    auto a = makeTrack ("A", "x", "y");
    auto b = makeTrack ("B", "x", "y");

    // Newest first, the list goes from A to A (the repeat adds no entry), then B, A, then A, B: a
    // title played again moves to the front instead of appearing twice.
    for (auto* track : { a.get(), a.get(), b.get(), a.get() })
        manager.addToRecentlyPlayed (track);

    auto* recent = manager.findTrackListByKind (kKindRecentlyPlayed);
    ASSERT_NE (recent, nullptr);
    ASSERT_EQ (recent->getNumTracks(), 2);
    EXPECT_EQ (recent->getTrack (0)->getTitle(), "A");
    EXPECT_EQ (recent->getTrack (1)->getTitle(), "B");
    EXPECT_EQ (manager.getUserPlaylistsChanged(), 1);
    EXPECT_EQ (manager.getCurrentListId(), recent->getUuidText());

    // Far more distinct titles than kMaxRecentlyPlayed, so the cap has to act. Each temporary
    // track pointer is released at the end of its statement, so the list cannot rely on the caller
    // to keep the track alive.
    for (int i = 0; i < 250; ++i)
        manager.addToRecentlyPlayed (makeTrack ("Song " + juce::String (i), "x", "y").get());

    EXPECT_EQ (recent->getNumTracks(), OFPPlaylistManager::kMaxRecentlyPlayed);
    EXPECT_EQ (recent->getTrack (0)->getTitle(), "Song 249");
}

TEST_F (LibraryPlayingTest, RecentlyPlayedTakesItsPictureFromItsNewestTrackWithOne)
{
    // Both files exist but hold plain text, so the picture has to come from the paths stored on
    // the track, not from decoding.
    const auto folder = TestEnvironment::home().getChildFile ("Played");
    ASSERT_TRUE (folder.createDirectory());
    const auto song = folder.getChildFile ("song.flac");
    const auto cover = folder.getChildFile ("cover.jpg");
    ASSERT_TRUE (song.replaceWithText ("not really audio"));
    ASSERT_TRUE (cover.replaceWithText ("a picture"));

    auto plain = makeTrack ("Plain", "x", "y");
    auto pictured = makeTrack ("Pictured", "x", "y");
    pictured->setFile (song.getFullPathName());
    pictured->m_containsArtwork = true;
    pictured->setLocalImageFile (cover.getFullPathName());
    pictured->setLocalThumbImageFile (cover.getFullPathName());

    // The track without a picture goes first, to show that the list exists with an empty image
    // before the pictured track supplies one.
    manager.addToRecentlyPlayed (plain.get());
    auto* recent = manager.findTrackListByKind (kKindRecentlyPlayed);
    ASSERT_NE (recent, nullptr);
    EXPECT_TRUE (recent->getLocalImageFile().isEmpty());

    manager.addToRecentlyPlayed (pictured.get());
    EXPECT_EQ (recent->getLocalImageFile(), cover.getFullPathName());
    EXPECT_EQ (recent->getLocalThumbImageFile(), cover.getFullPathName());
}
