// Qobuz catalogue requests, the file address and the streaming reports.
#include "services/qobuz/QobuzApi.h"

#include "services/qobuz/QobuzRequest.h"

namespace
{
web::uri_builder requestOn (const std::string& path)
{
    web::uri_builder builder;
    builder.set_path (path);
    return builder;
}

// Adds both values as given, without clamping. The flag changes only their order: offset 50 and
// limit 25 give "offset=50&limit=25" when it is true and "limit=25&offset=50" when it is false.
void appendPaging (web::uri_builder& builder, QPaging paging, bool offsetFirst)
{
    if (offsetFirst)
        builder.append_query ("offset", paging.offset).append_query ("limit", paging.limit);
    else
        builder.append_query ("limit", paging.limit).append_query ("offset", paging.offset);
}

// Every id followed by a comma ("112,80,"); empty for no ids.
std::string joinedGenreIds (const std::vector<int>& genreIds)
{
    std::string joined;

    for (const auto id : genreIds)
        joined += std::to_string (id) + ",";

    return joined;
}

// Builds the query that featured albums and featured playlists share. Offset 0, limit 25, type
// "editor-picks" and genres 112 and 80 give
// "limit=25&offset=0&type=editor-picks&genre_ids=112,80,". With no genres the last parameter is
// left out, while an empty type is still sent.
web::uri_builder featuredRequest (const std::string& path, QPaging paging, const std::string& type,
                                  const std::vector<int>& genreIds)
{
    auto builder = requestOn (path);
    appendPaging (builder, paging, false);
    builder.append_query ("type", type);
    const auto ids = joinedGenreIds (genreIds);

    // Commas are left as they are by the query encoding.
    if (! ids.empty())
        builder.append_query ("genre_ids", ids);

    return builder;
}

// Serves the playlists, favourites and purchases of one user, which differ in path, paging order
// and type. User 7 with offset 0 and limit 50 gives "offset=0&limit=50&user_id=7" for the
// playlists and "limit=50&offset=0&user_id=7&type=artists" for the favourite artists.
web::uri_builder userListRequest (const std::string& path, QPaging paging, int userId, bool offsetFirst,
                                  const char* type)
{
    auto builder = requestOn (path);
    appendPaging (builder, paging, offsetFirst);
    builder.append_query ("user_id", userId);

    // The test has to stay ahead of the std::string, which may not be built from a null pointer.
    if (type != nullptr)
        builder.append_query ("type", std::string (type));

    return builder;
}

// Sends no offset or limit, so the extent of the result is left to the service. The library
// encodes the text: the ampersand in "rock & roll" becomes %26 and does not start another
// parameter.
web::uri_builder searchRequest (const std::string& path, const std::string& query)
{
    auto builder = requestOn (path);
    builder.append_query ("query", query);
    return builder;
}

// Carries both adding and removing: `method` is the path and `name` the parameter that says which
// kind of ids follow. The reply is dropped, so a failure shows only as an exception.
void favoriteChange (const char* method, const char* name, const std::string& ids)
{
    auto builder = requestOn (method);
    builder.append_query (name, ids);
    getQobuzJson (builder);
}

void favoriteCreate (const char* name, const std::string& ids)
{
    favoriteChange ("favorite/create", name, ids);
}
} // namespace

namespace QobuzApi
{
QPlaylistPage playlistGetUserPlaylists (QPaging paging, int userId)
{
    return parsePlaylistPage (getQobuzJson (userListRequest ("playlist/getUserPlaylists", paging, userId, true, nullptr)));
}

QPlaylistPage playlistGetFeatured (QPaging paging, const std::string& type, const std::vector<int>& genreIds)
{
    return parsePlaylistPage (getQobuzJson (featuredRequest ("playlist/getFeatured", paging, type, genreIds)));
}

QPlaylistPage playlistSearch (const std::string& query)
{
    const auto reply = getQobuzJson (searchRequest ("playlist/search", query));
    // Unlike the other pages, a reply without the member is an error.
    const auto& page = strictMember (reply, "playlists");
    // Called only for its check: as_object throws a json_exception when "playlists" is another
    // kind of value.
    page.as_object();
    QPlaylistPage result;
    result.limit = strictInt (page, "limit");
    result.offset = strictInt (page, "offset");
    result.total = strictInt (page, "total");

    for (const auto& item : strictMember (page, "items").as_array())
        result.items.push_back (parsePlaylist (item));

    return result;
}

// The "extra" names travel as one parameter, kept apart by commas. The facade's qobuzGetPlaylist
// relies on the tracks part, since it converts the `tracks` of this result.
QPlaylist playlistGet (QPaging paging, int playlistId)
{
    auto builder = requestOn ("playlist/get");
    appendPaging (builder, paging, false);
    builder.append_query ("playlist_id", playlistId);
    builder.append_query ("extra", std::string ("tracks,getSimilarPlaylists,focus"));
    return parsePlaylist (getQobuzJson (builder));
}

// Adds one track, although the parameter is called "track_ids". Both arguments are ints with the
// track first, so swapped arguments would still compile.
void playlistAddTracks (int trackId, int playlistId)
{
    auto builder = requestOn ("playlist/addTracks");
    builder.append_query ("playlist_id", playlistId);
    builder.append_query ("track_ids", trackId);
    getQobuzJson (builder);
}

// The three favourite calls share one path, and the type string tells the service what to list.
// The string and the page parser therefore have to change together: "albums" goes with
// parseAlbumPage.
QAlbumPage favoriteGetUserFavoriteAlbums (QPaging paging, int userId)
{
    return parseAlbumPage (getQobuzJson (userListRequest ("favorite/getUserFavorites", paging, userId, true, "albums")));
}

QArtistPage favoriteGetUserFavoriteArtists (QPaging paging, int userId)
{
    return parseArtistPage (getQobuzJson (userListRequest ("favorite/getUserFavorites", paging, userId, false, "artists")));
}

QTrackPage favoriteGetUserFavoriteTracks (QPaging paging, int userId)
{
    return parseTrackPage (getQobuzJson (userListRequest ("favorite/getUserFavorites", paging, userId, false, "tracks")),
                           nullptr, nullptr);
}

QAlbumPage purchaseGetUserPurchasedAlbums (QPaging paging, int userId)
{
    return parseAlbumPage (getQobuzJson (userListRequest ("purchase/getUserPurchases", paging, userId, false, "albums")));
}

QTrackPage purchaseGetUserPurchasedTracks (QPaging paging, int userId)
{
    return parseTrackPage (getQobuzJson (userListRequest ("purchase/getUserPurchases", paging, userId, false, "tracks")),
                           nullptr, nullptr);
}

void favoriteCreateAlbums (const std::string& ids)
{
    favoriteCreate ("album_ids", ids);
}

void favoriteCreateArtists (const std::string& ids)
{
    favoriteCreate ("artist_ids", ids);
}

void favoriteCreateTracks (const std::string& ids)
{
    favoriteCreate ("track_ids", ids);
}

void favoriteDelete (const char* name, const std::string& ids)
{
    favoriteChange ("favorite/delete", name, ids);
}

QAlbumPage albumSearch (const std::string& query)
{
    return parseAlbumPage (getQobuzJson (searchRequest ("album/search", query)));
}

QAlbumPage albumGetFeatured (QPaging paging, const std::string& type, const std::vector<int>& genreIds)
{
    return parseAlbumPage (getQobuzJson (featuredRequest ("album/getFeatured", paging, type, genreIds)));
}

std::shared_ptr<QAlbum> albumGet (QPaging paging, const std::string& albumId)
{
    auto builder = requestOn ("album/get");
    appendPaging (builder, paging, false);
    builder.append_query ("album_id", albumId);
    return parseAlbum (getQobuzJson (builder));
}

QArtist artistGet (QPaging paging, int artistId)
{
    auto builder = requestOn ("artist/get");
    appendPaging (builder, paging, false);
    builder.append_query ("artist_id", artistId);
    // Asks for the albums too, which makeQobuzArtist copies when its caller wants them.
    builder.append_query ("extra", std::string ("albums"));
    return parseArtist (getQobuzJson (builder));
}

QArtistPage artistSearch (const std::string& query)
{
    return parseArtistPage (getQobuzJson (searchRequest ("artist/search", query)));
}

QTrackPage trackSearch (const std::string& query)
{
    return parseTrackPage (getQobuzJson (searchRequest ("track/search", query)), nullptr, nullptr);
}

QGenrePage genreList()
{
    return parseGenrePage (getQobuzJson (requestOn ("genre/list")));
}

// Joins the path without its slash, then format_id, intent and track_id with their values, the
// time stamp and the secret, with no separators. Track 12, format 5 and time 1700000000 give
// "trackgetFileUrlformat_id5intentstreamtrack_id121700000000" followed by the secret. The values
// have to match the query that trackGetFileUrl sends.
std::string fileUrlSignatureText (int trackId, int formatId, std::int64_t ts, const std::string& appSecret)
{
    return "trackgetFileUrlformat_id" + std::to_string (formatId) + "intentstream" + "track_id"
         + std::to_string (trackId) + std::to_string (ts) + appSecret;
}

QTrack trackGetFileUrl (int trackId, int formatId)
{
    // Read once, because the same value goes into the signature and into "request_ts"; two
    // readings could differ.
    const auto ts = qobuzRequestTimestamp();
    const auto service = qobuzServiceSettings();
    const auto signature = md5Hex (fileUrlSignatureText (trackId, formatId, ts, service.appSecret));

    auto builder = requestOn ("track/getFileUrl");
    // The intent is spelled out a second time inside fileUrlSignatureText, so a change here needs
    // the same change there.
    builder.append_query ("intent", std::string ("stream"));
    builder.append_query ("track_id", trackId);
    builder.append_query ("format_id", formatId);
    builder.append_query ("request_ts", ts);
    builder.append_query ("request_sig", signature);
    builder.append_query ("app_id", service.appId);

    const auto reply = getQobuzJson (builder);
    QTrack track;
    // Absent members fall back to an empty address or zero. The sampling rate stays a double
    // because it can be fractional, such as 44.1.
    track.fileUrl = getJsonString (reply, "url", {});
    track.id = toInt (getJsonDouble (reply, "track_id", 0.0));
    track.duration = toInt (getJsonDouble (reply, "duration", 0.0));
    track.fileSamplingRate = getJsonDouble (reply, "sampling_rate", 0.0);
    track.fileBitDepth = toInt (getJsonDouble (reply, "bit_depth", 0.0));
    track.fileFormatId = toInt (getJsonDouble (reply, "format_id", 0.0));
    return track;
}

std::string streamingReportBody (int trackId, int userId, int formatId, int duration, std::int64_t date)
{
    // The library's object keeps its members sorted by key.
    auto event = web::json::value::object();
    event["track_id"] = web::json::value::number (trackId);
    event["format_id"] = web::json::value::number (formatId);
    event["date"] = web::json::value::number ((int64_t) date);
    event["online"] = web::json::value::boolean (true);
    event["sample"] = web::json::value::boolean (false);
    event["purchase"] = web::json::value::boolean (false);
    event["local"] = web::json::value::boolean (true);
    event["intent"] = web::json::value::string ("streaming");
    event["user_id"] = web::json::value::number (userId);
    event["credential_id"] = web::json::value::number (userId);
    event["device_id"] = web::json::value::number (userId);
    event["duration"] = web::json::value::number (duration);

    auto events = web::json::value::array (1);
    events[0] = event;
    // The JSON is appended without percent-encoding; its values are numbers, booleans and one
    // fixed word, so it holds no ampersand that would split the form field.
    return "events=" + events.serialize();
}

// Start and end differ only in the path; the body is built the same way and dated at the moment of
// the call. The reply is not looked at.
void trackReportStreaming (bool start, int trackId, int userId, int formatId, int duration)
{
    const auto body = streamingReportBody (trackId, userId, formatId, duration, qobuzRequestTimestamp());
    sendQobuzRequest ("POST", body, requestOn (start ? "track/reportStreamingStart" : "track/reportStreamingEnd"));
}
} // namespace QobuzApi
