// The albums and top tracks of a Tidal artist.
#include "services/tidal/COFPArtistAlbumScannerTidal.h"

#include "app/KavelConstants.h"
#include "engine/CTrackList.h"
#include "library/OFPPlaylistCollection.h"
#include "services/tidal/TidalApi.h"
#include "services/tidal/TidalPaging.h"

// Fills an artist's collection in two paged stages: first the albums, then the tracks of the "Top
// Tracks" list. run hands TidalPaging::loop a function that fetches one page, together with
// functions that read the item count and the total and set the next offset. The fetch methods
// build their address from that offset, so the node's own fields carry the position from page to
// page. The target collection must be set before run, and a session must be shared beforehand when
// an owner thread is given.
COFPArtistAlbumScannerTidal::COFPArtistAlbumScannerTidal (juce::Thread* owner, OFPPlaylistManager* library)
    : COFPTrackScannerTidal (owner, library)
{
    m_attachArtwork = false;
}

COFPArtistAlbumScannerTidal::~COFPArtistAlbumScannerTidal() = default;

bool COFPArtistAlbumScannerTidal::fetchAlbums (const juce::String& artistId, OFPPlaylistCollection* artist)
{
    // Lives across the whole page, because the item callback below writes it by reference while
    // the page is being read.
    juce::String lastAlbumId;
    fetchCollectionPage (artist, [this, artistId, artist]
    {
        return TidalApi::getApiBase() + "artists/" + TidalApi::encode (artistId) + "/albums?filter=ALBUMS&token="
               + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode)
               + "&offset=" + juce::String (pageOffsetOf (*artist));
    }, Tag::slot1, false, false, [this, &lastAlbumId] (const juce::var& item, OFPPlaylistCollection& scratch)
    {
        if (const auto id = TidalApi::valueText (item["id"]); id.isNotEmpty())
            lastAlbumId = id;

        readAlbumItem (item, scratch, "/160x160.jpg", 0);
    });

    {
        const juce::ScopedLock sl (libraryLock());

        // A total of zero counts as "no albums" only when the request succeeded; after a failure
        // the flag keeps its value.
        if (m_result && artist->m_totalNumberOfItems == 0)
            artist->m_hasRemoteItems = false;

        // The artist node answers to its albums' ids too: the last one its page named.
        if (lastAlbumId.isNotEmpty())
            artist->m_tidalUuid = lastAlbumId;
    }

    // Reports only whether a stop came; whether the page loaded is told by m_result.
    return ! stopRequested();
}

bool COFPArtistAlbumScannerTidal::fetchTopTracks (const juce::String& artistId)
{
    // Reads m_targetList, so run has to set it to the top tracks list before the paging starts.
    auto* list = m_targetList;
    fetchTrackPage (list, [this, artistId, list]
    {
        return TidalApi::getApiBase() + "artists/" + TidalApi::encode (artistId) + "/toptracks?&token="
               + TidalApi::encode (TidalApi::getToken()) + "&countryCode=" + TidalApi::encode (m_countryCode)
               + "&offset=" + juce::String (pageOffsetOf (*list));
    }, Tag::slot1, false, false);
    return ! stopRequested();
}

void COFPArtistAlbumScannerTidal::run()
{
    auto* artist = m_targetCollection;

    if (artist == nullptr)
        return;

    // Under an owner thread no login is made here; the session is expected from shareSession.
    if (m_sessionId.isEmpty() && m_owner == nullptr)
        loginIfNeeded();

    juce::String artistId;
    {
        const juce::ScopedLock sl (libraryLock());
        artistId = artist->ArtistId;
        artist->m_scannerOffset = 0;
    }

    TidalPaging::loop (*this, libraryLock(), true,
                       [&] { return fetchAlbums (artistId, artist); },
                       [&] { return (int) artist->getTrackLists().size(); },
                       [&] { return artist->m_totalNumberOfItems; },
                       [&] (int offset) { artist->m_scannerOffset = offset; });

    CTrackList* topTracks = nullptr;
    {
        const juce::ScopedLock sl (libraryLock());
        topTracks = artist->findTrackListByName ("Top Tracks");

        // Without m_withTopTracks only an existing list is loaded. The load-everything run leaves
        // the flag off, so it adds no such list to an artist.
        if (topTracks == nullptr && m_withTopTracks && ! stopRequested())
        {
            auto list = std::make_unique<CTrackList>();
            list->setName ("Top Tracks");
            list->m_libraryLocation = kSourceTidal;
            list->m_available = true;
            // The plain pointer is taken before the move, which leaves the unique_ptr empty; from
            // then on the artist owns the list.
            topTracks = list.get();
            artist->getTrackLists().push_back (std::move (list));
        }
    }

    if (topTracks != nullptr && ! stopRequested())
    {
        m_targetList = topTracks;
        TidalPaging::loop (*this, libraryLock(), true,
                           [&] { return fetchTopTracks (artistId); },
                           [&] { return topTracks->getNumTracks(); },
                           [&] { return topTracks->m_totalNumberOfItems; },
                           [&] (int offset) { topTracks->m_scannerOffset = offset; });
    }

    // Set before the message goes out, so that a listener woken by it finds the flag already true.
    m_finished = true;
    sendChangeMessage();
}
