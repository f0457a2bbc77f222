// Telling the user's favourites among the service items the library holds.
#include "remote/coordinator/Favourites.h"

#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "remote/coordinator/LibraryRoutes.h"

#include <algorithm>

namespace
{
// These kinds are the numbers serviceList and serviceNode take to find a favourite list. The
// numbers of the two services do not overlap, but the service is still passed beside them as a
// flag.
constexpr int kTidalFavouriteTracks = 29;
constexpr int kTidalFavouriteAlbums = 28;
constexpr int kTidalFavouriteArtists = 27;
constexpr int kTidalPlaylists = 26;
constexpr int kTidalOwnPlaylist = 25;
constexpr int kQobuzFavouriteAlbums = 61;
using Favourites::kQobuzFavouriteArtists;
using Favourites::kQobuzFavouriteTracks;

// The of overloads test this first, so that afterwards one flag is enough: a location that is not
// Qobuz must be Tidal.
bool isService (int location) { return location == kSourceTidal || location == kSourceQobuz; }

// A null list counts as holding nothing, so stateOf answers 0 for it, not -1. getTidalId is
// compared for Qobuz tracks too, since of takes the id of either service from it.
bool holdsTrack (const CTrackList* list, const juce::String& id)
{
    if (list != nullptr)
        for (const auto& track : list->getTrackVector())
            if (track->getTidalId() == id)
                return true;

    return false;
}

// The caller passes the test because albums are matched by album id alone, while playlists also
// need their kind checked.
template <typename Matches>
bool holdsList (const OFPPlaylistCollection* node, Matches matches)
{
    if (node != nullptr)
        for (const auto& list : node->getTrackLists())
            if (matches (*list))
                return true;

    return false;
}

// Looks at the node's direct children only; nothing deeper is searched.
bool holdsArtist (const OFPPlaylistCollection* node, const juce::String& id)
{
    if (node != nullptr)
        for (const auto& artist : node->getChildren())
            if (artist->ArtistId == id)
                return true;

    return false;
}
} // namespace

namespace Favourites
{
Item of (const CTrack& track)
{
    // The default Item has type none, so isValid is false and stateOf gives -1.
    if (! isService (track.m_libraryLocation))
        return {};

    return { Item::Type::track, track.m_libraryLocation == kSourceQobuz, track.getTidalId() };
}

Item of (const CTrackList& list)
{
    if (! isService (list.m_libraryLocation))
        return {};

    const auto qobuz = list.m_libraryLocation == kSourceQobuz;

    // The user's own playlists are edited and deleted, not favourites; Qobuz
    // keeps no favourite playlists.
    if (list.getTidalPlaylistUuid().isNotEmpty())
        return qobuz || list.m_playlistId == kTidalOwnPlaylist || list.m_playlistId == kKindQobuzPlaylist
                   ? Item {}
                   : Item { Item::Type::playlist, false, list.getTidalPlaylistUuid() };

    // A service list without a playlist uuid is taken for an album. If its album id is empty as
    // well, the item has a type but still fails isValid.
    return { Item::Type::album, qobuz, list.getTidalAlbumId() };
}

Item of (const OFPPlaylistCollection& artist)
{
    if (! isService (artist.m_libraryLocation))
        return {};

    return { Item::Type::artist, artist.m_libraryLocation == kSourceQobuz, artist.ArtistId };
}

// The first match decides: a local track found here returns the empty item at once, and lists and
// collections are not tried.
Item findById (OFPPlaylistManager& library, const juce::String& id)
{
    if (auto* track = library.findTrackByUuid (id))
        return of (*track);

    if (auto* list = library.findTrackListById (id))
        return of (*list);

    if (auto* artist = library.findCollectionById (id))
        return of (*artist);

    return {};
}

int stateOf (OFPPlaylistManager& library, const Item& item)
{
    // This also keeps an empty id out of the comparisons below, where it would equal the id of any
    // entry that has none.
    if (! item.isValid())
        return -1;

    const auto& id = item.serviceId;
    const auto qobuz = item.qobuz;

    switch (item.type)
    {
        case Item::Type::track:
            return holdsTrack (LibraryRoutes::serviceList (library, qobuz, qobuz ? kQobuzFavouriteTracks : kTidalFavouriteTracks), id)
                       ? 1 : 0;
        case Item::Type::album:
            return holdsList (LibraryRoutes::serviceNode (library, qobuz, qobuz ? kQobuzFavouriteAlbums : kTidalFavouriteAlbums),
                              [&] (const CTrackList& l) { return l.getTidalAlbumId() == id; }) ? 1 : 0;
        case Item::Type::artist:
            return holdsArtist (LibraryRoutes::serviceNode (library, qobuz, qobuz ? kQobuzFavouriteArtists : kTidalFavouriteArtists), id)
                       ? 1 : 0;
        // Only Tidal is searched, because of never makes a playlist item for Qobuz.
        case Item::Type::playlist:
        {
            // "My Playlists" holds the user's own playlists and the favourite ones.
            const auto favourite = [&] (const CTrackList& l) { return l.getTidalPlaylistUuid() == id && l.m_playlistId != kTidalOwnPlaylist; };
            return holdsList (LibraryRoutes::serviceNode (library, false, kTidalPlaylists), favourite)
                           || holdsList (LibraryRoutes::serviceNode (library, false, kTidalOwnPlaylist), favourite)
                       ? 1 : 0;
        }
        case Item::Type::none:
            break;
    }

    return -1;
}

// Changes only the lists in memory, and does nothing for a playlist. The item's qobuz flag is not
// tested, so the caller must pass a Qobuz item with a non-empty id.
void forgetQobuzFavourite (OFPPlaylistManager& library, const Item& item)
{
    const auto& id = item.serviceId;

    if (item.type == Item::Type::track)
    {
        if (auto* list = LibraryRoutes::serviceList (library, true, kQobuzFavouriteTracks))
        {
            auto& tracks = list->getTrackVector();
            tracks.erase (std::remove_if (tracks.begin(), tracks.end(), [&] (auto& t) { return t->getTidalId() == id; }), tracks.end());
            list->noteTracksChanged();
            list->m_numTracks = list->getNumTracks();
            // The total may exceed the tracks held. With 50 held of 200, removing one gives max
            // (49, 199) = 199; with 50 of 50 it gives 49.
            list->m_totalNumberOfItems = juce::jmax (list->getNumTracks(), list->m_totalNumberOfItems - 1);
        }
    }
    else if (item.type == Item::Type::album)
    {
        if (auto* node = LibraryRoutes::serviceNode (library, true, kQobuzFavouriteAlbums))
        {
            auto& lists = node->getTrackLists();
            // Unlike remove_if, the partition leaves the removed entries intact at the end, where
            // they can be moved out, and both parts keep their order.
            const auto gone = std::stable_partition (lists.begin(), lists.end(), [&] (auto& l) { return l->getTidalAlbumId() != id; });
            // Ownership must move out before the erase, which would otherwise destroy the lists at
            // once.
            std::vector<std::unique_ptr<CTrackList>> retired (std::make_move_iterator (gone), std::make_move_iterator (lists.end()));
            lists.erase (gone, lists.end());
            // Falls by what was really removed: 120 becomes 119 for one match and stays 120 for
            // none, never going below 0.
            node->m_totalNumberOfItems = juce::jmax (0, node->m_totalNumberOfItems - (int) retired.size());
            // A request thread may still hold what was taken out.
            library.retireTidalItems ({}, std::move (retired));
        }
    }
    else if (item.type == Item::Type::artist)
    {
        if (auto* node = LibraryRoutes::serviceNode (library, true, kQobuzFavouriteArtists))
        {
            auto& children = node->getChildren();
            // The same steps as for albums, but here whole artist collections are handed over, as
            // the first argument of retireTidalItems.
            const auto gone = std::stable_partition (children.begin(), children.end(), [&] (auto& c) { return c->ArtistId != id; });
            std::vector<std::unique_ptr<OFPPlaylistCollection>> retired (std::make_move_iterator (gone), std::make_move_iterator (children.end()));
            children.erase (gone, children.end());
            node->m_totalNumberOfItems = juce::jmax (0, node->m_totalNumberOfItems - (int) retired.size());
            library.retireTidalItems (std::move (retired), {});
        }
    }
}
} // namespace Favourites
