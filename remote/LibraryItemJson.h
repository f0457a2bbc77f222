// JSON forms of the library item records, with their cover art as Base64 data,
// as the digest of an image the client already holds, or as an https address.
#pragma once

#include "remote/OrvaneLibraryItems.h"

// cpprestsdk's U() macro clashes with template parameters of other libraries
// (GoogleTest's); nothing here uses it.
#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif
#include <cpprest/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The SHA-1 digests of the images a client reported as cached, each with the
// path last sent under it. Threads: any; guarded by its own (artwork) mutex,
// which nothing holding it nests another lock inside.
class ArtworkCache
{
public:
    // Replaces every key by these digests, with empty paths.
    void replaceKeys (const std::vector<std::string>& digests);

    // Whether the digest of `base64` is cached; if so records `path` for it and
    // writes the digest (40 lowercase hexadecimal digits) to `digest`.
    bool findCachedArtwork (const std::string& base64, const std::string& path, std::string& digest);

    std::map<std::string, std::string> entries() const;

    static std::string sha1Hex (const std::string& bytes);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_entries;
};

// Builds the JSON objects of tracks, albums, artists, playlists, genres and moods.
// Flags are written as 1 and 0. Without artwork data the "artworkdata" member is
// left out (genres and moods always carry it). Arrays skip entries that are null
// or not of the record class that the array holds.
// Threads: any; reads the artwork cache under its mutex.
class LibraryItemJson
{
public:
    explicit LibraryItemJson (ArtworkCache& cache) : m_cache (cache) {}

    web::json::value makeTrackJson (const TrackImpl& track, bool withArtworkData) const;
    web::json::value makeAlbumJson (const AlbumImpl& album, bool withArtworkData) const;
    web::json::value makeArtistJson (const ArtistImpl& artist, bool withArtworkData) const;
    web::json::value makePlaylistJson (const PlaylistImpl& playlist, bool withArtworkData) const;
    web::json::value makeGenreJson (const GenreImpl& genre) const;
    web::json::value makeMoodJson (const MoodImpl& mood) const;

    web::json::value makeTrackArray (const std::vector<Track*>& tracks, bool withArtworkData) const;
    web::json::value makeAlbumArray (const std::vector<Album*>& albums, bool withArtworkData) const;
    web::json::value makeArtistArray (const std::vector<Artist*>& artists, bool withArtworkData) const;
    web::json::value makePlaylistArray (const std::vector<Playlist*>& playlists, bool withArtworkData) const;
    web::json::value makeGenreArray (const std::vector<Genre*>& genres) const;
    web::json::value makeMoodArray (const std::vector<Mood*>& moods) const;

    // {"id"} plus "imagedata" (Base64 of the file), "sha1" (when the client holds
    // the image) or "url" (the address with the https scheme) for a path that is
    // no readable file.
    web::json::value makeArtworkJson (const std::string& path, const std::string& id) const;

private:
    ArtworkCache& m_cache;
};
