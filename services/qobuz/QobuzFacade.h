// The calls through which the rest of the program uses Qobuz: login, the user's
// playlists, favourites and purchases, the catalogue, genres, featured lists,
// favourite and playlist changes, streaming reports and file addresses. They
// hand out flat records with UTF-8 texts.
#pragma once

#include "services/qobuz/QobuzClient.h"
#include "services/qobuz/QobuzRecords.h"

#include <memory>
#include <string>
#include <vector>

struct QobuzArtist;
struct QobuzTrack;

struct QobuzAlbum
{
    std::string id;
    int duration = 0;
    bool hires = false;
    int itemType = 0;
    int tracksCount = 0;
    std::string title;
    std::string imageLarge;
    std::string description;
    std::string labelName;
    std::string releaseDate; // "July  3, 2019"; empty when unknown
    std::shared_ptr<QobuzArtist> artist; // never null
    std::vector<QobuzTrack> tracks;
};

struct QobuzTrack
{
    int id = 0;
    int duration = 0;
    std::string title;
    bool hires = false;
    float samplingRate = 0.0f; // Hz
    std::shared_ptr<QobuzAlbum> album;   // never null
    std::shared_ptr<QobuzArtist> artist; // never null
};

struct QobuzArtist
{
    int id = 0;
    int albumsCount = 0;
    std::string name;
    std::string picture;
    std::vector<std::shared_ptr<QobuzAlbum>> albums;
};

struct QobuzPlaylist
{
    int id = 0;
    int duration = 0;
    int tracksCount = 0;
    std::string image;
    std::string name;
    std::string description;
    std::vector<QobuzTrack> tracks;
};

struct QobuzGenre
{
    int id = 0;
    std::string name;
};

struct QobuzFileUrl
{
    std::string url;     // empty: the service gave no address
    int formatId = 0;
    double samplingRate = 0.0; // Hz
    int bitDepth = 0;
};

// A list as the service reported it: the records in its order and the total of
// the whole list (not the number of records here).
template <typename Record>
struct QobuzList
{
    std::vector<Record> items;
    int total = 0;
};

QobuzAlbum makeQobuzAlbum (const QAlbum& album, bool includeTracks);
QobuzTrack makeQobuzTrack (const QTrack& track);
QobuzArtist makeQobuzArtist (const QArtist& artist, bool includeAlbums);
QobuzPlaylist makeQobuzPlaylist (const QPlaylist& playlist);
// "%B %e, %Y" of a UTC time in seconds since 1970; empty for 0.
std::string qobuzReleaseDate (long long releasedAt);

// The featured-album type of index 0 to 11; empty for any other index.
std::string qobuzFeaturedAlbumType (int index);

// Threads: any; every call blocks its caller for its requests and throws on a
// failure (QobuzError, or the JSON library's error for a reply it cannot read),
// so a caller answers its own failure. A 401 on a request that carried the
// session token forgets that token, logs in again and repeats the call once.
//
// Paging: the offset and limit that the next list call on this thread sends
// (a one-shot: every call but the credentials, login and genres puts them back
// to 0 and 1000).
void qobuzSetPaging (int offset, int limit);

QobuzList<QobuzPlaylist> qobuzGetUserPlaylists();
QobuzPlaylist qobuzGetPlaylist (int playlistId);
QobuzList<QobuzAlbum> qobuzSearchAlbums (const std::string& query);
QobuzList<QobuzTrack> qobuzSearchTracks (const std::string& query);
QobuzList<QobuzArtist> qobuzSearchArtists (const std::string& query);
QobuzList<QobuzPlaylist> qobuzSearchPlaylists (const std::string& query);
QobuzList<QobuzAlbum> qobuzGetFavoriteAlbums();
QobuzList<QobuzArtist> qobuzGetFavoriteArtists();
QobuzList<QobuzTrack> qobuzGetFavoriteTracks();
QobuzArtist qobuzGetArtist (int artistId);
QobuzAlbum qobuzGetAlbum (const std::string& albumId);
QobuzList<QobuzAlbum> qobuzGetPurchasedAlbums();
QobuzList<QobuzTrack> qobuzGetPurchasedTracks();
QobuzList<QobuzGenre> qobuzGetGenres();
QobuzList<QobuzAlbum> qobuzGetFeaturedAlbums (int typeIndex, const std::vector<QobuzGenre>& genres);
QobuzList<QobuzPlaylist> qobuzGetFeaturedPlaylists (const std::vector<QobuzGenre>& genres);

// The list calls with their paging passed along: the offset and limit go with
// this one call and no other call's paging is touched, whichever thread runs it.
QobuzList<QobuzPlaylist> qobuzGetUserPlaylists (const QPaging& paging);
QobuzList<QobuzAlbum> qobuzGetFavoriteAlbums (const QPaging& paging);
QobuzList<QobuzArtist> qobuzGetFavoriteArtists (const QPaging& paging);
QobuzList<QobuzTrack> qobuzGetFavoriteTracks (const QPaging& paging);
QobuzList<QobuzAlbum> qobuzGetPurchasedAlbums (const QPaging& paging);
QobuzList<QobuzTrack> qobuzGetPurchasedTracks (const QPaging& paging);
QobuzList<QobuzAlbum> qobuzGetFeaturedAlbums (const QPaging& paging, int typeIndex, const std::vector<QobuzGenre>& genres);
QobuzList<QobuzPlaylist> qobuzGetFeaturedPlaylists (const QPaging& paging, const std::vector<QobuzGenre>& genres);
// One "favorite/create" for each non-empty text (comma-separated ids).
void qobuzAddFavorites (const std::string& albumIds, const std::string& artistIds, const std::string& trackIds);
// One "favorite/delete" for each non-empty text; throws when the service refuses.
void qobuzRemoveFavorites (const std::string& albumIds, const std::string& artistIds, const std::string& trackIds);
void qobuzAddTracksToPlaylist (int trackId, int playlistId);
// ended 0: "track/reportStreamingStart"; otherwise "track/reportStreamingEnd".
void qobuzReportStreaming (int ended, int trackId, int formatId, int duration);
QobuzFileUrl qobuzGetFileUrl (int trackId, int formatId);
