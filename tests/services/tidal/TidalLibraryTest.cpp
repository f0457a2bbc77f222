// The Tidal side of the library against the fake service: load-all, loads on
// the caller's thread, a restart that revalidates, favourites, playlists,
// searches and the Tidal branches of adding to a playlist.
#include "tests/services/tidal/TidalTestSupport.h"

#include "app/KavelConstants.h"
#include "audio/AudioFormatList.h"
#include "library/OFPPlaylistManager.h"
#include "services/tidal/CLoadAllFromTidalThread.h"
#include "tests/library/ITunesPlist.h"

#include <algorithm>
#include <atomic>
#include <set>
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

    // "Album 2" among the top albums, its tracks loaded.
    CTrackList* loadedAlbum (OFPPlaylistManager& manager)
    {
        CTrackList* album = nullptr;
        {
            const juce::ScopedLock sl (manager.getLibraryLock());
            album = node (manager, 9)->findOrCreateTrackList ("Album 2", 0);
            album->setTidalAlbumId ("502");
            album->m_libraryLocation = kSourceTidal;
        }
        manager.loadTidalTrackList (album, false);
        return album;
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

// Passes B (favourite albums) and C (favourite artists) of the My Music step,
// and D (the artists' albums) after them, visit the items at index 0 to 401.
TEST_F (TidalLibraryTest, LoadAllWalksTheFavouriteAlbumsAndArtistsNoFurtherThanTheLimit)
{
    fake.addFavouriteAlbums (450);
    fake.addFavouriteArtists (450);
    OFPPlaylistManager manager;
    manager.initialise();
    CLoadAllFromTidalThread run ("Loading information from TIDAL...", manager);
    juce::StringArray items;
    std::atomic<bool> finished { false };
    run.onItem = [&] (const juce::String& text) { if (! finished.load()) items.add (text); };
    run.onFinished = [&] { finished = true; };
    run.startThread();
    ASSERT_TRUE (waitFor ([&] { return finished.load(); }, 300000));
    run.stopThread (10000);

    const juce::ScopedLock sl (manager.getLibraryLock());
    const auto quoted = [] (const juce::String& name) { return "Scan \"" + name + "\""; };
    juce::StringArray albums, artists;

    for (auto& album : node (manager, 28)->getTrackLists())
        albums.add (quoted (album->getName()));

    for (auto& artist : node (manager, 27)->getChildren())
        artists.add (quoted (artist->Name));

    ASSERT_EQ (albums.size(), 452);
    ASSERT_EQ (artists.size(), 452);

    // The My Music texts follow the user's two playlists: 402 albums, 402
    // artists, then the same 402 artists again.
    const auto first = items.indexOf (albums[0]);
    ASSERT_GE (first, 0);
    juce::StringArray expected;
    expected.addArray (albums, 0, 402);
    expected.addArray (artists, 0, 402);
    expected.addArray (artists, 0, 402);
    juce::StringArray walked;

    for (int i = first; i < items.size() && items[i].startsWith ("Scan \""); ++i)
        walked.add (items[i]);

    EXPECT_EQ (walked.size(), expected.size());
    EXPECT_TRUE (walked == expected) << walked[401] << " / " << walked[402];

    // Pass C asked the service for the albums of the first 402 artists only
    // (the made-up ones, numbered from 40000, have no other reason to be asked).
    const auto madeUp = [] (const juce::String& id) { return id.length() == 5 && id.startsWith ("4"); };
    std::set<juce::String> asked, walkedArtists;

    for (auto& request : fake.getRequests())
    {
        const auto id = request.path.fromFirstOccurrenceOf ("/v1/artists/", false, false).upToFirstOccurrenceOf ("/", false, false);

        if (request.path.startsWith ("/v1/artists/") && request.path.contains ("/albums") && madeUp (id))
            asked.insert (id);
    }

    for (int i = 0; i <= 401; ++i)
        if (const auto& id = node (manager, 27)->getChildren()[(size_t) i]->ArtistId; madeUp (id))
            walkedArtists.insert (id);

    EXPECT_GE (walkedArtists.size(), 390u);
    EXPECT_TRUE (asked == walkedArtists) << asked.size() << " asked, " << walkedArtists.size() << " walked";
}

// A load of the favourite albums that was under way when one of them was
// removed answers with the list as it stood before: the removal waits for it,
// so the album does not come back into the library.
TEST_F (TidalLibraryTest, ARemovedFavouriteStaysOutWhenALoadBegunBeforeTheRemovalLandsAfterIt)
{
    OFPPlaylistManager manager;
    manager.initialise();
    auto* albums = node (manager, 28);
    ASSERT_TRUE (manager.loadTidalCollectionPagesByPath (albums, 2147483647));
    const auto holds = [&] (const juce::String& id)
    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        const auto& lists = albums->getTrackLists();
        return std::any_of (lists.begin(), lists.end(), [&] (auto& l) { return l->getTidalAlbumId() == id; });
    };
    ASSERT_TRUE (holds ("502"));

    // The next load gets the whole list again, as it stands when asked, late.
    const juce::String path ("/v1/users/4242/favorites/albums");
    fake.touch (path);
    fake.answerLate (path, 1500);
    const auto asked = sent (path).size();
    std::atomic<int> done { 0 };
    std::atomic<bool> removed { false };
    std::thread load ([&] { manager.loadTidalCollectionPagesByPath (albums, 2147483647); ++done; });
    std::thread removal ([&]
    {
        for (int i = 0; i < 3000 && sent (path).size() == asked; ++i)
            juce::Thread::sleep (10);

        removed = manager.removeTidalFavouriteById (28, "502");
        ++done;
    });
    const auto ended = waitFor ([&] { return done.load() == 2; }, 120000);
    load.join();
    removal.join();
    ASSERT_TRUE (ended);

    EXPECT_TRUE (removed.load());
    EXPECT_TRUE (fake.favouriteIds ("albums") == std::vector<juce::String> { "505" });
    EXPECT_FALSE (holds ("502"));
    EXPECT_TRUE (holds ("505"));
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
    EXPECT_EQ (fake.getRequests().size(), before); // the session of the load before serves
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
    auto* album = loadedAlbum (manager);
    CTrackList* own = nullptr;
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

    // The lists read again hold it once, and each list keeps the id the page
    // was given (a favourite one too), so an open playlist page still finds it.
    const auto createdId = created->getUuidText();
    auto* favourite = node (manager, 26)->findTrackListByName ("Piano Focus");
    ASSERT_NE (favourite, nullptr);
    const auto favouriteId = favourite->getUuidText();
    ASSERT_TRUE (manager.loadTidalCollectionPages (node (manager, 26), 2147483647));
    int named = 0;
    for (auto& l : node (manager, 26)->getTrackLists())
        named += l->getName() == "Road & Rain" ? 1 : 0;
    EXPECT_EQ (named, 1);
    EXPECT_NE (manager.findTrackListById (createdId), nullptr);
    EXPECT_NE (manager.findTrackListById (favouriteId), nullptr);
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

TEST_F (TidalLibraryTest, MyPlaylistsHoldTheFavouritePlaylistsBesideTheUsersOwn)
{
    OFPPlaylistManager manager;
    auto* mine = node (manager, 26);
    ASSERT_TRUE (manager.loadTidalCollectionPagesByPath (mine, 2147483647));
    EXPECT_EQ (sent ("/v1/users/4242/favorites/playlists").size(), 1u);

    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        ASSERT_NE (mine->findTrackListByName ("My Road Trip"), nullptr);
        EXPECT_EQ (mine->findTrackListByName ("My Road Trip")->m_playlistId, 25);
        auto* favourite = mine->findTrackListByName ("Piano Focus");
        ASSERT_NE (favourite, nullptr);
        EXPECT_NE (favourite->m_playlistId, 25);
    }

    // Unchanged favourites (304) keep the favourite held; the own list follows the service.
    fake.touch ("/v1/users/4242/playlists");
    ASSERT_TRUE (manager.loadTidalCollectionPagesByPath (mine, 2147483647));
    const juce::ScopedLock sl (manager.getLibraryLock());
    EXPECT_EQ (mine->getTrackLists().size(), 2u);
    EXPECT_NE (mine->findTrackListByName ("Piano Focus"), nullptr);
}

// A playlist never opened: adding reads it first (its other tracks stay) and
// names the playlist's own revision; undo removes the track at the service;
// a revision changed elsewhere is read again and the change sent once more.
TEST_F (TidalLibraryTest, AddingToAPlaylistNeverOpenedKeepsItsTracksAndUndoRemovesTheTrackAtTheService)
{
    OFPPlaylistManager manager;
    auto* album = loadedAlbum (manager);
    ASSERT_EQ (album->getNumTracks(), 10);
    auto* mine = node (manager, 26);
    ASSERT_TRUE (manager.loadTidalCollectionPagesByPath (mine, 2147483647));
    auto* own = mine->findTrackListByName ("My Road Trip");
    ASSERT_NE (own, nullptr);
    ASSERT_EQ (own->getNumTracks(), 0);
    const auto uuid = own->getTidalPlaylistUuid();
    const auto before = fake.playlistTrackIds (uuid);
    ASSERT_EQ (before.size(), 3u);

    int result = -1;
    manager.addItemToPlaylist (own->getUuidText(), album->getTrack (4)->getUuidText(), result);
    EXPECT_EQ (result, 0);
    EXPECT_EQ (fake.playlistTrackIds (uuid).size(), 4u);
    ASSERT_EQ (own->getNumTracks(), 4);
    EXPECT_EQ (own->getTrack (0)->getTidalId(), before[0]);
    EXPECT_EQ (own->getTrack (3)->getTidalId(), album->getTrack (4)->getTidalId());

    // Read, then one change that named the revision read (the service refuses any other).
    const auto exchanges = sent ("/v1/playlists/" + uuid + "/tracks");
    ASSERT_EQ (exchanges.size(), 2u);
    EXPECT_EQ (exchanges[0].method, "GET");
    EXPECT_EQ (exchanges[1].method, "POST");
    EXPECT_FALSE (exchanges[1].headers["if-none-match"].isEmpty());

    // Undo: the track at its place goes at the service, then from the list.
    EXPECT_TRUE (manager.removeTrackFromTidalPlaylist (own, own->getTrack (3)->getUuidText()));
    EXPECT_EQ (fake.playlistTrackIds (uuid), before);
    EXPECT_EQ (own->getNumTracks(), 3);
    const auto removals = sent ("/v1/playlists/" + uuid + "/items/3");
    ASSERT_EQ (removals.size(), 1u);
    EXPECT_EQ (removals[0].method, "DELETE");

    // Changed elsewhere: the add is refused once (412), then sent against the new revision.
    fake.touch ("/v1/playlists/" + uuid + "/tracks");
    result = -1;
    manager.addItemToPlaylist (own->getUuidText(), album->getTrack (5)->getUuidText(), result);
    EXPECT_EQ (result, 0);
    EXPECT_EQ (fake.playlistTrackIds (uuid).size(), 4u);
    EXPECT_EQ (own->getNumTracks(), 4);

    // A track that is not in the list is not removed, and nothing is sent.
    const auto deletes = fake.getRequests().size();
    EXPECT_FALSE (manager.removeTrackFromTidalPlaylist (own, "no-such-track"));
    EXPECT_EQ (fake.getRequests().size(), deletes);
}

TEST_F (TidalLibraryTest, TheLibrarySignsInOnceForABrowseOfEveryListASearchAndAnOpenedList)
{
    OFPPlaylistManager manager;
    manager.initialise();

    for (int kind : { 2, 6, 9, 50, 3, 7, 5, 27, 28 })
        EXPECT_TRUE (manager.loadTidalCollectionPages (node (manager, kind), 2147483647)) << kind;

    EXPECT_TRUE (manager.loadTidalCollectionPagesByPath (node (manager, 26), 2147483647));
    CTrackList* tracks = nullptr;
    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        tracks = tidalRoot (manager)->findOrCreateTrackList (getCategoryName (29), 29);
    }
    EXPECT_TRUE (manager.loadTidalTrackListPages (tracks, 2147483647));
    EXPECT_TRUE (manager.searchTidal ("Mara", {}, 0, true));
    ASSERT_TRUE (manager.buildTidalBrowseNodes (8, 0, {}));
    ASSERT_TRUE (waitFor ([&] { return ! manager.updateTidalBusy(); }));

    EXPECT_EQ (sent ("/v1/login/username").size(), 1u);
}

TEST_F (TidalLibraryTest, AnAlbumThatComesBackEmptyIsFoundAgainUnderItsNewIdAmongTheArtistsAlbums)
{
    const int reissued = fake.reissueAlbum (502);
    ASSERT_NE (reissued, 0);
    OFPPlaylistManager manager;
    CTrackList* album = nullptr;
    CTrackList* mine = nullptr;
    {
        const juce::ScopedLock sl (manager.getLibraryLock());

        for (auto [list, kind] : { std::pair { &album, 9 }, std::pair { &mine, 28 } })
        {
            *list = node (manager, kind)->findOrCreateTrackList ("Album 2 of Mara Velde", 0);
            (*list)->setTidalAlbumId ("502");
            (*list)->setTidalArtistId ("2");
            (*list)->m_numTracks = 10;
            (*list)->m_libraryLocation = kSourceTidal;
        }
    }

    manager.loadTidalTrackList (album, false);
    EXPECT_EQ (album->getNumTracks(), 10);
    EXPECT_EQ (album->getTidalAlbumId(), juce::String (reissued));
    EXPECT_EQ (sent ("/v1/artists/2/albums").size(), 1u);
    EXPECT_EQ (sent ("/v1/albums/" + juce::String (reissued) + "/tracks").size(), 1u);

    // One of the user's own albums gets no second attempt.
    manager.loadTidalTrackList (mine, false);
    EXPECT_EQ (mine->getNumTracks(), 0);
    EXPECT_EQ (mine->getTidalAlbumId(), "502");
    EXPECT_EQ (sent ("/v1/artists/2/albums").size(), 1u);
}

TEST_F (TidalLibraryTest, LoadAllFetchesTheTracksOfTheFavouriteArtistsAlbumsAndEachGenresListsThroughTheGenreScan)
{
    OFPPlaylistManager manager;
    manager.initialise();
    ASSERT_TRUE (manager.loadAllFromTidal());
    ASSERT_TRUE (waitFor ([&] { return ! manager.isLoadingAllFromTidal(); }));

    const juce::ScopedLock sl (manager.getLibraryLock());
    auto* artists = node (manager, 27);
    ASSERT_EQ (artists->getChildren().size(), 2u);

    for (auto& artist : artists->getChildren())
    {
        ASSERT_FALSE (artist->getTrackLists().empty()) << artist->Name;

        for (auto& album : artist->getTrackLists())
            EXPECT_GT (album->getNumTracks(), 0) << artist->Name << ": " << album->getName();

        // The artist node keeps the id of the last album its page named.
        EXPECT_EQ (artist->m_tidalUuid, artist->getTrackLists().back()->getTidalAlbumId()) << artist->Name;
    }

    // The genre list once; the first three genres' lists each filled.
    EXPECT_EQ (sent ("/v1/genres").size(), 1u);

    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (node (manager, 12)->getChildren()[(size_t) i]->getTrackLists().empty()) << i;
}

TEST_F (TidalLibraryTest, AFavouriteChangeFetchesItsNodeAgainAndManyRequestsSaveTheTidalDataInTheBackground)
{
    OFPPlaylistManager manager;
    manager.initialise();
    CTrackList* tracks = nullptr;
    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        tracks = tidalRoot (manager)->findOrCreateTrackList (getCategoryName (29), 29);
    }
    ASSERT_TRUE (manager.loadTidalTrackListPages (tracks, 2147483647));
    ASSERT_EQ (tracks->getNumTracks(), 3);
    const auto reads = sent ("/v1/users/4242/favorites/tracks").size();

    // A removal: "My Tracks" is fetched again after the service took it.
    manager.removeTidalFavoriteTrack (tracks->getTrack (0));
    ASSERT_TRUE (waitFor ([&] { return ! manager.updateTidalBusy(); }));
    EXPECT_EQ (fake.favouriteIds ("tracks").size(), 2u);
    const auto after = sent ("/v1/users/4242/favorites/tracks");
    ASSERT_GT (after.size(), reads);
    EXPECT_EQ (after.back().method, "GET");
    EXPECT_EQ (tracks->getNumTracks(), 2);

    // An artist made a favourite while "My Artists" is shown: it is fetched again.
    ASSERT_TRUE (manager.buildTidalBrowseNodes (27, 0, {}));
    ASSERT_TRUE (waitFor ([&] { return ! manager.updateTidalBusy(); }));
    manager.showCollection (node (manager, 27), false);
    const auto artistReads = sent ("/v1/users/4242/favorites/artists").size();
    manager.addTidalFavoriteArtist ("3");
    ASSERT_TRUE (waitFor ([&] { return ! manager.updateTidalBusy() && sent ("/v1/users/4242/favorites/artists").size() > artistReads + 1; }));
    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        EXPECT_EQ (node (manager, 27)->getChildren().size(), 3u);
    }

    // The Tidal data is written in the background after 501 requests.
    const auto file = manager.getLibraryFile ("tidal");
    file.deleteFile();

    for (int i = 0; i < 501; ++i)
        manager.loadTidalTrackListPages (tracks, 2147483647);

    EXPECT_TRUE (waitFor ([&] { return file.existsAsFile(); }));
}

// An iTunes import that ends while everything is being loaded from Tidal is not
// saved under that run (neither by the import's end nor by the save-after-change
// timer); once the run has ended the import is written.
TEST_F (TidalLibraryTest, AnITunesImportEndingDuringALoadOfEverythingIsSavedOnceThatLoadHasEnded)
{
    const auto song = TestEnvironment::home().getChildFile ("iTunes Media/Artist/Album/01 Song.wav");
    song.getParentDirectory().createDirectory();
    {
        juce::AudioBuffer<float> silence (2, 4410);
        silence.clear();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (song.createOutputStream().release(), 44100, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    }
    const auto plist = TestEnvironment::home().getChildFile ("iTunes Music Library.xml");
    ASSERT_TRUE (plist.replaceWithText (ITunesPlist::makePlist (
        { { 1, ITunesPlist::fileAddress (song.getFullPathName()), "Song", "Artist", "Album", "WAV audio file" } }, {})));

    if (getAudioFormatManager().getNumKnownFormats() == 0)
        registerAudioFormats();

    // Started as the program starts it: the library read, changes saved as they come.
    OFPPlaylistManager manager;
    manager.initialise();
    manager.loadAll();
    const auto localFile = OFPPlaylistManager::getLibraryFile ("local");
    localFile.deleteFile();

    // The service answers nothing for as long as the test needs: the run goes on.
    fake.delayRequests ("/v1/", 600000);
    ASSERT_TRUE (manager.loadAllFromTidal());
    ASSERT_TRUE (manager.importITunesLibrary (plist));
    ASSERT_TRUE (waitFor ([&] { return ! manager.isITunesImportRunning() && manager.getLocalTracks()->getNumTracks() == 1; }));

    // Three save periods with the run still going: nothing written.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 3 * OFPPlaylistManager::kSaveAfterChangeMs);
    ASSERT_TRUE (manager.isLoadingAllFromTidal());
    EXPECT_FALSE (localFile.existsAsFile());

    // The service goes away, the run ends, and the import is saved.
    fake.stop();
    ASSERT_TRUE (waitFor ([&] { return ! manager.isLoadingAllFromTidal(); }));
    EXPECT_TRUE (waitFor ([&] { return localFile.existsAsFile() && localFile.loadFileAsString().contains ("01 Song.wav"); }));
}
