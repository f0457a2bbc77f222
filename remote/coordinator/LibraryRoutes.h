// What the library's list and item routes share: the service nodes found by
// kind (their names changed over time, their kinds did not) and the track record
// of a list's reply.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

class CTrack;
class CTrackList;
class OFPPlaylistCollection;
class OFPPlaylistManager;
class TrackImpl;

// Any thread; the caller holds the library lock.
namespace LibraryRoutes
{
// The top-level "Tidal" (or "Qobuz") collection; null when there is none.
OFPPlaylistCollection* serviceRoot (OFPPlaylistManager& library, bool qobuz);
// A node of that kind under the service's root (its own children first).
OFPPlaylistCollection* serviceNode (OFPPlaylistManager& library, bool qobuz, int kind);
CTrackList* serviceList (OFPPlaylistManager& library, bool qobuz, int kind);
// The node of that kind, made with the category's name when it is missing.
OFPPlaylistCollection& findOrCreateServiceNode (OFPPlaylistManager& library, bool qobuz, int kind);
// The name a node of that kind is made with.
juce::String nameOfNode (int kind);
// An artist of a service that the library does not hold, fetched with its
// albums into a collection of its own: "tidal" with a Tidal account, "qobuz"
// with a Qobuz account. Null when neither applies or the service failed. Blocks
// for the service; the caller holds no lock.
std::unique_ptr<OFPPlaylistCollection> fetchServiceArtist (OFPPlaylistManager& library, const juce::String& artistId,
                                                           const juce::String& service);
// Files a fetched artist under its service's artists (caller holds the lock).
OFPPlaylistCollection& fileServiceArtist (OFPPlaylistManager& library, std::unique_ptr<OFPPlaylistCollection> artist);
// A track of a list by the track rule, with the library's artwork for it.
void fillListTrackRecord (TrackImpl& record, CTrack& track, OFPPlaylistManager& library);

// The service's favourite lists (Tidal's with a Tidal account, Qobuz's with a
// Qobuz account), fetched once after the start and once after each sign-in or
// sign-out: an item shown before any favourites list was opened (a search
// result, a page opened from one) then says truly whether it is a favourite.
// Blocks for the service; callers meanwhile wait for the same fetch. The
// caller holds no lock.
void learnFavourites (OFPPlaylistManager& library, bool qobuz);
// The next learnFavourites fetches again (the account changed).
void forgetLearnedFavourites (bool qobuz);
// Held by a fetch of Qobuz's favourite lists from its request to its commit,
// and by a favourite's addition or removal: a fetch that began before the
// change does not land after it and undo it. Taken before the library lock.
std::mutex& qobuzFavouritesLock();
} // namespace LibraryRoutes
