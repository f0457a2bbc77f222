// Album and playlist track pages of a Tidal list.
#include "services/tidal/COFPPlaylistTrackScannerTidal.h"

#include "engine/CTrackList.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "services/tidal/COFPArtistAlbumScannerTidal.h"
#include "services/tidal/TidalApi.h"
#include "services/tidal/TidalPaging.h"

// Loads the tracks of one album or playlist into the target list, one page after another. run()
// picks the playlist or album path by which id the list has, and pageThrough() hands
// TidalPaging::loop the callbacks that fetch a page, count the held tracks and move the list's
// offset. Each page goes through fetchTrackPage() of the base class, which reads that offset
// again. An album that comes back empty is looked up under another id of the same name and tried
// once more.
COFPPlaylistTrackScannerTidal::COFPPlaylistTrackScannerTidal (juce::Thread* owner, OFPPlaylistManager* library)
    : COFPTrackScannerTidal (owner, library)
{
    // With this off, attachArtwork() in the base does nothing, so tracks read here do not go to
    // the artwork manager.
    m_attachArtwork = false;
}

COFPPlaylistTrackScannerTidal::~COFPPlaylistTrackScannerTidal() = default;

bool COFPPlaylistTrackScannerTidal::fetchAlbumTracks()
{
    auto* list = m_targetList;
    // The offset is read on each call, so the same lambda gives the next page once pageThrough()
    // has moved m_scannerOffset.
    auto url = [this, list]
    {
        return TidalApi::getApiBase() + "albums/" + TidalApi::encode (list->getTidalAlbumId()) + "/tracks?&token="
                     + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode)
                     + "&offset=" + juce::String (pageOffsetOf (*list)) + "&limit="
                     + TidalApi::encode (m_listLimit);
    };
    // Passing false lets a later page store its tag too, if it has one. Whether the page itself
    // worked is in m_result; the return value only tells about a stop.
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
}

juce::String COFPPlaylistTrackScannerTidal::findAlbumElsewhere()
{
    auto* list = m_targetList;
    juce::String artistId, name, albumId;
    OFPPlaylistCollection* known = nullptr;
    {
        const juce::ScopedLock sl (libraryLock());
        artistId = list->getTidalArtistId();
        name = list->getName();
        albumId = list->getTidalAlbumId();

        // The user's copy of the artist helps only when its albums are already loaded; with no
        // lists it is treated as unknown and the albums are fetched below.
        if (m_library != nullptr && artistId.isNotEmpty())
            if (auto* artists = m_library->findCollectionByKind (27))
                if (auto* artist = artists->findChildById (artistId); artist != nullptr && ! artist->getTrackLists().empty())
                    known = artist;
    }

    if (artistId.isEmpty())
        return {};

    // The name must match exactly and the id must be another, non-empty one, or the retry would
    // ask for the same empty album. Callers hold the library lock.
    auto sameNameOtherId = [&] (const OFPPlaylistCollection& artist) -> juce::String
    {
        for (auto& album : artist.getTrackLists())
            if (album->getName() == name && album->getTidalAlbumId().isNotEmpty() && album->getTidalAlbumId() != albumId)
                return album->getTidalAlbumId();

        return {};
    };

    if (known != nullptr)
    {
        const juce::ScopedLock sl (libraryLock());
        return sameNameOtherId (*known);
    }

    // The artist is not among the user's: its albums are read into a
    // collection of this run's own, outside the library.
    auto artist = makeCollection();
    artist->ArtistId = artistId;
    // run() is called directly, so the albums are read on this thread. Sharing the session avoids
    // a second login, and the common owner passes a stop request on.
    COFPArtistAlbumScannerTidal albums (m_owner, m_library);
    albums.shareSession (*this);
    albums.setRequest (nullptr, artist.get(), -1, 0, {});
    albums.run();

    const juce::ScopedLock sl (libraryLock());
    return sameNameOtherId (*artist);
}

void COFPPlaylistTrackScannerTidal::fetchAlbum()
{
    auto* list = m_targetList;
    bool mine = false;
    {
        const juce::ScopedLock sl (libraryLock());

        // Albums held by the kind 28 node are the user's favourites; they keep their id even when
        // they come back empty.
        if (m_library != nullptr)
            if (auto* holder = m_library->findCollectionHoldingList (list))
                mine = holder->m_playlistId == 28;
    }

    // The second attempt happens only when another id was found, and its outcome is accepted
    // whatever it is.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        pageThrough (false);

        if (stopRequested())
            return;

        if (mine)
        {
            const juce::ScopedLock sl (libraryLock());
            list->m_numTracks = list->getNumTracks();
            return;
        }

        {
            const juce::ScopedLock sl (libraryLock());

            // An album that should have tracks came back empty: the service
            // may list the same album under another id now.
            if (attempt == 1 || list->m_numTracks == 0 || list->getNumTracks() > 0)
            {
                // Example: a list announcing 12 tracks but holding 0 after the first attempt goes
                // on to the search; after the second attempt the count becomes what is really
                // held.
                list->m_numTracks = list->getNumTracks();
                return;
            }
        }

        const auto other = findAlbumElsewhere();

        if (other.isEmpty() || stopRequested())
            return;

        const juce::ScopedLock sl (libraryLock());
        // The tag belongs to the old id and must not be sent with the new one. Offset 0 makes the
        // next page a first page, which replaces the contents.
        list->setTidalAlbumId (other);
        list->setTidalETag ({});
        list->m_scannerOffset = 0;
    }
}

void COFPPlaylistTrackScannerTidal::run()
{
    if (m_targetList != nullptr)
    {
        // With an owner the session is expected from that side, so only a scanner without one logs
        // in by itself.
        if (m_sessionId.isEmpty() && m_owner == nullptr)
            loginIfNeeded();

        juce::String uuid, albumId;
        {
            const juce::ScopedLock sl (libraryLock());
            uuid = m_targetList->getTidalPlaylistUuid();
            albumId = m_targetList->getTidalAlbumId();
        }

        // The playlist uuid wins when a list has both ids; a list with neither fetches nothing but
        // still finishes below.
        if (uuid.isNotEmpty())
            pageThrough (true);
        else if (albumId.isNotEmpty())
            fetchAlbum();
    }

    if (m_library != nullptr)
        m_library->setStatusText ({});

    // Set before the message goes out, so that a listener finds the scanner finished.
    m_finished = true;
    sendChangeMessage();
}
