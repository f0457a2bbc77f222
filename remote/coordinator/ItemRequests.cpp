// One library item for the web interface: the tracks of an album or playlist,
// the record of an album or playlist, and which files outside the web root the
// server may send (the tracks and their pictures).
#include "remote/OrvaneRemoteManager.h"

#include "library/OFPArtworkManager.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"
#include "remote/coordinator/LibrarySorting.h"

#include <algorithm>
#include <initializer_list>
#include <iostream>

namespace
{
constexpr int kStatusDone = 0;
constexpr int kStatusNotFound = 1;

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

    // A copy that shares the tracks, so the sort leaves the library's list alone.
    CTrackList copy;

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* list = library->findTrackListById (id);

        if (list == nullptr)
        {
            std::cout << "OR: onAlbumRequested, ERROR Playlist not found: " << id << std::endl;
            status = kStatusNotFound;
            return;
        }

        for (const auto& track : list->getTrackVector())
            copy.addTrack (track);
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
            record.setArtwork (library->getTrackArtwork (track.get(), false).toRawUTF8());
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

    if (server != nullptr)
        publishListRecord<PlaylistImpl> (*host, id, status, fillPlaylistRecord,
                                         [&] (PlaylistImpl& r) { server->getLibraryService()->setPlaylistInfo ({ &r }, 1); });
    else
        status = kStatusNotFound;
}

// Albums of the streaming services that the library does not hold are not
// fetched in this program: only the library's own albums are found.
void OrvaneRemoteManager::onGetAlbumInfo (const juce::String& id, const juce::String&, int& status)
{
    auto server = getCoordinator();

    if (server != nullptr)
        publishListRecord<AlbumImpl> (*host, id, status, fillAlbumRecord,
                                      [&] (AlbumImpl& r) { server->getLibraryService()->setAlbumInfo ({ &r }, 1); });
    else
        status = kStatusNotFound;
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
