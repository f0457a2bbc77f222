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
#include <unordered_map>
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
    // The same for a digest already made.
    bool holds (const std::string& digest, const std::string& path);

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
//
// One builder makes one answer: a picture that many of its items show is read,
// encoded and hashed once. Asked to, it sends such a picture once: the first
// item carries the image, the later ones its digest ("sha1"), which a client
// that keeps the images it receives by their digest already holds by then.
// Threads: one at a time; reads the artwork cache under its mutex.
class LibraryItemJson
{
public:
    enum class Repeats
    {
        asData,     // every item carries the image (unless the client reported holding it)
        asDigest    // a picture already sent in this answer goes as its digest
    };

    explicit LibraryItemJson (ArtworkCache& cache, Repeats repeats = Repeats::asData) : m_cache (cache), m_repeats (repeats) {}

    web::json::value makeTrackJson (const TrackImpl& track, bool withArtworkData);
    web::json::value makeAlbumJson (const AlbumImpl& album, bool withArtworkData);
    web::json::value makeArtistJson (const ArtistImpl& artist, bool withArtworkData);
    web::json::value makePlaylistJson (const PlaylistImpl& playlist, bool withArtworkData);
    web::json::value makeGenreJson (const GenreImpl& genre);
    web::json::value makeMoodJson (const MoodImpl& mood);

    web::json::value makeTrackArray (const std::vector<Track*>& tracks, bool withArtworkData);
    web::json::value makeAlbumArray (const std::vector<Album*>& albums, bool withArtworkData);
    web::json::value makeArtistArray (const std::vector<Artist*>& artists, bool withArtworkData);
    web::json::value makePlaylistArray (const std::vector<Playlist*>& playlists, bool withArtworkData);
    web::json::value makeGenreArray (const std::vector<Genre*>& genres);
    web::json::value makeMoodArray (const std::vector<Mood*>& moods);

    // {"id"} plus "imagedata" (Base64 of the file), "sha1" (when the client holds
    // the image) or "url" (the address with the https scheme) for a path that is
    // no readable file.
    web::json::value makeArtworkJson (const std::string& path, const std::string& id);

    // How many picture files this builder has read.
    size_t getPicturesRead() const noexcept { return m_pictures.size(); }

private:
    // A picture file as this answer met it.
    struct Picture
    {
        bool readable = false;
        std::string base64;   // kept while a later item may need the image again
        std::string digest;
        bool sent = false;    // its image went out in this answer
    };

    Picture& pictureAt (const std::string& path);

    ArtworkCache& m_cache;
    Repeats m_repeats;
    std::unordered_map<std::string, Picture> m_pictures;
};
