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
#include "remote/coordinator/LibrarySorting.h"
#include "remote/coordinator/PageWindow.h"
#include "remote/coordinator/QobuzItems.h"
#include "remote/coordinator/RequestText.h"

#include "services/qobuz/QobuzFacade.h"

#include <iostream>
#include <map>
#include <optional>

namespace
{
// "getLibrary" answers: done, nothing found, the application is quitting or busy.
constexpr int kStatusDone = 0;
constexpr int kStatusNotFound = 1;
constexpr int kStatusUnavailable = 4;

constexpr int kStartupPollMs = 100;

// Service collections and lists, with their kinds.
constexpr int kKindMyPlaylists = 26;
constexpr int kKindMyArtists = 27;
constexpr int kKindMyAlbums = 28;
constexpr int kKindMyTracks = 29;
constexpr int kKindFavoriteTracks = 60;
constexpr int kKindFavoriteAlbums = 61;
constexpr int kKindFavoriteArtists = 62;
constexpr int kKindFavoritePlaylists = 63;
constexpr int kKindQobuzPlaylists = 65;
constexpr int kKindPurchasedAlbums = 70;
constexpr int kKindPurchasedTracks = 71;

// Featured album lists are reported with at most this many items.
constexpr int kMaxFeaturedAlbums = 5000;

struct NamedKind
{
    int kind;
    const char* name;
};

constexpr NamedKind kTidalTrackLists[] = { { 1, "New Tracks" }, { 4, "Recommended Tracks" }, { 8, "Top 20 Tracks" } };
constexpr NamedKind kTidalAlbumLists[] = { { 2, "New Albums" }, { 6, "Recommended Albums" }, { 9, "Top 20 Albums" },
                                           { 13, "Genre Albums" }, { 50, "Master Albums" } };
constexpr NamedKind kTidalPlaylistLists[] = { { 3, "New Playlists" }, { 7, "Recommended Playlists" },
                                              { 10, "Top 20 Playlists" }, { 12, "Genre Playlists" },
                                              { 15, "Moods" }, { 51, "Master Playlists" } };
constexpr NamedKind kQobuzFeaturedAlbums[] = { { 64, "New_Releases" }, { 66, "Most_Streamed" }, { 67, "Best_Sellers" },
                                               { 68, "Editors_Pick" }, { 69, "Press_Awards" } };

template <size_t N>
const char* nameOfKind (const NamedKind (&table)[N], int kind)
{
    for (const auto& entry : table)
        if (entry.kind == kind)
            return entry.name;

    return nullptr;
}

bool filterIncludes (const juce::String& filter, const char* part)
{
    return filter.isEmpty() || filter.contains (part) || filter.contains ("all");
}

// Which parts a merged page takes: a service's only with an account of it.
struct MergedParts
{
    bool local, tidal, qobuz;

    static MergedParts of (const juce::String& filter)
    {
        return { filterIncludes (filter, "local"), filterIncludes (filter, "tidal") && hasTidalAccount(),
                 filterIncludes (filter, "qobuz") && hasQobuzAccount() };
    }
};

// The library lock, when there is a library.
class LibraryLock
{
public:
    explicit LibraryLock (OFPPlaylistManager* library)
    {
        if (library != nullptr)
            lock.emplace (library->getLibraryLock());
    }

private:
    std::optional<juce::ScopedLock> lock;
};

OFPPlaylistCollection& serviceRoot (OFPPlaylistManager& library, bool qobuz)
{
    return qobuz ? *library.findOrCreateCollection (nullptr, "Qobuz", kKindQobuz)
                 : *library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
}

OFPPlaylistCollection& serviceCollection (OFPPlaylistManager& library, bool qobuz, const char* name, int kind)
{
    return *library.findOrCreateCollection (&serviceRoot (library, qobuz), name, kind);
}

// A list the service refills on every request: emptied, and its total reset to
// what the (absent) reply reports. Fetching the user's items joins here with the
// service client.
void emptyForRefetch (OFPPlaylistCollection& collection)
{
    collection.clearAll();
    collection.m_totalNumberOfItems = 0;
}

void emptyForRefetch (CTrackList& list)
{
    list.deleteAllTracks();
    list.m_totalNumberOfItems = 0;
}

// The user's Qobuz favourite tracks as a list made off the library; null when
// the service failed.
std::unique_ptr<CTrackList> fetchQobuzFavouriteTracks()
{
    try
    {
        const auto favourites = qobuzGetFavoriteTracks();
        auto list = std::make_unique<CTrackList>();

        for (const auto& track : favourites.items)
            list->addTrack (qobuzTrackToTrack (track));

        list->m_totalNumberOfItems = favourites.total;
        return list;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Qobuz: the favourite tracks failed: " << e.what() << "\n";
        return nullptr;
    }
}

// Puts the fetched tracks in place of a service list's. A track the list held
// already stays the same object, so the uuid a client was given keeps naming it.
void replaceTracks (CTrackList& list, const CTrackList& fetched)
{
    std::map<juce::String, CTrack::Ptr> held;

    for (const auto& track : list.getTrackVector())
        held.emplace (track->getTidalId(), track);

    list.deleteAllTracks();

    for (const auto& track : fetched.getTrackVector())
    {
        const auto found = held.find (track->getTidalId());
        list.addTrack (found != held.end() ? found->second : track);
    }

    list.m_libraryLocation = kSourceQobuz;
    list.m_numTracks = fetched.getNumTracks();
    list.m_totalNumberOfItems = fetched.m_totalNumberOfItems;
}

void appendLists (std::vector<CTrackList*>& into, OFPPlaylistCollection& collection)
{
    for (auto& list : collection.getTrackLists())
        into.push_back (list.get());
}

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
    RecordBatch<Record, Base> records;

    for (int i = window.start; i < window.end; ++i)
        make (records, *items[(size_t) i]);

    if (server == nullptr)
        return;

    auto* service = server->getLibraryService();

    if (pageMode)
        (service->*pageSetter) (records.pointers(), etag.toRawUTF8(), (int) items.size(), total);
    else
        (service->*listSetter) (records.pointers());
}
} // namespace

bool OrvaneRemoteManager::waitForStartup (bool libraryToo)
{
    const auto ready = [this, libraryToo] { return host->isStartupComplete() && (! libraryToo || host->isLibraryLoaded()); };

    for (int waited = 0; waited < startupWaitMs.load(); waited += kStartupPollMs)
    {
        if (ready())
            return true;

        if (closing || host->isQuitInProgress())
            return false;

        juce::Thread::sleep (kStartupPollMs);
    }

    return ready();
}

void OrvaneRemoteManager::onGetLibrary (const juce::String& id, const juce::String& index, const juce::String& count,
                                        const juce::String& sortBy, const juce::String& reverseSort,
                                        const juce::String&, const juce::String& filter, int& status)
{
    // The wait for start-up is bounded: a client asking too early is told the
    // service is busy instead of holding a request thread for ever.
    if (host->isQuitInProgress() || ! waitForStartup())
    {
        status = kStatusUnavailable;
        return;
    }

    const RequestScope scope (*this);
    status = kStatusNotFound;

    if (id.isEmpty())
        return;

    if (getLibraryPage (readLeadingInt (id), index, count, sortBy, reverseSort, filter))
        status = kStatusDone;
}

bool OrvaneRemoteManager::getLibraryPage (int kind, const juce::String& index, const juce::String& count,
                                          const juce::String& sortBy, const juce::String& reverseSort,
                                          const juce::String& filter)
{
    if (nameOfKind (kTidalTrackLists, kind) != nullptr)
        getTidalTracksPage (kind, index, count, sortBy, reverseSort);
    else if (nameOfKind (kTidalAlbumLists, kind) != nullptr)
        getTidalAlbumsPage (kind, index, count, sortBy, reverseSort);
    else if (nameOfKind (kTidalPlaylistLists, kind) != nullptr)
        getTidalPlaylistsPage (kind, index, count, sortBy, reverseSort);
    else if (nameOfKind (kQobuzFeaturedAlbums, kind) != nullptr)
        getQobuzFeaturedAlbumsPage (kind, index, count, sortBy, reverseSort);
    else if (kind == kKindLocalTracks)
        getLocalTracksPage (index, count, sortBy, reverseSort, filter);
    else if (kind == kKindLocalArtists)
    {
        int status = kStatusDone;
        onArtistsRequested (index, count, sortBy, reverseSort, filter, status, true);
    }
    else if (kind == kKindLocalAlbums)
        getLocalAlbumsPage (index, count, sortBy, reverseSort, filter);
    else if (kind == kKindLocalPlaylists)
        getLocalPlaylistsPage (index, count, sortBy, reverseSort, filter);
    else if (kind == kKindQobuzPlaylists)
        getQobuzFeaturedPlaylistsPage (index, count, sortBy, reverseSort);
    else if (kind == kKindPurchasedAlbums)
        getQobuzPurchasedAlbumsPage (index, count, sortBy, reverseSort);
    else if (kind == kKindPurchasedTracks)
        getQobuzPurchasedTracksPage (index, count, sortBy, reverseSort);
    else
        return false;

    return true;
}

//==============================================================================
// Tracks.

void OrvaneRemoteManager::rememberSort (const juce::String& sortBy, const juce::String& reverseSort)
{
    lastSortKind = readLeadingInt (sortBy);
    lastSortReverse = readFlag (reverseSort);
}

void OrvaneRemoteManager::getLocalTracksPage (const juce::String& index, const juce::String& count,
                                              const juce::String& sortBy, const juce::String& reverseSort,
                                              const juce::String& filter, bool pageMode)
{
    rememberSort (sortBy, reverseSort);
    auto* library = host->getPlaylistManager();
    std::shared_ptr<const CTrackList> order;
    juce::String etag;
    auto total = 0;
    const auto parts = MergedParts::of (filter);
    // Asked before the library is locked; a failure keeps what the library held.
    const auto qobuzFavourites = library != nullptr && parts.qobuz ? fetchQobuzFavouriteTracks() : nullptr;

    if (library != nullptr)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        TrackOrderCache::Source source;
        source.changeCount = library->getChangeCount();
        source.kind = lastSortKind;
        source.reverse = lastSortReverse;

        const auto append = [&source] (const CTrackList& list)
        {
            for (const auto& track : list.getTrackVector())
                source.tracks.push_back (track.get());
        };

        if (parts.local)
        {
            auto* local = library->findTrackListByKind (kKindLocalTracks);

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
            auto& myTracks = *serviceRoot (*library, false).findOrCreateTrackList ("My Tracks", kKindMyTracks);
            append (myTracks);
            total += myTracks.m_totalNumberOfItems;
        }

        if (parts.qobuz)
        {
            auto& favourites = *serviceRoot (*library, true).findOrCreateTrackList ("Favorite Tracks", kKindFavoriteTracks);

            if (qobuzFavourites != nullptr)
                replaceTracks (favourites, *qobuzFavourites);

            append (favourites);
            total += favourites.m_totalNumberOfItems;
        }

        etag = library->getTracksChangedTime();
        order = trackOrders.find (source);

        // Sorted once for each change of the tracks, not once for every page.
        if (order == nullptr)
        {
            auto sorted = std::make_shared<CTrackList>();
            sorted->getTrackVector().assign (source.tracks.begin(), source.tracks.end());
            sortTrackPage (*sorted, source.kind, source.reverse);
            sorted->rememberedSortKind = source.kind;
            sorted->rememberedSortReverse = source.reverse;
            order = sorted;
            trackOrders.store (std::move (source), order);
        }
    }
    else
    {
        order = std::make_shared<const CTrackList>();
    }

    publishTrackPage (*order, index, count, total, pageMode, etag);

    const std::lock_guard<std::mutex> lock (trackListLock);
    trackList = std::move (order);
}

std::shared_ptr<const CTrackList> OrvaneRemoteManager::getBrowseList() const
{
    const std::lock_guard<std::mutex> lock (trackListLock);
    return trackList;
}

void OrvaneRemoteManager::getTidalTracksPage (int kind, const juce::String& index, const juce::String& count,
                                              const juce::String& sortBy, const juce::String& reverseSort,
                                              bool pageMode)
{
    // What the service delivered earlier; loading the rest joins here with the
    // service client.
    pageServiceTracks (false, nameOfKind (kTidalTrackLists, kind), kind, false, index, count, sortBy, reverseSort,
                       pageMode);
}

void OrvaneRemoteManager::getQobuzPurchasedTracksPage (const juce::String& index, const juce::String& count,
                                                       const juce::String& sortBy, const juce::String& reverseSort,
                                                       bool pageMode)
{
    // A first page always asks the service anew.
    pageServiceTracks (true, "Purchased Tracks", kKindPurchasedTracks, readLeadingInt (index) == 0, index, count,
                       sortBy, reverseSort, pageMode);
}

void OrvaneRemoteManager::pageServiceTracks (bool qobuz, const char* name, int kind, bool refetch,
                                             const juce::String& index, const juce::String& count,
                                             const juce::String& sortBy, const juce::String& reverseSort,
                                             bool pageMode)
{
    auto* library = host->getPlaylistManager();
    CTrackList page;
    auto total = 0;
    CTrackList* list = nullptr;

    if (library != nullptr)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        list = serviceRoot (*library, qobuz).findOrCreateTrackList (name, kind);

        if (refetch)
            emptyForRefetch (*list);

        page.copyFrom (list, true, 0);
        total = list->m_totalNumberOfItems;
    }

    buildTrackPage (page, index, count, total, sortBy, reverseSort, pageMode,
                    library != nullptr ? library->getTracksChangedTime() : juce::String());

    if (library != nullptr)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        list->rememberedSortKind = lastSortKind;
        list->rememberedSortReverse = lastSortReverse;
    }
}

//==============================================================================
// Albums and playlists.

namespace
{
struct PageLists
{
    std::vector<CTrackList*> lists;
    int total = 0;
};

// The lists of a merged album or playlist page, in the order local, Tidal,
// Qobuz. The user's Qobuz lists are fetched anew for every page: without the
// service they add nothing.
PageLists mergedLists (OFPPlaylistManager* library, const juce::String& filter, OFPPlaylistCollection* (OFPPlaylistManager::*local)(),
                       NamedKind tidal, NamedKind qobuz)
{
    PageLists page;

    if (library == nullptr)
        return page;

    const auto parts = MergedParts::of (filter);

    if (parts.local)
    {
        auto& collection = *(library->*local)();
        appendLists (page.lists, collection);
        page.total = (int) collection.getTrackLists().size();
    }

    if (parts.tidal)
    {
        auto& mine = serviceCollection (*library, false, tidal.name, tidal.kind);
        appendLists (page.lists, mine);
        page.total += mine.m_totalNumberOfItems;
    }

    if (parts.qobuz)
    {
        auto& favourites = serviceCollection (*library, true, qobuz.name, qobuz.kind);
        emptyForRefetch (favourites);
        page.total += favourites.m_totalNumberOfItems;
    }

    return page;
}

// What a Tidal browse collection holds; loading it whole joins here with the
// service client.
PageLists tidalBrowseLists (OFPPlaylistManager* library, const char* name, int kind)
{
    PageLists page;

    if (library != nullptr)
    {
        auto& collection = serviceCollection (*library, false, name, kind);
        appendLists (page.lists, collection);
        page.total = collection.m_totalNumberOfItems;
    }

    return page;
}
} // namespace

void OrvaneRemoteManager::getLocalAlbumsPage (const juce::String& index, const juce::String& count,
                                              const juce::String& sortBy, const juce::String& reverseSort,
                                              const juce::String& filter, bool pageMode)
{
    auto* library = host->getPlaylistManager();
    const LibraryLock lock (library);
    auto page = mergedLists (library, filter, &OFPPlaylistManager::getLocalAlbums, { kKindMyAlbums, "My Albums" },
                             { kKindFavoriteAlbums, "Favorite Albums" });
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
}

void OrvaneRemoteManager::getLocalPlaylistsPage (const juce::String& index, const juce::String& count,
                                                 const juce::String& sortBy, const juce::String& reverseSort,
                                                 const juce::String& filter, bool pageMode)
{
    auto* library = host->getPlaylistManager();
    const LibraryLock lock (library);
    auto page = mergedLists (library, filter, &OFPPlaylistManager::getLocalPlaylists,
                             { kKindMyPlaylists, "My Playlists" }, { kKindFavoritePlaylists, "Favorite Playlists" });

    // The user's Tidal playlists are shown without their MQA mark.
    for (auto* list : page.lists)
        if (list->m_libraryLocation == kSourceTidal)
            list->m_mqa = false;

    buildPlaylistPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
}

void OrvaneRemoteManager::getTidalAlbumsPage (int kind, const juce::String& index, const juce::String& count,
                                              const juce::String& sortBy, const juce::String& reverseSort,
                                              bool pageMode)
{
    const LibraryLock lock (host->getPlaylistManager());
    auto page = tidalBrowseLists (host->getPlaylistManager(), nameOfKind (kTidalAlbumLists, kind), kind);
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
}

void OrvaneRemoteManager::getTidalPlaylistsPage (int kind, const juce::String& index, const juce::String& count,
                                                 const juce::String& sortBy, const juce::String& reverseSort,
                                                 bool pageMode)
{
    const LibraryLock lock (host->getPlaylistManager());
    auto page = tidalBrowseLists (host->getPlaylistManager(), nameOfKind (kTidalPlaylistLists, kind), kind);
    buildPlaylistPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
}

namespace
{
// The Qobuz lists fetched on demand: a first page empties them so it asks the
// service anew; later pages keep what was fetched (fetching the rest joins here
// with the service client).
PageLists onDemandLists (OFPPlaylistManager* library, const char* name, int kind, const juce::String& index)
{
    PageLists page;

    if (library == nullptr)
        return page;

    auto& collection = serviceCollection (*library, true, name, kind);

    if (readLeadingInt (index) == 0)
        emptyForRefetch (collection);

    appendLists (page.lists, collection);
    page.total = collection.m_totalNumberOfItems;
    return page;
}
} // namespace

void OrvaneRemoteManager::getQobuzFeaturedAlbumsPage (int kind, const juce::String& index, const juce::String& count,
                                                      const juce::String& sortBy, const juce::String& reverseSort,
                                                      bool pageMode)
{
    const LibraryLock lock (host->getPlaylistManager());
    auto page = onDemandLists (host->getPlaylistManager(), nameOfKind (kQobuzFeaturedAlbums, kind), kind, index);
    page.total = juce::jmin (page.total, kMaxFeaturedAlbums);
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
}

void OrvaneRemoteManager::getQobuzFeaturedPlaylistsPage (const juce::String& index, const juce::String& count,
                                                         const juce::String& sortBy, const juce::String& reverseSort,
                                                         bool pageMode)
{
    const LibraryLock lock (host->getPlaylistManager());
    // The featured playlists are shown as albums.
    auto page = onDemandLists (host->getPlaylistManager(), "Qobuz_Playlists", kKindQobuzPlaylists, index);
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
}

void OrvaneRemoteManager::getQobuzPurchasedAlbumsPage (const juce::String& index, const juce::String& count,
                                                       const juce::String& sortBy, const juce::String& reverseSort,
                                                       bool pageMode)
{
    const LibraryLock lock (host->getPlaylistManager());
    auto page = onDemandLists (host->getPlaylistManager(), "Purchased Albums", kKindPurchasedAlbums, index);
    buildAlbumPage (page.lists, index, count, page.total, sortBy, reverseSort, pageMode);
}

//==============================================================================
// Artists.

void OrvaneRemoteManager::onArtistsRequested (const juce::String& index, const juce::String& count,
                                              const juce::String& sortBy, const juce::String& reverseSort,
                                              const juce::String& filter, int& status, bool pageMode)
{
    auto* library = host->getPlaylistManager();
    const LibraryLock lock (library);
    std::vector<OFPPlaylistCollection*> artists;
    auto total = 0;

    const auto appendChildren = [&artists] (OFPPlaylistCollection& collection)
    {
        for (auto& child : collection.getChildren())
            artists.push_back (child.get());
    };

    if (library != nullptr)
    {
        const auto parts = MergedParts::of (filter);

        if (parts.local)
        {
            auto& local = *library->getLocalArtists();
            appendChildren (local);
            total = (int) local.getChildren().size();
        }

        if (parts.tidal)
        {
            auto& mine = serviceCollection (*library, false, "My Artists", kKindMyArtists);
            appendChildren (mine);
            total += mine.m_totalNumberOfItems;
        }

        if (parts.qobuz)
        {
            auto& favourites = serviceCollection (*library, true, "Favorite Artists", kKindFavoriteArtists);
            emptyForRefetch (favourites);
            total += favourites.m_totalNumberOfItems;
        }
    }

    buildArtistPage (artists, index, count, total, sortBy, reverseSort, pageMode);
    status = kStatusDone;
}

//==============================================================================
// Page builders.

void OrvaneRemoteManager::buildAlbumPage (std::vector<CTrackList*>& albums, const juce::String& index,
                                          const juce::String& count, int total, const juce::String& sortBy,
                                          const juce::String& reverseSort, bool pageMode)
{
    rememberSort (sortBy, reverseSort);
    sortAlbumPage (albums, lastSortKind, lastSortReverse);
    auto* library = host->getPlaylistManager();
    publishPage<AlbumImpl, Album> (getCoordinator().get(), albums, pageWindowOf ((int) albums.size(), index, count), total,
                                   pageMode, library != nullptr ? library->getAlbumsChangedTime() : juce::String(),
                                   [library] (auto& records, CTrackList& album)
                                   {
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
    sortPlaylistPage (playlists, lastSortKind, lastSortReverse);
    auto* library = host->getPlaylistManager();
    publishPage<PlaylistImpl, Playlist> (
        getCoordinator().get(), playlists, pageWindowOf ((int) playlists.size(), index, count), total, pageMode,
        library != nullptr ? library->getPlaylistsChangedTime() : juce::String(),
        [library] (auto& records, CTrackList& list)
        {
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
    sortCollectionsByName (artists, lastSortReverse);
    auto* library = host->getPlaylistManager();
    publishPage<ArtistImpl, Artist> (
        getCoordinator().get(), artists, pageWindowOf ((int) artists.size(), index, count), total, pageMode,
        library != nullptr ? library->getArtistsChangedTime() : juce::String(),
        [library] (auto& records, OFPPlaylistCollection& artist)
        {
            fillArtistRecord (records.add (std::make_unique<ArtistImpl> (kRemoteSourceLocal, artist.getUuidText().toRawUTF8())),
                              artist, library);
        },
        &IOrvaneLibraryService::setLibraryArtistsPage, &IOrvaneLibraryService::setArtists);
}
