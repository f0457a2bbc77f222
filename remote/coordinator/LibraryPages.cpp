// Library pages: the web interface pages through the local library (tracks,
// artists, albums, playlists, merged with the streaming services' favourites by
// filter) and through the services' browse lists, one window at a time.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/LibraryRoutes.h"
#include "remote/coordinator/LibrarySorting.h"
#include "remote/coordinator/PageWindow.h"
#include "remote/coordinator/QobuzItems.h"
#include "remote/coordinator/RequestText.h"

#include "services/qobuz/QobuzFacade.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>

namespace
{
// "getLibrary" answers: done, nothing found, the application is quitting or busy,
// the library not loaded at the user's request.
constexpr int kStatusDone = 0;
// Also the answer for an empty id and for a kind that no branch of getLibraryPage takes.
constexpr int kStatusNotFound = 1;
constexpr int kStatusUnavailable = 4;
constexpr int kStatusLibrarySkipped = 9;

// A request that came before the library was loaded is answered within this
// long of the load's end.
constexpr int kStartupPollMs = 10;

// Service collections and lists, with their kinds.
constexpr int kKindMyPlaylists = 26;
// The kinds from 26 to 29 stand for the user's own lists under the "Tidal" root. Artists are child
// collections of their node, albums and playlists are track lists of theirs, and tracks are one
// list directly under the root.
constexpr int kKindMyArtists = 27;
constexpr int kKindMyAlbums = 28;
constexpr int kKindMyTracks = 29;
// The kinds from 60 to 63 are looked up under the "Qobuz" root. The merged pages refresh them
// whole, so their window never decides what is fetched.
constexpr int kKindFavoriteTracks = 60;
constexpr int kKindFavoriteAlbums = 61;
constexpr int kKindFavoriteArtists = 62;
constexpr int kKindFavoritePlaylists = 63;
constexpr int kKindQobuzPlaylists = 65;
// Purchases are fetched on demand: an index of 0 replaces what is held, and a later index adds to
// it.
constexpr int kKindPurchasedAlbums = 70;
constexpr int kKindPurchasedTracks = 71;

// A whole list in one request.
constexpr int kWholeList = 2147483647;
// Featured album lists are reported with at most this many items.
constexpr int kMaxFeaturedAlbums = 5000;
// Featured playlists are asked for in requests of at most this many.
constexpr int kFeaturedPlaylistChunk = 100;
// What a client that asks an on-demand list for "the rest" (count -1) gets
// beyond what is held: one more chunk, never the whole catalogue.
constexpr int kOnDemandChunk = 100;

// getLibraryPage tries these three tables in turn and the first match wins, so a kind belongs in
// one table. The table decides the page method and with it the kind of record sent: 4 gives
// tracks, 13 gives albums, 51 gives playlists.
constexpr int kTidalTrackKinds[] = { 1, 4, 8 };
constexpr int kTidalAlbumKinds[] = { 2, 6, 9, 13, 50 };
constexpr int kTidalPlaylistKinds[] = { 3, 7, 10, 12, 15, 51 };

// Ties the kind a client asks for to the collection that holds the lists and to the number the
// Qobuz request takes.
struct FeaturedAlbums
{
    int kind;
    const char* name;
    int typeIndex; // the Qobuz client's featured-album type
};

// Kind 67 is kept in the collection "Best_Sellers" and asked for with type 2. Kind 65 has no entry
// here because it holds playlists, which have their own page method.
constexpr FeaturedAlbums kQobuzFeaturedAlbums[] = { { 64, "New_Releases", 6 }, { 66, "Most_Streamed", 1 },
                                                    { 67, "Best_Sellers", 2 }, { 68, "Editors_Pick", 3 },
                                                    { 69, "Press_Awards", 4 } };

// The array is taken by reference so that its length is deduced, and a kind can be added to a
// table without changing a count.
template <size_t N>
bool isOneOf (const int (&kinds)[N], int kind)
{
    return std::find (std::begin (kinds), std::end (kinds), kind) != std::end (kinds);
}

// Answers null for other kinds, which getLibraryPage uses as its test. The entry lies in a
// constant table, so the pointer may be kept for the whole request.
const FeaturedAlbums* featuredAlbumsOfKind (int kind)
{
    for (const auto& entry : kQobuzFeaturedAlbums)
        if (entry.kind == kind)
            return &entry;

    return nullptr;
}

// An empty filter takes every part. The match is by substring and case-sensitive: "local,qobuz"
// takes the local and the Qobuz part and leaves Tidal out.
bool filterIncludes (const juce::String& filter, const char* part)
{
    return filter.isEmpty() || filter.contains (part) || filter.contains ("all");
}

// Which parts a merged page takes: a service's only with an account of it.
struct MergedParts
{
    bool local, tidal, qobuz;

    // Page methods call this once per request and use the result both for asking the services and
    // for merging, so that the two steps agree even if an account changes between them.
    static MergedParts of (const juce::String& filter)
    {
        // With no Qobuz account, "local,qobuz" gives the local part alone; the service is then not
        // asked and does not count as unanswered.
        return { filterIncludes (filter, "local"), filterIncludes (filter, "tidal") && hasTidalAccount(),
                 filterIncludes (filter, "qobuz") && hasQobuzAccount() };
    }
};

// The library lock, when there is a library.
class LibraryLock
{
public:
    // With a null library nothing is locked, so page methods can declare the lock without a branch
    // and still build an empty page.
    explicit LibraryLock (OFPPlaylistManager* library)
    {
        if (library != nullptr)
            lock.emplace (library->getLibraryLock());
    }

private:
    // ScopedLock can be neither copied nor moved, so it is built in place. It is released with
    // this object, at the end of the page method, after the records were made from the raw
    // pointers.
    std::optional<juce::ScopedLock> lock;
};

// Callers hold the library lock, as the lookup may add a node to the tree.
OFPPlaylistCollection& serviceRoot (OFPPlaylistManager& library, bool qobuz)
{
    return qobuz ? *library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz)
                 : *library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
}

// Creates the service's root too when it is not there yet, so a first request needs no
// preparation. The caller holds the library lock.
OFPPlaylistCollection& serviceCollection (OFPPlaylistManager& library, bool qobuz, const char* name, int kind)
{
    return *library.findOrCreateCollection (&serviceRoot (library, qobuz), name, kind);
}

// Tidal's browse nodes are found by their kind under "Tidal" and made with the
// library's own names, so that these pages and the browse tree share one node
// of each kind.
OFPPlaylistCollection& tidalNode (OFPPlaylistManager& library, int kind)
{
    auto& root = serviceRoot (library, false);

    // The kind is compared before a name is used, so a node that carries another name is still
    // found and no second one is made beside it.
    for (auto& child : root.getChildren())
        if (child->m_playlistId == kind)
            return *child;

    return *library.findOrCreateCollection (&root, getCategoryName (kind), kind);
}

// The same search for a track list, which hangs directly under the "Tidal" root and not in a
// collection of its own.
CTrackList& tidalList (OFPPlaylistManager& library, int kind)
{
    auto& root = serviceRoot (library, false);

    for (auto& list : root.getTrackLists())
        if (list->m_playlistId == kind)
            return *list;

    return *root.findOrCreateTrackList (getCategoryName (kind), kind);
}

// Reads a comma-separated list of genre ids: "12, 7" gives the genres 12 and 7 with empty names. A
// part whose number is not above zero is skipped, and an empty filter gives no genres.
std::vector<QobuzGenre> genresOf (const juce::String& filter)
{
    std::vector<QobuzGenre> genres;

    for (const auto& part : juce::StringArray::fromTokens (filter, ",", ""))
        if (const auto id = readLeadingInt (part.trim()); id > 0)
            genres.push_back ({ id, {} });

    return genres;
}

// The prefix keeps an album and a playlist with the same id text apart. The Tidal-named fields
// also hold the ids of Qobuz lists, which are what commitLists compares here.
juce::String serviceIdOf (const CTrackList& list)
{
    return list.getTidalAlbumId().isNotEmpty() ? "album:" + list.getTidalAlbumId()
                                               : "playlist:" + list.getTidalPlaylistUuid();
}

// Puts lists fetched off the tree in place of a collection's lists (or after
// them). A list the collection held already stays the same object, so the id a
// client was given keeps naming it; lists that left are retired, not deleted,
// as another request may still hold them. The caller holds the library lock.
void commitLists (OFPPlaylistManager& library, OFPPlaylistCollection& collection,
                  std::vector<std::unique_ptr<CTrackList>> fetched, bool replace, int kind)
{
    // Stays empty when lists are appended: then nothing is matched, nothing is retired, and each
    // fetched list goes in as it is.
    std::vector<std::unique_ptr<CTrackList>> held;

    // The swap empties the collection while keeping its old lists alive in `held`, so that the
    // loop below can put them back in the order of the fetched ones.
    if (replace)
        held.swap (collection.getTrackLists());

    // Maps a service id to its place in `held`. With held lists A and B and fetched lists B and C,
    // B goes back as the old object, C is added, and A is left over to be retired.
    std::map<juce::String, size_t> heldById;

    for (size_t i = 0; i < held.size(); ++i)
        heldById.emplace (serviceIdOf (*held[i]), i);

    // Uses the same test as serviceIdOf: a list without an album id counts as a playlist.
    const auto isPlaylist = [] (const std::unique_ptr<CTrackList>& list) { return list != nullptr && list->getTidalAlbumId().isEmpty(); };
    auto playlistsChanged = false;

    for (auto& list : fetched)
    {
        const auto found = heldById.find (serviceIdOf (*list));

        // A slot is null once its list was moved back. An id that comes twice in one answer
        // therefore reuses the held object the first time and adds the fetched one the second
        // time, instead of pushing a null list.
        if (found != heldById.end() && held[found->second] != nullptr)
        {
            // The held object goes back as it was and the fetched copy is dropped.
            collection.getTrackLists().push_back (std::move (held[found->second]));
            continue;
        }

        // Set for new lists and not for reused ones, so a refresh that brings the same playlists
        // again asks for no save.
        playlistsChanged = playlistsChanged || isPlaylist (list);
        // The kind is stamped on the list itself because buildAlbumPage derives the record's
        // source from it.
        list->m_playlistId = kind;
        list->m_libraryLocation = kSourceQobuz;
        collection.getTrackLists().push_back (std::move (list));
    }

    // The lists moved back left null slots behind. They are taken out so that what remains is
    // exactly the lists that left.
    held.erase (std::remove (held.begin(), held.end(), nullptr), held.end());
    // Must run before `held` is handed over in the next step, as it looks for playlists among
    // those that left.
    playlistsChanged = playlistsChanged || std::any_of (held.begin(), held.end(), isPlaylist);
    library.retireTidalItems ({}, std::move (held));
    collection.m_libraryLocation = kSourceQobuz;

    // The Qobuz lists are kept in the local library file. A playlist that came
    // or went is saved with it, so that the id its page was given names it again
    // after a restart; nothing is marked before the library was read this run,
    // as that save would replace a file the run never loaded.
    if (playlistsChanged && library.savesAfterChanges())
        library.setLocalChanged (OFPPlaylistManager::kSaveChanged);
}

// The same for artist collections, kept by their service id.
void commitArtists (OFPPlaylistManager& library, OFPPlaylistCollection& collection,
                    std::vector<std::unique_ptr<OFPPlaylistCollection>> fetched)
{
    // There is no append mode here, since the favourite artists are fetched whole: the collection
    // is emptied first and filled again in the order of the answer.
    std::vector<std::unique_ptr<OFPPlaylistCollection>> held;
    held.swap (collection.getChildren());
    std::map<juce::String, size_t> heldById;

    for (size_t i = 0; i < held.size(); ++i)
        heldById.emplace (held[i]->ArtistId, i);

    for (auto& artist : fetched)
    {
        // Works as in commitLists: a known artist goes back as the held object, and a slot already
        // emptied by a repeated id makes the fetched one go in.
        const auto found = heldById.find (artist->ArtistId);

        if (found != heldById.end() && held[found->second] != nullptr)
            collection.getChildren().push_back (std::move (held[found->second]));
        else
            collection.getChildren().push_back (std::move (artist));
    }

    // Without this, the null slots of the artists moved back would be handed over together with
    // those that left.
    held.erase (std::remove (held.begin(), held.end(), nullptr), held.end());
    library.retireTidalItems (std::move (held), {});
}

// Puts fetched tracks in place of (or after) a service list's. A track the list
// held already stays the same object, so the uuid a client was given keeps
// naming it. The caller holds the library lock.
void commitTracks (CTrackList& list, const std::vector<CTrack::Ptr>& fetched, bool replace, int total)
{
    // Holds counted references, which keep the old tracks alive after the list drops its own.
    std::map<juce::String, CTrack::Ptr> held;

    if (replace)
    {
        // Has to come before deleteAllTracks, as the old tracks can be reached through the list
        // until then.
        for (const auto& track : list.getTrackVector())
            held.emplace (track->getTidalId(), track);

        list.deleteAllTracks();
    }

    for (const auto& track : fetched)
    {
        // When appending, `held` is empty and the fetched track goes in. When replacing, a track
        // with the same service id goes back as the old object.
        const auto found = held.find (track->getTidalId());
        list.addTrack (found != held.end() ? found->second : track);
    }

    list.m_libraryLocation = kSourceQobuz;
    // What is held and what the service has are kept apart: after the first 100 of 340 purchased
    // tracks, m_numTracks is 100 and m_totalNumberOfItems is 340.
    list.m_numTracks = list.getNumTracks();
    list.m_totalNumberOfItems = total;
}

// Turns a service's records into library objects off the tree, so it needs no library lock.
template <typename Item, typename Convert>
auto convertAll (const std::vector<Item>& items, Convert&& convert)
{
    // The call inside decltype is never carried out, it only names the result type, so an empty
    // `items` is fine here.
    std::vector<decltype (convert (items.front()))> converted;
    converted.reserve (items.size());

    for (const auto& item : items)
        converted.push_back (convert (item));

    return converted;
}

// The raw pointers stay owned by the collection. The caller keeps the library lock until it is
// done with them, as a refresh in another request may take the lists out.
void appendLists (std::vector<CTrackList*>& into, OFPPlaylistCollection& collection)
{
    for (auto& list : collection.getTrackLists())
        into.push_back (list.get());
}

// The window is cut from what is held, not from the service's total, so callers pass the size of
// the vector they are about to page.
PageWindow pageWindowOf (int numItems, const juce::String& index, const juce::String& count)
{
    return PageWindow::of (numItems, readLeadingInt (index), readLeadingInt (count));
}

// Hands over the page of `items` in `window`: a library page in page mode,
// otherwise the library's list of that kind. The records are made by `make`.
template <typename Record, typename Base, typename Item, typename Make>
void publishPage (IOrvaneRemoteCoordinator* server, const std::vector<Item*>& items, const PageWindow& window,
                  int total, bool pageMode, const juce::String& etag, const Make& make,
                  void (IOrvaneLibraryService::*pageSetter) (std::vector<Base*>, const char*, int, int),
                  void (IOrvaneLibraryService::*listSetter) (std::vector<Base*>))
{
    // Owns the records until this function returns, so the pointers given to the setter are good
    // for the length of that call.
    RecordBatch<Record, Base> records;

    // The items are indexed without a check, so `window` must have been made for this very vector;
    // the three builders below pass its size to pageWindowOf.
    for (int i = window.start; i < window.end; ++i)
        make (records, *items[(size_t) i]);

    // With no server there is nobody to hand the records to, and they go with the batch.
    if (server == nullptr)
        return;

    auto* service = server->getLibraryService();

    // Page mode sends two counts, how many items the library holds and the total, so that a client
    // can tell that more can be asked for. The plain list carries neither.
    if (pageMode)
        (service->*pageSetter) (records.pointers(), etag.toRawUTF8(), (int) items.size(), total);
    else
        (service->*listSetter) (records.pointers());
}

// The window of an on-demand list that a request needs: from `held` items on,
// `needed` more (none when what is held covers the window).
struct OnDemandWindow
{
    bool first;  // index 0: the list is fetched anew
    int held;    // the items kept before the fetch
    int needed;

    // Index 200 and count 50 with 150 items held gives held = 150 and needed = 250 - 150 = 100.
    // The fetch starts where the held items end, not at the index, so the list gets no gap.
    static OnDemandWindow of (const juce::String& index, const juce::String& count, int heldNow, int cap = kWholeList)
    {
        OnDemandWindow w;
        // A negative index is raised to 0 and so counts as a first page.
        const auto start = juce::jmax (0, readLeadingInt (index));
        // Index 0 with count -1 gives needed = 100.
        const auto want = readLeadingInt (count) < 0 ? kOnDemandChunk : readLeadingInt (count);
        w.first = start == 0;
        // A first page counts as holding nothing, so it is fetched from offset 0 even when the
        // lists are there.
        w.held = w.first ? 0 : heldNow;
        // Summed in 64 bits, as a start above 0 plus a count of kWholeList would overflow an int.
        // With a cap of 5000, 4990 held, index 4990 and count 100, the sum 5090 is cut to 5000 and
        // 10 are needed. Zero or less means the window is covered.
        w.needed = (int) juce::jmin ((juce::int64) cap, (juce::int64) start + want) - w.held;
        return w;
    }
};
} // namespace

bool OrvaneRemoteManager::waitForStartup (bool libraryToo)
{
    // Start-up must be complete in either case; the library is looked at when the caller asks for
    // it as well.
    const auto ready = [this, libraryToo] { return host->isStartupComplete() && (! libraryToo || host->isLibraryLoaded()); };

    // Counts sleeps, not clock time: a limit of 30 gives three polls of 10 ms. The limit is read
    // again on each pass, so a change reaches a request that is already waiting.
    for (int waited = 0; waited < startupWaitMs.load(); waited += kStartupPollMs)
    {
        if (ready())
            return true;

        // Ends the wait early, so that a request thread does not hold up the shutdown for the rest
        // of the limit.
        if (closing || host->isQuitInProgress())
            return false;

        juce::Thread::sleep (kStartupPollMs);
    }

    // Catches a start-up that ended during the last sleep. With a limit of 0 the loop does not run
    // and this is the one check made.
    return ready();
}

void OrvaneRemoteManager::onGetLibrary (const juce::String& id, const juce::String& index, const juce::String& count,
                                        const juce::String& sortBy, const juce::String& reverseSort,
                                        const juce::String&, const juce::String& filter, int& status)
{
    // The wait for start-up is bounded: a client asking too early is told the
    // service is busy instead of holding a request thread for ever.
    // A library the user chose not to load never comes: waiting for it cannot help.
    if (host->isLibrarySkipped() && ! host->isLibraryLoaded())
    {
        status = kStatusLibrarySkipped;
        return;
    }

    // Quitting is tested first because waitForStartup answers true at once when start-up is
    // complete, even while the application is quitting.
    if (host->isQuitInProgress() || ! waitForStartup())
    {
        status = kStatusUnavailable;
        return;
    }

    const RequestScope scope (*this);
    // Stands as the answer if the id is empty; otherwise the page's own status replaces it.
    status = kStatusNotFound;

    if (id.isEmpty())
        return;

    status = getLibraryPage (readLeadingInt (id), index, count, sortBy, reverseSort, filter);
}

int OrvaneRemoteManager::getLibraryPage (int kind, const juce::String& index, const juce::String& count,
                                         const juce::String& sortBy, const juce::String& reverseSort,
                                         const juce::String& filter)
{
    // The pages of a single service answer true or false, while the merged pages answer
    // kUnanswered bits themselves. These two helpers turn the first form into the second.
    const auto tidalPart = [] (bool answered) { return answered ? 0 : kUnansweredTidal; };
    const auto qobuzPart = [] (bool answered) { return answered ? 0 : kUnansweredQobuz; };
    int unanswered = 0;

    // Each page method publishes its own records before it returns; what comes back here is just
    // which service failed to answer.
    if (isOneOf (kTidalTrackKinds, kind))
        unanswered = tidalPart (getTidalTracksPage (kind, index, count, sortBy, reverseSort));
    else if (isOneOf (kTidalAlbumKinds, kind))
        unanswered = tidalPart (getTidalAlbumsPage (kind, index, count, sortBy, reverseSort));
    else if (isOneOf (kTidalPlaylistKinds, kind))
        unanswered = tidalPart (getTidalPlaylistsPage (kind, index, count, sortBy, reverseSort));
    else if (featuredAlbumsOfKind (kind) != nullptr)
        unanswered = qobuzPart (getQobuzFeaturedAlbumsPage (kind, index, count, sortBy, reverseSort, true, filter));
    else if (kind == kKindLocalTracks)
        unanswered = getLocalTracksPage (index, count, sortBy, reverseSort, filter);
    else if (kind == kKindLocalArtists)
        unanswered = getArtistsPage (index, count, sortBy, reverseSort, filter, true);
    else if (kind == kKindLocalAlbums)
        unanswered = getLocalAlbumsPage (index, count, sortBy, reverseSort, filter);
    else if (kind == kKindLocalPlaylists)
        unanswered = getLocalPlaylistsPage (index, count, sortBy, reverseSort, filter);
    else if (kind == kKindQobuzPlaylists)
        unanswered = qobuzPart (getQobuzFeaturedPlaylistsPage (index, count, sortBy, reverseSort, true, filter));
    else if (kind == kKindPurchasedAlbums)
        unanswered = qobuzPart (getQobuzPurchasedAlbumsPage (index, count, sortBy, reverseSort));
    else if (kind == kKindPurchasedTracks)
        unanswered = qobuzPart (getQobuzPurchasedTracksPage (index, count, sortBy, reverseSort));
    else
        return kStatusNotFound;

    // The page holds what the library kept of a service that failed; the
    // client is told which, so that it can say so (and ask again later).
    if (auto server = getCoordinator())
    {
        // The names go out after the page itself, and also when there are none, so a page that was
        // answered in full reports an empty list.
        std::vector<std::string> names;

        if ((unanswered & kUnansweredTidal) != 0)
            names.push_back ("Tidal");

        if ((unanswered & kUnansweredQobuz) != 0)
            names.push_back ("Qobuz");

        server->getLibraryService()->setLibraryPageUnanswered (names);
    }

    // A failed service does not change the status: the page was sent, and the failure is told by
    // name above.
    return kStatusDone;
}

//==============================================================================
// The services' parts. Each asks its service without the library lock, builds
// what it got off the tree and swaps it in only when the service answered: a
// failure keeps what the library held and says so.

namespace
{
// Record is given by the caller, because it cannot be deduced from the two callables.
template <typename Record, typename Fetch, typename Convert>
bool refreshQobuzLists (OFPPlaylistManager& library, const char* what, const char* name, int kind, Fetch&& fetch,
                        Convert&& convert)
{
    // Runs without the library lock, so a slow answer does not block other users of the library.
    const auto fetched = askQobuz (what, fetch);

    // The tree has not been touched yet, so the held lists and their total stay as they were.
    if (! fetched)
        return false;

    // Converting before the lock is taken keeps the locked part down to the swap.
    auto lists = convertAll (fetched->items, [&] (const Record& item) { return convert (item); });
    const juce::ScopedLock lock (library.getLibraryLock());
    // The collection is looked up after the answer came, under the same lock as the swap, so no
    // reference into the tree is held across the request.
    auto& collection = serviceCollection (library, true, name, kind);
    commitLists (library, collection, std::move (lists), true, kind);
    // Kept for the page totals, which merged pages take from the collection and not from the
    // number of lists.
    collection.m_totalNumberOfItems = fetched->total;
    return true;
}

bool refreshQobuzFavouriteAlbums (OFPPlaylistManager& library)
{
    // Held from the request to the swap, so that of two refreshes the older answer cannot replace
    // the newer one. It is taken before the library lock; taking the two the other way round
    // elsewhere could deadlock.
    const std::lock_guard<std::mutex> favourites (LibraryRoutes::qobuzFavouritesLock());
    return refreshQobuzLists<QobuzAlbum> (library, "the favourite albums", "Favorite Albums", kKindFavoriteAlbums,
                                          [] { return qobuzGetFavoriteAlbums (QPaging { 0, kWholeList }); },
                                          [] (const QobuzAlbum& album) { return qobuzAlbumToTrackList (album); });
}

// The playlists are fetched whole, with the largest int as the limit, and replace the held ones.
bool refreshQobuzPlaylists (OFPPlaylistManager& library)
{
    return refreshQobuzLists<QobuzPlaylist> (library, "the user's playlists", "Favorite Playlists", kKindFavoritePlaylists,
                                             [] { return qobuzGetUserPlaylists (QPaging { 0, kWholeList }); },
                                             [] (const QobuzPlaylist& list) { return qobuzPlaylistToTrackList (list); });
}

bool refreshQobuzFavouriteArtists (OFPPlaylistManager& library)
{
    // The same mutex as for favourite albums and tracks, so refreshes of the three run one after
    // another.
    const std::lock_guard<std::mutex> changes (LibraryRoutes::qobuzFavouritesLock());
    const auto fetched = askQobuz ("the favourite artists", [] { return qobuzGetFavoriteArtists (QPaging { 0, kWholeList }); });

    if (! fetched)
        return false;

    std::vector<std::unique_ptr<OFPPlaylistCollection>> artists;

    for (const auto& artist : fetched->items)
    {
        // Built off the tree, so the library lock is not needed until the finished artists are
        // swapped in.
        auto collection = std::make_unique<OFPPlaylistCollection> (&library);
        // A favourite artist gets the kind of a local artist, while the collection that holds it
        // has the kind kKindFavoriteArtists.
        collection->m_playlistId = kKindLocalArtists;
        qobuzArtistToCollection (artist, *collection);
        artists.push_back (std::move (collection));
    }

    const juce::ScopedLock lock (library.getLibraryLock());
    auto& favourites = serviceCollection (library, true, "Favorite Artists", kKindFavoriteArtists);
    // An artist that was held already keeps its object, and with it the id a client was given.
    commitArtists (library, favourites, std::move (artists));
    favourites.m_totalNumberOfItems = fetched->total;
    favourites.m_libraryLocation = kSourceQobuz;
    return true;
}

bool refreshQobuzFavouriteTracks (OFPPlaylistManager& library)
{
    // Guards the request and the swap together, as for the favourite albums, and is taken before
    // the library lock.
    const std::lock_guard<std::mutex> changes (LibraryRoutes::qobuzFavouritesLock());
    const auto fetched = askQobuz ("the favourite tracks", [] { return qobuzGetFavoriteTracks (QPaging { 0, kWholeList }); });

    if (! fetched)
        return false;

    auto tracks = convertAll (fetched->items, [] (const QobuzTrack& track) { return qobuzTrackToTrack (track); });
    const juce::ScopedLock lock (library.getLibraryLock());
    // The favourite tracks are a list directly under the "Qobuz" root. `true` makes commitTracks
    // replace its content, reusing the held track objects.
    commitTracks (*serviceRoot (library, true).findOrCreateTrackList ("Favorite Tracks", kKindFavoriteTracks), tracks,
                  true, fetched->total);
    return true;
}

// Loads a Tidal node of the user's or of the catalogue whole, on this thread.
bool loadTidalNode (OFPPlaylistManager& library, OFPPlaylistCollection* (*find) (OFPPlaylistManager&, int), int kind,
                    bool countChildren)
{
    // Only the lookup runs under the lock taken here. The load is called after it is released,
    // because it waits for the service.
    OFPPlaylistCollection* node = nullptr;
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        node = find (library, kind);
    }

    // Artists are loaded with countChildren set, as they are child collections of the node. Albums
    // and playlists are track lists and go the other way. kWholeList asks for everything in both
    // cases.
    return countChildren ? library.loadTidalCollectionPages (node, kWholeList)
                         : library.loadTidalCollectionPagesByPath (node, kWholeList);
}

// Has the signature loadTidalNode expects of its `find` argument. The name's text outlives the
// call it is passed to. The caller holds the library lock.
OFPPlaylistCollection* findMine (OFPPlaylistManager& library, int kind)
{
    return &serviceCollection (library, false, getCategoryName (kind).toRawUTF8(), kind);
}

// The counterpart of findMine for the catalogue: it searches by kind first and falls back to the
// name just when it has to create the node.
OFPPlaylistCollection* findBrowseNode (OFPPlaylistManager& library, int kind)
{
    return &tidalNode (library, kind);
}

// Asks the services a merged page takes, the Qobuz part on a thread of its own
// while this one asks Tidal, so that neither waits for the other's answer.
// Each part bounds its own wait (the services' time-outs). Answers the
// kUnanswered bits of the services that failed.
int askMergedParts (bool tidal, const std::function<bool()>& askTidal, bool qobuz, const std::function<bool()>& askQobuzPart)
{
    // Stays without a state when only one service is asked, which is how the Qobuz step below
    // knows that it must ask on this thread.
    std::future<bool> qobuzAnswer;

    // The async policy is needed: with the default one the call could be put off until get() and
    // would then run after Tidal's.
    if (tidal && qobuz)
        qobuzAnswer = std::async (std::launch::async, askQobuzPart);

    auto unanswered = 0;

    // A part the page does not take is not asked and sets no bit.
    if (tidal && ! askTidal())
        unanswered |= OrvaneRemoteManager::kUnansweredTidal;

    // get() waits for the other thread. If the Tidal step throws, the destructor of the future
    // waits as well, so what the Qobuz part refers to outlives it.
    if (qobuz && ! (qobuzAnswer.valid() ? qobuzAnswer.get() : askQobuzPart()))
        unanswered |= OrvaneRemoteManager::kUnansweredQobuz;

    return unanswered;
}
} // namespace

namespace
{
// One of these exists for each service, so a Tidal fetch does not hold up a Qobuz one.
struct LearnedFavourites
{
    // Guards the plain fields below and makes a second caller wait for the fetch under way. The
    // generation is atomic so that it can be raised without this mutex.
    std::mutex fetching;
    // A sign-in or sign-out moves the generation on; the lists fetched are
    // known for the generation they were fetched in.
    std::atomic<int> generation { 0 };
    // -1 matches no generation, as they count up from 0, so the first call always goes on to
    // fetch.
    int learned = -1;
    // A service that did not answer is asked again a minute later (or after
    // the next sign-in), not for every item shown meanwhile.
    juce::uint32 failedAt = 0;
    // The generation in which the last fetch failed, or -1. A sign-in raises the generation, which
    // ends the pause without any reset here.
    int failed = -1;
};

// Built on first use, once, even when several threads come at the same time.
LearnedFavourites& learnedFavourites (bool qobuz)
{
    static LearnedFavourites tidal, qobuzSide;
    return qobuz ? qobuzSide : tidal;
}
} // namespace

// Fetches the user's favourites once per generation, so that later questions can be answered from
// the tree. The caller must not hold the library lock, as this waits for the service and takes
// other mutexes before that lock.
void LibraryRoutes::learnFavourites (OFPPlaylistManager& library, bool qobuz)
{
    if (! (qobuz ? hasQobuzAccount() : hasTidalAccount()))
        return;

    auto& state = learnedFavourites (qobuz);
    // Callers that arrive during a fetch wait here, then find the generation learned and return
    // without a request.
    const std::lock_guard<std::mutex> fetching (state.fetching);
    // Read once, before the fetch. If the user signs out meanwhile, the result is filed under the
    // old generation and the next call fetches again.
    const auto generation = state.generation.load();

    if (state.learned == generation)
        return;

    constexpr juce::uint32 kRetryMs = 60000;

    // The subtraction is unsigned, so it holds across the counter's wrap: failed at 4294960000 and
    // asked at 5000 gives 12296 ms, still inside the minute.
    if (state.failed == generation && juce::Time::getMillisecondCounter() - state.failedAt < kRetryMs)
        return;

    // Success and failure exclude each other, as each outcome resets the other's mark to -1.
    const auto learn = [&] (bool answered)
    {
        state.learned = answered ? generation : -1;
        state.failed = answered ? -1 : generation;
        // Taken when the fetch has ended, so a long time-out does not use up part of the pause.
        state.failedAt = juce::Time::getMillisecondCounter();
    };

    if (qobuz)
    {
        // In this chain the call stands left of `&& answered`, so a failed album fetch does not
        // keep the artists and tracks from being asked for. One failure still marks the whole as
        // failed.
        auto answered = refreshQobuzFavouriteAlbums (library);
        answered = refreshQobuzFavouriteArtists (library) && answered;
        learn (refreshQobuzFavouriteTracks (library) && answered);
        return;
    }

    CTrackList* tracks = nullptr;
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        // The leading :: skips the scope of LibraryRoutes and takes the function defined above in
        // this source.
        tracks = ::serviceRoot (library, false).findOrCreateTrackList (getCategoryName (kKindMyTracks), kKindMyTracks);
    }

    // The four Tidal loads run one after another without the library lock, and each is made
    // whatever the ones before it answered.
    auto answered = loadTidalNode (library, findMine, kKindMyAlbums, false);
    answered = loadTidalNode (library, findMine, kKindMyArtists, true) && answered;
    answered = loadTidalNode (library, findMine, kKindMyPlaylists, false) && answered;
    learn (library.loadTidalTrackListPages (tracks, kWholeList) && answered);
}

// One mutex for favourite albums, artists and tracks of Qobuz. It is not recursive, so a caller
// that holds it must not call one of the refresh functions for them.
std::mutex& LibraryRoutes::qobuzFavouritesLock()
{
    static std::mutex lock;
    return lock;
}

// Makes the learned mark and the failed mark stale in one step, so the next learnFavourites asks
// at once, even inside the retry pause.
void LibraryRoutes::forgetLearnedFavourites (bool qobuz)
{
    // No wait here: a fetch under way finishes for the generation it began in.
    ++learnedFavourites (qobuz).generation;
}

//==============================================================================
// Tracks.

void OrvaneRemoteManager::rememberSort (const juce::String& sortBy, const juce::String& reverseSort)
{
    // Keeps the sort of the latest request. Pages sort by their own arguments and not by these two
    // values, which another request may overwrite at any moment.
    lastSortKind = readLeadingInt (sortBy);
    lastSortReverse = readFlag (reverseSort);
}

int OrvaneRemoteManager::getLocalTracksPage (const juce::String& index, const juce::String& count,
                                             const juce::String& sortBy, const juce::String& reverseSort,
                                             const juce::String& filter, bool pageMode)
{
    rememberSort (sortBy, reverseSort);
    auto* library = host->getPlaylistManager();
    // Shared and const, so the order outlives the library lock and can be published and kept as
    // the browse list without a copy.
    std::shared_ptr<const CTrackList> order;
    juce::String etag;
    auto total = 0;
    // Fixed before the services are asked, so that the parts merged below are the ones refreshed
    // here.
    const auto parts = MergedParts::of (filter);
    // With the filter "local" both flags are false: no service is asked, no thread is started, and
    // the result is 0.
    const auto unanswered = library == nullptr ? 0 : askMergedParts (parts.tidal, [library]
    {
        CTrackList* mine = nullptr;
        {
            // Just the lookup is locked; the load below waits for the service and runs without
            // this lock.
            const juce::ScopedLock lock (library->getLibraryLock());
            mine = serviceRoot (*library, false).findOrCreateTrackList (getCategoryName (kKindMyTracks), kKindMyTracks);
        }

        return library->loadTidalTrackListPages (mine, kWholeList);
    }, parts.qobuz, [library] { return refreshQobuzFavouriteTracks (*library); });

    if (library != nullptr)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        TrackOrderCache::Source source;
        // Read under the same lock as the tracks are gathered, so the count and the tracks
        // describe the same state of the library.
        source.changeCount = library->getChangeCount();
        // This request's own sort: pages of other requests may run meanwhile.
        source.kind = readLeadingInt (sortBy);
        source.reverse = readFlag (reverseSort);

        // Collects raw pointers, which is enough because the order is made from them before the
        // lock is released.
        const auto append = [&source] (const CTrackList& list)
        {
            for (const auto& track : list.getTrackVector())
                source.tracks.push_back (track.get());
        };

        if (parts.local)
        {
            auto* local = library->findTrackListByKind (kKindLocalTracks);

            // If no list has the kind, the one whose id is the kind's number as text is taken.
            // With neither, the local part stays empty.
            if (local == nullptr)
                local = library->findTrackListById (juce::String (kKindLocalTracks));

            if (local != nullptr)
            {
                append (*local);
                total = local->getNumTracks();
            }
        }

        if (parts.tidal)
        {
            auto& myTracks = *serviceRoot (*library, false).findOrCreateTrackList (getCategoryName (kKindMyTracks), kKindMyTracks);
            append (myTracks);
            // The larger number is taken, so the total is not below what is held: 120 local
            // tracks, a Tidal total of 50 and 48 held give 120 + 50 = 170.
            total += juce::jmax (myTracks.m_totalNumberOfItems, myTracks.getNumTracks());
        }

        if (parts.qobuz)
        {
            auto& favourites = *serviceRoot (*library, true).findOrCreateTrackList ("Favorite Tracks", kKindFavoriteTracks);
            append (favourites);
            // refreshQobuzFavouriteTracks stored the service's own count here; after a failed
            // refresh it is still the earlier one.
            total += favourites.m_totalNumberOfItems;
        }

        // Read under the lock together with the tracks, so that the mark sent with the page fits
        // its content.
        etag = library->getTracksChangedTime();
        // Sorted once, then kept in order as tracks change, not sorted for every page.
        order = trackOrders.get (std::move (source));
    }
    else
    {
        // An empty list in place of none, so that the publishing step and the later readers of the
        // browse list need no null test.
        order = std::make_shared<const CTrackList>();
    }

    // Done after the library lock was released, as `order` is held by this function and no longer
    // changes.
    publishTrackPage (*order, index, count, total, pageMode, etag);

    // A lock of its own guards the browse list, held just for the swap. Readers that took the
    // former order keep it alive through their own pointer.
    const std::lock_guard<std::mutex> lock (trackListLock);
    trackList = std::move (order);
    return unanswered;
}

std::shared_ptr<const CTrackList> OrvaneRemoteManager::getBrowseList() const
{
    // The pointer is copied while the lock is held, so a page that replaces the list at the same
    // time cannot disturb the copy.
    const std::lock_guard<std::mutex> lock (trackListLock);
    return trackList;
}

bool OrvaneRemoteManager::getTidalTracksPage (int kind, const juce::String& index, const juce::String& count,
                                              const juce::String& sortBy, const juce::String& reverseSort,
                                              bool pageMode)
{
    auto* library = host->getPlaylistManager();
    // Without a library or an account nothing is asked, and that does not count as a failed
    // service: the page shows what is held.
    auto answered = true;

    if (library != nullptr && hasTidalAccount())
    {
        // Found under the lock, loaded without it.
        CTrackList* list = nullptr;
        {
            const juce::ScopedLock lock (library->getLibraryLock());
            list = &tidalList (*library, kind);
        }

        answered = library->loadTidalTrackListPages (list, kWholeList);
    }

    // The list is looked up again by kind under a new lock. The page goes out even if the load
    // failed, with the tracks held from before.
    pageServiceTracks ([kind] (OFPPlaylistManager& l) { return &tidalList (l, kind); }, index, count, sortBy,
                       reverseSort, pageMode);
    return answered;
}

bool OrvaneRemoteManager::getQobuzPurchasedTracksPage (const juce::String& index, const juce::String& count,
                                                       const juce::String& sortBy, const juce::String& reverseSort,
                                                       bool pageMode)
{
    auto* library = host->getPlaylistManager();
    auto answered = true;
    // One lookup for counting, storing and paging, so that the three steps agree on the list. Each
    // call needs the library lock.
    const auto purchased = [] (OFPPlaylistManager& l)
    {
        return serviceRoot (l, true).findOrCreateTrackList ("Purchased Tracks", kKindPurchasedTracks);
    };

    if (library != nullptr && hasQobuzAccount())
    {
        int held = 0;
        {
            const juce::ScopedLock lock (library->getLibraryLock());
            // The count decides the offset of the request: with 100 held, index 100 and count 50
            // the service is asked for 50 tracks from offset 100.
            held = purchased (*library)->getNumTracks();
        }

        const auto window = OnDemandWindow::of (index, count, held);

        // Nothing is asked when the held tracks cover the window, and the page is then made from
        // them.
        if (window.needed > 0)
        {
            const auto fetched = askQobuz ("the purchased tracks", [&window]
                                           { return qobuzGetPurchasedTracks (QPaging { window.held, window.needed }); });
            // A failure leaves the held tracks alone; the page below is still sent.
            answered = fetched.has_value();

            if (fetched)
            {
                const auto tracks = convertAll (fetched->items, [] (const QobuzTrack& t) { return qobuzTrackToTrack (t); });
                const juce::ScopedLock lock (library->getLibraryLock());
                // A first page replaces the tracks and a later one appends. The total is the
                // service's, so the client sees that there is more.
                commitTracks (*purchased (*library), tracks, window.first, fetched->total);
            }
        }
    }

    pageServiceTracks (purchased, index, count, sortBy, reverseSort, pageMode);
    return answered;
}

void OrvaneRemoteManager::pageServiceTracks (const std::function<CTrackList* (OFPPlaylistManager&)>& find,
                                             const juce::String& index, const juce::String& count,
                                             const juce::String& sortBy, const juce::String& reverseSort,
                                             bool pageMode)
{
    auto* library = host->getPlaylistManager();
    // A private copy, so that sorting and making records needs no lock and leaves the order of the
    // held list as it is.
    CTrackList page;
    auto total = 0;
    CTrackList* list = nullptr;

    // Without a library the page stays empty with a total of 0, and is still sent, so the client
    // gets an answer.
    if (library != nullptr)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        list = find (*library);
        page.copyFrom (list, true, 0);
        // A list that was filled without a total reports at least the tracks it holds.
        total = juce::jmax (list->m_totalNumberOfItems, list->getNumTracks());
    }

    buildTrackPage (page, index, count, total, sortBy, reverseSort, pageMode,
                    library != nullptr ? library->getTracksChangedTime() : juce::String());

    if (library != nullptr)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        // Noted on the held list itself, not on `page`, which is gone when this method returns.
        list->rememberedSortKind = readLeadingInt (sortBy);
        list->rememberedSortReverse = readFlag (reverseSort);
    }
}

//==============================================================================
// Albums and playlists.

namespace
{
// The pointers belong to the tree, so the library lock is held from gathering them until the page
// is built.
struct PageLists
{
    std::vector<CTrackList*> lists;
    int total = 0;
};

// The lists of a merged album or playlist page, in the order local, Tidal,
// Qobuz, as the library holds them (the services' parts were refreshed first).
PageLists mergedLists (OFPPlaylistManager* library, const MergedParts& parts,
                       OFPPlaylistCollection* (OFPPlaylistManager::*local)(), int tidalKind, const char* qobuzName,
                       int qobuzKind)
{
    // With no library or no part taken this stays empty with a total of 0, which still makes a
    // page.
    PageLists page;

    if (library == nullptr)
        return page;

    if (parts.local)
    {
        // The member pointer picks the collection, getLocalAlbums or getLocalPlaylists, so both
        // pages share the merging.
        auto& collection = *(library->*local)();
        appendLists (page.lists, collection);
        page.total = (int) collection.getTrackLists().size();
    }

    if (parts.tidal)
    {
        auto& mine = *findMine (*library, tidalKind);
        appendLists (page.lists, mine);
        // Tidal may have counted more than was loaded, or the node may hold more than its stored
        // total, so the larger one is added.
        page.total += juce::jmax (mine.m_totalNumberOfItems, (int) mine.getTrackLists().size());
    }

    if (parts.qobuz)
    {
        auto& favourites = serviceCollection (*library, true, qobuzName, qobuzKind);
        appendLists (page.lists, favourites);
        // Taken as stored by the refresh. After a failed one it is the total of the last answer
        // that came.
        page.total += favourites.m_totalNumberOfItems;
    }

    return page;
}

PageLists heldLists (OFPPlaylistCollection& collection, int cap = kWholeList)
{
    PageLists page;
    appendLists (page.lists, collection);
    // The cap applies last: a total of 12000 with 300 lists held and a cap of 5000 gives 5000. A
    // stored total of 0 with 30 lists gives 30.
    page.total = juce::jmin (cap, juce::jmax (collection.m_totalNumberOfItems, (int) page.lists.size()));
    return page;
}
} // namespace

int OrvaneRemoteManager::getLocalAlbumsPage (const juce::String& index, const juce::String& count,
                                             const juce::String& sortBy, const juce::String& reverseSort,
                                             const juce::String& filter, bool pageMode)
{
    auto* library = host->getPlaylistManager();
    const auto parts = MergedParts::of (filter);
    // Has to end before the library lock is taken below. The Qobuz part runs on a thread of its
    // own and needs that lock for its swap, so waiting for it with the lock held would never end.
    const auto unanswered = library == nullptr ? 0 : askMergedParts (parts.tidal, [library]
    { return loadTidalNode (*library, findMine, kKindMyAlbums, false); }, parts.qobuz, [library]
    { return refreshQobuzFavouriteAlbums (*library); });

    const LibraryLock lock (library);
    auto page = mergedLists (library, parts, &OFPPlaylistManager::getLocalAlbums, kKindMyAlbums, "Favorite Albums",
                             kKindFavoriteAlbums);
    // Still under the lock, because the builder reads the lists through raw pointers.
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
    return unanswered;
}

int OrvaneRemoteManager::getLocalPlaylistsPage (const juce::String& index, const juce::String& count,
                                                const juce::String& sortBy, const juce::String& reverseSort,
                                                const juce::String& filter, bool pageMode)
{
    auto* library = host->getPlaylistManager();
    const auto parts = MergedParts::of (filter);
    // The same order as for albums: the services are asked first without the lock, then the lists
    // are merged and built under it.
    const auto unanswered = library == nullptr ? 0 : askMergedParts (parts.tidal, [library]
    { return loadTidalNode (*library, findMine, kKindMyPlaylists, false); }, parts.qobuz, [library]
    { return refreshQobuzPlaylists (*library); });

    const LibraryLock lock (library);
    // Takes in the playlists that the refresh above has just put in the tree, or the earlier ones
    // if it failed.
    auto page = mergedLists (library, parts, &OFPPlaylistManager::getLocalPlaylists, kKindMyPlaylists,
                             "Favorite Playlists", kKindFavoritePlaylists);

    // The user's Tidal playlists are shown without their MQA mark.
    for (auto* list : page.lists)
        if (list->m_libraryLocation == kSourceTidal)
            list->m_mqa = false;

    buildPlaylistPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
    return unanswered;
}

bool OrvaneRemoteManager::getTidalAlbumsPage (int kind, const juce::String& index, const juce::String& count,
                                              const juce::String& sortBy, const juce::String& reverseSort,
                                              bool pageMode)
{
    auto* library = host->getPlaylistManager();
    // The load is tried when there is both a library and an account; otherwise the short circuit
    // gives true, as no service failed.
    const auto answered = library == nullptr || ! hasTidalAccount() || loadTidalNode (*library, findBrowseNode, kind, false);
    const LibraryLock lock (library);
    // The node is found by kind again under the lock. If the load failed, it still holds the lists
    // of an earlier one.
    auto page = library != nullptr ? heldLists (tidalNode (*library, kind)) : PageLists();
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
    return answered;
}

bool OrvaneRemoteManager::getTidalPlaylistsPage (int kind, const juce::String& index, const juce::String& count,
                                                 const juce::String& sortBy, const juce::String& reverseSort,
                                                 bool pageMode)
{
    auto* library = host->getPlaylistManager();
    // Catalogue playlists are track lists of their node, like albums, hence `false` for
    // countChildren.
    const auto answered = library == nullptr || ! hasTidalAccount() || loadTidalNode (*library, findBrowseNode, kind, false);
    const LibraryLock lock (library);
    // The total is the larger of the stored one and the number held, without a cap.
    auto page = library != nullptr ? heldLists (tidalNode (*library, kind)) : PageLists();
    buildPlaylistPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
    return answered;
}

namespace
{
// A Qobuz list fetched on demand: a first page (index 0) asks for it anew and
// replaces it; later pages add what the window needs beyond what is held.
// `fetch` asks for (offset, limit) and answers the lists and the service's
// total, or nothing when the service failed, which keeps what was held.
using OnDemandFetch = std::function<std::optional<std::pair<std::vector<std::unique_ptr<CTrackList>>, int>> (int, int)>;

bool fetchOnDemand (OFPPlaylistManager& library, const char* name, int kind, const juce::String& index,
                    const juce::String& count, int cap, const OnDemandFetch& fetch)
{
    // Counted under a short lock, which is released again before the service is asked.
    int held = 0;
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        held = (int) serviceCollection (library, true, name, kind).getTrackLists().size();
    }

    const auto window = OnDemandWindow::of (index, count, held, cap);

    // True here means that no service failed: either the window is covered or there is no account
    // to ask with. The page is then made from what is held.
    if (window.needed <= 0 || ! hasQobuzAccount())
        return true;

    // Called without the library lock, before this function returns, so the callers' lambdas may
    // capture their locals by reference.
    auto fetched = fetch (window.held, window.needed);

    if (! fetched)
        return false;

    const juce::ScopedLock lock (library.getLibraryLock());
    auto& collection = serviceCollection (library, true, name, kind);
    // window.first selects replacing. On a later page the fetched lists go behind the held ones,
    // which is where the requested offset began.
    commitLists (library, collection, std::move (fetched->first), window.first, kind);
    // The stored total is capped as well, so a client is not told of items that the cap keeps it
    // from fetching.
    collection.m_totalNumberOfItems = juce::jmin (cap, fetched->second);
    return true;
}

// Pairs the converted lists with the total of the reply, in the form fetchOnDemand expects from
// `fetch`.
template <typename Record, typename Convert>
std::pair<std::vector<std::unique_ptr<CTrackList>>, int> listsOf (const QobuzList<Record>& reply, Convert&& convert)
{
    return { convertAll (reply.items, [&] (const Record& item) { return convert (item); }), reply.total };
}
} // namespace

bool OrvaneRemoteManager::getQobuzFeaturedAlbumsPage (int kind, const juce::String& index, const juce::String& count,
                                                      const juce::String& sortBy, const juce::String& reverseSort,
                                                      bool pageMode, const juce::String& filter)
{
    auto* library = host->getPlaylistManager();
    const auto* featured = featuredAlbumsOfKind (kind);

    // getLibraryPage has checked the kind already. For another caller an unknown one gives false
    // and no page.
    if (featured == nullptr)
        return false;

    // The genres shape the request but are not kept with the held lists. A client that changes
    // them has to start again at index 0, as that is what replaces the lists.
    const auto genres = genresOf (filter);
    const auto answered = library == nullptr
                       || fetchOnDemand (*library, featured->name, kind, index, count, kMaxFeaturedAlbums,
                                         [featured, &genres] (int offset, int limit)
                                         {
                                             // The request is bounded by the window: index 0 and
                                             // count 50 ask for 50 albums from offset 0.
                                             const auto reply = askQobuz ("the featured albums", [&]
                                             { return qobuzGetFeaturedAlbums (QPaging { offset, limit }, featured->typeIndex, genres); });
                                             return reply ? std::optional (listsOf (*reply, qobuzAlbumToTrackList)) : std::nullopt;
                                         });

    const LibraryLock lock (library);
    // The same cap as for the fetch, so that the total sent and the last item that can be fetched
    // agree.
    auto page = library != nullptr ? heldLists (serviceCollection (*library, true, featured->name, kind), kMaxFeaturedAlbums)
                                   : PageLists();
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
    return answered;
}

bool OrvaneRemoteManager::getQobuzFeaturedPlaylistsPage (const juce::String& index, const juce::String& count,
                                                         const juce::String& sortBy, const juce::String& reverseSort,
                                                         bool pageMode, const juce::String& filter)
{
    auto* library = host->getPlaylistManager();
    const auto genres = genresOf (filter);
    // Asked for in chunks; the lists arrive only when every chunk came.
    const auto answered = library == nullptr
                       || fetchOnDemand (*library, "Qobuz_Playlists", kKindQobuzPlaylists, index, count, kWholeList,
                                         [&genres] (int offset, int needed)
                                         {
                                             // Gathers the chunks off the tree; nothing reaches
                                             // the collection before the whole request is
                                             // complete.
                                             std::pair<std::vector<std::unique_ptr<CTrackList>>, int> all;
                                             all.second = 0;

                                             // 250 needed from offset 0 gives requests of 100, 100
                                             // and 50 at the offsets 0, 100 and 200. After the
                                             // third, `needed` is -50 and the loop ends.
                                             for (; needed > 0; offset += kFeaturedPlaylistChunk, needed -= kFeaturedPlaylistChunk)
                                             {
                                                 const auto limit = juce::jmin (needed, kFeaturedPlaylistChunk);
                                                 const auto reply = askQobuz ("the featured playlists", [&]
                                                 { return qobuzGetFeaturedPlaylists (QPaging { offset, limit }, genres); });

                                                 // One failed chunk drops the ones before it, so the
                                                 // held lists stay as they were. The empty optional
                                                 // is typed because all returns of the lambda must
                                                 // have the same type.
                                                 if (! reply)
                                                     return std::optional<decltype (all)>();

                                                 // Each chunk brings the total again, and the last
                                                 // one counts.
                                                 all.second = reply->total;

                                                 // The service has no more. This ends a request for
                                                 // more than exists, such as a count of kWholeList,
                                                 // which would otherwise go on with empty chunks.
                                                 if (reply->items.empty())
                                                     break;

                                                 for (const auto& playlist : reply->items)
                                                     all.first.push_back (qobuzPlaylistToTrackList (playlist));
                                             }

                                             // An empty result is still an answer: on a first page
                                             // it empties the collection, whereas a failure would
                                             // keep it.
                                             return std::optional (std::move (all));
                                         });

    const LibraryLock lock (library);
    // The featured playlists are shown as albums.
    auto page = library != nullptr ? heldLists (serviceCollection (*library, true, "Qobuz_Playlists", kKindQobuzPlaylists))
                                   : PageLists();
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
    return answered;
}

bool OrvaneRemoteManager::getQobuzPurchasedAlbumsPage (const juce::String& index, const juce::String& count,
                                                       const juce::String& sortBy, const juce::String& reverseSort,
                                                       bool pageMode)
{
    auto* library = host->getPlaylistManager();
    // On demand like the featured albums, but with no cap on the total and no genres.
    const auto answered = library == nullptr
                       || fetchOnDemand (*library, "Purchased Albums", kKindPurchasedAlbums, index, count, kWholeList,
                                         [] (int offset, int limit)
                                         {
                                             const auto reply = askQobuz ("the purchased albums", [&]
                                             { return qobuzGetPurchasedAlbums (QPaging { offset, limit }); });
                                             return reply ? std::optional (listsOf (*reply, qobuzAlbumToTrackList)) : std::nullopt;
                                         });

    const LibraryLock lock (library);
    // Under the lock again, the page is made from all lists held so far, not just from those
    // fetched now.
    auto page = library != nullptr ? heldLists (serviceCollection (*library, true, "Purchased Albums", kKindPurchasedAlbums))
                                   : PageLists();
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
    return answered;
}

//==============================================================================
// Artists.

void OrvaneRemoteManager::onArtistsRequested (const juce::String& index, const juce::String& count,
                                              const juce::String& sortBy, const juce::String& reverseSort,
                                              const juce::String& filter, int& status, bool pageMode)
{
    getArtistsPage (index, count, sortBy, reverseSort, filter, pageMode);
    // Done whatever the services answered; if one failed, the page holds the artists kept from
    // before.
    status = kStatusDone;
}

int OrvaneRemoteManager::getArtistsPage (const juce::String& index, const juce::String& count, const juce::String& sortBy,
                                         const juce::String& reverseSort, const juce::String& filter, bool pageMode)
{
    auto* library = host->getPlaylistManager();
    const auto parts = MergedParts::of (filter);
    // The Tidal load counts child collections here, since each artist is one. As on the other
    // merged pages, this ends before the library lock is taken.
    const auto unanswered = library == nullptr ? 0 : askMergedParts (parts.tidal, [library]
    { return loadTidalNode (*library, findMine, kKindMyArtists, true); }, parts.qobuz, [library]
    { return refreshQobuzFavouriteArtists (*library); });

    // The page shows "My Artists": an artist made a favourite fetches it again.
    if (library != nullptr && parts.tidal && pageMode)
    {
        // Found under a short lock; setShownCollections is called after that lock is released and
        // before the one for the page is taken.
        OFPPlaylistCollection* mine = nullptr;
        {
            const juce::ScopedLock lock (library->getLibraryLock());
            mine = findMine (*library, kKindMyArtists);
        }
        library->setShownCollections ({ mine });
    }

    const LibraryLock lock (library);
    // Raw pointers to collections of the tree, used up by buildArtistPage while the lock is held.
    std::vector<OFPPlaylistCollection*> artists;
    auto total = 0;

    const auto appendChildren = [&artists] (OFPPlaylistCollection& collection)
    {
        for (auto& child : collection.getChildren())
            artists.push_back (child.get());
    };

    if (library != nullptr)
    {
        if (parts.local)
        {
            auto& local = *library->getLocalArtists();
            appendChildren (local);
            // The local part has no total from a service, so the number of its children is the
            // total.
            total = (int) local.getChildren().size();
        }

        if (parts.tidal)
        {
            auto& mine = *findMine (*library, kKindMyArtists);
            appendChildren (mine);
            // The larger of the stored total and the artists held, as on the album page.
            total += juce::jmax (mine.m_totalNumberOfItems, (int) mine.getChildren().size());
        }

        if (parts.qobuz)
        {
            auto& favourites = serviceCollection (*library, true, "Favorite Artists", kKindFavoriteArtists);
            appendChildren (favourites);
            total += favourites.m_totalNumberOfItems;
        }
    }

    buildArtistPage (artists, index, count, total, sortBy, reverseSort, pageMode);
    return unanswered;
}

//==============================================================================
// Page builders.

void OrvaneRemoteManager::buildAlbumPage (std::vector<CTrackList*>& albums, const juce::String& index,
                                          const juce::String& count, int total, const juce::String& sortBy,
                                          const juce::String& reverseSort, bool pageMode)
{
    // Expects the caller to hold the library lock until this returns, as `albums` points into the
    // tree.
    rememberSort (sortBy, reverseSort);
    // The whole vector is sorted in place before the window is cut, so an index counts places in
    // the sorted order and successive pages fit together.
    albumOrders.sort (albums, readLeadingInt (sortBy), readFlag (reverseSort));
    auto* library = host->getPlaylistManager();
    // The temporary returned by getCoordinator() lives until the end of this statement, so the raw
    // pointer is good for the whole call.
    publishPage<AlbumImpl, Album> (getCoordinator().get(), albums, pageWindowOf ((int) albums.size(), index, count), total,
                                   pageMode, library != nullptr ? library->getAlbumsChangedTime() : juce::String(),
                                   [library] (auto& records, CTrackList& album)
                                   {
                                       // The source is worked out for each album from the kind
                                       // stamped on it, as a merged page mixes albums of several
                                       // services.
                                       fillAlbumRecord (records.add (std::make_unique<AlbumImpl> (
                                                            remoteSourceForKind (album.m_playlistId), album.getUuidText().toRawUTF8())),
                                                        album, library);
                                   },
                                   &IOrvaneLibraryService::setLibraryAlbumsPage, &IOrvaneLibraryService::setAlbums);
}

void OrvaneRemoteManager::buildPlaylistPage (std::vector<CTrackList*>& playlists, const juce::String& index,
                                             const juce::String& count, int total, const juce::String& sortBy,
                                             const juce::String& reverseSort, bool pageMode)
{
    rememberSort (sortBy, reverseSort);
    // Reorders the vector of pointers, not the collections, so the order in the tree stays as it
    // is.
    sortPlaylistPage (playlists, readLeadingInt (sortBy), readFlag (reverseSort));
    auto* library = host->getPlaylistManager();
    publishPage<PlaylistImpl, Playlist> (
        getCoordinator().get(), playlists, pageWindowOf ((int) playlists.size(), index, count), total, pageMode,
        library != nullptr ? library->getPlaylistsChangedTime() : juce::String(),
        [library] (auto& records, CTrackList& list)
        {
            // Each playlist goes out with the local source, those of the services included. The
            // list's own uuid identifies it.
            fillPlaylistRecord (records.add (std::make_unique<PlaylistImpl> (kRemoteSourceLocal, list.getUuidText().toRawUTF8())),
                                list, library);
        },
        &IOrvaneLibraryService::setLibraryPlaylistsPage, &IOrvaneLibraryService::setPlaylists);
}

void OrvaneRemoteManager::buildArtistPage (std::vector<OFPPlaylistCollection*>& artists, const juce::String& index,
                                           const juce::String& count, int total, const juce::String& sortBy,
                                           const juce::String& reverseSort, bool pageMode)
{
    rememberSort (sortBy, reverseSort);
    // Artists are shown by name whatever the sort asked for.
    sortCollectionsByName (artists, readFlag (reverseSort));
    // May be null; the page then goes out with an empty change mark, and without items from the
    // callers above.
    auto* library = host->getPlaylistManager();
    publishPage<ArtistImpl, Artist> (
        getCoordinator().get(), artists, pageWindowOf ((int) artists.size(), index, count), total, pageMode,
        library != nullptr ? library->getArtistsChangedTime() : juce::String(),
        [library] (auto& records, OFPPlaylistCollection& artist)
        {
            // Like playlists, artists of the services go out with the local source, identified by
            // their collection's uuid.
            fillArtistRecord (records.add (std::make_unique<ArtistImpl> (kRemoteSourceLocal, artist.getUuidText().toRawUTF8())),
                              artist, library);
        },
        &IOrvaneLibraryService::setLibraryArtistsPage, &IOrvaneLibraryService::setArtists);
}
