// The REST server's item records made from the library's objects: how a track,
// a playlist or an album is described to the web interface and the remotes.
#pragma once

#include "engine/CTrackList.h"
#include "remote/OrvaneLibraryItems.h"

class OFPPlaylistCollection;
class OFPPlaylistManager;

#include <memory>
#include <vector>

// Any thread; fills only the records and reads only the objects it is given.
// The fills that ask the library for artwork (which may note the image found on
// the item) run under the library lock.

// Record source codes: the list family an item is shown in.
constexpr int kRemoteSourceLocal = 4;
constexpr int kRemoteSourcePlaceholder = 8;

// The source code a record made from a list of that kind carries.
int remoteSourceForKind (int kind);

// A track's record by the general rule (description, or title, artist and album
// each followed by a line break, as "info"). With `library`, a local track's
// artwork is the library's look-up (the artwork index, the file's embedded
// picture, the default picture), which notes what it finds on the track, and
// a service's track says whether it is a favourite: under the library lock.
// Without it, only a picture already extracted.
void fillTrackRecord (TrackImpl& record, const CTrack& track, OFPPlaylistManager* library = nullptr);

// A track's record as the track pages show it (the description as "info", the
// uuid as the artwork key), with the artwork the library found for it.
void fillTrackPageRecord (TrackImpl& record, const CTrack& track, const juce::String& artwork);

// A playlist, an album (a list of an album collection) and an artist (a
// collection of albums); `library` gives the artwork (none: no artwork) and
// tells a favourite of the user's at the item's service.
void fillPlaylistRecord (PlaylistImpl& record, CTrackList& list, OFPPlaylistManager* library);
void fillAlbumRecord (AlbumImpl& record, CTrackList& list, OFPPlaylistManager* library);
void fillArtistRecord (ArtistImpl& record, OFPPlaylistCollection& artist, OFPPlaylistManager* library);

// Placeholders that stand in for an empty list: "No More Tracks", "No Artist",
// "No Playlists", "No Album" and "User not logged to account" (the last two
// carry the request's source).
std::unique_ptr<TrackImpl> makeNoMoreTracksRecord();
std::unique_ptr<ArtistImpl> makeNoArtistRecord();
std::unique_ptr<PlaylistImpl> makeNoPlaylistRecord();
std::unique_ptr<AlbumImpl> makeNoAlbumRecord (int source);
std::unique_ptr<AlbumImpl> makeNotLoggedInRecord (int source);

// Whether an account of the streaming service is set up (a user name is stored);
// no service is asked.
bool hasTidalAccount();
bool hasQobuzAccount();

// Owns the records of one reply and hands the server the plain pointers.
template <typename Record, typename Base>
class RecordBatch
{
public:
    Record& add (std::unique_ptr<Record> record)
    {
        records.push_back (std::move (record));
        return *records.back();
    }

    std::vector<Base*> pointers() const
    {
        std::vector<Base*> result;
        result.reserve (records.size());

        for (const auto& record : records)
            result.push_back (record.get());

        return result;
    }

    size_t size() const noexcept { return records.size(); }

private:
    std::vector<std::unique_ptr<Record>> records;
};
