// The multi-list Tidal operation.
#include "services/tidal/COFPTrackScannerTidalMulti.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CTrackList.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "services/tidal/TidalApi.h"
#include "services/tidal/TidalPaging.h"

namespace
{
// Runs one Tidal operation over a set of collections and track lists, choosing the fetch for each
// by its kind number. run signs in when there is no owner, then either fills the genre tree or
// walks the collections first and the track lists second. Paged kinds start again at offset 0 and
// go through TidalPaging::loop, which is given callbacks for fetching, counting and moving the
// offset. Node state shared with other threads is touched under the library lock, while the
// fetches are called outside it. Kinds without a stage text here leave progress and status text
// alone.
juce::String stageOf (int kind)
{
    switch (kind)
    {
        case 2: return "New Albums";
        case 6: return "Recommended Albums";
        case 9: return "Top Albums";
        case 50: return "Master Albums";
        case 3: return "New Playlists";
        case 7: return "Recommended Playlists";
        case 10: return "Top Playlists";
        case 51: return "Master Playlists";
        case 5: return "Scan TIDAL Artists";
        default: return {};
    }
}
} // namespace

// Keeps the two vector pointers without copying or owning them, and run reads through them, so the
// vectors and the nodes they name must outlive the run. Either pointer may be null.
COFPTrackScannerTidalMulti::COFPTrackScannerTidalMulti (std::vector<CTrackList*>* trackLists,
                                                        std::vector<OFPPlaylistCollection*>* collections, int offset,
                                                        int passes, const juce::String& uuid, juce::Thread* owner,
                                                        bool loadAlbumTracks, OFPPlaylistManager* library)
    : COFPTrackScannerTidal (owner, library), m_passes (passes), m_collections (collections), m_trackLists (trackLists)
{
    m_offset = offset;
    m_uuid = uuid;
    m_loadAlbumTracks = loadAlbumTracks;
    m_attachArtwork = false;
}

COFPTrackScannerTidalMulti::~COFPTrackScannerTidalMulti() = default;

// Pages one collection from its start. The offset is reset first because a page at offset 0
// replaces the old content and later pages extend it; a leftover offset would append to stale
// items. countChildren picks what measures progress: child collections for artists, track lists
// for albums and playlists.
void COFPTrackScannerTidalMulti::pageCollection (OFPPlaylistCollection* collection, bool countChildren,
                                                 const std::function<void()>& fetch)
{
    {
        const juce::ScopedLock sl (libraryLock());
        collection->m_scannerOffset = 0;
    }

    // The fetch callback returns false once a stop is requested. The other callbacks read or write
    // the node without locking, which is why the loop is handed the library lock as well.
    TidalPaging::loop (*this, libraryLock(), m_fetchAllPages,
                       [&] { fetch(); return ! stopRequested(); },
                       [&] { return countChildren ? (int) collection->getChildren().size() : (int) collection->getTrackLists().size(); },
                       [&] { return collection->m_totalNumberOfItems; },
                       [&] (int offset) { collection->m_scannerOffset = offset; });
}

void COFPTrackScannerTidalMulti::fetchMyPlaylists (OFPPlaylistCollection* mine)
{
    // The favourite playlists live beside the user's own ones: keep copies, so
    // that an unchanged ("not modified") favourites answer keeps them. A copy
    // keeps its list's id: the pages name the list by it.
    auto scratch = makeCollection();
    {
        const juce::ScopedLock sl (libraryLock());

        for (auto& list : mine->getTrackLists())
            if (list->m_playlistId != 25)
            {
                auto copy = std::make_unique<CTrackList>();
                copy->copyFrom (list.get(), false, -1);
                copy->m_uuid = list->m_uuid;
                scratch->getTrackLists().push_back (std::move (copy));
            }

        // The tag travels with the copies it describes, so a "not modified" answer for the
        // favourites refers to lists that scratch really holds.
        scratch->m_tidalETag2 = mine->m_tidalETag2;
        scratch->m_playlistId = 26;
    }

    pageCollection (mine, false, [&] { fetchUserPlaylists (mine); });
    // Saved now because the favourites fetch below records its own outcome in the same m_result.
    const bool mineAnswered = m_result.load();

    int status = 0;
    pageCollection (scratch.get(), false, [&] { fetchFavoritePlaylists (scratch.get(), status); });
    // A failed favourites answer keeps the favourites held before (the copies).
    m_result = mineAnswered;

    // Declared outside the locked block so that the lists taken out outlive the erase and are
    // retired after the lock is released. Without a library they are destroyed when this function
    // returns.
    std::vector<std::unique_ptr<CTrackList>> replaced;
    {
        const juce::ScopedLock sl (libraryLock());
        mine->m_tidalETag2 = scratch->m_tidalETag2;
        auto& lists = mine->getTrackLists();
        // Moves the user's own lists (id 25) to the front in their existing order. For ids 25, 7,
        // 25 the result is 25, 25, 7: the 7 goes to replaced, and two favourites in scratch then
        // make a total of 4.
        auto firstFavourite = std::stable_partition (lists.begin(), lists.end(), [] (auto& l) { return l->m_playlistId == 25; });
        std::move (firstFavourite, lists.end(), std::back_inserter (replaced));
        lists.erase (firstFavourite, lists.end());

        for (auto& list : scratch->getTrackLists())
            lists.push_back (std::move (list));

        mine->m_totalNumberOfItems = (int) lists.size();
    }

    if (m_library != nullptr)
        m_library->retireTidalItems ({}, std::move (replaced));
}

void COFPTrackScannerTidalMulti::fetchCollection (OFPPlaylistCollection* c)
{
    const int kind = kindOf (*c);
    // Called again before each page, since the address contains the offset that the paging loop
    // has moved on.
    auto prepare = [this, c, kind] { m_requestUrl = buildListUrl (kind, pageOffsetOf (*c), m_countryCode, m_listLimit); };

    if (stageOf (kind).isNotEmpty())
    {
        double percent = 0.0;
        juce::String stage;

        if (m_library != nullptr)
            m_library->getProgress ("tidal", percent, stage);

        // Each collection with a stage moves the bar one point, up to 80: 42 becomes 43, and 79.5
        // becomes 80. Without a library percent stays 0, so 1 is reported.
        reportProgress (true, stageOf (kind), juce::jmin (80.0, percent + 1.0));

        if (m_library != nullptr)
            m_library->setStatusText (stageOf (kind));
    }

    switch (kind)
    {
        case 2: case 6: case 9: case 50:
            m_attachArtwork = false;
            pageCollection (c, false, [&] { prepare(); fetchAlbums (c); });
            break;
        case 3: case 7: case 10: case 51:
            m_attachArtwork = false;
            pageCollection (c, false, [&] { prepare(); fetchPlaylists (c); });
            break;
        case 5:
            pageCollection (c, true, [&] { prepare(); fetchArtists (c); });
            break;
        case 15:
            m_attachArtwork = false;
            // Moods are not paged through pageCollection; the choice to load everything is passed
            // on in m_fetchAll instead.
            m_fetchAll = m_fetchAllPages;
            prepare();
            fetchMoods (c);
            break;
        // Searches make a single call each, with no address from prepare and no offset reset here.
        case 19: searchArtists (c); break;
        case 20: searchAlbums (c); break;
        case 21: searchPlaylists (c); break;
        case 22: searchGenres (c); break;
        case 26:
            // The flag is a member, so it stays on for later collections of the run until a case
            // turns it off.
            m_attachArtwork = true;
            fetchMyPlaylists (c);
            break;
        case 27:
            m_attachArtwork = true;
            pageCollection (c, true, [&] { fetchFavoriteArtists (c); });
            break;
        case 28:
            m_attachArtwork = true;
            pageCollection (c, false, [&] { fetchFavoriteAlbums (c); });
            break;
        default:
            break;
    }
}

void COFPTrackScannerTidalMulti::fetchTrackList (CTrackList* list)
{
    const int kind = kindOf (*list);
    // The track-list counterpart of pageCollection: same offset reset and callbacks, with progress
    // measured in tracks.
    auto page = [&] (const std::function<void()>& fetch)
    {
        {
            const juce::ScopedLock sl (libraryLock());
            list->m_scannerOffset = 0;
        }

        TidalPaging::loop (*this, libraryLock(), m_fetchAllPages,
                           [&] { fetch(); return ! stopRequested(); },
                           [&] { return list->getNumTracks(); },
                           [&] { return list->m_totalNumberOfItems; },
                           [&] (int offset) { list->m_scannerOffset = offset; });
    };

    switch (kind)
    {
        case 1: case 4: case 8:
            page ([&] { m_requestUrl = buildListUrl (kind, pageOffsetOf (*list), m_countryCode, m_listLimit); fetchTracks (list); });
            break;
        case 18: searchTracks (list); break;
        case 29: page ([&] { fetchFavoriteTracks (list); }); break;
        default: break;
    }
}

void COFPTrackScannerTidalMulti::run()
{
    // With an owner, the session is expected to be in place already. Without one, a failed login
    // ends the run before any list is touched and without a change message.
    if (m_owner == nullptr)
    {
        auto* settings = CAppSettings::getInstance();

        if (! login (settings->getTidalUserName(), settings->getTidalPassword()) || ! hasSession())
        {
            m_finished = true;
            m_result = false;
            return;
        }
    }

    m_attachArtwork = false;
    static std::vector<OFPPlaylistCollection*> none;
    static std::vector<CTrackList*> noLists;
    auto& collections = m_collections != nullptr ? *m_collections : none;
    auto& lists = m_trackLists != nullptr ? *m_trackLists : noLists;

    // Exactly three collections with a genre node (kind 11) first mean genres, genre playlists and
    // genre albums, in that order. Track lists are not visited in this case. Three collections of
    // kinds 2, 3 and 5 take the ordinary walk.
    if (collections.size() == 3 && collections[0] != nullptr && kindOf (*collections[0]) == 11)
    {
        m_requestUrl = buildListUrl (11, 0, m_countryCode, m_listLimit);
        fetchGenreTree();
    }
    else
    {
        // Every list is paged to its end (or its bound) in one walk, so the
        // later passes have nothing left to do.
        for (auto* c : collections)
        {
            if (stopRequested())
            {
                reportProgress (false, "Complete", 100.0);
                m_result = false;
                return;
            }

            if (c != nullptr)
                fetchCollection (c);
        }

        for (auto* list : lists)
        {
            if (stopRequested())
            {
                reportProgress (false, {}, 100.0);
                m_result = false;
                return;
            }

            if (list != nullptr)
                fetchTrackList (list);
        }
    }

    m_finished = true;
    sendChangeMessage();
}

// Refreshes the genres, lines up the two dependent nodes with them, then loads the selected genre.
// run has checked that the vector holds three entries and that the first is not null; the other
// two may be null.
void COFPTrackScannerTidalMulti::fetchGenreTree()
{
    auto* genres = (*m_collections)[0];
    auto* playlists = (*m_collections)[1];
    auto* albums = (*m_collections)[2];

    {
        const juce::ScopedLock sl (libraryLock());
        genres->m_scannerOffset = 0;
    }

    fetchGenres (genres);

    if (stopRequested())
    {
        m_result = false;
        return;
    }

    // One child per genre in the genre-playlists and genre-albums nodes, in
    // the genres' order.
    {
        const juce::ScopedLock sl (libraryLock());

        for (auto [target, kind] : { std::pair { playlists, 12 }, std::pair { albums, 13 } })
        {
            // Only the counts are compared: 20 children for 20 genres are kept along with what
            // they have loaded, while 21 genres cause all 20 to be retired and rebuilt. Equal
            // counts matter because the selected genre's index is used to find its child in both
            // nodes.
            if (target == nullptr || target->getChildren().size() == genres->getChildren().size())
                continue;

            if (m_library != nullptr)
                m_library->retireTidalItems (std::move (target->getChildren()), {});

            // Needed in both cases: without a library it destroys the old children, and with one
            // it leaves the moved-from vector definitely empty before refilling.
            target->getChildren().clear();

            for (auto& genre : genres->getChildren())
            {
                auto child = makeCollection();
                child->Name = genre->Name;
                child->setArtworkUrl (genre->getArtworkUrl());
                child->setDescription (genre->getDescription());
                // The path is what the child's own playlist or album pages are requested with
                // later.
                child->m_tidalPath = genre->m_tidalPath;
                child->m_playlistId = kind;
                child->m_libraryLocation = kSourceTidal;
                child->m_parentItem = target;
                target->getChildren().push_back (std::move (child));
            }
        }
    }

    // Announces the finished tree before the slower fetch of the selected genre, so listeners can
    // show the genres meanwhile.
    sendChangeMessage();
    fetchSelectedGenre (genres, playlists, albums);
    m_result = true;
    sendChangeMessage();
}
