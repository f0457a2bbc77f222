// The Qobuz client's records of the service's answers (albums, artists, tracks,
// playlists, genres and their pages) and the parsers that fill them from JSON.
#pragma once

// cpprestsdk's U() macro would break code that names a template parameter U.
#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif

#include <cpprest/json.h>

#include <memory>
#include <string>
#include <vector>

struct QAlbum;
struct QArtist;

struct QImage
{
    std::string thumbnail;
    std::string back;
    std::string small;
    std::string large;
};

struct QTrack
{
    int id = 0;
    std::string isrc;
    std::string title;
    int duration = 0;
    std::string performers;
    int mediaNumber = 0;
    std::string copyright;
    int trackNumber = 0;
    bool purchasable = false;
    bool streamable = false;
    bool previewable = false;
    bool sampleable = false;
    bool downloadable = false;
    bool displayable = false;
    int streamableAt = 0;
    double fileSamplingRate = 0.0; // kHz, file address reply only (a float would turn 44.1 into 44099.998 Hz)
    float maximumSamplingRate = 0.0f; // kHz
    int maximumBitDepth = 0;
    int fileBitDepth = 0;
    bool hires = false;
    int position = 0;
    int fileFormatId = 0;
    std::string fileUrl;

    // The track's own album ("album" of its object, or an empty one) or, for a
    // track of an album's page, that album, held weakly: the album owns its
    // tracks, so a strong reference back would keep both alive for ever.
    std::shared_ptr<QAlbum> album;
    std::weak_ptr<QAlbum> containingAlbum;
    std::shared_ptr<QArtist> performer;

    // The album the track belongs to; null only when the containing album is gone.
    std::shared_ptr<QAlbum> getAlbum() const { return album != nullptr ? album : containingAlbum.lock(); }
};

struct QTrackPage
{
    int offset = 0;
    int limit = 0;
    int total = 0;
    std::vector<QTrack> items;
};

struct QAlbumPage
{
    int offset = 0;
    int limit = 0;
    int total = 0;
    std::vector<std::shared_ptr<QAlbum>> items;
};

struct QArtist
{
    std::string picture;
    int id = 0;
    int albumsCount = 0;
    std::string name;
    std::string slug;
    int favoritedAt = 0;
    QAlbumPage albums;
};

struct QArtistPage
{
    int offset = 0;
    int limit = 0;
    int total = 0;
    std::vector<std::shared_ptr<QArtist>> items;
};

struct QAlbum
{
    int tracksCount = 0;
    float salesFactorWeekly = 0.0f;
    std::string id;
    std::string title;
    std::string description;
    std::string catchline;
    int createdAt = 0;
    float salesFactorMonthly = 0.0f;
    float popularity = 0.0f;
    QImage image;
    int mediaCount = 0;
    std::string labelName;
    std::string copyright;
    std::string productUrl;
    std::string url;
    int duration = 0;
    long long releasedAt = 0; // seconds since 1970
    std::string slug;
    std::string relativeUrl;
    int qobuzId = 0;
    int salesFactorYearly = 0;
    int purchasable = 0;
    bool streamable = false;
    bool previewable = false;
    bool sampleable = false;
    bool downloadable = false;
    bool displayable = false;
    int purchasableAt = 0;
    int streamableAt = 0;
    float maximumSamplingRate = 0.0f; // kHz
    int maximumBitDepth = 0;
    bool hires = false;
    QTrackPage tracks;
    std::shared_ptr<QArtist> artist;
};

struct QPlaylist
{
    int tracksCount = 0;
    int usersCount = 0;
    int id = 0;
    int duration = 0;
    int updatedAt = 0;
    bool isFeatured = false;
    bool isPublic = false;
    std::string description;
    std::string name;
    std::vector<std::string> images;
    QTrackPage tracks;
};

struct QPlaylistPage
{
    int offset = 0;
    int limit = 0;
    int total = 0;
    std::vector<QPlaylist> items;
};

struct QGenre
{
    int id = 0;
    std::string color;
    std::string name;
    std::vector<int> path;
    std::string slug;
};

struct QGenrePage
{
    int limit = 0;
    int offset = 0;
    int total = 0;
    std::vector<QGenre> items;
};

// The offset and limit a list request sends.
struct QPaging
{
    int offset = 0;
    int limit = 1000;
};

// Parsers. Any thread; they keep no state. Lenient members take their defaults
// when missing or of another kind; page counters, playlist and genre members are
// strict and throw the JSON library's error ("not a number", "not an object", ...);
// a text where a number belongs throws std::invalid_argument.
QArtist parseArtist (const web::json::value& value);
std::shared_ptr<QAlbum> parseAlbum (const web::json::value& value);
QTrack parseTrack (const web::json::value& value, const std::shared_ptr<QAlbum>& defaultAlbum,
                   const std::shared_ptr<QArtist>& defaultPerformer);
QPlaylist parsePlaylist (const web::json::value& value);
QGenre parseGenre (const web::json::value& value);

// The page under the member "albums", "artists", "tracks", "playlists" or
// "genres" of `value`; empty when that member is no object.
QAlbumPage parseAlbumPage (const web::json::value& value);
QArtistPage parseArtistPage (const web::json::value& value);
QTrackPage parseTrackPage (const web::json::value& value, const std::shared_ptr<QAlbum>& defaultAlbum,
                           const std::shared_ptr<QArtist>& defaultPerformer);
QPlaylistPage parsePlaylistPage (const web::json::value& value);
QGenrePage parseGenrePage (const web::json::value& value);

// Strict readers: the member (a missing one reads as null) through the JSON
// library's typed accessors.
const web::json::value& strictMember (const web::json::value& object, const std::string& key);
int strictInt (const web::json::value& object, const std::string& key);
