// Deleting library items from the web interface, by the kind of list they were
// shown in, and adding tracks, albums and artists to the user's favourites at
// the service they come from.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "platform/Prompts.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/Favourites.h"
#include "remote/coordinator/LibraryRoutes.h"
#include "remote/coordinator/RequestText.h"
#include "services/qobuz/QobuzFacade.h"
#include "remote/coordinator/RequestCodes.h"

#include <iostream>

namespace
{
constexpr int kStatusBusy = 1;

// One "favorite/create"; a failure of the service is reported, never thrown on.
bool sendQobuzFavourite (const juce::String& albumId, const juce::String& artistId, const juce::String& trackId)
{
    try
    {
        qobuzAddFavorites (albumId.toStdString(), artistId.toStdString(), trackId.toStdString());
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Qobuz: adding a favourite failed: " << e.what() << "\n";
        return false;
    }
}

using Favourites::kQobuzFavouriteArtists;
using Favourites::kQobuzFavouriteTracks;

// The favourite at its service, found by the service's id: the removal reaches
// the service whichever copy of the item the client showed. False when the
// service did not remove it.
bool removeServiceFavourite (OFPPlaylistManager& library, const Favourites::Item& item)
{
    using Type = Favourites::Item::Type;
    const auto& id = item.serviceId;

    if (! item.qobuz)
    {
        const auto kind = item.type == Type::track ? kKindMyTracks : item.type == Type::album ? kKindMyAlbums
                        : item.type == Type::artist ? kKindMyArtists : kKindMyPlaylists;
        return library.removeTidalFavouriteById (kind, id);
    }

    const std::lock_guard<std::mutex> changes (LibraryRoutes::qobuzFavouritesLock());

    try
    {
        qobuzRemoveFavorites (item.type == Type::album ? id.toStdString() : std::string(),
                              item.type == Type::artist ? id.toStdString() : std::string(),
                              item.type == Type::track ? id.toStdString() : std::string());
    }
    catch (const std::exception& e)
    {
        std::cerr << "Qobuz: removing a favourite failed: " << e.what() << "\n";
        return false;
    }

    const juce::ScopedLock lock (library.getLibraryLock());
    Favourites::forgetQobuzFavourite (library, item);
    library.m_albumsChanged = true;
    library.m_artistsChanged = true;
    library.m_tracksChanged = true;
    return true;
}

// A copy of a service's artist filed first among the favourite artists: a
// collection of its own (the item shown keeps its id and its place) that
// still says which service it comes from.
void fileFavouriteArtist (OFPPlaylistManager& library, OFPPlaylistCollection& favourites, const OFPPlaylistCollection& artist)
{
    auto copy = std::make_unique<OFPPlaylistCollection> (&library);
    const auto own = copy->m_uuid;
    copy->copyFrom (&artist);
    copy->m_uuid = own;
    copy->m_libraryLocation = artist.m_libraryLocation;
    favourites.getChildren().insert (favourites.getChildren().begin(), std::move (copy));
    library.m_artistsChanged = true;
}

// A Qobuz favourite just made joins the library's favourite lists at once, as
// a Tidal one does; the next refresh of the lists brings what the service holds.
void fileQobuzFavourite (OFPPlaylistManager& library, const juce::String& id)
{
    const juce::ScopedLock lock (library.getLibraryLock());

    if (auto* track = library.findTrackByUuid (id))
    {
        if (auto* favourites = LibraryRoutes::serviceList (library, true, kQobuzFavouriteTracks))
            favourites->addTrackCopy (track, true);
    }
    else if (auto* list = library.findTrackListById (id))
    {
        auto& albums = LibraryRoutes::findOrCreateServiceNode (library, true, kKindFavoriteAlbums);
        auto copy = std::make_unique<CTrackList>();
        copy->copyFrom (list, false, -1);
        albums.getTrackLists().insert (albums.getTrackLists().begin(), std::move (copy));
    }
    else if (auto* artist = library.findCollectionById (id))
    {
        fileFavouriteArtist (library, LibraryRoutes::findOrCreateServiceNode (library, true, kQobuzFavouriteArtists), *artist);
    }
}

// The favourite made at Qobuz (the item `id` of the library, by its Qobuz ids)
// and filed among the favourites once the service took it.
void addQobuzFavourite (OFPPlaylistManager& library, const juce::String& id, const juce::String& albumId,
                        const juce::String& artistId, const juce::String& trackId)
{
    const std::lock_guard<std::mutex> changes (LibraryRoutes::qobuzFavouritesLock());

    if (sendQobuzFavourite (albumId, artistId, trackId))
        fileQobuzFavourite (library, id);
}
} // namespace

void OrvaneRemoteManager::onDeleteItem (const juce::String& kindText, const juce::String& id,
                                        const juce::String& removeFromComputer, int& status)
{
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
    {
        status = kStatusNoSuchItem;
        return;
    }

    // While the library files load nothing is deleted. The request answers at
    // once; the box that says why is shown on the message thread meanwhile.
    if (! host->isLibraryLoaded())
    {
        juce::MessageManager::callAsync ([] { Prompts::showInformation ("Please wait until loading is complete", {}); });
        status = kStatusBusy;
        return;
    }

    CTrackList* list = nullptr;
    CTrack* track = nullptr;
    OFPPlaylistCollection* collection = nullptr;
    auto listKind = 0, trackKind = 0;
    auto kindIsCollection = false;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        list = library->findTrackListById (id);
        track = library->findTrackByUuid (id);
        collection = library->findCollectionById (id);
        kindIsCollection = library->findCollectionById (kindText) != nullptr;
        listKind = list != nullptr ? (int) list->m_playlistId : 0;
        trackKind = track != nullptr ? (int) track->m_playlistId : 0;
    }

    const auto kind = readLeadingInt (kindText);
    status = kStatusDone;
    Favourites::Item favourite;

    if (kind != kKindLocalPlaylists)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        favourite = Favourites::findById (*library, id);
    }

    // A track, album, artist or playlist of Tidal or Qobuz in any list is one of
    // the user's favourites there: the service removes it, or the request fails.
    if (favourite.isValid())
    {
        if (! removeServiceFavourite (*library, favourite))
            status = kStatusFailed;
    }
    else if (kind == kKindLocalPlaylists || kind == kKindMyPlaylists || kind == kKindMyAlbums)
    {
        if (list == nullptr)
            status = kStatusNoSuchItem;
        else if (listKind == kKindRecentlyAdded || listKind == kKindLocalPlaylists)
            library->deleteLocalPlaylist (id, status);
        else
            library->removeTidalList (list, kind);
    }
    else if (kind == kKindLocalTracks || kind == kKindMyTracks)
    {
        if (track == nullptr)
            status = kStatusNoSuchItem;
        else if (trackKind == kKindMyTracks)
            library->removeTidalFavoriteTrack (track);
        else if (! library->removeLocalItem (kindText, id, removeFromComputer))
            status = kStatusNoSuchItem;
    }
    else if (kind == kKindLocalArtists || kind == kKindMyArtists)
    {
        library->removeFromLocalArtist (id, removeFromComputer, status);

        if (status != kStatusDone && collection != nullptr)
        {
            library->removeTidalFavoriteArtist (collection);
            status = kStatusDone;
        }
    }
    else if (kind == kKindLocalAlbums || (kindIsCollection && list != nullptr))
    {
        library->removeFromLocalAlbum (id, removeFromComputer, status);

        if (status != kStatusDone && list != nullptr)
        {
            library->removeTidalList (list, kKindMyAlbums);
            status = kStatusDone;
        }
    }
    else if (! library->removeLocalItem (kindText, id, removeFromComputer))
    {
        status = kStatusNoSuchItem;
    }

    if (auto server = getCoordinator())
        server->getLibraryService()->setUpdated();
}

//==============================================================================
// The user's favourites.

void OrvaneRemoteManager::onAddToMyMusicType0 (const juce::String& id)
{
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return;

    CTrack* track = nullptr;
    juce::String serviceId;
    auto qobuz = false;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if ((track = library->findTrackByUuid (id)) == nullptr)
            return;

        qobuz = track->m_libraryLocation == kSourceQobuz;
        serviceId = track->getTidalId();
    }

    if (qobuz)
    {
        addQobuzFavourite (*library, id, {}, {}, serviceId);

        return;
    }

    startRemoteCall();
    library->addTidalFavoriteTrack (track);
}

void OrvaneRemoteManager::onAddToMyMusicType1 (const juce::String& id)
{
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return;

    auto albumId = id;
    auto qobuz = false;
    CTrackList* tidalAlbum = nullptr;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if (auto* list = library->findTrackListById (id))
        {
            albumId = list->getTidalAlbumId();
            qobuz = list->m_libraryLocation == kSourceQobuz;

            if (list->m_libraryLocation == kSourceTidal && albumId.isNotEmpty())
                tidalAlbum = list;
        }
    }

    if (qobuz)
    {
        addQobuzFavourite (*library, id, albumId, {}, {});

        return;
    }

    startRemoteCall();

    // An album the library holds is filed under "My Albums" at once, so that
    // its pages show it as a favourite before the list is fetched again.
    if (tidalAlbum != nullptr)
        library->addTidalFavorite (tidalAlbum);
    else
        library->addTidalFavoriteAlbum (albumId);
}

void OrvaneRemoteManager::onAddToMyMusicType2 (const juce::String& id)
{
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return;

    juce::String artistId;
    auto qobuz = false;
    auto tidalId = id;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if (auto* list = library->findTrackListById (id))
        {
            artistId = list->getTidalArtistId();
            qobuz = list->m_libraryLocation == kSourceQobuz;
        }
        else if (auto* artist = library->findCollectionById (id);
                 artist != nullptr && artist->ArtistId.isNotEmpty()
                 && (artist->m_libraryLocation == kSourceTidal || artist->m_libraryLocation == kSourceQobuz))
        {
            // An artist's page names the artist itself: the service is given
            // its own id, and a Tidal artist joins "My Artists" at once.
            artistId = tidalId = artist->ArtistId;
            qobuz = artist->m_libraryLocation == kSourceQobuz;

            if (! qobuz)
                fileFavouriteArtist (*library, LibraryRoutes::findOrCreateServiceNode (*library, false, kKindMyArtists), *artist);
        }
    }

    if (qobuz)
    {
        addQobuzFavourite (*library, id, {}, artistId, {});

        return;
    }

    startRemoteCall();
    library->addTidalFavoriteArtist (tidalId);
}
