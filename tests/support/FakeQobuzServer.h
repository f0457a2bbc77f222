// A stand-in for the Qobuz web API on 127.0.0.1: it checks what the service
// checks (the application id, the MD5 password, the session token, the file
// address signature made with the application secret), answers the client's
// requests with a small catalogue in the service's JSON, hands out signed file
// addresses of a real FLAC file and records the streaming reports.
#pragma once

#include "tests/support/LoopbackHttpServer.h"

#include <atomic>
#include <map>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FakeQobuzServer
{
public:
    // Test keys of the fake, not the service's.
    static constexpr const char* kAppId = "100000042";
    static constexpr const char* kAppSecret = "0123456789abcdef0123456789abcdef";
    static constexpr const char* kUserName = "listener@example.com";
    static constexpr const char* kPassword = "correct horse";
    static constexpr int kUserId = 777;

    // The catalogue: one hi-res album with two tracks, a CD album with one, a
    // track that may not be streamed, a playlist of the first album's tracks.
    static constexpr const char* kAlbumId = "0060253780968";
    static constexpr const char* kSecondAlbumId = "3700187670121";
    static constexpr int kArtistId = 38135;
    static constexpr int kTrackId = 12345;
    static constexpr int kSecondTrackId = 12346;
    static constexpr int kCdTrackId = 22001;
    static constexpr int kRestrictedTrackId = 55555;
    static constexpr int kPlaylistId = 456;
    // Seconds of the served file.
    static constexpr int kFileSeconds = 20;

    struct Report
    {
        bool start = false;
        int trackId = 0;
        int userId = 0;
        int formatId = 0;
        int duration = 0;
        std::int64_t date = 0;
    };

    FakeQobuzServer();
    ~FakeQobuzServer();

    // Serves on `port` of 127.0.0.1 (0: any free one); false when it cannot.
    bool start (int port = 0);
    void stop();

    // "http://127.0.0.1:PORT/api.json/0.2"
    std::string apiBaseUrl() const;
    int getPort() const { return http.getPort(); }
    // Points the settings store's Qobuz keys at this server and stores the
    // account (with `password`).
    void pointSettingsHere (const std::string& password = kPassword) const;

    // Every token handed out so far stops being accepted (the service's 401).
    void expireTokens();
    // Requests whose method ("album/get", "playlist/getFeatured") starts with
    // `methodPrefix` are answered `ms` later (0: at once), as a slow service
    // answers; a stopping fake answers at once.
    void delayRequests (const std::string& methodPrefix, int ms);
    // What the file address answers say of the file (the served file stays the
    // same); by default CD quality: format 6, 44.1 kHz, 16 bits.
    void setFileFormat (int formatId, double samplingRateKHz, int bitDepth);

    // Lists made up on top of the catalogue, for paging and load tests: this
    // many featured albums (every type), featured playlists and favourite
    // albums, each named by its number; 0 serves the catalogue's own.
    void setGeneratedLists (int featuredAlbums, int featuredPlaylists, int favouriteAlbums);
    // Requests to `method` ("favorite/getUserFavorites") answer this status with
    // the service's error body; 0 answers them again.
    void failMethod (const std::string& method, int status);
    // The login answers this status, type and body instead (status 0: as
    // normal again; LoopbackHttpServer::kNoAnswer: no answer at all).
    void setLoginReply (int status, const juce::String& contentType = {}, const juce::String& body = {});

    // Writes a line for every API request (its method, never a token) and every
    // streaming report to the standard output, for someone trying the player.
    void setPrinting (bool shouldPrint) { printing = shouldPrint; }

    std::vector<LoopbackHttpServer::Request> requests() const { return http.getRequests(); }
    // The requests whose path (without the query) ends with `method`, e.g. "user/login".
    std::vector<LoopbackHttpServer::Request> requestsTo (const std::string& method) const;
    std::vector<Report> reports() const;
    // The query parameter `name` of a request, decoded; empty when absent.
    static std::string queryParameter (const LoopbackHttpServer::Request& request, const std::string& name);
    static std::string queryOf (const LoopbackHttpServer::Request& request);

private:
    LoopbackHttpServer::Response respond (const LoopbackHttpServer::Request& request);

    LoopbackHttpServer http;
    std::atomic<bool> printing { false };
    juce::MemoryBlock flacFile;

    mutable std::mutex lock;
    std::set<std::string> validTokens;
    int tokensIssued = 0;
    std::vector<Report> streamingReports;
    int fileFormatId = 6;
    double fileRateKHz = 44.1;
    int fileBits = 16;
    int generatedFeaturedAlbums = 0;
    int generatedFeaturedPlaylists = 0;
    int generatedFavouriteAlbums = 0;
    std::map<std::string, int> failingMethods;
    LoopbackHttpServer::Response loginReply;
    bool loginReplyOn = false;
    // Favourites the user removed ("album:<id>", "artist:<id>", "track:<id>"),
    // left out of the favourite lists until made favourites again.
    std::set<std::string> removedFavourites;
};
