// Searching the library from the web interface: one category (artists, albums,
// tracks or playlists) of the local library for a term, a page at a time.
#include "remote/OrvaneRemoteManager.h"

#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/ItemRecords.h"

namespace
{
constexpr int kStatusDone = 0;
constexpr int kStatusRefused = 1;

// The items from `index` (-1: the first) on, at most `count` (-1: the rest).
struct PageWindow
{
    size_t first = 0;
    size_t end = 0;

    PageWindow (const juce::String& index, const juce::String& count, size_t size)
    {
        const auto from = index.getIntValue();
        const auto many = count.getIntValue();
        first = (size_t) juce::jmax (0, from);
        end = many < 0 ? size : juce::jmin (size, first + (size_t) many);
        first = juce::jmin (first, end);
    }
};

template <typename Record, typename Base, typename Item, typename Fill>
std::vector<std::unique_ptr<Record>> recordsOf (const std::vector<Item>& found, const PageWindow& window, Fill fill)
{
    std::vector<std::unique_ptr<Record>> records;

    for (auto i = window.first; i < window.end; ++i)
    {
        auto record = std::make_unique<Record> (kRemoteSourceLocal, found[i]->getUuidText().toRawUTF8());
        fill (*record, *found[i]);
        records.push_back (std::move (record));
    }

    return records;
}

template <typename Base, typename Record>
std::vector<Base*> pointersOf (const std::vector<std::unique_ptr<Record>>& records)
{
    std::vector<Base*> pointers;

    for (const auto& record : records)
        pointers.push_back (record.get());

    return pointers;
}
} // namespace

void OrvaneRemoteManager::onSearchLocal (const juce::String& category, const juce::String& escapedTerm,
                                         const juce::String& index, const juce::String& count, int& status)
{
    const RequestScope scope (*this);
    status = kStatusRefused;
    auto* library = host->getPlaylistManager();
    auto server = getCoordinator();

    if (library == nullptr || server == nullptr)
        return;

    const auto term = juce::URL::removeEscapeChars (escapedTerm);
    const auto which = category.toLowerCase();
    auto* service = server->getLibraryService();

    // The searches hand back copies of the matches, which this request owns.
    if (which == "artists")
    {
        std::vector<std::unique_ptr<OFPPlaylistCollection>> found;
        library->searchLocalArtists (term, found);
        const juce::ScopedLock lock (library->getLibraryLock());
        const auto records = recordsOf<ArtistImpl, Artist> (found, PageWindow (index, count, found.size()),
                                                            [library] (ArtistImpl& r, OFPPlaylistCollection& c) { fillArtistRecord (r, c, library); });
        service->setSearchArtists (pointersOf<Artist> (records));
    }
    else if (which == "albums" || which == "playlists")
    {
        std::vector<std::unique_ptr<CTrackList>> found;

        if (which == "albums")
            library->searchLocalAlbums (term, found);
        else
            library->searchLocalPlaylists (term, found);

        const juce::ScopedLock lock (library->getLibraryLock());
        const PageWindow window (index, count, found.size());

        if (which == "albums")
            service->setSearchAlbums (pointersOf<Album> (recordsOf<AlbumImpl, Album> (
                found, window, [library] (AlbumImpl& r, CTrackList& l) { fillAlbumRecord (r, l, library); })));
        else
            service->setSearchPlaylists (pointersOf<Playlist> (recordsOf<PlaylistImpl, Playlist> (
                found, window, [library] (PlaylistImpl& r, CTrackList& l) { fillPlaylistRecord (r, l, library); })));
    }
    else if (which == "tracks" || which == "songs")
    {
        std::vector<CTrack::Ptr> found;
        library->searchLocalTracks (term, found);
        const auto records = recordsOf<TrackImpl, Track> (found, PageWindow (index, count, found.size()),
                                                          [] (TrackImpl& r, const CTrack& t) { fillTrackRecord (r, t); });
        service->setSearchTracks (pointersOf<Track> (records));
    }
    else
    {
        return;
    }

    status = kStatusDone;
}
