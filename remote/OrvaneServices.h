// The service interfaces of the REST server: what the remote coordinator calls
// to drive the server, to register its listeners and to hand it the state and the
// replies that the clients receive. The server implements all of them.
//
// Texts are NUL-terminated UTF-8, read during the call only. Status setters write
// into the long-polled status document and wake every waiting poll; reply setters
// fill the value that the request being handled sends back, and are meant to be
// called from inside that request's listener call.
#pragma once

#include "remote/OrvaneLibraryItems.h"
#include "remote/OrvanePresetRecords.h"
#include "remote/OrvaneServiceListeners.h"
#include "remote/SafeListenerList.h"

#include <string>
#include <vector>

// A remote session that holds a working token: authorized and not disconnected.
struct ConnectedRemote
{
    int code = 0;
    std::string name;   // as the remote gave it, UTF-8
};

// The player state pushed through IOrvanePlaybackService::setPlaybackState.
struct PlaybackStateInfo
{
    int state = 0;
    const char* trackId = nullptr;      // left out of the document when null
    float duration = 0.0f;
    float elapsed = 0.0f;
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    int mqaState = 0;
    double osr = 0.0;
    const char* customRate = nullptr;   // left out when null
    const char* error = nullptr;        // left out when null
};

class IOrvaneLibraryService
{
public:
    // Status setters: "library" (and "updated") of the status document.
    virtual void setTrack (Track* track) = 0;
    virtual void setTracks (std::vector<Track*> tracks) = 0;
    virtual void setPlayNext (std::vector<Track*> tracks) = 0;
    virtual void setAlbums (std::vector<Album*> albums) = 0;
    virtual void setArtists (std::vector<Artist*> artists) = 0;
    virtual void setGenres (std::vector<Genre*> genres) = 0;
    virtual void setPlaylists (std::vector<Playlist*> playlists) = 0;
    virtual void setMoods (std::vector<Mood*> moods) = 0;
    virtual void setGenre (Genre* genre) = 0;
    virtual void setPlaylist (Playlist* playlist) = 0;
    virtual void setAlbum (Album* album) = 0;
    virtual void setArtist (Artist* artist) = 0;
    virtual void setUpdated() = 0;
    virtual void setSearchResults (std::vector<Artist*> artists, std::vector<Album*> albums, std::vector<Track*> tracks,
                                   std::vector<Playlist*> playlists, const char* searchText) = 0;
    virtual void setArtwork (const char* artworkPath, const char* artworkId) = 0;

    virtual ListenerResult addListener (IOrvaneLibraryServiceListener* listener) = 0;
    virtual ListenerResult removeListener (IOrvaneLibraryServiceListener* listener) = 0;

    // Reply setters. JSON texts must parse (a parse error is thrown to the caller).
    virtual void setUserToken (const char* token) = 0;
    virtual void setLoginInfo (const char* username, const char* password, const char* userToken,
                               const char* developerToken, const char* tidalUsername, const char* tidalPassword,
                               const char* qobuzUsername, const char* qobuzPassword, const char* service, int id,
                               const char* subId, bool canStream, bool lossless) = 0;
    virtual void setStash (const char* json) = 0;
    virtual void setItemsForSkuId (const char* json) = 0;
    virtual void setDownloadStatus (const char* json) = 0;
    virtual void setLibraryTracksPage (std::vector<Track*> items, const char* etag, int itemCount, int totalCount) = 0;
    virtual void setLibraryAlbumsPage (std::vector<Album*> items, const char* etag, int itemCount, int totalCount) = 0;
    virtual void setLibraryArtistsPage (std::vector<Artist*> items, const char* etag, int itemCount, int totalCount) = 0;
    virtual void setLibraryPlaylistsPage (std::vector<Playlist*> items, const char* etag, int itemCount, int totalCount) = 0;
    // The streaming services that did not answer for the page being built (their
    // part holds what the library kept of them), by name; empty when all did.
    virtual void setLibraryPageUnanswered (const std::vector<std::string>& services) = 0;
    virtual void setDevices (const char* json) = 0;
    virtual void setOptions (const char* json) = 0;
    virtual void setLocalDownloadLocation (const char* json) = 0;
    virtual void setLocalArtworkLocation (const char* json) = 0;
    virtual void setPlayState (const char* json) = 0;
    virtual void setAvailableYears (const char* json) = 0;
    virtual void setNowPlaying (std::vector<Track*> tracks) = 0;
    virtual void setArtistInfoArtists (std::vector<Artist*> artists, int count) = 0;
    virtual void setArtistInfoAlbums (std::vector<Album*> albums, int count) = 0;
    virtual void setAlbumInfo (std::vector<Album*> albums, int count) = 0;
    virtual void setPlaylistInfo (std::vector<Playlist*> playlists, int count) = 0;
    virtual void setScanProgress (float percentComplete, const char* message) = 0;
    // The progress with the last scan's report (a JSON object) as "report".
    virtual void setScanProgressReport (float percentComplete, const char* message, const char* reportJson)
    {
        (void) reportJson;
        setScanProgress (percentComplete, message);
    }
    virtual void setHistory (const char* json) = 0;
    virtual void setCreatedPlaylist (std::vector<Playlist*> playlists) = 0;
    virtual void setSearchTracks (std::vector<Track*> tracks) = 0;
    virtual void setSearchPlaylists (std::vector<Playlist*> playlists) = 0;
    virtual void setSearchArtists (std::vector<Artist*> artists) = 0;
    virtual void setSearchAlbums (std::vector<Album*> albums) = 0;
    virtual void setHeartbeat (const char* json) = 0;
    virtual void setAppConfig (const char* json) = 0;
    virtual void setPlayerState (const char* json) = 0;

protected:
    ~IOrvaneLibraryService() = default;
};

class IOrvanePlaybackService
{
public:
    virtual void setVolumeLevel (int level) = 0;
    virtual void setMuteState (bool muted) = 0;
    virtual void setPlaybackState (const PlaybackStateInfo* state) = 0;
    virtual void setPlaybackMode (int mode) = 0;
    // The mode as setPlaybackMode gives it (where shuffle wins), with the player's
    // repeat (0 off, 1 the list, 2 the track) and shuffle beside it, all in one
    // change: a client that shows both states needs the repeat that shuffle hides.
    virtual void setPlaybackModes (int mode, int repeatMode, bool shuffle) = 0;
    virtual ListenerResult addListener (IOrvanePlaybackServiceListener* listener) = 0;
    virtual ListenerResult removeListener (IOrvanePlaybackServiceListener* listener) = 0;

protected:
    ~IOrvanePlaybackService() = default;
};

class IOrvaneEqualizerService
{
public:
    virtual void setEnabled (bool enabled) = 0;
    virtual void setPreset (const EqualizerPresetParams& preset) = 0;
    virtual void setPresetList (const std::vector<EqualizerPresetParams>& presets) = 0;
    virtual ListenerResult addListener (IOrvaneEqualizerServiceListener* listener) = 0;
    virtual ListenerResult removeListener (IOrvaneEqualizerServiceListener* listener) = 0;
    // Both store the equaliser preset reply.
    virtual void setPresetJson (const char* json) = 0;
    virtual void setPresetListJson (const char* json) = 0;

protected:
    ~IOrvaneEqualizerService() = default;
};

class IOrvaneZPHService
{
public:
    virtual void setEnabled (bool enabled) = 0;
    virtual void setGain (int gain) = 0;
    virtual void setPreset (const PresetInfo& preset) = 0;
    virtual void setPresetList (const std::vector<PresetInfo>& presets) = 0;
    virtual ListenerResult addListener (IOrvaneZPHServiceListener* listener) = 0;
    virtual ListenerResult removeListener (IOrvaneZPHServiceListener* listener) = 0;
    virtual void setPresetJson (const char* json) = 0;
    virtual void setPresetListJson (const char* json) = 0;

protected:
    ~IOrvaneZPHService() = default;
};

class IOrvaneWKService
{
public:
    virtual void setEnabled (bool enabled) = 0;
    virtual void setPreset (const PresetInfo& preset) = 0;
    virtual void setPresetList (const std::vector<WKPresetEntry>& presets) = 0;
    virtual ListenerResult addListener (IOrvaneWKServiceListener* listener) = 0;
    virtual ListenerResult removeListener (IOrvaneWKServiceListener* listener) = 0;

protected:
    ~IOrvaneWKService() = default;
};

class IOrvaneHPService
{
public:
    virtual void setEnabled (bool enabled) = 0;
    virtual void setPreset (const PresetInfo& preset) = 0;
    virtual void setPresetList (const std::vector<PresetInfo>& presets) = 0;
    virtual ListenerResult addListener (IOrvaneHPServiceListener* listener) = 0;
    virtual ListenerResult removeListener (IOrvaneHPServiceListener* listener) = 0;
    // Both store the headphone preset reply (the WK commands answer it too).
    virtual void setPresetJson (const char* json) = 0;
    virtual void setPresetListJson (const char* json) = 0;

protected:
    ~IOrvaneHPService() = default;
};

class IOrvaneSettingsService
{
public:
    // A null name in the list reads as ""; a null current name is left out.
    virtual void setOutputDevices (const std::vector<const char*>& deviceNames, const char* currentDevice) = 0;
    virtual void setUpsample (bool mqa, bool upsample, bool dsp) = 0;
    virtual ListenerResult addListener (IOrvaneSettingsServiceListener* listener) = 0;
    virtual ListenerResult removeListener (IOrvaneSettingsServiceListener* listener) = 0;

protected:
    ~IOrvaneSettingsService() = default;
};

// How the remote coordinator drives the server.
class IOrvaneRemoteCoordinator
{
public:
    // Closes the listener and wakes one waiting status poll; any number of calls.
    virtual void stop() = 0;
    // Binds the first free port of the range and publishes it over DNS-SD.
    virtual void start() = 0;
    // Disconnects every authorized session (code 0) or the session of `code`.
    virtual void disconnectAll (int code) = 0;
    virtual void authorizeSession (int code, const char* name, int& capabilities) = 0;
    // Ends the session of `code` at once, whatever the state of the others: its
    // token admits nothing more. Nothing when it has none or is disconnected.
    virtual void disconnectRemote (int code) = 0;
    // The sessions whose token admits requests, in creation order.
    virtual std::vector<ConnectedRemote> getConnectedRemotes() = 0;

    virtual IOrvaneLibraryService* getLibraryService() = 0;
    virtual IOrvanePlaybackService* getPlaybackService() = 0;
    virtual IOrvaneEqualizerService* getEqualizerService() = 0;
    virtual IOrvaneZPHService* getZPHService() = 0;
    virtual IOrvaneWKService* getWKService() = 0;
    virtual IOrvaneHPService* getHPService() = 0;
    virtual IOrvaneSettingsService* getSettingsService() = 0;

    virtual ListenerResult addRemoteServiceListener (IOrvaneRemoteServiceListener* listener) = 0;
    virtual ListenerResult removeRemoteServiceListener (IOrvaneRemoteServiceListener* listener) = 0;

    virtual ~IOrvaneRemoteCoordinator() = default;
};
