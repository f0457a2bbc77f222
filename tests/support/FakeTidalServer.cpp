// The fake Tidal web API: a small catalogue of artists, albums, tracks and
// playlists generated at start, served as the client asks for it.
#include "tests/support/FakeTidalServer.h"

#include "app/CAppSettings.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

namespace
{
// Serves both names and values in parsePairs(). It runs after the text has been split, so an
// escaped separator stays part of its value.
juce::String decode (const juce::String& text)
{
    // Form and query values: "%XX" escapes only; "+" is taken as a space the
    // way a browser form sends it, so clients must escape a real plus.
    return juce::URL::removeEscapeChars (text);
}

// Splits on "&" and "=" before decoding, so "title=A%26B&x=1" gives the title "A&B" and not a
// third pair. When a name comes twice the later value replaces the earlier one in the result,
// while names gets an entry for both, in the order they were sent.
juce::StringPairArray parsePairs (const juce::String& text, juce::StringArray* names = nullptr)
{
    juce::StringPairArray pairs;

    for (const auto& part : juce::StringArray::fromTokens (text, "&", ""))
    {
        // A part without "=" is no pair, so it reaches neither the result nor names.
        if (! part.containsChar ('='))
            continue;

        const auto name = decode (part.upToFirstOccurrenceOf ("=", false, false));
        pairs.set (name, decode (part.fromFirstOccurrenceOf ("=", false, false)));

        if (names != nullptr)
            names->add (name);
    }

    return pairs;
}

// Builds a JSON object from a list of name and value pairs. The var takes a counted reference to
// the new DynamicObject, so nobody has to delete it, and objects can be nested by passing one
// object() as a value of another.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        o->setProperty (name, value);

    return juce::var (o);
}

// Display name first, then the path piece that the client puts into "/v1/genres/<path>/..." or
// "/v1/moods/<path>/...".
const char* const kGenres[][2] = { { "Jazz", "jazz" }, { "Classical", "classical" }, { "Electronic", "electronic" } };
const char* const kMoods[][2] = { { "Relax", "relax" }, { "Focus", "focus" } };
} // namespace

// The catalogue is filled before the handler is set and without taking the mutex, because no
// request can reach the object yet.
FakeTidalServer::FakeTidalServer()
{
    buildCatalogue();
    server.setHandler ([this] (const LoopbackHttpServer::Request& request) { return handle (request); });
}

// The handler holds a bare this pointer and reads the maps, so the server is stopped before the
// members are destroyed.
FakeTidalServer::~FakeTidalServer()
{
    stop();
}

bool FakeTidalServer::start (int port) { return server.start (port); }
void FakeTidalServer::stop() { server.stop(); }

// Fills the maps with fixed ids, so that callers can name them: artists 1 to 5, albums 501 to 510,
// tracks 1001 to 1100, four editorial playlists and one owned by the user. Playlists go into both
// the map and playlistOrder; code that walks the order looks every uuid up with at(), which throws
// if the two differ.
void FakeTidalServer::buildCatalogue()
{
    const char* const artistNames[] = { "The Quiet Rooms", "Mara Velde", "Ostinato Trio", "Glass Harbour", "Ivo & Co" };

    for (int a = 0; a < 5; ++a)
        artists[a + 1] = { a + 1, artistNames[a] };

    // Runs on across albums and is not reset: album 501 gets tracks 1001 to 1010, album 502 gets
    // 1011 to 1020.
    int trackId = 1001;

    for (int b = 0; b < 10; ++b)
    {
        // Artists take turns through b % 5 + 1, so artist 1 has albums 501 and 506. The number
        // added to the last group of the cover id keeps it twelve digits long and different for
        // each album.
        Album album { 501 + b, "Album " + juce::String (b + 1) + " of " + artistNames[b % 5], b % 5 + 1, {},
                      "4f2a61c4-1e2b-4f3c-9d8e-" + juce::String (100000000000LL + b) };

        for (int t = 0; t < 10; ++t, ++trackId)
        {
            // Lengths grow by seven seconds a track, from 180 to 243, which makes 2115 seconds for
            // one of these albums.
            tracks[trackId] = { trackId, "Song " + juce::String (t + 1) + " (" + album.title + ")", album.id, 180 + t * 7 };
            album.trackIds.push_back (trackId);
        }

        // Stored after the track loop, since the map keeps a copy and would miss ids added to the
        // local album later.
        albums[album.id] = album;
    }

    const char* const editorial[] = { "Late Night Jazz", "Piano Focus", "Electronic Essentials", "Weekend Mix" };

    for (int p = 0; p < 4; ++p)
    {
        Playlist playlist;
        playlist.uuid = "c0ffee00-0000-4000-8000-00000000000" + juce::String (p + 1);
        playlist.title = editorial[p];

        // Steps of three from a start that differs by playlist: the first one holds 1001, 1004 and
        // so on to 1043, the fourth begins at 1052 and ends at 1094. The remainder keeps the ids
        // inside the catalogue.
        for (int t = 0; t < 15; ++t)
            playlist.trackIds.push_back (1001 + (p * 17 + t * 3) % 100);

        playlists[playlist.uuid] = playlist;
        playlistOrder.push_back (playlist.uuid);
    }

    // Favourites are kept as text, even for numeric ids, because playlists are named by uuid and
    // userRequest() handles the four lists with the same code.
    favAlbums = { "502", "505" };
    favArtists = { "2", "4" };
    favTracks = { "1003", "1011", "1042" };
    favPlaylists = { playlistOrder[1] };

    // Added after the editorial playlists, so those keep positions 0 to 3 of playlistOrder. The
    // genre and mood lists in handleLocked() pick by these positions.
    Playlist mine;
    mine.uuid = "beef0000-0000-4000-8000-000000000001";
    mine.title = "My Road Trip";
    mine.owned = true;
    mine.trackIds = { 1001, 1002, 1013 };
    playlists[mine.uuid] = mine;
    playlistOrder.push_back (mine.uuid);
}

//==============================================================================
void FakeTidalServer::setCredentials (const juce::String& user, const juce::String& pass)
{
    const std::lock_guard<std::mutex> g (mutex);
    userName = user;
    password = pass;
}

// Writes this server's addresses and the accepted account into the shared settings. The mutex is
// held just for reading the credentials, which setCredentials() may change from another thread.
void FakeTidalServer::pointSettingsHere() const
{
    auto* settings = CAppSettings::getInstance();
    settings->setTidalApiBaseUrl (getApiBaseUrl());
    settings->setTidalImageBaseUrl (getImageBaseUrl());
    settings->setTidalImageScalingBaseUrl (getImageScalingBaseUrl());

    const std::lock_guard<std::mutex> g (mutex);
    settings->setTidalUserName (userName);
    settings->setTidalPassword (password);
}

void FakeTidalServer::setHighestSoundQuality (const juce::String& quality)
{
    const std::lock_guard<std::mutex> g (mutex);
    highestQuality = quality;
}

// Forgets the sessions handed out so far, so sessionValid() refuses their ids and the requests
// that need one get 401. The client has to log in again; credentials and catalogue stay as they
// are.
void FakeTidalServer::expireSessions()
{
    const std::lock_guard<std::mutex> g (mutex);
    sessions.clear();
}

// Counts successful logins. A wrong password is not counted, nor is a login answered by
// failRequests(), because that answer is given before the login code is reached.
int FakeTidalServer::getLoginCount() const
{
    const std::lock_guard<std::mutex> g (mutex);
    return loginCount;
}

// Serves page() both as the page length when the client names none and as the upper bound when it
// does: with 50 here, "limit=100" yields at most 50 items. At least 1 is kept, so a client that
// names no limit still moves forward.
void FakeTidalServer::setMaxPageSize (int size)
{
    const std::lock_guard<std::mutex> g (mutex);
    maxPageSize = juce::jmax (1, size);
}

// A changed count changes the list, so its version goes up too; otherwise a client holding the old
// ETag would be told 304 and keep the old list.
void FakeTidalServer::setFeaturedTrackCount (int count)
{
    const std::lock_guard<std::mutex> g (mutex);
    featuredTrackCount = count;
    ++versions["/v1/featured/new/tracks"];
}

// The path is compared whole with the list path that page() is given, so it must include "/v1" and
// leave out the query.
void FakeTidalServer::setNeverComplete (const juce::String& path, bool on)
{
    const std::lock_guard<std::mutex> g (mutex);

    if (on)
        neverComplete.insert (path);
    else
        neverComplete.erase (path);
}

// Gives the list at this path a new ETag without changing its content, which makes a client with a
// cached copy fetch it in full again.
void FakeTidalServer::touch (const juce::String& path)
{
    const std::lock_guard<std::mutex> g (mutex);
    ++versions[path];
}

// Makes requests whose path starts with the prefix get this answer instead of the normal one. A
// second call with the same prefix replaces the first; different prefixes stand side by side until
// clearFailures() drops them together.
void FakeTidalServer::failRequests (const juce::String& pathPrefix, const Failure& failure)
{
    const std::lock_guard<std::mutex> g (mutex);
    failures[pathPrefix] = failure;
}

void FakeTidalServer::clearFailures()
{
    const std::lock_guard<std::mutex> g (mutex);
    failures.clear();
}

// Adds new albums without tracks and marks them as favourites. Ids start at 20000 plus the number
// of albums, so with the ten built at start the first is 20010, titled "Favourite Album 10", and a
// later call goes on after the ones added before.
void FakeTidalServer::addFavouriteAlbums (int count)
{
    const std::lock_guard<std::mutex> g (mutex);
    const int first = 20000 + (int) albums.size();

    for (int i = 0; i < count; ++i)
    {
        const int id = first + i;
        albums[id] = { id, "Favourite Album " + juce::String (id - 20000), i % 5 + 1, {},
                       "4f2a61c4-1e2b-4f3c-9d8e-" + juce::String (200000000000LL + id) };
        favAlbums.push_back (juce::String (id));
    }

    ++versions["/v1/users/4242/favorites/albums"];
}

// Moves an album to a new id, as when a release is withdrawn and published again, and returns the
// new id, or 0 if the album is unknown. The old id goes into withdrawn, for which handleLocked()
// answers an empty track list rather than 404.
int FakeTidalServer::reissueAlbum (int id)
{
    const std::lock_guard<std::mutex> g (mutex);
    const auto found = albums.find (id);

    if (found == albums.end())
        return 0;

    // A copy, because erasing the entry below ends the life of what found points to.
    auto album = found->second;
    album.id = 30000 + (int) albums.size();
    albums.erase (found);
    albums[album.id] = album;
    withdrawn.insert (id);

    // trackJson() looks the album up through the track's albumId with at(), which would throw if
    // the tracks still named the erased id.
    for (auto trackId : album.trackIds)
        tracks[trackId].albumId = album.id;

    return album.id;
}

// Leaves the waiting to LoopbackHttpServer and does not take the mutex here. answerLate() differs:
// there the answer is made first and then held back in handle().
void FakeTidalServer::delayRequests (const juce::String& pathPrefix, int ms)
{
    server.delayRequests (pathPrefix, ms);
}

// Holds back answers to GET requests under the prefix after they have been made, so such an answer
// shows the state from before the wait even if a change arrives meanwhile. Zero or less removes
// the delay.
void FakeTidalServer::answerLate (const juce::String& pathPrefix, int ms)
{
    const std::lock_guard<std::mutex> g (mutex);

    if (ms <= 0)
        lateAnswers.erase (pathPrefix);
    else
        lateAnswers[pathPrefix] = ms;
}

// Ids start at 40000 plus the number of artists, 40005 for the first one added to the built
// catalogue. The names count from 1 again on each call, so two calls give artists with equal names
// but different ids.
void FakeTidalServer::addFavouriteArtists (int count)
{
    const std::lock_guard<std::mutex> g (mutex);
    const int first = 40000 + (int) artists.size();

    for (int i = 0; i < count; ++i)
    {
        const int id = first + i;
        artists[id] = { id, "Favourite Artist " + juce::String (i + 1) };
        favArtists.push_back (juce::String (id));
    }

    ++versions["/v1/users/4242/favorites/artists"];
}

// Adds playlists owned by the user, which is what makes them show up under
// "/v1/users/.../playlists" and lets the client change them. nextPlaylist is shared with
// addPlaylist() and the create request, so the numbers in the uuids do not repeat.
void FakeTidalServer::addUserPlaylists (int count)
{
    const std::lock_guard<std::mutex> g (mutex);

    for (int i = 0; i < count; ++i)
    {
        Playlist playlist;
        playlist.uuid = "facade00-0000-4000-8000-" + juce::String (nextPlaylist++).paddedLeft ('0', 12);
        playlist.title = "Mix " + juce::String (i + 1);
        playlist.owned = true;
        // The three remainders keep the ids within 1001 to 1100 however many playlists are asked
        // for: the first gets 1001, 1002 and 1003, and the one at i = 97 gets 1098, 1099 and 1003.
        playlist.trackIds = { 1001 + i % 100, 1002 + i % 98, 1003 + i % 97 };
        playlists[playlist.uuid] = playlist;
        playlistOrder.push_back (playlist.uuid);
    }

    ++versions["/v1/users/4242/playlists"];
}

// Makes a playlist of any length from track ids that are not in the catalogue. trackJson() invents
// an "Extra Track" for such an id and playlistJson() counts it as 200 seconds, so three tracks
// make 600. The uuid is returned because the caller needs it to ask for the playlist.
juce::String FakeTidalServer::addPlaylist (const juce::String& title, int trackCount)
{
    const std::lock_guard<std::mutex> g (mutex);
    Playlist playlist;
    playlist.uuid = "d00d0000-0000-4000-8000-" + juce::String (nextPlaylist++).paddedLeft ('0', 12);
    playlist.title = title;

    for (int i = 0; i < trackCount; ++i)
        playlist.trackIds.push_back (100000 + i);

    playlists[playlist.uuid] = playlist;
    playlistOrder.push_back (playlist.uuid);
    return playlist.uuid;
}

// The file is read again for each "/media/" request, so its content may change while the server
// runs.
void FakeTidalServer::setStreamFile (const juce::File& file)
{
    const std::lock_guard<std::mutex> g (mutex);
    streamFile = file;
}

// Puts the status 401 inside the JSON body of the stream address answer. This is apart from the
// 401 that an expired session causes.
void FakeTidalServer::setStreamStatus401 (bool on)
{
    const std::lock_guard<std::mutex> g (mutex);
    streamStatus401 = on;
}

// Filters the requests recorded by the server by their path, which must match exactly once the
// query is cut off. The result is a copy, so requests that arrive later do not change it.
std::vector<LoopbackHttpServer::Request> FakeTidalServer::requestsTo (const juce::String& path) const
{
    std::vector<LoopbackHttpServer::Request> found;

    for (auto& request : server.getRequests())
        if (request.path.upToFirstOccurrenceOf ("?", false, false) == path)
            found.push_back (request);

    return found;
}

// Turns "+" into "%2B" before decoding, because removeEscapeChars() would make it a space: in a
// query "a+b" stays "a+b" and "a%20b" becomes "a b". The first value wins if a name is repeated,
// and a missing name gives the same empty string as an empty value.
juce::String FakeTidalServer::queryValue (const LoopbackHttpServer::Request& request, const juce::String& name)
{
    const auto query = request.path.fromFirstOccurrenceOf ("?", false, false);

    for (const auto& part : juce::StringArray::fromTokens (query, "&", ""))
        if (part.upToFirstOccurrenceOf ("=", false, false) == name)
            return juce::URL::removeEscapeChars (part.fromFirstOccurrenceOf ("=", false, false).replace ("+", "%2B"));

    return {};
}

juce::StringPairArray FakeTidalServer::formOf (const LoopbackHttpServer::Request& request)
{
    return parsePairs (request.body.toString());
}

// Lists the names as sent, repeats included, which the pairs from formOf() can't show.
juce::StringArray FakeTidalServer::formNamesOf (const LoopbackHttpServer::Request& request)
{
    juce::StringArray names;
    parsePairs (request.body.toString(), &names);
    return names;
}

// Anything other than "tracks", "albums" or "artists" selects the playlists, the same rule that
// userRequest() follows.
std::vector<juce::String> FakeTidalServer::favouriteIds (const juce::String& what) const
{
    const std::lock_guard<std::mutex> g (mutex);
    return what == "tracks" ? favTracks : what == "albums" ? favAlbums : what == "artists" ? favArtists : favPlaylists;
}

// Walks playlistOrder so that the uuids come in the order in which the client sees the playlists
// listed.
std::vector<juce::String> FakeTidalServer::userPlaylistUuids() const
{
    const std::lock_guard<std::mutex> g (mutex);
    std::vector<juce::String> uuids;

    for (const auto& uuid : playlistOrder)
        if (playlists.at (uuid).owned)
            uuids.push_back (uuid);

    return uuids;
}

// An unknown uuid gives an empty list, just as a playlist without tracks does.
std::vector<juce::String> FakeTidalServer::playlistTrackIds (const juce::String& uuid) const
{
    const std::lock_guard<std::mutex> g (mutex);
    std::vector<juce::String> ids;
    const auto found = playlists.find (uuid);

    if (found != playlists.end())
        for (auto id : found->second.trackIds)
            ids.push_back (juce::String (id));

    return ids;
}

// Writes a stereo 16-bit FLAC file holding a sine tone and returns it, or an empty File if no
// writer could be made. Thirty seconds are 1323000 frames, written as 322 blocks of 4096 and a
// last one of 4088.
juce::File FakeTidalServer::writeStreamFile (const juce::File& file, double seconds, double frequency)
{
    const double rate = 44100.0;
    const int frames = (int) (rate * seconds);
    // An output stream opened on an existing file starts at its end, so an older file has to go
    // first or the new sound would be added behind it.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::FlacAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 5));

    if (writer == nullptr)
        return {};

    juce::AudioBuffer<float> block (2, 4096);

    for (int start = 0; start < frames; start += block.getNumSamples())
    {
        const int n = juce::jmin (block.getNumSamples(), frames - start);

        for (int i = 0; i < n; ++i)
        {
            const double t = (start + i) / rate;
            // Ramps the volume over the first and last 10 ms, 441 frames each, so that the tone
            // does not click. At 5 ms the factor is 0.5, which together with the 0.5 below gives a
            // peak of a quarter of full scale.
            const double fade = juce::jmin (1.0, t / 0.01, (seconds - t) / 0.01);
            const auto v = (float) (0.5 * fade * std::sin (juce::MathConstants<double>::twoPi * frequency * t));
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }

        writer->writeFromAudioSampleBuffer (block, 0, n);
    }

    return file;
}

juce::MemoryBlock FakeTidalServer::makeCoverImage()
{
    // Made on the server's thread: set pixel by pixel, since a graphics context
    // would build the framework's font cache, which is the message thread's.
    juce::Image image (juce::Image::RGB, 64, 64, false);

    // 31.5 is the middle of pixels 0 to 63, so the circle of radius 16 sits evenly. Pixel (31, 31)
    // has a squared distance of 0.5 and becomes orange; the corner has 1984.5 against 256 and gets
    // the background.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt (x, y, juce::square (x - 31.5f) + juce::square (y - 31.5f) <= 16.0f * 16.0f
                                        ? juce::Colours::orange
                                        : juce::Colours::darkslateblue);

    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

//==============================================================================
FakeTidalServer::Response FakeTidalServer::json (const juce::var& value, int status) const
{
    Response response;
    response.status = status;
    response.contentType = "application/json";
    const auto text = juce::JSON::toString (value, true);
    response.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return response;
}

// Derives the sub-status from the status, so 401 carries 4011 and 404 carries 4041, and uses the
// status for the HTTP answer as well.
FakeTidalServer::Response FakeTidalServer::error (int status, const juce::String& message) const
{
    return json (object ({ { "status", status }, { "subStatus", status * 10 + 1 }, { "userMessage", message } }), status);
}

// Makes the ETag from the path and its version: the first part tells lists apart, the second
// changes from "-0" to "-1" on the first change. Code that alters a list must raise the version
// under exactly the same path, or page() goes on answering 304. The lookup inserts a missing
// version as 0, so the caller must hold the mutex.
juce::String FakeTidalServer::tagOf (const juce::String& path)
{
    return "\"" + juce::String::toHexString (path.hashCode64()) + "-" + juce::String (versions[path]) + "\"";
}

// Looks for the session in the query first and then in the form body, since clients may send it
// either way. A request without one is refused like one with an expired id.
bool FakeTidalServer::sessionValid (const LoopbackHttpServer::Request& request) const
{
    auto session = queryValue (request, "sessionId");

    if (session.isEmpty())
        session = formOf (request)["sessionId"];

    return sessions.count (session) > 0;
}

// Describes a track, inventing one on album 501 for an id that is not in the catalogue, so long
// lists need no stored tracks. Even ids claim HI_RES and odd ones LOSSLESS, which puts both
// qualities into the lists. Like the other JSON helpers it reads the maps without locking and
// relies on answer() holding the mutex.
juce::var FakeTidalServer::trackJson (int id) const
{
    const auto found = tracks.find (id);
    const auto track = found != tracks.end() ? found->second : Track { id, "Extra Track " + juce::String (id), 501, 200 };
    const auto& album = albums.at (track.albumId);
    const auto& artist = artists.at (album.artistId);

    return object ({ { "id", track.id },
                     { "title", track.title },
                     { "duration", track.duration },
                     { "replayGain", -7.5 },
                     { "peak", 0.98 },
                     { "allowStreaming", true },
                     { "streamReady", true },
                     { "available", true },
                     { "trackNumber", (int) (track.id - 1000) % 10 + 1 },
                     { "url", "http://www.tidal.com/track/" + juce::String (track.id) },
                     { "audioQuality", track.id % 2 == 0 ? "HI_RES" : "LOSSLESS" },
                     { "artist", object ({ { "id", artist.id }, { "name", artist.name }, { "type", "MAIN" } }) },
                     { "album", object ({ { "id", album.id }, { "title", album.title }, { "cover", album.cover } }) } });
}

// The id must exist, since at() throws otherwise; callers check it or take it from the map. Length
// and track count are worked out from the tracks, so an album from addFavouriteAlbums() reports
// zero for both.
juce::var FakeTidalServer::albumJson (int id) const
{
    const auto& album = albums.at (id);
    const auto& artist = artists.at (album.artistId);
    int duration = 0;

    for (auto t : album.trackIds)
        duration += tracks.at (t).duration;

    return object ({ { "id", album.id },
                     { "title", album.title },
                     { "duration", duration },
                     { "numberOfTracks", (int) album.trackIds.size() },
                     { "cover", album.cover },
                     { "audioQuality", "LOSSLESS" },
                     { "description", juce::var() },
                     { "artist", object ({ { "id", artist.id }, { "name", artist.name } }) } });
}

juce::var FakeTidalServer::artistJson (int id) const
{
    const auto& artist = artists.at (id);
    return object ({ { "id", artist.id }, { "name", artist.name }, { "picture", "aa11bb22-cc33-dd44-ee55-00000000000" + juce::String (id) } });
}

// Unknown track ids count as 200 seconds, the same length that trackJson() gives them, so the
// total agrees with the listed tracks. The user's own playlists have a null image and the type
// USER.
juce::var FakeTidalServer::playlistJson (const Playlist& playlist) const
{
    int duration = 0;

    for (auto t : playlist.trackIds)
        duration += tracks.count (t) > 0 ? tracks.at (t).duration : 200;

    return object ({ { "uuid", playlist.uuid },
                     { "title", playlist.title },
                     { "description", "A playlist of " + juce::String ((int) playlist.trackIds.size()) + " tracks" },
                     { "numberOfTracks", (int) playlist.trackIds.size() },
                     { "duration", duration },
                     { "image", playlist.owned ? juce::var() : juce::var ("77aa88bb-99cc-4ddd-8eee-0000000000ff") },
                     { "type", playlist.owned ? "USER" : "EDITORIAL" } });
}

// Cuts the part asked for out of the full list and wraps it with limit, offset and total. With 100
// items, "offset=90" and a limit of 50, the answer holds the last ten and a total of 100. listPath
// is the key for both the ETag and setNeverComplete(), so changes must be counted under that same
// path.
FakeTidalServer::Response FakeTidalServer::page (const LoopbackHttpServer::Request& request, const juce::String& listPath,
                                                 const juce::Array<juce::var>& items)
{
    const auto tag = tagOf (listPath);
    const int offset = juce::jmax (0, queryValue (request, "offset").getIntValue());
    const auto limitText = queryValue (request, "limit");
    // A missing limit means the full page size, a negative one counts as 0, and neither can exceed
    // maxPageSize.
    const int limit = juce::jmin (maxPageSize, limitText.isEmpty() ? maxPageSize : juce::jmax (0, limitText.getIntValue()));

    // Answered with 304 just for the first page. A later page is sent in full even when the tag
    // matches, so a client paging through a list receives its items.
    if (request.headers["if-none-match"] == tag && offset == 0)
    {
        Response notModified;
        notModified.status = 304;
        notModified.contentType = "application/json";
        notModified.headers.set ("ETag", tag);
        return notModified;
    }

    juce::Array<juce::var> slice;
    // For a list that never completes, items repeat from the start once they run out, and the
    // total is one more than what has been sent so far: a first page of 20 claims 21. An empty
    // list stays empty, as there is nothing to repeat.
    const bool endless = neverComplete.count (listPath) > 0;

    for (int i = offset; i < offset + limit && (endless ? ! items.isEmpty() : i < items.size()); ++i)
        slice.add (items[i % juce::jmax (1, items.size())]);

    const int total = endless ? offset + slice.size() + 1 : items.size();
    auto response = json (object ({ { "limit", limit }, { "offset", offset }, { "totalNumberOfItems", total }, { "items", slice } }));
    response.headers.set ("ETag", tag);
    return response;
}

//==============================================================================
FakeTidalServer::Response FakeTidalServer::handle (const LoopbackHttpServer::Request& request)
{
    const auto path = request.path.upToFirstOccurrenceOf ("?", false, false);
    int late = 0;
    auto response = answer (request, path, late);

    if (late > 0)
        juce::Thread::sleep (late);

    return response;
}

// Takes the mutex once for the whole request; the methods called from here must not take it again,
// since std::mutex is not recursive. Set failures are looked at first and therefore also cover
// media and images. Those two come next and need no session, and the rest goes to handleLocked().
FakeTidalServer::Response FakeTidalServer::answer (const LoopbackHttpServer::Request& request, const juce::String& path, int& late)
{
    const std::lock_guard<std::mutex> g (mutex);

    // A later matching prefix overrides an earlier one here, whereas the loop over failures below
    // stops at its first match. The delay also applies to an answer that comes from a failure.
    for (const auto& [prefix, ms] : lateAnswers)
        if (path.startsWith (prefix) && request.method == "GET")
            late = ms;

    for (const auto& [prefix, failure] : failures)
    {
        if (path.startsWith (prefix))
        {
            Response response;
            response.status = failure.status == 0 ? 200 : failure.status;
            response.contentType = failure.contentType;
            response.body.append (failure.body.toRawUTF8(), failure.body.getNumBytesAsUTF8());

            // Status 0 stands for a connection that closes without an answer: the response gets
            // 200 above, and the limit of zero bytes cuts it off.
            if (failure.status == 0)
                response.closeAfterBytes = 0;

            return response;
        }
    }

    // The id in the path is not looked at, so all tracks play the same file. If it can't be read,
    // the body stays empty.
    if (path.startsWith ("/media/"))
    {
        Response response;
        response.contentType = "audio/flac";
        streamFile.loadFileAsData (response.body);
        return response;
    }

    if (path.startsWith ("/images/") || path.startsWith ("/im/"))
    {
        Response response;
        response.contentType = "image/jpeg";
        response.body = makeCoverImage();
        return response;
    }

    return handleLocked (request, path);
}

// Finds the answer by the pieces of the path; the caller must hold the mutex. The order matters
// where a branch returns for a whole family of paths, and whatever no branch takes ends in the 404
// at the bottom.
FakeTidalServer::Response FakeTidalServer::handleLocked (const LoopbackHttpServer::Request& request, const juce::String& path)
{
    if (! path.startsWith ("/v1/"))
        return error (404, "Not found");

    // Four characters drop "/v1/", so "/v1/albums/501/tracks" becomes "albums", "501", "tracks".
    // Reading past the end of a StringArray gives an empty string, which is why some tests below
    // don't check the size first.
    const auto parts = juce::StringArray::fromTokens (path.substring (4), "/", "");
    const auto method = request.method;

    if (path == "/v1/login/username" && method == "POST")
    {
        const auto form = formOf (request);

        if (form["username"] != userName || form["password"] != password)
            return error (401, "Username or password is wrong");

        // The counter alone makes the id unique within this server; the random piece keeps it from
        // being equal to one from an earlier run.
        const auto session = "session-" + juce::String (++sessionCounter) + "-" + juce::Uuid().toString().substring (0, 8);
        sessions.insert (session);
        ++loginCount;
        return json (object ({ { "userId", 4242 }, { "sessionId", session }, { "countryCode", "US" } }));
    }

    if (parts[0] == "users")
        return userRequest (request, parts);

    // Runs makeItems at once and pages the result under the request's own path. The lambdas below
    // can therefore capture locals by reference. The full list is built even when page() then
    // answers 304.
    auto list = [&] (auto&& makeItems) { return page (request, path, makeItems()); };

    if (parts[0] == "featured" || parts[0] == "master")
    {
        // The last piece decides the kind of list, so "/v1/featured/new/tracks" and
        // "/v1/master/tracks" both give tracks. Another word falls through to the final 404.
        const auto what = parts[parts.size() - 1];

        if (what == "tracks")
            return list ([&]
            {
                juce::Array<juce::var> items;
                const int count = path == "/v1/featured/new/tracks" ? featuredTrackCount : 20;

                // Steps of seven through a hundred tracks meet each one once: 1001, 1008, 1015 and
                // so on. From the 101st item on the ids are 100100 and up, which trackJson()
                // invents, so the count can exceed the catalogue.
                for (int i = 0; i < count; ++i)
                    items.add (trackJson (i < 100 ? 1001 + (i * 7) % 100 : 100000 + i));

                return items;
            });

        if (what == "albums")
            return list ([&]
            {
                juce::Array<juce::var> items;

                for (auto& [id, album] : albums)
                    items.add (albumJson (id));

                return items;
            });

        if (what == "playlists")
            return list ([&]
            {
                juce::Array<juce::var> items;

                // Playlists the user owns are left out, since they are listed under the user's own
                // path.
                for (const auto& uuid : playlistOrder)
                    if (! playlists.at (uuid).owned)
                        items.add (playlistJson (playlists.at (uuid)));

                return items;
            });

        if (what == "artists")
            return list ([&]
            {
                juce::Array<juce::var> items;

                for (auto& [id, artist] : artists)
                    items.add (artistJson (id));

                return items;
            });
    }

    // These two are sent whole, as a bare JSON array without limit, offset or total. They don't go
    // through page(), so the ETag is checked and set here.
    if (path == "/v1/genres" || path == "/v1/moods")
    {
        const auto tag = tagOf (path);

        if (request.headers["if-none-match"] == tag)
        {
            Response notModified;
            notModified.status = 304;
            notModified.headers.set ("ETag", tag);
            return notModified;
        }

        juce::Array<juce::var> items;

        if (path == "/v1/genres")
            for (auto& genre : kGenres)
                items.add (object ({ { "name", genre[0] }, { "path", genre[1] }, { "image", "0a0b0c0d-1111-2222-3333-44445555" + juce::String (genre[1]).substring (0, 4) }, { "hasPlaylists", true } }));
        else
            for (auto& mood : kMoods)
                items.add (object ({ { "name", mood[0] }, { "path", mood[1] }, { "image", "5a5b5c5d-1111-2222-3333-44445555" + juce::String (mood[1]).substring (0, 4) } }));

        auto response = json (items);
        response.headers.set ("ETag", tag);
        return response;
    }

    if ((parts[0] == "genres" || parts[0] == "moods") && parts.size() == 3)
        return list ([&]
        {
            juce::Array<juce::var> items;
            // Derived from the name, so the same genre or mood gets the same choice each time
            // while different ones can differ.
            const int seed = std::abs (parts[1].hashCode()) % 5;

            if (parts[2] == "albums")
                for (int i = 0; i < 4; ++i)
                    items.add (albumJson (501 + (seed + i) % 10));
            else
                for (int i = 0; i < 3; ++i)
                    items.add (playlistJson (playlists.at (playlistOrder[(size_t) (seed + i) % 4])));

            return items;
        });

    if (parts[0] == "search" && parts.size() == 2)
    {
        const auto term = queryValue (request, "query").toLowerCase();
        juce::Array<juce::var> items;
        // Ignores case, and an empty term finds nothing rather than everything, which a plain
        // contains() would do.
        auto matches = [&] (const juce::String& text) { return term.isNotEmpty() && text.toLowerCase().contains (term); };

        if (parts[1] == "tracks")
            for (auto& [id, track] : tracks)
                if (matches (track.title) || matches (artists.at (albums.at (track.albumId).artistId).name))
                    items.add (trackJson (id));

        if (parts[1] == "albums")
            for (auto& [id, album] : albums)
                if (matches (album.title))
                    items.add (albumJson (id));

        if (parts[1] == "artists")
            for (auto& [id, artist] : artists)
                if (matches (artist.name))
                    items.add (artistJson (id));

        if (parts[1] == "playlists")
            for (const auto& uuid : playlistOrder)
                if (! playlists.at (uuid).owned && matches (playlists.at (uuid).title))
                    items.add (playlistJson (playlists.at (uuid)));

        // The term is part of the key, so two searches have different ETags; with the path alone,
        // a second search could be answered 304 for the first one's result.
        return page (request, path + "?" + term, items);
    }

    if (parts[0] == "albums" && parts.size() >= 2)
    {
        const int id = parts[1].getIntValue();

        // A withdrawn release still answers, with no tracks.
        if (withdrawn.count (id) > 0)
            return list ([] { return juce::Array<juce::var>(); });

        if (albums.count (id) == 0)
            return error (404, "Album not found");

        if (parts.size() == 2)
            return json (albumJson (id));

        return list ([&]
        {
            juce::Array<juce::var> items;

            for (auto t : albums.at (id).trackIds)
                items.add (trackJson (t));

            return items;
        });
    }

    if (parts[0] == "artists" && parts.size() >= 2)
    {
        const int id = parts[1].getIntValue();

        if (artists.count (id) == 0)
            return error (404, "Artist not found");

        if (parts.size() == 2)
            return json (artistJson (id));

        // The text carries link markup around a word, so a client has to turn it into plain text
        // or a link before showing it.
        if (parts[2] == "bio")
            return json (object ({ { "source", "Fake" }, { "text", "A [wimpLink artistId=\"" + juce::String (id) + "\"]band[/wimpLink] from nowhere." } }));

        return list ([&]
        {
            juce::Array<juce::var> items;

            for (auto& [albumId, album] : albums)
                if (album.artistId == id)
                {
                    // "albums" gives the artist's albums; any other word gives tracks, at most
                    // five, although an artist of the built catalogue has twenty.
                    if (parts[2] == "albums")
                        items.add (albumJson (albumId));
                    else
                        for (auto t : album.trackIds)
                            if (items.size() < 5)
                                items.add (trackJson (t));
                }

            return items;
        });
    }

    if (parts[0] == "tracks" && parts.size() >= 2)
    {
        const int id = parts[1].getIntValue();

        // Ids from 100000 up are let through although they are not stored, because addPlaylist()
        // and the long featured list hand them out.
        if (tracks.count (id) == 0 && id < 100000)
            return error (404, "Track not found");

        if (parts.size() == 2)
            return json (trackJson (id));

        // The description of a track is open to anyone, but the address of its stream needs a
        // valid session. After expireSessions() a client can thus still browse and fails when it
        // starts to play.
        if (! sessionValid (request))
            return error (401, "Session expired");

        const auto quality = queryValue (request, "soundQuality");
        auto* answer = new juce::DynamicObject();
        // Points back to this server's "/media/" path, where the file from setStreamFile() is
        // served. The codec named below follows the quality asked for: LOW and HIGH say AAC,
        // anything else FLAC.
        answer->setProperty ("url", getBaseUrl() + "/media/" + juce::String (id) + ".flac");
        answer->setProperty ("trackId", id);
        answer->setProperty ("soundQuality", quality);
        answer->setProperty ("encryptionKey", "");
        answer->setProperty ("codec", quality == "LOW" || quality == "HIGH" ? "AAC" : "FLAC");

        if (streamStatus401)
            answer->setProperty ("status", 401);

        return json (juce::var (answer));
    }

    if (parts[0] == "playlists" && parts.size() >= 2)
    {
        const auto uuid = parts[1];
        const auto found = playlists.find (uuid);

        if (found == playlists.end())
            return error (404, "Playlist not found");

        if (method == "DELETE" && parts.size() == 2)
        {
            if (! sessionValid (request))
                return error (401, "Session expired");

            if (! found->second.owned)
                return error (403, "Not your playlist");

            // The uuid was copied out of parts, so it is still valid after the entry is gone. Map
            // and order must lose the playlist together, or the next walk through the order would
            // throw.
            playlists.erase (found);
            playlistOrder.erase (std::find (playlistOrder.begin(), playlistOrder.end(), uuid));
            ++versions["/v1/users/4242/playlists"];
            Response done;
            done.status = 204;
            done.headers.set ("ETag", tagOf ("/v1/users/4242/playlists"));
            return done;
        }

        // The same text as the path of a track listing, so the ETag a client got with the list is
        // the revision it has to name when it changes the playlist.
        const auto tracksPath = "/v1/playlists/" + uuid + "/tracks";

        // Changes to a playlist's tracks name the revision they were made
        // against, as the service asks: another revision is refused with 412.
        if ((method == "POST" && parts.size() == 3) || (method == "DELETE" && parts.size() == 4 && parts[2] == "items"))
        {
            if (! sessionValid (request))
                return error (401, "Session expired");

            if (! found->second.owned)
                return error (403, "Not your playlist");

            // The client sends the revision in If-None-Match. After someone else's change the
            // version has gone up, the tags differ and nothing is altered.
            if (request.headers["if-none-match"] != tagOf (tracksPath))
                return error (412, "The playlist has changed");
        }

        if (method == "DELETE" && parts.size() == 4)
        {
            auto& ids = found->second.trackIds;
            const auto index = parts[3].getIntValue();

            // Tested for digits because "abc" would read as 0 and remove the first track. The
            // position counts from 0, so with three tracks 2 is the last one accepted.
            if (! parts[3].containsOnly ("0123456789") || ! juce::isPositiveAndBelow (index, (int) ids.size()))
                return error (404, "No such item");

            ids.erase (ids.begin() + index);
            ++versions[tracksPath];
            Response done;
            done.status = 200;
            // Sends the new revision along, so the client can make its next change without
            // fetching the list again.
            done.headers.set ("ETag", tagOf (tracksPath));
            return done;
        }

        if (method == "POST" && parts.size() == 3)
        {
            // Takes ids separated by commas and adds them at the end in that order. Empty pieces
            // are skipped; repeats and ids outside the catalogue are kept.
            for (const auto& id : juce::StringArray::fromTokens (formOf (request)["trackIds"], ",", ""))
                if (id.isNotEmpty())
                    found->second.trackIds.push_back (id.getIntValue());

            const auto listPath = "/v1/playlists/" + uuid + "/tracks";
            ++versions[listPath];
            auto response = json (object ({ { "lastUpdated", juce::Time::currentTimeMillis() } }));
            response.headers.set ("ETag", tagOf (listPath));
            return response;
        }

        return list ([&]
        {
            juce::Array<juce::var> items;

            for (auto t : found->second.trackIds)
                items.add (trackJson (t));

            return items;
        });
    }

    return error (404, "Not found");
}

// Handles everything under "/v1/users/<id>" once the session is found valid, so an expired session
// gives 401 even for an unknown path. The user id itself is not compared with anything; it just
// becomes part of the list paths. The caller holds the mutex.
FakeTidalServer::Response FakeTidalServer::userRequest (const LoopbackHttpServer::Request& request, const juce::StringArray& parts)
{
    // parts: users, <id>, ...
    if (! sessionValid (request))
        return error (401, "Session expired");

    const auto path = request.path.upToFirstOccurrenceOf ("?", false, false);

    if (parts[2] == "subscription")
        return json (object ({ { "highestSoundQuality", highestQuality }, { "type", "HIFI" }, { "validUntil", "2099-01-01" } }));

    if (parts[2] == "playlists")
    {
        // With the user id 4242 from the login answer this equals the path whose version
        // addUserPlaylists() and the delete request raise, so a cached list is noticed as old.
        const auto listPath = "/v1/users/" + parts[1] + "/playlists";

        if (request.method == "POST")
        {
            Playlist created;
            created.uuid = "beef0000-0000-4000-8000-" + juce::String (nextPlaylist++).paddedLeft ('0', 12);
            created.title = formOf (request)["title"];
            created.owned = true;
            // Stored in the map and in the order together; the local copy remains for building the
            // answer.
            playlists[created.uuid] = created;
            playlistOrder.push_back (created.uuid);
            ++versions[listPath];
            // The new playlist's own revision, which its first change names.
            auto response = json (playlistJson (created), 201);
            response.headers.set ("ETag", tagOf ("/v1/playlists/" + created.uuid + "/tracks"));
            return response;
        }

        juce::Array<juce::var> items;

        for (const auto& uuid : playlistOrder)
            if (playlists.at (uuid).owned)
                items.add (playlistJson (playlists.at (uuid)));

        return page (request, listPath, items);
    }

    if (parts[2] != "favorites" || parts.size() < 4)
        return error (404, "Not found");

    const auto what = parts[3];
    // A reference, so that the changes below reach the member list itself and favouriteIds() sees
    // them.
    auto& ids = what == "tracks" ? favTracks : what == "albums" ? favAlbums : what == "artists" ? favArtists : favPlaylists;
    const auto listPath = "/v1/users/" + parts[1] + "/favorites/" + what;

    if (request.method == "POST")
    {
        const auto form = formOf (request);
        // The form field that carries the id has a different name for each kind. One request adds
        // one favourite.
        const auto id = what == "tracks" ? form["trackId"] : what == "albums" ? form["albumId"]
                      : what == "artists" ? form["artistId"] : form["uuid"];

        if (id.isEmpty())
            return error (400, "Missing id");

        // New favourites go to the front, so the newest is listed first. One that is already there
        // keeps its place and is not added twice, and the request still succeeds.
        if (std::find (ids.begin(), ids.end(), id) == ids.end())
            ids.insert (ids.begin(), id);

        ++versions[listPath];
        Response done = json (juce::var (new juce::DynamicObject()));
        done.headers.set ("ETag", tagOf (listPath));
        return done;
    }

    if (request.method == "DELETE")
    {
        // Reading parts[4] before the size check below is fine: a missing piece gives an empty
        // string.
        const auto found = std::find (ids.begin(), ids.end(), parts[4]);

        if (parts.size() < 5 || found == ids.end())
            return error (404, "Not a favourite");

        ids.erase (found);
        ++versions[listPath];
        Response done;
        done.status = 200;
        done.headers.set ("ETag", tagOf (listPath));
        return done;
    }

    juce::Array<juce::var> items;

    for (const auto& id : ids)
    {
        juce::var item;

        // The stored text is turned into a number for the numeric kinds and used as it is for
        // playlists. An id the catalogue no longer holds, such as an album moved by
        // reissueAlbum(), leaves the item void.
        if (what == "tracks" && (tracks.count (id.getIntValue()) > 0))
            item = trackJson (id.getIntValue());
        else if (what == "albums" && albums.count (id.getIntValue()) > 0)
            item = albumJson (id.getIntValue());
        else if (what == "artists" && artists.count (id.getIntValue()) > 0)
            item = artistJson (id.getIntValue());
        else if (what == "playlists" && playlists.count (id) > 0)
            item = playlistJson (playlists.at (id));

        // Void items are left out altogether, so the total that page() reports counts just the
        // entries that are really sent.
        if (! item.isVoid())
            items.add (object ({ { "created", "2026-01-01T00:00:00.000+0000" }, { "item", item } }));
    }

    return page (request, listPath, items);
}
