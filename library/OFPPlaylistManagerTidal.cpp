// The Tidal side of the library: loads of Tidal lists on the caller's thread,
// the load-everything run, the favourite and playlist changes, and searches.
#include "library/OFPPlaylistManager.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "library/NameOrder.h"
#include "services/tidal/CLoadAllFromTidalThread.h"
#include "services/tidal/COFPArtistAlbumScannerTidal.h"
#include "services/tidal/COFPGenreScanner.h"
#include "services/tidal/COFPPlaylistPostTidal.h"
#include "services/tidal/COFPPlaylistRemoveTidal.h"
#include "services/tidal/COFPPlaylistTrackScannerTidal.h"
#include "services/tidal/COFPTrackScannerTidalMulti.h"
#include "services/tidal/TidalPaging.h"

#include <limits>
#include <mutex>
#include <utility>

namespace
{
// Stops at quit or when replaced wait this long for a request to give up; a
// request is bounded by its own time-outs and ends at its next stop test.
constexpr int kTidalStopWaitMs = 5000;

// The nodes and lists one job fetches into. Each job has its own: a job asked
// to stop may still be ending while the next request of its kind fills the
// nodes of its own, and must not read those.
struct TidalJobNodes
{
    // These pointers are not owned. The operation is given the addresses of the two vectors, so
    // the vectors may be filled after it is built, as long as that is done before its thread
    // starts.
    std::vector<OFPPlaylistCollection*> collections;
    std::vector<CTrackList*> lists;
};

// A Tidal operation run on a thread of its own, with a step after its body.
class TidalJob : public juce::Thread
{
public:
    // Takes over the operation, its done step and its nodes. The thread is made the operation's
    // owner here, before it runs, so that a stop asked of the thread reaches the request.
    TidalJob (const juce::String& name, std::unique_ptr<COFPTrackScannerTidal> op,
              std::function<void (COFPTrackScannerTidal&)> done, std::unique_ptr<TidalJobNodes> nodes)
        : juce::Thread (name), m_nodes (std::move (nodes)), m_op (std::move (op)), m_done (std::move (done))
    {
        m_op->setOwner (this);
    }

    // Never killed: a stopped request ends at its next stop test.
    ~TidalJob() override
    {
        // Both steps are needed: the signal lets the request give up, and the wait without limit
        // keeps the operation and the nodes in place until run() has returned. Deleting a running
        // job therefore blocks the deleting thread.
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    void run() override
    {
        m_op->run();

        // The done step runs on this job's thread, and also after a request that failed or was
        // stopped. The thread still counts as running meanwhile, so a caller that waits for it to
        // end finds the step's work finished.
        if (m_done)
            m_done (*m_op);

        if (m_op->getLibrary() != nullptr)
            m_op->getLibrary()->noteTidalOperationFinished();
    }

    COFPTrackScannerTidal& operation() { return *m_op; }

private:
    // Outlives the operation that points into it.
    std::unique_ptr<TidalJobNodes> m_nodes;
    // Members go in the reverse order of their declaration, so this must stay below m_nodes: the
    // operation is then deleted while the vectors it points to still exist.
    std::unique_ptr<COFPTrackScannerTidal> m_op;
    std::function<void (COFPTrackScannerTidal&)> m_done;
};

} // namespace

// The jobs, the shown path and the locks behind the Tidal methods. Where locks nest, pageLock
// comes before m_libraryLock and m_libraryLock before jobLock; taking them the other way round
// could deadlock two threads.
struct OFPPlaylistManager::TidalState
{
    // The synchronous collection loads and page loops, one at a time.
    juce::CriticalSection pageLock;
    // Guards the job pointers, the current path and the search history.
    juce::CriticalSection jobLock;
    // One slot for each kind of request. A new request of a kind displaces the one in its slot,
    // while requests of different kinds may run side by side.
    std::unique_ptr<TidalJob> changeJob;
    std::unique_ptr<TidalJob> searchJob;
    std::unique_ptr<TidalJob> genreJob;
    std::unique_ptr<TidalJob> browseJob;
    // Jobs asked to stop from the message thread, which does not wait for
    // them; they are deleted once they have ended.
    std::vector<std::unique_ptr<TidalJob>> retired;
    // Replaced lists and nodes (see retireTidalItems), guarded by jobLock.
    std::vector<std::unique_ptr<OFPPlaylistCollection>> retiredChildren;
    // Nothing is taken out of these two vectors again, so a replaced item lives as long as this
    // state does, and an old pointer to it stays usable.
    std::vector<std::unique_ptr<CTrackList>> retiredLists;
    std::unique_ptr<CLoadAllFromTidalThread> loadAll;
    // The path and lists being shown, as plain pointers into the tree. Whoever removes a shown
    // item has to clear them first, as removeTidalList and removeTidalFavoriteArtist do.
    std::vector<OFPPlaylistCollection*> currentPath;
    std::vector<CTrackList*> currentLists;
    std::vector<juce::String> searchHistory;
    // Set before a change is sent and cleared after the answer, either by the job's done step or
    // by the caller that ran the request itself. waitForTidalChange polls it.
    std::atomic<bool> changePending { false };
    // The kind number of the latest change asked for; -1 stands for tracks added to a playlist.
    std::atomic<int> changeKind { 0 };
    // Loads running on callers' threads (the Tidal side counts as busy).
    std::atomic<int> activeLoads { 0 };

    // Every job ends before the lists it may still write to go.
    ~TidalState()
    {
        // The jobs are all signalled before the first one is waited for, so they wind down side by
        // side and the total wait is nearer to the slowest job than to the sum of them.
        for (auto* job : { changeJob.get(), searchJob.get(), genreJob.get(), browseJob.get() })
            if (job != nullptr)
                job->signalThreadShouldExit();

        for (auto& job : retired)
            job->signalThreadShouldExit();

        if (loadAll != nullptr)
            loadAll->signalThreadShouldExit();

        // Deleting a job joins its thread. The done steps call back into the manager and through
        // it into this state, so the threads must have ended before the members above go.
        changeJob.reset();
        searchJob.reset();
        genreJob.reset();
        browseJob.reset();
        retired.clear();
        loadAll.reset();
    }

    // Takes the job out of its slot and stops it without holding a lock. The
    // message thread does not wait; a job that does not end in time is kept
    // until it has (its owner test stops its request at the next point).
    void stop (std::unique_ptr<TidalJob>& slot)
    {
        // The slot is emptied under the lock, before the wait. Loops that watch a slot, in
        // scanTidalGenreNow and searchTidal, see at once that their job has been taken out and
        // give up.
        std::unique_ptr<TidalJob> job;
        {
            const juce::ScopedLock sl (jobLock);
            job = std::move (slot);
            // Each stop also sweeps out retired jobs whose threads have ended. Deleting those
            // under the lock does not block, since their destructors have nothing left to wait
            // for.
            retired.erase (std::remove_if (retired.begin(), retired.end(), [] (auto& j) { return ! j->isThreadRunning(); }),
                           retired.end());
        }

        retire (std::move (job));
    }

    // Stops a job taken out of its slot. Never called holding jobLock: the job's
    // thread takes it (the busy report) before it ends.
    void retire (std::unique_ptr<TidalJob> job)
    {
        if (job == nullptr)
            return;

        job->signalThreadShouldExit();

        // With a time-out of 0 this is only a test, so on the message thread a job still running
        // goes straight to the retired ones. Other threads wait up to kTidalStopWaitMs. A job that
        // has ended is deleted on return.
        if (job->waitForThreadToExit (juce::MessageManager::existsAndIsCurrentThread() ? 0 : kTidalStopWaitMs))
            return;

        const juce::ScopedLock sl (jobLock);
        retired.push_back (std::move (job));
    }

    // Replaces the job in a slot by a new one and starts it; `nodes` are the
    // job's own, which its operation points into. Requests of one kind run at
    // once, so another may have started its job since this one's stop: that job
    // is displaced and stopped once the lock is let go.
    void start (std::unique_ptr<TidalJob>& slot, const juce::String& name, std::unique_ptr<COFPTrackScannerTidal> op,
                std::function<void (COFPTrackScannerTidal&)> done, std::unique_ptr<TidalJobNodes> nodes = {})
    {
        // The old job is stopped first, so that in the usual case two requests of one kind do not
        // write to the same nodes at the same time.
        stop (slot);
        auto job = std::make_unique<TidalJob> (name, std::move (op), std::move (done), std::move (nodes));
        std::unique_ptr<TidalJob> displaced;
        {
            const juce::ScopedLock sl (jobLock);
            displaced = std::exchange (slot, std::move (job));
            // Started while the lock is still held: a watcher that finds the job in its slot can
            // then read "not running" as "has ended" and not as "not started yet".
            slot->startThread();
        }
        retire (std::move (displaced));
    }
};

void OFPPlaylistManager::TidalStateDeleter::operator() (TidalState* state) const
{
    // Deleting needs the complete type, which is defined in this file; hence a deleter of our own
    // for the pointer in the class.
    delete state;
}

OFPPlaylistManager::TidalState& OFPPlaylistManager::tidal()
{
    // The state is made on first use, which may come from several threads at once. The mutex makes
    // sure that one state is created and that the callers share it.
    static std::mutex creation;
    const std::lock_guard<std::mutex> guard (creation);

    if (m_tidal == nullptr)
        m_tidal.reset (new TidalState());

    return *m_tidal;
}

juce::CriticalSection& OFPPlaylistManager::tidalPageLock()
{
    return tidal().pageLock;
}

namespace
{
// Counts a load on the caller's thread for the busy report.
struct ActiveLoad
{
    // Counts up for the life of the object, so an early return also counts down again. Nested
    // loads count twice, which does no harm because updateTidalBusy only asks whether the count is
    // above 0.
    explicit ActiveLoad (std::atomic<int>& counter) : count (counter) { ++count; }
    ~ActiveLoad() { --count; }
    std::atomic<int>& count;
};

} // namespace

//==============================================================================
void OFPPlaylistManager::stopTidalOperations()
{
    // Each slot goes through stop(), so on the message thread this returns while requests may
    // still be winding down among the retired jobs; on another thread each may take up to
    // kTidalStopWaitMs.
    auto& state = tidal();
    state.stop (state.changeJob);
    state.stop (state.searchJob);
    state.stop (state.genreJob);
    state.stop (state.browseJob);
    std::unique_ptr<CLoadAllFromTidalThread> loadAll;
    {
        const juce::ScopedLock sl (state.jobLock);

        if (state.loadAll != nullptr)
        {
            state.loadAll->signalThreadShouldExit();

            // On the message thread a run that is still going is signalled and left in its slot,
            // so the thread does not block. Otherwise it is moved out here and waited for below.
            if (! juce::MessageManager::existsAndIsCurrentThread() || ! state.loadAll->isThreadRunning())
                loadAll = std::move (state.loadAll);
        }
    }

    if (loadAll != nullptr)
    {
        // Waited for without jobLock: the run's own requests ask isLoadingAllFromTidal, which
        // takes that lock, so waiting while holding it could deadlock.
        loadAll->signalThreadShouldExit();
        loadAll->waitForThreadToExit (-1);
    }
}

// Recomputes the cached m_tidalBusy and returns it. Loads on callers' threads, the four job slots
// and the load-everything run count; jobs already retired do not.
bool OFPPlaylistManager::updateTidalBusy()
{
    auto& state = tidal();
    bool busy = state.activeLoads.load() > 0;
    {
        const juce::ScopedLock sl (state.jobLock);

        for (auto* job : { state.changeJob.get(), state.searchJob.get(), state.genreJob.get(), state.browseJob.get() })
            busy = busy || (job != nullptr && job->isThreadRunning());

        busy = busy || (state.loadAll != nullptr && state.loadAll->isThreadRunning());
    }

    // Written after the lock is released, from the local result, so that readers of m_tidalBusy do
    // not see a half-computed state.
    m_tidalBusy = busy;
    return busy;
}

void OFPPlaylistManager::noteTidalOperationFinished()
{
    // The load-everything run saves at its end; its many requests count
    // nothing, nor does a request stopped at quit.
    if (juce::Thread::currentThreadShouldExit() || isLoadingAllFromTidal())
        return;

    // The Tidal data is written in the background now and then, not after
    // every request, nor only at quit.
    if (++m_finishedOperations > 500)
    {
        // Once the counter is at 0, the next 500 requests save nothing and the 501st starts a save
        // and sets it back to 0.
        m_finishedOperations = 0;
        startBackgroundSave ("tidal");
    }
}

// Called on a change job's thread as well as on callers' threads. The fetch goes into the browse
// slot and not the change slot, so a change job does not end up waiting for itself.
void OFPPlaylistManager::refetchAfterTidalFavouriteChange (int kind, bool added)
{
    // A change job stopped at quit starts nothing more.
    if (juce::Thread::currentThreadShouldExit())
        return;

    if (! added)
    {
        // After a removal the node of that kind is fetched again from the start; the -1 is raised
        // to 0 there. A kind without a group, such as 25, starts no request, but the browse and
        // genre jobs are still stopped.
        buildTidalBrowseNodes (kind, -1, {});
        return;
    }

    // An artist became a favourite: the shown "My Music" or "My Artists" is
    // fetched again, so that it holds the artist as the service lists it.
    if (kind != 27)
        return;

    // The path is copied and its first kind read under one hold of the library lock, because the
    // entries are nodes of the tree. The lock is let go before the fetch, which stops jobs and may
    // wait.
    std::vector<OFPPlaylistCollection*> path;
    int firstKind = 0;
    {
        const juce::ScopedLock tree (m_libraryLock);
        path = getCurrentPath();
        firstKind = path.empty() || path[0] == nullptr ? 0 : path[0]->m_playlistId;
    }

    // Three nodes with kind 26 in front lead to a fetch of the whole group behind 23, that is 26,
    // 27, 28 and 29. A single node of kind 27 fetches itself alone, and other paths fetch nothing.
    if (path.size() == 3 && firstKind == 26)
        buildTidalBrowseNodes (23, -1, {});
    else if (path.size() == 1 && firstKind == 27)
        buildTidalBrowseNodes (27, -1, {});
}

//==============================================================================
// Loads on the caller's thread.
bool OFPPlaylistManager::loadTidalCollection (OFPPlaylistCollection* collection, const juce::String& text)
{
    // True says that a request was run, not that it succeeded; false is returned for a null
    // collection alone.
    if (collection == nullptr)
        return false;

    auto& state = tidal();
    const ActiveLoad active (state.activeLoads);
    const juce::ScopedLock pages (state.pageLock);
    COFPTrackScannerTidal operation (nullptr, this);
    int kind = 0;
    {
        const juce::ScopedLock sl (m_libraryLock);
        kind = collection->m_playlistId;
    }

    // "My Playlists" is the user's own playlists and the favourite ones.
    if (kind == 26)
    {
        // pageLock is already held here and is taken again inside the call. That works because a
        // juce::CriticalSection may be entered repeatedly by the thread that holds it.
        loadTidalCollectionPagesByPath (collection, std::numeric_limits<int>::max());
        return true;
    }

    operation.loginAndSetRequest (nullptr, collection, {}, nullptr, kind, -1, false, text);
    operation.run();
    noteTidalOperationFinished();
    return true;
}

bool OFPPlaylistManager::loadTidalCollectionById (OFPPlaylistCollection* collection, const juce::String& text)
{
    return loadTidalCollection (collection, text);
}

namespace
{
// Tells loadPages what to count as already held: child collections, track lists or tracks. It must
// fit the target, since the first two read the collection and the last reads the list.
enum class Count
{
    children,
    trackLists,
    tracks
};
} // namespace

// Loads a target page by page on the caller's thread. The callers pass either a collection or a
// list; byPath needs a collection, whose m_tidalPath is sent. The page lock is held throughout, so
// these loads run one after another.
static bool loadPages (OFPPlaylistManager& manager, std::atomic<int>& active, juce::CriticalSection& pageLock,
                       OFPPlaylistCollection* collection, CTrackList* list, int maxItems, Count count, bool byPath)
{
    if (collection == nullptr && list == nullptr)
        return false;

    const ActiveLoad busy (active);
    const juce::ScopedLock pages (pageLock);
    auto& lock = manager.getLibraryLock();
    COFPTrackScannerTidal operation (nullptr, &manager);
    int kind = 0;
    {
        const juce::ScopedLock sl (lock);
        // The kind is read and the offset set back to 0 under one hold of the lock, so the loop
        // starts at the first page whatever an earlier load left behind.
        kind = collection != nullptr ? collection->m_playlistId : list->m_playlistId;
        (collection != nullptr ? collection->m_scannerOffset : list->m_scannerOffset) = 0;
    }

    // "My Playlists" holds the user's own playlists and the favourite ones:
    // the multi-list operation fetches both and merges them.
    if (collection != nullptr && kind == 26)
    {
        // This branch fetches all pages itself, so maxItems has no effect here. The vector lives
        // on the stack, which is enough because run() returns before it goes.
        std::vector<OFPPlaylistCollection*> targets { collection };
        COFPTrackScannerTidalMulti both (nullptr, &targets, 0, 1, {}, nullptr, false, &manager);
        both.m_fetchAllPages = true;
        both.run();
        manager.noteTidalOperationFinished();
        return both.m_result.load();
    }

    operation.loginIfNeeded();
    auto held = [&]
    {
        return count == Count::children ? (int) collection->getChildren().size()
             : count == Count::trackLists ? (int) collection->getTrackLists().size()
                                          : list->getNumTracks();
    };
    auto total = [&]
    {
        // The smaller of the caller's limit and the total stored in the target. With a limit of
        // 100 and a total of 250 this gives 100; with the largest int as limit it gives 250. It
        // reads the target when called, so a total stored by a page counts.
        return juce::jmin (maxItems, collection != nullptr ? collection->m_totalNumberOfItems : list->m_totalNumberOfItems);
    };

    TidalPaging::loop (operation, lock, true,
                       [&]
                       {
                           // Fetches one page. The path is copied under the lock and the request
                           // runs without it, so the library stays usable during the download.
                           // False tells the loop that a stop was asked.
                           juce::String path;
                           {
                               const juce::ScopedLock sl (lock);
                               path = byPath ? collection->m_tidalPath : juce::String();
                           }
                           operation.setRequest (list, collection, kind, -1, path);
                           operation.run();
                           return ! operation.stopRequested();
                       },
                       held, total,
                       [&] (int offset) { (collection != nullptr ? collection->m_scannerOffset : list->m_scannerOffset) = offset; });

    operation.clearSession();
    manager.noteTidalOperationFinished();
    // The last page asked for says whether the service answered (a "not
    // modified" answer counts); a failed page left what the target held.
    return operation.m_result.load();
}

bool OFPPlaylistManager::loadTidalCollectionPages (OFPPlaylistCollection* collection, int maxItems)
{
    auto& state = tidal();
    // Counts child collections and sends an empty path. The variant below counts track lists and
    // sends the collection's own path.
    return loadPages (*this, state.activeLoads, state.pageLock, collection, nullptr, maxItems, Count::children, false);
}

bool OFPPlaylistManager::loadTidalCollectionPagesByPath (OFPPlaylistCollection* collection, int maxItems)
{
    auto& state = tidal();
    return loadPages (*this, state.activeLoads, state.pageLock, collection, nullptr, maxItems, Count::trackLists, true);
}

bool OFPPlaylistManager::loadTidalTrackListPages (CTrackList* list, int maxItems)
{
    auto& state = tidal();
    // The list takes the collection's place here: kind, offset, total and the count of what is
    // held all come from it.
    return loadPages (*this, state.activeLoads, state.pageLock, nullptr, list, maxItems, Count::tracks, false);
}

// Loads one list on the caller's thread and, if asked, starts it. True is also returned when there
// was nothing to fetch, so it does not prove that tracks arrived.
bool OFPPlaylistManager::loadTidalTrackList (CTrackList* list, bool playWhenLoaded)
{
    if (list == nullptr)
        return true;

    auto& state = tidal();
    // What the list is gets read under the library lock and kept in locals, so that the lock is
    // free during the requests below.
    bool hasId = false;
    bool qobuz = false;
    {
        const juce::ScopedLock sl (m_libraryLock);
        qobuz = list->m_libraryLocation == kSourceQobuz;
        hasId = list->getTidalPlaylistUuid().isNotEmpty() || list->getTidalAlbumId().isNotEmpty();
    }

    // The Qobuz client fills its own lists (without the library lock held here).
    if (qobuz)
        return loadQobuzTrackListTracks (*list);

    {
        const juce::ScopedLock sl (state.jobLock);

        // While a Tidal search is running, the load is skipped and reported as done; the list
        // stays as it was.
        if (state.searchJob != nullptr && state.searchJob->isThreadRunning())
            return true;
    }

    // Without a playlist uuid or an album id there is nothing to ask the service for.
    if (! hasId)
        return true;

    const ActiveLoad active (state.activeLoads);

    // Set back to 0 before the fetch; sendDoneValues reports the end after it.
    if (m_messages != nullptr)
        if (auto* done = m_messages->getParamValue (kDoneScanning))
            done->setValue (0);

    COFPPlaylistTrackScannerTidal operation (nullptr, this);
    operation.loginAndSetRequest (list, nullptr, {}, nullptr, -1, 0, false, {});
    operation.run();
    m_tidalChanged = true;
    sendDoneValues();

    // -1 lets playTrackList take the list's stored selection. The count test also prevents an
    // endless loop: playTrackList sends an empty Tidal list back to this method.
    if (playWhenLoaded && list->getNumTracks() > 0)
        playTrackList (list, -1, true);

    return operation.m_result.load();
}

// Fetches an album's tracks into the list through fetchAlbum instead of run(). Unlike
// loadTidalTrackList it sends no done message and starts no playback.
void OFPPlaylistManager::loadTidalAlbumTracks (CTrackList* list)
{
    if (list == nullptr || list->getTidalAlbumId().isEmpty())
        return;

    const ActiveLoad active (tidal().activeLoads);
    COFPTrackScannerTidal operation (nullptr, this);
    operation.loginAndSetRequest (list, nullptr, {}, nullptr, -1, 0, false, {});
    operation.fetchAlbum (list);
}

void OFPPlaylistManager::loadTidalArtist (OFPPlaylistCollection* artist, bool withBiography)
{
    // Without an ArtistId there is nothing to ask for, and the artist is left as it was.
    if (artist == nullptr || artist->ArtistId.isEmpty())
        return;

    const ActiveLoad active (tidal().activeLoads);
    COFPTrackScannerTidal operation (nullptr, this);
    operation.loginAndSetRequest (nullptr, artist, {}, nullptr, -1, 0, false, {});
    operation.fetchArtist (artist, withBiography);
    // This load marks the local data as changed, whereas loadTidalArtistNow marks the Tidal data.
    m_localChanged = 1;
}

// Loads an artist's albums on the caller's thread. With forItsPage it also asks for the top tracks
// and, when no description is held yet, for the biography.
void OFPPlaylistManager::loadTidalArtistNow (OFPPlaylistCollection* artist, bool forItsPage)
{
    bool withoutBiography = false;
    {
        const juce::ScopedLock sl (m_libraryLock);

        if (artist == nullptr || ! artist->m_hasRemoteItems || artist->ArtistId.isEmpty())
            return;

        // A negative offset is raised to 0, so the request does not start before the first album;
        // a positive one is kept and the load goes on from there.
        artist->m_scannerOffset = juce::jmax (0, artist->m_scannerOffset);
        // Decided before the albums are fetched, under the lock that guards the description. True
        // means that the page still needs its biography.
        withoutBiography = forItsPage && artist->getDescription().isEmpty();
    }

    const ActiveLoad active (tidal().activeLoads);
    COFPArtistAlbumScannerTidal operation (nullptr, this);
    operation.loginAndSetRequest (nullptr, artist, {}, nullptr, -1, 0, false, {});
    // The artist's page: the albums, the top tracks and the biography.
    operation.m_withTopTracks = forItsPage;
    operation.run();

    // The biography is a second request, so a stop asked during the first one skips it.
    if (withoutBiography && ! operation.stopRequested())
        operation.fetchArtist (artist, true);

    m_tidalChanged = true;
}

//==============================================================================
// What the interface shows.
void OFPPlaylistManager::showCollections (const std::vector<OFPPlaylistCollection*>& collections,
                                          const std::vector<CTrackList*>& lists, bool loadFirst)
{
    // The three variables below note what has to be fetched. They are filled under the locks and
    // acted on after both are released, because the loads take these locks themselves and wait for
    // the network.
    auto& state = tidal();
    CTrackList* toLoad = nullptr;
    OFPPlaylistCollection* artistToLoad = nullptr;
    std::vector<OFPPlaylistCollection*> genrePath;

    {
        const juce::ScopedLock tree (m_libraryLock);
        const juce::ScopedLock jobs (state.jobLock);
        auto* single = collections.size() == 1 ? collections[0] : nullptr;
        auto* parent = single != nullptr ? dynamic_cast<OFPPlaylistCollection*> (single->m_parentItem) : nullptr;

        // A child of the kind 11 node is a genre. The path then becomes that parent with the nodes
        // of kinds 12 and 13 beside it, and a genre scan fills them.
        if (parent != nullptr && parent->m_playlistId == 11)
        {
            auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
            state.currentPath = { parent, findOrCreateCollection (root, getCategoryName (12), 12),
                                  findOrCreateCollection (root, getCategoryName (13), 13) };
            state.currentLists.clear();
            genrePath = state.currentPath;
        }
        else
        {
            // Several collections replace the path. With none given there is no single one either,
            // so the path stays and the call mainly refreshes what is shown.
            bool replace = collections.size() > 1;

            if (single != nullptr)
            {
                const auto shown = std::find (state.currentPath.begin(), state.currentPath.end(), single) != state.currentPath.end();
                const auto kind = single->m_playlistId;
                // A collection already in the path is left there unless its kind is 26, 27, 28, 41
                // or 42; those start a new path even when they are shown.
                replace = ! shown || kind == 26 || kind == 27 || kind == 28 || kind == 41 || kind == 42;

                // A child of kind 27, 41 or 19 does not become the path. It is marked as its
                // parent's current item, so the parent's page stays, and it is loaded only if it
                // holds no lists yet.
                if (replace && parent != nullptr && (parent->m_playlistId == 27 || parent->m_playlistId == 41 || parent->m_playlistId == 19))
                {
                    parent->m_currentItem = single;

                    if (single->getTrackLists().empty())
                        artistToLoad = single;

                    replace = false;
                }
                else if (replace && parent != nullptr && parent->m_playlistId == 15)
                {
                    // A child of kind 15 is selected in the same way, but nothing is loaded for it
                    // here.
                    parent->m_currentItem = single;
                    replace = false;
                }
            }

            if (replace)
            {
                state.currentPath = collections;
                state.currentLists.clear();

                // A new path starts without a selection; a current item left from an earlier visit
                // would otherwise still count as chosen.
                for (auto* c : state.currentPath)
                    if (c != nullptr)
                        c->m_currentItem = nullptr;
            }

            if (! state.currentPath.empty() && state.currentPath[0] != nullptr)
            {
                const auto firstKind = state.currentPath[0]->m_playlistId;

                // For a path that begins with kind 26 or 21 the given lists are added to the shown
                // ones. After a replacement those were just cleared; otherwise the new ones join
                // what is there.
                if (firstKind == 26 || firstKind == 21)
                    state.currentLists.insert (state.currentLists.end(), lists.begin(), lists.end());

                for (auto* c : state.currentPath)
                {
                    if (c == nullptr)
                        continue;

                    // Lists find their holder through the tree; children keep a link.
                    for (auto& child : c->getChildren())
                        child->m_parentItem = c;
                }

                if (loadFirst)
                {
                    auto* first = state.currentPath[0];
                    // No selection, given as a negative index, counts as the first list: -1
                    // becomes 0. The range test below covers a collection without lists.
                    const int index = juce::jmax (0, first->getSelectedPlaylist());

                    if (juce::isPositiveAndBelow (index, (int) first->getTrackLists().size())
                        && first->getTrackLists()[(size_t) index]->getNumTracks() == 0)
                        toLoad = first->getTrackLists()[(size_t) index].get();
                }
            }
        }
    }

    if (! genrePath.empty())
    {
        // Returns without a change message, since the scan's done step sends one when the nodes
        // are filled.
        startGenreScan (genrePath);
        return;
    }

    if (artistToLoad != nullptr)
        loadTidalArtistNow (artistToLoad);

    if (toLoad != nullptr)
        loadTidalTrackList (toLoad, false);

    sendChangeMessage();
}

void OFPPlaylistManager::showCollection (OFPPlaylistCollection* collection, bool loadFirst)
{
    // A null collection becomes an empty vector and not a vector holding null, so showCollections
    // keeps the present path.
    showCollections (collection != nullptr ? std::vector<OFPPlaylistCollection*> { collection }
                                           : std::vector<OFPPlaylistCollection*> {},
                     {}, loadFirst);
}

std::vector<OFPPlaylistCollection*> OFPPlaylistManager::getCurrentPath() const
{
    // tidal() may have to create the state on first use and is therefore not const, hence the
    // cast.
    auto& state = const_cast<OFPPlaylistManager*> (this)->tidal();
    const juce::ScopedLock sl (state.jobLock);
    // Returns a copy of the pointers, made under jobLock. The nodes belong to the tree, so hold
    // m_libraryLock while reading them, as refetchAfterTidalFavouriteChange does.
    return state.currentPath;
}

void OFPPlaylistManager::setShownCollections (const std::vector<OFPPlaylistCollection*>& collections)
{
    auto& state = tidal();
    const juce::ScopedLock sl (state.jobLock);
    // Sets the path as given, without the rules, loads and change message of showCollections.
    state.currentPath = collections;
    state.currentLists.clear();
}

std::vector<CTrackList*> OFPPlaylistManager::getCurrentLists() const
{
    auto& state = const_cast<OFPPlaylistManager*> (this)->tidal();
    const juce::ScopedLock sl (state.jobLock);
    return state.currentLists;
}

void OFPPlaylistManager::startGenreScan (const std::vector<OFPPlaylistCollection*>& path)
{
    auto& state = tidal();
    state.stop (state.genreJob);
    auto nodes = std::make_unique<TidalJobNodes>();
    // The operation keeps the address of the vector, which is still empty here. The nodes object
    // lives on the heap, so handing over its unique_ptr later does not move the vector.
    auto op = std::make_unique<COFPGenreScanner> (&nodes->collections, juce::String(), nullptr, this);
    op->loginIfNeeded();
    {
        const juce::ScopedLock tree (m_libraryLock);
        // At most three nodes are taken, so a path of five gives its first three and a path of two
        // gives both. The order carries meaning: genres, playlists, albums, as showCollections
        // sets them.
        nodes->collections.assign (path.begin(), path.begin() + (std::ptrdiff_t) juce::jmin<size_t> (3, path.size()));

        for (auto* c : nodes->collections)
            if (c != nullptr)
                c->m_scannerOffset = 0;
    }

    // The done step runs on the job's thread and tells the interface about the result, which is
    // why this method can return at once.
    state.start (state.genreJob, "Tidal genre", std::move (op), [this] (COFPTrackScannerTidal&)
    {
        m_tidalChanged = true;
        sendDoneValues();
        stampChanges (true, true, true, true);
        sendChangeMessage();
    }, std::move (nodes));
}

// Starts a genre scan and blocks until it ends. True means that the job ran to its end in its
// slot, not that the service answered; false means that it was displaced or this thread was asked
// to stop.
bool OFPPlaylistManager::scanTidalGenreNow (const std::vector<OFPPlaylistCollection*>& path)
{
    startGenreScan (path);
    auto& state = tidal();
    // Used only to compare addresses and not followed, because the job may be deleted as soon as
    // it leaves its slot.
    const TidalJob* started = nullptr;
    {
        const juce::ScopedLock sl (state.jobLock);
        started = state.genreJob.get();
    }

    // The job is only looked at while it is still in its slot: a later scan or a
    // stop at quit takes it out (and ends it) under the same lock.
    for (;;)
    {
        {
            const juce::ScopedLock sl (state.jobLock);

            if (started == nullptr || state.genreJob.get() != started)
                return false;

            if (! state.genreJob->isThreadRunning())
                return true;
        }

        // This ends the wait alone; the scan itself goes on in its slot.
        if (juce::Thread::currentThreadShouldExit())
            return false;

        juce::Thread::sleep (20);
    }
}

// Puts the children of the playlists and albums nodes in the order of the genres, so that one
// index names the same genre in the three nodes. With genres A, B and playlists B, X the result is
// a new A, the old B, then X.
void OFPPlaylistManager::alignTidalGenreNodes (OFPPlaylistCollection& genres, OFPPlaylistCollection& playlists,
                                               OFPPlaylistCollection& albums)
{
    for (auto [node, kind] : { std::pair<OFPPlaylistCollection*, int> { &playlists, 12 }, std::pair<OFPPlaylistCollection*, int> { &albums, 13 } })
    {
        auto& children = node->getChildren();
        std::vector<std::unique_ptr<OFPPlaylistCollection>> aligned;

        for (auto& genre : genres.getChildren())
        {
            // Matches by name. A child already used has been moved out and is null, hence the null
            // test; a second genre of the same name therefore gets a node of its own.
            auto same = std::find_if (children.begin(), children.end(),
                                      [&] (const auto& child) { return child != nullptr && child->Name == genre->Name; });
            std::unique_ptr<OFPPlaylistCollection> child;

            if (same != children.end())
            {
                // The existing node is moved and not rebuilt, so its loaded lists and pointers to
                // it survive the reordering.
                child = std::move (*same);
            }
            else
            {
                child = std::make_unique<OFPPlaylistCollection> (this);
                child->Name = genre->Name;
                child->m_playlistId = kind;
                child->m_libraryLocation = kSourceTidal;
            }

            // Artwork, description and path are taken from the genre for old nodes as well, so
            // changes at the service reach them.
            child->setArtworkUrl (genre->getArtworkUrl());
            child->setDescription (genre->getDescription());
            child->m_tidalPath = genre->m_tidalPath;
            child->m_parentItem = node;
            aligned.push_back (std::move (child));
        }

        // Nodes of genres the service no longer lists stay, after the rest.
        for (auto& left : children)
            if (left != nullptr)
                aligned.push_back (std::move (left));

        // The vector is replaced once the leftovers have been moved over, so no existing child is
        // lost; what remains in the old one is null pointers.
        children = std::move (aligned);
    }
}

//==============================================================================
bool OFPPlaylistManager::loadAllFromTidal()
{
    auto& state = tidal();
    std::unique_ptr<CLoadAllFromTidalThread> previous;
    {
        const juce::ScopedLock sl (state.jobLock);
        // Taken out under the lock and stopped outside it, since the old run needs jobLock for its
        // own busy tests before it can end.
        previous = std::move (state.loadAll);
    }

    if (previous != nullptr)
        previous->stopThread (kTidalStopWaitMs);

    auto run = std::make_unique<CLoadAllFromTidalThread> ("Loading information from TIDAL...", *this);
    // Set before the thread starts, so that even a run that ends at once finds its callback.
    run->onFinished = [this]
    {
        m_tidalChanged = true;
        stampChanges (true, true, true, true);
        sendDoneValues();
        sendChangeMessage();
    };

    // A run another caller started meanwhile is displaced, and stopped once the
    // lock is let go (its thread takes the lock before it ends).
    std::unique_ptr<CLoadAllFromTidalThread> displaced;
    {
        const juce::ScopedLock sl (state.jobLock);
        displaced = std::exchange (state.loadAll, std::move (run));
        state.loadAll->startThread();
    }

    if (displaced != nullptr)
        displaced->stopThread (kTidalStopWaitMs);

    // True says that the run was started. Its end is announced by the change message from
    // onFinished.
    return true;
}

bool OFPPlaylistManager::isLoadingAllFromTidal() const
{
    auto& state = const_cast<OFPPlaylistManager*> (this)->tidal();
    const juce::ScopedLock sl (state.jobLock);
    return state.loadAll != nullptr && state.loadAll->isThreadRunning();
}

//==============================================================================
// Favourites and playlists.
void OFPPlaylistManager::retireTidalItems (std::vector<std::unique_ptr<OFPPlaylistCollection>> children,
                                           std::vector<std::unique_ptr<CTrackList>> lists)
{
    // Takes ownership of items replaced in the tree instead of deleting them, because the shown
    // path, the shown lists or a job that is ending may still point to them.
    auto& state = tidal();
    const juce::ScopedLock sl (state.jobLock);

    for (auto& c : children)
        state.retiredChildren.push_back (std::move (c));

    for (auto& l : lists)
        state.retiredLists.push_back (std::move (l));
}

bool OFPPlaylistManager::isTidalChangePending() const
{
    return const_cast<OFPPlaylistManager*> (this)->tidal().changePending.load();
}

// Polls every 10 ms until no change is pending. False means that the time ran out; the change
// itself is not stopped by that.
bool OFPPlaylistManager::waitForTidalChange (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (isTidalChangePending())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (10);
    }

    return true;
}

void OFPPlaylistManager::addTidalFavoriteTrack (CTrack* track)
{
    if (track == nullptr)
        return;

    auto& state = tidal();
    CTrack::Ptr copy;
    {
        const juce::ScopedLock sl (m_libraryLock);
        auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        auto* mine = root->findOrCreateTrackList (getCategoryName (29), 29);
        // The copy goes into the local favourites at once, before the service answers, so the
        // interface shows it without delay. The request is sent for the same copy.
        copy = CTrack::createCopy (track);
        mine->addTrack (copy);
    }

    sendChangeMessage();
    auto op = std::make_unique<COFPPlaylistPostTidal> (this);
    op->setTrackRequest (copy.get(), nullptr, 29);
    op->m_changeKind = 29;
    // Set before the job starts: its done step clears the flag, and a quick job could otherwise
    // clear it first and leave it set for good.
    state.changePending = true;
    state.changeKind = 29;
    m_tidalChanged = true;
    // The lambda holds the copy because the request was given a plain pointer; the track thus
    // stays alive while the request runs, even if it is removed from the list meanwhile.
    state.start (state.changeJob, "Tidal change", std::move (op), [this, copy] (COFPTrackScannerTidal&) { tidal().changePending = false; sendChangeMessage(); });
}

void OFPPlaylistManager::addTidalFavorite (CTrackList* list)
{
    if (list == nullptr)
        return;

    auto& state = tidal();
    auto copy = std::make_shared<CTrackList>();
    int changeKind = state.changeKind.load();
    {
        const juce::ScopedLock sl (m_libraryLock);
        copy->copyFrom (list, false, -1);
        auto* parent = findCollectionHoldingList (list);
        // The kind of the collection that holds the list decides, and the list's own kind counts
        // only when no collection holds it.
        const int kind = parent != nullptr ? parent->m_playlistId : list->m_playlistId;
        auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        OFPPlaylistCollection* target = nullptr;

        // Albums: the kinds 2, 6, 9 and 50, or a list that has an album id but no playlist uuid
        // and is not of a kind handled below. A list in a kind 27 node with just an album id is
        // thus filed under 28.
        if (kind == 2 || kind == 6 || kind == 9 || kind == 50 || (kind != 5 && ! (kind == 3 || kind == 7 || kind == 10 || kind == 51)
                                                                  && list->getTidalPlaylistUuid().isEmpty() && list->getTidalAlbumId().isNotEmpty()))
        {
            target = findOrCreateCollection (root, getCategoryName (28), 28);
            changeKind = 28;
        }
        else if (kind == 3 || kind == 7 || kind == 10 || kind == 51 || list->getTidalPlaylistUuid().isNotEmpty())
        {
            target = findOrCreateCollection (root, getCategoryName (26), 26);
            changeKind = 26;
        }
        else if (kind == 5)
        {
            // Reached only by a kind 5 list without a playlist uuid, since the branch above takes
            // the others. Just the node is made here; the artist comes in with the refetch after
            // the job.
            findOrCreateCollection (root, getCategoryName (27), 27);
            changeKind = 27;
        }
        else
        {
            // A list of no known kind has nothing to post.
            return;
        }

        if (target != nullptr)
        {
            // A second copy for the tree. The first belongs to the request, so the two can change
            // independently while the job runs.
            auto filed = std::make_unique<CTrackList>();
            filed->copyFrom (list, false, -1);
            target->getTrackLists().push_back (std::move (filed));
        }
    }

    sendChangeMessage();
    auto op = std::make_unique<COFPPlaylistPostTidal> (this);
    op->loginAndSetRequest (copy.get(), nullptr, {}, nullptr, 0, 0, false, {});
    op->m_changeKind = changeKind;
    state.changePending = true;
    state.changeKind = changeKind;
    m_tidalChanged = true;
    state.start (state.changeJob, "Tidal change", std::move (op), [this, copy, changeKind] (COFPTrackScannerTidal&)
    {
        tidal().changePending = false;
        sendChangeMessage();
        // After an addition only kind 27 leads to a new fetch; albums and playlists were already
        // filed above.
        refetchAfterTidalFavouriteChange (changeKind, true);
    });
}

void OFPPlaylistManager::addTidalFavoriteAlbum (const juce::String& albumId)
{
    auto& state = tidal();
    auto op = std::make_unique<COFPPlaylistPostTidal> (this);
    // Only the id is known here, so unlike addTidalFavorite nothing is put into the tree.
    op->setIdRequest (albumId, nullptr);
    op->m_changeKind = 28;
    state.changePending = true;
    state.changeKind = 28;
    m_tidalChanged = true;
    state.start (state.changeJob, "Tidal change", std::move (op), [this] (COFPTrackScannerTidal&) { tidal().changePending = false; sendChangeMessage(); });
}

void OFPPlaylistManager::addTidalFavoriteArtist (const juce::String& artistId)
{
    auto& state = tidal();
    auto op = std::make_unique<COFPPlaylistPostTidal> (this);
    op->setIdRequest (artistId, nullptr);
    op->m_changeKind = 27;
    state.changePending = true;
    state.changeKind = 27;
    m_tidalChanged = true;
    state.start (state.changeJob, "Tidal change", std::move (op), [this] (COFPTrackScannerTidal&)
    {
        tidal().changePending = false;
        sendChangeMessage();
        // The artist was not put into the tree, so this fetch is what makes it appear, provided
        // its page is the one shown.
        refetchAfterTidalFavouriteChange (27, true);
    });
}

void OFPPlaylistManager::removeTidalFavoriteTrack (CTrack* track)
{
    if (track == nullptr)
        return;

    auto& state = tidal();
    CTrack::Ptr copy;
    {
        const juce::ScopedLock sl (m_libraryLock);
        copy = CTrack::createCopy (track);
    }

    state.changePending = true;
    state.changeKind = 29;
    // Runs on the caller's thread and blocks until the service has answered.
    COFPPlaylistRemoveTidal op (this);
    op.setTrackRequest (copy, nullptr, 29);
    op.m_changeKind = 29;
    op.run();
    state.changePending = false;
    m_tidalChanged = true;
    const bool removed = op.m_result.load();

    // The track leaves the local favourites only after the service agreed, so a failed request
    // leaves the list as it was.
    if (removed)
    {
        const juce::ScopedLock sl (m_libraryLock);

        if (auto* mine = findTrackListByKind (29))
        {
            const auto id = copy->getTidalId();
            auto& tracks = mine->getTrackVector();
            // Removes all entries with this Tidal id, duplicates included. The vector is edited
            // directly, so noteTracksChanged has to follow for the list to learn of it.
            tracks.erase (std::remove_if (tracks.begin(), tracks.end(), [&] (auto& t) { return t->getTidalId() == id; }), tracks.end());
            mine->noteTracksChanged();
        }
    }

    sendChangeMessage();
    refetchAfterTidalFavouriteChange (29, false);
}

bool OFPPlaylistManager::removeTidalList (CTrackList* list, int fallbackKind)
{
    if (list == nullptr)
        return false;

    auto& state = tidal();
    // removeItem below takes the list out of its holder, after which the caller's pointer may not
    // be used. The request therefore works on this copy.
    CTrackList copy;
    int kind = 0;
    {
        const juce::ScopedLock sl (m_libraryLock);
        copy.copyFrom (list, false, -1);
        copy.m_playlistId = list->m_playlistId;
        kind = list->m_playlistId;

        {
            const juce::ScopedLock jobs (state.jobLock);

            // Cleared before the list is removed, so that the shown lists do not keep a pointer to
            // it.
            if (! state.currentLists.empty() && state.currentLists[0] == list)
                state.currentLists.clear();
        }

        auto* holder = findCollectionHoldingList (list);

        if (holder != nullptr)
        {
            if (holder->m_currentItem == list)
                holder->m_currentItem = nullptr;

            // The holder's kind says what the list was a favourite of, so it takes precedence over
            // the list's own. It is read before the removal.
            kind = holder->m_playlistId;
            holder->removeItem (list);
        }
    }

    // The fallback counts only if neither the list nor its holder gave a kind: 0 with a fallback
    // of 28 is sent as 28.
    if (kind == 0)
        kind = fallbackKind;

    state.changePending = true;
    state.changeKind = kind;
    COFPPlaylistRemoveTidal op (this);
    op.loginAndSetRequest (&copy, nullptr, {}, nullptr, 0, 0, false, {});
    op.m_changeKind = kind;
    op.run();
    state.changePending = false;
    m_tidalChanged = true;
    m_userPlaylistsChanged = 1;
    stampChanges (false, false, false, true);
    sendChangeMessage();
    refetchAfterTidalFavouriteChange (kind, false);
    // The list has left the tree whatever the service said; the result tells whether the service
    // took the change. The refetch above brings the tree back in line with it.
    return op.m_result.load();
}

void OFPPlaylistManager::removeTidalFavoriteArtist (OFPPlaylistCollection* artist)
{
    if (artist == nullptr)
        return;

    auto& state = tidal();
    auto copy = std::make_shared<OFPPlaylistCollection> (this);
    int kind = 0;
    {
        const juce::ScopedLock sl (m_libraryLock);
        copy->copyFrom (artist);
        kind = artist->m_playlistId;

        {
            const juce::ScopedLock jobs (state.jobLock);

            for (auto* c : state.currentPath)
            {
                // The path is cleared if the artist is the selected child of one of its nodes or
                // stands first in it. This has to happen before removeItem, while the pointers can
                // still be compared.
                const int index = c != nullptr ? c->getSelectedPlaylist() : -1;

                if (c != nullptr && juce::isPositiveAndBelow (index, (int) c->getChildren().size())
                    && c->getChildren()[(size_t) index].get() == artist)
                {
                    state.currentPath.clear();
                    break;
                }
            }

            if (! state.currentPath.empty() && state.currentPath[0] == artist)
                state.currentPath.clear();
        }

        auto* holder = dynamic_cast<OFPPlaylistCollection*> (artist->m_parentItem);

        // The parent link is tried first; the search through the tree is for an artist whose link
        // is not set.
        if (holder == nullptr)
            holder = findChildParent (artist);

        if (holder != nullptr)
        {
            kind = holder->m_playlistId;
            holder->removeItem (artist);
        }
    }

    // Without a holder and without a kind of its own the artist counts as a favourite one, kind
    // 27.
    if (kind == 0)
        kind = 27;

    auto op = std::make_unique<COFPPlaylistRemoveTidal> (this);
    op->loginAndSetRequest (nullptr, copy.get(), {}, nullptr, 0, 0, false, {});
    op->m_changeKind = kind;
    state.changePending = true;
    state.changeKind = kind;
    m_tidalChanged = true;
    sendChangeMessage();
    // The artist is already gone from the tree, so the request points to the shared copy, which
    // the lambda keeps alive until the job has finished.
    state.start (state.changeJob, "Tidal change", std::move (op), [this, copy, kind] (COFPTrackScannerTidal&)
    {
        tidal().changePending = false;
        m_userPlaylistsChanged = 1;
        sendChangeMessage();
        refetchAfterTidalFavouriteChange (kind, false);
    });
}

bool OFPPlaylistManager::createTidalPlaylist (const juce::String& title)
{
    if (title.isEmpty())
        return false;

    auto& state = tidal();
    CTrackList* created = nullptr;
    {
        const juce::ScopedLock sl (m_libraryLock);
        auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        auto* mine = findOrCreateCollection (root, getCategoryName (26), 25);
        auto list = std::make_unique<CTrackList>();
        list->setName (title);
        list->m_playlistId = 25;
        list->m_libraryLocation = kSourceTidal;
        // The plain pointer is taken before ownership moves to the tree. It stays good when the
        // vector grows, because the vector holds pointers and not the lists themselves.
        created = list.get();
        mine->getTrackLists().push_back (std::move (list));
    }

    state.changeKind = 25;
    auto op = std::make_unique<COFPPlaylistPostTidal> (this);
    op->loginAndSetRequest (created, nullptr, {}, nullptr, 0, 0, false, {});
    op->m_changeKind = 25;
    m_tidalChanged = true;
    sendChangeMessage();
    state.start (state.changeJob, "Tidal change", std::move (op), [this] (COFPTrackScannerTidal&) { sendChangeMessage(); });
    return false;
}

CTrackList* OFPPlaylistManager::createTidalPlaylistWithTracks (const juce::String& title, const std::vector<CTrack*>& tracks)
{
    auto& state = tidal();
    CTrackList* created = nullptr;
    {
        const juce::ScopedLock sl (m_libraryLock);
        auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        auto* mine = findOrCreateCollection (root, getCategoryName (26), 25);
        auto list = std::make_unique<CTrackList>();
        list->setName (title);
        list->m_playlistId = 25;
        list->m_libraryLocation = kSourceTidal;
        created = list.get();
        mine->getTrackLists().push_back (std::move (list));
    }

    state.changeKind = 25;
    // The playlist is created first; its new uuid is where the tracks go.
    COFPPlaylistPostTidal op (this);
    op.loginAndSetRequest (created, nullptr, {}, nullptr, 0, 0, false, {});
    op.m_changeKind = 25;
    op.run();

    // Tracks are sent only once the service has accepted the playlist. The list is returned either
    // way, so a pointer that is not null does not prove that the playlist exists at the service.
    if (op.m_result && ! tracks.empty())
        addTracksToTidalPlaylist (created, tracks);

    m_tidalChanged = true;
    sendChangeMessage();
    return created;
}

// Reads a user playlist's tracks and its entity tag from the service on this
// thread, so that a change sent next starts from what the service holds.
static void fetchTidalPlaylistNow (OFPPlaylistManager& library, CTrackList& list)
{
    {
        const juce::ScopedLock sl (library.getLibraryLock());
        // Starts from the first track, whatever offset an earlier load left.
        list.m_scannerOffset = 0;
    }

    COFPPlaylistTrackScannerTidal fetch (nullptr, &library);
    fetch.loginAndSetRequest (&list, nullptr, {}, nullptr, -1, 0, false, {});
    fetch.run();

    const juce::ScopedLock sl (library.getLibraryLock());
    // Held and expected counts are made equal, so the test in addTracksToTidalPlaylist does not
    // take the list for an unread one again.
    list.m_numTracks = list.getNumTracks();
}

// Adds tracks on the caller's thread: copy them, read the playlist if it was not fully read, send
// the change, and add the copies locally once the service agreed. False leaves the playlist
// without the new tracks.
bool OFPPlaylistManager::addTracksToTidalPlaylist (CTrackList* list, const std::vector<CTrack*>& tracks)
{
    if (list == nullptr)
        return false;

    auto& state = tidal();
    const ActiveLoad active (state.activeLoads);
    std::vector<CTrack::Ptr> copies;
    bool unread = false;
    {
        const juce::ScopedLock sl (m_libraryLock);

        for (auto* track : tracks)
            if (track != nullptr)
                copies.push_back (CTrack::createCopy (track));

        // A playlist never opened holds none of its tracks and no tag of its
        // own: the tracks added would stand alone, and the service would be
        // asked to change a revision the client never saw.
        unread = list->getTidalETag().isEmpty() || list->getNumTracks() < list->m_numTracks;
    }

    if (copies.empty())
        return false;

    if (unread)
        fetchTidalPlaylistNow (*this, *list);

    // The request wants plain pointers; copies owns the tracks and must outlive both calls of
    // post.
    std::vector<CTrack*> raw;

    for (auto& c : copies)
        raw.push_back (c.get());

    state.changePending = true;
    state.changeKind = -1;
    COFPPlaylistPostTidal op (this);
    auto post = [&]
    {
        op.setTracksRequest (raw, nullptr, list);
        op.m_changeKind = -1;
        op.run();
        return op.m_result.load();
    };

    bool added = post();

    // The playlist changed at the service since it was read (another device):
    // read it again and send the change once more against its new revision.
    if (! added && ! unread)
    {
        fetchTidalPlaylistNow (*this, *list);
        // One retry at most, and only if the playlist was not already read just before the first
        // try; otherwise a second reading would bring nothing new.
        added = post();
    }

    if (added)
    {
        const juce::ScopedLock sl (m_libraryLock);

        // The copies that were sent are added, under the lock, which was free during the request.
        for (auto& copy : copies)
            list->addTrack (copy);

        list->m_numTracks = list->getNumTracks();
        list->m_mqa = false;
    }

    state.changePending = false;
    m_tidalChanged = true;
    stampChanges (false, false, false, true);
    m_userPlaylistsChanged = 1;
    sendChangeMessage();
    return added;
}

// Removes by position, since that is what the service takes: find the track, ask the service, then
// remove it locally. False means that it was not found or not removed.
bool OFPPlaylistManager::removeTrackFromTidalPlaylist (CTrackList* list, const juce::String& trackUuid)
{
    if (list == nullptr)
        return false;

    auto& state = tidal();
    const ActiveLoad active (state.activeLoads);
    juce::String tidalId;
    int index = -1;
    bool unread = false;

    // The track's place among the playlist's tracks is what the service
    // removes; the last copy of the track is meant when the list had to be
    // read again (an undo removes the copy just added, at the end).
    auto locate = [&] (bool byTidalId)
    {
        const juce::ScopedLock sl (m_libraryLock);
        index = -1;

        // Counts down from the end, so the first hit is the last copy. For the Tidal ids 7, 3, 7 a
        // search for 7 gives index 2.
        for (int i = list->getNumTracks(); --i >= 0;)
        {
            auto* track = list->getTrack (i);

            // The first search goes by the track's own uuid and notes its Tidal id. After the list
            // has been read again the search goes by that id.
            if (track != nullptr && (byTidalId ? track->getTidalId() == tidalId : track->getUuidText() == trackUuid))
            {
                index = i;
                tidalId = track->getTidalId();
                break;
            }
        }

        unread = list->getTidalETag().isEmpty();
    };

    locate (false);

    if (index < 0 || tidalId.isEmpty())
        return false;

    if (unread)
    {
        fetchTidalPlaylistNow (*this, *list);
        locate (true);

        if (index < 0)
            return false;
    }

    state.changePending = true;
    COFPRemoveTrackFromPlaylistTidal op (this);
    auto remove = [&]
    {
        // index is captured by reference, so a second call after a new locate sends the new
        // position.
        op.setItemRequest (list, index);
        op.run();
        return op.m_result.load();
    };

    bool removed = remove();

    // 412: the playlist changed at the service; find the track again in what
    // it holds now and ask once more.
    if (! removed && op.getLastStatus() == 412)
    {
        fetchTidalPlaylistNow (*this, *list);
        locate (true);
        // If the track is no longer in the playlist, the request is not repeated and the result
        // stays false.
        removed = index >= 0 && remove();
    }

    if (removed)
    {
        const juce::ScopedLock sl (m_libraryLock);

        // The library lock was free during the request, so the position is checked again: the
        // entry is removed only if it is still there and has the same Tidal id.
        if (juce::isPositiveAndBelow (index, list->getNumTracks()) && list->getTrack (index)->getTidalId() == tidalId)
            list->removeTrack (index);

        list->m_numTracks = list->getNumTracks();
    }

    state.changePending = false;
    m_tidalChanged = true;
    stampChanges (false, false, false, true);
    m_userPlaylistsChanged = 1;
    sendChangeMessage();
    return removed;
}

//==============================================================================
// Searches.
bool OFPPlaylistManager::stopTidalSearch()
{
    auto& state = tidal();
    state.stop (state.searchJob);
    return true;
}

// Searches the kinds asked for and fills nodes under "My Searches". Without wait, true means
// started; with wait, it is the result of the request, or false if another search took its place.
bool OFPPlaylistManager::searchTidal (const juce::String& term, const std::vector<int>& kinds, int offset, bool wait)
{
    auto& state = tidal();
    stopTidalSearch();
    // An empty list of kinds means that all of them are wanted.
    auto wants = [&kinds] (int kind) { return kinds.empty() || std::find (kinds.begin(), kinds.end(), kind) != kinds.end(); };

    // Logged in before any lock is taken.
    auto nodes = std::make_unique<TidalJobNodes>();
    // The two vectors are still empty here and are filled below. The operation has only their
    // addresses, so they must be complete before the job starts.
    auto op = std::make_unique<COFPTrackScannerTidalMulti> (&nodes->lists, &nodes->collections, offset, 2,
                                                            juce::String(), nullptr, true, this);
    auto* settings = CAppSettings::getInstance();
    op->login (settings->getTidalUserName(), settings->getTidalPassword());
    op->setSearchTerm (term);

    {
        const juce::ScopedLock tree (m_libraryLock);
        const juce::ScopedLock sl (state.jobLock);

        // compareNatural ignores case by default, so "Abba" and "abba" give one entry in the
        // history.
        if (std::none_of (state.searchHistory.begin(), state.searchHistory.end(),
                          [&] (const juce::String& t) { return t.compareNatural (term) == 0; }))
            state.searchHistory.push_back (term);

        auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        auto* searches = findOrCreateCollection (root, getCategoryName (kKindMySearches), kKindMySearches);
        auto* node = findOrCreateCollection (searches, term, kKindSearch);
        node->m_searchTerm = term;

        for (int kind : { 21, 19, 20 })
        {
            if (! wants (kind))
                continue;

            auto* c = findOrCreateCollection (node, getCategoryName (kind), kind);

            // An offset of 0 or less is a fresh search and empties the node; a higher one keeps
            // the results so that more are added to them.
            if (offset <= 0)
                c->clearAll();

            // The next page starts at what the node already holds and not at the argument: 50
            // artists held means offset 50. Kind 19 keeps its results as children, the other two
            // as track lists.
            c->m_scannerOffset = kind == 19 ? (int) c->getChildren().size() : (int) c->getTrackLists().size();
            c->m_searchTerm = term;
            nodes->collections.push_back (c);
        }

        if (wants (18))
        {
            auto* list = node->findOrCreateTrackList (getCategoryName (18), 18);
            list->m_scannerOffset = juce::jmax (0, offset);

            if (offset <= 0)
                list->deleteAllTracks();

            list->setSearchTerm (term);
            nodes->lists.push_back (list);
        }
    }

    // Taken before ownership moves to the job. It serves to recognise our job in the slot, and is
    // read only under jobLock while the job is still there.
    auto* multi = op.get();
    state.start (state.searchJob, "Tidal search", std::move (op), [this] (COFPTrackScannerTidal&)
    {
        m_tidalChanged = true;
        sendDoneValues();
        stampChanges (true, true, true, true);
        sendChangeMessage();
    }, std::move (nodes));

    if (! wait)
        return true;

    // The job stays in its slot until the next search, which stops it first;
    // a search that replaced this one ends the wait.
    for (;;)
    {
        {
            const juce::ScopedLock sl (state.jobLock);

            if (state.searchJob == nullptr || &state.searchJob->operation() != multi)
                return false;

            // The done step has run by the time the thread ends, so the caller finds the nodes
            // filled.
            if (! state.searchJob->isThreadRunning())
                return multi->m_result.load();
        }

        juce::Thread::sleep (50);
    }
}

// Returns the first search whose name contains the term, ignoring case; an empty term gives the
// first search of all. Null means none, and nothing is created. The pointer leads into the tree.
OFPPlaylistCollection* OFPPlaylistManager::findTidalSearch (const juce::String& term)
{
    const juce::ScopedLock sl (m_libraryLock);

    for (auto& top : m_collections)
    {
        if (top->Name != "Tidal")
            continue;

        for (auto& child : top->getChildren())
        {
            if (child->Name != getCategoryName (kKindMySearches))
                continue;

            for (auto& search : child->getChildren())
                if (term.isEmpty() || search->Name.containsIgnoreCase (term))
                    return search.get();

            return nullptr;
        }

        return nullptr;
    }

    return nullptr;
}

// Looks through the favourite tracks held locally and sends no request. Matches are added as
// copies, so the caller may change them without touching the library.
bool OFPPlaylistManager::searchTidalTracks (const juce::String& term, std::vector<CTrack::Ptr>& results)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    auto* mine = root->findOrCreateTrackList (getCategoryName (29), 29);
    const auto before = results.size();

    for (auto& track : mine->getTrackVector())
        if (nameContains (track->getTitle(), term))
        {
            auto copy = CTrack::createCopy (track.get());
            copy->m_libraryLocation = kSourceTidal;
            results.push_back (copy);
        }

    // Compares with the count at the start, because the caller may pass results from elsewhere: 3
    // before and 3 after gives false.
    return results.size() > before;
}

namespace
{
// Shared by the album and playlist searches. It reads the live tree, so the caller has to hold the
// library lock.
bool searchLists (OFPPlaylistCollection* node, const juce::String& term, std::vector<std::unique_ptr<CTrackList>>& results)
{
    const auto before = results.size();

    for (auto& list : node->getTrackLists())
        if (nameContains (list->getName(), term))
        {
            auto copy = std::make_unique<CTrackList>();
            copy->copyFrom (list.get(), false, -1);
            // A result names the list it was found in: its page opens that list.
            copy->m_uuid = list->m_uuid;
            copy->m_libraryLocation = kSourceTidal;
            results.push_back (std::move (copy));
        }

    return results.size() > before;
}
} // namespace

bool OFPPlaylistManager::searchTidalAlbums (const juce::String& term, std::vector<std::unique_ptr<CTrackList>>& results)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    return searchLists (findOrCreateCollection (root, getCategoryName (28), 28), term, results);
}

bool OFPPlaylistManager::searchTidalPlaylists (const juce::String& term, std::vector<std::unique_ptr<CTrackList>>& results)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    return searchLists (findOrCreateCollection (root, getCategoryName (26), 26), term, results);
}

// Artists are child collections and not track lists, so this does not use searchLists. It looks at
// names held locally and returns copies.
bool OFPPlaylistManager::searchTidalArtists (const juce::String& term,
                                             std::vector<std::unique_ptr<OFPPlaylistCollection>>& results)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    auto* artists = findOrCreateCollection (root, getCategoryName (27), 27);
    const auto before = results.size();

    for (auto& artist : artists->getChildren())
        if (nameContains (artist->Name, term))
        {
            auto copy = std::make_unique<OFPPlaylistCollection> (this);
            copy->copyFrom (artist.get());
            copy->m_libraryLocation = kSourceTidal;
            results.push_back (std::move (copy));
        }

    return results.size() > before;
}

//==============================================================================
// The browse tree.
bool OFPPlaylistManager::buildTidalBrowseNodes (int kind, int offset, const juce::String& text)
{
    auto& state = tidal();
    // Both jobs write to browse nodes, so they are stopped before the nodes are prepared again;
    // the genre scan fills nodes of kinds 11, 12 and 13, which this method may fetch too.
    state.stop (state.browseJob);
    state.stop (state.genreJob);

    offset = juce::jmax (0, offset);
    bool remoteCalling = false;

    if (m_messages != nullptr)
        if (auto* value = m_messages->getParamValue (kRemoteCalling))
            remoteCalling = (int) value->getValueFromAnyThread() != 0;

    // The shown path is cleared only for a first page asked for locally. Later pages and remote
    // calls leave it alone.
    if (offset == 0 && ! remoteCalling)
    {
        const juce::ScopedLock sl (state.jobLock);
        state.currentPath.clear();
        state.currentLists.clear();
    }

    if (kind == kKindLocalMusic || kind == kKindLocalArtists || kind == kKindLocalAlbums)
        return showLocalCollection (kind);

    if (kind == kKindITunesList)
    {
        showITunesList();
        return true;
    }

    // Which nodes are fetched together and what the request gets. The flags concern the request
    // only: the nodes themselves get the offset in either case.
    struct Group
    {
        std::vector<int> kinds;
        bool passOffset, passText;
    };

    Group group;

    // A kind brings its whole group: 6 fetches 50, 9, 2 and 6, and 10 or 51 fetch 3, 7 and 15. A
    // kind not named here leaves the group empty and ends below without a request.
    switch (kind)
    {
        case 2: case 6: case 9: case 50: group = { { 50, 9, 2, 6 }, false, false }; break;
        case 1: case 4: case 8:          group = { { 8, 1, 4 }, false, false }; break;
        case 5:                          group = { { 5 }, true, true }; break;
        case 3: case 7: case 10: case 15: case 51: group = { { 3, 7, 15 }, true, true }; break;
        case 11:                         group = { { 11, 12, 13 }, true, true }; break;
        case 23:                         group = { { 26, 27, 28, 29 }, true, false }; break;
        case 26: case 27: case 28: case 29: group = { { kind }, true, false }; break;
        default: break;
    }

    // Kind 30 shows the searches already made and asks the service for nothing. findChildByName is
    // used so that the node is not created when there were none.
    if (kind == 30)
    {
        OFPPlaylistCollection* searches = nullptr;
        {
            const juce::ScopedLock sl (m_libraryLock);
            searches = findOrCreateCollection (nullptr, "Tidal", kKindTidal)->findChildByName (getCategoryName (kKindMySearches));
        }

        if (searches != nullptr)
            showCollection (searches, true);

        return true;
    }

    // Kind 18 goes on with an earlier track search: the list keeps its search term, and the offset
    // says where to continue.
    if (kind == 18)
    {
        CTrackList* list = nullptr;
        {
            const juce::ScopedLock sl (m_libraryLock);
            auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);

            for (auto& child : root->getChildren())
                if (child->Name == getCategoryName (kKindMySearches))
                    if (auto* found = child->findTrackListByKind (18))
                        list = found;

            if (list != nullptr)
                list->m_scannerOffset = offset;
        }

        if (list != nullptr)
        {
            auto op = std::make_unique<COFPTrackScannerTidal> (nullptr, this);
            op->loginAndSetRequest (list, nullptr, list->getSearchTerm(), nullptr, 18, offset, false, {});
            op->setSearchTerm (list->getSearchTerm());
            // No nodes are passed along, because this operation points to the list itself and not
            // to a vector.
            state.start (state.browseJob, "Tidal browse", std::move (op), [this] (COFPTrackScannerTidal&)
            {
                m_tidalChanged = true;
                sendDoneValues();
                sendChangeMessage();
            });
        }

        return true;
    }

    if (group.kinds.empty())
        return true;

    auto nodes = std::make_unique<TidalJobNodes>();
    {
        const juce::ScopedLock tree (m_libraryLock);
        auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);

        for (int nodeKind : group.kinds)
        {
            const auto name = getCategoryName (nodeKind);
            // The kinds 1, 4, 8 and 29 are track lists directly under the root; the others are
            // collections.
            const bool isList = nodeKind == 1 || nodeKind == 4 || nodeKind == 8 || nodeKind == 29;
            if (isList)
            {
                auto* list = root->findOrCreateTrackList (name, nodeKind);
                list->m_scannerOffset = offset;

                // A first page forgets the last known count, except for kinds 1 and 4, which keep
                // theirs: in the group 8, 1, 4 only the list of kind 8 is set back.
                if (offset == 0 && nodeKind != 1 && nodeKind != 4)
                    list->m_lastNumberOfItems = 0;

                nodes->lists.push_back (list);
            }
            else
            {
                auto* node = findOrCreateCollection (root, name, nodeKind);
                node->m_scannerOffset = offset;

                if (offset == 0)
                    node->m_lastNumberOfItems = 0;

                nodes->collections.push_back (node);
            }
        }
    }

    auto op = std::make_unique<COFPTrackScannerTidalMulti> (&nodes->lists, &nodes->collections,
                                                            group.passOffset ? offset : 0, 2,
                                                            group.passText ? text : juce::String(), nullptr, true, this);
    // With this set, the request goes through the remaining pages itself, so the nodes are filled
    // by one job.
    op->m_fetchAllPages = true;
    op->loginIfNeeded();
    state.start (state.browseJob, "Tidal browse", std::move (op), [this] (COFPTrackScannerTidal&)
    {
        m_tidalChanged = true;
        sendDoneValues();
        stampChanges (true, true, true, true);
        sendChangeMessage();
    }, std::move (nodes));
    // True also when the fetch has just been started; the change message from the done step tells
    // when the nodes are filled.
    return true;
}

bool OFPPlaylistManager::showLocalCollection (int kind)
{
    if (kind != kKindLocalMusic && kind != kKindLocalArtists && kind != kKindLocalAlbums)
        return false;

    OFPPlaylistCollection* collection = nullptr;
    std::vector<CTrackList*> lists;
    {
        const juce::ScopedLock sl (m_libraryLock);
        collection = findCollectionByKind (kind);

        if (collection == nullptr)
            return false;

        for (auto& l : collection->getTrackLists())
            lists.push_back (l.get());
    }

    // Called after the lock is released, because showCollections may load a list over the network.
    showCollections ({ collection }, lists, true);
    return true;
}

void OFPPlaylistManager::showTrackLists (const std::vector<CTrackList*>& lists, bool loadFirst, bool keepPath)
{
    auto& state = tidal();
    CTrackList* toLoad = nullptr;
    {
        const juce::ScopedLock tree (m_libraryLock);
        const juce::ScopedLock sl (state.jobLock);

        // A single list that is already shown, with no path above it, is neither set nor loaded
        // again; the message is enough to refresh the page.
        if (lists.size() == 1 && state.currentPath.empty()
            && std::find (state.currentLists.begin(), state.currentLists.end(), lists[0]) != state.currentLists.end())
        {
            sendChangeMessage();
            return;
        }

        if (! keepPath)
            state.currentPath.clear();

        state.currentLists = lists;

        if (loadFirst && ! lists.empty() && lists[0] != nullptr)
        {
            auto* first = lists[0];

            // Loads the first list if it is empty, incomplete (50 tracks held of 120), or of
            // unknown size. Kind 25, the user's own playlists, is read again on each visit, as its
            // content may have changed elsewhere.
            if (first->getNumTracks() == 0 || first->getNumTracks() < first->m_lastNumberOfItems
                || first->m_lastNumberOfItems == 0 || first->m_playlistId == 25)
                toLoad = first;
        }
    }

    if (toLoad != nullptr)
        loadTidalTrackList (toLoad, false);

    sendChangeMessage();
}

void OFPPlaylistManager::showTrackList (CTrackList* list)
{
    {
        auto& state = tidal();
        const juce::ScopedLock tree (m_libraryLock);
        const juce::ScopedLock sl (state.jobLock);

        // Old selections along the path are cleared before the new one is set. With a null list
        // this is all that happens, which takes the selection away.
        for (auto* c : state.currentPath)
            if (c != nullptr)
                c->m_currentItem = nullptr;
    }

    if (list == nullptr)
        return;

    // keepPath is true, so the collections around the list stay shown.
    showTrackLists ({ list }, true, true);
    const juce::ScopedLock sl (m_libraryLock);

    if (auto* parent = findCollectionHoldingList (list))
    {
        // Marks the way down to the list on two levels, the holder and the holder's parent. The
        // holder is looked up after the load and under the lock again, since the tree may have
        // changed meanwhile.
        parent->m_currentItem = list;

        if (auto* grand = dynamic_cast<OFPPlaylistCollection*> (parent->m_parentItem))
            grand->m_currentItem = parent;
    }
}
