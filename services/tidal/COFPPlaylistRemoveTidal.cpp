// DELETE changes of the user's Tidal data.
#include "services/tidal/COFPPlaylistRemoveTidal.h"

#include "engine/CTrackList.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "services/tidal/TidalApi.h"

// Removes things from the user's Tidal account with DELETE requests and keeps the stored entity
// tags in step. COFPPlaylistRemoveTidal chooses the address from m_changeKind and the target,
// sends it, and writes the new tag to the node whose list has changed.
// COFPRemoveTrackFromPlaylistTidal deletes a single playlist entry by its position, sending the
// playlist's tag along. Both are set up first, which also logs in, and then run; run() ends with a
// change message whether or not the removal worked.
COFPPlaylistRemoveTidal::COFPPlaylistRemoveTidal (OFPPlaylistManager* library) : COFPTrackScannerTidal (nullptr, library)
{
    m_result = true;
}

COFPPlaylistRemoveTidal::~COFPPlaylistRemoveTidal() = default;

bool COFPPlaylistRemoveTidal::setTrackRequest (CTrack::Ptr item, CKavelError*, int kind)
{
    // The reference is held here, so the track stays alive until the request has read its id, even
    // if the library lets go of it.
    m_item = std::move (item);
    const auto loggedIn = loginIfNeeded();
    return loggedIn && kind == 29;
}

void COFPPlaylistRemoveTidal::run()
{
    m_result = sendDelete();
    sendChangeMessage();
}

bool COFPPlaylistRemoveTidal::sendDelete()
{
    if (m_targetList == nullptr && m_targetCollection == nullptr && m_item == nullptr)
        return false;

    juce::String path;
    {
        // The path is put together under the lock because it reads ids from library objects. The
        // session id is added later in the lambda, so a repeat after a new login uses the new one.
        const juce::ScopedLock sl (libraryLock());
        const auto user = "users/" + TidalApi::encode (m_userId);

        switch (m_changeKind)
        {
            case 25: case 26:
                if (m_targetList == nullptr)
                    return false;

                // The list's own kind decides, not m_changeKind: a list of kind 25 is deleted as a
                // playlist, while a list of another kind only leaves the favourites.
                path = m_targetList->m_playlistId == 25
                           ? "playlists/" + TidalApi::encode (m_targetList->getTidalPlaylistUuid())
                           : user + "/favorites/playlists/" + TidalApi::encode (m_targetList->getTidalPlaylistUuid());
                break;
            case 27:
                if (m_targetCollection == nullptr)
                    return false;

                path = user + "/favorites/artists/" + TidalApi::encode (m_targetCollection->ArtistId);
                break;
            case 28:
                if (m_targetList == nullptr)
                    return false;

                path = user + "/favorites/albums/" + TidalApi::encode (m_targetList->getTidalAlbumId());
                break;
            case 29:
                if (m_item == nullptr)
                    return false;

                path = user + "/favorites/tracks/" + TidalApi::encode (m_item->getTidalId());
                break;
            default:
                return false;
        }
    }

    const auto reply = sendRequest ([&]
    {
        return TidalApi::getApiBase() + path + "?sessionId=" + TidalApi::encode (m_sessionId) + "&token="
               + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode);
    }, {}, "DELETE");

    // On failure the stored tags stay as they were, since the list at the service is taken as
    // unchanged.
    if (! reply.isSuccess())
        return false;

    const auto tag = reply.header ("Etag").removeCharacters ("\"");
    const juce::ScopedLock sl (libraryLock());

    if (m_targetList != nullptr)
    {
        if (m_changeKind == 28 && m_library != nullptr)
        {
            if (auto* node = m_library->findCollectionByKind (28))
                node->m_tidalETag1 = tag;
        }
        else if (m_changeKind == 26 && m_library != nullptr)
        {
            // Same slots as in the fetches: removing an own playlist (kind 25) updates
            // m_tidalETag1 of the kind 26 node, removing a favourite updates m_tidalETag2.
            if (auto* node = m_library->findCollectionByKind (26))
                (m_targetList->m_playlistId == 25 ? node->m_tidalETag1 : node->m_tidalETag2) = tag;
        }
        else
        {
            // Reached for m_changeKind 25, and for 26 or 28 when there is no library: the tag goes
            // to the list itself.
            m_targetList->setTidalETag (tag);
        }
    }
    else if (m_item != nullptr && m_changeKind == 29 && m_library != nullptr)
    {
        if (auto* node = m_library->findTrackListByKind (29))
            node->setTidalETag (tag);
    }
    else if (m_targetCollection != nullptr && m_changeKind == 27 && m_library != nullptr)
    {
        if (auto* node = m_library->findCollectionByKind (27))
            node->m_tidalETag1 = tag;
    }

    return true;
}

COFPRemoveTrackFromPlaylistTidal::COFPRemoveTrackFromPlaylistTidal (OFPPlaylistManager* library)
    : COFPTrackScannerTidal (nullptr, library)
{
}

COFPRemoveTrackFromPlaylistTidal::~COFPRemoveTrackFromPlaylistTidal() = default;

bool COFPRemoveTrackFromPlaylistTidal::setItemRequest (CTrackList* playlist, int index)
{
    m_playlist = playlist;
    m_index = index;
    return loginIfNeeded();
}

void COFPRemoveTrackFromPlaylistTidal::run()
{
    // Cleared first, so that a run which sends nothing does not report the result and status of
    // the run before.
    m_result = false;
    m_lastStatus = 0;
    juce::String uuid, tag;

    if (m_playlist != nullptr)
    {
        const juce::ScopedLock sl (libraryLock());
        uuid = m_playlist->getTidalPlaylistUuid();
        tag = m_playlist->getTidalETag();
    }

    // A non-empty uuid also proves that m_playlist is set, which the write after the answer relies
    // on. Without a uuid, or with index -1, nothing is sent and the result stays false.
    if (uuid.isNotEmpty() && m_index >= 0)
    {
        const auto reply = sendRequest ([&]
        {
            return TidalApi::getApiBase() + "playlists/" + TidalApi::encode (uuid) + "/items/" + juce::String (m_index)
                   + "?sessionId=" + TidalApi::encode (m_sessionId) + "&token=" + TidalApi::encode (TidalApi::getToken())
                   + "&countryCode=" + TidalApi::encode (m_countryCode);
        }, tag, "DELETE");

        // A reply that never opened has no status of its own and is reported as 0.
        m_lastStatus = reply.opened ? reply.status : 0;
        m_result = reply.isSuccess();
        const auto newTag = tagOf (reply);

        // The old tag is replaced only after a success that brought a new one; an answer without a
        // tag leaves the stored one in place.
        if (m_result.load() && newTag.isNotEmpty())
        {
            const juce::ScopedLock sl (libraryLock());
            m_playlist->setTidalETag (newTag);
        }
    }

    sendChangeMessage();
}
