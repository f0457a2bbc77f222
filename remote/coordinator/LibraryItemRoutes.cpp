// The library's item routes: one track, the play-next queue, a mood, a genre, an
// album, a playlist and an artist with their contents, and the simple edits of
// the user's Tidal lists (add to a playlist or the favourites, create, delete).
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/LibraryRoutes.h"
#include "remote/coordinator/LibrarySorting.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/QobuzItems.h"
#include "remote/coordinator/RequestText.h"
#include "services/qobuz/QobuzFacade.h"
#include "services/tidal/COFPTrackStreamURLScannerTidal.h"
#include "remote/coordinator/RequestCodes.h"

#include <iostream>
#include <limits>

namespace
{

// Sources of the records these routes make.
constexpr int kSourceOfItem = 0;
constexpr int kSourceOfMood = 3;
constexpr int kSourceOfGenre = 5;
constexpr int kSourceAlbumRequest = 8;
constexpr int kSourcePlaylistRequest = 7;

// The remote version from which the play-next reply carries no artwork path.
constexpr int kPlayNextWithoutArtwork = 1003118;

// Kinds of the nodes read here.
constexpr int kKindGenrePlaylists = 12;
constexpr int kKindGenreAlbums = 13;

// More albums than this are answered in the order the library holds them.
constexpr size_t kMaxSortedArtistAlbums = 6000;

std::string utf8Text (const juce::String& text)
{
    return text.toStdString();
}

// A track of an album or playlist reply: the service's ids for the services'
// tracks, the library's own ids otherwise.
void fillItemTrackRecord (TrackImpl& record, CTrack& track, OFPPlaylistManager& library)
{
    LibraryRoutes::fillListTrackRecord (record, track, library);
    const auto service = track.m_libraryLocation == kSourceTidal || track.m_libraryLocation == kSourceQobuz;
    record.setArtistId (utf8Text (service ? track.getTidalArtistId() : track.getArtistId()).c_str());
    record.setAlbumId (utf8Text (service ? track.getTidalAlbumId() : track.getAlbumId()).c_str());
}

// The picture of a mood's list or a genre: its address, else its own image,
// else the default album art.
juce::String pictureOf (const CPlaylistItem& item)
{
    if (item.getArtworkUrl().isNotEmpty())
        return item.getArtworkUrl();

    if (item.getLocalImageFile().isNotEmpty())
        return item.getLocalImageFile();

    return OFPArtworkManager::getDefaultAlbumArtFile();
}

// Looks a collection up again after a load that ran without the lock.
OFPPlaylistCollection* findChildOf (OFPPlaylistCollection& parent, const juce::String& id)
{
    for (auto& child : parent.getChildren())
        if (child->getUuidText() == id)
            return child.get();

    return parent.findChildById (id);
}

// The place among the parent's own children of the child with that id, or -1.
int indexOfChild (const OFPPlaylistCollection& parent, const juce::String& id)
{
    const auto& children = parent.getChildren();

    for (size_t i = 0; i < children.size(); ++i)
        if (children[i]->getUuidText() == id || children[i]->ArtistId == id || children[i]->m_tidalUuid == id)
            return (int) i;

    return -1;
}

// A requested list with its service and length, read under the library lock;
// a null list (said in the log) when the library holds none of that id.
struct RequestedList
{
    CTrackList* list = nullptr;
    int location = 0;
    int tracks = 0;
};

RequestedList findRequestedList (OFPPlaylistManager& library, const juce::String& id, const char* caller)
{
    RequestedList found;
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        found.list = library.findTrackListById (id);

        if (found.list != nullptr)
        {
            found.location = found.list->m_libraryLocation;
            found.tracks = found.list->getNumTracks();
        }
    }

    if (found.list == nullptr)
        std::cout << "OR: " << caller << ", ERROR Playlist not found: " << id << std::endl;

    return found;
}
} // namespace

void OrvaneRemoteManager::onTrackRequested (const juce::String& requestedId)
{
    // The interface sends the id as a query value, ":" escaped or not.
    const auto id = requestedId.containsChar ('%') ? juce::URL::removeEscapeChars (requestedId) : requestedId;
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (library == nullptr || server == nullptr || id.isEmpty())
        return;

    // "track uuid:list id", as the list replies name it, or a bare track uuid.
    const auto uuid = id.upToFirstOccurrenceOf (":", false, false);
    CTrack::Ptr track;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if (auto* found = library->findTrackByUuid (uuid))
            track = CTrack::createCopy (found);
    }

    if (track == nullptr)
        return;

    // A Tidal track gets a fresh stream address, fetched here on the request
    // thread for the copy the reply is made from.
    if (track->m_libraryLocation == kSourceTidal)
    {
        COFPTrackStreamURLScannerTidal scanner;

        if (scanner.setTrackAndLogin (track.get()))
            scanner.run();
    }

    TrackImpl record (kSourceOfItem, id.toRawUTF8());

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        fillItemTrackRecord (record, *track, *library);
    }

    record.setPath (utf8Text (track->m_libraryLocation == kSourceTidal ? track->getTempStreamUrl() : track->getFile()).c_str());
    record.setArtistId (utf8Text (track->getTidalArtistId()).c_str());
    record.setAlbumId (utf8Text (track->getTidalAlbumId()).c_str());
    server->getLibraryService()->setTrack (&record);
}

void OrvaneRemoteManager::onPlayNextRequested()
{
    auto* player = getFilePlayer();
    auto server = getCoordinator();

    if (player == nullptr || player->getParamSet() == nullptr || server == nullptr)
        return;

    // The player's queue as a snapshot it shares: no lock of the player is taken.
    const PlayerQueue queue (*player);
    juce::String listName, listId;
    getLibraryNowPlayingList (listName, listId);
    const auto withArtwork = remoteVersion.load() < kPlayNextWithoutArtwork;
    auto* library = host->getPlaylistManager();
    RecordBatch<TrackImpl, Track> records;

    for (int i = 0; i < queue.size(); ++i)
    {
        auto* track = queue.get (i);

        if (track == nullptr)
            continue;

        auto& record = records.add (std::make_unique<TrackImpl> (kRemoteSourceLocal, utf8Text (track->getUuidText() + ":" + listId).c_str()));
        record.setName (utf8Text (track->getTitle()).c_str());
        record.setArtistId (utf8Text (track->getTidalArtistId()).c_str());
        record.setAlbumId (utf8Text (track->getTidalAlbumId()).c_str());
        record.setPath (utf8Text (track->getFile()).c_str());
        record.setArtworkId (utf8Text (track->getUuidText()).c_str());
        record.setDuration ((int) (track->EndPosition - track->StartPosition));
        record.setAvailable (track->m_available);
        record.setAdec (track->m_mqa);
        record.setLibraryLocation (getLibrarySourceName (track->m_libraryLocation));

        if (withArtwork && library != nullptr)
        {
            const juce::ScopedLock lock (library->getLibraryLock());
            record.setArtwork (utf8Text (library->getTrackArtwork (track, false)).c_str());
        }
    }

    server->getLibraryService()->setPlayNext (records.pointers());
}

//==============================================================================
// Albums and playlists: an empty Tidal list is fetched first and answered when
// the deferred request runs again.

void OrvaneRemoteManager::onAlbumRequested (const juce::String& id)
{
    setNavigation ("albumID", id);
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (library == nullptr || server == nullptr)
        return;

    auto [list, location, tracks] = findRequestedList (*library, id, "onAlbumRequested");

    if (list == nullptr)
        return;

    if (tracks == 0 && location == kSourceTidal)
    {
        if (getPendingRequest().id != id)
        {
            // Recorded before the load, whose end runs it again.
            setPendingListRequest (id, 0, 1, kSourceAlbumRequest);
            startRemoteCall();
            library->loadTidalTrackList (list, false);
            return;
        }

        // Run again and still empty: answered once, empty.
        clearPendingRequest();
        server->getLibraryService()->setTracks ({});
        return;
    }

    if (tracks == 0 && location == kSourceQobuz)
        library->loadQobuzTrackListTracks (*list);

    RecordBatch<TrackImpl, Track> records;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if ((list = library->findTrackListById (id)) == nullptr)
            return;

        for (auto& track : list->getTrackVector())
            fillItemTrackRecord (records.add (std::make_unique<TrackImpl> (kSourceOfItem, utf8Text (track->getUuidText() + ":" + id).c_str())),
                                 *track, *library);
    }

    if (getPendingRequest().id == id)
        clearPendingRequest();

    server->getLibraryService()->setTracks (records.pointers());
}

void OrvaneRemoteManager::onPlaylistRequested (const juce::String& id)
{
    std::cout << "OR: onPlaylistRequested: " << id << std::endl;
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (library == nullptr || server == nullptr)
        return;

    auto [list, location, tracks] = findRequestedList (*library, id, "onPlaylistRequested");

    if (list == nullptr)
        return;

    if (tracks == 0 && location == kSourceQobuz)
        library->loadQobuzTrackListTracks (*list);

    // The reply starts at the index of the deferred request, so that a page the
    // interface asked for before the fetch is the one it gets.
    const auto pending = getPendingRequest();
    const auto first = juce::jmax (0, pending.index);
    RecordBatch<TrackImpl, Track> records;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if ((list = library->findTrackListById (id)) == nullptr)
            return;

        tracks = list->getNumTracks();

        for (int i = first; i < tracks; ++i)
        {
            auto& track = *list->getTrack (i);
            auto& record = records.add (std::make_unique<TrackImpl> (kSourceOfItem, utf8Text (track.getUuidText() + ":" + id).c_str()));
            fillItemTrackRecord (record, track, *library);
            record.setInfo (utf8Text (track.getDescription()).c_str());
            record.setArtistId (utf8Text (track.getTidalArtistId()).c_str());
            record.setAlbumId (utf8Text (track.getTidalAlbumId()).c_str());
        }
    }

    if (first < tracks)
    {
        if (pending.id == id)
            clearPendingRequest();

        server->getLibraryService()->setTracks (records.pointers());
        return;
    }

    // Only a Tidal list has anything to fetch; the user's own empty playlist is
    // answered empty at once.
    if (location == kSourceTidal && pending.id != id)
    {
        setPendingListRequest (id, 0, 1, kSourcePlaylistRequest);
        startRemoteCall();
        library->loadTidalTrackList (list, false);
        return;
    }

    if (pending.id == id)
        clearPendingRequest();

    server->getLibraryService()->setTracks ({});
}

//==============================================================================
// Artists.

void OrvaneRemoteManager::onArtistRequested (const juce::String& id)
{
    setNavigation ("artistID", id);
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return;

    juce::String source;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* artist = library->findCollectionById (id);

        if (artist == nullptr)
            return;

        source = getLibrarySourceName (artist->m_libraryLocation);
    }

    int status = kStatusDone;
    onArtistRequested (id, "0", "1000", "0", "0", {}, source, status, false);
}

void OrvaneRemoteManager::onArtistRequested (const juce::String& id, const juce::String& index,
                                             const juce::String& count, const juce::String& sortBy,
                                             const juce::String& reverseSort, const juce::StringArray& years,
                                             const juce::String& source, int& status, bool infoMode)
{
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (! host->isStartupComplete() || library == nullptr || server == nullptr)
    {
        status = kStatusNotFound;
        return;
    }

    status = kStatusDone;

    if (id.isEmpty())
        return;

    auto known = false;
    auto location = 0, lists = 0;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if (auto* artist = library->findCollectionById (id))
        {
            known = true;
            location = artist->m_libraryLocation;
            lists = (int) artist->getTrackLists().size();
        }
    }

    // An artist of a service that the library does not hold yet is fetched into
    // a collection of its own and filed once it is filled.
    if (! known)
    {
        auto fetched = LibraryRoutes::fetchServiceArtist (*library, id, source);

        if (fetched == nullptr)
        {
            status = kStatusNotFound;
            return;
        }

        const juce::ScopedLock lock (library->getLibraryLock());
        location = fetched->m_libraryLocation;
        lists = (int) fetched->getTrackLists().size();
        LibraryRoutes::fileServiceArtist (*library, std::move (fetched));
    }

    const auto first = juce::jmax (0, readLeadingInt (index));
    auto wanted = readLeadingInt (count);

    if (location == kSourceQobuz && lists == 0)
    {
        if (auto filled = LibraryRoutes::fetchServiceArtist (*library, id, "qobuz"))
        {
            const juce::ScopedLock lock (library->getLibraryLock());

            if (auto* artist = library->findCollectionById (id))
                for (auto& list : filled->getTrackLists())
                    artist->getTrackLists().push_back (std::move (list));
        }

        wanted = -1;
    }
    else if (location == kSourceTidal && lists <= first)
    {
        OFPPlaylistCollection* artist = nullptr;

        {
            const juce::ScopedLock lock (library->getLibraryLock());

            if ((artist = library->findCollectionById (id)) != nullptr)
                artist->m_scannerOffset = first;
        }

        startRemoteCall();
        library->loadTidalArtistNow (artist, true);
        // The fetch has ended here: nothing else reports it.
        writeLibraryMessage (kRemoteCalling, 0);
        wanted = -1;
    }

    std::vector<AlbumImpl*> ordered;
    RecordBatch<AlbumImpl, Album> records;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* artist = library->findCollectionById (id);

        if (artist == nullptr)
            return;

        const auto& albums = artist->getTrackLists();
        const auto end = wanted < 0 ? (juce::int64) albums.size()
                                    : juce::jmin ((juce::int64) albums.size(), (juce::int64) first + wanted);
        const auto artistName = utf8Text (artist->Name);
        const auto artistUuid = utf8Text (artist->getUuidText());
        const auto sourceName = getLibrarySourceName (artist->m_libraryLocation);

        for (auto i = (juce::int64) first; i < end; ++i)
        {
            auto& album = *albums[(size_t) i];

            if (! years.isEmpty() && ! years.contains (album.getYear()))
                continue;

            auto& record = records.add (std::make_unique<AlbumImpl> (kRemoteSourceLocal, utf8Text (album.getUuidText()).c_str()));
            fillAlbumRecord (record, album, library);
            record.setName (utf8Text (album.getName()).c_str());
            record.setArtistName (artistName.c_str());
            record.setArtistId (artistUuid.c_str());
            record.setArtwork (utf8Text (library->getTrackListArtwork (&album, false, true)).c_str());
            record.setLibraryLocation (sourceName);
            ordered.push_back (&record);
        }
    }

    if ((sortBy == "2" || sortBy == "3") && ordered.size() <= kMaxSortedArtistAlbums)
        sortAlbumRecordsByArtistThenName (ordered, readFlag (reverseSort));

    std::vector<Album*> reply (ordered.begin(), ordered.end());

    if (infoMode)
        server->getLibraryService()->setArtistInfoAlbums (reply, (int) reply.size());
    else
        server->getLibraryService()->setAlbums (reply);
}

//==============================================================================
// Moods and genres.

void OrvaneRemoteManager::onMoodRequested (const juce::String& id)
{
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (library == nullptr || server == nullptr || id.isEmpty())
        return;

    OFPPlaylistCollection* moods = nullptr;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        moods = LibraryRoutes::serviceNode (*library, false, kKindMoods);
        const auto place = moods != nullptr ? indexOfChild (*moods, id) : -1;

        if (place < 0)
            return;

        // The genre scanner fetches the playlists of the mood selected in "Moods".
        moods->setSelectedPlaylist (place);
    }

    library->scanTidalGenreNow ({ moods });
    RecordBatch<PlaylistImpl, Playlist> records;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* mood = library->findCollectionById (id);

        if (mood == nullptr)
            return;

        for (auto& list : mood->getTrackLists())
        {
            auto& record = records.add (std::make_unique<PlaylistImpl> (kSourceOfMood, utf8Text (list->getUuidText()).c_str()));
            record.setName (utf8Text (list->getName()).c_str());
            record.setArtwork (utf8Text (pictureOf (*list)).c_str());
            record.setArtworkId (utf8Text (list->getUuidText()).c_str());
            record.setDuration (list->m_duration);
            record.setTrackCount (list->m_numTracks);
            record.setLibraryLocation (getLibrarySourceName (list->m_libraryLocation));
        }
    }

    server->getLibraryService()->setPlaylists (records.pointers());
}

void OrvaneRemoteManager::onGenreRequested (int index, int count, const juce::String& id)
{
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (library == nullptr || server == nullptr || id.isEmpty())
        return;

    OFPPlaylistCollection* genres = nullptr;
    OFPPlaylistCollection* playlistRoot = nullptr;
    OFPPlaylistCollection* albumRoot = nullptr;
    OFPPlaylistCollection* genrePlaylists = nullptr;
    OFPPlaylistCollection* genreAlbums = nullptr;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        genres = LibraryRoutes::serviceNode (*library, false, kKindGenres);
        const auto place = genres != nullptr ? indexOfChild (*genres, id) : -1;

        if (place < 0)
            return;

        // The genre set: "Playlists" and "Albums" hold a node per genre in the
        // genres' order (the nodes the window's genre scan fills too), each
        // with its genre's path.
        playlistRoot = &LibraryRoutes::findOrCreateServiceNode (*library, false, kKindGenrePlaylists);
        albumRoot = &LibraryRoutes::findOrCreateServiceNode (*library, false, kKindGenreAlbums);
        library->alignTidalGenreNodes (*genres, *playlistRoot, *albumRoot);
        genrePlaylists = playlistRoot->getChildren()[(size_t) place].get();
        genreAlbums = albumRoot->getChildren()[(size_t) place].get();
    }

    // The pages up to the end of what the phone asked for, on this thread.
    const auto upTo = (int) juce::jlimit ((juce::int64) 0, (juce::int64) std::numeric_limits<int>::max(),
                                          (juce::int64) juce::jmax (0, index) + juce::jmax (0, count));
    library->loadTidalCollectionPagesByPath (genrePlaylists, upTo);
    library->loadTidalCollectionPagesByPath (genreAlbums, upTo);

    GenreImpl record (id.toRawUTF8());
    RecordBatch<PlaylistImpl, Playlist> playlistRecords;
    RecordBatch<AlbumImpl, Album> albumRecords;

    {
        // Looked up again: the tree may have changed while the pages came.
        const juce::ScopedLock lock (library->getLibraryLock());
        genres = LibraryRoutes::serviceNode (*library, false, kKindGenres);
        playlistRoot = LibraryRoutes::serviceNode (*library, false, kKindGenrePlaylists);
        albumRoot = LibraryRoutes::serviceNode (*library, false, kKindGenreAlbums);
        const auto place = genres != nullptr ? indexOfChild (*genres, id) : -1;

        if (place < 0 || playlistRoot == nullptr || albumRoot == nullptr
            || place >= (int) playlistRoot->getChildren().size() || place >= (int) albumRoot->getChildren().size())
            return;

        auto& genre = *genres->getChildren()[(size_t) place];
        record.setName (utf8Text (genre.Name).c_str());
        record.setArtwork (utf8Text (pictureOf (genre)).c_str());
        record.setArtworkId (id.toRawUTF8());

        for (auto& list : playlistRoot->getChildren()[(size_t) place]->getTrackLists())
            fillPlaylistRecord (playlistRecords.add (std::make_unique<PlaylistImpl> (kSourceOfGenre, utf8Text (list->getUuidText()).c_str())),
                                *list, library);

        for (auto& list : albumRoot->getChildren()[(size_t) place]->getTrackLists())
            fillAlbumRecord (albumRecords.add (std::make_unique<AlbumImpl> (kSourceOfGenre, utf8Text (list->getUuidText()).c_str())),
                             *list, library);
    }

    record.setPlaylists (playlistRecords.pointers());
    record.setAlbums (albumRecords.pointers());
    server->getLibraryService()->setGenre (&record);
}

//==============================================================================
// Edits of the user's Tidal lists.

void OrvaneRemoteManager::onAddToPlaylistRequested (const juce::String& playlistId, const juce::String& itemId)
{
    int result = 0;

    if (auto* library = host->getPlaylistManager())
        library->addItemToPlaylist (playlistId, itemId, result);
}

void OrvaneRemoteManager::onAddToMyMusicType3 (const juce::String& id)
{
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return;

    CTrackList* list = nullptr;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        list = library->findTrackListById (id);
    }

    if (list == nullptr)
        return;

    startRemoteCall();
    library->addTidalFavorite (list);
}

void OrvaneRemoteManager::onCreatePlaylistRequested (const juce::String& name)
{
    auto* library = host->getPlaylistManager();

    if (library == nullptr || name.trim().isEmpty())
        return;

    bool empty = false;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        empty = library->getCollections().empty();
    }

    if (empty)
        library->insertTopLevelCollection (name, -1);

    library->createTidalPlaylist (name);
}

void OrvaneRemoteManager::onDeletePlaylistRequested (const juce::String& id)
{
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return;

    CTrackList* list = nullptr;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        list = library->findTrackListById (id);
    }

    if (list != nullptr)
        library->removeTidalList (list, 0);
}
