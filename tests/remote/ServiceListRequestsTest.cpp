// Albums, playlists and artists of the streaming services that the library
// holds without their tracks (a browse lists them; their tracks come when they
// are opened), played and added to playlists through the REST API as the web
// interface does it, and the pictures that search results and the queue give
// for local tracks. The real server and coordinator on loopback, a library on
// a running chain, and the fake Tidal and Qobuz services the settings name.
#include "tests/remote/ServiceFakesFixture.h"

#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistCollection.h"
#include "remote/coordinator/QobuzPlayback.h"

using namespace CoordinatorTest;

namespace
{
class ServiceListRequestsTest : public ServiceFakesFixture
{
protected:
    void SetUp() override
    {
        ServiceFakesFixture::SetUp();
        library.setQobuzHooks (&qobuzLibraryHooks());
    }

    void TearDown() override
    {
        http.reset();
        restarted.reset();
        library.setQobuzHooks (nullptr);
        library.setArtworkManager (nullptr);
        ServiceFakesFixture::TearDown();
    }

    // A node under "Tidal" or "Qobuz" as a browse makes it.
    OFPPlaylistCollection& serviceNode (bool qobuzNode, const juce::String& name, int kind)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* root = qobuzNode ? library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz)
                               : library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        return *library.findOrCreateCollection (root, name, kind);
    }

    // An album or playlist as a browse lists it: its service's id, no tracks.
    juce::String unfetchedList (const juce::String& item)
    {
        const auto qobuzItem = item == "Qobuz album";
        auto& node = qobuzItem ? serviceNode (true, "Favorite Albums", 61)
                               : serviceNode (false, getCategoryName (item == "Tidal playlist" ? 7 : 2), item == "Tidal playlist" ? 7 : 2);
        const juce::ScopedLock lock (library.getLibraryLock());
        auto list = std::make_unique<CTrackList>();
        list->setName (item);
        list->m_libraryLocation = qobuzItem ? kSourceQobuz : kSourceTidal;

        if (item == "Tidal playlist")
            list->setTidalPlaylistUuid ("c0ffee00-0000-4000-8000-000000000001");
        else
            list->setTidalAlbumId (qobuzItem ? juce::String (FakeQobuzServer::kAlbumId) : juce::String ("504"));

        const auto id = list->getUuidText();
        node.getTrackLists().push_back (std::move (list));
        return id;
    }

    // A favourite Tidal artist as the favourites list gives it: no albums yet.
    juce::String unfetchedArtist()
    {
        auto& artists = serviceNode (false, getCategoryName (27), 27);
        const juce::ScopedLock lock (library.getLibraryLock());
        auto artist = std::make_unique<OFPPlaylistCollection> (&library);
        artist->Name = "Mara Velde";
        artist->ArtistId = "2";
        artist->m_libraryLocation = kSourceTidal;
        const auto id = artist->getUuidText();
        artists.getChildren().push_back (std::move (artist));
        return id;
    }

    // A local playlist; with a track of this computer when `withTrack`.
    juce::String localPlaylist (const char* name, bool withTrack = false)
    {
        int status = 0;
        (*http)->manager->onCreatePlaylist (name, status);
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* list = library.getLocalPlaylists()->findTrackListByName (name);

        if (withTrack)
            list->addTrack (wavTrack ("Home Recording", 1));

        return list->getUuidText();
    }

    int tracksOf (const juce::String& listId)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* list = library.findTrackListById (listId);
        return list != nullptr ? list->getNumTracks() : -1;
    }

    static std::string text (const web::json::value& v, const char* field)
    {
        return v.has_field (field) && v.at (field).is_string() ? v.at (field).as_string() : std::string();
    }

    // The player quits, saving what the quit saves, and starts again on the
    // same settings folder: a new library read from its files and a new
    // coordinator, signed in to Qobuz anew.
    void restart()
    {
        http.reset();
        library.saveLibrary ("all", false);
        library.shutdown ("all", false);
        resetQobuzClient();

        restarted = std::make_unique<OFPPlaylistManager>();
        restarted->initialise();
        restarted->setQobuzHooks (&qobuzLibraryHooks());
        restarted->loadAll();
        http = std::make_unique<HttpChain>();
        (*http)->useLibrary (*restarted);
        (*http)->manager->listenToLibrary();
    }

    // The per-genre nodes under the genre set's "Playlists" (12) or "Albums"
    // (13): each genre's name and the number of lists it holds.
    using GenreNode = std::pair<juce::String, size_t>;
    std::vector<GenreNode> genreNodes (int kind)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        std::vector<GenreNode> nodes;

        if (auto* node = library.findOrCreateCollection (nullptr, "Tidal", kKindTidal)->findChildByKind (kind))
            for (auto& genre : node->getChildren())
                nodes.emplace_back (genre->Name, genre->getTrackLists().size());

        return nodes;
    }

    std::unique_ptr<OFPPlaylistManager> restarted;
};
} // namespace

// A Tidal album or playlist, and a Qobuz album, whose tracks were never
// fetched: playing it fetches them and the player gets them, from the first.
TEST_F (ServiceListRequestsTest, PlayingAServiceListNeverOpenedFetchesItsTracksAndPlaysThem)
{
    const auto folder = TestEnvironment::home().getChildFile ("streams");
    folder.createDirectory();
    ASSERT_TRUE (FakeTidalServer::writeStreamFile (folder.getChildFile ("stream.flac"), 30.0, 440.0).existsAsFile());
    tidal.setStreamFile (folder.getChildFile ("stream.flac"));

    const struct
    {
        const char* item;
        const char* request; // "setPlaybackItem" (a card's play button) or "playback/play"
        int tracks;
    } cases[] = {
        { "Tidal album", "setPlaybackItem", 10 },
        { "Tidal playlist", "setPlaybackItem", 15 },
        { "Qobuz album", "setPlaybackItem", 2 },
        { "Tidal album", "playback/play", 10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.item) + " by " + c.request);
        const auto id = unfetchedList (c.item).toStdString();
        const auto reply = std::string (c.request) == "playback/play"
                               ? http->get ("/playback/play?item=1&itemid=:" + id)
                               : http->get ("/setPlaybackItem?uuid=" + id + "&play=1&sortBy=0&reverseSort=0&parentuuid=");
        EXPECT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (tracksOf (id), c.tracks);

        // The queue is the list's tracks, and the first of them starts.
        juce::String first;
        {
            const juce::ScopedLock lock (library.getLibraryLock());
            if (auto* list = library.findTrackListById (id); list != nullptr && list->getNumTracks() > 0)
                first = list->getTrack (0)->getTitle();
        }
        ASSERT_TRUE (first.isNotEmpty());
        EXPECT_TRUE ((*http)->waitFor ([&] {
            const auto queue = http->get ("/getNowPlaying").json();
            const auto state = http->get ("/getHeartbeat").json().at ("playState");
            return queue.is_array() && (int) queue.size() == c.tracks
                   && state.at ("currentTrackName").as_string() == first.toStdString();
        }, 20000)) << first;
    }
}

// Adding an album, playlist or artist whose tracks were never fetched to a
// playlist adds its tracks; a streaming playlist's local companion starts with
// the playlist's own tracks; a list that stays empty adds nothing and says so.
TEST_F (ServiceListRequestsTest, AddingAServiceListNeverOpenedAddsItsFetchedTracks)
{
    const struct
    {
        const char* item;
        int status;
        int added;
    } cases[] = {
        { "Tidal album", 200, 10 },
        { "Tidal playlist", 200, 15 },
        { "Qobuz album", 200, 2 },
        { "Tidal artist", 200, 20 }, // two albums of ten tracks
        { "empty local playlist", 401, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        // A playlist of this computer's tracks takes the service's tracks as they are.
        const auto target = localPlaylist ((juce::String ("Mix for ") + c.item).toRawUTF8(), true);
        const auto item = std::string (c.item) == "Tidal artist" ? unfetchedArtist()
                        : std::string (c.item) == "empty local playlist" ? localPlaylist ("Nothing yet")
                                                                          : unfetchedList (c.item);
        const auto reply = http->get ("/addItemToPlaylist?playlistUuid=" + target.toStdString() + "&itemUuid=" + item.toStdString());
        EXPECT_EQ (reply.status, c.status) << reply.body;
        EXPECT_EQ (tracksOf (target), 1 + c.added);
    }

    // A local track added to a user's Tidal playlist never opened goes to the
    // playlist's local companion, which starts with the playlist's tracks.
    juce::String tidalPlaylist, local;
    {
        auto& mine = serviceNode (false, getCategoryName (26), 26);
        const juce::ScopedLock lock (library.getLibraryLock());
        auto list = std::make_unique<CTrackList>();
        list->setName ("My Road Trip");
        list->m_playlistId = 25;
        list->m_libraryLocation = kSourceTidal;
        list->setTidalPlaylistUuid ("beef0000-0000-4000-8000-000000000001");
        tidalPlaylist = list->getUuidText();
        mine.getTrackLists().push_back (std::move (list));

        auto track = wavTrack ("Home Recording", 1);
        library.getLocalTracks()->addTrack (track);
        local = track->getUuidText();
    }

    EXPECT_EQ (http->get ("/addItemToPlaylist?playlistUuid=" + tidalPlaylist.toStdString() + "&itemUuid=" + local.toStdString()).status, 200);
    const juce::ScopedLock lock (library.getLibraryLock());
    auto* companion = library.getLocalPlaylists()->findTrackListByName ("My Road Trip (local)");
    ASSERT_NE (companion, nullptr);
    juce::StringArray titles;
    for (const auto& track : companion->getTrackVector())
        titles.add (track->getTitle());
    ASSERT_EQ (companion->getNumTracks(), 4) << titles.joinIntoString (", ");
    EXPECT_EQ (companion->getTrack (3)->getTitle(), "Home Recording");
}

// Undoing an add to the user's own Tidal playlist: a refusal says whose it
// was, the service's (it failed or did not answer) or the player's (no such
// track in the list), and the track stays in the list until Tidal removes it.
TEST_F (ServiceListRequestsTest, ARemovalFromATidalPlaylistSaysWhetherTidalOrThePlayerRefusedIt)
{
    auto& mine = serviceNode (false, getCategoryName (26), 26);
    ASSERT_TRUE (library.loadTidalCollectionPagesByPath (&mine, 2147483647));
    juce::String own;
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* list = mine.findTrackListByName ("My Road Trip");
        ASSERT_NE (list, nullptr);
        own = list->getUuidText();
    }

    // Opened as the page opens it: its tracks are fetched.
    ASSERT_EQ (http->get ("/library/trackv2?id=" + own.toStdString() + "&index=-1&count=-1&sortBy=0&reverseSort=0").status, 200);
    ASSERT_EQ (tracksOf (own), 3);
    juce::String last;
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        last = library.findTrackListById (own)->getTrack (2)->getUuidText();
    }
    const auto remove = [&] (const juce::String& item)
    { return http->get ("/removeItemFromPlaylist?playlistUuid=" + own.toStdString() + "&itemUuid=" + item.toStdString()); };

    tidal.failRequests ("/v1/playlists/", FakeTidalServer::Failure());
    auto reply = remove (last);
    EXPECT_EQ (reply.status, 401);
    EXPECT_EQ (reply.json(), web::json::value::string ("handleRemoveItemFromPlaylist FAILED")) << reply.body;
    EXPECT_EQ (reply.refusedBy, "service");
    EXPECT_EQ (tracksOf (own), 3) << "the track stays until Tidal removes it";

    tidal.clearFailures();
    reply = remove (juce::Uuid().toString());
    EXPECT_EQ (reply.status, 401);
    EXPECT_EQ (reply.refusedBy, "player");

    reply = remove (last);
    EXPECT_EQ (reply.status, 200) << reply.body;
    EXPECT_EQ (reply.refusedBy, "");
    EXPECT_EQ (tracksOf (own), 2);
}

// A local track's picture in search results and in the queue is the library's
// look-up: the picture the artwork index holds for it (its thumbnail), or the
// default picture, not only a picture already noted on the track.
TEST_F (ServiceListRequestsTest, SearchResultsAndTheQueueShowTheLibrarysPictureOfALocalTrack)
{
    OFPArtworkManager artwork;
    artwork.writeDefaultImages();
    library.setArtworkManager (&artwork);

    juce::Image image (juce::Image::RGB, 300, 300, true);
    juce::Graphics (image).fillAll (juce::Colours::teal);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    const auto* bytes = static_cast<const unsigned char*> (png.getData());
    auto* record = artwork.addArtworkFromData ({ bytes, bytes + png.getDataSize() }, "Coastline", "Aurora Fields", "Northern Lights");
    ASSERT_NE (record, nullptr);

    juce::String albumId;
    {
        std::vector<CTrack::Ptr> tracks;

        for (auto* title : { "Coastline", "Undertow" })
        {
            auto track = wavTrack (title, 1);
            track->setArtist ("Aurora Fields");
            track->setAlbumArtist ("Aurora Fields");
            track->setAlbum ("Northern Lights");
            // Scanned with a picture, which was not noted on the track.
            track->m_containsArtwork = juce::String (title) == "Coastline";
            tracks.push_back (track);
        }

        library.addToLocalTracks (tracks);
        library.fileNewTracks (tracks);
        const juce::ScopedLock lock (library.getLibraryLock());
        albumId = library.getLocalAlbums()->findTrackListByName ("Northern Lights")->getUuidText();
    }

    const auto pictureOf = [] (const web::json::value& tracks, const std::string& title)
    {
        for (const auto& track : tracks.as_array())
            if (text (track, "name") == title)
                return text (track, "artwork");

        return std::string ("(no such track)");
    };

    const auto searched = http->get ("/search?which=tracks&searchTerm=aurora&index=0&count=10").json();
    ASSERT_TRUE (searched.is_array());
    const auto coastline = pictureOf (searched, "Coastline");
    EXPECT_TRUE (juce::File (coastline).existsAsFile()) << coastline;
    EXPECT_TRUE (coastline == record->getThumbFilepath().toStdString() || coastline == record->getFilePath().toStdString()) << coastline;
    EXPECT_EQ (pictureOf (searched, "Undertow"), OFPArtworkManager::getDefaultTrackArtFile().toStdString());

    EXPECT_EQ (http->get ("/setPlaybackItem?uuid=" + albumId.toStdString() + "&play=1&sortBy=0&reverseSort=0&parentuuid=").status, 200);
    web::json::value queue;
    ASSERT_TRUE ((*http)->waitFor ([&] {
        queue = http->get ("/getNowPlaying").json();
        return queue.is_array() && queue.size() == 2;
    }, TestEnvironment::kHangBoundMs));
    EXPECT_EQ (pictureOf (queue, "Coastline"), coastline);
    EXPECT_EQ (pictureOf (queue, "Undertow"), OFPArtworkManager::getDefaultTrackArtFile().toStdString());
}

// The user's favourites from wherever the interface shows an item: a track of
// an album page, an album, an artist's page and a playlist of Tidal, and a
// Qobuz track, are made favourites at the service and removed there again by
// the copy the page shows; the item's record says which it is. A removal the
// service refuses fails.
// A page opened on the user's Qobuz playlist (a bookmark, the phone remote left
// open) names it by the id the playlists page gave: after a restart that id
// still opens the same playlist, and reading the playlists again keeps it.
TEST_F (ServiceListRequestsTest, AQobuzPlaylistKeepsItsIdAcrossARestart)
{
    library.loadAll(); // as the program starts: the library files read

    const auto qobuzPlaylistId = [this]
    {
        const auto reply = http->get ("/getLibrary?id=44&index=0&count=50&sortBy=1&reverseSort=0&filter=qobuz");
        EXPECT_EQ (reply.status, 200) << reply.body;
        const auto page = reply.json();

        if (page.has_field ("tracks"))
            for (const auto& item : page.at ("tracks").as_array())
                if (text (item, "name") == "Evening Mix")
                    return text (item, "id");

        ADD_FAILURE() << "no Evening Mix in " << reply.body;
        return std::string();
    };

    const auto opened = [this] (const std::string& id)
    {
        const auto info = http->get ("/library/playlistInfo?id=" + id);
        EXPECT_EQ (info.status, 200) << info.body;
        const auto json = info.json();
        std::vector<std::string> names { json.is_array() && json.size() == 1 ? text (json.at (0), "name") : std::string() };
        const auto tracks = http->get ("/library/trackv2?id=" + id + "&index=-1&count=-1&sortBy=0&reverseSort=0").json();

        if (tracks.has_field ("tracks"))
            for (const auto& track : tracks.at ("tracks").as_array())
                names.push_back (text (track, "name"));

        return names;
    };

    const auto id = qobuzPlaylistId();
    ASSERT_FALSE (id.empty());
    const auto before = opened (id);
    ASSERT_EQ (before, (std::vector<std::string> { "Evening Mix", "Aurora Overture", "Tidewater" }));

    restart();
    EXPECT_EQ (opened (id), before);
    EXPECT_EQ (qobuzPlaylistId(), id);

    // Once more, with the playlists read again first.
    restart();
    EXPECT_EQ (qobuzPlaylistId(), id);
    EXPECT_EQ (opened (id), before);
}

TEST_F (ServiceListRequestsTest, AnItemBecomesAFavouriteAndIsRemovedAgainFromWhereItIsShown)
{
    juce::String albumId, trackId, listAlbumId, artistId, playlistId, qobuzTrack;
    {
        auto& featured = serviceNode (false, getCategoryName (2), 2);
        auto& artists = serviceNode (false, getCategoryName (5), 5);
        auto& playlists = serviceNode (false, getCategoryName (7), 7);
        const juce::ScopedLock lock (library.getLibraryLock());

        auto* album = featured.findOrCreateTrackList ("Album 3 of Ostinato Trio", 2);
        album->m_libraryLocation = kSourceTidal;
        album->setTidalAlbumId ("503");
        CTrack::Ptr track (new CTrack());
        track->setTitle ("Song 1 (Album 3 of Ostinato Trio)");
        track->setTidalId ("1021");
        track->m_libraryLocation = kSourceTidal;
        album->addTrack (track);
        albumId = album->getUuidText();
        trackId = track->getUuidText();

        auto* other = featured.findOrCreateTrackList ("Album 4 of Glass Harbour", 2);
        other->m_libraryLocation = kSourceTidal;
        other->setTidalAlbumId ("504");
        listAlbumId = other->getUuidText();

        auto artist = std::make_unique<OFPPlaylistCollection> (&library);
        artist->Name = "Ostinato Trio";
        artist->ArtistId = "3";
        artist->m_libraryLocation = kSourceTidal;
        artistId = artist->getUuidText();
        artists.getChildren().push_back (std::move (artist));

        auto* playlist = playlists.findOrCreateTrackList ("Electronic Essentials", 7);
        playlist->m_libraryLocation = kSourceTidal;
        playlist->setTidalPlaylistUuid ("c0ffee00-0000-4000-8000-000000000003");
        playlistId = playlist->getUuidText();

        auto* qobuzFavourites = library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz)->findOrCreateTrackList ("Favorite Tracks", 60);
        CTrack::Ptr fromQobuz (new CTrack());
        fromQobuz->setTitle ("Aurora Overture");
        fromQobuz->setTidalId (juce::String (FakeQobuzServer::kTrackId));
        fromQobuz->m_libraryLocation = kSourceQobuz;
        qobuzFavourites->addTrack (fromQobuz);
        qobuzTrack = fromQobuz->getUuidText();
    }

    const auto favouriteOnAlbumPage = [&]
    {
        const auto reply = http->get ("/library/trackv2?id=" + albumId.toStdString() + "&index=-1&count=-1&sortBy=0&reverseSort=0").json();
        const auto& tracks = reply.at ("tracks");
        return tracks.size() == 1 && tracks.at (0).has_field ("favorite") ? tracks.at (0).at ("favorite").as_integer() : -1;
    };

    const auto holds = [this] (const char* what, const char* id)
    {
        const auto ids = tidal.favouriteIds (what);
        return std::find (ids.begin(), ids.end(), juce::String (id)) != ids.end();
    };

    EXPECT_EQ (favouriteOnAlbumPage(), 0);

    const struct
    {
        const char* name;
        int type;
        juce::String id;
        const char* deleteKind;
        const char* what;
        const char* serviceId;
    } cases[] = {
        { "a track of an album page", 0, trackId, "29", "tracks", "1021" },
        { "an album", 1, listAlbumId, "28", "albums", "504" },
        { "an artist's page", 2, artistId, "27", "artists", "3" },
        { "a playlist", 3, playlistId, "26", "playlists", "c0ffee00-0000-4000-8000-000000000003" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (http->get ("/library/addtomymusic?type=" + std::to_string (c.type) + "&id=" + c.id.toStdString()).status, 200);
        EXPECT_TRUE ((*http)->waitFor ([&] { return holds (c.what, c.serviceId); }, TestEnvironment::kHangBoundMs));
        ASSERT_TRUE ((*http)->waitFor ([&] { return ! library.isTidalChangePending(); }, TestEnvironment::kHangBoundMs));

        if (c.type == 0)
        {
            EXPECT_EQ (favouriteOnAlbumPage(), 1);
        }

        const auto remove = [&] { return http->get ("/deleteItem?uuid=" + std::string (c.deleteKind) + "&id=" + c.id.toStdString()
                                                    + "&removeFromComputer=false"); };
        const auto removed = remove();
        EXPECT_EQ (removed.status, 200) << removed.body;
        EXPECT_FALSE (holds (c.what, c.serviceId));

        if (c.type == 0)
        {
            EXPECT_EQ (favouriteOnAlbumPage(), 0);
        }

        // Removed already: the service refuses, and so does the request.
        EXPECT_EQ (remove().status, 401);
    }

    // The shown items themselves stay where they were shown.
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        EXPECT_NE (library.findTrackByUuid (trackId), nullptr);
        EXPECT_NE (library.findTrackListById (listAlbumId), nullptr);
        EXPECT_NE (library.findCollectionById (artistId), nullptr);
        EXPECT_NE (library.findTrackListById (playlistId), nullptr);
    }

    // A Qobuz favourite in the merged tracks is removed at Qobuz.
    const auto reply = http->get ("/deleteItem?uuid=40&id=" + qobuzTrack.toStdString() + "&removeFromComputer=false");
    EXPECT_EQ (reply.status, 200) << reply.body;
    const auto deletes = qobuz.requestsTo ("favorite/delete");
    ASSERT_EQ (deletes.size(), 1u);
    EXPECT_EQ (FakeQobuzServer::queryParameter (deletes[0], "track_ids"), std::to_string (FakeQobuzServer::kTrackId));
    const juce::ScopedLock lock (library.getLibraryLock());
    EXPECT_EQ (library.findTrackByUuid (qobuzTrack), nullptr);
}

// An artist made a favourite while the Artists page shows the user's Tidal
// artists: "My Artists" is fetched again once the service has taken the change,
// so that the page's next look holds the artist as the service lists it.
TEST_F (ServiceListRequestsTest, AnArtistMadeAFavouriteWhileTheArtistsPageShowsTidalsIsFetchedAgain)
{
    juce::String artistId;
    {
        auto& recommended = serviceNode (false, getCategoryName (5), 5);
        const juce::ScopedLock lock (library.getLibraryLock());
        auto artist = std::make_unique<OFPPlaylistCollection> (&library);
        artist->Name = "Ostinato Trio";
        artist->ArtistId = "3";
        artist->m_libraryLocation = kSourceTidal;
        artistId = artist->getUuidText();
        recommended.getChildren().push_back (std::move (artist));
    }

    const auto page = http->get ("/getLibrary?id=41&index=0&count=-1&sortBy=1&reverseSort=0&etag=&filter=all");
    ASSERT_EQ (page.status, 200) << page.body;

    const juce::String path ("/v1/users/4242/favorites/artists");
    ASSERT_EQ (http->get ("/library/addtomymusic?type=2&id=" + artistId.toStdString()).status, 200);
    const auto fetchedAfterThePost = [&]
    {
        const auto requests = tidal.requestsTo (path);
        const auto post = std::find_if (requests.begin(), requests.end(), [] (const auto& r) { return r.method == "POST"; });
        return post != requests.end() && std::any_of (post, requests.end(), [] (const auto& r) { return r.method == "GET"; });
    };
    EXPECT_TRUE ((*http)->waitFor (fetchedAfterThePost, TestEnvironment::kHangBoundMs));
    ASSERT_TRUE ((*http)->waitFor ([&] { return ! library.isTidalChangePending() && ! library.updateTidalBusy(); },
                                   TestEnvironment::kHangBoundMs));

    const juce::ScopedLock lock (library.getLibraryLock());
    auto* mine = library.findOrCreateCollection (library.findOrCreateCollection (nullptr, "Tidal", kKindTidal), getCategoryName (27), 27);
    EXPECT_NE (mine->findChildById ("3"), nullptr);
}

// A genre's page and a mood's page as a phone opens them. The genre set keeps
// a node of playlists and one of albums per genre, at the genre's own place, so
// the genre opened first ("Electronic", the third) fills the third nodes, not the
// first; a mood's page brings the playlists of that mood.
TEST_F (ServiceListRequestsTest, AGenresAndAMoodsListsComeFromTheGenreScanIntoTheirOwnNodes)
{
    const auto listed = [&] (const std::string& route, const char* field, const char* name)
    {
        const auto reply = http->get (route).json();
        std::string id;

        if (reply.has_field (field))
            for (const auto& item : reply.at (field).as_array())
                if (item.at ("name").as_string() == name)
                    id = item.at ("id").as_string();

        return id;
    };

    const auto electronic = listed ("/library/genres", "genres", "Electronic");
    ASSERT_FALSE (electronic.empty());
    const auto genre = http->get ("/library/genres?id=" + electronic).json();
    ASSERT_TRUE (genre.has_field ("genre")) << genre.serialize();
    EXPECT_EQ (genre.at ("genre").at ("name").as_string(), "Electronic");
    EXPECT_EQ (genre.at ("genre").at ("playlists").size(), 3u);
    EXPECT_EQ (genre.at ("genre").at ("albums").size(), 4u);
    EXPECT_FALSE (tidal.requestsTo ("/v1/genres/electronic/playlists").empty());
    EXPECT_FALSE (tidal.requestsTo ("/v1/genres/electronic/albums").empty());
    EXPECT_TRUE (tidal.requestsTo ("/v1/genres/jazz/playlists").empty());

    for (const auto kind : { 12, 13 })
    {
        const auto nodes = genreNodes (kind);
        ASSERT_EQ (nodes.size(), 3u) << kind;
        EXPECT_EQ (nodes[0], GenreNode ("Jazz", 0)) << kind;
        EXPECT_EQ (nodes[2].first, "Electronic");
        EXPECT_GT (nodes[2].second, 0u) << kind;
    }

    const auto focus = listed ("/library/mood", "moods", "Focus");
    ASSERT_FALSE (focus.empty());
    const auto mood = http->get ("/library/mood?id=" + focus).json();
    ASSERT_TRUE (mood.has_field ("playlists")) << mood.serialize();
    EXPECT_EQ (mood.at ("playlists").size(), 3u);
    EXPECT_FALSE (tidal.requestsTo ("/v1/moods/focus/playlists").empty());
    EXPECT_TRUE (tidal.requestsTo ("/v1/moods/relax/playlists").empty());
}

// A genre's page asks the service for no more pages than the phone's index and
// count reach (the genre's own nodes hold them, as above); a later request
// reaching further asks for the pages past those held, after revalidating the
// first, and one without a count takes the rest.
TEST_F (ServiceListRequestsTest, AGenresPagesFetchedAreBoundedByTheRequestsIndexAndCount)
{
    tidal.setMaxPageSize (1);
    const auto genres = http->get ("/library/genres").json();
    ASSERT_TRUE (genres.has_field ("genres")) << genres.serialize();
    std::string electronic;

    for (const auto& item : genres.at ("genres").as_array())
        if (item.at ("name").as_string() == "Electronic")
            electronic = item.at ("id").as_string();

    ASSERT_FALSE (electronic.empty());

    const struct
    {
        const char* window; // the request's index and count, or none
        std::vector<int> playlistOffsets, albumOffsets;
        size_t playlists, albums; // of 3 and 4 the service lists
    } steps[] = {
        { "&index=0&count=2", { 0, 1 }, { 0, 1 }, 2, 2 },
        { "&index=2&count=1", { 0, 2 }, { 0, 2 }, 3, 3 },
        { "", { 0 }, { 0, 3 }, 3, 4 },
    };

    size_t playlistsAsked = 0, albumsAsked = 0;
    const auto offsetsSince = [&] (const char* path, size_t& seen)
    {
        std::vector<int> offsets;
        const auto requests = tidal.requestsTo (path);

        for (size_t i = seen; i < requests.size(); ++i)
            offsets.push_back (FakeTidalServer::queryValue (requests[i], "offset").getIntValue());

        seen = requests.size();
        return offsets;
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.window);
        const auto genre = http->get ("/library/genres?id=" + electronic + step.window).json();
        ASSERT_TRUE (genre.has_field ("genre")) << genre.serialize();
        EXPECT_EQ (offsetsSince ("/v1/genres/electronic/playlists", playlistsAsked), step.playlistOffsets);
        EXPECT_EQ (offsetsSince ("/v1/genres/electronic/albums", albumsAsked), step.albumOffsets);
        EXPECT_EQ (genre.at ("genre").at ("playlists").size(), step.playlists);
        EXPECT_EQ (genre.at ("genre").at ("albums").size(), step.albums);
    }

    for (const auto kind : { 12, 13 })
    {
        const auto nodes = genreNodes (kind);
        ASSERT_EQ (nodes.size(), 3u) << kind;
        EXPECT_EQ (nodes[2], GenreNode ("Electronic", kind == 12 ? 3u : 4u));
    }
}
