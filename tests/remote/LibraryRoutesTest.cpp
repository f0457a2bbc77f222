// The library's list and item routes, deletions, favourites and item files as a
// client meets them: the real server and coordinator on loopback, a library on
// a running chain, and the fake Tidal and Qobuz services the settings name.
#include "tests/remote/ServiceFakesFixture.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "platform/Browser.h"
#include "platform/Prompts.h"
#include "tests/support/FakeTidalServer.h"

#include <cstdio>
#include <cstdlib>

using namespace CoordinatorTest;

namespace
{
class LibraryRoutesTest : public ServiceFakesFixture
{
protected:
    void TearDown() override
    {
        Browser::setRevealHandler (nullptr);
        Prompts::setHandler (nullptr);
        ServiceFakesFixture::TearDown();
    }

    OFPPlaylistCollection& tidalNode (int kind)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* root = library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        return *library.findOrCreateCollection (root, getCategoryName (kind), kind);
    }

    // A local album of the three titles, filed as a scan files it; its uuid.
    juce::String addLocalAlbum (const char* artist, const char* album, std::initializer_list<const char*> titles)
    {
        std::vector<CTrack::Ptr> tracks;
        int number = 1;

        for (auto* title : titles)
        {
            auto track = wavTrack (title, 1);
            track->setArtist (artist);
            track->setAlbumArtist (artist);
            track->setAlbum (album);
            track->TrackIndex = number++;
            tracks.push_back (track);
        }

        library.addToLocalTracks (tracks);
        library.fileNewTracks (tracks);
        const juce::ScopedLock lock (library.getLibraryLock());
        return library.getLocalAlbums()->findTrackListByName (album)->getUuidText();
    }

    juce::String trackUuid (const char* title)
    {
        const juce::ScopedLock lock (library.getLibraryLock());

        for (const auto& track : library.getLocalTracks()->getTrackVector())
            if (track->getTitle() == title)
                return track->getUuidText();

        return {};
    }

    // How long a published page is waited for: only a bound for a hang. Behind
    // a service that answers each request a second late, a sanitizer build on a
    // loaded machine took more than 20 s, and the request still running at the
    // test's end then had to be stopped.
    static constexpr int kPublishBoundMs = 180000;

    // The library section's member `name` of the next status delivery that has
    // it; null when none came within the bound.
    web::json::value nextPublished (const std::string& name, int timeoutMs = kPublishBoundMs)
    {
        web::json::value found;
        http->waitForStatus ([&] (const web::json::value& document)
                             {
                                 if (! document.has_field ("library") || ! document.at ("library").has_field (name))
                                     return false;

                                 found = document.at ("library").at (name);
                                 return true;
                             },
                             timeoutMs);
        return found;
    }

    // Whether any status delivery within `ms` has the library member `name`.
    bool publishedWithin (const std::string& name, int ms)
    {
        return ! nextPublished (name, ms).is_null();
    }

    static std::string text (const web::json::value& v, const char* field)
    {
        return v.has_field (field) && v.at (field).is_string() ? v.at (field).as_string() : std::string();
    }

    int libraryMessage (int which)
    {
        return (int) library.getMessages()->getParamValue (which)->getValueFromAnyThread();
    }

};
} // namespace

TEST_F (LibraryRoutesTest, ATidalListNotLoadedIsFetchedThenPublishedByTheDeferredRequest)
{
    // Nothing yet: the request starts the fetch and its reply holds no tracks.
    const auto first = http->get ("/library/tracks?index=0&count=50&source=1");
    ASSERT_EQ (first.status, 200);
    EXPECT_FALSE (first.json().is_object() && first.json().has_field ("tracks")) << first.body;

    // The library reports the fetch done; the request runs again and publishes.
    const auto tracks = nextPublished ("tracks");
    ASSERT_TRUE (tracks.is_array());

    juce::String listId;
    std::vector<juce::String> uuids;

    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* list = library.findTrackListByKind (4);
        ASSERT_NE (list, nullptr);
        listId = list->getUuidText();

        for (const auto& track : list->getTrackVector())
            uuids.push_back (track->getUuidText());
    }

    ASSERT_EQ (tracks.size(), juce::jmin ((size_t) 50, uuids.size()));

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        EXPECT_EQ (text (tracks.at (i), "id"), (uuids[i] + ":" + listId).toStdString());
        EXPECT_EQ (tracks.at (i).at ("source").as_integer(), 1);
    }

    // A page of the loaded list is answered at once, from its index.
    const auto page = http->get ("/library/tracks?index=10&count=5&source=1").json();
    ASSERT_TRUE (page.has_field ("tracks"));
    ASSERT_EQ (page.at ("tracks").size(), 5u);
    EXPECT_EQ (text (page.at ("tracks").at (0), "id"), (uuids[10] + ":" + listId).toStdString());
}

TEST_F (LibraryRoutesTest, ALaterListRequestReplacesTheDeferredOne)
{
    // The service is slow enough that the first fetch is still running when the
    // second request comes (on a slow machine it could otherwise end before, and
    // the first request would rightly be answered).
    tidal.delayRequests ("/v1/", 1000);
    EXPECT_EQ (http->get ("/library/tracks?index=0&count=20&source=0").status, 200);
    EXPECT_EQ (http->get ("/library/albums?index=0&count=20&source=2").status, 200);

    // Only the later request is answered when the library is done.
    bool tracksPublished = false;
    web::json::value albums;
    http->waitForStatus ([&] (const web::json::value& document)
                         {
                             if (! document.has_field ("library"))
                                 return false;

                             const auto& section = document.at ("library");
                             tracksPublished = tracksPublished || section.has_field ("tracks");

                             if (! section.has_field ("albums"))
                                 return false;

                             albums = section.at ("albums");
                             return true;
                         },
                         kPublishBoundMs);

    ASSERT_TRUE (albums.is_array());
    ASSERT_GT (albums.size(), 0u);
    EXPECT_NE (text (albums.at (0), "name"), "No Album");
    EXPECT_EQ (albums.at (0).at ("source").as_integer(), 2);
    EXPECT_FALSE (tracksPublished || publishedWithin ("tracks", 1500));
}

// List requests run at once, and each replaces the Tidal fetch of the one before;
// a fetch's end also runs the waiting request again. Two of them could each stop
// the fetch in place and then start their own: the second start stopped the
// first's fetch while holding the lock that fetch takes before it ends, and the
// request (and the server's stop at quit) hung. Rounds of requests of two kinds
// sent together behind a service of varying slowness vary which request starts
// its fetch when.
TEST_F (LibraryRoutesTest, ListRequestsSentTogetherAreAllAnswered)
{
    constexpr int kRounds = 16, kTogether = 6;

    for (int round = 0; round < kRounds; ++round)
    {
        tidal.delayRequests ("/v1/", (round % 4) * 60);
        std::vector<std::future<HttpReply>> replies;
        for (int i = 0; i < kTogether; ++i)
            replies.push_back (http->getLater (i % 2 == 0 ? "/library/tracks?index=0&count=20&source=0"
                                                          : "/library/albums?index=" + std::to_string (i) + "&count=20&source=2"));

        for (auto& reply : replies)
        {
            if (reply.wait_for (std::chrono::milliseconds (TestEnvironment::kHangBoundMs)) != std::future_status::ready)
            {
                // A request that never ends would hold the server's stop too.
                ADD_FAILURE() << "a list request of round " << round << " was never answered";
                std::fflush (nullptr);
                std::_Exit (1);
            }
            EXPECT_EQ (reply.get().status, 200) << "round " << round;
        }
    }
}

TEST_F (LibraryRoutesTest, AServiceAlbumListWithoutAnAccountAnswersOneNotLoggedInRecord)
{
    CAppSettings::getInstance()->setTidalUserName ({});
    CAppSettings::getInstance()->setQobuzUserName ({});

    for (const auto source : { 0, 1, 2, 12 })
    {
        SCOPED_TRACE (source);
        const auto reply = http->get ("/library/albums?index=0&count=50&source=" + std::to_string (source)).json();
        ASSERT_TRUE (reply.has_field ("albums")) << reply.serialize();
        const auto& albums = reply.at ("albums");
        ASSERT_EQ (albums.size(), 1u);
        EXPECT_EQ (text (albums.at (0), "name"), "User not logged to account");
        EXPECT_EQ (albums.at (0).at ("source").as_integer(), source);
    }

    EXPECT_TRUE (tidal.getRequests().empty());
}

TEST_F (LibraryRoutesTest, AQobuzFeaturedListIsAskedFor500FromTheIndexWhateverTheCount)
{
    qobuz.setGeneratedLists (1200, 0, 0);

    for (const auto& [index, firstName] : { std::pair { 0, "Featured Album 1" }, std::pair { 500, "Featured Album 501" } })
    {
        SCOPED_TRACE (index);
        const auto before = qobuz.requestsTo ("album/getFeatured").size();
        const auto reply = http->get ("/library/albums?count=10&source=12&index=" + std::to_string (index)).json();

        const auto asked = qobuz.requestsTo ("album/getFeatured");
        ASSERT_EQ (asked.size(), before + 1);
        EXPECT_EQ (FakeQobuzServer::queryParameter (asked.back(), "offset"), std::to_string (index));
        EXPECT_EQ (FakeQobuzServer::queryParameter (asked.back(), "limit"), "500");

        // The page is answered from the index, as the source's records.
        ASSERT_TRUE (reply.has_field ("albums")) << reply.serialize();
        const auto& albums = reply.at ("albums");
        ASSERT_GT (albums.size(), 0u);
        EXPECT_EQ (text (albums.at (0), "name"), firstName);
        EXPECT_EQ (albums.at (0).at ("source").as_integer(), 12);
    }
}

TEST_F (LibraryRoutesTest, ATrackIsFoundByItsListIdOrItsBareUuidAndAnUnknownIdPublishesNothing)
{
    const auto album = addLocalAlbum ("Aurora Fields", "Northern Lights", { "First Light", "Coastline" });
    const auto uuid = trackUuid ("Coastline").toStdString();

    for (const auto& id : { uuid + ":" + album.toStdString(), uuid })
    {
        SCOPED_TRACE (id);
        const auto reply = http->get ("/library/track?id=" + queryValue (id)).json();
        ASSERT_TRUE (reply.has_field ("track")) << reply.serialize();
        EXPECT_EQ (text (reply.at ("track"), "id"), id);
        EXPECT_EQ (text (reply.at ("track"), "name"), "Coastline");
        EXPECT_FALSE (text (reply.at ("track"), "path").empty());
    }

    for (const std::string& id : { "no-such-track:" + album.toStdString(), std::string (":") })
    {
        const auto reply = http->get ("/library/track?id=" + queryValue (id)).json();
        EXPECT_FALSE (reply.is_object() && reply.has_field ("track")) << id;
    }
}

TEST_F (LibraryRoutesTest, AnEmptyTidalAlbumThatStaysEmptyIsAnsweredOnceEmpty)
{
    juce::String id;

    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* album = tidalNode (28).findOrCreateTrackList ("Vanished", 0);
        album->m_libraryLocation = kSourceTidal;
        album->setTidalAlbumId ("999999"); // the service has no such album
        id = album->getUuidText();
    }

    EXPECT_EQ (http->get ("/library/album?token=t&id=" + id.toStdString()).status, 200);
    const auto tracks = nextPublished ("tracks");
    ASSERT_TRUE (tracks.is_array());
    EXPECT_EQ (tracks.size(), 0u);
    EXPECT_FALSE (publishedWithin ("tracks", 1500)) << "answered more than once";
    EXPECT_FALSE (tidal.requestsTo ("/v1/albums/999999/tracks").empty());
}

TEST_F (LibraryRoutesTest, AnArtistWithLoadedAlbumsAnswersAtMostAThousandInTheLibrarysOrder)
{
    juce::String artistId;
    std::vector<std::string> names;

    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* artist = library.findOrCreateCollection (library.getLocalArtists(), "Maren Solvik", 0);
        artistId = artist->getUuidText();

        for (int i = 0; i < 1005; ++i)
        {
            // Out of every order a sort would give.
            const auto name = "Album " + juce::String ((i * 7919) % 1005);
            artist->findOrCreateTrackList (name, kKindLocalAlbums);
            names.push_back (name.toStdString());
        }
    }

    EXPECT_EQ (http->get ("/library/artist?token=t&id=" + artistId.toStdString()).status, 200);
    const auto albums = nextPublished ("albums");
    ASSERT_EQ (albums.size(), 1000u);

    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (text (albums.at (i), "name"), names[i]);

    EXPECT_EQ (text (albums.at (999), "name"), names[999]);
    EXPECT_EQ (text (albums.at (0), "artistname"), "Maren Solvik");
}

TEST_F (LibraryRoutesTest, PlayNextCarriesArtworkOnlyForRemotesBeforeVersion1003118)
{
    (*http)->playTracks ({ wavTrack ("Queue One", 20), wavTrack ("Queue Two", 20) }, 0);

    for (const auto& [version, withArtwork] : { std::pair { 1003117, true }, std::pair { 1003118, false } })
    {
        SCOPED_TRACE (version);
        (*http)->manager->onSessionAuthorized (4321, false, version);
        EXPECT_EQ (http->get ("/library/playnext").status, 200);
        const auto queue = nextPublished ("playnext");
        ASSERT_EQ (queue.size(), 2u);
        EXPECT_EQ (text (queue.at (1), "name"), "Queue Two");
        EXPECT_EQ (text (queue.at (0), "artwork").empty(), ! withArtwork);
    }
}

TEST_F (LibraryRoutesTest, DeleteItemActsByTheKindOfListTheItemWasShownIn)
{
    const auto album = addLocalAlbum ("Aurora Fields", "Northern Lights", { "First Light", "Coastline", "Weightless" });
    addLocalAlbum ("Mira Quell", "Low Tide Sessions", { "Undertow" });
    int status = 0;
    (*http)->manager->onCreatePlaylist ("Evening Mix", status);
    juce::String playlist, tidalPlaylist, favouriteTrack, notFavourite;
    // A playlist and a track the user holds as favourites at the service.
    const juce::String servicePlaylist ("c0ffee00-0000-4000-8000-000000000002");

    {
        const juce::ScopedLock lock (library.getLibraryLock());
        playlist = library.getLocalPlaylists()->findTrackListByName ("Evening Mix")->getUuidText();
        auto* mine = tidalNode (26).findOrCreateTrackList ("Road Trip", 26);
        mine->m_libraryLocation = kSourceTidal;
        mine->setTidalPlaylistUuid (servicePlaylist);
        tidalPlaylist = mine->getUuidText();

        auto* myTracks = library.findOrCreateCollection (nullptr, "Tidal", kKindTidal)->findOrCreateTrackList ("My Tracks", 29);
        CTrack::Ptr favourite (new CTrack());
        favourite->setTitle ("Favourite");
        favourite->setTidalId ("1003");
        favourite->m_libraryLocation = kSourceTidal;
        myTracks->addTrack (favourite);
        favouriteTrack = favourite->getUuidText();

        // A Tidal track of an album page that is no favourite at the service.
        auto* album = tidalNode (2).findOrCreateTrackList ("Album 1", 2);
        CTrack::Ptr other (new CTrack());
        other->setTitle ("Not a favourite");
        other->setTidalId ("1002");
        other->m_libraryLocation = kSourceTidal;
        album->addTrack (other);
        notFavourite = other->getUuidText();
    }

    const auto hasList = [this] (const juce::String& id)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        return library.findTrackListById (id) != nullptr;
    };

    const auto deleted = [this] (const juce::String& path)
    {
        for (const auto& request : tidal.getRequests())
            if (request.method == "DELETE" && request.path.upToFirstOccurrenceOf ("?", false, false) == path)
                return true;

        return false;
    };

    const auto hasTrack = [this] (const juce::String& id)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        return library.findTrackByUuid (id) != nullptr;
    };

    const struct
    {
        const char* kind;
        juce::String id;
        int httpStatus;
        std::function<bool()> done;
    } cases[] = {
        { "44", playlist, 200, [&] { return ! hasList (playlist); } },
        { "26", tidalPlaylist, 200, [&] { return ! hasList (tidalPlaylist) && deleted ("/v1/users/4242/favorites/playlists/" + servicePlaylist); } },
        // A favourite track in the merged tracks (kind 40) is removed at the service.
        { "40", favouriteTrack, 200, [&] { return deleted ("/v1/users/4242/favorites/tracks/1003") && ! hasTrack (favouriteTrack); } },
        // The service refuses to remove what is no favourite: a failure, not a success.
        { "29", notFavourite, 401, [&] { return deleted ("/v1/users/4242/favorites/tracks/1002") && hasTrack (notFavourite); } },
        { "40", trackUuid ("Coastline"), 200, [&] { return trackUuid ("Coastline").isEmpty(); } },
        { "42", album, 200, [&] { return ! hasList (album) && trackUuid ("Weightless").isEmpty(); } },
        // Nothing to delete is answered as a failure.
        { "40", "no-such-track", 401, [] { return true; } },
        { "44", "no-such-playlist", 401, [] { return true; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.kind) + " " + c.id.toStdString());
        const auto reply = http->get ("/deleteItem?uuid=" + std::string (c.kind) + "&id=" + queryValue (c.id.toStdString())
                                      + "&removeFromComputer=false");
        EXPECT_EQ (reply.status, c.httpStatus) << reply.body;
        EXPECT_TRUE ((*http)->waitFor (c.done, 10000));
    }

    EXPECT_TRUE (hasTrack (trackUuid ("Undertow"))) << "other items stay";
}

TEST_F (LibraryRoutesTest, DeleteItemWhileTheLibraryLoadsFailsAtOnceAndSaysWhyInABox)
{
    const auto album = addLocalAlbum ("Aurora Fields", "Northern Lights", { "First Light" });
    std::atomic<int> boxes { 0 };
    juce::String title;
    Prompts::setHandler ([&] (const Prompts::Request& request)
                         {
                             title = request.title;
                             ++boxes;
                             return Prompts::Answer::yes;
                         });
    (*http)->host->libraryLoaded = false;

    // The request does not wait for the box.
    const auto reply = http->getLater ("/deleteItem?uuid=42&id=" + album.toStdString() + "&removeFromComputer=false").get();
    EXPECT_EQ (reply.status, 401);
    EXPECT_TRUE ((*http)->waitFor ([&] { return boxes.load() == 1; }));
    EXPECT_EQ (title, "Please wait until loading is complete");
    EXPECT_FALSE (trackUuid ("First Light").isEmpty());
}

TEST_F (LibraryRoutesTest, RemovingAnItemThatIsNotInThePlaylistAnswersAFailure)
{
    addLocalAlbum ("Aurora Fields", "Northern Lights", { "First Light", "Coastline" });
    int status = 0;
    (*http)->manager->onCreatePlaylist ("Evening Mix", status);
    juce::String playlist;

    {
        const juce::ScopedLock lock (library.getLibraryLock());
        playlist = library.getLocalPlaylists()->findTrackListByName ("Evening Mix")->getUuidText();
    }

    const auto item = trackUuid ("Coastline").toStdString();
    const auto remove = [&] { return http->get ("/removeItemFromPlaylist?playlistUuid=" + playlist.toStdString() + "&itemUuid=" + item); };
    EXPECT_EQ (http->get ("/addItemToPlaylist?playlistUuid=" + playlist.toStdString() + "&itemUuid=" + item).status, 200);
    EXPECT_EQ (remove().status, 200);
    EXPECT_EQ (remove().status, 401) << "already removed";
}

// A playlist deleted already (the page's delete sent twice, or from two
// remotes) or never there is an unknown id, answered as every request answers
// one; a list that is not one of the user's playlists is refused and stays.
TEST_F (LibraryRoutesTest, DeletingAPlaylistThatIsNotThereAnswersItemIdNotFound)
{
    int status = 0;
    (*http)->manager->onCreatePlaylist ("Evening Mix", status);
    juce::String playlist, album;

    {
        const juce::ScopedLock lock (library.getLibraryLock());
        playlist = library.getLocalPlaylists()->findTrackListByName ("Evening Mix")->getUuidText();
    }

    {
        auto& node = tidalNode (2);
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* list = node.findOrCreateTrackList ("Album 4 of Glass Harbour", 2);
        list->m_libraryLocation = kSourceTidal;
        list->setTidalAlbumId ("504");
        album = list->getUuidText();
    }

    // How the API answers an id it does not know.
    const auto unknown = http->get ("/library/playlistInfo?id=" + juce::Uuid().toString().toStdString());
    ASSERT_EQ (unknown.status, 404);
    EXPECT_EQ (unknown.json(), web::json::value::string ("Item ID not found")) << unknown.body;

    const struct
    {
        const char* name;
        juce::String id;
        int status;
        web::json::value body;
    } cases[] = {
        { "the user's playlist", playlist, 200, web::json::value::string ("SUCCESS") },
        { "the same playlist again", playlist, unknown.status, unknown.json() },
        { "an id never given", juce::Uuid().toString(), unknown.status, unknown.json() },
        { "an empty id", {}, unknown.status, unknown.json() },
        { "a Tidal album", album, 401, web::json::value::string ("handleDeletePlaylist FAILED") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reply = http->get ("/deletePlaylist?uuid=" + c.id.toStdString());
        EXPECT_EQ (reply.status, c.status) << reply.body;
        EXPECT_EQ (reply.json(), c.body) << reply.body;
    }

    const juce::ScopedLock lock (library.getLibraryLock());
    EXPECT_EQ (library.findTrackListById (playlist), nullptr);
    EXPECT_NE (library.findTrackListById (album), nullptr);
}

TEST_F (LibraryRoutesTest, AQobuzAlbumBecomesAQobuzFavouriteWithoutTouchingTheLibrarysValues)
{
    juce::String id;

    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* root = library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz);
        auto* album = library.findOrCreateCollection (root, "Favorite Albums", 61)->findOrCreateTrackList ("Northern Lights", 61);
        album->m_libraryLocation = kSourceQobuz;
        album->setTidalAlbumId (FakeQobuzServer::kAlbumId);
        id = album->getUuidText();
    }

    EXPECT_EQ (http->get ("/library/addtomymusic?type=1&id=" + id.toStdString()).status, 200);

    const auto creates = qobuz.requestsTo ("favorite/create");
    ASSERT_EQ (creates.size(), 1u);
    EXPECT_EQ (FakeQobuzServer::queryParameter (creates[0], "album_ids"), FakeQobuzServer::kAlbumId);
    // A Tidal favourite would have started a remote call.
    EXPECT_EQ (libraryMessage (kRemoteCalling), 0);
    EXPECT_TRUE (tidal.getRequests().empty());
}

TEST_F (LibraryRoutesTest, AnArtistsYearsComeOnceEachInAlbumOrder)
{
    juce::String artistId;

    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* artist = library.findOrCreateCollection (library.getLocalArtists(), "Maren Solvik", 0);
        artistId = artist->getUuidText();
        int n = 0;

        for (const auto* year : { "1999", "", "1999", "2003" })
            artist->findOrCreateTrackList ("Album " + juce::String (++n), kKindLocalAlbums)->setYear (year);
    }

    const auto reply = http->get ("/getAvailableYearsForArtist?uuid=" + artistId.toStdString());
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "[\"1999\",\"2003\"]");
    EXPECT_EQ (http->get ("/getAvailableYearsForArtist?uuid=no-such-artist").status, 401);
}

TEST_F (LibraryRoutesTest, ShowTrackFileRevealsOnlyAnExistingLocalFile)
{
    addLocalAlbum ("Aurora Fields", "Northern Lights", { "First Light" });
    const auto folder = TestEnvironment::home().getChildFile ("music");
    std::vector<juce::File> revealed;
    Browser::setRevealHandler ([&] (const juce::File& file)
                               {
                                   revealed.push_back (file);
                                   return true;
                               });

    // Tracks of every kind, filed in a playlist of their own.
    const auto addTrack = [this] (const juce::String& title, const juce::String& file, const juce::String& serviceId)
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        CTrack::Ptr track (new CTrack());
        track->setTitle (title);
        track->setFile (file);
        track->setTidalId (serviceId);
        library.getLocalPlaylists()->findOrCreateTrackList ("Odds", kKindLocalPlaylists)->addTrack (track);
        return track->getUuidText().toStdString();
    };

    const struct
    {
        const char* name;
        std::string uuid;
        int status;
    } cases[] = {
        { "a Tidal track", addTrack ("Streamed", "", "1001"), 401 },
        { "a folder", addTrack ("Folder", folder.getFullPathName(), ""), 401 },
        { "a missing file", addTrack ("Gone", folder.getChildFile ("gone.wav").getFullPathName(), ""), 401 },
        { "no such track", "no-such-track", 401 },
        { "a real file", trackUuid ("First Light").toStdString(), 200 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (http->get ("/showTrackFile?uuid=" + c.uuid).status, c.status) << c.name;

    ASSERT_EQ (revealed.size(), 1u);
    EXPECT_EQ (revealed[0], folder.getChildFile ("First Light.wav"));
}

TEST_F (LibraryRoutesTest, InfoRequestsFetchWhatTheLibraryLacksAndFileOnlyWhatTheServiceKnows)
{
    tidalNode (28); // "My Albums", which a fetched Tidal album joins

    const auto artistsFiled = [this]
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        return tidalNode (27).getChildren().size();
    };

    // The first look at a Tidal item brings the user's favourites (Mara Velde and
    // Glass Harbour among the artists), so that its record can say whether it is one.
    constexpr size_t favourites = 2;

    const struct
    {
        std::string request;
        int status;
        const char* name;   // of the record answered; null: none
        size_t artists;     // filed under "My Artists" afterwards
    } cases[] = {
        { "/library/artistInfo?ll=tidal&id=3", 200, "Ostinato Trio", favourites + 1 },
        // Unknown to the service: described from an empty record, filed nowhere.
        { "/library/artistInfo?ll=tidal&id=99999", 200, "", favourites + 1 },
        { "/library/artistInfo?ll=tidal&id=2", 200, "Mara Velde", favourites + 1 },
        { "/library/artistInfo?ll=qobuz&id=38135", 200, "Maren Solvik", favourites + 1 },
        { "/library/albumInfo?ll=tidal&id=502", 200, "Album 2 of Mara Velde", favourites + 1 },
        { "/library/albumInfo?ll=tidal&id=999999", 404, nullptr, favourites + 1 },
        { "/library/albumInfo?ll=qobuz&id=" + std::string (FakeQobuzServer::kAlbumId), 200, "Northern Lights", favourites + 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        const auto reply = http->get (c.request);
        EXPECT_EQ (reply.status, c.status) << reply.body;

        if (c.name != nullptr)
        {
            ASSERT_TRUE (reply.json().is_array()) << reply.body;
            ASSERT_EQ (reply.json().size(), 1u);
            EXPECT_EQ (text (reply.json().at (0), "name"), c.name);
        }

        EXPECT_EQ (artistsFiled(), c.artists);
    }

    // A second request finds what the first filed, without asking the service.
    const auto albumFetches = tidal.requestsTo ("/v1/albums/502").size();
    EXPECT_EQ (http->get ("/library/albumInfo?ll=tidal&id=502").status, 200);
    EXPECT_EQ (tidal.requestsTo ("/v1/albums/502").size(), albumFetches);
}

// A favourite artist's page: its albums request also brings the top tracks and
// the biography, and the artist's record then carries the biography.
TEST_F (LibraryRoutesTest, AFavouriteTidalArtistsPageBringsItsTopTracksAndBiography)
{
    ASSERT_TRUE (library.loadTidalCollectionPages (&tidalNode (27), 2147483647));
    std::string uuid;
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        auto* artist = tidalNode (27).findChildById ("2");
        ASSERT_NE (artist, nullptr);
        EXPECT_TRUE (artist->getDescription().isEmpty());
        uuid = artist->getUuidText().toStdString();
    }

    const auto info = http->get ("/library/artistInfo?ll=tidal&id=" + uuid);
    ASSERT_EQ (info.status, 200) << info.body;
    ASSERT_TRUE (info.json().is_array() && info.json().size() == 1u) << info.body;
    EXPECT_EQ (text (info.json().at (0), "info"), "A band from nowhere.");
    EXPECT_EQ (tidal.requestsTo ("/v1/artists/2/bio").size(), 1u);

    const auto albums = http->get ("/library/artistv2?id=" + uuid + "&index=0&count=-1&sortBy=1&reverseSort=0&ll=local");
    ASSERT_EQ (albums.status, 200) << albums.body;
    EXPECT_EQ (tidal.requestsTo ("/v1/artists/2/albums").size(), 1u);
    EXPECT_EQ (tidal.requestsTo ("/v1/artists/2/toptracks").size(), 1u);
    EXPECT_NE (albums.body.find ("Top Tracks"), std::string::npos) << albums.body;

    const juce::ScopedLock lock (library.getLibraryLock());
    auto* top = tidalNode (27).findChildById ("2")->findTrackListByName ("Top Tracks");
    ASSERT_NE (top, nullptr);
    EXPECT_GT (top->getNumTracks(), 0);
}
