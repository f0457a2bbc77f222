// The user's favourites at Tidal and Qobuz as the web interface meets them: an
// item of a service is a favourite when the service's id of it is among the
// favourite lists the library holds, whichever list the item was shown in.
#pragma once

#include <juce_core/juce_core.h>

class CTrack;
class CTrackList;
class OFPPlaylistCollection;
class OFPPlaylistManager;

// Any thread; the caller holds the library lock.
namespace Favourites
{
// The list kinds of the Qobuz favourite tracks and artists.
constexpr int kQobuzFavouriteTracks = 60;
constexpr int kQobuzFavouriteArtists = 62;

// What an item is at its service: a track, an album, an artist or a playlist
// that the user can make a favourite of (not the user's own playlist, not a
// local item), with the service's id of it.
struct Item
{
    enum class Type
    {
        none,
        track,
        album,
        artist,
        playlist
    };

    Type type = Type::none;
    bool qobuz = false;
    juce::String serviceId;

    bool isValid() const noexcept { return type != Type::none && serviceId.isNotEmpty(); }
};

Item of (const CTrack& track);
Item of (const CTrackList& list);
Item of (const OFPPlaylistCollection& artist);
// The track, list or collection with that uuid.
Item findById (OFPPlaylistManager& library, const juce::String& id);

// 1 a favourite, 0 not one, -1 an item no favourite can be made of.
int stateOf (OFPPlaylistManager& library, const Item& item);

// The favourite lists of Qobuz lose the item (once the service removed it).
void forgetQobuzFavourite (OFPPlaylistManager& library, const Item& item);
} // namespace Favourites
