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
#include "remote/coordinator/RequestText.h"
#include "services/qobuz/QobuzFacade.h"
#include "remote/coordinator/RequestCodes.h"

#include <iostream>

namespace
{
constexpr int kStatusBusy = 1;

// One "favorite/create"; a failure of the service is reported, never thrown on.
void addQobuzFavourite (const juce::String& albumId, const juce::String& artistId, const juce::String& trackId)
{
    try
    {
        qobuzAddFavorites (albumId.toStdString(), artistId.toStdString(), trackId.toStdString());
    }
    catch (const std::exception& e)
    {
        std::cerr << "Qobuz: adding a favourite failed: " << e.what() << "\n";
    }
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

    if (kind == kKindLocalPlaylists || kind == kKindMyPlaylists || kind == kKindMyAlbums)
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
        addQobuzFavourite ({}, {}, serviceId);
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

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if (auto* list = library->findTrackListById (id))
        {
            albumId = list->getTidalAlbumId();
            qobuz = list->m_libraryLocation == kSourceQobuz;
        }
    }

    if (qobuz)
    {
        addQobuzFavourite (albumId, {}, {});
        return;
    }

    startRemoteCall();
    library->addTidalFavoriteAlbum (albumId);
}

void OrvaneRemoteManager::onAddToMyMusicType2 (const juce::String& id)
{
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return;

    juce::String artistId;
    auto qobuz = false;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if (auto* list = library->findTrackListById (id))
        {
            artistId = list->getTidalArtistId();
            qobuz = list->m_libraryLocation == kSourceQobuz;
        }
    }

    if (qobuz)
    {
        addQobuzFavourite ({}, artistId, {});
        return;
    }

    startRemoteCall();
    library->addTidalFavoriteArtist (id);
}
