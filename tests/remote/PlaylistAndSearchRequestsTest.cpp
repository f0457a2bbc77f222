// The user's playlists, the library search and the tracks of one album, through
// the request listener on a real library.
#include "tests/remote/CoordinatorTestSupport.h"

#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"

using namespace CoordinatorTest;

namespace
{
// Fixture that files five tracks as two albums in a library and hands requests straight to the
// chain's listener. A test judges a request in three ways: by the status the listener leaves, by
// what the recorder logged for a setter, and by reading the library's own lists afterwards.
class PlaylistAndSearchRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs before the chain is built, and in TearDown again after it is gone, so no chain of
        // this fixture is alive while the user files are reset.
        TestEnvironment::resetUserFiles();
        chain = std::make_unique<Chain>();
        // The host gets a plain pointer to the fixture's own member, so the library has to outlive
        // the chain.
        chain->host->library = &library;

        // Two albums as a scan files them: tracks with tags, numbers and files.
        std::vector<CTrack::Ptr> tracks;
        const char* titles[] = { "First Light", "Coastline", "Weightless", "Undertow", "Afterglow" };

        for (int i = 0; i < 5; ++i)
        {
            auto track = wavTrack (titles[i], 1);
            // The index splits the titles: the first three make "Northern Lights", the last two
            // "Low Tide Sessions".
            track->setArtist (i < 3 ? "Aurora Fields" : "Mira Quell");
            track->setAlbumArtist (track->getArtist());
            track->setAlbum (i < 3 ? "Northern Lights" : "Low Tide Sessions");
            // Gives 3, 2, 1 to the first album and 2, 1 to the second, so filing order and number
            // order differ in both and a test can tell which one a reply follows.
            track->TrackIndex = i < 3 ? 3 - i : 5 - i; // filed out of order
            tracks.push_back (track);
        }

        // Both steps matter to the helpers below: trackUuid() searches the local tracks, album()
        // the local albums.
        library.addToLocalTracks (tracks);
        library.fileNewTracks (tracks);
    }

    void TearDown() override
    {
        chain.reset();
        TestEnvironment::resetUserFiles();
    }

    // Finds an album by its exact name, or returns null. The lock covers only the search; the
    // pointer returned is not owned and is good only as long as the library keeps that list.
    CTrackList* album (const char* name)
    {
        const juce::ScopedLock lock (library.getLibraryLock());

        for (const auto& list : library.getLocalAlbums()->getTrackLists())
            if (list->getName() == name)
                return list.get();

        return nullptr;
    }

    // Null means no playlist has that name, which the tests also use to see that one was deleted.
    CTrackList* playlist (const juce::String& name)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        return library.getLocalPlaylists()->findTrackListByName (name);
    }

    // Titles in the order the list stores them, without sorting, so a comparison checks order as
    // well as content.
    static juce::StringArray titlesOf (const CTrackList& list)
    {
        juce::StringArray titles;

        for (const auto& track : list.getTrackVector())
            titles.add (track->getTitle());

        return titles;
    }

    // Returns the first track with this title, which suffices because the fixture's titles are all
    // different. The text is empty when none is found, and tests read that as the track having
    // left the library.
    juce::String trackUuid (const char* title)
    {
        const juce::ScopedLock lock (library.getLibraryLock());

        for (const auto& track : library.getLocalTracks()->getTrackVector())
            if (track->getTitle() == title)
                return track->getUuidText();

        return {};
    }

    // Runs one listener call through the chain and returns its status. The status starts at 0, so
    // a handler that never sets it counts as having succeeded.
    template <typename Body>
    int request (Body&& body)
    {
        int status = 0;
        // The body captures the local status by reference, which relies on the chain having
        // finished the body by the time this call returns.
        chain->request ([&] { body (chain->listener(), status); });
        return status;
    }

    std::string last (const char* setter) const { return chain->recorder->log.last (setter); }

    // Declared before the chain so that it is destroyed after it, even if TearDown did not run.
    OFPPlaylistManager library;
    std::unique_ptr<Chain> chain;
};

TEST_F (PlaylistAndSearchRequestsTest, APlaylistIsCreatedFilledReorderedAndEmptiedThroughItsOwnUuid)
{
    struct Creation
    {
        const char* name;
        // Expected status: 0 for a playlist created, -1 for a name already taken, 1 for a blank
        // name.
        int status;
    };

    // A name a playlist has already is refused; one that differs in case is not;
    // a blank one is refused.
    for (const auto& c : { Creation { "Evening Mix", 0 }, Creation { "Evening Mix", -1 }, Creation { "evening mix", 0 },
                           Creation { "   ", 1 } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (request ([&] (auto& l, int& s) { l.onCreatePlaylist (c.name, s); }), c.status);
    }

    EXPECT_EQ (last ("setCreatedPlaylist"), "1");
    auto* mix = playlist ("Evening Mix");
    ASSERT_NE (mix, nullptr);
    // Copied into a string of its own, so the id can still be used once the playlist is deleted.
    const auto mixId = mix->getUuidText().toStdString();

    for (const auto* title : { "Coastline", "Undertow", "Afterglow" })
    {
        const auto item = trackUuid (title).toStdString();
        EXPECT_EQ (request ([&] (auto& l, int& s) { l.onAddItemToPlaylist (mixId.c_str(), item.c_str(), s); }), 0);
    }

    EXPECT_EQ (titlesOf (*mix), juce::StringArray ({ "Coastline", "Undertow", "Afterglow" }));

    const auto moved = trackUuid ("Afterglow").toStdString();
    // The target position is zero-based and travels as text: "0" brings Afterglow from third place
    // to the front, and the other two keep their order.
    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onMoveItemInPlaylist (mixId.c_str(), moved.c_str(), "0", s); }), 0);
    EXPECT_EQ (titlesOf (*mix), juce::StringArray ({ "Afterglow", "Coastline", "Undertow" }));

    // Removal names the playlist by its uuid, as the interface sends it.
    const auto removed = trackUuid ("Coastline").toStdString();
    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onRemoveItemFromPlaylist (mixId.c_str(), removed.c_str(), "false", s); }), 0);
    EXPECT_EQ (titlesOf (*mix), juce::StringArray ({ "Afterglow", "Undertow" }));
    EXPECT_FALSE (trackUuid ("Coastline").isEmpty()) << "the track stays in the library";

    // An album is no playlist: its tracks are not removed through this request.
    const auto albumId = album ("Northern Lights")->getUuidText().toStdString();
    const auto albumTrack = trackUuid ("First Light").toStdString();
    // The status is left unchecked here; what counts is that the album still has its three tracks.
    request ([&] (auto& l, int& s) { l.onRemoveItemFromPlaylist (albumId.c_str(), albumTrack.c_str(), "false", s); });
    EXPECT_EQ (album ("Northern Lights")->getNumTracks(), 3);

    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onDeletePlaylist (mixId.c_str(), s); }), 0);
    // "evening mix" still exists at this point, so null also shows that the lookup by name tells
    // case apart.
    EXPECT_EQ (playlist ("Evening Mix"), nullptr);
}

// A list's uuid that begins with the digits of a kind number (44 for the
// playlists, 40 for all tracks) names that list alone: a removal from it never
// reaches the album or the rest of the library.
TEST_F (PlaylistAndSearchRequestsTest, AUuidThatBeginsWithAKindNumberNamesItsOwnList)
{
    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onCreatePlaylist ("Road", s); }), 0);
    auto* road = playlist ("Road");
    ASSERT_NE (road, nullptr);
    {
        // Held only while the uuids are swapped and released before any request. album() takes the
        // same lock again inside, which works because a JUCE critical section is re-entrant.
        const juce::ScopedLock lock (library.getLibraryLock());
        // Read as a leading number, "40ab" would give 40, all tracks, and the album's "44cd" would
        // give 44, the playlists. Both must be set before the ids below are read.
        road->m_uuid = juce::Uuid ("40ab0000-0000-4000-8000-000000000001");
        album ("Northern Lights")->m_uuid = juce::Uuid ("44cd0000-0000-4000-8000-000000000002");
    }
    const auto roadId = road->getUuidText().toStdString();
    const auto albumId = album ("Northern Lights")->getUuidText().toStdString();
    // Checks the premise: unless the text form starts with these digits, the rest of the test
    // proves nothing about kind numbers.
    ASSERT_EQ (roadId.substr (0, 4), "40ab");
    const auto first = trackUuid ("First Light").toStdString();
    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onAddItemToPlaylist (roadId.c_str(), first.c_str(), s); }), 0);
    ASSERT_EQ (titlesOf (*road), juce::StringArray ({ "First Light" }));

    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onRemoveItemFromPlaylist (roadId.c_str(), first.c_str(), "false", s); }), 0);
    EXPECT_TRUE (titlesOf (*road).isEmpty());
    EXPECT_FALSE (trackUuid ("First Light").isEmpty()) << "the track left the library";
    EXPECT_EQ (album ("Northern Lights")->getNumTracks(), 3);

    const auto coastline = trackUuid ("Coastline").toStdString();
    // Coastline really is in this album, so a request that took the "44" for the playlists or
    // reached the album would have something to remove.
    request ([&] (auto& l, int& s) { l.onRemoveItemFromPlaylist (albumId.c_str(), coastline.c_str(), "false", s); });
    EXPECT_EQ (album ("Northern Lights")->getNumTracks(), 3);
    EXPECT_FALSE (trackUuid ("Coastline").isEmpty());
}

TEST_F (PlaylistAndSearchRequestsTest, SearchAnswersOneCategoryAPageAtATime)
{
    struct Case
    {
        const char* which;
        const char* term;
        // Start and length of the page, both as text. The cases with -1 for both still expect
        // their match to come back.
        const char* index;
        const char* count;
        int status;
        // Null where the category is refused and there is no reply to compare.
        const char* setter;
        // Tracks are expected as uuid=title, the other categories as the number of entries on the
        // page.
        std::string reply;
    };

    // The expected replies are put together at run time from the uuids the library's tracks carry.
    const auto coastline = trackUuid ("Coastline").toStdString();
    const auto firstLight = trackUuid ("First Light").toStdString();
    const Case cases[] = {
        { "tracks", "coast", "0", "60", 0, "setSearchTracks", coastline + "=Coastline" },
        // The term comes URL-escaped; the category in any case.
        { "SONGS", "first%20light", "-1", "-1", 0, "setSearchTracks", firstLight + "=First Light" },
        { "songs", "first+light", "-1", "-1", 0, "setSearchTracks", firstLight + "=First Light" },
        { "albums", "tide", "0", "10", 0, "setSearchAlbums", "1" },
        { "albums", "l", "1", "5", 0, "setSearchAlbums", "1" }, // two albums match, the page starts at the second
        { "artists", "quell", "0", "10", 0, "setSearchArtists", "1" },
        { "playlists", "mix", "0", "10", 0, "setSearchPlaylists", "0" },
        { "genres", "ambient", "0", "10", 1, nullptr, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.which) + " " + c.term);
        // Neighbouring cases share a setter and even a reply: both album searches expect "1".
        // Without clearing, the second could pass on what the first one logged.
        chain->recorder->log.clear();
        EXPECT_EQ (request ([&] (auto& l, int& s) { l.onSearchLocal (c.which, c.term, c.index, c.count, s); }), c.status);

        if (c.setter != nullptr)
        {
            EXPECT_EQ (last (c.setter), c.reply);
        }
    }
}

TEST_F (PlaylistAndSearchRequestsTest, AWholeAlbumJoinsAPlaylistByItsNumbersAndAPlaylistInItsOwnOrder)
{
    // "Northern Lights" was filed First Light (3), Coastline (2), Weightless (1):
    // its list keeps the order its files were found in.
    for (const auto* name : { "Whole Album", "Copy" })
        ASSERT_EQ (request ([&] (auto& l, int& s) { l.onCreatePlaylist (name, s); }), 0);

    const auto whole = playlist ("Whole Album")->getUuidText().toStdString();
    const auto albumId = album ("Northern Lights")->getUuidText().toStdString();
    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onAddItemToPlaylist (whole.c_str(), albumId.c_str(), s); }), 0);
    // Number order 1, 2, 3, the reverse of how the album was filed.
    EXPECT_EQ (titlesOf (*playlist ("Whole Album")).joinIntoString (","), "Weightless,Coastline,First Light");

    // A playlist goes in as it is ordered, not by its tracks' numbers.
    const auto moved = playlist ("Whole Album")->getTrack (2)->getUuidText().toStdString();
    // Moves First Light, at index 2, to the front. The playlist's numbers now run 3, 1, 2, so a
    // copy sorted by number would come out differently from one that keeps the order.
    ASSERT_EQ (request ([&] (auto& l, int& s) { l.onMoveItemInPlaylist (whole.c_str(), moved.c_str(), "0", s); }), 0);
    const auto copy = playlist ("Copy")->getUuidText().toStdString();
    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onAddItemToPlaylist (copy.c_str(), whole.c_str(), s); }), 0);
    EXPECT_EQ (titlesOf (*playlist ("Copy")).joinIntoString (","), "First Light,Weightless,Coastline");
}

TEST_F (PlaylistAndSearchRequestsTest, AnAlbumsTracksComeInTheOrderAskedFor)
{
    const auto id = album ("Northern Lights")->getUuidText().toStdString();
    const auto uuid = [this] (const char* title) { return trackUuid (title).toStdString(); };

    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onItemV2Requested (id.c_str(), "-1", "-1", "1", "0", s); }), 0);
    // Tracks are expected as uuid=title pairs joined by semicolons, here by rising track number.
    EXPECT_EQ (last ("setTracks"), uuid ("Weightless") + "=Weightless;" + uuid ("Coastline") + "=Coastline;"
                                       + uuid ("First Light") + "=First Light");

    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onItemV2Requested (id.c_str(), "-1", "-1", "", "1", s); }), 0);
    // Titles from Z to A, an order that matches neither the track numbers nor the filing.
    EXPECT_EQ (last ("setTracks"), uuid ("Weightless") + "=Weightless;" + uuid ("First Light") + "=First Light;"
                                       + uuid ("Coastline") + "=Coastline");

    // An id that matches no list is answered with status 1.
    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onItemV2Requested ("no such album", "-1", "-1", "1", "0", s); }), 1);
    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onGetAlbumInfo (id.c_str(), "local", s); }), 0);
    EXPECT_EQ (last ("setAlbumInfo"), "1|1");
    EXPECT_EQ (request ([&] (auto& l, int& s) { l.onGetPlaylistInfo ("", s); }), 1);
}
} // namespace
