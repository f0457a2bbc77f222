// Searching from the web interface and the remotes: one category (artists,
// albums, tracks or playlists) of the library, of Tidal's catalogue or of
// Qobuz's catalogue a page at a time, and everything at once for the library
// path request (the library and the user's Tidal lists, completed by Tidal).
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/LibraryRoutes.h"
#include "remote/coordinator/PageWindow.h"
#include "remote/coordinator/QobuzItems.h"
#include "remote/coordinator/RequestText.h"

#include "services/qobuz/QobuzFacade.h"
#include "remote/coordinator/RequestCodes.h"


namespace
{

// Tidal search nodes under "Tidal" / "My Searches" / the term.
constexpr int kKindSearchTracks = 18;
// Artists are child collections of their node, while albums and playlists are track lists inside
// theirs. The tracks kind is itself a track list directly under the term, which is why it is
// looked up with findTrackListByKind and the other three with childOfKind.
constexpr int kKindSearchArtists = 19;
constexpr int kKindSearchAlbums = 20;
constexpr int kKindSearchPlaylists = 21;

// Qobuz search nodes under "Qobuz" / "My Searches" / the term.
constexpr int kKindQobuzSearches = 72;
constexpr int kKindQobuzSearch = 73;
constexpr int kKindQobuzSearchArtists = 74;
constexpr int kKindQobuzSearchAlbums = 75;
// As with Tidal, this kind belongs to a track list directly under the term's node; the artists,
// albums and playlists kinds belong to collections.
constexpr int kKindQobuzSearchTracks = 76;
constexpr int kKindQobuzSearchPlaylists = 77;

// What the path request asks Tidal for in each category.
constexpr const char* kWholeSearchCount = "100";

// "none" has two meanings: the category requests refuse it as an unknown word, while
// LibraryMatches::find takes it as a search of every category.
enum class Category
{
    artists,
    albums,
    tracks,
    playlists,
    none
};

// The case of the word does not matter, and "songs" means the same as "tracks". The whole word
// must match: "album" gives none, and the request is then refused.
Category categoryOf (const juce::String& word)
{
    const auto which = word.toLowerCase();

    if (which == "artists")
        return Category::artists;
    if (which == "albums")
        return Category::albums;
    if (which == "tracks" || which == "songs")
        return Category::tracks;
    if (which == "playlists")
        return Category::playlists;

    return Category::none;
}

// Makes one record for each item inside the window, under the item's own uuid, and lets fill
// complete it from that item. The window must lie within found, since the index is not checked
// here; for 120 items and a window from 100 to 120, the last 20 become records. The items belong
// to the library or to the request, so callers hold the library lock while this runs.
template <typename Record, typename Base, typename Item, typename Fill>
void addRecords (RecordBatch<Record, Base>& records, const std::vector<Item>& found, const PageWindow& window, int source,
                 Fill fill)
{
    for (auto i = window.start; i < window.end; ++i)
        fill (records.add (std::make_unique<Record> (source, found[(size_t) i]->getUuidText().toRawUTF8())), *found[(size_t) i]);
}

// Index and count come as request text, so a word without digits counts as 0 for either of them.
PageWindow windowOf (size_t size, const juce::String& index, const juce::String& count)
{
    return PageWindow::of ((int) size, readLeadingInt (index), readLeadingInt (count));
}

// The records of a whole search: what the library and Tidal found, by category.
struct SearchRecords
{
    // Records are added to a batch, not set: in the whole search the library's matches go in first
    // and Tidal's follow in the same batch.
    RecordBatch<ArtistImpl, Artist> artists;
    RecordBatch<AlbumImpl, Album> albums;
    RecordBatch<TrackImpl, Track> tracks;
    RecordBatch<PlaylistImpl, Playlist> playlists;
};

// The library's matches of every category, the user's Tidal lists after the
// local ones (the searches hand back copies this request owns).
struct LibraryMatches
{
    std::vector<std::unique_ptr<OFPPlaylistCollection>> artists;
    std::vector<std::unique_ptr<CTrackList>> albums, playlists;
    std::vector<CTrack::Ptr> tracks;

    // Local matches are gathered before Tidal ones in the same list, so a page window runs through
    // both: with 30 local albums and 10 from Tidal, index 30 is the first Tidal album. Both
    // callers run this before they take the library lock.
    void find (OFPPlaylistManager& library, const juce::String& term, Category category, bool withTidal)
    {
        if (category == Category::artists || category == Category::none)
        {
            library.searchLocalArtists (term, artists);

            if (withTidal)
                library.searchTidalArtists (term, artists);
        }

        if (category == Category::albums || category == Category::none)
        {
            library.searchLocalAlbums (term, albums);

            if (withTidal)
                library.searchTidalAlbums (term, albums);
        }

        if (category == Category::tracks || category == Category::none)
        {
            library.searchLocalTracks (term, tracks);

            if (withTidal)
                library.searchTidalTracks (term, tracks);
        }

        if (category == Category::playlists || category == Category::none)
        {
            library.searchLocalPlaylists (term, playlists);

            if (withTidal)
                library.searchTidalPlaylists (term, playlists);
        }
    }
};

// The term's node of the Tidal searches, by its exact name: another search
// whose name merely contains the term is not this one.
OFPPlaylistCollection* tidalSearchNode (OFPPlaylistManager& library, const juce::String& term)
{
    // The lookup may create the "Tidal" root, and the node it returns belongs to the tree. Callers
    // therefore hold the library lock for the call and for as long as they use the pointer.
    auto* root = library.findOrCreateCollection (nullptr, "Tidal", kKindTidal);
    auto* searches = root->findChildByName (getCategoryName (kKindMySearches));

    if (searches == nullptr)
        return nullptr;

    // The comparison is exact, case included, so the term must be spelt here just as it was given
    // to the search.
    for (auto& node : searches->getChildren())
        if (node->Name == term)
            return node.get();

    return nullptr;
}

// The kind is compared with m_playlistId, which holds it for these nodes. The first match wins,
// and the pointer stays owned by the parent node.
OFPPlaylistCollection* childOfKind (OFPPlaylistCollection& node, int kind)
{
    for (auto& child : node.getChildren())
        if (child->m_playlistId == kind)
            return child.get();

    return nullptr;
}

// How many items each search category of a Tidal search node holds.
struct HeldResults
{
    // Each count doubles as the index of the first new item after a later search, which holds only
    // as long as new results are appended behind the old ones.
    int artists = 0, albums = 0, tracks = 0, playlists = 0;

    // Walks the live tree, so it needs the library lock. A null node, as for a term that was not
    // searched yet, gives 0 in every category, and so does a category whose child is absent.
    static HeldResults of (OFPPlaylistCollection* node)
    {
        HeldResults held;

        if (node == nullptr)
            return held;

        if (auto* c = childOfKind (*node, kKindSearchArtists))
            held.artists = (int) c->getChildren().size();
        if (auto* c = childOfKind (*node, kKindSearchAlbums))
            held.albums = (int) c->getTrackLists().size();
        if (auto* c = childOfKind (*node, kKindSearchPlaylists))
            held.playlists = (int) c->getTrackLists().size();
        if (auto* list = node->findTrackListByKind (kKindSearchTracks))
            held.tracks = list->getNumTracks();

        return held;
    }
};

} // namespace

//==============================================================================
// The library.

void OrvaneRemoteManager::onSearchLocal (const juce::String& category, const juce::String& escapedTerm,
                                         const juce::String& index, const juce::String& count, int& status)
{
    const RequestScope scope (*this);
    // Refused is the answer until the records are published, so each early return below needs no
    // status of its own.
    status = kStatusRefused;
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();
    const auto which = categoryOf (category);

    if (library == nullptr || server == nullptr || which == Category::none)
        return;

    // The term comes percent-encoded: "AC%2FDC" is searched as "AC/DC". A "+" becomes a space, so
    // a real plus sign has to come as "%2B".
    const auto term = juce::URL::removeEscapeChars (escapedTerm);
    // The user's Tidal lists are searched only while an account is set up.
    LibraryMatches found;
    // Only the requested category is searched. The matches are gathered in full and the page is
    // cut from them afterwards, so every page request repeats the search.
    found.find (*library, term, which, hasTidalAccount());

    SearchRecords records;
    {
        // The lock covers the reading of the matches and the filling of the records, and is
        // released before the service is given anything.
        const juce::ScopedLock lock (library->getLibraryLock());

        switch (which)
        {
            case Category::artists:
                addRecords (records.artists, found.artists, windowOf (found.artists.size(), index, count), kRemoteSourceLocal,
                            [library] (ArtistImpl& r, OFPPlaylistCollection& c) { fillArtistRecord (r, c, library); });
                break;
            case Category::albums:
                addRecords (records.albums, found.albums, windowOf (found.albums.size(), index, count), kRemoteSourceLocal,
                            [library] (AlbumImpl& r, CTrackList& l) { fillAlbumRecord (r, l, library); });
                break;
            case Category::tracks:
            {
                // The same window serves the records and the list below, so the order a client
                // sees and the order of play cannot differ.
                const auto window = windowOf (found.tracks.size(), index, count);
                addRecords (records.tracks, found.tracks, window, kRemoteSourceLocal,
                            [library] (TrackImpl& r, const CTrack& t) { fillTrackRecord (r, t, library); });

                // The tracks found are the list a client was last shown: a result
                // played from it plays the results in this order, and next stays
                // among them (as a track of the tracks page plays that page's list).
                auto results = std::make_shared<CTrackList>();
                // The curly quotes are written as UTF-8 bytes, so they do not depend on the
                // encoding of the source file.
                results->setName (juce::String::fromUTF8 ("Search results for \xe2\x80\x9c") + term + juce::String::fromUTF8 ("\xe2\x80\x9d"));

                // Only the page being answered goes into the list: with 200 matches and a window
                // from 50 to 100, it holds those 50 tracks.
                for (auto i = window.start; i < window.end; ++i)
                    results->addTrack (found.tracks[(size_t) i]);

                // trackListLock is taken here inside the library lock. Code that needs both has to
                // take them in this order, or two threads can wait for each other. The list is
                // complete before it replaces the old one.
                const std::lock_guard<std::mutex> browseLock (trackListLock);
                trackList = std::move (results);
                break;
            }
            case Category::playlists:
                addRecords (records.playlists, found.playlists, windowOf (found.playlists.size(), index, count),
                            kRemoteSourceLocal, [library] (PlaylistImpl& r, CTrackList& l) { fillPlaylistRecord (r, l, library); });
                break;
            // Refused at the top already; the case only completes the switch.
            case Category::none:
                return;
        }
    }

    auto* service = server->getLibraryService();

    // Only the requested category is handed over, so this request does not touch the results of
    // the other three.
    switch (which)
    {
        case Category::artists: service->setSearchArtists (records.artists.pointers()); break;
        case Category::albums: service->setSearchAlbums (records.albums.pointers()); break;
        case Category::tracks: service->setSearchTracks (records.tracks.pointers()); break;
        case Category::playlists: service->setSearchPlaylists (records.playlists.pointers()); break;
        case Category::none: return;
    }

    status = kStatusDone;
}

// There is no status to answer with. Without a coordinator nothing happens; without a library the
// placeholder records alone are published, so the client still gets a result for its term.
void OrvaneRemoteManager::onSearchRequested (const juce::String& term)
{
    const RequestScope scope (*this);
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (server == nullptr)
        return;

    SearchRecords records;

    if (library != nullptr)
    {
        // Read once, so that the library search and the Tidal searches below agree even if the
        // account changes meanwhile.
        const auto withTidal = hasTidalAccount();
        LibraryMatches found;
        found.find (*library, term, Category::none, withTidal);

        {
            // This block has to end before the Tidal searches. They take searchLock first and the
            // library lock after it; entering them with the library lock held would reverse that
            // order and could deadlock with another search.
            const juce::ScopedLock lock (library->getLibraryLock());
            // Index and count of -1 name no page: this request has no paging, unlike the category
            // searches.
            addRecords (records.artists, found.artists, windowOf (found.artists.size(), "-1", "-1"), kRemoteSourcePlaceholder,
                        [library] (ArtistImpl& r, OFPPlaylistCollection& c) { fillArtistRecord (r, c, library); });
            addRecords (records.albums, found.albums, windowOf (found.albums.size(), "-1", "-1"), kRemoteSourcePlaceholder,
                        [library] (AlbumImpl& r, CTrackList& l) { fillAlbumRecord (r, l, library); });
            addRecords (records.tracks, found.tracks, windowOf (found.tracks.size(), "-1", "-1"), kRemoteSourcePlaceholder,
                        [library] (TrackImpl& r, const CTrack& t) { fillTrackRecord (r, t, library); });
            addRecords (records.playlists, found.playlists, windowOf (found.playlists.size(), "-1", "-1"),
                        kRemoteSourcePlaceholder, [library] (PlaylistImpl& r, CTrackList& l) { fillPlaylistRecord (r, l, library); });
        }

        // One category at a time, as the service is asked.
        if (withTidal)
        {
            // The three null batches keep the other categories out of each call. The results are
            // not checked: if Tidal fails, the library's matches already in the batches are still
            // answered.
            searchTidalRecords (term, "0", kWholeSearchCount, &records.artists, nullptr, nullptr, nullptr);
            searchTidalRecords (term, "0", kWholeSearchCount, nullptr, &records.albums, nullptr, nullptr);
            searchTidalRecords (term, "0", kWholeSearchCount, nullptr, nullptr, &records.tracks, nullptr);
            searchTidalRecords (term, "0", kWholeSearchCount, nullptr, nullptr, nullptr, &records.playlists);
        }
    }

    if (records.artists.size() == 0)
        records.artists.add (makeNoArtistRecord());
    if (records.albums.size() == 0)
        records.albums.add (makeNoAlbumRecord (kRemoteSourcePlaceholder));
    if (records.tracks.size() == 0)
        records.tracks.add (makeNoMoreTracksRecord());
    if (records.playlists.size() == 0)
        records.playlists.add (makeNoPlaylistRecord());

    // All four categories are published in one call together with their term, not one after
    // another as they were found.
    server->getLibraryService()->setSearchResults (records.artists.pointers(), records.albums.pointers(),
                                                   records.tracks.pointers(), records.playlists.pointers(),
                                                   term.toRawUTF8());
}

//==============================================================================
// Tidal.

bool OrvaneRemoteManager::searchTidalRecords (const juce::String& term, const juce::String& offsetText,
                                              const juce::String&, RecordBatch<ArtistImpl, Artist>* artists,
                                              RecordBatch<AlbumImpl, Album>* albums,
                                              RecordBatch<TrackImpl, Track>* tracks,
                                              RecordBatch<PlaylistImpl, Playlist>* playlists)
{
    // Callers must not hold the library lock, because searchLock comes before it. False means that
    // the search failed or left no node for the term; true with empty batches means that it ran
    // and brought nothing new.
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return false;

    // One Tidal search at a time. The message thread is never held meanwhile:
    // the library's search workers report to it, and it keeps running.
    const std::lock_guard<std::mutex> oneSearch (searchLock);

    // The batches that are given choose the categories: a null one is neither asked for here nor
    // filled at the end.
    std::vector<int> kinds;

    if (artists != nullptr)
        kinds.push_back (kKindSearchArtists);
    if (albums != nullptr)
        kinds.push_back (kKindSearchAlbums);
    if (tracks != nullptr)
        kinds.push_back (kKindSearchTracks);
    if (playlists != nullptr)
        kinds.push_back (kKindSearchPlaylists);

    // Both values are set before the search starts. A library without messages, or messages
    // without one of these parameters, does not stop the search.
    if (auto* messages = library->getMessages())
    {
        if (auto* done = messages->getParamValue (kDoneScanning))
            done->setValue (0);

        if (auto* calling = messages->getParamValue (kRemoteCalling))
            calling->setValue (1);
    }

    // A negative or unreadable offset starts at the beginning: "-1" and "abc" both give 0, while
    // "50" asks for results from the fiftieth on.
    const auto offset = juce::jmax (0, readLeadingInt (offsetText));

    // What the node held before: a later page adds to it, and only what this
    // search added is answered.
    HeldResults before;

    // At offset 0 the counts stay 0 and all that the node holds afterwards is answered. The lock
    // ends with this block, so it is not held while the service is asked.
    if (offset > 0)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        before = HeldResults::of (tidalSearchNode (*library, term));
    }

    // searchLock is still held here, so no other search through this method can add to the node
    // between the count above and the reading below.
    if (! library->searchTidal (term, kinds, offset, true))
        return false;

    // Held until the return, because the pointers below lead into the library's tree. The node is
    // looked up again instead of being kept from before the search, since the tree was unlocked in
    // between.
    const juce::ScopedLock lock (library->getLibraryLock());
    auto* node = tidalSearchNode (*library, term);

    if (node == nullptr)
        return false;

    // From what was held on: what this search brought.
    const auto fromHeld = [] (int held, size_t size) { return PageWindow::of ((int) size, held, -1); };
    // A missing child is no failure: its category is just left empty. With 50 albums held before
    // and 80 now, the window runs from 50 to 80 and the 30 new ones are answered.
    auto* foundPlaylists = childOfKind (*node, kKindSearchPlaylists);
    auto* foundAlbums = childOfKind (*node, kKindSearchAlbums);
    auto* foundArtists = childOfKind (*node, kKindSearchArtists);
    auto* foundTracks = node->findTrackListByKind (kKindSearchTracks);

    if (playlists != nullptr && foundPlaylists != nullptr)
        addRecords (*playlists, foundPlaylists->getTrackLists(), fromHeld (before.playlists, foundPlaylists->getTrackLists().size()),
                    kRemoteSourcePlaceholder, [library] (PlaylistImpl& r, CTrackList& l) { fillPlaylistRecord (r, l, library); });

    if (albums != nullptr && foundAlbums != nullptr)
        addRecords (*albums, foundAlbums->getTrackLists(), fromHeld (before.albums, foundAlbums->getTrackLists().size()),
                    kRemoteSourcePlaceholder, [library] (AlbumImpl& r, CTrackList& l) { fillAlbumRecord (r, l, library); });

    if (artists != nullptr && foundArtists != nullptr)
        addRecords (*artists, foundArtists->getChildren(), fromHeld (before.artists, foundArtists->getChildren().size()),
                    kRemoteSourcePlaceholder, [library] (ArtistImpl& r, OFPPlaylistCollection& c) { fillArtistRecord (r, c, library); });

    if (tracks != nullptr && foundTracks != nullptr)
        addRecords (*tracks, foundTracks->getTrackVector(), fromHeld (before.tracks, foundTracks->getTrackVector().size()),
                    kRemoteSourcePlaceholder, [library] (TrackImpl& r, const CTrack& t) { fillTrackRecord (r, t, library); });

    return true;
}

void OrvaneRemoteManager::onSearchTidal (const juce::String& category, const juce::String& escapedTerm,
                                         const juce::String& index, const juce::String& count, int& status)
{
    // The index is passed on as the offset of the Tidal search, so a later page is a new search at
    // the service and not a cut from results held here.
    const RequestScope scope (*this);
    status = kStatusRefused;
    auto server = getCoordinator();
    const auto which = categoryOf (category);

    if (! hasTidalAccount() || server == nullptr || which == Category::none)
        return;

    // Done before the search, and so before any record of this request is filled.
    if (auto* library = host->getPlaylistManager())
        LibraryRoutes::learnFavourites (*library, false);

    // The decoded term goes to the search and to the lookup of its node alike, so that the two
    // agree on the name.
    const auto term = juce::URL::removeEscapeChars (escapedTerm);
    SearchRecords records;
    auto* service = server->getLibraryService();
    // Signed in: a search that fails from here on is the service not answering.
    status = kStatusServiceUnanswered;

    // A failed search returns before its batch is handed over: the status then tells of the
    // failure and the results published earlier are not replaced by an empty list.
    switch (which)
    {
        case Category::artists:
            if (! searchTidalRecords (term, index, count, &records.artists, nullptr, nullptr, nullptr))
                return;
            service->setSearchArtists (records.artists.pointers());
            break;
        case Category::albums:
            if (! searchTidalRecords (term, index, count, nullptr, &records.albums, nullptr, nullptr))
                return;
            service->setSearchAlbums (records.albums.pointers());
            break;
        case Category::tracks:
            if (! searchTidalRecords (term, index, count, nullptr, nullptr, &records.tracks, nullptr))
                return;
            service->setSearchTracks (records.tracks.pointers());
            break;
        case Category::playlists:
            if (! searchTidalRecords (term, index, count, nullptr, nullptr, nullptr, &records.playlists))
                return;
            service->setSearchPlaylists (records.playlists.pointers());
            break;
        case Category::none:
            return;
    }

    // Also reached when the search ran and found nothing: an empty page is an answer, not a
    // failure.
    status = kStatusDone;
}

//==============================================================================
// Qobuz.

void OrvaneRemoteManager::onSearchQobuz (const juce::String& category, const juce::String& escapedTerm,
                                         const juce::String&, const juce::String&, int& status)
{
    const RequestScope scope (*this);
    status = kStatusRefused;
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();
    const auto which = categoryOf (category);

    if (library == nullptr || server == nullptr || which == Category::none)
        return;

    // The term's node is named as the term came.
    const auto node = [library, &escapedTerm]
    {
        // Finds the three levels or creates those that are absent, so it changes the tree and may
        // only be called with the library lock held. It is called anew under each lock instead of
        // keeping the pointer while the lock is released.
        auto* root = library->findOrCreateCollection (nullptr, "Qobuz", kKindQobuz);
        auto* searches = library->findOrCreateCollection (root, "My Searches", kKindQobuzSearches);
        return library->findOrCreateCollection (searches, escapedTerm, kKindQobuzSearch);
    };

    {
        // The term's node is made before the account is looked at, so it exists even when the
        // request is then refused or the service does not answer.
        const juce::ScopedLock lock (library->getLibraryLock());
        node();
    }

    if (! hasQobuzAccount())
        return;

    LibraryRoutes::learnFavourites (*library, true);
    // Two spellings are in use from here on: for "miles%20davis" the node keeps that name, while
    // the service is asked for "miles davis".
    const auto term = juce::URL::removeEscapeChars (escapedTerm).toStdString();
    // Needs the library lock, as node() does. It is reached only through the file step of
    // searchInto, which holds it.
    const auto collectionOf = [library, &node] (const char* name, int kind)
    {
        auto* collection = library->findOrCreateCollection (node(), name, kind);
        collection->m_libraryLocation = kSourceQobuz;
        return collection;
    };
    auto* service = server->getLibraryService();

    // Each asks the service first and changes the results only when it answered:
    // the results are made and filed under the library lock, then published.
    const auto searchInto = [&] (const char* what, auto search, auto& records, auto record, auto file)
    {
        // The service is asked without the library lock, so a slow answer does not hold up other
        // users of the library. Here search is the request to make, record turns one item into a
        // record and files it, and file supplies the place in the tree.
        const auto found = askQobuz (("the search for " + juce::String (what)).toRawUTF8(), [&] { return search (term); });

        if (! found)
            return false;

        {
            // file() runs once, and only after an answer: where it empties the old results, a
            // failed search leaves them as they were. The target stays valid for the loop because
            // the lock is held throughout.
            const juce::ScopedLock lock (library->getLibraryLock());
            auto* target = file();

            for (const auto& item : found->items)
                record (item, target, records);
        }

        return true;
    };
    bool answered = false;

    switch (which)
    {
        case Category::artists:
        {
            RecordBatch<ArtistImpl, Artist> records;
            answered = searchInto ("artists", qobuzSearchArtists, records,
                                   [library] (const QobuzArtist& artist, OFPPlaylistCollection* target, RecordBatch<ArtistImpl, Artist>& into)
                                   {
                                       // The order matters: the collection is filled, the record
                                       // is made from it, and only then is it moved into the tree.
                                       // After the move the local pointer is null and could no
                                       // longer be read.
                                       auto collection = std::make_unique<OFPPlaylistCollection> (library);
                                       qobuzArtistToCollection (artist, *collection);
                                       fillQobuzArtistRecord (into.add (std::make_unique<ArtistImpl> (kRemoteSourcePlaceholder, collection->getUuidText().toRawUTF8())),
                                                              *collection, library);
                                       target->getChildren().push_back (std::move (collection));
                                   },
                                   [&] { auto* c = collectionOf ("Search Artists", kKindQobuzSearchArtists); c->clearAll(); return c; });

            // Without an answer nothing is published; an answer with no items does publish an
            // empty list.
            if (answered)
                service->setSearchArtists (records.pointers());

            break;
        }
        case Category::albums:
        {
            RecordBatch<AlbumImpl, Album> records;
            answered = searchInto ("albums", qobuzSearchAlbums, records,
                                   [library] (const QobuzAlbum& album, OFPPlaylistCollection* target, RecordBatch<AlbumImpl, Album>& into)
                                   {
                                       // The record takes its uuid from the very list that is
                                       // filed below, so the id a client sends back names an album
                                       // in the tree. As with the artists, the move has to come
                                       // last.
                                       auto list = qobuzAlbumToTrackList (album);
                                       fillQobuzAlbumRecord (into.add (std::make_unique<AlbumImpl> (kRemoteSourcePlaceholder, list->getUuidText().toRawUTF8())),
                                                             *list, library);
                                       target->getTrackLists().push_back (std::move (list));
                                   },
                                   [&] { return collectionOf ("Search Albums", kKindQobuzSearchAlbums); });

            if (answered)
                service->setSearchAlbums (records.pointers());

            break;
        }
        case Category::tracks:
        {
            RecordBatch<TrackImpl, Track> records;
            answered = searchInto ("tracks", qobuzSearchTracks, records,
                                   [library] (const QobuzTrack& track, CTrackList* target, RecordBatch<TrackImpl, Track>& into)
                                   {
                                       // The record and the filed track share one uuid here too,
                                       // since both come from the same converted track.
                                       auto converted = qobuzTrackToTrack (track);
                                       fillQobuzTrackRecord (into.add (std::make_unique<TrackImpl> (kRemoteSourcePlaceholder, converted->getUuidText().toRawUTF8())),
                                                             *converted, library);
                                       target->addTrack (converted);
                                   },
                                   [&]
                                   {
                                       // Tracks need no collection of their own: their list hangs
                                       // directly under the term's node. collectionOf is therefore
                                       // not used, and the source has to be set here.
                                       auto* list = node()->findOrCreateTrackList ("Search Tracks", kKindQobuzSearchTracks);
                                       list->m_libraryLocation = kSourceQobuz;
                                       // Emptied before the new tracks are added, so the list
                                       // holds this answer's tracks alone.
                                       list->deleteAllTracks();
                                       return list;
                                   });

            if (answered)
                service->setSearchTracks (records.pointers());

            break;
        }
        case Category::playlists:
        {
            RecordBatch<PlaylistImpl, Playlist> records;
            answered = searchInto ("playlists", qobuzSearchPlaylists, records,
                                   [library] (const QobuzPlaylist& playlist, OFPPlaylistCollection* target, RecordBatch<PlaylistImpl, Playlist>& into)
                                   {
                                       // Follows the same order as the albums: convert, fill the
                                       // record from the list, then move the list into the tree.
                                       auto list = qobuzPlaylistToTrackList (playlist);
                                       fillQobuzPlaylistRecord (into.add (std::make_unique<PlaylistImpl> (kRemoteSourcePlaceholder, list->getUuidText().toRawUTF8())),
                                                                *list, library);
                                       target->getTrackLists().push_back (std::move (list));
                                   },
                                   [&] { return collectionOf ("Search Playlists", kKindQobuzSearchPlaylists); });

            if (answered)
                service->setSearchPlaylists (records.pointers());

            break;
        }
        // Cannot be reached, since an unknown category was refused before the service was asked.
        case Category::none:
            return;
    }

    // Signed in: a search that failed is the service not answering.
    status = answered ? kStatusDone : kStatusServiceUnanswered;
}
