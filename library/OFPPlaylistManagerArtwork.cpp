// Artwork of library items for the interface, and the relinking of playlist
// covers after an import.
#include "library/OFPPlaylistManager.h"

#include "audio/KavelLocalFileScanner.h"
#include "library/OFPArtworkManager.h"

namespace
{
bool fileExists (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

bool somethingAt (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists();
}

bool isWeb (const juce::String& text) { return juce::URL::isProbablyAWebsiteURL (text); }

// A thumbnail of the artwork cache that a crash cut short counts as missing.
bool isCutShort (const juce::String& path) { return fileExists (path) && ! isWholeThumbnailFile (path); }
} // namespace

juce::String OFPPlaylistManager::getTrackArtwork (CTrack* track, bool thumbnail)
{
    const auto defaultArt = OFPArtworkManager::getDefaultTrackArtFile();

    if (track == nullptr)
        return defaultArt;

    const auto file = track->getFile();
    const auto web = isWeb (file);
    const auto localExists = ! web && fileExists (file);

    if (! track->m_containsArtwork
        && (! localExists || juce::File (file).getLastModificationTime().toMilliseconds() == track->Timestamp))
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
    {
        // The pictures are gone: the file's own tags or a cover beside it stand in.
        KavelLocalFileScanner scanner;
        // The single-file mode leaves the scan logs of the last folder scan alone.
        scanner.setFile (file);
        scanner.setBatchLimit (1);
        scanner.run();
        CTrackList found;
        makeTracksFromMetadata (scanner.getResults(), found, false);
        scanner.clearResults();

        if (auto* first = found.getTrack (0))
        {
            track->setLocalImageFile (first->getLocalImageFile());
            track->setLocalThumbImageFile (first->getLocalThumbImageFile());
            track->m_containsArtwork = first->m_containsArtwork;
        }
    }

    const auto image = fileExists (track->getLocalImageFile()) ? track->getLocalImageFile() : defaultArt;
    const auto thumb = isWholeThumbnailFile (track->getLocalThumbImageFile()) ? track->getLocalThumbImageFile() : defaultArt;
    return thumbnail ? thumb : image;
}

juce::String OFPPlaylistManager::getTrackListArtwork (CTrackList* list, bool album, bool thumbnail)
{
    const auto defaultArt = album ? OFPArtworkManager::getDefaultAlbumArtFile() : OFPArtworkManager::getDefaultPlaylistArtFile();

    if (list == nullptr)
        return defaultArt;

    if (list->getArtworkUrl().isNotEmpty())
        return list->getArtworkUrl();

    auto p = thumbnail ? list->getLocalThumbImageFile() : list->getLocalImageFile();
    const auto consult = (thumbnail && list->getLocalImageFile() == list->getLocalThumbImageFile()) || p.isEmpty()
                         || (! isWeb (p) && ! somethingAt (p)) || isCutShort (p) || p == defaultArt;

    if (consult)
    {
        const auto trackDefault = OFPArtworkManager::getDefaultTrackArtFile();

        for (int i = 0; i < list->getNumTracks(); ++i)
        {
            auto* track = list->getTrack (i);
            const auto r = getTrackArtwork (track, thumbnail);

            if (r != trackDefault)
            {
                list->setLocalImageFile (track->getLocalImageFile());
                list->setLocalThumbImageFile (track->getLocalThumbImageFile());
                p = r;
                break;
            }
        }
    }

    if (p.isEmpty() || (! isWeb (p) && ! fileExists (p)) || isCutShort (p))
        p = defaultArt;

    return p;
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
    if (p.isEmpty() || (! isWeb (p) && ! fileExists (p)) || isCutShort (p))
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
            std::vector<std::unique_ptr<CTrackList>> albums;

            if (searchLocalAlbums (track->getAlbum(), albums) && albums.back()->getNumTracks() > 0)
            {
                track->setAlbumId (albums.back()->getTrack (0)->getAlbumId());
                track->setArtistId (albums.back()->getTrack (0)->getArtistId());
            }
        }
    }
}
