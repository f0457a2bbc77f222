// The user's Tidal favourites removed by their Tidal id: the interface shows a
// favourite in many lists (an album's page, a search, the featured lists), each
// holding its own copy, and the removal reaches the service whichever copy the
// user acted on.
#include "library/OFPPlaylistManager.h"

#include "app/KavelConstants.h"
#include "library/OFPPlaylistCollection.h"
#include "services/tidal/COFPPlaylistRemoveTidal.h"

namespace
{
constexpr int kFavouriteTracks = 29;
constexpr int kFavouriteAlbums = 28;
constexpr int kFavouriteArtists = 27;
constexpr int kFavouritePlaylists = 26;
constexpr int kOwnPlaylists = 25;
} // namespace

bool OFPPlaylistManager::removeTidalFavouriteById (int kind, const juce::String& tidalId)
{
    if (tidalId.isEmpty())
        return false;

    // A load of the user's lists that began before the removal reached the
    // service would bring the favourite back when it lands: the removal waits
    // for it, and loads after it get the lists without the favourite.
    const juce::ScopedLock pages (tidalPageLock());

    // What the DELETE names, made apart from the tree.
    COFPPlaylistRemoveTidal operation (this);
    CTrackList list;
    OFPPlaylistCollection artist (this);

    switch (kind)
    {
        case kFavouriteTracks:
        {
            CTrack::Ptr track (new CTrack());
            track->setTidalId (tidalId);
            track->m_libraryLocation = kSourceTidal;
            operation.setTrackRequest (track, nullptr, kFavouriteTracks);
            break;
        }
        case kFavouriteAlbums:
        case kFavouritePlaylists:
            list.m_libraryLocation = kSourceTidal;

            if (kind == kFavouriteAlbums)
                list.setTidalAlbumId (tidalId);
            else
                list.setTidalPlaylistUuid (tidalId);

            operation.loginAndSetRequest (&list, nullptr, {}, nullptr, 0, 0, false, {});
            break;
        case kFavouriteArtists:
            artist.ArtistId = tidalId;
            artist.m_libraryLocation = kSourceTidal;
            operation.loginAndSetRequest (nullptr, &artist, {}, nullptr, 0, 0, false, {});
            break;
        default:
            return false;
    }

    operation.m_changeKind = kind;
    operation.run();

    if (! operation.m_result.load())
        return false;

    // The favourite leaves the user's lists; what is taken out stays alive, as
    // a request thread may still hold it.
    std::vector<std::unique_ptr<OFPPlaylistCollection>> goneChildren;
    std::vector<std::unique_ptr<CTrackList>> goneLists;
    {
        const juce::ScopedLock sl (m_libraryLock);

        for (auto& top : m_collections)
        {
            if (top->m_playlistId != kKindTidal)
                continue;

            for (auto& favourites : top->getTrackLists())
            {
                if (kind != kFavouriteTracks || favourites->m_playlistId != kFavouriteTracks)
                    continue;

                auto& tracks = favourites->getTrackVector();
                tracks.erase (std::remove_if (tracks.begin(), tracks.end(), [&] (auto& t) { return t->getTidalId() == tidalId; }),
                              tracks.end());
                favourites->noteTracksChanged();
                favourites->m_numTracks = favourites->getNumTracks();
            }

            for (auto& node : top->getChildren())
            {
                const auto nodeKind = node->m_playlistId;

                if (kind == kFavouriteArtists && nodeKind == kFavouriteArtists)
                {
                    auto& children = node->getChildren();

                    for (auto it = children.begin(); it != children.end();)
                    {
                        if ((*it)->ArtistId == tidalId)
                        {
                            goneChildren.push_back (std::move (*it));
                            it = children.erase (it);
                        }
                        else
                        {
                            ++it;
                        }
                    }
                }

                const auto listNode = (kind == kFavouriteAlbums && nodeKind == kFavouriteAlbums)
                                   || (kind == kFavouritePlaylists && (nodeKind == kFavouritePlaylists || nodeKind == kOwnPlaylists));

                if (! listNode)
                    continue;

                auto& lists = node->getTrackLists();

                for (auto it = lists.begin(); it != lists.end();)
                {
                    const auto matches = kind == kFavouriteAlbums ? (*it)->getTidalAlbumId() == tidalId
                                                                  : (*it)->getTidalPlaylistUuid() == tidalId && (*it)->m_playlistId != kOwnPlaylists;

                    if (matches)
                    {
                        goneLists.push_back (std::move (*it));
                        it = lists.erase (it);
                    }
                    else
                    {
                        ++it;
                    }
                }
            }
        }
    }

    retireTidalItems (std::move (goneChildren), std::move (goneLists));
    m_tidalChanged = true;
    stampChanges (kind == kFavouriteTracks, kind == kFavouriteArtists, kind == kFavouriteAlbums, kind == kFavouritePlaylists);
    sendChangeMessage();
    return true;
}
