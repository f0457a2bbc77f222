// The library's list routes: tracks, albums, playlists, artists, moods and genres
// of the Tidal browse catalogue, the Qobuz featured lists and the local library,
// and the deferred request that runs a list request again once the Tidal fetch
// it had to start has finished.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneRemoteListener.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/Favourites.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/LibraryRoutes.h"
#include "remote/coordinator/QobuzItems.h"
#include "services/qobuz/QobuzFacade.h"
#include "remote/coordinator/RequestCodes.h"

#include <algorithm>
#include <iostream>

namespace
{
// Kinds of the lists and nodes the routes read.
constexpr int kKindQobuzArtists = 78;

// What each source of a list request reads; a source outside the table reads
// the row's first list.
struct SourceRow
{
    // Source is the number a request carries. The other three are node kinds, looked up by
    // serviceList or serviceNode, not positions in a list.
    int source, tracks, albums, playlists;
};

// A row may mix services. Source 12 reads albums of kind 64, which isQobuzAlbumKind accepts, while
// its tracks (1) and playlists (3) are looked up under the Tidal root.
constexpr SourceRow kSources[] = {
    { 0, 1, 2, 3 },   { 1, 4, 6, 7 },   { 2, 8, 9, 10 },  { 9, 1, 50, 51 },  { 12, 1, 64, 3 },
    { 13, 1, 65, 3 }, { 14, 1, 66, 3 }, { 15, 1, 67, 3 }, { 16, 1, 68, 3 }, { 17, 1, 69, 3 },
};

// The reference points into the constant table, so it stays valid. Source 5 has no row and gets
// the first one: tracks 1, albums 2, playlists 3.
const SourceRow& rowOf (int source)
{
    for (const auto& row : kSources)
        if (row.source == source)
            return row;

    return kSources[0];
}

bool isTidalAlbumKind (int kind)
{
    return kind == 2 || kind == 6 || kind == 9;
}

bool isQobuzAlbumKind (int kind)
{
    return kind >= 64 && kind <= 69;
}

// How many fetches one request may start: a request run again after its fetch
// that still finds its page missing fetches again only this often, then answers
// what the library holds (a fetch that keeps failing would else be repeated for
// ever).
constexpr int kMaxFetchesPerRequest = 3;
// How long a request run again waits for a fetch that still runs.
constexpr int kRunningFetchWaitMs = 10000;

// On the thread that runs a deferred request again: the fetches that request
// has started so far; -1 on every other thread.
thread_local int reissuedFetches = -1;

// Marks the current thread as running a deferred request for as long as the scope lives. The
// destructor resets the mark on every way out of the job, so the next job on the same thread does
// not inherit this one's fetch count.
struct ReissueScope
{
    explicit ReissueScope (int fetches) { reissuedFetches = fetches; }
    ~ReissueScope() { reissuedFetches = -1; }
};

// The window [first, end) of a page of n items; a negative index starts at 0.
struct Window
{
    int first, end;

    // Clamps the page so that callers can loop from first to end without further checks. With 60
    // items, index 40 and count 50 give [40, 60). Index 80 gives first 80 and end 60, which the
    // last jmax raises to 80, an empty window. The sum is made in 64 bits because index plus a
    // very large count would overflow an int.
    static Window of (int index, int count, int n)
    {
        const auto first = juce::jmax (0, index);
        const auto end = (int) juce::jmin ((juce::int64) n, (juce::int64) first + juce::jmax (0, count));
        return { first, juce::jmax (first, end) };
    }
};

// Whether a page must be fetched first: the node is missing, the page reaches
// past what is loaded of a list the service reports longer, or the first page
// was never fetched.
bool needsFetch (const OFPPlaylistCollection* node, int index, int count)
{
    if (node == nullptr)
        return true;

    // With 100 lists loaded of a reported 300, index 80 and count 50 reach 130, so more must be
    // fetched. If the service reports just 100, the same request needs no fetch and gets the 20
    // lists that exist. At index 0 an empty tag forces a fetch even when lists are already there.
    const auto n = (int) node->getTrackLists().size();
    return ((juce::int64) index + count > n && node->m_totalNumberOfItems > n)
        || (index == 0 && node->m_tidalETag1.isEmpty());
}
} // namespace

//==============================================================================
// Finding the service nodes.

juce::String LibraryRoutes::nameOfNode (int kind)
{
    // These names matter when a node is made. Finding a node again goes by its kind, so a node
    // filed under another name is still found.
    struct QobuzNode
    {
        int kind;
        const char* name;
    };

    static constexpr QobuzNode qobuzNodes[] = {
        { 60, "Favorite Tracks" }, { 61, "Favorite Albums" }, { 62, "Favorite Artists" },
        { 63, "Favorite Playlists" }, { 64, "New_Releases" }, { 65, "Qobuz_Playlists" }, { 66, "Most_Streamed" },
        { 67, "Best_Sellers" }, { 68, "Editors_Pick" }, { 69, "Press_Awards" }, { 78, "Artists" },
    };

    for (const auto& node : qobuzNodes)
        if (node.kind == kind)
            return node.name;

    // Kinds outside the Qobuz table, the Tidal ones among them, take the general category name.
    return getCategoryName (kind);
}

OFPPlaylistCollection* LibraryRoutes::serviceRoot (OFPPlaylistManager& library, bool qobuz)
{
    const auto kind = qobuz ? kKindQobuz : kKindTidal;

    // The root is recognised by its kind, held in m_playlistId, and not by its name. The library
    // keeps ownership: the pointer is good while the caller holds the library lock.
    for (auto& collection : library.getCollections())
        if ((int) collection->m_playlistId == kind)
            return collection.get();

    return nullptr;
}

OFPPlaylistCollection* LibraryRoutes::serviceNode (OFPPlaylistManager& library, bool qobuz, int kind)
{
    auto* root = serviceRoot (library, qobuz);

    if (root == nullptr)
        return nullptr;

    // A direct child wins over a node of the same kind that the root's own search would return, so
    // that search runs only after this loop has found nothing.
    for (auto& child : root->getChildren())
        if ((int) child->m_playlistId == kind)
            return child.get();

    return root->findChildByKind (kind);
}

CTrackList* LibraryRoutes::serviceList (OFPPlaylistManager& library, bool qobuz, int kind)
{
    auto* root = serviceRoot (library, qobuz);
    // Null means either that the service has no root yet or that the root has no list of this
    // kind; callers treat both as a list not loaded.
    return root != nullptr ? root->findTrackListByKind (kind) : nullptr;
}

OFPPlaylistCollection& LibraryRoutes::findOrCreateServiceNode (OFPPlaylistManager& library, bool qobuz, int kind)
{
    if (auto* node = serviceNode (library, qobuz, kind))
        return *node;

    // The root is made first, because the new node needs it as its parent. Callers can therefore
    // rely on a node even in a library that has never held anything of this service.
    auto* root = qobuz ? library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz)
                       : library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    return *library.findOrCreateCollection (root, nameOfNode (kind), kind);
}

std::unique_ptr<OFPPlaylistCollection> LibraryRoutes::fetchServiceArtist (OFPPlaylistManager& library,
                                                                          const juce::String& artistId,
                                                                          const juce::String& service)
{
    if (artistId.isEmpty())
        return nullptr;

    auto artist = std::make_unique<OFPPlaylistCollection> (&library);
    // The id has to be set before the load: loadTidalArtist receives nothing but the collection,
    // so this is where it can learn which artist is meant.
    artist->ArtistId = artistId;

    if (service == "tidal" && hasTidalAccount())
    {
        artist->m_libraryLocation = kSourceTidal;
        library.loadTidalArtist (artist.get(), false);

        // An artist the service does not know comes back without a name: it is
        // not filed as one of the user's artists.
        return artist->Name.isNotEmpty() ? std::move (artist) : nullptr;
    }

    if (service == "qobuz" && hasQobuzAccount())
    {
        // Qobuz takes numeric ids. A text that qobuzIdOf rejects ends here with null, before any
        // request is made.
        int number = 0;

        if (! qobuzIdOf (artistId, number))
            return nullptr;

        // A failing request or conversion is logged and becomes null. The half-filled collection
        // is destroyed with its unique_ptr and never reaches the library.
        try
        {
            qobuzArtistToCollection (qobuzGetArtist (number), *artist);
            artist->m_libraryLocation = kSourceQobuz;
            return artist;
        }
        catch (const std::exception& e)
        {
            std::cerr << "Qobuz: the artist " << artistId << " failed: " << e.what() << "\n";
        }
    }

    return nullptr;
}

OFPPlaylistCollection& LibraryRoutes::fileServiceArtist (OFPPlaylistManager& library,
                                                         std::unique_ptr<OFPPlaylistCollection> artist)
{
    // The location set by fetchServiceArtist picks the service, so an artist whose
    // m_libraryLocation was left unset would be filed under Tidal.
    const auto qobuz = artist->m_libraryLocation == kSourceQobuz;
    auto& artists = findOrCreateServiceNode (library, qobuz, qobuz ? kKindQobuzArtists : kKindMyArtists);
    // The reference is taken before the pointer is moved into the children. Moving a unique_ptr
    // passes on ownership and leaves the object at its address, so the reference is still good for
    // the return.
    auto& filed = *artist;
    artists.getChildren().push_back (std::move (artist));
    library.m_artistsChanged = true;
    return filed;
}

void LibraryRoutes::fillListTrackRecord (TrackImpl& record, CTrack& track, OFPPlaylistManager& library)
{
    fillTrackRecord (record, track);
    record.setArtworkId (track.getUuidText().toRawUTF8());
    record.setFavorite (Favourites::stateOf (library, Favourites::of (track)));

    // A Qobuz track keeps the artwork that fillTrackRecord left in the record; for other tracks
    // the library's artwork replaces it.
    if (track.m_libraryLocation != kSourceQobuz)
        record.setArtwork (library.getTrackArtwork (&track, false).toRawUTF8());
}

//==============================================================================
// The deferred request.

void OrvaneRemoteManager::writeLibraryMessage (int which, int value)
{
    // Each step may be missing, for example when the host has no library; the write is then
    // dropped silently.
    if (auto* library = host->getPlaylistManager())
        if (auto* messages = library->getMessages())
            if (auto* param = messages->getParamValue (which))
                param->setValue (value);
}

void OrvaneRemoteManager::startRemoteCall()
{
    // A juce::Value tells its listeners about changes, so the done flag goes back to 0 before a
    // fetch. Left at its old value, the end of the next fetch could pass unnoticed.
    writeLibraryMessage (kDoneScanning, 0);
    writeLibraryMessage (kRemoteCalling, 1);
}

OrvaneRemoteManager::PendingRequest OrvaneRemoteManager::getPendingRequest() const
{
    // The caller gets a copy made under the lock, so another thread may replace the pending
    // request while the copy is in use.
    const std::lock_guard<std::mutex> lock (pendingLock);
    return pending;
}

void OrvaneRemoteManager::setPendingRequest (PendingRequest request)
{
    // Counts the fetch about to start and overwrites whatever the caller put in the field. On an
    // ordinary thread reissuedFetches is -1, which gives 0 + 1 = 1; a request run again with count
    // 1 stores 2. This is what lets mayStartFetch end a chain of reruns.
    request.fetches = juce::jmax (0, reissuedFetches) + 1;

    {
        // The lock covers just the replacement and is released before the message is written. It
        // is not recursive, so code reached from that write could not otherwise read the pending
        // request.
        const std::lock_guard<std::mutex> lock (pendingLock);
        pending = std::move (request);
    }

    writeLibraryMessage (kDoneScanning, 0);
}

void OrvaneRemoteManager::clearPendingRequest()
{
    const std::lock_guard<std::mutex> lock (pendingLock);
    pending = {};
}

void OrvaneRemoteManager::setPendingKindRequest (int kind, int index, int count, int source)
{
    // The closing 0 is the fetch count, which setPendingRequest fills in. The empty braces are the
    // id and the search term, which a request by kind does not use.
    setPendingRequest ({ kind, {}, index, count, source, {}, 0 });
}

void OrvaneRemoteManager::setPendingListRequest (const juce::String& id, int index, int count, int source)
{
    // Kind 0 marks a request for one item by its id. reissuePendingRequest then chooses the
    // handler by source, and accepts just 7 to 10 for it.
    setPendingRequest ({ 0, id, index, count, source, {}, 0 });
}

void OrvaneRemoteManager::listenToLibrary()
{
    // Registers once. The flag is set only after the value was found, so a call made before the
    // library exists changes nothing and a later call can still succeed.
    if (listeningToLibrary)
        return;

    if (auto* library = host->getPlaylistManager())
        if (auto* messages = library->getMessages())
            if (auto* done = messages->getParamValue (kDoneScanning))
            {
                listenTo (done);
                listeningToLibrary = true;
            }
}

bool OrvaneRemoteManager::isLibraryDoneValue (const juce::Value& value) const
{
    if (! listeningToLibrary)
        return false;

    auto* library = host->getPlaylistManager();
    auto* messages = library != nullptr ? library->getMessages() : nullptr;
    auto* done = messages != nullptr ? messages->getParamValue (kDoneScanning) : nullptr;
    // Compares the source behind the values and not their contents: the value handed to a listener
    // may be another juce::Value object that refers to the same source, and two unrelated flags
    // may hold the same number.
    return done != nullptr && done->refersToSameSourceAs (value);
}

void OrvaneRemoteManager::reissuePendingRequest()
{
    // The job captures this copy, so a pending request set later does not change what the job
    // runs.
    const auto request = getPendingRequest();
    auto* requests = listener.get();

    if (closing || requests == nullptr || reissueThread == nullptr)
        return;

    // The request may fetch from a service again, so it runs on the thread the
    // coordinator keeps for it and the message loop keeps running. The
    // listener's gate keeps the call away once the coordinator closes.
    reissueThread->addJob ([requests, request]
    {
        // Has to stand before the handlers are called: they read the thread's count through
        // isReissuedRequest and mayStartFetch on this same thread.
        const ReissueScope scope (request.fetches);
        // The std::string objects live until the job ends, which keeps the raw pointers handed to
        // the handlers valid. An empty id is passed as null.
        const auto id = request.id.toStdString();
        const auto* idText = request.id.isNotEmpty() ? id.c_str() : nullptr;
        const auto term = request.term.toStdString();
        const auto kind = request.kind, source = request.source;

        const auto isOneOf = [kind] (std::initializer_list<int> kinds)
        {
            return std::find (kinds.begin(), kinds.end(), kind) != kinds.end();
        };

        if (kind == 0 && source != 7 && source != 8 && source != 9 && source != 10)
            return;

        // The order of the tests matters. Kinds are tried first, and sources 8, 7 and 9 are held
        // back from the album, playlist and artist lists, because there the request was for a
        // single item. Kind 9 with source 2 runs the album list again; kind 9 with source 8 falls
        // through to onAlbumRequested with the id.
        if (isOneOf ({ 1, 4, 8, 29 }))
            requests->onTracksRequested (request.index, request.count, source);
        else if (isOneOf ({ 2, 6, 9, 28, 42, 50 }) && source != 8)
            requests->onAlbumsRequested (request.index, request.count, source);
        else if (kind == kKindGenres)
            return;
        else if (kind == kKindMoods)
            requests->onMoodsRequested();
        else if (isOneOf ({ 3, 7, 10, 26 }) && source != 7)
            requests->onPlaylistsRequested (request.index, request.count, source);
        else if (isOneOf ({ 27, 41 }) && source != 9)
            requests->onArtistsRequested (request.index, request.count, source);
        else if (kind == kKindSearch)
            requests->onSearchRequested (term.c_str());
        else if (source == 7)
            requests->onPlaylistRequested (idText);
        else if (source == 8)
            requests->onAlbumRequested (idText);
        else if (source == 9)
            requests->onArtistRequested (idText);
        else if (source == 10)
            requests->onGenreRequested (request.index, request.count, idText);
    });
}

bool OrvaneRemoteManager::isReissuedRequest() noexcept
{
    // The count is thread-local, so this is true just inside the job of reissuePendingRequest. A
    // client's request handled on another thread at the same moment sees -1.
    return reissuedFetches >= 0;
}

// A request run again while a Tidal fetch still runs (the end it was run for
// may be that of a fetch the library stopped for a newer one, or the library's
// two reports of ends may have come as one) first waits for that fetch's end.
void OrvaneRemoteManager::waitForRunningFetch (OFPPlaylistManager& library)
{
    if (! isReissuedRequest())
        return;

    // Looks every 50 ms, at most 200 times, and gives up early when the coordinator closes. After
    // the time limit the request goes on with what is loaded. Call it before taking the library
    // lock, as the list handlers do; sleeping with the lock held would block every other user of
    // the library.
    for (int waited = 0; waited < kRunningFetchWaitMs && ! closing && library.updateTidalBusy(); waited += 50)
        juce::Thread::sleep (50);
}

bool OrvaneRemoteManager::mayStartFetch() noexcept
{
    // An ordinary request sees -1 and may fetch. Its reruns carry 1, then 2, and may fetch too;
    // the third carries 3 and must answer from what is loaded. One request thus starts three
    // fetches at most.
    return reissuedFetches < kMaxFetchesPerRequest;
}

//==============================================================================
// Lists.

void OrvaneRemoteManager::onTracksRequested (int index, int count, int source)
{
    auto* library = host->getPlaylistManager();

    // Local pages are answered by their own method, which takes its numbers as text. Nothing below
    // applies to them, neither the fetch nor the pending request.
    if (source == kRemoteSourceLocal)
    {
        setNavigation ("tracks", {});
        getLocalTracksPage (juce::String (index), juce::String (count), "1", "0", "all", false);
        return;
    }

    setNavigation ("tidalTracks", {});
    const auto kind = rowOf (source).tracks;
    auto server = getCoordinator();

    if (library == nullptr || server == nullptr)
        return;

    RecordBatch<TrackImpl, Track> records;
    // fetchFrom of -1 means the page can be answered now. Any other value is the number of tracks
    // already loaded, from which the fetch continues.
    auto fetchFrom = -1, pendingIndex = index;
    waitForRunningFetch (*library);

    {
        // The lock is held to inspect the list and copy its tracks into records. The decision
        // leaves the block as fetchFrom, so that starting the fetch and sending the reply both
        // happen without the lock.
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* list = LibraryRoutes::serviceList (*library, false, kind);

        if (list == nullptr)
        {
            // Only a first page starts the list.
            if (index == 0 && mayStartFetch())
                fetchFrom = pendingIndex = 0;
            else
                return;
        }
        else
        {
            const auto n = list->getNumTracks();
            // With 50 tracks loaded of 200, index 40 and count 20 reach 60, so the fetch starts at
            // 50. pendingIndex stays 40, and the rerun answers the page that was asked for. Once
            // the fetches are used up, the same request gets tracks 40 to 49.
            const auto missing = (juce::int64) index + count > n && list->m_totalNumberOfItems > n;

            if (missing && mayStartFetch())
            {
                fetchFrom = n;
            }
            else
            {
                const auto window = Window::of (index, count, n);
                const auto listId = list->getUuidText();

                for (int i = window.first; i < window.end; ++i)
                {
                    auto* track = list->getTrack (i);
                    // The record's id joins the track's id and the list's id with a colon, so the
                    // same track shown in two lists has two different ids.
                    auto& record = records.add (std::make_unique<TrackImpl> (
                        source, (track->getUuidText() + ":" + listId).toRawUTF8()));
                    LibraryRoutes::fillListTrackRecord (record, *track, *library);
                }
            }
        }
    }

    if (fetchFrom >= 0)
    {
        // The request must be stored before the fetch begins. The end of the fetch triggers the
        // rerun, which reads the pending request; stored later, a quick fetch could end while an
        // older request is still in place.
        setPendingKindRequest (kind, pendingIndex, count, source);
        startRemoteCall();
        library->buildTidalBrowseNodes (kind, fetchFrom, {});
        return;
    }

    // Just a rerun clears the pending request, since it is the one that was waiting. An ordinary
    // request answered from loaded tracks leaves alone what another request may still be waiting
    // for.
    if (isReissuedRequest())
        clearPendingRequest();

    server->getLibraryService()->setTracks (records.pointers());
}

void OrvaneRemoteManager::onAlbumsRequested (int index, int count, int source)
{
    setNavigation ("albums", {});

    if (source == kRemoteSourceLocal)
    {
        getLocalAlbumsPage (juce::String (index), juce::String (count), "2", "0", "all", false);
        return;
    }

    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();
    const auto kind = rowOf (source).albums;
    // At most one of the two is true, as the kinds do not overlap. The qobuz flag also selects the
    // root under which the node is looked up.
    const auto tidal = isTidalAlbumKind (kind), qobuz = isQobuzAlbumKind (kind);

    if (library == nullptr || server == nullptr)
        return;

    RecordBatch<AlbumImpl, Album> records;

    // Without an account there is nothing to fetch or show.
    if ((tidal && ! hasTidalAccount()) || (qobuz && ! hasQobuzAccount()))
    {
        records.add (makeNotLoggedInRecord (source));
        server->getLibraryService()->setAlbums (records.pointers());
        return;
    }

    auto fetchFrom = -1;
    waitForRunningFetch (*library);

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* node = LibraryRoutes::serviceNode (*library, qobuz, kind);
        const auto missing = needsFetch (node, index, count);

        // A missing node is fetched from 0, an existing one from the number of lists it holds.
        // When no more fetches are allowed, the loaded part of the page is answered instead.
        if (missing && mayStartFetch())
            fetchFrom = node != nullptr ? (int) node->getTrackLists().size() : 0;
        else if (node != nullptr && ! node->getTrackLists().empty())
        {
            const auto& lists = node->getTrackLists();
            const auto window = Window::of (index, count, (int) lists.size());

            for (int i = window.first; i < window.end; ++i)
                fillAlbumRecord (records.add (std::make_unique<AlbumImpl> (source, lists[(size_t) i]->getUuidText().toRawUTF8())),
                                 *lists[(size_t) i], library);
        }
    }

    if (fetchFrom >= 0)
    {
        if (tidal)
        {
            // The view changes from "albums" to "tidalAlbums" only when a Tidal fetch starts; a
            // page answered from loaded lists stays on "albums".
            setNavigation ("tidalAlbums", {});
            setPendingKindRequest (kind, index, count, source);
            startRemoteCall();
            library->buildTidalBrowseNodes (kind, fetchFrom, {});
        }
        else if (kind == kKindQobuzPlaylists)
        {
            // The featured lists come from Qobuz on this thread and answer
            // through the album page; 500 from the index, whatever the count.
            getQobuzFeaturedPlaylistsPage (juce::String (index), "500", "0", "0", false);
        }
        else if (qobuz)
        {
            getQobuzFeaturedAlbumsPage (kind, juce::String (index), "500", "0", "0", false);
        }

        return;
    }

    // An empty page is answered with one record that says so. This covers a node without lists, an
    // index past the end, and a node still missing after the last allowed fetch.
    if (records.size() == 0)
        records.add (makeNoAlbumRecord (source));

    if (isReissuedRequest())
        clearPendingRequest();

    server->getLibraryService()->setAlbums (records.pointers());
}

void OrvaneRemoteManager::onPlaylistsRequested (int index, int count, int source)
{
    setNavigation ("playlists", {});

    if (source == kRemoteSourceLocal)
    {
        getLocalPlaylistsPage (juce::String (index), juce::String (count), "2", "0", "all", false);
        return;
    }

    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();
    // Playlists are looked up under the Tidal root whatever the source. Source 12 names Qobuz
    // albums, yet its playlist kind is 3, the same as for source 0.
    const auto kind = rowOf (source).playlists;

    if (library == nullptr || server == nullptr)
        return;

    RecordBatch<PlaylistImpl, Playlist> records;
    auto fetchFrom = -1;
    waitForRunningFetch (*library);

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* node = LibraryRoutes::serviceNode (*library, false, kind);
        const auto missing = needsFetch (node, index, count);

        if (missing && mayStartFetch())
            fetchFrom = node != nullptr ? (int) node->getTrackLists().size() : 0;
        else if (node != nullptr)
        {
            const auto& lists = node->getTrackLists();
            const auto window = Window::of (index, count, (int) lists.size());

            for (int i = window.first; i < window.end; ++i)
                fillPlaylistRecord (records.add (std::make_unique<PlaylistImpl> (
                                        source, lists[(size_t) i]->getUuidText().toRawUTF8())),
                                    *lists[(size_t) i], library);
        }
    }

    if (fetchFrom >= 0)
    {
        // The original index is stored although the fetch starts at fetchFrom: the rerun must
        // answer the page the client asked for, not the part just loaded.
        setPendingKindRequest (kind, index, count, source);
        startRemoteCall();
        library->buildTidalBrowseNodes (kind, fetchFrom, {});
        return;
    }

    // Unlike albums, an empty playlist page is sent as an empty list, without a record that stands
    // for it.
    if (isReissuedRequest())
        clearPendingRequest();

    server->getLibraryService()->setPlaylists (records.pointers());
}

namespace
{
// The children of a Tidal node that one request loads on this thread, as
// records made by `make`.
template <typename Record, typename Base, typename Make>
void loadChildren (OFPPlaylistManager& library, int kind, RecordBatch<Record, Base>& records, Make make)
{
    // Works in three steps: find or make the node under the lock, load it without the lock, then
    // walk its children under the lock again. The load waits for the service, and holding the lock
    // meanwhile would stall other users of the library.
    OFPPlaylistCollection* node = nullptr;

    {
        const juce::ScopedLock lock (library.getLibraryLock());
        node = &LibraryRoutes::findOrCreateServiceNode (library, false, kind);
    }

    library.loadTidalCollection (node, {});

    const juce::ScopedLock lock (library.getLibraryLock());

    // The load may have replaced the node: it is looked up again.
    if (auto* loaded = LibraryRoutes::serviceNode (library, false, kind))
        for (auto& child : loaded->getChildren())
            make (records, *child);
}
} // namespace

void OrvaneRemoteManager::onMoodsRequested()
{
    setNavigation ("moods", {});
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (library == nullptr || server == nullptr)
        return;

    RecordBatch<MoodImpl, Mood> records;
    // The load finishes within this call, so moods need neither a pending request nor a rerun. The
    // lambda runs while loadChildren holds the library lock, which is what allows it to read the
    // collection.
    loadChildren (*library, kKindMoods, records, [library] (auto& batch, OFPPlaylistCollection& mood)
    {
        const auto uuid = mood.getUuidText();
        auto& record = batch.add (std::make_unique<MoodImpl> (3, uuid.toRawUTF8()));
        record.setName (mood.Name.toRawUTF8());
        record.setArtwork (library->getCollectionArtwork (&mood, true).toRawUTF8());
        record.setArtworkId (uuid.toRawUTF8());
    });

    server->getLibraryService()->setMoods (records.pointers());
}

void OrvaneRemoteManager::onGenresRequested()
{
    setNavigation ("genres", {});
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (library == nullptr || server == nullptr)
        return;

    RecordBatch<GenreImpl, Genre> records;
    // Follows the same path as the moods: loaded on this thread, turned into records under the
    // lock, and sent after the lock is released.
    loadChildren (*library, kKindGenres, records, [library] (auto& batch, OFPPlaylistCollection& genre)
    {
        const auto uuid = genre.getUuidText();
        auto& record = batch.add (std::make_unique<GenreImpl> (uuid.toRawUTF8()));
        record.setName (genre.Name.toRawUTF8());
        record.setArtwork (library->getCollectionArtwork (&genre, true).toRawUTF8());
        record.setArtworkId (uuid.toRawUTF8());
    });

    server->getLibraryService()->setGenres (records.pointers());
}
