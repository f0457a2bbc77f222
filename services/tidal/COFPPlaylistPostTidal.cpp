// POST changes of the user's Tidal data.
#include "services/tidal/COFPPlaylistPostTidal.h"
#include "services/ServiceJson.h"

#include "app/CAppSettings.h"
#include "engine/CTrackList.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "services/tidal/TidalApi.h"

// Sends changes to the user's Tidal account as POST requests and records the entity tags that come
// back. A request method stores what to send and makes sure there is a session, then run() calls
// sendPost(), which picks the address by m_changeKind, sends it and reads the answer. storeTag()
// writes the returned tags to the playlist or library node they belong to. The request must be set
// up again before each run, because sendPost() clears the target pointers once it has sent
// something.
COFPPlaylistPostTidal::COFPPlaylistPostTidal (OFPPlaylistManager* library) : COFPTrackScannerTidal (nullptr, library)
{
    m_result = true;
}

COFPPlaylistPostTidal::~COFPPlaylistPostTidal() = default;

bool COFPPlaylistPostTidal::setTrackRequest (CTrack* track, CKavelError*, int kind)
{
    // Targets left over from setRequest() must go, as sendPost() would otherwise take the title,
    // ids and tag from them instead of from this track.
    m_targetList = nullptr;
    m_targetCollection = nullptr;
    m_track = track;
    m_idText.clear();
    // The login is attempted whatever the kind; a kind other than 29 still returns false
    // afterwards.
    const auto loggedIn = loginIfNeeded();
    return loggedIn && kind == 29;
}

bool COFPPlaylistPostTidal::setTracksRequest (const std::vector<CTrack*>& tracks, CKavelError*, CTrackList* playlist)
{
    m_track = nullptr;
    m_targetList = nullptr;
    m_targetCollection = nullptr;
    m_idText.clear();
    m_tracks = tracks;
    m_playlist = playlist;
    return loginIfNeeded();
}

bool COFPPlaylistPostTidal::setIdRequest (const juce::String& id, CKavelError*)
{
    m_track = nullptr;
    m_targetList = nullptr;
    m_targetCollection = nullptr;
    m_idText = id;
    return loginIfNeeded();
}

void COFPPlaylistPostTidal::run()
{
    m_result = sendPost();
    sendChangeMessage();
}

void COFPPlaylistPostTidal::storeTag (const juce::String& tag)
{
    const juce::ScopedLock sl (libraryLock());

    // A target list takes the tag even when it is empty. An empty stored tag makes sendRequest()
    // leave out If-None-Match.
    if (m_targetList != nullptr)
        m_targetList->setTidalETag (tag);

    if (m_playlist != nullptr)
    {
        if (tag.isNotEmpty())
            m_playlist->setTidalETag (tag);

        // When tracks were added to a playlist, the tag describes that playlist alone, so the
        // library nodes below are left untouched.
        return;
    }

    if (m_library == nullptr || tag.isEmpty())
        return;

    if (m_changeKind == 28 && m_targetList != nullptr)
    {
        if (auto* node = m_library->findCollectionByKind (28))
            node->m_tidalETag1 = tag;
    }
    else if ((m_changeKind == 26 || m_changeKind == 25) && m_targetList != nullptr)
    {
        // The kind 26 node keeps two tags: m_tidalETag1 for the user's own playlists (kind 25) and
        // m_tidalETag2 for the favourite ones, matching the slots that fetchUserPlaylists() and
        // fetchFavoritePlaylists() read.
        if (auto* node = m_library->findCollectionByKind (26))
            (m_changeKind == 26 ? node->m_tidalETag2 : node->m_tidalETag1) = tag;
    }
    else if (m_changeKind == 29 && m_track != nullptr)
    {
        if (auto* node = m_library->findTrackListByKind (29))
            node->setTidalETag (tag);
    }
}

bool COFPPlaylistPostTidal::sendPost()
{
    if (m_targetList == nullptr && m_targetCollection == nullptr && m_track == nullptr && m_tracks.empty()
        && m_idText.isEmpty())
        return false;

    // Names, ids and the tag are copied under the lock, so that the lock is not held during the
    // transfer.
    juce::String title, playlistUuid, albumId, artistId, etag;
    {
        const juce::ScopedLock sl (libraryLock());

        if (m_targetList != nullptr)
        {
            title = m_targetList->getName();
            playlistUuid = m_targetList->getTidalPlaylistUuid();
            albumId = m_targetList->getTidalAlbumId();
            etag = m_targetList->getTidalETag();
        }
        else if (m_targetCollection != nullptr)
        {
            title = m_targetCollection->Name;
        }

        // Ids passed through setIdRequest() stand in when there is no target: the artist id
        // without a collection, the album id without a list.
        artistId = m_targetCollection != nullptr ? m_targetCollection->ArtistId : m_idText;

        if (m_targetList == nullptr)
            albumId = m_idText;

        if (etag.isEmpty() && m_playlist != nullptr)
            etag = m_playlist->getTidalETag();
    }

    // The lambdas read m_userId and m_sessionId at the moment they are called. sendRequest() calls
    // makeUrl again after a new login, so the repeated request carries the new session.
    auto user = [this] (const juce::String& path)
    {
        return TidalApi::getApiBase() + "users/" + TidalApi::encode (m_userId) + path + "?sessionId="
               + TidalApi::encode (m_sessionId);
    };
    auto tail = [this]
    {
        return "&token=" + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode);
    };

    std::function<juce::String()> makeUrl;
    bool sendTag = true;

    switch (m_changeKind)
    {
        case 25: makeUrl = [=] { return user ("/playlists") + "&title=" + TidalApi::encode (title) + tail(); }; sendTag = false; break;
        case 26: makeUrl = [=] { return user ("/favorites/playlists") + "&uuid=" + TidalApi::encode (playlistUuid) + tail(); }; sendTag = false; break;
        case 27: makeUrl = [=] { return user ("/favorites/artists") + "&artistId=" + TidalApi::encode (artistId) + tail(); }; break;
        case 28: makeUrl = [=] { return user ("/favorites/albums") + "&albumId=" + TidalApi::encode (albumId) + tail(); }; break;
        case 29:
        {
            if (m_track == nullptr)
                return false;

            const auto trackId = m_track->getTidalId();
            makeUrl = [=] { return user ("/favorites/tracks") + "&trackId=" + TidalApi::encode (trackId) + tail(); };
            break;
        }
        default:
        {
            if (m_tracks.empty() || m_playlist == nullptr)
                return false;

            juce::String ids;

            // Ids are joined in the order of m_tracks with a comma after each: tracks 11 and 12
            // give "11,12,".
            for (auto* track : m_tracks)
                ids << track->getTidalId() << ",";

            const auto uuid = m_playlist->getTidalPlaylistUuid();
            makeUrl = [=]
            {
                return TidalApi::getApiBase() + "playlists/" + TidalApi::encode (uuid) + "/tracks?sessionId="
                       + TidalApi::encode (m_sessionId) + "&trackIds=" + TidalApi::encode (ids) + tail();
            };
            break;
        }
    }

    const auto reply = sendRequest (makeUrl, sendTag ? etag : juce::String(), "POST");
    bool ok = reply.isSuccess();

    // Tags are stored before the pointers are cleared below, since storeTag() uses them to find
    // its destination. With several Etag headers, a later non-empty one overwrites an earlier one.
    if (reply.opened)
        for (const auto& tag : reply.headersNamed ("Etag"))
            storeTag (tag.removeCharacters ("\""));

    juce::var json;

    if (ok && ServiceJson::parse (reply.body, json).wasOk() && isJsonObject (json))
    {
        for (const auto& property : json.getDynamicObject()->getProperties())
        {
            const auto name = property.name.toString();

            // A successful HTTP answer can still carry a refusal in its body: a "status" of 401
            // there turns ok to false, while a body without "status" leaves the HTTP result
            // standing.
            if (name == "status" && TidalApi::valueInt (property.value) != 200)
                ok = false;
            else if (name == "userMessage")
                m_userMessage = TidalApi::valueText (property.value);
            else if (name == "uuid" && m_targetList != nullptr)
            {
                // A playlist just created learns its uuid here, which later requests need to
                // address it.
                const juce::ScopedLock sl (libraryLock());
                m_targetList->setTidalPlaylistUuid (TidalApi::valueText (property.value));
            }
        }
    }

    // The pointers are not owned, so none is kept beyond the request that used it.
    m_track = nullptr;
    m_tracks.clear();
    m_targetList = nullptr;
    m_targetCollection = nullptr;
    m_playlist = nullptr;
    return ok;
}
