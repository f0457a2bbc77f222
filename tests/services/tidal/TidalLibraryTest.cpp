// The Tidal side of the library against the fake service: load-all, loads on
// the caller's thread, a restart that revalidates, favourites, playlists,
// searches and the Tidal branches of adding to a playlist.
#include "tests/services/tidal/TidalTestSupport.h"

#include "app/KavelConstants.h"
#include "library/OFPPlaylistManager.h"

#include <thread>

namespace
{
class TidalLibraryTest : public TidalTest
{
protected:
    void SetUp() override
    {
        TidalTest::SetUp();
        TestEnvironment::resetUserFiles();
        TidalTest::SetUp(); // the settings again, after the reset
    }

    OFPPlaylistCollection* tidalRoot (OFPPlaylistManager& manager)
    {
        return manager.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    }

    OFPPlaylistCollection* node (OFPPlaylistManager& manager, int kind)
    {
        return manager.findOrCreateCollection (tidalRoot (manager), getCategoryName (kind), kind);
    }

    static bool waitFor (const std::function<bool()>& done, int timeoutMs = 60000)
    {
        return TestEnvironment::runMessageLoopUntil (done, timeoutMs);
    }
};
} // namespace

TEST_F (TidalLibraryTest, LoadAllFillsTheUsersListsTheFeaturedListsAndTheGenresWithOneLogin)
{
    OFPPlaylistManager manager;
    manager.initialise();
    ASSERT_TRUE (manager.loadAllFromTidal());
    ASSERT_TRUE (waitFor ([&] { return ! manager.isLoadingAllFromTidal(); }));

    const juce::ScopedLock sl (manager.getLibraryLock());
    EXPECT_EQ (node (manager, 28)->getTrackLists().size(), 2u);        // My Albums
    EXPECT_EQ (node (manager, 27)->getChildren().size(), 2u);          // My Artists
    EXPECT_EQ (node (manager, 26)->getTrackLists().size(), 2u);        // own + favourite playlist
    EXPECT_EQ (tidalRoot (manager)->findTrackListByKind (29)->getNumTracks(), 3); // My Tracks
    EXPECT_EQ (node (manager, 9)->getTrackLists().size(), 10u);        // Top Albums
    EXPECT_EQ (node (manager, 3)->getTrackLists().size(), 4u);         // New Playlists
    EXPECT_EQ (node (manager, 11)->getChildren().size(), 3u);          // Genres
    EXPECT_EQ (node (manager, 12)->getChildren().size(), 3u);
    EXPECT_EQ (tidalRoot (manager)->findTrackListByKind (1)->getNumTracks(), 12); // New Tracks

    // The album lists came with their tracks, the artists with their albums.
    EXPECT_EQ (node (manager, 28)->getTrackLists()[0]->getNumTracks(), 10);
    EXPECT_GT (node (manager, 27)->getChildren()[0]->getTrackLists().size(), 0u);
    EXPECT_EQ (fake.getLoginCount(), 1);

    double percent = 0.0;
    juce::String stage;
    EXPECT_FALSE (manager.getProgress ("tidal", percent, stage));
    EXPECT_EQ (percent, 100.0);
    EXPECT_EQ (stage, "Complete");
    EXPECT_TRUE (manager.getTidalChanged());
}

TEST_F (TidalLibraryTest, LoadAllStopsWalkingTheUsersPlaylistsAfterTheLimit)
{
    fake.addUserPlaylists (150);
    OFPPlaylistManager manager;
    ASSERT_TRUE (manager.loadAllFromTidal());
    ASSERT_TRUE (waitFor ([&] { return ! manager.isLoadingAllFromTidal(); }, 120000));

    int fetched = 0;
    for (auto& r : fake.getRequests())
        if (r.path.startsWith ("/v1/playlists/facade00-") && r.path.contains ("/tracks"))
            ++fetched;

    EXPECT_EQ (fetched, 101); // lists 0 to 101, of which the first is the user's older playlist
}

TEST_F (TidalLibraryTest, AfterARestartTheFirstFetchOfAListIsRevalidatedAnswered304)
{
    {
        OFPPlaylistManager manager;
        manager.initialise();
        auto* albums = node (manager, 28);
        ASSERT_TRUE (manager.loadTidalCollectionPages (albums, 2147483647));
        ASSERT_EQ (albums->getTrackLists().size(), 2u);
        ASSERT_TRUE (manager.saveTidalLibrary());
    }

    OFPPlaylistManager restarted;
    restarted.initialise();
    ASSERT_TRUE (restarted.loadLibrary ("tidal", -1));
    auto* albums = node (restarted, 28);
    ASSERT_EQ (albums->getTrackLists().size(), 2u);
    auto* first = albums->getTrackLists()[0].get();
    ASSERT_TRUE (restarted.loadTidalCollectionPages (albums, 2147483647));

    const auto fetches = sent ("/v1/users/4242/favorites/albums");
    ASSERT_EQ (fetches.size(), 2u);
    EXPECT_TRUE (fetches[1].headers["if-none-match"].isNotEmpty());
    EXPECT_EQ (albums->getTrackLists()[0].get(), first); // kept, not rebuilt
}

TEST_F (TidalLibraryTest, AnEmptyAlbumLoadsOnTheCallersThreadAndPageLoopsAreBounded)
{
    OFPPlaylistManager manager;
    manager.initialise();
    CTrackList* album = nullptr;
    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        album = node (manager, 9)->findOrCreateTrackList ("Album 6", 0);
        album->setTidalAlbumId ("506");
        album->m_libraryLocation = kSourceTidal;
    }

    manager.playTrackList (album, 0, false); // no player: it loads, and nothing plays
    EXPECT_EQ (album->getNumTracks(), 10);
    EXPECT_EQ ((int) manager.getMessages()->getParamValue (kDoneScanning)->getValue(), 1);

    // A collection load of a kind without a list address asks nothing.
    const auto before = fake.getRequests().size();
    EXPECT_TRUE (manager.loadTidalCollection (node (manager, 14), {}));
    EXPECT_EQ (fake.getRequests().size(), before + 2); // login and subscription only
    EXPECT_FALSE (manager.loadTidalCollectionPages (nullptr, 10));
}

TEST_F (TidalLibraryTest, AFavouriteAlbumIsFiledAndPostedAndARemovedPlaylistDeleted)
{
    OFPPlaylistManager manager;
    auto* top = node (manager, 9);
    ASSERT_TRUE (manager.loadTidalCollectionPages (top, 2147483647));
    auto* album = top->getTrackLists()[3].get();
    const auto albumId = album->getTidalAlbumId();

    manager.addTidalFavorite (album);
    ASSERT_TRUE (manager.waitForTidalChange (20000));
    EXPECT_EQ (fake.favouriteIds ("albums").front(), albumId);
    EXPECT_NE (node (manager, 28)->findTrackListById (albumId), nullptr);

    auto* mine = node (manager, 26);
    ASSERT_TRUE (manager.loadTidalCollectionPages (mine, 2147483647));
    CTrackList* own = nullptr;
    for (auto& l : mine->getTrackLists())
        if (l->getName() == "My Road Trip")
            own = l.get();
    ASSERT_NE (own, nullptr);
    own->m_playlistId = 25;
    manager.removeTidalList (own, 26);
    EXPECT_TRUE (fake.userPlaylistUuids().empty());
    EXPECT_EQ (mine->findTrackListByName ("My Road Trip"), nullptr);
}

TEST_F (TidalLibraryTest, AddingToPlaylistsTakesTheTidalRoutes)
{
    OFPPlaylistManager manager;
    CTrackList* album = nullptr;
    CTrackList* own = nullptr;
    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        album = node (manager, 9)->findOrCreateTrackList ("Album 2", 0);
        album->setTidalAlbumId ("502");
        album->m_libraryLocation = kSourceTidal;
    }
    manager.loadTidalTrackList (album, false);
    ASSERT_EQ (album->getNumTracks(), 10);
    ASSERT_TRUE (manager.loadTidalCollectionPages (node (manager, 26), 2147483647));
    own = node (manager, 26)->findTrackListByName ("My Road Trip");
    ASSERT_NE (own, nullptr);
    own->m_playlistId = 25;

    // Tidal tracks to the user's Tidal playlist go to the service.
    int result = -1;
    manager.addItemToPlaylist (own->getUuidText(), album->getTrack (0)->getUuidText(), result);
    EXPECT_EQ (result, 0);
    EXPECT_EQ (fake.playlistTrackIds (own->getTidalPlaylistUuid()).back(), album->getTrack (0)->getTidalId());

    // Tidal tracks into an empty local playlist turn it into a Tidal playlist.
    CTrackList* local = nullptr;
    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        auto* music = manager.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        auto* playlists = manager.findOrCreateCollection (music, "Local Playlists", kKindLocalPlaylists);
        local = playlists->findOrCreateTrackList ("Road & Rain", kKindLocalPlaylists);
    }
    const auto localId = local->getUuidText();
    result = -1;
    manager.addItemToPlaylist (localId, album->getUuidText(), result);
    EXPECT_EQ (result, 0);
    EXPECT_EQ (manager.findTrackListById (localId), nullptr);
    auto* created = node (manager, 26)->findTrackListByName ("Road & Rain");
    ASSERT_NE (created, nullptr);
    EXPECT_EQ (fake.playlistTrackIds (created->getTidalPlaylistUuid()).size(), 10u);
}

TEST_F (TidalLibraryTest, SearchesFillOneNodePerTermAndTheOwnListsAreSearchable)
{
    OFPPlaylistManager manager;
    EXPECT_TRUE (manager.searchTidal ("Mara", {}, 0, true));
    auto* found = manager.findTidalSearch ("mara");
    ASSERT_NE (found, nullptr);
    EXPECT_EQ (found->Name, "Mara");
    EXPECT_EQ (found->findChildByKind (19)->getChildren().size(), 1u);
    EXPECT_EQ (found->findChildByKind (20)->getTrackLists().size(), 2u);
    EXPECT_EQ (found->findTrackListByKind (18)->getNumTracks(), 20);

    // The same term again reuses its node; only "Search Tracks" is asked for.
    EXPECT_TRUE (manager.searchTidal ("Mara", { 18 }, 0, true));
    EXPECT_EQ (manager.findTidalSearch ("Mara"), found);

    manager.loadTidalCollectionPages (node (manager, 28), 2147483647);
    std::vector<std::unique_ptr<CTrackList>> albums;
    EXPECT_TRUE (manager.searchTidalAlbums ("album 2", albums));
    ASSERT_EQ (albums.size(), 1u);
    EXPECT_EQ (albums[0]->m_libraryLocation, kSourceTidal);
}

// Browsing, a search, a favourite change and load-all at once, from several
// threads, as REST requests arrive; the library stays whole.
TEST_F (TidalLibraryTest, ConcurrentBrowseSearchChangeAndLoadAll)
{
    OFPPlaylistManager manager;
    manager.initialise();
    ASSERT_TRUE (manager.loadAllFromTidal());

    std::vector<std::thread> threads;
    threads.emplace_back ([&] { manager.loadTidalCollectionPages (node (manager, 28), 2147483647); });
    threads.emplace_back ([&] { manager.buildTidalBrowseNodes (9, 0, {}); });
    threads.emplace_back ([&] { manager.searchTidal ("Song", {}, 0, true); });
    threads.emplace_back ([&] { manager.addTidalFavoriteAlbum ("507"); manager.waitForTidalChange (30000); });
    threads.emplace_back ([&]
    {
        CTrackList* album = nullptr;
        {
            const juce::ScopedLock sl (manager.getLibraryLock());
            album = node (manager, 2)->findOrCreateTrackList ("Album 9", 0);
            album->setTidalAlbumId ("509");
            album->m_libraryLocation = kSourceTidal;
        }
        manager.loadTidalTrackList (album, false);
    });

    for (auto& t : threads)
        t.join();

    ASSERT_TRUE (waitFor ([&] { return ! manager.updateTidalBusy(); }, 120000));
    EXPECT_NE (manager.findTidalSearch ("Song"), nullptr);
    EXPECT_TRUE (std::find (fake.favouriteIds ("albums").begin(), fake.favouriteIds ("albums").end(), "507")
                 != fake.favouriteIds ("albums").end());
    manager.stopTidalOperations();
}

TEST_F (TidalLibraryTest, ABrowseCategoryMakesItsGroupsNodesAndFillsThemAll)
{
    OFPPlaylistManager manager;
    manager.initialise();
    ASSERT_TRUE (manager.buildTidalBrowseNodes (2, -3, {}));
    ASSERT_TRUE (waitFor ([&] { return ! manager.updateTidalBusy(); }));

    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        auto* root = tidalRoot (manager);
        juce::StringArray names;
        for (auto& c : root->getChildren())
            names.add (c->Name);
        EXPECT_EQ (names, juce::StringArray ({ "Master Albums", "Top Albums", "New Albums", "Recommended Albums" }));
        for (auto& c : root->getChildren())
            EXPECT_EQ (c->getTrackLists().size(), 10u) << c->Name;
    }

    // Another album kind reuses the nodes; a playlist kind of its own makes no "Master Playlists".
    ASSERT_TRUE (manager.buildTidalBrowseNodes (51, 0, {}));
    ASSERT_TRUE (waitFor ([&] { return ! manager.updateTidalBusy(); }));
    const juce::ScopedLock sl (manager.getLibraryLock());
    EXPECT_EQ (tidalRoot (manager)->getChildren().size(), 7u);
    EXPECT_EQ (tidalRoot (manager)->findChildByName ("Master Playlists"), nullptr);
    EXPECT_EQ (node (manager, 7)->getTrackLists().size(), 4u);
    EXPECT_FALSE (manager.buildTidalBrowseNodes (kKindLocalArtists, 0, {})); // no local artists yet
}
