// Album and playlist track pages of a Tidal list.
#include "services/tidal/COFPPlaylistTrackScannerTidal.h"

#include "engine/CTrackList.h"
#include "library/OFPPlaylistManager.h"
#include "services/tidal/TidalApi.h"
#include "services/tidal/TidalPaging.h"

COFPPlaylistTrackScannerTidal::COFPPlaylistTrackScannerTidal (juce::Thread* owner, OFPPlaylistManager* library)
    : COFPTrackScannerTidal (owner, library)
{
    m_attachArtwork = false;
}

COFPPlaylistTrackScannerTidal::~COFPPlaylistTrackScannerTidal() = default;

bool COFPPlaylistTrackScannerTidal::fetchAlbumTracks()
{
    auto* list = m_targetList;
    auto url = [this, list]
    {
        return TidalApi::getApiBase() + "albums/" + TidalApi::encode (list->getTidalAlbumId()) + "/tracks?&token="
                     + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode)
                     + "&offset=" + juce::String (pageOffsetOf (*list)) + "&limit="
                     + TidalApi::encode (m_listLimit);
    };
    fetchTrackPage (list, url, Tag::slot1, true, false);
    return ! stopRequested();
}

bool COFPPlaylistTrackScannerTidal::fetchPlaylistTracks()
{
    auto* list = m_targetList;
    auto url = [this, list]
    {
        return TidalApi::getApiBase() + "playlists/" + TidalApi::encode (list->getTidalPlaylistUuid())
                     + "/tracks?&token=" + TidalApi::encode (TidalApi::getToken()) + "&countryCode="
                     + TidalApi::encode (m_countryCode) + "&offset=" + juce::String (pageOffsetOf (*list));
    };
    fetchTrackPage (list, url, Tag::slot1, true, false);
    return ! stopRequested();
}

void COFPPlaylistTrackScannerTidal::pageThrough (bool playlist)
{
    auto* list = m_targetList;
    TidalPaging::loop (*this, libraryLock(), true,
                       [&] { return playlist ? fetchPlaylistTracks() : fetchAlbumTracks(); },
                       [&] { return list->getNumTracks(); },
                       [&] { return list->m_totalNumberOfItems; },
                       [&] (int offset) { list->m_scannerOffset = offset; });

    if (! playlist)
    {
        const juce::ScopedLock sl (libraryLock());
        list->m_numTracks = list->getNumTracks();
    }
}

void COFPPlaylistTrackScannerTidal::run()
{
    if (m_targetList != nullptr)
    {
        if (m_sessionId.isEmpty() && m_owner == nullptr)
            loginIfNeeded();

        juce::String uuid, albumId;
        {
            const juce::ScopedLock sl (libraryLock());
            uuid = m_targetList->getTidalPlaylistUuid();
            albumId = m_targetList->getTidalAlbumId();
        }

        if (uuid.isNotEmpty())
            pageThrough (true);
        else if (albumId.isNotEmpty())
            pageThrough (false);
    }

    if (m_library != nullptr)
        m_library->setStatusText ({});

    m_finished = true;
    sendChangeMessage();
}
