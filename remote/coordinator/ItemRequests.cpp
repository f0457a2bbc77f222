// One library item for the web interface: the tracks of an album or playlist
// (fetched from its service when the library lacks them), the record of an
// album, playlist or artist, an artist's years, a track's file shown in the
// file manager, a track's artwork, and which files outside the web root the
// server may send (the tracks and their pictures).
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/Favourites.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/LibraryRoutes.h"
#include "remote/coordinator/LibrarySorting.h"
#include "remote/coordinator/PlayerQueue.h"
#include "platform/Browser.h"
#include "remote/coordinator/RequestCodes.h"

#include <cpprest/json.h>

#include <algorithm>
#include <initializer_list>
#include <iostream>

namespace
{

// Whether the file starts as a JPEG, PNG, GIF, BMP or WebP image does.
bool holdsPicture (const juce::String& path)
{
    juce::FileInputStream in (juce::File::createFileWithoutCheckingPath (path));
    unsigned char head[12] = {};

    if (! in.openedOk() || in.read (head, (int) sizeof (head)) != (int) sizeof (head))
        return false;

    const auto startsWith = [&head] (std::initializer_list<unsigned char> bytes, size_t offset = 0) {
        return std::equal (bytes.begin(), bytes.end(), head + offset);
    };

    return startsWith ({ 0xff, 0xd8, 0xff }) || startsWith ({ 0x89, 'P', 'N', 'G' }) || startsWith ({ 'G', 'I', 'F', '8' })
        || startsWith ({ 'B', 'M' }) || (startsWith ({ 'R', 'I', 'F', 'F' }) && startsWith ({ 'W', 'E', 'B', 'P' }, 8));
}

// The order of an album's or playlist's tracks: empty text by title, 1 or 4 by
// disc and track numbers, 2 by album, 3 by artist, anything else as listed.
void sortItemTracks (CTrackList& list, const juce::String& sortBy, bool descending)
{
    if (sortBy.isEmpty())
    {
        sortTracksByTitle (list, descending);
        return;
    }

    switch (sortBy.getIntValue())
    {
        case kSortByTitle:
        case kSortByNumbers: sortTracksByNumbers (list, descending); break;
        case kSortByAlbum: sortTracksByAlbum (list, descending, false); break;
        case kSortByArtist: sortTracksByArtist (list, descending, false, false); break;
        default: break;
    }
}
} // namespace

namespace
{
constexpr int kKindArtistSearch = 19;

// An album of a service that the library does not hold, loaded into a list of
// its own and filed once the service has answered it: a Tidal album into "My Albums" (only
// when that node exists), a Qobuz album into "Favorite Albums". False when it
// could not be loaded.
bool fetchServiceAlbum (OFPPlaylistManager& library, const juce::String& albumId, bool qobuz)
{
    auto album = std::make_unique<CTrackList>();
    album->setTidalAlbumId (albumId);
    album->m_libraryLocation = qobuz ? kSourceQobuz : kSourceTidal;

    if (! qobuz)
    {
        {
            const juce::ScopedLock lock (library.getLibraryLock());

            if (LibraryRoutes::serviceNode (library, false, kKindMyAlbums) == nullptr)
                return false;
        }

        library.loadTidalAlbumTracks (album.get());
        album->setTidalETag ({});
    }
    else
    {
        OrvaneRemoteManager::loadQobuzTrackListTracks (*album);
    }

    // A Tidal album comes with its record (its tracks are loaded when it is
    // opened), a Qobuz album with its tracks; neither when the service does not
    // know the id.
    if (qobuz ? album->getNumTracks() == 0 : album->getName().isEmpty())
        return false;

    const juce::ScopedLock lock (library.getLibraryLock());
    auto* albums = qobuz ? &LibraryRoutes::findOrCreateServiceNode (library, true, kKindFavoriteAlbums)
                         : LibraryRoutes::serviceNode (library, false, kKindMyAlbums);

    if (albums == nullptr)
        return false;

    albums->getTrackLists().push_back (std::move (album));
    library.m_albumsChanged = true;
    return true;
}

// The favourites of the service an item comes from, before its record says
// whether it is one.
void learnFavouritesOf (OFPPlaylistManager& library, int location)
{
    if (location == kSourceTidal || location == kSourceQobuz)
        LibraryRoutes::learnFavourites (library, location == kSourceQobuz);
}

// The location of what a request fetches from the service it names.
int locationOfService (const juce::String& service)
{
    return service == "tidal" ? kSourceTidal : service == "qobuz" ? kSourceQobuz : 0;
}

// The list's location and number of tracks; false when no list has the id.
bool describeList (OFPPlaylistManager& library, const juce::String& id, int& location, int& tracks)
{
    const juce::ScopedLock lock (library.getLibraryLock());
    auto* list = library.findTrackListById (id);

    if (list == nullptr)
        return false;

    location = list->m_libraryLocation;
    tracks = list->getNumTracks();
    return true;
}
} // namespace

void OrvaneRemoteManager::onItemV2Requested (const juce::String& id, const juce::String&, const juce::String&,
                                             const juce::String& sortBy, const juce::String& reverseSort, int& status)
{
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (! host->isStartupComplete() || id.isEmpty() || library == nullptr || server == nullptr)
    {
        status = kStatusNotFound;
        return;
    }

    auto location = 0, tracks = 0;
    auto found = describeList (*library, id, location, tracks);

    // An album of the user's Tidal account that the library does not hold yet.
    if (! found && hasTidalAccount() && fetchServiceAlbum (*library, id, false))
        found = describeList (*library, id, location, tracks);

    if (! found)
    {
        std::cout << "OR: onAlbumRequested, ERROR Playlist not found: " << id << std::endl;
        status = kStatusNotFound;
        return;
    }

    learnFavouritesOf (*library, location);

    // The service did not give the tracks of a list the library holds without them.
    bool unanswered = false;

    if (tracks == 0)
    {
        CTrackList* list = nullptr;

        {
            const juce::ScopedLock lock (library->getLibraryLock());
            list = library->findTrackListById (id);
        }

        if (location == kSourceTidal)
        {
            startRemoteCall();
            unanswered = ! library->loadTidalTrackList (list, false);
        }
        else if (location == kSourceQobuz && list != nullptr)
        {
            unanswered = ! library->loadQobuzTrackListTracks (*list);
        }
    }

    // A copy that shares the tracks, so the sort leaves the library's list alone.
    CTrackList copy;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if (auto* list = library->findTrackListById (id))
            for (const auto& track : list->getTrackVector())
                copy.addTrack (track);
    }

    if (copy.getNumTracks() == 0 && unanswered)
    {
        // Not an album without tracks: the client says the service did not answer.
        status = kStatusServiceUnanswered;
        return;
    }

    if (copy.getNumTracks() == 0)
    {
        server->getLibraryService()->setTracks ({});
        clearPendingRequest();
        status = kStatusDone;
        return;
    }

    sortItemTracks (copy, sortBy, reverseSort.getIntValue() != 0);
    RecordBatch<TrackImpl, Track> records;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        for (const auto& track : copy.getTrackVector())
        {
            auto& record = records.add (std::make_unique<TrackImpl> (0, track->getUuidText().toRawUTF8()));
            fillTrackRecord (record, *track);
            record.setArtworkId (track->getUuidText().toRawUTF8());
            record.setFavorite (Favourites::stateOf (*library, Favourites::of (*track)));
            record.setArtwork (library->getTrackArtwork (track.get(), false).toRawUTF8());

            if (track->m_libraryLocation == kSourceQobuz)
            {
                record.setSampleRate (playbackRateOf (*track));
                record.setArtistId (track->getTidalArtistId().toRawUTF8());
                record.setAlbumId (track->getTidalAlbumId().toRawUTF8());
            }
        }
    }

    server->getLibraryService()->setTracks (records.pointers());
    status = kStatusDone;
}

// The record of one list of the library, handed to `publish`; status 1 when no
// list has the id.
template <typename Record, typename Fill, typename Publish>
static void publishListRecord (CoordinatorHost& host, const juce::String& id, int& status, Fill fill, Publish publish)
{
    status = kStatusNotFound;
    auto* library = host.getPlaylistManager();

    if (id.isEmpty() || library == nullptr)
        return;

    const juce::ScopedLock lock (library->getLibraryLock());

    if (auto* list = library->findTrackListById (id))
    {
        Record record (kRemoteSourceLocal, list->getUuidText().toRawUTF8());
        fill (record, *list, library);
        publish (record);
        status = kStatusDone;
    }
}

void OrvaneRemoteManager::onGetPlaylistInfo (const juce::String& id, int& status)
{
    auto server = getCoordinator();

    auto location = 0, tracks = 0;

    if (auto* library = host->getPlaylistManager(); library != nullptr && describeList (*library, id, location, tracks))
        learnFavouritesOf (*library, location);

    if (server != nullptr)
        publishListRecord<PlaylistImpl> (*host, id, status, fillPlaylistRecord,
                                         [&] (PlaylistImpl& r) { server->getLibraryService()->setPlaylistInfo ({ &r }, 1); });
    else
        status = kStatusNotFound;
}

// An album the library does not hold is fetched from the service named, when
// the user has an account there.
void OrvaneRemoteManager::onGetAlbumInfo (const juce::String& id, const juce::String& service, int& status)
{
    auto server = getCoordinator();
    auto* library = host->getPlaylistManager();
    status = kStatusNotFound;

    if (server == nullptr || library == nullptr || id.isEmpty())
        return;

    int location = 0, tracks = 0;

    // The favourites first: learning them rebuilds the user's lists that a
    // fetched album joins, which would drop an album fetched before.
    if (! describeList (*library, id, location, tracks))
        location = locationOfService (service);

    learnFavouritesOf (*library, location);

    if (! describeList (*library, id, location, tracks))
    {
        const auto tidal = service == "tidal" && hasTidalAccount();
        const auto qobuz = ! tidal && service == "qobuz" && hasQobuzAccount();

        if ((! tidal && ! qobuz) || ! fetchServiceAlbum (*library, id, qobuz))
            return;
    }

    publishListRecord<AlbumImpl> (*host, id, status, fillAlbumRecord,
                                  [&] (AlbumImpl& r) { server->getLibraryService()->setAlbumInfo ({ &r }, 1); });
}

void OrvaneRemoteManager::onGetArtistInfo (const juce::String& id, const juce::String& service, int& status)
{
    auto server = getCoordinator();
    auto* library = host->getPlaylistManager();
    status = kStatusDone;

    if (server == nullptr || library == nullptr || id.isEmpty())
        return;

    // The favourites first: learning them rebuilds "My Artists", which a fetched
    // artist joins and would leave again.
    {
        auto location = locationOfService (service);
        {
            const juce::ScopedLock lock (library->getLibraryLock());

            if (auto* artist = library->findCollectionById (id))
                location = artist->m_libraryLocation;
        }

        learnFavouritesOf (*library, location);
    }

    auto known = false, searchResult = false;

    {
        const juce::ScopedLock lock (library->getLibraryLock());

        if (auto* artist = library->findCollectionById (id))
        {
            known = true;
            // A Tidal artist (found by a search, a favourite, one of a list)
            // lacks the biography until it is asked for.
            auto* parent = library->findChildParent (artist);
            const auto tidal = artist->m_libraryLocation == kSourceTidal
                            || (parent != nullptr && (int) parent->m_playlistId == kKindArtistSearch);
            searchResult = tidal && artist->ArtistId.isNotEmpty() && artist->getDescription().isEmpty();
        }
    }

    // An artist that no service supplies is described from an empty collection
    // that stays outside the library.
    std::unique_ptr<OFPPlaylistCollection> outside;

    if (! known)
    {
        if (auto fetched = LibraryRoutes::fetchServiceArtist (*library, id, service))
        {
            const juce::ScopedLock lock (library->getLibraryLock());
            LibraryRoutes::fileServiceArtist (*library, std::move (fetched));
        }
        else
        {
            outside = std::make_unique<OFPPlaylistCollection> (library);
            outside->ArtistId = id;
        }
    }
    else if (searchResult)
    {
        OFPPlaylistCollection* artist = nullptr;

        {
            const juce::ScopedLock lock (library->getLibraryLock());
            artist = library->findCollectionById (id);
        }

        library->loadTidalArtist (artist, true);
    }

    const juce::ScopedLock lock (library->getLibraryLock());
    auto* artist = outside != nullptr ? outside.get() : library->findCollectionById (id);

    if (artist == nullptr)
        return;

    ArtistImpl record (kRemoteSourceLocal, artist->getUuidText().toRawUTF8());
    fillArtistRecord (record, *artist, library);
    server->getLibraryService()->setArtistInfoArtists ({ &record }, 1);
}

void OrvaneRemoteManager::onGetAvailableYearsForArtist (const juce::String& uuid, int& status)
{
    auto server = getCoordinator();
    auto* library = host->getPlaylistManager();
    status = kStatusNotFound;

    if (server == nullptr || library == nullptr || uuid.isEmpty())
        return;

    juce::StringArray years;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* artist = library->findCollectionById (uuid);

        if (artist == nullptr)
            return;

        for (const auto& album : artist->getTrackLists())
            if (album->getYear().isNotEmpty())
                years.addIfNotAlreadyThere (album->getYear());
    }

    status = kStatusDone;

    if (years.isEmpty())
        return;

    auto array = web::json::value::array();

    for (int i = 0; i < years.size(); ++i)
        array[(size_t) i] = web::json::value::string (years[i].toStdString());

    server->getLibraryService()->setAvailableYears (array.serialize().c_str());
}

void OrvaneRemoteManager::onShowTrackFile (const juce::String& uuid, int& status)
{
    auto* library = host->getPlaylistManager();
    status = kStatusNotFound;

    if (library == nullptr || uuid.isEmpty())
        return;

    juce::String path;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* track = library->findTrackByUuid (uuid);

        if (auto* list = library->findTrackListById (uuid); list != nullptr && list->getNumTracks() > 0)
            track = list->getTrack (0);

        // A streamed track has no file to show.
        if (track == nullptr || track->getTidalId().isNotEmpty())
            return;

        path = track->getFile();
    }

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);

    if (file.existsAsFile() && Browser::revealInFileManager (file))
        status = kStatusDone;
}

void OrvaneRemoteManager::onArtworkRequested (const juce::String& id)
{
    auto server = getCoordinator();
    auto* library = host->getPlaylistManager();

    if (server == nullptr)
        return;

    auto path = OFPArtworkManager::getDefaultTrackArtFile();

    if (library != nullptr)
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* track = library->findTrackByUuid (id);
        auto* artwork = library->getArtworkManager();

        if (track != nullptr && artwork != nullptr)
            if (auto* found = artwork->findArtwork (1, track->getTitle(), track->getArtist(), track->getAlbum()))
                path = found->getFilePath();
    }

    server->getLibraryService()->setArtwork (path.toRawUTF8(), id.toRawUTF8());
}

bool OrvaneRemoteManager::isFileServable (const juce::String& path)
{
    auto* library = host->getPlaylistManager();

    if (path.isEmpty() || library == nullptr)
        return false;

    auto* artwork = library->getArtworkManager();

    if (library->findTrackByFile (path) != nullptr || (artwork != nullptr && artwork->findArtworkByUrl (path) != nullptr))
        return true;

    // The pictures the library's records name: an embedded picture is stored
    // under a name of its own and has no address, and a cover beside the files
    // is not recorded at all. Only image files pass, so a picture path edited by
    // a client cannot expose any other file.
    return holdsPicture (path)
        && ((artwork != nullptr && artwork->findArtworkByFile (path) != nullptr) || library->findTrackByPicture (path) != nullptr);
}
