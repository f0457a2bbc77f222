// One function per Qobuz web-API request: the catalogue, the user's playlists,
// favourites and purchases, genres, favourite and playlist changes, the signed
// file address of a track and the streaming reports.
#pragma once

#include "services/qobuz/QobuzRecords.h"

#include <cstdint>
#include <string>
#include <vector>

// Threads: any; each call blocks its caller for one request and keeps no state.
// Failures leave as the sender's and the parsers' exceptions (QobuzRequest.h).
namespace QobuzApi
{
QPlaylistPage playlistGetUserPlaylists (QPaging paging, int userId);
QPlaylistPage playlistGetFeatured (QPaging paging, const std::string& type, const std::vector<int>& genreIds);
QPlaylistPage playlistSearch (const std::string& query);
QPlaylist playlistGet (QPaging paging, int playlistId);
void playlistAddTracks (int trackId, int playlistId);
QAlbumPage favoriteGetUserFavoriteAlbums (QPaging paging, int userId);
QArtistPage favoriteGetUserFavoriteArtists (QPaging paging, int userId);
QTrackPage favoriteGetUserFavoriteTracks (QPaging paging, int userId);
QAlbumPage purchaseGetUserPurchasedAlbums (QPaging paging, int userId);
QTrackPage purchaseGetUserPurchasedTracks (QPaging paging, int userId);
void favoriteCreateAlbums (const std::string& ids);
void favoriteCreateArtists (const std::string& ids);
void favoriteCreateTracks (const std::string& ids);
// "favorite/delete" with "album_ids", "artist_ids" or "track_ids" (the name given).
void favoriteDelete (const char* name, const std::string& ids);
QAlbumPage albumSearch (const std::string& query);
QAlbumPage albumGetFeatured (QPaging paging, const std::string& type, const std::vector<int>& genreIds);
std::shared_ptr<QAlbum> albumGet (QPaging paging, const std::string& albumId);
QArtist artistGet (QPaging paging, int artistId);
QArtistPage artistSearch (const std::string& query);
QTrackPage trackSearch (const std::string& query);
QGenrePage genreList();

// The signed "track/getFileUrl" request (intent "stream"); only id, duration and
// the four file members of the result are filled. An empty fileUrl means the
// service gave no address.
QTrack trackGetFileUrl (int trackId, int formatId);
// The signature text of that request at time stamp `ts` with `appSecret`.
std::string fileUrlSignatureText (int trackId, int formatId, std::int64_t ts, const std::string& appSecret);

// "track/reportStreamingStart" (start) or "track/reportStreamingEnd".
void trackReportStreaming (bool start, int trackId, int userId, int formatId, int duration);
// The report's body: "events=" and the one-event array as compact JSON.
std::string streamingReportBody (int trackId, int userId, int formatId, int duration, std::int64_t date);
} // namespace QobuzApi
