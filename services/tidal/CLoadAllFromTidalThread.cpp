// The load-everything run of the Tidal client.
#include "services/tidal/CLoadAllFromTidalThread.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistManager.h"
#include "services/tidal/COFPArtistAlbumScannerTidal.h"
#include "services/tidal/COFPGenreScanner.h"
#include "services/tidal/COFPPlaylistTrackScannerTidal.h"
#include "services/tidal/COFPTrackScannerTidalMulti.h"

// Loads the Tidal part of the library on one background thread, with run calling the scan steps in
// a fixed order. A step looks up its nodes, has runMulti fill them, and where that brings lists,
// fetches their tracks one list at a time. The operations get their session through prepare, which
// keeps one login for the run. The library lock is held for short lookups and copies and let go
// before an operation starts. Stop requests are tested between items, so a stopped run still
// passes through the remaining steps quickly and reaches its end report.
CLoadAllFromTidalThread::CLoadAllFromTidalThread (const juce::String& name, OFPPlaylistManager& library)
    : juce::Thread (name), m_library (library)
{
}

CLoadAllFromTidalThread::~CLoadAllFromTidalThread()
{
    // -1 waits without a time limit. The thread uses m_session and m_library until run returns, so
    // the members must not be destroyed before that.
    stopThread (-1);
}

// Finds or makes the category node under the Tidal root and puts its paging fields back to zero,
// so that a repeated run starts at the first page instead of where the last one ended.
OFPPlaylistCollection* CLoadAllFromTidalThread::node (OFPPlaylistCollection* tidal, int kind)
{
    const juce::ScopedLock sl (m_library.getLibraryLock());
    auto* found = m_library.findOrCreateCollection (tidal, getCategoryName (kind), kind);
    found->m_scannerOffset = 0;
    found->m_lastNumberOfItems = 0;
    return found;
}

CTrackList* CLoadAllFromTidalThread::trackListNode (OFPPlaylistCollection* tidal, int kind)
{
    const juce::ScopedLock sl (m_library.getLibraryLock());
    auto* found = tidal->findOrCreateTrackList (getCategoryName (kind), kind);
    found->m_scannerOffset = 0;
    found->m_lastNumberOfItems = 0;
    return found;
}

// Must be called before an operation's run. A failed login leaves m_loggedIn false, so the next
// operation tries again and m_logins rises once more. After a stop no new login starts, but an
// existing session still gives true, which is why callers test the stop themselves.
bool CLoadAllFromTidalThread::prepare (COFPTrackScannerTidal& operation)
{
    // The run logs in once; every operation of it shares that session.
    if (! m_loggedIn && ! threadShouldExit())
    {
        auto* settings = CAppSettings::getInstance();
        m_session = std::make_unique<COFPTrackScannerTidal> (this, &m_library);
        m_loggedIn = m_session->login (settings->getTidalUserName(), settings->getTidalPassword());
        ++m_logins;
    }

    if (m_loggedIn)
        operation.shareSession (*m_session);

    return m_loggedIn;
}

// The increment is added only while the progress is below the cap, so the last addition may pass
// it: 49 with a cap of 50 and an increment of 2.5 becomes 51.5 and then stays there. The texts go
// on changing after that.
void CLoadAllFromTidalThread::step (const juce::String& prefix, const juce::String& name, double cap, double increment)
{
    double percent = 0.0;
    juce::String stage;
    m_library.getProgress ("tidal", percent, stage);

    if (percent < cap)
        percent += increment;

    const auto text = prefix + "\"" + name + "\"";
    m_library.setTidalProgress (true, text, percent);
    m_library.setStatusText (text);

    if (onItem)
        onItem (text);
}

bool CLoadAllFromTidalThread::runMulti (std::vector<CTrackList*> lists, std::vector<OFPPlaylistCollection*> collections)
{
    // The operation gets the addresses of both vectors. They are by-value parameters, so they
    // outlive it and callers can pass temporary lists.
    COFPTrackScannerTidalMulti multi (&lists, &collections, 0, 1, {}, this, true, &m_library);
    multi.m_fetchAllPages = true;

    if (! prepare (multi))
        return false;

    if (! threadShouldExit())
        multi.run();

    // False covers a failed fetch as well as a stop, so a run cut short does not count as a
    // success even when the pages read so far were good.
    return multi.m_result.load() && ! threadShouldExit();
}

void CLoadAllFromTidalThread::scanListTracks (CTrackList* list)
{
    if (list == nullptr || threadShouldExit())
        return;

    COFPPlaylistTrackScannerTidal operation (this, &m_library);
    {
        const juce::ScopedLock sl (m_library.getLibraryLock());

        // Without a playlist uuid or an album id there is nothing to ask the service for.
        if (list->getTidalPlaylistUuid().isEmpty() && list->getTidalAlbumId().isEmpty())
            return;

        // A list that holds what it last asked for is left as it is.
        if (list->m_lastNumberOfItems != 0 && list->getNumTracks() >= list->m_lastNumberOfItems)
            return;

        // An incomplete list is loaded again from its start: with 50 items last reported and 30
        // tracks held, the request begins at offset 0, not at 30.
        list->m_scannerOffset = 0;
    }

    if (! prepare (operation))
        return;

    operation.setRequest (list, nullptr, -1, 0, {});
    operation.run();
}

void CLoadAllFromTidalThread::scanArtistAlbums (OFPPlaylistCollection* artist)
{
    if (artist == nullptr || threadShouldExit() || artist->ArtistId.isEmpty())
        return;

    COFPArtistAlbumScannerTidal operation (this, &m_library);

    if (! prepare (operation))
        return;

    operation.setRequest (nullptr, artist, -1, 0, {});
    operation.run();
}

bool CLoadAllFromTidalThread::scanMyMusic (OFPPlaylistCollection* tidal)
{
    auto* playlists = node (tidal, 26);
    auto* artists = node (tidal, 27);
    auto* albums = node (tidal, 28);
    auto* tracks = trackListNode (tidal, 29);

    // The passes below walk what this call puts into the nodes, so it has to come first; when it
    // fails, none of them runs.
    if (! runMulti ({ tracks }, { playlists, artists, albums }))
        return false;

    // A pass with limit L visits the items at index 0 to L + 1.
    const bool archive = m_library.hasTidalArchiveMarker();
    const int playlistLimit = archive ? 600 : 100;
    const int limit = archive ? 600 : 400;
    auto walk = [this] (auto& items, int cap, const std::function<void (int)>& each)
    {
        // The stop is tested before each item, not within one. With a cap of 100 the last index is
        // 101, so at most 102 items are visited.
        for (int i = 0; i < (int) items.size() && i <= cap + 1 && ! threadShouldExit(); ++i)
            each (i);
    };
    // Copies the pointers under the lock so that the passes can walk them without holding it
    // during requests. The lists themselves are not copied and have to stay alive until the pass
    // ends.
    auto listsOf = [this] (OFPPlaylistCollection& c)
    {
        const juce::ScopedLock sl (m_library.getLibraryLock());
        std::vector<CTrackList*> lists;

        for (auto& l : c.getTrackLists())
            lists.push_back (l.get());

        return lists;
    };
    // Shares ten points of progress among the items: 40 lists give 0.25 each. The lower bound of 1
    // avoids a division by zero for an empty node.
    auto perItem = [] (size_t count) { return 10.0 / (double) juce::jmax<size_t> (1, count); };

    // Pass A: the tracks of the user's playlists.
    auto lists = listsOf (*playlists);
    walk (lists, playlistLimit, [&] (int i)
    {
        step ("Scan ", lists[(size_t) i]->getName(), 50, perItem (lists.size()));
        scanListTracks (lists[(size_t) i]);
    });

    // B: of the favourite albums, the first ten fetched.
    lists = listsOf (*albums);
    walk (lists, limit, [&] (int i)
    {
        step ("Scan ", lists[(size_t) i]->getName(), 60, perItem (lists.size()));

        // The later albums still move the progress and the status text; only their tracks are not
        // requested.
        if (i < 10)
            scanListTracks (lists[(size_t) i]);
    });

    // C: the albums of every favourite artist.
    std::vector<OFPPlaylistCollection*> artistNodes;
    {
        const juce::ScopedLock sl (m_library.getLibraryLock());

        for (auto& a : artists->getChildren())
            artistNodes.push_back (a.get());
    }
    // This pass must be finished before D, which reads the album lists that scanArtistAlbums adds
    // to these same artist nodes.
    walk (artistNodes, limit, [&] (int i)
    {
        step ("Scan ", artistNodes[(size_t) i]->Name, 70, perItem (artistNodes.size()));
        scanArtistAlbums (artistNodes[(size_t) i]);
    });

    // D: the tracks of those albums. The albums of the artist in hand are all
    // fetched (a stop ends the pass at the next artist).
    walk (artistNodes, limit, [&] (int i)
    {
        auto* artist = artistNodes[(size_t) i];
        step ("Scan ", artist->Name, 80, perItem (artistNodes.size()));
        const auto albumsOfArtist = listsOf (*artist);

        for (auto* album : albumsOfArtist)
        {
            double percent = 0.0;
            juce::String stage;
            m_library.getProgress ("tidal", percent, stage);

            // The divisor cannot be zero, since this body runs only when the artist has albums.
            // With 20 artists and 4 albums here, each album adds 5 points.
            if (percent < 98.0)
                percent += (double) artistNodes.size() / (double) albumsOfArtist.size();

            if (stage.isNotEmpty())
            {
                m_library.setTidalProgress (true, stage, percent);
                m_library.setStatusText (stage);
            }

            {
                const juce::ScopedLock sl (m_library.getLibraryLock());
                artist->m_scannerOffset = 0;
            }

            // Returns at once after a stop, so the rest of this inner loop then only moves the
            // progress.
            scanListTracks (album);
        }
    });

    m_library.setTidalProgress (true, "Complete", 100.0);
    return ! threadShouldExit();
}

bool CLoadAllFromTidalThread::scanFeaturedAlbums (OFPPlaylistCollection* tidal)
{
    // With the archive marker the step is left out and counts as a success.
    if (m_library.hasTidalArchiveMarker())
        return true;

    std::vector<OFPPlaylistCollection*> nodes { node (tidal, 9), node (tidal, 2), node (tidal, 6), node (tidal, 50) };
    // Only this fetch decides the step's result. The track scans below return nothing, so a list
    // that fails does not change it.
    const bool ok = runMulti ({}, nodes);

    for (auto* c : nodes)
    {
        std::vector<CTrackList*> lists;
        {
            const juce::ScopedLock sl (m_library.getLibraryLock());

            for (auto& l : c->getTrackLists())
                lists.push_back (l.get());
        }

        // At most 42 lists of each node are visited, index 0 to 41.
        for (int j = 0; j < (int) lists.size() && j <= 41 && ! threadShouldExit(); ++j)
        {
            // Half a point for each list: from 20.0 it takes 140 lists to reach the cap of 90.
            step ("Scan TIDAL Album ", lists[(size_t) j]->getName(), 90, 0.5);
            scanListTracks (lists[(size_t) j]);
        }
    }

    return ok;
}

bool CLoadAllFromTidalThread::scanFeaturedPlaylists (OFPPlaylistCollection* tidal)
{
    if (m_library.hasTidalArchiveMarker())
        return true;

    std::vector<OFPPlaylistCollection*> nodes { node (tidal, 3), node (tidal, 7), node (tidal, 15) };
    const bool ok = runMulti ({}, nodes);

    for (auto* c : nodes)
    {
        std::vector<CTrackList*> lists;
        {
            const juce::ScopedLock sl (m_library.getLibraryLock());

            for (auto& l : c->getTrackLists())
                lists.push_back (l.get());
        }

        for (int j = 0; j < (int) lists.size() && j <= 41 && ! threadShouldExit(); ++j)
        {
            step ("Scan Playlist ", lists[(size_t) j]->getName(), 90, 10.0 / (double) juce::jmax<size_t> (1, lists.size()));
            scanListTracks (lists[(size_t) j]);
        }
    }

    return ok;
}

bool CLoadAllFromTidalThread::scanFeaturedTracks (OFPPlaylistCollection* tidal)
{
    if (m_library.hasTidalArchiveMarker())
        return true;

    // These lists hold tracks directly, so runMulti, which asks for all pages, completes them and
    // no pass over single lists follows.
    return runMulti ({ trackListNode (tidal, 8), trackListNode (tidal, 1), trackListNode (tidal, 4) }, {});
}

bool CLoadAllFromTidalThread::scanGenres (OFPPlaylistCollection* tidal)
{
    if (m_library.hasTidalArchiveMarker())
        return true;

    // The order matters: COFPGenreScanner takes the genre path only when the second node is of
    // kind 12, and reads the selection from the first.
    std::vector<OFPPlaylistCollection*> nodes { node (tidal, 11), node (tidal, 12), node (tidal, 13) };
    // The genre tree once, then the lists of the first three genres, each in turn.
    const bool ok = runMulti ({}, nodes);

    for (int i = 0; i < 3 && ! threadShouldExit(); ++i)
    {
        step ("Scan Genre ", nodes[(size_t) i]->Name, 90, 0.5);
        {
            const juce::ScopedLock sl (m_library.getLibraryLock());
            // The selection tells the scanner which genre to load, so it has to be set before
            // scanGenreLists is called.
            nodes[0]->setSelectedPlaylist (i);
        }
        scanGenreLists (nodes);
    }

    const juce::ScopedLock sl (m_library.getLibraryLock());
    // Puts the selection back on the first genre, also after a stop.
    nodes[0]->setSelectedPlaylist (0);
    return ok;
}

void CLoadAllFromTidalThread::scanGenreLists (const std::vector<OFPPlaylistCollection*>& collections)
{
    // The scanner keeps a pointer to this vector, so it is declared before the operation and
    // outlives it. The smaller of 3 and the size keeps the copy inside a shorter input.
    std::vector<OFPPlaylistCollection*> three (collections.begin(), collections.begin() + (std::ptrdiff_t) juce::jmin<size_t> (3, collections.size()));
    {
        const juce::ScopedLock sl (m_library.getLibraryLock());

        for (auto* c : three)
            if (c != nullptr)
                c->m_scannerOffset = 0;
    }

    COFPGenreScanner operation (&three, {}, this, &m_library);

    if (! prepare (operation) || threadShouldExit())
        return;

    operation.run();
}

void CLoadAllFromTidalThread::run()
{
    OFPPlaylistCollection* tidal = nullptr;
    {
        const juce::ScopedLock sl (m_library.getLibraryLock());
        tidal = m_library.findOrCreateCollection (nullptr, "Tidal", 16);
    }

    m_ok = true;
    // The fixed values set before each step (2, 20, 30, 40) are the base that step then adds to,
    // whatever the step before had reached.
    m_library.setTidalProgress (false, "Scanning TIDAL", 1.0);
    m_library.setStatusText ({});
    m_library.setTidalProgress (false, "Scan My Music", 2.0);
    m_library.setStatusText ("Scan My Music");
    m_ok = scanMyMusic (tidal);
    m_library.setTidalProgress (false, "Scan TIDAL Albums", 20.0);
    m_library.setStatusText ("Scan TIDAL Albums");
    m_ok = scanFeaturedAlbums (tidal);
    m_library.setTidalProgress (false, "Scan TIDAL Playlists", 30.0);
    m_library.setStatusText ("Scan TIDAL Playlists");
    m_ok = scanFeaturedPlaylists (tidal);
    m_library.setTidalProgress (false, "Scan TIDAL Tracks", 40.0);
    m_ok = scanFeaturedTracks (tidal);
    m_library.setTidalProgress (false, "Complete", 100.0);
    m_library.setStatusText ({});
    m_library.setTidalProgress (false, "Scan TIDAL Tracks", 50.0);

    // m_ok holds the result of the featured tracks here, so the genres follow only when that step
    // succeeded or was left out for the archive marker.
    if (m_ok)
    {
        m_library.setStatusText ("Scan TIDAL Genres");
        m_ok = scanGenres (tidal);
    }

    m_library.setTidalProgress (false, "Complete", 100.0);
    m_library.setStatusText ({});

    // Also called after a stop. The handler runs on this thread and must not destroy the object,
    // because the destructor waits for this same thread to end.
    if (onFinished)
        onFinished();
}
