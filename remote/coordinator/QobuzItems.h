// Qobuz items in the library's model: the Qobuz client's records turned into
// tracks, track lists and artist collections, their remote records, and the
// mapping between Qobuz quality names and format ids.
#pragma once

#include "engine/CTrackList.h"
#include "remote/OrvaneLibraryItems.h"

#include <exception>
#include <optional>

struct QobuzAlbum;
struct QobuzArtist;
struct QobuzPlaylist;
struct QobuzTrack;
class OFPPlaylistCollection;
class OFPPlaylistManager;

// Any thread; they touch only what they make or are given.
CTrack::Ptr qobuzTrackToTrack (const QobuzTrack& track);
// The list's kind follows the album's featured type (6: 64, 1: 66, 2: 67, 3: 68,
// 4: 69); any other album makes a list of kind 0.
std::unique_ptr<CTrackList> qobuzAlbumToTrackList (const QobuzAlbum& album);
std::unique_ptr<CTrackList> qobuzPlaylistToTrackList (const QobuzPlaylist& playlist);
// Replaces the collection's lists with the artist's albums.
void qobuzArtistToCollection (const QobuzArtist& artist, OFPPlaylistCollection& collection);

// With the library, the record says whether the track is one of the favourites.
void fillQobuzTrackRecord (TrackImpl& record, const CTrack& track, OFPPlaylistManager* library);
void fillQobuzAlbumRecord (AlbumImpl& record, CTrackList& list, OFPPlaylistManager* library);
void fillQobuzArtistRecord (ArtistImpl& record, OFPPlaylistCollection& artist, OFPPlaylistManager* library);
void fillQobuzPlaylistRecord (PlaylistImpl& record, CTrackList& list, OFPPlaylistManager* library);

// "HI_RES_192" 27, "HI_RES_96" 7, "CD_441" 6, "MP3_320" 5, in any letter case;
// any other name gives the default's 27 (and a diagnostic line).
int qobuzFormatIdForQuality (const juce::String& quality);
// The format id of the user's Qobuz quality setting.
int getQobuzFormatId();
// 5, 6, 7 and 27 back to their names; "" for any other id.
juce::String qobuzQualityForFormatId (int formatId);
// The type of the file the service delivers in one of those formats, by its
// name ("MP3", "FLAC"); "" for any other name.
juce::String qobuzFileTypeForQuality (const juce::String& quality);

// A service id text as the decimal number it holds; false when it holds none
// (or one outside the int range), so that no request goes out with a made-up id.
bool qobuzIdOf (const juce::String& text, int& id);

// Writes "Qobuz: <what> failed: <reason>" to the diagnostics.
void reportQobuzFailure (const char* what, const char* reason);

// Runs a Qobuz call (the client throws on a failure); a failure is reported and
// becomes nothing, so no exception leaves a request handler.
template <typename Call>
auto askQobuz (const char* what, Call&& call) -> std::optional<decltype (call())>
{
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        reportQobuzFailure (what, e.what());
    }
    catch (...)
    {
        reportQobuzFailure (what, "unknown error");
    }

    return std::nullopt;
}
