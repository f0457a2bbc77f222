// The remote-control HTTP server: one process-wide object, created while the
// program is loaded and released at exit. It turns every request into a call on
// a listener interface that the remote coordinator implements, and holds what the
// clients get back: the long-polled status document, the reply slots that the
// coordinator fills through the service interfaces, and the remote sessions.
#pragma once

#include "remote/IServiceNotifier.h"
#include "remote/OrvaneServices.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace web::http
{
class http_request;
}

// The four processor services name their setters alike; each is implemented by
// forwarding to an operation of its own name, so that one object can serve all.
namespace OrvaneRestServiceBases
{
class EqualizerService : public IOrvaneEqualizerService
{
public:
    void setEnabled (bool enabled) final { equalizerSetEnabled (enabled); }
    void setPreset (const EqualizerPresetParams& preset) final { equalizerSetPreset (preset); }
    void setPresetList (const std::vector<EqualizerPresetParams>& presets) final { equalizerSetPresetList (presets); }
    void setPresetJson (const char* json) final { equalizerSetPresetJson (json); }
    void setPresetListJson (const char* json) final { equalizerSetPresetJson (json); }

protected:
    ~EqualizerService() = default;
    virtual void equalizerSetEnabled (bool enabled) = 0;
    virtual void equalizerSetPreset (const EqualizerPresetParams& preset) = 0;
    virtual void equalizerSetPresetList (const std::vector<EqualizerPresetParams>& presets) = 0;
    virtual void equalizerSetPresetJson (const char* json) = 0;
};

class ZPHService : public IOrvaneZPHService
{
public:
    void setEnabled (bool enabled) final { zphSetEnabled (enabled); }
    void setGain (int gain) final { zphSetGain (gain); }
    void setPreset (const PresetInfo& preset) final { zphSetPreset (preset); }
    void setPresetList (const std::vector<PresetInfo>& presets) final { zphSetPresetList (presets); }
    void setPresetJson (const char* json) final { zphSetPresetJson (json); }
    void setPresetListJson (const char* json) final { zphSetPresetJson (json); }

protected:
    ~ZPHService() = default;
    virtual void zphSetEnabled (bool enabled) = 0;
    virtual void zphSetGain (int gain) = 0;
    virtual void zphSetPreset (const PresetInfo& preset) = 0;
    virtual void zphSetPresetList (const std::vector<PresetInfo>& presets) = 0;
    virtual void zphSetPresetJson (const char* json) = 0;
};

class WKService : public IOrvaneWKService
{
public:
    void setEnabled (bool enabled) final { wkSetEnabled (enabled); }
    void setPreset (const PresetInfo& preset) final { wkSetPreset (preset); }
    void setPresetList (const std::vector<WKPresetEntry>& presets) final { wkSetPresetList (presets); }

protected:
    ~WKService() = default;
    virtual void wkSetEnabled (bool enabled) = 0;
    virtual void wkSetPreset (const PresetInfo& preset) = 0;
    virtual void wkSetPresetList (const std::vector<WKPresetEntry>& presets) = 0;
};

class HPService : public IOrvaneHPService
{
public:
    void setEnabled (bool enabled) final { hpSetEnabled (enabled); }
    void setPreset (const PresetInfo& preset) final { hpSetPreset (preset); }
    void setPresetList (const std::vector<PresetInfo>& presets) final { hpSetPresetList (presets); }
    void setPresetJson (const char* json) final { hpSetPresetJson (json); }
    void setPresetListJson (const char* json) final { hpSetPresetJson (json); }

protected:
    ~HPService() = default;
    virtual void hpSetEnabled (bool enabled) = 0;
    virtual void hpSetPreset (const PresetInfo& preset) = 0;
    virtual void hpSetPresetList (const std::vector<PresetInfo>& presets) = 0;
    virtual void hpSetPresetJson (const char* json) = 0;
};
} // namespace OrvaneRestServiceBases

// Threads: start and stop on the message thread; request handlers on the HTTP
// library's pool threads, several at once; the service setters on whatever
// thread the coordinator calls them from. Lock order: a reply guard, then the
// status mutex, then the player or artwork mutex; the session mutex before the
// status mutex. No lock of the server is held while a listener runs, except a
// reply guard, which only requests of the same kind take.
class OrvaneRestService : public IOrvaneRemoteCoordinator,
                          public IOrvaneLibraryService,
                          public IOrvanePlaybackService,
                          public OrvaneRestServiceBases::EqualizerService,
                          public OrvaneRestServiceBases::ZPHService,
                          public OrvaneRestServiceBases::WKService,
                          public OrvaneRestServiceBases::HPService,
                          public IOrvaneSettingsService,
                          public IServiceNotifierListener
{
public:
    static constexpr int kBasePort = 35699;
    static constexpr int kPortCount = 10;
    static constexpr size_t kMaxSessions = 32;
    static constexpr size_t kCompressionThreshold = 104857600;   // characters of serialised text

    // The environment variable that names another first port for the program's
    // server (runs side by side, tests beside other players on the machine).
    static constexpr const char* kFirstPortVariable = "ORVANE_FIRST_PORT";

    // Serves on the first free port of 35699..35708 (or of the ten ports from
    // ORVANE_FIRST_PORT), advertised over DNS-SD.
    OrvaneRestService();
    // Tests: another port range, and another advertiser (none when null).
    OrvaneRestService (int basePort, std::shared_ptr<IServiceNotifier> advertiser);
    ~OrvaneRestService() override;

    OrvaneRestService (const OrvaneRestService&) = delete;
    OrvaneRestService& operator= (const OrvaneRestService&) = delete;

    // The process-wide instance.
    static std::shared_ptr<OrvaneRestService> getSharedInstance();

    // The first port the next start tries (kBasePort unless set): test runs of
    // the whole program side by side keep to ports of their own.
    void setBasePort (int port);

    // The first port of the program's server: ORVANE_FIRST_PORT when it names a
    // port from 1024 to 65526, otherwise kBasePort (a value that is not such a
    // port is said once on the standard error stream).
    static int firstPortFromEnvironment();

    bool isRunning() const;
    // Why the last start listens on no port (the ports it tried, that other
    // programs hold them, what to do), in words for the user; empty while the
    // server listens and before any start.
    std::string getStartFailure() const;
    // The port bound by the last start, or the port after the range when none was.
    int getPort() const;
    // Status polls from their arrival until their answer has gone out.
    int getStatusPollsInFlight() const;
    // Tests: how long a status poll waits for a change before it answers 304
    // (a second unless set), so that a test can tell a poll that a change woke
    // from one whose wait ran out, however slowly a loaded machine answers.
    void setStatusPollWaitForTests (std::chrono::milliseconds wait);

    // The folder whose index.html answers "/" and whose files are served by
    // path: "bin" beside the executable unless set.
    void setWebRoot (const juce::File& folder);
    juce::File getWebRoot() const;

    // Tests: handle every request as if it came from this peer address
    // (empty: the real peer).
    void setPeerAddressForTests (const std::string& address);
    // Tests and fuzzing: handles one request as the running server would, without
    // a socket; the answer arrives through the request's get_response().
    void handleRequestForTests (const web::http::http_request& request);

    // IOrvaneRemoteCoordinator
    void stop() override;
    void start() override;
    void disconnectAll (int code) override;
    void authorizeSession (int code, const char* name, int& capabilities) override;
    void disconnectRemote (int code) override;
    std::vector<ConnectedRemote> getConnectedRemotes() override;
    IOrvaneLibraryService* getLibraryService() override { return this; }
    IOrvanePlaybackService* getPlaybackService() override { return this; }
    IOrvaneEqualizerService* getEqualizerService() override { return this; }
    IOrvaneZPHService* getZPHService() override { return this; }
    IOrvaneWKService* getWKService() override { return this; }
    IOrvaneHPService* getHPService() override { return this; }
    IOrvaneSettingsService* getSettingsService() override { return this; }
    ListenerResult addRemoteServiceListener (IOrvaneRemoteServiceListener* listener) override;
    ListenerResult removeRemoteServiceListener (IOrvaneRemoteServiceListener* listener) override;

    // IOrvaneLibraryService: status setters
    void setTrack (Track* track) override;
    void setTracks (std::vector<Track*> tracks) override;
    void setPlayNext (std::vector<Track*> tracks) override;
    void setAlbums (std::vector<Album*> albums) override;
    void setArtists (std::vector<Artist*> artists) override;
    void setGenres (std::vector<Genre*> genres) override;
    void setPlaylists (std::vector<Playlist*> playlists) override;
    void setMoods (std::vector<Mood*> moods) override;
    void setGenre (Genre* genre) override;
    void setPlaylist (Playlist* playlist) override;
    void setAlbum (Album* album) override;
    void setArtist (Artist* artist) override;
    void setUpdated() override;
    void setSearchResults (std::vector<Artist*> artists, std::vector<Album*> albums, std::vector<Track*> tracks,
                           std::vector<Playlist*> playlists, const char* searchText) override;
    void setArtwork (const char* artworkPath, const char* artworkId) override;
    ListenerResult addListener (IOrvaneLibraryServiceListener* listener) override;
    ListenerResult removeListener (IOrvaneLibraryServiceListener* listener) override;

    // IOrvaneLibraryService: reply setters
    void setUserToken (const char* token) override;
    void setLoginInfo (const char* username, const char* password, const char* userToken, const char* developerToken,
                       const char* tidalUsername, const char* tidalPassword, const char* qobuzUsername,
                       const char* qobuzPassword, const char* service, int id, const char* subId, bool canStream,
                       bool lossless) override;
    void setStash (const char* json) override;
    void setItemsForSkuId (const char* json) override;
    void setDownloadStatus (const char* json) override;
    void setLibraryTracksPage (std::vector<Track*> items, const char* etag, int itemCount, int totalCount) override;
    void setLibraryAlbumsPage (std::vector<Album*> items, const char* etag, int itemCount, int totalCount) override;
    void setLibraryArtistsPage (std::vector<Artist*> items, const char* etag, int itemCount, int totalCount) override;
    void setLibraryPlaylistsPage (std::vector<Playlist*> items, const char* etag, int itemCount, int totalCount) override;
    void setLibraryPageUnanswered (const std::vector<std::string>& services) override;
    void setDevices (const char* json) override;
    void setOptions (const char* json) override;
    void setLocalDownloadLocation (const char* json) override;
    void setLocalArtworkLocation (const char* json) override;
    void setPlayState (const char* json) override;
    void setAvailableYears (const char* json) override;
    void setNowPlaying (std::vector<Track*> tracks) override;
    void setArtistInfoArtists (std::vector<Artist*> artists, int count) override;
    void setArtistInfoAlbums (std::vector<Album*> albums, int count) override;
    void setAlbumInfo (std::vector<Album*> albums, int count) override;
    void setPlaylistInfo (std::vector<Playlist*> playlists, int count) override;
    void setScanProgress (float percentComplete, const char* message) override;
    void setScanProgressReport (float percentComplete, const char* message, const char* reportJson) override;
    void setHistory (const char* json) override;
    void setCreatedPlaylist (std::vector<Playlist*> playlists) override;
    void setSearchTracks (std::vector<Track*> tracks) override;
    void setSearchPlaylists (std::vector<Playlist*> playlists) override;
    void setSearchArtists (std::vector<Artist*> artists) override;
    void setSearchAlbums (std::vector<Album*> albums) override;
    void setHeartbeat (const char* json) override;
    void setAppConfig (const char* json) override;
    void setPlayerState (const char* json) override;

    // IOrvanePlaybackService
    void setVolumeLevel (int level) override;
    void setMuteState (bool muted) override;
    void setPlaybackState (const PlaybackStateInfo* state) override;
    void setPlaybackMode (int mode) override;
    void setPlaybackModes (int mode, int repeatMode, bool shuffle) override;
    ListenerResult addListener (IOrvanePlaybackServiceListener* listener) override;
    ListenerResult removeListener (IOrvanePlaybackServiceListener* listener) override;

    // The processor services (the setters are the bases' forwarding operations).
    ListenerResult addListener (IOrvaneEqualizerServiceListener* listener) override;
    ListenerResult removeListener (IOrvaneEqualizerServiceListener* listener) override;
    ListenerResult addListener (IOrvaneZPHServiceListener* listener) override;
    ListenerResult removeListener (IOrvaneZPHServiceListener* listener) override;
    ListenerResult addListener (IOrvaneWKServiceListener* listener) override;
    ListenerResult removeListener (IOrvaneWKServiceListener* listener) override;
    ListenerResult addListener (IOrvaneHPServiceListener* listener) override;
    ListenerResult removeListener (IOrvaneHPServiceListener* listener) override;

    // IOrvaneSettingsService
    void setOutputDevices (const std::vector<const char*>& deviceNames, const char* currentDevice) override;
    void setUpsample (bool mqa, bool upsample, bool dsp) override;
    ListenerResult addListener (IOrvaneSettingsServiceListener* listener) override;
    ListenerResult removeListener (IOrvaneSettingsServiceListener* listener) override;

    // IServiceNotifierListener
    void onServicePublished() override;
    void onServiceUnpublished() override;

protected:
    void equalizerSetEnabled (bool enabled) override;
    void equalizerSetPreset (const EqualizerPresetParams& preset) override;
    void equalizerSetPresetList (const std::vector<EqualizerPresetParams>& presets) override;
    void equalizerSetPresetJson (const char* json) override;
    void zphSetEnabled (bool enabled) override;
    void zphSetGain (int gain) override;
    void zphSetPreset (const PresetInfo& preset) override;
    void zphSetPresetList (const std::vector<PresetInfo>& presets) override;
    void zphSetPresetJson (const char* json) override;
    void wkSetEnabled (bool enabled) override;
    void wkSetPreset (const PresetInfo& preset) override;
    void wkSetPresetList (const std::vector<WKPresetEntry>& presets) override;
    void hpSetEnabled (bool enabled) override;
    void hpSetPreset (const PresetInfo& preset) override;
    void hpSetPresetList (const std::vector<PresetInfo>& presets) override;
    void hpSetPresetJson (const char* json) override;

public:
    // The server's inside, shared by its own source files only.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
