// Artwork of library items for the interface, and the relinking of playlist
// covers after an import.
#include "library/OFPPlaylistManager.h"

#include "audio/KavelLocalFileScanner.h"
#include "engine/TrackXmlText.h"
#include "library/NameOrder.h"
#include "library/OFPArtworkManager.h"

#include <cstring>
#include <optional>

#include <sys/stat.h>

namespace
{
// The local file a track's path names, or none for an empty or relative path.
std::optional<juce::File> localFileOf (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return std::nullopt;

    return juce::File (path);
}

// Whether a file (not a folder) is at the path and, for one, its status, from
// one status call.
std::optional<struct stat> statusOfFile (const std::optional<juce::File>& file)
{
    struct stat info {};

    if (! file.has_value() || ::stat (file->getFullPathName().toRawUTF8(), &info) != 0 || S_ISDIR (info.st_mode))
        return std::nullopt;

    return info;
}

bool fileExists (const juce::String& path) { return statusOfFile (localFileOf (path)).has_value(); }

bool somethingAt (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists();
}

// Texts shared by copies are equal without comparing their characters, and
// others by their bytes: the framework compares character by character, and
// the paths compared here share long beginnings (the home folder).
bool sameText (const juce::String& a, const juce::String& b)
{
    return a.getCharPointer() == b.getCharPointer() || std::strcmp (a.toRawUTF8(), b.toRawUTF8()) == 0;
}

// A thumbnail of the artwork cache that a crash cut short counts as missing.
bool isCutShort (const juce::String& path) { return fileExists (path) && ! isWholeThumbnailFile (path); }
} // namespace

juce::String OFPPlaylistManager::getTrackArtwork (CTrack* track, bool thumbnail)
{
    return trackArtwork (track, thumbnail, OFPArtworkManager::getDefaultTrackArtFile());
}

juce::String OFPPlaylistManager::trackArtwork (CTrack* track, bool thumbnail, const juce::String& defaultArt, FolderStatus* folder)
{
    if (track == nullptr)
        return defaultArt;

    const auto file = track->getFile();
    const auto web = TrackXmlText::isWebAddress (file);
    const auto local = web ? std::nullopt : localFileOf (file);
    const auto status = statusOfFile (local);
    const auto localExists = status.has_value();

    // The modification time as the framework gives it (whole seconds), as the scan recorded it.
    if (! track->m_containsArtwork && (! localExists || (juce::int64) status->st_mtime * 1000 == track->Timestamp))
        return defaultArt;

    if (web && track->getArtworkUrl().isNotEmpty())
        return track->getArtworkUrl();

    if (thumbnail && m_artworkManager != nullptr)
    {
        const juce::ScopedLock sl (m_artworkManager->getLock());

        if (auto* record = m_artworkManager->findArtwork (1, track->getTitle(), track->getArtist(), track->getAlbum()))
        {
            record->makeThumbnail();
            track->setLocalImageFile (record->getFilePath());
            track->setLocalThumbImageFile (record->getThumbFilepath());
        }
    }

    if (! web && ! (isWholeThumbnailFile (track->getLocalThumbImageFile()) && fileExists (track->getLocalImageFile())) && localExists)
        readPicturesFromFile (*track, *local, *status, folder);

    const auto image = fileExists (track->getLocalImageFile()) ? track->getLocalImageFile() : defaultArt;
    const auto thumb = isWholeThumbnailFile (track->getLocalThumbImageFile()) ? track->getLocalThumbImageFile() : defaultArt;
    return thumbnail ? thumb : image;
}

bool OFPPlaylistManager::FileStamp::operator== (const FileStamp& other) const noexcept
{
    return fileTime == other.fileTime && fileSize == other.fileSize && fileNode == other.fileNode && folderTime == other.folderTime
        && folderNode == other.folderNode;
}

void OFPPlaylistManager::readPicturesFromFile (CTrack& track, const juce::File& local, const struct stat& status, FolderStatus* folder)
{
    const auto file = track.getFile();
    const auto folderPath = local.getParentDirectory().getFullPathName();

    // The folder's status, once per list's look-up unless `fresh`.
    const auto folderStatus = [&folderPath, folder] (bool fresh) -> std::optional<struct stat> {
        if (! fresh && folder != nullptr && folder->path == folderPath)
            return folder->found ? std::optional<struct stat> (folder->status) : std::nullopt;

        struct stat ofFolder {};
        const auto found = ::stat (folderPath.toRawUTF8(), &ofFolder) == 0;

        if (folder != nullptr)
            *folder = { folderPath, found, ofFolder };

        return found ? std::optional<struct stat> (ofFolder) : std::nullopt;
    };

    // What a read finds depends on the file and on the folder's names (a cover
    // beside it): their modification times (to the nanosecond), the file's size
    // and both nodes say whether either changed.
    const auto stampOf = [&folderStatus] (const struct stat& ofFile, bool fresh) -> std::optional<FileStamp> {
        const auto found = folderStatus (fresh);

        if (! found.has_value())
            return std::nullopt;

        const auto& ofFolder = *found;
        const auto nanoseconds = [] (const timespec& t) { return (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec; };
        return FileStamp { nanoseconds (ofFile.st_mtim), (juce::int64) ofFile.st_size, (juce::int64) ofFile.st_ino,
                           nanoseconds (ofFolder.st_mtim), (juce::int64) ofFolder.st_ino };
    };

    const auto stamp = stampOf (status, false);

    if (stamp.has_value())
    {
        const std::lock_guard<std::mutex> lock (m_noPictureLock);

        if (const auto known = m_noPictureFiles.find (file); known != m_noPictureFiles.end() && known->second.stamp == *stamp)
        {
            if (known->second.track)
            {
                track.setLocalImageFile ({});
                track.setLocalThumbImageFile ({});
                track.m_containsArtwork = false;
            }

            return;
        }
    }

    KavelLocalFileScanner scanner;
    // The single-file mode leaves the scan logs of the last folder scan alone.
    scanner.setFile (file);
    scanner.setBatchLimit (1);
    scanner.run();
    CTrackList found;
    makeTracksFromMetadata (scanner.getResults(), found, false);
    scanner.clearResults();
    auto* first = found.getTrack (0);

    if (first != nullptr)
    {
        track.setLocalImageFile (first->getLocalImageFile());
        track.setLocalThumbImageFile (first->getLocalThumbImageFile());
        track.m_containsArtwork = first->m_containsArtwork;
    }

    // A read that a cancel cut short found nothing of the file; one that found a
    // picture gave the track its files, which the next look-up finds.
    const auto noPicture = first == nullptr || (first->getLocalImageFile().isEmpty() && first->getLocalThumbImageFile().isEmpty()
                                                && ! first->m_containsArtwork);

    // Both looked at again: either may have changed while the file was read.
    const auto after = statusOfFile (local);

    if (stamp.has_value() && noPicture && ! m_cancel.load() && after.has_value() && stampOf (*after, true) == stamp)
    {
        const std::lock_guard<std::mutex> lock (m_noPictureLock);
        m_noPictureFiles.insert_or_assign (file, NoPicture { *stamp, first != nullptr });
    }
}

juce::String OFPPlaylistManager::getTrackListArtwork (CTrackList* list, bool album, bool thumbnail)
{
    return trackListArtwork (list, album, thumbnail, nullptr);
}

juce::String OFPPlaylistManager::trackListArtwork (CTrackList* list, bool album, bool thumbnail, ArtworkAnswers* answers,
                                                   RecentEntries* entries)
{
    // The answers stand for the look-up of a playlist's thumbnail only.
    jassert (answers == nullptr || (! album && thumbnail));
    const auto defaults = answers != nullptr ? OFPArtworkManager::DefaultArtFiles { answers->trackDefault, {}, {}, answers->playlistDefault }
                                             : OFPArtworkManager::getDefaultArtFiles();
    const auto defaultArt = album ? defaults.album : defaults.playlist;

    if (list == nullptr)
        return defaultArt;

    if (list->getArtworkUrl().isNotEmpty())
        return list->getArtworkUrl();

    const auto exists = [answers] (const juce::String& path) { return answers != nullptr ? answers->fileExists (path) : fileExists (path); };
    const auto cutShort = [answers] (const juce::String& path) { return answers != nullptr ? answers->isCutShort (path) : isCutShort (path); };
    const auto web = [answers] (const juce::String& path) { return answers != nullptr ? answers->isWeb (path) : TrackXmlText::isWebAddress (path); };

    auto p = thumbnail ? list->getLocalThumbImageFile() : list->getLocalImageFile();
    const auto consult = (thumbnail && sameText (list->getLocalImageFile(), list->getLocalThumbImageFile())) || p.isEmpty()
                         || (! web (p) && ! (answers != nullptr ? answers->somethingAt (p) : somethingAt (p))) || cutShort (p)
                         || sameText (p, defaultArt);

    if (consult)
    {
        const auto& trackDefault = defaults.track;
        // The tracks of an album share a folder, looked at once for them all.
        FolderStatus folder;

        // The first track with a picture gives the list its files.
        const auto tookFrom = [&] (const CTrack& track, const juce::String& r) {
            if (sameText (r, trackDefault))
                return false;

            list->setLocalImageFile (track.getLocalImageFile());
            list->setLocalThumbImageFile (track.getLocalThumbImageFile());
            p = r;
            return true;
        };

        if (entries != nullptr)
        {
            jassert (answers != nullptr);

            for (auto& entry : *entries)
            {
                const auto r = answers->trackThumbnail (entry.shown(), [&entry]() -> CTrack& {
                    if (entry.own == nullptr)
                        entry.own = CTrack::createCopy (entry.source.get());

                    return *entry.own;
                });

                if (tookFrom (entry.shown(), r))
                    break;
            }
        }
        else
        {
            for (int i = 0; i < list->getNumTracks(); ++i)
            {
                auto* track = list->getTrack (i);

                if (tookFrom (*track, answers != nullptr ? answers->trackThumbnail (*track) : trackArtwork (track, thumbnail, trackDefault, &folder)))
                    break;
            }
        }
    }

    if (p.isEmpty() || (! web (p) && ! exists (p)) || cutShort (p))
        p = defaultArt;

    return p;
}

//==============================================================================
OFPPlaylistManager::ArtworkAnswers::ArtworkAnswers (OFPPlaylistManager& manager)
    : playlistDefault (OFPArtworkManager::getDefaultPlaylistArtFile()),
      trackDefault (OFPArtworkManager::getDefaultTrackArtFile()),
      m_manager (manager)
{
}

bool OFPPlaylistManager::ArtworkAnswers::FoundPaths::contains (const juce::String& path)
{
    // No path is found empty. The tracks of an album hold copies of one text
    // or equal texts of their own, asked in turn.
    if (last.isNotEmpty() && sameText (path, last))
        return true;

    if (paths.count (path) == 0)
        return false;

    last = path;
    return true;
}

void OFPPlaylistManager::ArtworkAnswers::FoundPaths::add (const juce::String& path)
{
    paths.insert (path);
    last = path;
}

void OFPPlaylistManager::ArtworkAnswers::FoundPaths::clear()
{
    paths.clear();
    last = {};
}

bool OFPPlaylistManager::ArtworkAnswers::fileExists (const juce::String& path)
{
    if (m_files.contains (path))
        return true;

    const auto exists = ::fileExists (path);

    if (exists)
        m_files.add (path);

    return exists;
}

bool OFPPlaylistManager::ArtworkAnswers::somethingAt (const juce::String& path)
{
    if (m_somethings.contains (path))
        return true;

    const auto exists = ::somethingAt (path);

    if (exists)
        m_somethings.add (path);

    return exists;
}

bool OFPPlaylistManager::ArtworkAnswers::isWholeThumbnail (const juce::String& path)
{
    if (m_wholeThumbnails.contains (path))
        return true;

    const auto whole = isWholeThumbnailFile (path);

    if (whole)
        m_wholeThumbnails.add (path);

    return whole;
}

bool OFPPlaylistManager::ArtworkAnswers::isWeb (const juce::String& text)
{
    // The kept text holds its characters, so an equal address is the same text.
    if (text.getCharPointer() != m_lastWebText.getCharPointer())
    {
        m_lastWebText = text;
        m_lastWebAnswer = TrackXmlText::isWebAddress (text);
    }

    return m_lastWebAnswer;
}

bool OFPPlaylistManager::ArtworkAnswers::isCutShort (const juce::String& path)
{
    return fileExists (path) && ! isWholeThumbnail (path);
}

// The paths of getTrackArtwork (thumbnail asked) that change nothing: a local
// file recorded without a picture that is gone or unchanged gives the default;
// one recorded with a picture whose files are there (the thumbnail whole), and
// which the artwork cache does not hold (the look-up would take the cache's
// files and make a thumbnail), gives its thumbnail.
OFPPlaylistManager::ArtworkAnswers::Kind OFPPlaylistManager::ArtworkAnswers::kindOf (const CTrack& track)
{
    const auto& file = track.getFileRef();

    // Each track's own file: the kept answer is for the list's paths.
    if (TrackXmlText::isWebAddress (file))
        return Kind::ask;

    if (! track.m_containsArtwork)
    {
        // The file's time as the framework gives it: whole seconds.
        const auto status = statusOfFile (localFileOf (file));
        const auto unchanged = ! status.has_value() || (juce::int64) status->st_mtime * 1000 == track.Timestamp;
        return unchanged ? Kind::noPicture : Kind::ask;
    }

    const auto& title = track.getTitleRef();
    const auto& artist = track.getArtistRef();

    // Without title and artist the cache's look-up may read a picture again.
    if (title.isEmpty() && artist.isEmpty())
        return Kind::ask;

    if (auto* cache = m_manager.m_artworkManager)
    {
        const juce::ScopedLock sl (cache->getLock());

        if (cache->findArtwork (1, title, artist, track.getAlbumRef()) != nullptr)
            return Kind::ask;
    }

    const auto& thumb = track.getLocalThumbImageFileRef();
    return ! sameText (thumb, trackDefault) && isWholeThumbnail (thumb) && fileExists (track.getLocalImageFileRef()) ? Kind::ownPicture
                                                                                                                 : Kind::ask;
}

juce::String OFPPlaylistManager::ArtworkAnswers::trackThumbnail (CTrack& track, const std::function<CTrack& ()>& own)
{
    auto known = m_kinds.find (&track);

    if (known == m_kinds.end())
        known = m_kinds.emplace (&track, std::make_pair (CTrack::Ptr (&track), kindOf (track))).first;

    switch (known->second.second)
    {
        case Kind::noPicture: return trackDefault;
        case Kind::ownPicture: return track.getLocalThumbImageFile();
        case Kind::ask: break;
    }

    m_kinds.clear();
    m_files.clear();
    m_somethings.clear();
    m_wholeThumbnails.clear();
    ++m_asked;
    return m_manager.getTrackArtwork (own != nullptr ? &own() : &track, true);
}

juce::String OFPPlaylistManager::getCollectionArtwork (OFPPlaylistCollection* collection, bool thumbnail)
{
    const auto defaultArt = OFPArtworkManager::getDefaultArtistArtFile();

    if (collection == nullptr)
        return defaultArt;

    if (collection->getArtworkUrl().isNotEmpty())
        return collection->getArtworkUrl();

    auto p = thumbnail ? collection->getLocalThumbImageFile() : collection->getLocalImageFile();
    const auto consult = (thumbnail && collection->getLocalImageFile() == collection->getLocalThumbImageFile()) || p.isEmpty()
                         || ! fileExists (p) || isCutShort (p) || p == defaultArt;

    if (consult)
    {
        const auto albumDefault = OFPArtworkManager::getDefaultAlbumArtFile();

        for (auto& list : collection->getTrackLists())
        {
            const auto r = getTrackListArtwork (list.get(), true, true);

            if (r != albumDefault)
            {
                collection->setLocalImageFile (list->getLocalImageFile());
                collection->setLocalThumbImageFile (list->getLocalThumbImageFile());
                p = r;
                break;
            }
        }
    }

    // A stored picture whose file is gone is never handed out.
    if (p.isEmpty() || (! TrackXmlText::isWebAddress (p) && ! fileExists (p)) || isCutShort (p))
        p = defaultArt;

    return p;
}

void OFPPlaylistManager::relinkLocalPlaylists()
{
    const juce::ScopedLock sl (m_libraryLock);

    if (m_collections.empty())
        return;

    for (auto& list : getLocalPlaylists()->getTrackLists())
    {
        for (int i = 0; i < list->getNumTracks(); ++i)
        {
            auto* track = list->getTrack (i);

            if (track->getLocalThumbImageFile().isEmpty())
                continue;

            if (! fileExists (track->getLocalThumbImageFile()) && m_artworkManager != nullptr)
            {
                if (auto* record = m_artworkManager->findArtwork (1, track->getTitle(), track->getArtist(), track->getAlbum()))
                {
                    track->setLocalImageFile (record->getFilePath());
                    track->setLocalThumbImageFile (record->getFilePath());
                }
            }

            list->setLocalImageFile (track->getLocalThumbImageFile());
            list->setLocalThumbImageFile (track->getLocalThumbImageFile());
        }

        for (int i = 0; i < list->getNumTracks(); ++i)
        {
            auto* track = list->getTrack (i);

            // The last album a search of the local albums finds by the track's
            // album, read where it lies: copying each match (every album, for
            // a track without one) took minutes for a large import's playlists.
            const CTrackList* album = nullptr;

            for (auto& candidate : getLocalAlbums()->getTrackLists())
                if (nameContains (candidate->getName(), track->getAlbum()) || nameContains (candidate->getDescription(), track->getAlbum()))
                    album = candidate.get();

            if (album != nullptr && album->getNumTracks() > 0)
            {
                track->setAlbumId (album->getTrack (0)->getAlbumId());
                track->setArtistId (album->getTrack (0)->getArtistId());
            }
        }
    }
}

//==============================================================================
bool OFPPlaylistManager::setCoverOfFolder (const juce::File& folder, const juce::File& image)
{
    const auto path = image.getFullPathName();
    bool any = false;

    {
        const juce::ScopedLock sl (m_libraryLock);

        const auto give = [&] (CTrackList& list, bool isAlbum) {
            bool holds = false;

            for (auto& track : list.getTrackVector())
            {
                if (juce::File::createFileWithoutCheckingPath (track->getFile()).getParentDirectory() != folder)
                    continue;

                holds = true;

                if (track->getLocalImageFile().isEmpty() || ! fileExists (track->getLocalImageFile()))
                {
                    track->setLocalImageFile (path);
                    track->setLocalThumbImageFile (path);
                    track->m_containsArtwork = true;
                }
            }

            if (holds && isAlbum && (list.getLocalImageFile().isEmpty() || ! fileExists (list.getLocalImageFile())))
            {
                list.setLocalImageFile (path);
                list.setLocalThumbImageFile (path);
            }

            any = any || holds;
        };

        // Albums are the lists of "Local Albums" and of each local artist.
        auto* localAlbums = getLocalAlbums();
        auto* localArtists = getLocalArtists();
        std::function<void (OFPPlaylistCollection&, bool)> visit = [&] (OFPPlaylistCollection& collection, bool albums) {
            for (auto& list : collection.getTrackLists())
                give (*list, albums);
            for (auto& child : collection.getChildren())
                visit (*child, &collection == localArtists || child.get() == localAlbums);
        };

        for (auto& collection : m_collections)
            visit (*collection, collection.get() == localAlbums);
    }

    if (any)
    {
        m_localChanged = 1;
        stampChanges (true, true, true, true);
        saveLibrary ("local", true);
        sendChangeMessage();
    }

    return any;
}
