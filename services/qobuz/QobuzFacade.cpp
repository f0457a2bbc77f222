// Qobuz facade: the calls the coordinator and the stream-address refresh use.
#include "services/qobuz/QobuzFacade.h"

#include "services/qobuz/QobuzApi.h"
#include "services/qobuz/QobuzRequest.h"

#include <ctime>

namespace
{
// The paging a caller set for its own next list call.
thread_local QPaging nextPaging;

// Hands over the stored paging and resets it, so one qobuzSetPaging serves a single call. The
// variable is per thread: the setter and the list call have to run on the same thread, or the call
// gets the default paging.
QPaging takePaging()
{
    const auto paging = nextPaging;
    nextPaging = QPaging();
    return paging;
}

// Used by requests that get their paging as an argument or need none, so a value left from
// qobuzSetPaging does not slip into a later list call.
void discardPaging()
{
    nextPaging = QPaging();
}

// May log in first. Gives 0 when no user is held, for example when no owner is set and nobody has
// logged in.
int currentUserId()
{
    return QobuzClient::instance().currentUser().user.id;
}

void loginIfNeeded()
{
    QobuzClient::instance().currentUser();
}

// Runs `call`; when the service refuses the session token it carried (401), that
// token is forgotten, the client logs in again and `call` runs once more.
template <typename Call>
auto withRelogin (Call&& call) -> decltype (call())
{
    // `call` may run twice from its beginning, so it must not use up anything it captured.
    try
    {
        return call();
    }
    catch (const QobuzError& e)
    {
        // A 401 for a request that carried no token is not cured by replacing one, so it is passed
        // on like the other statuses.
        if (e.status() != 401 || ! e.sentToken())
            throw;

        auto& client = QobuzClient::instance();
        // Names the token that was refused, not the one stored now. If another thread has logged
        // in meanwhile, its newer token stays and currentUser returns it without a further login.
        client.forgetLogin (qobuzTokenOfLastRequest());

        // This is still inside the handler, so `throw` passes on the original 401 when no new
        // token could be had, for instance because no owner is set.
        if (client.currentUser().token.empty())
            throw;
    }

    // Stands outside the try block, so a second 401 goes to the caller and the retry cannot repeat
    // itself.
    return call();
}

// Turns a parsed page into the list type that callers get, keeping the order. `total` is the
// page's own figure, not a count of the items: a page that reports 120 but holds 50 gives total
// 120 with 50 items.
template <typename Record, typename Page, typename Convert>
QobuzList<Record> convertPage (const Page& page, Convert&& convert)
{
    QobuzList<Record> list;
    list.total = page.total;
    list.items.reserve (page.items.size());

    for (const auto& item : page.items)
        list.items.push_back (convert (item));

    return list;
}

QobuzList<QobuzAlbum> albumsOf (const QAlbumPage& page)
{
    return convertPage<QobuzAlbum> (page, [] (const std::shared_ptr<QAlbum>& album) { return makeQobuzAlbum (*album, true); });
}

QobuzList<QobuzArtist> artistsOf (const QArtistPage& page)
{
    return convertPage<QobuzArtist> (page, [] (const std::shared_ptr<QArtist>& artist) { return makeQobuzArtist (*artist, true); });
}

QobuzList<QobuzTrack> tracksOf (const QTrackPage& page)
{
    return convertPage<QobuzTrack> (page, [] (const QTrack& track) { return makeQobuzTrack (track); });
}

QobuzList<QobuzPlaylist> playlistsOf (const QPlaylistPage& page)
{
    return convertPage<QobuzPlaylist> (page, [] (const QPlaylist& playlist) { return makeQobuzPlaylist (playlist); });
}

// The order is kept. An empty list stays empty, and featuredRequest then leaves out the genre
// parameter.
std::vector<int> idsOf (const std::vector<QobuzGenre>& genres)
{
    std::vector<int> ids;

    for (const auto& genre : genres)
        ids.push_back (genre.id);

    return ids;
}
} // namespace

//==============================================================================
// Records.

std::string qobuzReleaseDate (long long releasedAt)
{
    // Zero counts as no date and gives empty text; negative values are dates before 1970.
    if (releasedAt == 0)
        return {};

    // The C locale's month names, whatever locale the program runs in.
    static constexpr const char* months[] = { "January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December" };
    const auto seconds = (std::time_t) releasedAt;
    std::tm utc {};

    if (gmtime_r (&seconds, &utc) == nullptr)
        return {};

    char text[80];
    // tm_mon counts from 0 and tm_year from 1900: 1700000000 has month 10, day 14 and year 123 and
    // becomes "November 14, 2023". A one-digit day is padded, so 1577836800 becomes "January  1,
    // 2020" with two spaces.
    std::snprintf (text, sizeof (text), "%s %2d, %04d", months[utc.tm_mon], utc.tm_mday, utc.tm_year + 1900);
    return text;
}

QobuzAlbum makeQobuzAlbum (const QAlbum& album, bool includeTracks)
{
    QobuzAlbum result;
    result.id = album.id;
    result.duration = album.duration;
    result.hires = album.hires;
    result.tracksCount = album.tracksCount;
    result.title = album.title;
    result.imageLarge = album.image.large;
    result.description = album.description;
    result.labelName = album.labelName;
    result.releaseDate = qobuzReleaseDate (album.releasedAt);
    // Set even when the source has no artist, to an empty record, so readers can follow the
    // pointer without a test. A known artist is converted together with its albums.
    result.artist = std::make_shared<QobuzArtist> (album.artist != nullptr ? makeQobuzArtist (*album.artist, true)
                                                                           : QobuzArtist());

    if (includeTracks)
        for (const auto& track : album.tracks.items)
            result.tracks.push_back (makeQobuzTrack (track));

    return result;
}

QobuzTrack makeQobuzTrack (const QTrack& track)
{
    QobuzTrack result;
    result.id = track.id;
    result.duration = track.duration;
    result.title = track.title;
    result.hires = track.hires;
    // Scales kilohertz to hertz: 44.1 becomes 44100.
    result.samplingRate = toFloat (track.maximumSamplingRate * 1000.0);

    const auto album = track.getAlbum();
    // The album is converted without its tracks; with them, an album whose tracks point back to it
    // would be converted without end. A track that has no album gets an empty one.
    result.album = std::make_shared<QobuzAlbum> (album != nullptr ? makeQobuzAlbum (*album, false) : QobuzAlbum());

    // The empty album may come without an artist, so one is added; from here on both `album` and
    // `album->artist` are non-null.
    if (result.album->artist == nullptr)
        result.album->artist = std::make_shared<QobuzArtist>();

    result.artist = std::make_shared<QobuzArtist> (track.performer != nullptr ? makeQobuzArtist (*track.performer, false)
                                                                              : QobuzArtist());
    return result;
}

QobuzArtist makeQobuzArtist (const QArtist& artist, bool includeAlbums)
{
    QobuzArtist result;
    result.id = artist.id;
    result.albumsCount = artist.albumsCount;
    result.name = artist.name;
    result.picture = artist.picture;

    // With true, each album is converted with its tracks into a new record. With false nothing is
    // added to `albums`, which is what makeQobuzTrack asks for its performer.
    if (includeAlbums)
        for (const auto& album : artist.albums.items)
            result.albums.push_back (std::make_shared<QobuzAlbum> (makeQobuzAlbum (*album, true)));

    return result;
}

QobuzPlaylist makeQobuzPlaylist (const QPlaylist& playlist)
{
    QobuzPlaylist result;
    result.id = playlist.id;
    result.duration = playlist.duration;
    result.tracksCount = playlist.tracksCount;
    result.name = playlist.name;
    result.description = playlist.description;

    // The last image is the one used; back() on an empty vector is undefined, hence the test. The
    // tracks are not copied in this function, so qobuzGetPlaylist adds them itself.
    if (! playlist.images.empty())
        result.image = playlist.images.back();

    return result;
}

std::string qobuzFeaturedAlbumType (int index)
{
    // Callers pass the position: 0 gives "new-releases" and 11 gives "re-release-of-the-week", so
    // a name inserted in the middle would shift the later ones. An index of -1 or 12 gives empty
    // text, which is sent as an empty "type".
    static constexpr const char* types[] = { "new-releases",      "most-streamed",   "best-sellers",       "editor-picks",
                                             "press-awards",      "most-featured",   "new-releases-full",  "recent-releases",
                                             "ideal-discography", "qobuzissims",     "album-of-the-week", "re-release-of-the-week" };
    return index >= 0 && index < (int) std::size (types) ? types[index] : "";
}

//==============================================================================
// Calls.

void qobuzSetPaging (int offset, int limit)
{
    nextPaging = { offset, limit };
}

QobuzList<QobuzPlaylist> qobuzGetUserPlaylists()
{
    return qobuzGetUserPlaylists (takePaging());
}

QobuzList<QobuzPlaylist> qobuzGetUserPlaylists (const QPaging& paging)
{
    discardPaging();
    // currentUserId is called inside the lambda, so a repeat after a new login uses the id of that
    // login.
    return withRelogin ([&] { return playlistsOf (QobuzApi::playlistGetUserPlaylists (paging, currentUserId())); });
}

QobuzPlaylist qobuzGetPlaylist (int playlistId)
{
    // Taken before the lambda because taking resets it: a repeat after a 401 would otherwise run
    // with the default paging.
    const auto paging = takePaging();
    return withRelogin ([&]
    {
        loginIfNeeded();
        const auto playlist = QobuzApi::playlistGet (paging, playlistId);
        auto result = makeQobuzPlaylist (playlist);

        for (const auto& track : playlist.tracks.items)
            result.tracks.push_back (makeQobuzTrack (track));

        return result;
    });
}

QobuzList<QobuzAlbum> qobuzSearchAlbums (const std::string& query)
{
    // No loginIfNeeded follows here or in the track and artist searches, so these do not start a
    // login of their own; the playlist search does.
    discardPaging();
    return withRelogin ([&] { return albumsOf (QobuzApi::albumSearch (query)); });
}

QobuzList<QobuzTrack> qobuzSearchTracks (const std::string& query)
{
    discardPaging();
    return withRelogin ([&] { return tracksOf (QobuzApi::trackSearch (query)); });
}

QobuzList<QobuzArtist> qobuzSearchArtists (const std::string& query)
{
    discardPaging();
    return withRelogin ([&] { return artistsOf (QobuzApi::artistSearch (query)); });
}

QobuzList<QobuzPlaylist> qobuzSearchPlaylists (const std::string& query)
{
    discardPaging();
    return withRelogin ([&]
    {
        loginIfNeeded();
        return playlistsOf (QobuzApi::playlistSearch (query));
    });
}

QobuzList<QobuzAlbum> qobuzGetFavoriteAlbums()
{
    return qobuzGetFavoriteAlbums (takePaging());
}

QobuzList<QobuzAlbum> qobuzGetFavoriteAlbums (const QPaging& paging)
{
    discardPaging();
    return withRelogin ([&] { return albumsOf (QobuzApi::favoriteGetUserFavoriteAlbums (paging, currentUserId())); });
}

QobuzList<QobuzArtist> qobuzGetFavoriteArtists()
{
    return qobuzGetFavoriteArtists (takePaging());
}

QobuzList<QobuzArtist> qobuzGetFavoriteArtists (const QPaging& paging)
{
    discardPaging();
    return withRelogin ([&] { return artistsOf (QobuzApi::favoriteGetUserFavoriteArtists (paging, currentUserId())); });
}

QobuzList<QobuzTrack> qobuzGetFavoriteTracks()
{
    return qobuzGetFavoriteTracks (takePaging());
}

QobuzList<QobuzTrack> qobuzGetFavoriteTracks (const QPaging& paging)
{
    discardPaging();
    return withRelogin ([&] { return tracksOf (QobuzApi::favoriteGetUserFavoriteTracks (paging, currentUserId())); });
}

QobuzArtist qobuzGetArtist (int artistId)
{
    const auto paging = takePaging();
    return withRelogin ([&]
    {
        loginIfNeeded();
        return makeQobuzArtist (QobuzApi::artistGet (paging, artistId), true);
    });
}

QobuzAlbum qobuzGetAlbum (const std::string& albumId)
{
    const auto paging = takePaging();
    return withRelogin ([&]
    {
        loginIfNeeded();
        // The temporary pointer lives until the end of this statement, and the converted album is
        // a record of its own.
        return makeQobuzAlbum (*QobuzApi::albumGet (paging, albumId), true);
    });
}

QobuzList<QobuzAlbum> qobuzGetPurchasedAlbums()
{
    return qobuzGetPurchasedAlbums (takePaging());
}

QobuzList<QobuzAlbum> qobuzGetPurchasedAlbums (const QPaging& paging)
{
    discardPaging();
    return withRelogin ([&] { return albumsOf (QobuzApi::purchaseGetUserPurchasedAlbums (paging, currentUserId())); });
}

QobuzList<QobuzTrack> qobuzGetPurchasedTracks()
{
    return qobuzGetPurchasedTracks (takePaging());
}

QobuzList<QobuzTrack> qobuzGetPurchasedTracks (const QPaging& paging)
{
    discardPaging();
    return withRelogin ([&] { return tracksOf (QobuzApi::purchaseGetUserPurchasedTracks (paging, currentUserId())); });
}

QobuzList<QobuzGenre> qobuzGetGenres()
{
    return withRelogin ([&]
    {
        loginIfNeeded();
        const auto page = QobuzApi::genreList();
        return convertPage<QobuzGenre> (page, [] (const QGenre& genre) { return QobuzGenre { genre.id, genre.name }; });
    });
}

QobuzList<QobuzAlbum> qobuzGetFeaturedAlbums (int typeIndex, const std::vector<QobuzGenre>& genres)
{
    return qobuzGetFeaturedAlbums (takePaging(), typeIndex, genres);
}

QobuzList<QobuzAlbum> qobuzGetFeaturedAlbums (const QPaging& paging, int typeIndex, const std::vector<QobuzGenre>& genres)
{
    discardPaging();
    return withRelogin ([&]
    {
        loginIfNeeded();
        return albumsOf (QobuzApi::albumGetFeatured (paging, qobuzFeaturedAlbumType (typeIndex), idsOf (genres)));
    });
}

QobuzList<QobuzPlaylist> qobuzGetFeaturedPlaylists (const std::vector<QobuzGenre>& genres)
{
    return qobuzGetFeaturedPlaylists (takePaging(), genres);
}

QobuzList<QobuzPlaylist> qobuzGetFeaturedPlaylists (const QPaging& paging, const std::vector<QobuzGenre>& genres)
{
    discardPaging();
    return withRelogin ([&]
    {
        loginIfNeeded();
        return playlistsOf (QobuzApi::playlistGetFeatured (paging, "editor-picks", idsOf (genres)));
    });
}

void qobuzAddFavorites (const std::string& albumIds, const std::string& artistIds, const std::string& trackIds)
{
    // Sends up to three requests, one for each non-empty string, in the order albums, artists,
    // tracks. An error stops those after it, and a repeat after a 401 starts again with the
    // albums.
    withRelogin ([&]
    {
        loginIfNeeded();

        if (! albumIds.empty())
        {
            discardPaging();
            QobuzApi::favoriteCreateAlbums (albumIds);
        }

        if (! artistIds.empty())
        {
            discardPaging();
            QobuzApi::favoriteCreateArtists (artistIds);
        }

        if (! trackIds.empty())
        {
            discardPaging();
            QobuzApi::favoriteCreateTracks (trackIds);
        }
    });
}

void qobuzRemoveFavorites (const std::string& albumIds, const std::string& artistIds, const std::string& trackIds)
{
    withRelogin ([&]
    {
        loginIfNeeded();

        // The first entry spells out the pair type, which the other two braces then take. The
        // pairs hold references to the parameters, so the strings are not copied.
        for (const auto& [name, ids] : { std::pair<const char*, const std::string&> { "album_ids", albumIds },
                                         { "artist_ids", artistIds }, { "track_ids", trackIds } })
        {
            if (! ids.empty())
            {
                discardPaging();
                QobuzApi::favoriteDelete (name, ids);
            }
        }
    });
}

void qobuzAddTracksToPlaylist (int trackId, int playlistId)
{
    discardPaging();
    withRelogin ([&]
    {
        loginIfNeeded();
        QobuzApi::playlistAddTracks (trackId, playlistId);
    });
}

void qobuzReportStreaming (int ended, int trackId, int formatId, int duration)
{
    discardPaging();
    // An `ended` of 0 reports the start, any other value the end, so the flag is turned round for
    // trackReportStreaming.
    withRelogin ([&] { QobuzApi::trackReportStreaming (ended == 0, trackId, currentUserId(), formatId, duration); });
}

QobuzFileUrl qobuzGetFileUrl (int trackId, int formatId)
{
    discardPaging();
    return withRelogin ([&]
    {
        // Without the session token the service hands out no full stream, so the
        // account logs in first like every other call that plays for the user.
        loginIfNeeded();
        const auto track = QobuzApi::trackGetFileUrl (trackId, formatId);
        // The format id is the one in the reply, which may differ from the one asked for. The
        // sampling rate is scaled as in makeQobuzTrack, and an empty address is passed on without
        // an exception.
        return QobuzFileUrl { track.fileUrl, track.fileFormatId, track.fileSamplingRate * 1000.0, track.fileBitDepth };
    });
}
