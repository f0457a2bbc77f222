// A fake of the Tidal web API on 127.0.0.1 for tests and for trying the player
// by hand: login and subscription, featured lists, genres, moods, searches,
// albums, playlists, artists, the user's favourites and playlists (with
// changes), stream addresses that serve a real audio file, and cover images.
// Lists carry entity tags and answer 304; pages honour offset and limit up to
// a page size; sessions can be expired.
#pragma once

#include "tests/support/LoopbackHttpServer.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

class FakeTidalServer
{
public:
    FakeTidalServer();
    ~FakeTidalServer();

    // 0: any free port.
    bool start (int port = 0);
    void stop();

    juce::String getBaseUrl() const { return server.getBaseUrl(); }
    // How many requests came, of any path.
    size_t requestCount() const { return server.getRequests().size(); }
    int getPort() const { return server.getPort(); }
    // What kTidalApiBaseUrl and kTidalImageBaseUrl take to use this server.
    juce::String getApiBaseUrl() const { return getBaseUrl() + "/v1"; }
    juce::String getImageBaseUrl() const { return getBaseUrl() + "/images"; }
    juce::String getImageScalingBaseUrl() const { return getBaseUrl(); }
    // Points the settings' service addresses here and stores this fake's account
    // as the user's.
    void pointSettingsHere() const;

    //==============================================================================
    // The account.
    void setCredentials (const juce::String& userName, const juce::String& password);
    void setHighestSoundQuality (const juce::String& quality);
    // Every session handed out so far is refused with 401 from now on.
    void expireSessions();
    // How many logins succeeded.
    int getLoginCount() const;

    // Pages are never longer than this, whatever the client asks (default 100).
    void setMaxPageSize (int size);
    // The "New Tracks" list holds this many tracks (default 12).
    void setFeaturedTrackCount (int count);
    // Every page of the list at `path` ("/v1/featured/new/tracks") claims one
    // more item than it brings, so a client that trusts the total pages forever.
    void setNeverComplete (const juce::String& path, bool neverComplete);
    // The list at `path` changes: its tag changes and the next fetch gets 200.
    void touch (const juce::String& path);

    // Answers every request whose path starts with `pathPrefix` with this status,
    // content type and body (0 status: the connection closes after the headers;
    // LoopbackHttpServer::kNoAnswer: it closes before any answer).
    struct Failure
    {
        int status = 500;
        juce::String contentType { "text/html" };
        juce::String body { "<html><body>Internal error</body></html>" };
    };
    void failRequests (const juce::String& pathPrefix, const Failure& failure);
    void clearFailures();

    // `count` more favourite albums of the user's, made up and named by number.
    void addFavouriteAlbums (int count);
    // The album is withdrawn (its tracks come back empty) and listed under a
    // new id with the same title among its artist's albums; returns that id.
    int reissueAlbum (int id);
    // Requests whose path starts with `pathPrefix` are answered `ms` later (0:
    // at once), as a slow service answers; other requests are not held up, and
    // a stopping fake answers at once.
    void delayRequests (const juce::String& pathPrefix, int ms);

    // GET requests whose path starts with `pathPrefix` are answered as the
    // service stood when they arrived, `ms` later (0: at once): changes made
    // meanwhile are not in the answer.
    void answerLate (const juce::String& pathPrefix, int ms);
    // `count` more favourite artists of the user's, made up, with no albums.
    void addFavouriteArtists (int count);

    // `count` more playlists of the user's own, three tracks each.
    void addUserPlaylists (int count);
    // An editorial playlist of `trackCount` tracks; returns its uuid.
    juce::String addPlaylist (const juce::String& title, int trackCount);

    // The audio file served at every stream address.
    void setStreamFile (const juce::File& file);
    // When set, the stream-address answer carries "status": 401 after "url".
    void setStreamStatus401 (bool on);

    // Every request received, with its path and query as sent.
    std::vector<LoopbackHttpServer::Request> getRequests() const { return server.getRequests(); }
    // Requests whose path (without query) equals `path`.
    std::vector<LoopbackHttpServer::Request> requestsTo (const juce::String& path) const;
    // The query value of `name` in a request, percent-decoded ("+" stays "+").
    static juce::String queryValue (const LoopbackHttpServer::Request& request, const juce::String& name);
    // The form fields of a POST body, in order, decoded.
    static juce::StringPairArray formOf (const LoopbackHttpServer::Request& request);
    static juce::StringArray formNamesOf (const LoopbackHttpServer::Request& request);

    // The user's data as the server holds it.
    std::vector<juce::String> favouriteIds (const juce::String& what) const; // "tracks", "albums", "artists", "playlists"
    std::vector<juce::String> userPlaylistUuids() const;
    std::vector<juce::String> playlistTrackIds (const juce::String& uuid) const;

    // Writes a stereo 44.1 kHz, 16-bit FLAC of a sine (faded in and out over
    // 10 ms) for the streams to serve; returns the file, or none on failure.
    static juce::File writeStreamFile (const juce::File& file, double seconds, double frequency);

    // A minimal JPEG for the cover images.
    static juce::MemoryBlock makeCoverImage();

private:
    struct Track
    {
        int id;
        juce::String title;
        int albumId;
        int duration;
    };
    struct Album
    {
        int id;
        juce::String title;
        int artistId;
        std::vector<int> trackIds;
        juce::String cover;
    };
    struct Artist
    {
        int id;
        juce::String name;
    };
    struct Playlist
    {
        juce::String uuid;
        juce::String title;
        std::vector<int> trackIds;
        bool owned = false;
    };

    using Response = LoopbackHttpServer::Response;
    Response handle (const LoopbackHttpServer::Request& request);
    Response answer (const LoopbackHttpServer::Request& request, const juce::String& path, int& late);
    Response handleLocked (const LoopbackHttpServer::Request& request, const juce::String& path);
    Response userRequest (const LoopbackHttpServer::Request& request, const juce::StringArray& parts);
    Response page (const LoopbackHttpServer::Request& request, const juce::String& listPath, const juce::Array<juce::var>& items);
    Response json (const juce::var& value, int status = 200) const;
    Response error (int status, const juce::String& message) const;
    juce::var trackJson (int id) const;
    juce::var albumJson (int id) const;
    juce::var artistJson (int id) const;
    juce::var playlistJson (const Playlist& playlist) const;
    juce::String tagOf (const juce::String& path);
    bool sessionValid (const LoopbackHttpServer::Request& request) const;
    void buildCatalogue();

    LoopbackHttpServer server;
    mutable std::mutex mutex;

    juce::String userName { "listener@example.com" }, password { "secret" };
    juce::String highestQuality { "LOSSLESS" };
    std::set<juce::String> sessions;
    int sessionCounter = 0;
    int loginCount = 0;
    int maxPageSize = 100;
    int featuredTrackCount = 12;
    std::set<juce::String> neverComplete;
    std::map<juce::String, int> versions;
    std::map<juce::String, Failure> failures;
    std::map<juce::String, int> lateAnswers;
    std::set<int> withdrawn;
    juce::File streamFile;
    bool streamStatus401 = false;

    std::map<int, Track> tracks;
    std::map<int, Album> albums;
    std::map<int, Artist> artists;
    std::map<juce::String, Playlist> playlists;
    std::vector<juce::String> playlistOrder;
    std::vector<juce::String> favTracks, favAlbums, favArtists, favPlaylists;
    // Numbers the playlists made while running; 1 is the account's own "My Road Trip".
    int nextPlaylist = 2;
};
