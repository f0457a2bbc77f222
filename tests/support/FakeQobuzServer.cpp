// The fake Qobuz web API for tests and for trying the player against it.
#include "tests/support/FakeQobuzServer.h"

#include "app/CAppSettings.h"
#include "services/qobuz/QobuzRequest.h"

#include <FLAC/stream_encoder.h>
#include <cpprest/json.h>

#include <cmath>
#include <iostream>

using web::json::value;

namespace
{
// Ends in a slash so that respond() can take the rest of the path as the method:
// "/api.json/0.2/album/get" gives "album/get". delayRequests() and apiBaseUrl() spell the same
// path out themselves and have to change with it.
constexpr const char* kApiPath = "/api.json/0.2/";
constexpr int kFileRate = 44100;

// albumId must name an entry of kAlbums, because trackJson() uses the album it finds without a
// null check. A track with `streamable` off is still listed, but track/getFileUrl answers it with
// a restriction instead of an address.
struct TrackInfo
{
    int id;
    const char* title;
    int number;
    const char* albumId;
    bool hires;
    bool streamable;
};

// The id needs at least six characters, since albumJson() reads the numeric id from behind them.
// maxRate is in kHz and is also what the album's tracks report.
struct AlbumInfo
{
    const char* id;
    const char* title;
    int artistId;
    const char* artistName;
    const char* label;
    long long releasedAt;
    bool hires;
    double maxRate;
    int maxBits;
};

// The order matters: respond() uses entry 0 as the favourite album and as the album of artist/get,
// and entry 1 as the purchased one. generatedAlbumJson() alternates between exactly these two.
const AlbumInfo kAlbums[] = {
    { FakeQobuzServer::kAlbumId, "Northern Lights", FakeQobuzServer::kArtistId, "Maren Solvik", "Fjord Records",
      1562112000, true, 96, 24 },
    { FakeQobuzServer::kSecondAlbumId, "Quiet Harbour", 40210, "Jonas Brekke", "Harbour Sound", 1262304000, false, 44.1,
      16 },
};

// Albums list their tracks in the order of this table. The playlist, the favourites and the
// purchases look their tracks up here by id without a null check, so those ids must stay.
const TrackInfo kTracks[] = {
    { FakeQobuzServer::kTrackId, "Aurora Overture", 1, FakeQobuzServer::kAlbumId, true, true },
    { FakeQobuzServer::kSecondTrackId, "Polar Night", 2, FakeQobuzServer::kAlbumId, true, true },
    { FakeQobuzServer::kCdTrackId, "Tidewater", 1, FakeQobuzServer::kSecondAlbumId, false, true },
    { FakeQobuzServer::kRestrictedTrackId, "Withheld Song", 2, FakeQobuzServer::kSecondAlbumId, false, false },
};

struct GenreInfo
{
    int id;
    const char* name;
    const char* slug;
    const char* color;
};

const GenreInfo kGenres[] = { { 112, "Pop/Rock", "pop-rock", "#5eabc1" },
                              { 80, "Jazz", "jazz", "#f25b2b" },
                              { 10, "Classical", "classical", "#aa7c4a" },
                              { 64, "Electronic", "electronic", "#c0a2d1" } };

// Where the pictures of the answers being made live: on the fake itself (which
// has none), so that nothing reaches for another host.
thread_local std::string imageBase;

// Compares the text, not the pointers, and returns an entry of the constant table, so the result
// stays valid while the program runs. Unknown ids give null, which album/get turns into a 404.
const AlbumInfo* findAlbum (const std::string& id)
{
    for (const auto& album : kAlbums)
        if (id == album.id)
            return &album;

    return nullptr;
}

// Null for an unknown id: track/getFileUrl checks for it, while the callers that pass the fake's
// own constants do not.
const TrackInfo* findTrack (int id)
{
    for (const auto& track : kTracks)
        if (track.id == id)
            return &track;

    return nullptr;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of UTF-8 text can be where char is signed.
std::string lower (std::string text)
{
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);

    return text;
}

// An empty query matches everything, and the unfiltered lists rely on this by passing {}.
// Otherwise part of the text is enough, in either case: "north" finds "Northern Lights".
bool matches (const std::string& text, const std::string& query)
{
    return query.empty() || lower (text).find (lower (query)) != std::string::npos;
}

// The slug is just the name in lower case with its spaces kept: "Maren Solvik" gives "maren
// solvik". albums_count is fixed at 1, which fits a table with one album per artist.
value artistJson (int id, const std::string& name)
{
    auto artist = value::object();
    artist["id"] = value::number (id);
    artist["name"] = value::string (name);
    artist["slug"] = value::string (lower (name));
    artist["albums_count"] = value::number (1);
    artist["picture"] = value::string (imageBase + "images/artists/" + std::to_string (id) + ".jpg");
    return artist;
}

// Made from imageBase, so respond() has to set that first. The addresses lead back to this server,
// which has no branch for them and answers 404.
value imageJson (const std::string& albumId)
{
    auto image = value::object();
    const auto base = imageBase + "images/covers/" + albumId;
    image["thumbnail"] = value::string (base + "_50.jpg");
    image["small"] = value::string (base + "_230.jpg");
    image["large"] = value::string (base + "_600.jpg");
    image["back"] = value::null();
    return image;
}

// Both ids are C strings, so one is turned into a std::string first; comparing them directly would
// compare addresses instead of text.
int tracksOfAlbum (const AlbumInfo& album)
{
    int count = 0;

    for (const auto& track : kTracks)
        count += std::string (track.albumId) == album.id ? 1 : 0;

    return count;
}

// Declared ahead because trackJson() and albumJson() call each other. Their flags end the
// recursion: a track asks for its album without tracks, and an album asks for its tracks without
// the album.
value albumJson (const AlbumInfo& album, bool withTracks);

value trackJson (const TrackInfo& track, bool withAlbum)
{
    // Dereferenced unchecked, relying on kTracks naming only albums that are in kAlbums.
    const auto& album = *findAlbum (track.albumId);
    auto json = value::object();
    json["id"] = value::number (track.id);
    json["title"] = value::string (track.title);
    json["duration"] = value::number (FakeQobuzServer::kFileSeconds);
    json["track_number"] = value::number (track.number);
    json["media_number"] = value::number (1);
    json["isrc"] = value::string ("NOX001900" + std::to_string (track.id));
    json["copyright"] = value::string (std::string ("(P) ") + album.label);
    json["performers"] = value::string (std::string (album.artistName) + ", MainArtist");
    json["performer"] = artistJson (album.artistId, album.artistName);
    json["hires"] = value::boolean (track.hires);
    json["hires_streamable"] = value::boolean (track.hires);
    json["streamable"] = value::boolean (track.streamable);
    json["purchasable"] = value::boolean (true);
    json["previewable"] = value::boolean (true);
    json["sampleable"] = value::boolean (true);
    json["downloadable"] = value::boolean (true);
    json["displayable"] = value::boolean (true);
    // Rate and depth come from the album, as TrackInfo has none. They describe what is on offer;
    // the audio that is sent is the same 44.1 kHz, 16-bit file for every track.
    json["maximum_sampling_rate"] = value::number (album.maxRate);
    json["maximum_bit_depth"] = value::number (album.maxBits);
    json["streamable_at"] = value::number (1561939200);

    if (withAlbum)
        json["album"] = albumJson (album, false);

    return json;
}

// Cuts one window out of items that are already made. Of 4 items, offset 1 and limit 2 give the
// second and third, with `total` still 4. An offset past the end, or a limit of 0 or less, gives
// an empty list and not an error. A negative offset starts at the first item but is reported back
// as it came.
template <typename Item>
value pageJson (const std::vector<Item>& items, int offset, int limit)
{
    auto page = value::object();
    auto array = value::array();
    size_t index = 0;

    // Writing one place past the end of a JSON array makes it grow, so no size is set beforehand.
    for (int i = std::max (0, offset); i < (int) items.size() && (int) index < limit; ++i)
        array[index++] = items[(size_t) i];

    page["offset"] = value::number (offset);
    page["limit"] = value::number (limit);
    page["total"] = value::number ((int) items.size());
    page["items"] = array;
    return page;
}

value albumJson (const AlbumInfo& album, bool withTracks)
{
    auto json = value::object();
    json["id"] = value::string (album.id);
    // Skips the first six characters of the id and reads the rest as a number, which drops leading
    // zeros.
    json["qobuz_id"] = value::number (std::atoi (album.id + 6));
    json["title"] = value::string (album.title);
    json["artist"] = artistJson (album.artistId, album.artistName);
    auto label = value::object();
    label["name"] = value::string (album.label);
    // Labels have no id of their own in the table, so one is derived: artist 40210 gives label
    // 40211.
    label["id"] = value::number (album.artistId + 1);
    json["label"] = label;
    json["image"] = imageJson (album.id);
    json["released_at"] = value::number ((int64_t) album.releasedAt);
    // Every track has the same length, so the album's is that length times its number of tracks.
    // This keeps the total in step when tracks are added to the table.
    json["duration"] = value::number (FakeQobuzServer::kFileSeconds * tracksOfAlbum (album));
    json["tracks_count"] = value::number (tracksOfAlbum (album));
    json["media_count"] = value::number (1);
    json["hires"] = value::boolean (album.hires);
    json["hires_streamable"] = value::boolean (album.hires);
    json["streamable"] = value::boolean (true);
    json["purchasable"] = value::boolean (true);
    json["maximum_sampling_rate"] = value::number (album.maxRate);
    json["maximum_bit_depth"] = value::number (album.maxBits);
    json["description"] = value::string (std::string ("The ") + album.title + " sessions.");
    json["product_sales_factors_weekly"] = value::number (0.25);
    json["popularity"] = value::number (0.5);

    if (withTracks)
    {
        std::vector<value> tracks;

        for (const auto& track : kTracks)
            if (std::string (track.albumId) == album.id)
            {
                // `item` is a separate value, so removing the performer here does not affect
                // tracks listed elsewhere. A client reading an album has to take the artist from
                // the album itself.
                auto item = trackJson (track, false);
                item.erase ("performer");
                tracks.push_back (item);
            }

        // A fixed page from 0 with room for 500: the request's offset and limit page lists of
        // albums, not the tracks inside one.
        json["tracks"] = pageJson (tracks, 0, 500);
    }

    return json;
}

// With `withTracks` off, the "tracks" member is left out and offset and limit have no effect, so
// callers pass zeros. The fixed tracks_count and duration have to agree with the two ids in the
// loop below.
value playlistJson (bool withTracks, int offset, int limit)
{
    auto json = value::object();
    json["id"] = value::number (FakeQobuzServer::kPlaylistId);
    json["name"] = value::string ("Evening Mix");
    json["description"] = value::string ("Calm tracks for the evening.");
    json["tracks_count"] = value::number (2);
    json["users_count"] = value::number (12);
    json["duration"] = value::number (2 * FakeQobuzServer::kFileSeconds);
    json["updated_at"] = value::number (1700000000);
    json["created_at"] = value::number (1690000000);
    json["is_public"] = value::boolean (true);
    json["is_featured"] = value::boolean (true);
    json["is_collaborative"] = value::boolean (false);
    auto images = value::array();
    for (int i = 0; i < 3; ++i)
        images[(size_t) i] = value::string (imageBase + "images/playlists/456_300_" + std::to_string (i) + ".jpg");
    json["images300"] = images;
    auto rectangle = value::array();
    rectangle[0] = value::string (imageBase + "images/playlists/456_rectangle.jpg");
    json["image_rectangle"] = rectangle;

    if (withTracks)
    {
        std::vector<value> tracks;
        // Positions count from 1 and are given before the page is cut, so a page with offset 1
        // starts at position 2 and not at 1 again.
        int position = 1;

        for (const int id : { FakeQobuzServer::kTrackId, FakeQobuzServer::kCdTrackId })
        {
            auto item = trackJson (*findTrack (id), true);
            item["position"] = value::number (position++);
            tracks.push_back (item);
        }

        json["tracks"] = pageJson (tracks, offset, limit);
    }

    return json;
}

// A page of `total` made-up items, of which only the window is made.
template <typename Make>
value generatedPage (int total, int offset, int limit, Make&& make)
{
    auto page = value::object();
    auto array = value::array();
    size_t index = 0;

    // `make` gets the index in the whole list, not in the page, so an item is the same whichever
    // page shows it. Offset 100 and limit 50 of 1000 call it for 100 to 149 and for no others,
    // which keeps long lists cheap.
    for (int i = std::max (0, offset); i < total && (int) index < limit; ++i)
        array[index++] = make (i);

    page["offset"] = value::number (offset);
    page["limit"] = value::number (limit);
    page["total"] = value::number (total);
    page["items"] = array;
    return page;
}

// A made-up album numbered `n`, with the details and tracks of one of the
// catalogue's albums (so that it opens and plays).
value generatedAlbumJson (const char* prefix, const char* title, int n)
{
    // Even numbers copy the first album and odd ones the second, tracks included. The tracks keep
    // their catalogue ids, which is what lets track/getFileUrl find them.
    auto json = albumJson (kAlbums[n % 2], true);
    // The prefix keeps two generated lists apart: number 0 is "91000000" among the featured albums
    // and "81000000" among the favourites. The qobuz_id below has no prefix and is the same in
    // both.
    const auto id = std::string (prefix) + std::to_string (1000000 + n);
    json["id"] = value::string (id);
    json["qobuz_id"] = value::number (1000000 + n);
    json["title"] = value::string (std::string (title) + " " + std::to_string (n + 1));
    return json;
}

value generatedPlaylistJson (int n)
{
    // Made without tracks. The details not replaced below, such as the track count of 2, stay
    // those of "Evening Mix". Number 0 has id 200000 and the name "Featured Playlist 1".
    auto json = playlistJson (false, 0, 0);
    json["id"] = value::number (200000 + n);
    json["name"] = value::string ("Featured Playlist " + std::to_string (n + 1));
    return json;
}

LoopbackHttpServer::Response jsonResponse (int status, const value& body)
{
    LoopbackHttpServer::Response response;
    response.status = status;
    // The service labels some of its answers as text; the client reads JSON anyway.
    response.contentType = "application/json;charset=UTF-8";
    const auto text = body.serialize();
    response.body.append (text.data(), text.size());
    return response;
}

// The status appears twice, as the HTTP status and as "code" in the body, so a client may read
// either.
LoopbackHttpServer::Response errorResponse (int status, const std::string& message)
{
    auto body = value::object();
    body["status"] = value::string ("error");
    body["code"] = value::number (status);
    body["message"] = value::string (message);
    return jsonResponse (status, body);
}

// Used for query strings and for the login's form body. Splits before decoding, so an escaped "&"
// or "=" inside a value does not cut it. A repeated name keeps its last value.
std::map<std::string, std::string> formOf (const std::string& text)
{
    std::map<std::string, std::string> fields;

    for (const auto& pair : juce::StringArray::fromTokens (juce::String (text), "&", ""))
        fields[juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false)).toStdString()] =
            juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false)).toStdString();

    return fields;
}

// A 20 s stereo FLAC of two sines at 44.1 kHz, 16 bits, as an encoder writes it.
juce::MemoryBlock makeFlacFile()
{
    juce::MemoryBlock data;
    // The setters take effect only before the encoder is initialised, so they all come ahead of
    // the init call.
    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, kFileRate);
    FLAC__stream_encoder_set_compression_level (encoder, 5);
    // This has to equal the number of frames the loop below feeds in, because it is the length
    // that players will read from the header.
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) kFileRate * FakeQobuzServer::kFileSeconds);

    // Captures nothing, so that it converts to the plain function pointer libFLAC expects. The
    // block to fill arrives through `client`, the last argument of the init call.
    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t,
                           void* client) -> FLAC__StreamEncoderWriteStatus
    {
        static_cast<juce::MemoryBlock*> (client)->append (buffer, bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };

    // The null arguments are the seek, tell and metadata callbacks. `data` must stay where it is
    // until the encoder has finished, as the encoder keeps its address.
    FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &data);
    std::vector<FLAC__int32> block (2 * 4096);

    for (int frame = 0; frame < kFileRate * FakeQobuzServer::kFileSeconds;)
    {
        // The last block is cut to what is left: 20 s is 882000 frames, 215 blocks of 4096 and one
        // of 1360.
        const int frames = std::min (4096, kFileRate * FakeQobuzServer::kFileSeconds - frame);

        for (int i = 0; i < frames; ++i)
        {
            // Time runs from the start of the file and not of the block, so the sines continue
            // without a jump where blocks meet.
            const double t = (double) (frame + i) / kFileRate;
            // 440 Hz on the left and 660 Hz on the right, so swapped or mixed channels can be
            // heard. 9000 is well below the 16-bit limit of 32767.
            block[(size_t) (2 * i)] = (FLAC__int32) (9000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t));
            block[(size_t) (2 * i + 1)] = (FLAC__int32) (9000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 660.0 * t));
        }

        FLAC__stream_encoder_process_interleaved (encoder, block.data(), (uint32_t) frames);
        frame += frames;
    }

    // The header is written again at the end, which a stream cannot seek to: the
    // first version (with the total estimate) stays, as with a piped encoder.
    FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);
    return data;
}

// Signs an address when track/getFileUrl hands it out and checks it when the file is fetched. For
// track 12 and expiry "3600" the hashed text is "file123600" followed by the secret. The expiry is
// taken as text, so it must be the very string that stands in the address.
std::string fileSignature (int trackId, const std::string& expiry)
{
    return md5Hex ("file" + std::to_string (trackId) + expiry + FakeQobuzServer::kAppSecret);
}
} // namespace

// Encodes the audio once, up front, and later requests copy it. respond() reads it without the
// lock, so it must not be changed while the server runs.
FakeQobuzServer::FakeQobuzServer() : flacFile (makeFlacFile())
{
    http.setHandler ([this] (const LoopbackHttpServer::Request& request) { return respond (request); });
}

// The handler holds a plain pointer to this object, so the server is stopped before the members it
// uses are destroyed.
FakeQobuzServer::~FakeQobuzServer()
{
    stop();
}

bool FakeQobuzServer::start (int port)
{
    return http.start (port);
}

void FakeQobuzServer::stop()
{
    http.stop();
}

// Works on the start of the method name, so "album/" slows down every album method. The signed
// /file/ addresses lie outside this path and cannot be delayed from here.
void FakeQobuzServer::delayRequests (const std::string& methodPrefix, int ms)
{
    http.delayRequests ("/api.json/0.2/" + juce::String (methodPrefix), ms);
}

// Without the closing slash that kApiPath has, so a client has to put one before the method name.
std::string FakeQobuzServer::apiBaseUrl() const
{
    return http.getBaseUrl().toStdString() + "/api.json/0.2";
}

// The password is a parameter while the other values are the right ones, so a test can store a
// wrong password and see the login refused. It is stored as plain text here, although the login
// expects its MD5.
void FakeQobuzServer::pointSettingsHere (const std::string& password) const
{
    auto* settings = CAppSettings::getInstance();
    settings->setQobuzApiBaseUrl (apiBaseUrl());
    settings->setQobuzAppId (kAppId);
    settings->setQobuzAppSecret (kAppSecret);
    settings->setQobuzUserName (kUserName);
    settings->setQobuzPassword (juce::String (password));
}

// From then on an old token counts as none: methods that need a user answer 401, while catalogue
// methods go on working. Signing in again gives a new token.
void FakeQobuzServer::expireTokens()
{
    const std::lock_guard<std::mutex> guard (lock);
    validTokens.clear();
}

// Changes what track/getFileUrl announces and nothing else. The file that is sent keeps its own
// rate and depth, so the two may differ.
void FakeQobuzServer::setFileFormat (int formatId, double samplingRateKHz, int bitDepth)
{
    const std::lock_guard<std::mutex> guard (lock);
    fileFormatId = formatId;
    fileRateKHz = samplingRateKHz;
    fileBits = bitDepth;
}

// A count of 0 keeps the short list from the tables. respond() copies the three counts at the
// start of a call, so a change applies from the next request on.
void FakeQobuzServer::setGeneratedLists (int featuredAlbums, int featuredPlaylists, int favouriteAlbums)
{
    const std::lock_guard<std::mutex> guard (lock);
    generatedFeaturedAlbums = featuredAlbums;
    generatedFeaturedPlaylists = featuredPlaylists;
    generatedFavouriteAlbums = favouriteAlbums;
}

// Needs the full method name: "album/get" does not also fail "album/getFeatured". Status 0 makes
// the method work again.
void FakeQobuzServer::failMethod (const std::string& method, int status)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (status == 0)
        failingMethods.erase (method);
    else
        failingMethods[method] = status;
}

// Starts from a fresh reply so that the body does not add to an earlier one. Status 0 turns it
// off. While on, it answers logins before the password, or a failure set with failMethod(), is
// looked at.
void FakeQobuzServer::setLoginReply (int status, const juce::String& contentType, const juce::String& body)
{
    const std::lock_guard<std::mutex> guard (lock);
    loginReply = {};
    loginReplyOn = status != 0;
    loginReply.status = status;
    loginReply.contentType = contentType;
    loginReply.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
}

// Compares the end of the path without its query, so "album/get" does not pick up
// "album/getFeatured". Requests that were refused are found as well.
std::vector<LoopbackHttpServer::Request> FakeQobuzServer::requestsTo (const std::string& method) const
{
    std::vector<LoopbackHttpServer::Request> found;

    for (const auto& request : http.getRequests())
        if (request.path.upToFirstOccurrenceOf ("?", false, false).endsWith (juce::String (method)))
            found.push_back (request);

    return found;
}

// Returns a copy made under the lock, so a test can go through it while the server adds further
// reports.
std::vector<FakeQobuzServer::Report> FakeQobuzServer::reports() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return streamingReports;
}

// The part after "?" as it was sent, still escaped; empty when there is none.
std::string FakeQobuzServer::queryOf (const LoopbackHttpServer::Request& request)
{
    return request.path.fromFirstOccurrenceOf ("?", false, false).toStdString();
}

// Gives the decoded value, or an empty string both when the name is missing and when it has no
// value, so callers cannot tell these apart.
std::string FakeQobuzServer::queryParameter (const LoopbackHttpServer::Request& request, const std::string& name)
{
    const auto fields = formOf (queryOf (request));
    const auto found = fields.find (name);
    return found == fields.end() ? std::string() : found->second;
}

// Answers in stages: signed file addresses, the API path, the app id, the login, the need for a
// user, failures set by a test, the user_id, and then the method itself. An earlier stage hides a
// later one, so their order decides which error a client sees. The lock is taken in short blocks
// and not for the whole call, because helpers such as isRemoved() take it themselves.
LoopbackHttpServer::Response FakeQobuzServer::respond (const LoopbackHttpServer::Request& request)
{
    const auto path = request.path.upToFirstOccurrenceOf ("?", false, false).toStdString();
    // Set before any answer is made, since the JSON helpers read it instead of taking it as a
    // parameter. Being thread_local, it cannot be changed by a request handled on another thread.
    imageBase = http.getBaseUrl().toStdString() + "/";
    const auto query = [&request] (const char* name) { return queryParameter (request, name); };
    // The fallback stands in for a missing or empty value. Text that is not a number reads as 0
    // and does not fall back.
    const auto number = [&query] (const char* name, int fallback)
    {
        const auto text = query (name);
        return text.empty() ? fallback : std::atoi (text.c_str());
    };

    // The signed file addresses.
    if (path.rfind ("/file/", 0) == 0)
    {
        // Skips "/file/" and stops at the dot: "/file/12.flac" gives 12.
        const auto trackId = std::atoi (path.c_str() + 6);
        const auto expiry = query ("etsp");

        // These addresses carry their own signature, so they are handled before the app id and the
        // token are asked for. The expiry is in seconds, hence the division. A missing expiry
        // reads as 0 and so counts as long past.
        if (query ("hmac") != fileSignature (trackId, expiry)
            || juce::String (expiry).getLargeIntValue() < juce::Time::currentTimeMillis() / 1000)
            return errorResponse (403, "Forbidden");

        LoopbackHttpServer::Response file;
        file.contentType = "audio/flac";
        // The track id matters for the signature only: whichever track is asked for, the same
        // audio is sent.
        file.body = flacFile;
        return file;
    }

    // rfind() from position 0 can match at the very start only, which makes it a test for a
    // prefix.
    if (path.rfind (kApiPath, 0) != 0)
        return errorResponse (404, "Not found");

    const auto method = path.substr (std::string (kApiPath).size());

    // The line is put together before it is written, so that pieces of other requests are less
    // likely to land in the middle of it.
    if (printing)
        std::cout << "qobuz fake: " + request.method.toStdString() + " " + method + "\n" << std::flush;

    // Asked of every API method, the login included, and before the token is looked at.
    if (request.headers["x-app-id"] != kAppId)
        return errorResponse (400, "Invalid or missing app_id parameter");

    // Who the token belongs to; 0 without a valid token.
    int userId = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);

        // Returned ahead of a failure set with failMethod("user/login"), so with both in place
        // this reply wins.
        if (method == "user/login" && loginReplyOn)
            return loginReply;

        // The login needs its own look at failingMethods, because its branch returns before the
        // general check further down.
        if (method == "user/login")
            if (const auto failing = failingMethods.find (method); failing != failingMethods.end())
                return errorResponse (failing->second, "The service failed");

        // An unknown or expired token is no error in itself: userId stays 0, and needsUser()
        // decides whether that matters for the method.
        const auto token = request.headers["x-user-auth-token"].toStdString();

        if (! token.empty() && validTokens.count (token) > 0)
            userId = kUserId;
    }

    // Methods not named here work without signing in. The last prefix covers both the start and
    // the end report.
    const auto needsUser = [&]
    {
        return method.rfind ("favorite/", 0) == 0 || method.rfind ("purchase/", 0) == 0
            || method == "playlist/getUserPlaylists" || method == "playlist/addTracks" || method == "track/getFileUrl"
            || method.rfind ("track/reportStreaming", 0) == 0;
    };

    // Returns from here in all cases, before the user and user_id checks below, which a login
    // could not pass yet.
    if (method == "user/login")
    {
        // The login is the one method that insists on its HTTP verb; the others answer whatever
        // verb is used.
        if (request.method != "POST")
            return errorResponse (405, "Method not allowed");

        // The body is a block of bytes without a closing zero, so its size has to be passed along.
        const auto form = formOf (std::string ((const char*) request.body.getData(), request.body.getSize()));
        const auto field = [&form] (const char* name)
        {
            const auto found = form.find (name);
            return found == form.end() ? std::string() : found->second;
        };

        // The client has to send the MD5 of the password in hex, not the password itself. A
        // missing field reads as empty and is refused in the same way as a wrong one.
        if (field ("username") != kUserName || field ("password") != md5Hex (kPassword))
            return errorResponse (401, "Invalid username/email and password combination");

        std::string token;
        {
            const std::lock_guard<std::mutex> guard (lock);
            // The counter shows the order of the logins in a log, and the random part keeps the
            // tokens of different runs apart. Tokens given earlier remain valid beside the new
            // one.
            token = "fqt-" + std::to_string (++tokensIssued) + "-" + juce::Uuid().toString().toStdString();
            validTokens.insert (token);
        }

        auto parameters = value::object();
        parameters["lossy_streaming"] = value::boolean (true);
        parameters["lossless_streaming"] = value::boolean (true);
        parameters["mobile_streaming"] = value::boolean (true);
        parameters["hires_streaming"] = value::boolean (true);
        parameters["hfp_purchase"] = value::boolean (false);
        parameters["offline_streaming"] = value::boolean (true);
        parameters["hires_purchases_streaming"] = value::boolean (true);
        parameters["label"] = value::string ("Studio");
        parameters["short_label"] = value::string ("Studio");
        auto groups = value::array();
        for (int i = 0; i < 4; ++i)
            groups[(size_t) i] = value::number (i + 1);
        parameters["included_format_group_ids"] = groups;
        auto scheme = value::object();
        scheme["logo"] = value::string ("#B8D8F7");
        parameters["color_scheme"] = scheme;

        // Assigning a JSON value copies it, so the inner objects are completed first. A field
        // added to `parameters` after it has been put into `credential` would not reach the reply.
        auto credential = value::object();
        credential["id"] = value::number (5);
        credential["label"] = value::string ("streaming-studio");
        credential["description"] = value::string ("Studio");
        credential["parameters"] = parameters;

        auto device = value::object();
        device["id"] = value::number (880011);
        // Sends back the device id the client signed in with, or an empty string if it sent none.
        device["device_manufacturer_id"] = value::string (field ("device_manufacturer_id"));

        auto user = value::object();
        user["id"] = value::number (kUserId);
        user["publicId"] = value::string ("qobuz:user:fake777");
        user["email"] = value::string (kUserName);
        user["login"] = value::string ("listener");
        user["firstname"] = value::string ("Lee");
        user["lastname"] = value::string ("Stener");
        user["country_code"] = value::string ("NO");
        user["language_code"] = value::string ("en");
        user["zone"] = value::string ("NO");
        user["store"] = value::string ("NO-en");
        user["country"] = value::string ("NO");
        user["avatar"] = value::string (imageBase + "avatar/777.png");
        user["credential"] = credential;
        user["device"] = device;

        auto reply = value::object();
        reply["user"] = user;
        reply["user_auth_token"] = value::string (token);
        return jsonResponse (200, reply);
    }

    // Comes before the failures set by a test, so a call without a valid token sees 401 even when
    // its method is meant to fail.
    if (needsUser() && userId == 0)
        return errorResponse (401, "User authentication is required.");

    // Copied out under the lock, so that long lists can be made below without holding it.
    int featuredAlbums = 0, featuredPlaylists = 0, favouriteAlbums = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto failing = failingMethods.find (method);

        if (failing != failingMethods.end())
            return errorResponse (failing->second, "The service failed");

        featuredAlbums = generatedFeaturedAlbums;
        featuredPlaylists = generatedFeaturedPlaylists;
        favouriteAlbums = generatedFavouriteAlbums;
    }

    const auto userIdParameter = query ("user_id");

    // A user_id has to be the one the token belongs to. Without a valid token userId is 0, so
    // naming a real user is refused even for methods that need no sign-in.
    if (! userIdParameter.empty() && std::atoi (userIdParameter.c_str()) != userId)
        return errorResponse (403, "You are not allowed to see this user's data");

    // Passed on as they come, without an upper bound: a limit of 5000 gives up to 5000 items on a
    // page.
    const auto offset = number ("offset", 0);
    const auto limit = number ("limit", 50);
    auto reply = value::object();

    // An album is found by its title or by its artist, and comes with its tracks. An empty search
    // gives the whole table.
    const auto allAlbums = [&] (const std::string& search)
    {
        std::vector<value> albums;
        for (const auto& album : kAlbums)
            if (matches (album.title, search) || matches (album.artistName, search))
                albums.push_back (albumJson (album, true));
        return albums;
    };

    // Looks at the title only, so an artist's name finds no tracks. The restricted track is listed
    // too; it is refused when its address is asked for.
    const auto allTracks = [&] (const std::string& search)
    {
        std::vector<value> tracks;
        for (const auto& track : kTracks)
            if (matches (track.title, search))
                tracks.push_back (trackJson (track, true));
        return tracks;
    };

    // Takes the lock itself, so it must not be called where the lock is already held. The key,
    // such as "track:12", has to be formed as in the favorite/create and favorite/delete branch.
    const auto isRemoved = [this] (const char* type, const std::string& id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return removedFavourites.count (std::string (type) + ":" + id) > 0;
    };

    // Goes through the albums, as there is no table of artists; an artist with two albums would
    // appear twice.
    const auto allArtists = [&] (const std::string& search)
    {
        std::vector<value> artists;
        for (const auto& album : kAlbums)
            if (matches (album.artistName, search))
                artists.push_back (artistJson (album.artistId, album.artistName));
        return artists;
    };

    const auto playlists = [&] (const std::string& search)
    {
        std::vector<value> found;
        if (matches ("Evening Mix", search))
            found.push_back (playlistJson (false, 0, 0));
        return found;
    };

    if (method == "album/get")
    {
        const auto* album = findAlbum (query ("album_id"));
        return album == nullptr ? errorResponse (404, "No result matching given argument") : jsonResponse (200, albumJson (*album, true));
    }

    // The searches always give the first 50 matches, whatever offset and limit the request names.
    if (method == "album/search" || method == "track/search" || method == "artist/search" || method == "playlist/search")
    {
        const auto search = query ("query");
        reply["query"] = value::string (search);

        if (method == "album/search")
            reply["albums"] = pageJson (allAlbums (search), 0, 50);
        else if (method == "track/search")
            reply["tracks"] = pageJson (allTracks (search), 0, 50);
        else if (method == "artist/search")
            reply["artists"] = pageJson (allArtists (search), 0, 50);
        else
            reply["playlists"] = pageJson (playlists (search), 0, 50);

        return jsonResponse (200, reply);
    }

    if (method == "album/getFeatured")
    {
        // A type is required, but its value makes no difference to the albums that follow.
        if (query ("type").empty())
            return errorResponse (400, "Invalid argument: type");

        reply["albums"] = featuredAlbums > 0
                            ? generatedPage (featuredAlbums, offset, limit, [] (int n) { return generatedAlbumJson ("9", "Featured Album", n); })
                            : pageJson (allAlbums ({}), offset, limit);
        return jsonResponse (200, reply);
    }

    if (method == "artist/get")
    {
        // One artist has a page here. Others, though named by the catalogue and found by the
        // search, get a 404.
        if (number ("artist_id", 0) != kArtistId)
            return errorResponse (404, "No result matching given argument");

        auto artist = artistJson (kArtistId, "Maren Solvik");
        // Takes the first album by its place in the table, which has to remain this artist's.
        std::vector<value> albums { albumJson (kAlbums[0], true) };
        artist["albums"] = pageJson (albums, offset, limit);
        return jsonResponse (200, artist);
    }

    if (method == "playlist/get")
    {
        if (number ("playlist_id", 0) != kPlaylistId)
            return errorResponse (404, "No result matching given argument");

        // Here offset and limit page the tracks inside the playlist.
        return jsonResponse (200, playlistJson (true, offset, limit));
    }

    if (method == "playlist/getFeatured" || method == "playlist/getUserPlaylists")
    {
        // The generated list stands in for the featured playlists only; the user's own list
        // remains the single fixed playlist.
        reply["playlists"] = method == "playlist/getFeatured" && featuredPlaylists > 0
                               ? generatedPage (featuredPlaylists, offset, limit, generatedPlaylistJson)
                               : pageJson (playlists ({}), offset, limit);
        return jsonResponse (200, reply);
    }

    if (method == "playlist/addTracks" || method == "favorite/create" || method == "favorite/delete")
    {
        // A known playlist is answered with success, but nothing is stored: its two tracks stay as
        // they are.
        if (method == "playlist/addTracks" && number ("playlist_id", 0) != kPlaylistId)
            return errorResponse (404, "No result matching given argument");

        if (method != "playlist/addTracks")
        {
            const std::lock_guard<std::mutex> guard (lock);

            // One request may carry all three kinds, each as a comma-separated list: "album_ids",
            // "artist_ids" and "track_ids". Empty entries, as in "1,,2", are skipped.
            for (const auto* type : { "album", "artist", "track" })
                for (const auto& id : juce::StringArray::fromTokens (juce::String (query ((std::string (type) + "_ids").c_str())), ",", ""))
                    if (id.isNotEmpty())
                    {
                        // Only removals are remembered. Adding a favourite just takes back an
                        // earlier removal, so adding something outside the fixed favourites
                        // succeeds but does not make it appear in the list.
                        const auto key = std::string (type) + ":" + id.toStdString();

                        if (method == "favorite/delete")
                            removedFavourites.insert (key);
                        else
                            removedFavourites.erase (key);
                    }
        }

        reply["status"] = value::string ("success");
        return jsonResponse (200, reply);
    }

    if (method == "favorite/getUserFavorites" || method == "purchase/getUserPurchases")
    {
        const auto type = query ("type");
        const auto purchases = method == "purchase/getUserPurchases";

        if (type == "albums" && ! purchases && favouriteAlbums > 0)
        {
            // Generated favourites do not look at the removals, so deleting one does not shorten
            // this list.
            reply["albums"] = generatedPage (favouriteAlbums, offset, limit,
                                             [] (int n) { return generatedAlbumJson ("8", "Favourite Album", n); });
        }
        else if (type == "albums")
        {
            std::vector<value> albums;
            // The favourite is the first album and the purchase the second. Purchases ignore the
            // removals, as a removed favourite is still owned.
            if (purchases || ! isRemoved ("album", kAlbums[0].id))
                albums.push_back (albumJson (kAlbums[purchases ? 1 : 0], true));
            reply["albums"] = pageJson (albums, offset, limit);
        }
        else if (type == "tracks")
        {
            std::vector<value> tracks;
            // Both arms build a vector because the conditional needs one common type. The ids must
            // exist in kTracks, since the result of findTrack() is used unchecked.
            for (const int id : purchases ? std::vector<int> { kCdTrackId } : std::vector<int> { kTrackId, kSecondTrackId, kCdTrackId })
                if (purchases || ! isRemoved ("track", std::to_string (id)))
                    tracks.push_back (trackJson (*findTrack (id), true));
            reply["tracks"] = pageJson (tracks, offset, limit);
        }
        else if (type == "artists" && ! purchases)
        {
            // Reached for favourites only; purchases asked for by artist end in the 400 below.
            std::vector<value> artists;
            for (const auto& album : kAlbums)
                if (! isRemoved ("artist", std::to_string (album.artistId)))
                    artists.push_back (artistJson (album.artistId, album.artistName));
            reply["artists"] = pageJson (artists, offset, limit);
        }
        else
        {
            return errorResponse (400, "Invalid argument: type");
        }

        return jsonResponse (200, reply);
    }

    if (method == "genre/list")
    {
        std::vector<value> genres;
        for (const auto& genre : kGenres)
        {
            auto item = value::object();
            item["id"] = value::number (genre.id);
            item["name"] = value::string (genre.name);
            item["slug"] = value::string (genre.slug);
            item["color"] = value::string (genre.color);
            // The path holds just the genre's own id, and "parent" below is null: these are
            // top-level genres without any above them.
            auto pathIds = value::array();
            pathIds[0] = value::number (genre.id);
            item["path"] = pathIds;
            genres.push_back (item);
        }
        reply["genres"] = pageJson (genres, 0, 25);
        reply["parent"] = value::null();
        return jsonResponse (200, reply);
    }

    if (method == "track/getFileUrl")
    {
        const auto trackId = number ("track_id", 0);
        const auto formatId = number ("format_id", 0);
        const auto ts = juce::String (query ("request_ts")).getLargeIntValue();
        // The signed text is the method without its slash, the parameters by name with their
        // values, the time and the secret: format 6, track 12 and time 100 give
        // "trackgetFileUrlformat_id6intentstreamtrack_id12100" and then the secret. The numbers
        // are written anew from their parsed values, so a client that signs "06" is refused.
        const auto expected = md5Hex ("trackgetFileUrlformat_id" + std::to_string (formatId) + "intentstreamtrack_id"
                                      + std::to_string (trackId) + std::to_string (ts) + kAppSecret);

        // A wrong intent or app_id gets the same message as a wrong signature, so that message
        // alone does not tell which of the three was off.
        if (query ("request_sig") != expected || query ("intent") != "stream" || query ("app_id") != kAppId)
            return errorResponse (400, "Invalid Request Signature parameter (request_sig)");

        const auto* track = findTrack (trackId);

        if (track == nullptr)
            return errorResponse (404, "No result matching given argument");

        reply["track_id"] = value::number (trackId);
        reply["duration"] = value::number (kFileSeconds);

        // Answered with status 200 and no "url", so a client has to look for the restrictions
        // instead of relying on the status.
        if (! track->streamable)
        {
            // What the service answers for a track the rights holders withhold.
            auto restriction = value::object();
            restriction["code"] = value::string ("TrackRestrictedByRightHolders");
            auto restrictions = value::array();
            restrictions[0] = restriction;
            reply["restrictions"] = restrictions;
            return jsonResponse (200, reply);
        }

        // One hour from now in seconds, the unit the /file/ branch compares with. The same string
        // goes into the address and into its signature.
        const auto expiry = std::to_string (juce::Time::currentTimeMillis() / 1000 + 3600);
        reply["url"] = value::string (http.getBaseUrl().toStdString() + "/file/" + std::to_string (trackId)
                                      + ".flac?etsp=" + expiry + "&hmac=" + fileSignature (trackId, expiry));
        // Held while the three values are read, so that setFileFormat() on another thread cannot
        // leave a mix of old and new in one reply.
        const std::lock_guard<std::mutex> guard (lock);
        reply["format_id"] = value::number (fileFormatId);
        reply["mime_type"] = value::string ("audio/flac");
        reply["sampling_rate"] = value::number (fileRateKHz);
        reply["bit_depth"] = value::number (fileBits);
        return jsonResponse (200, reply);
    }

    if (method == "track/reportStreamingStart" || method == "track/reportStreamingEnd")
    {
        const std::string body ((const char*) request.body.getData(), request.body.getSize());

        // The body is "events=" followed by plain JSON, which is not unescaped here; the 7 below
        // is the length of that prefix.
        if (body.rfind ("events=", 0) != 0)
            return errorResponse (400, "Invalid argument: events");

        // Broken JSON, a missing field and a field of the wrong type all throw, and all end in the
        // same 400.
        try
        {
            const auto events = value::parse (body.substr (7));
            // Gathered here first and stored at the end, so one bad event in a batch means that
            // none of the batch is kept.
            std::vector<Report> received;

            for (const auto& event : events.as_array())
                received.push_back ({ method == "track/reportStreamingStart", event.at ("track_id").as_integer(),
                                      event.at ("user_id").as_integer(), event.at ("format_id").as_integer(),
                                      event.at ("duration").as_integer(), event.at ("date").as_number().to_int64() });

            if (printing)
                for (const auto& report : received)
                    std::cout << "qobuz fake: streaming " + std::string (report.start ? "started" : "ended") + ": track "
                                     + std::to_string (report.trackId) + ", user " + std::to_string (report.userId) + ", format "
                                     + std::to_string (report.formatId) + ", " + std::to_string (report.duration) + " s\n"
                              << std::flush;

            const std::lock_guard<std::mutex> guard (lock);
            streamingReports.insert (streamingReports.end(), received.begin(), received.end());
        }
        catch (const std::exception&)
        {
            return errorResponse (400, "Invalid argument: events");
        }

        reply["status"] = value::string ("success");
        return jsonResponse (200, reply);
    }

    // A method that is not known gets 400, while a path outside the API gets 404 further up.
    return errorResponse (400, "Invalid argument: method");
}
