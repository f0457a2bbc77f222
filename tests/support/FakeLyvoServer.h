// A stand-in for the live-concert service on 127.0.0.1: logins, account and
// subscriber information, the purchases list, the download queue and the shows'
// files (real tagged FLACs), served paced, by range, cut or refused as a show's
// tracks ask, so that downloads can be tried without the real service.
#pragma once

#include "tests/support/LoopbackHttpServer.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

struct LyvoServiceConfig;

class FakeLyvoServer
{
public:
    // The account the fake knows, and the keys it expects from the program.
    static constexpr const char* kUser = "listener@example.com";
    static constexpr const char* kPassword = "correct horse & battery";
    static constexpr int kUserId = 4242;
    static constexpr const char* kClientId = "FakeClientId0123456789abc";
    static constexpr const char* kDeveloperKey = "fakedeveloperkey01234567";
    static constexpr const char* kQueueSalt = "fakequeuesalt0";

    struct Track
    {
        juce::String title;
        juce::String filename;   // as the queue reports it, whatever it holds
        juce::MemoryBlock data;
        // The connection drops after this many bytes of the file (-1: never), for
        // the first `cutRequests` requests (-1: every request).
        juce::int64 cutAt = -1;
        int cutRequests = -1;
        bool missing = false;    // 404
        bool withoutLength = false;
        // Answers this status (a 500, say) instead of the file (0: the file).
        int failStatus = 0;
    };

    struct Show
    {
        juce::String sku;
        juce::String artist;
        juce::String title;
        juce::String date;
        std::vector<Track> tracks;
        // The show's picture (a JPEG), offered by the purchases list as "imageUrl".
        juce::MemoryBlock picture;
        juce::String venue;
    };

    FakeLyvoServer();
    ~FakeLyvoServer();

    bool start (int port = 0);
    void stop();

    juce::String getBaseUrl() const { return server.getBaseUrl(); }
    juce::String getSecureApiBase() const { return getBaseUrl() + "/ld"; }
    juce::String getWebBase() const { return getBaseUrl() + "/web"; }
    // The addresses and keys as the program's settings would hold them.
    LyvoServiceConfig getConfig() const;
    // Writes the same values into the settings store.
    void storeInSettings() const;

    // Every show's files are paced at this rate (0: as fast as possible).
    void setBytesPerSecond (int rate);
    void addShow (Show show);
    // Changes a track of a listed show (its behaviour, its bytes).
    void updateTrack (const juce::String& sku, int index, const std::function<void (Track&)>& change);
    Track getTrack (const juce::String& sku, int index) const;
    // The queue of a show answers this body instead of its track list ("*":
    // every show's queue); an empty body puts the track list back.
    void setQueueReply (const juce::String& sku, const juce::String& body);
    // The sign-in (the token request) answers this status, type and body, with
    // no token (status 0: as normal again; LoopbackHttpServer::kNoAnswer: no
    // answer at all).
    void setSignInReply (int status, const juce::String& contentType = {}, const juce::String& body = {});
    // Every show's download queue gets no answer (the connection closes without
    // a word) while `on`.
    void leaveQueueUnanswered (bool on);

    // A show of tagged FLACs: `seconds` of a tone in noise per track, 44.1 kHz
    // 16-bit stereo, titled "Track N" and named "NN Track N.flac".
    static Show makeShow (const juce::String& sku, const juce::String& artist, const juce::String& title,
                          int trackCount, double seconds);
    // A small JPEG of one colour, different for each seed.
    static juce::MemoryBlock makePicture (int seed);
    static juce::MemoryBlock makeFlac (const juce::String& artist, const juce::String& album, const juce::String& title,
                                       int trackNumber, double seconds);
    // The catalogue the fake-services program offers: five shows, one with a
    // track cut once half-way, one whose track always stops short, and one
    // whose file comes without a length and always cut half-way.
    void addDefaultCatalogue (double seconds);

    // Requests whose path starts with the prefix are answered `ms` later, as a
    // service that does not answer.
    void delayRequests (const juce::String& pathPrefix, int ms) { server.delayRequests (pathPrefix, ms); }

    // The service forgets every token it gave: the next call with one is
    // answered {"Response":{"errorCode":401,"errorMessage":"invalid token"}},
    // as when a session runs out.
    void revokeTokens();
    // Calls of a secure-API method so far ("session.getUserToken" for the
    // sign-ins), and of the download queue.
    int countApiCalls (const juce::String& method) const;
    int countQueueCalls() const;
    // Every call but the sign-ins: the secure API's other methods and the queue.
    int countOtherServiceCalls() const;

    // Requests for a show's picture so far.
    int countPictureRequests() const;
    // Requests for a show's files so far, by path.
    int countFileRequests (const juce::String& sku) const;
    std::vector<LoopbackHttpServer::Request> getRequests() const { return server.getRequests(); }

private:
    LoopbackHttpServer::Response answer (const LoopbackHttpServer::Request& request);
    LoopbackHttpServer::Response secureApi (const juce::StringPairArray& query);
    LoopbackHttpServer::Response queue (const juce::StringPairArray& query);
    LoopbackHttpServer::Response file (const LoopbackHttpServer::Request& request, const juce::String& sku, int index);

    LoopbackHttpServer server;
    mutable std::mutex lock;
    std::vector<Show> shows;
    std::map<juce::String, juce::String> queueReplies;
    LoopbackHttpServer::Response signInReply;
    bool signInReplyOn = false;
    bool queueUnanswered = false;
    std::map<juce::String, int> requestsPerFile;
    std::set<juce::String> issuedTokens;
    int nextToken = 1;
    int bytesPerSecond = 0;
    int pictureRequests = 0;
};
