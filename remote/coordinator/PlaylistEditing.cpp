// The user's own playlists from the web interface: create, rename, delete, add
// to, remove from and reorder. The library does the change; these check and
// select, and answer the created playlist's record.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/RequestCodes.h"

namespace
{
constexpr int kStatusDuplicateName = -1;
// The user's own Tidal playlists (the service's favourite ones are not edited).
constexpr int kKindTidalUserPlaylist = 25;
} // namespace

void OrvaneRemoteManager::onCreatePlaylist (const juce::String& name, int& status)
{
    auto* library = host->getPlaylistManager();

    // A playlist without a name could not be told apart in any list.
    if (library == nullptr || name.trim().isEmpty())
    {
        status = kStatusRefused;
        return;
    }

    std::unique_ptr<PlaylistImpl> record;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* music = library->findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        auto* playlists = library->findOrCreateCollection (music, "Local Playlists", kKindLocalPlaylists);

        for (const auto& list : playlists->getTrackLists())
        {
            if (list->getName() == name)
            {
                status = kStatusDuplicateName;
                return;
            }
        }

        auto* created = library->createTrackList (playlists, name, kKindLocalPlaylists);
        record = std::make_unique<PlaylistImpl> (kRemoteSourceLocal, created->getUuidText().toRawUTF8());
        fillPlaylistRecord (*record, *created, library);
    }

    if (auto server = getCoordinator())
    {
        server->getLibraryService()->setCreatedPlaylist ({ record.get() });
        server->getLibraryService()->setUpdated();
    }

    library->setUserPlaylistsChanged (1);
    library->sendChangeMessage();
    status = kStatusDone;
}

// Only the user's own playlists are deleted here: those of this computer, and
// the user's own Tidal playlists, which Tidal deletes (kStatusServiceUnanswered
// when it refuses or does not answer). An id that names no list at all is
// unknown (kStatusNoSuchItem); another list of that id (a service's favourite)
// is there, so the request is refused.
void OrvaneRemoteManager::onDeletePlaylist (const juce::String& uuid, int& status)
{
    auto* library = host->getPlaylistManager();
    status = kStatusNoSuchItem;

    if (library == nullptr)
        return;

    library->deleteLocalPlaylist (uuid, status);

    if (status != kStatusNoSuchItem)
        return;

    CTrackList* tidalPlaylist = nullptr;
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* list = library->findTrackListById (uuid);

        if (list == nullptr)
            return;

        status = kStatusRefused;

        if (list->m_libraryLocation == kSourceTidal && list->m_playlistId == kKindTidalUserPlaylist
            && list->getTidalPlaylistUuid().isNotEmpty())
            tidalPlaylist = list;
    }

    if (tidalPlaylist != nullptr)
        status = library->removeTidalList (tidalPlaylist, kKindTidalUserPlaylist) ? kStatusDone : kStatusServiceUnanswered;
}

void OrvaneRemoteManager::onAddItemToPlaylist (const juce::String& playlistUuid, const juce::String& itemUuid, int& status)
{
    if (auto* library = host->getPlaylistManager())
        library->addItemToPlaylist (playlistUuid, itemUuid, status);
    else
        status = kStatusNoSuchItem;
}

void OrvaneRemoteManager::onRemoveItemFromPlaylist (const juce::String& playlistUuid, const juce::String& itemUuid,
                                                    const juce::String& everywhere, int& status)
{
    auto* library = host->getPlaylistManager();
    status = kStatusNoSuchItem;

    if (library == nullptr)
        return;

    // The list is named by its own uuid (a client that sends the kind number of
    // the local playlists reaches the same place). Only the user's playlists
    // are edited here: an album's tracks are not removed through this request.
    bool isPlaylist = isKindNumber (playlistUuid, kKindLocalPlaylists);
    CTrackList* tidalPlaylist = nullptr;

    if (! isPlaylist)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        isPlaylist = library->getLocalPlaylists()->findTrackListById (playlistUuid) != nullptr;

        // A user's own Tidal playlist loses the track at the service first.
        if (auto* list = isPlaylist ? nullptr : library->findTrackListById (playlistUuid))
            if (list->m_libraryLocation == kSourceTidal && list->m_playlistId == kKindTidalUserPlaylist
                && list->getTidalPlaylistUuid().isNotEmpty())
                tidalPlaylist = list;
    }

    if (tidalPlaylist != nullptr)
    {
        // A track the list does not hold is the player's refusal; one it holds
        // that is still there afterwards was refused (or not answered) by Tidal.
        auto holdsTrack = [&]
        {
            const juce::ScopedLock lock (library->getLibraryLock());

            for (int i = tidalPlaylist->getNumTracks(); --i >= 0;)
                if (auto* track = tidalPlaylist->getTrack (i); track != nullptr && track->getUuidText() == itemUuid)
                    return true;

            return false;
        };

        if (! holdsTrack())
            return;

        if (library->removeTrackFromTidalPlaylist (tidalPlaylist, itemUuid))
            status = kStatusDone;
        else
            status = kStatusServiceUnanswered;

        return;
    }

    // Nothing removed (no such playlist or item) is answered as a failure.
    if (isPlaylist && library->removeLocalItem (playlistUuid, itemUuid, everywhere))
        status = kStatusDone;
}

void OrvaneRemoteManager::onMoveItemInPlaylist (const juce::String& playlistUuid, const juce::String& itemUuid,
                                                const juce::String& toPosition, int& status)
{
    if (auto* library = host->getPlaylistManager())
        library->moveItemInLocalPlaylist (playlistUuid, itemUuid, toPosition.getIntValue(), status);
    else
        status = kStatusNoSuchItem;
}

void OrvaneRemoteManager::onSetPlaylistInfo (const juce::String& id, const juce::String& info, const juce::String& name,
                                             const juce::String& artwork, const juce::String& artist, int& status)
{
    if (auto* library = host->getPlaylistManager())
        library->setLocalListInfo (id, info, name, artwork, artist, status);
    else
        status = kStatusNoSuchItem;
}
