// A stand-in for the REST server that records what the remote coordinator hands
// it: every status and reply setter call, in order, as a name and a text. Tests
// drive the coordinator through its listener lists, as the server does.
#pragma once

#include "remote/OrvaneServices.h"

#include <mutex>
#include <string>
#include <vector>

// Threads: any; the log is guarded by its own lock.
class ServerCallLog
{
public:
    struct Call
    {
        std::string name;
        std::string text;
    };

    // Calls from several threads are kept in the order in which they get the lock.
    void add (const std::string& name, const std::string& text)
    {
        const std::lock_guard<std::mutex> lock (m_lock);
        m_calls.push_back ({ name, text });
    }

    // Returns a copy, so a test can walk through it while other threads go on recording.
    std::vector<Call> calls() const
    {
        const std::lock_guard<std::mutex> lock (m_lock);
        return m_calls;
    }

    // The text of the last call of that name; empty when there was none.
    std::string last (const std::string& name) const
    {
        const std::lock_guard<std::mutex> lock (m_lock);

        // Searches from the newest entry back, so earlier calls of the same name are hidden;
        // calls() shows them all.
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
            if (it->name == name)
                return it->text;

        // A recorded call with an empty text, such as "setUpdated" or "start", gives the same
        // result as no call. Use count() to tell the two apart.
        return {};
    }

    // Counts exact names only: "setScanProgress" does not match "setScanProgressReport", although
    // one report call records an entry under each name.
    int count (const std::string& name) const
    {
        const std::lock_guard<std::mutex> lock (m_lock);
        int n = 0;

        for (const auto& call : m_calls)
            n += call.name == name ? 1 : 0;

        return n;
    }

    // Lets a test look at one step alone: afterwards last() and count() see only newer calls. A
    // call still on its way on another thread can be recorded after the clearing.
    void clear()
    {
        const std::lock_guard<std::mutex> lock (m_lock);
        m_calls.clear();
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
};

namespace StandInText
{
// A null pointer becomes a visible "(null)", which keeps it apart from an empty text and avoids
// building a std::string from null, which is undefined. The result is a copy, so the log never
// depends on the caller's buffer.
inline std::string textOf (const char* text) { return text != nullptr ? text : "(null)"; }

// Joins with commas and keeps null entries visible: "A" and a null pointer give "A,(null)". An
// empty list gives an empty text.
inline std::string textsOf (const std::vector<const char*>& texts)
{
    std::string joined;

    for (auto* text : texts)
        joined += (joined.empty() ? "" : ",") + textOf (text);

    return joined;
}

// Records as "id=name" pairs joined by ";".
template <typename Record, typename Base>
std::string recordsOf (const std::vector<Base*>& items)
{
    std::string joined;

    // An item that is null or not a Record fails the cast and is left out without a trace, so the
    // text can hold fewer records than the list passed in. Two records with ids 7 and 9 and names
    // A and B give "7=A;9=B".
    for (auto* item : items)
        if (auto* record = dynamic_cast<Record*> (item))
            joined += (joined.empty() ? "" : ";") + record->getId() + "=" + record->getName();

    return joined;
}

// Fixes the record type to TrackImpl; any other kind of Track is left out of the text.
inline std::string tracksOf (const std::vector<Track*>& tracks)
{
    return recordsOf<TrackImpl> (tracks);
}

// A library page: its records, etag, item count and total, joined by "|".
template <typename Record, typename Base>
std::string pageOf (const std::vector<Base*>& items, const char* etag, int itemCount, int totalCount)
{
    // Both numbers are logged as the caller gave them, not counted from the items, so a wrong
    // count shows up beside the records. One record "7=A" with etag "e1", count 1 and total 40
    // gives "7=A|e1|1|40"; an empty page without an etag gives "|(null)|0|0".
    return recordsOf<Record> (items) + "|" + textOf (etag) + "|" + std::to_string (itemCount) + "|"
           + std::to_string (totalCount);
}

// The fields of a playback state: state, trackid, duration, elapsed, error.
inline std::string stateOf (const PlaybackStateInfo* state)
{
    // A null state is a recordable call of its own and must not be dereferenced below.
    if (state == nullptr)
        return "(null)";

    // Duration and elapsed are cut to whole numbers, so a test cannot see a fraction. State 1 of
    // track "7" at 12 of 200 without an error text gives "1|7|200|12|(null)".
    return std::to_string (state->state) + "|" + textOf (state->trackId) + "|" + std::to_string ((int) state->duration)
           + "|" + std::to_string ((int) state->elapsed) + "|" + textOf (state->error);
}
} // namespace StandInText

using namespace StandInText;

// The setters turn their arguments into text during the call and keep no pointer, so the
// coordinator may free its records as soon as a setter returns. How much is kept differs: some
// lists are logged record by record, others only by their size.
class StandInLibraryService final : public IOrvaneLibraryService
{
public:
    // The log is borrowed, not owned, and must outlive this object.
    explicit StandInLibraryService (ServerCallLog& log) : m_log (log) {}
    // Public so that a test can send requests to the coordinator through it, in the place of a
    // client of the real server.
    SafeListenerList<IOrvaneLibraryServiceListener> listeners;

    // The single track is wrapped in a list to share the format of the track lists; a null track
    // gives an empty text.
    void setTrack (Track* track) override { m_log.add ("setTrack", tracksOf (std::vector<Track*> { track })); }
    void setTracks (std::vector<Track*> tracks) override { m_log.add ("setTracks", tracksOf (tracks)); }
    void setPlayNext (std::vector<Track*> tracks) override { m_log.add ("setPlayNext", tracksOf (tracks)); }
    void setAlbums (std::vector<Album*> albums) override { m_log.add ("setAlbums", recordsOf<AlbumImpl> (albums)); }
    void setArtists (std::vector<Artist*> artists) override { m_log.add ("setArtists", recordsOf<ArtistImpl> (artists)); }
    // Only the number of genres is logged, so a test can check how many arrived but not which
    // ones.
    void setGenres (std::vector<Genre*> genres) override { m_log.add ("setGenres", std::to_string (genres.size())); }
    void setPlaylists (std::vector<Playlist*> playlists) override { m_log.add ("setPlaylists", recordsOf<PlaylistImpl> (playlists)); }
    void setMoods (std::vector<Mood*> moods) override { m_log.add ("setMoods", std::to_string (moods.size())); }
    // The "?" shows only that the call came. The argument is not looked at, so a null pointer is
    // logged the same way; this also holds for the three setters below.
    void setGenre (Genre*) override { m_log.add ("setGenre", "?"); }
    void setPlaylist (Playlist*) override { m_log.add ("setPlaylist", "?"); }
    void setAlbum (Album*) override { m_log.add ("setAlbum", "?"); }
    void setArtist (Artist*) override { m_log.add ("setArtist", "?"); }
    // There is nothing to record but the call itself, so check it with count(), not with last().
    void setUpdated () override { m_log.add ("setUpdated", std::string()); }
    // The order is artists, albums, tracks, playlists, search text. Empty groups keep their bars,
    // so a search for "x" without any result gives "||||x".
    void setSearchResults (std::vector<Artist*> artists, std::vector<Album*> albums, std::vector<Track*> tracks, std::vector<Playlist*> playlists, const char* searchText) override { m_log.add ("setSearchResults", recordsOf<ArtistImpl> (artists) + "|" + recordsOf<AlbumImpl> (albums) + "|" + tracksOf (tracks) + "|" + recordsOf<PlaylistImpl> (playlists) + "|" + textOf (searchText)); }
    void setArtwork (const char* artworkPath, const char* artworkId) override { m_log.add ("setArtwork", textOf (artworkPath) + "|" + textOf (artworkId)); }
    // Adding and removing listeners is passed on to the list and leaves no entry in the log.
    ListenerResult addListener (IOrvaneLibraryServiceListener* listener) override { return listeners.add (listener); }
    ListenerResult removeListener (IOrvaneLibraryServiceListener* listener) override { return listeners.remove (listener); }
    void setUserToken (const char* token) override { m_log.add ("setUserToken", textOf (token)); }
    // Thirteen fields in the order of the parameters, with null texts as "(null)" and the two
    // flags at the end as 0 or 1. A new parameter should go into the text at its own place, since
    // tests can only tell the fields apart by position.
    void setLoginInfo (const char* username, const char* password, const char* userToken, const char* developerToken, const char* tidalUsername, const char* tidalPassword, const char* qobuzUsername, const char* qobuzPassword, const char* service, int id, const char* subId, bool canStream, bool lossless) override { m_log.add ("setLoginInfo", textOf (username) + "|" + textOf (password) + "|" + textOf (userToken) + "|" + textOf (developerToken) + "|" + textOf (tidalUsername) + "|" + textOf (tidalPassword) + "|" + textOf (qobuzUsername) + "|" + textOf (qobuzPassword) + "|" + textOf (service) + "|" + std::to_string ((int) id) + "|" + textOf (subId) + "|" + std::to_string ((int) canStream) + "|" + std::to_string ((int) lossless)); }
    void setStash (const char* json) override { m_log.add ("setStash", textOf (json)); }
    void setItemsForSkuId (const char* json) override { m_log.add ("setItemsForSkuId", textOf (json)); }
    void setDownloadStatus (const char* json) override { m_log.add ("setDownloadStatus", textOf (json)); }
    // The four page setters share the format of pageOf() and differ only in the record type, so
    // the name of the call tells which library list was answered.
    void setLibraryTracksPage (std::vector<Track*> items, const char* etag, int itemCount, int totalCount) override { m_log.add ("setLibraryTracksPage", pageOf<TrackImpl> (items, etag, itemCount, totalCount)); }
    void setLibraryAlbumsPage (std::vector<Album*> items, const char* etag, int itemCount, int totalCount) override { m_log.add ("setLibraryAlbumsPage", pageOf<AlbumImpl> (items, etag, itemCount, totalCount)); }
    void setLibraryArtistsPage (std::vector<Artist*> items, const char* etag, int itemCount, int totalCount) override { m_log.add ("setLibraryArtistsPage", pageOf<ArtistImpl> (items, etag, itemCount, totalCount)); }
    void setLibraryPlaylistsPage (std::vector<Playlist*> items, const char* etag, int itemCount, int totalCount) override { m_log.add ("setLibraryPlaylistsPage", pageOf<PlaylistImpl> (items, etag, itemCount, totalCount)); }
    void setLibraryPageUnanswered (const std::vector<std::string>& services) override
    {
        // The service names are joined with commas in the order given; an empty list gives an
        // empty text.
        juce::StringArray names;
        for (const auto& name : services)
            names.add (name);
        m_log.add ("setLibraryPageUnanswered", names.joinIntoString (",").toStdString());
    }
    void setDevices (const char* json) override { m_log.add ("setDevices", textOf (json)); }
    void setOptions (const char* json) override { m_log.add ("setOptions", textOf (json)); }
    void setLocalDownloadLocation (const char* json) override { m_log.add ("setLocalDownloadLocation", textOf (json)); }
    void setLocalArtworkLocation (const char* json) override { m_log.add ("setLocalArtworkLocation", textOf (json)); }
    void setPlayState (const char* json) override { m_log.add ("setPlayState", textOf (json)); }
    void setAvailableYears (const char* json) override { m_log.add ("setAvailableYears", textOf (json)); }
    void setNowPlaying (std::vector<Track*> tracks) override { m_log.add ("setNowPlaying", tracksOf (tracks)); }
    // The size of the list stands first and the count passed by the caller second, so "2|40" means
    // two artists sent with a count of 40. The three setters below use the same form.
    void setArtistInfoArtists (std::vector<Artist*> artists, int count) override { m_log.add ("setArtistInfoArtists", std::to_string (artists.size()) + "|" + std::to_string ((int) count)); }
    void setArtistInfoAlbums (std::vector<Album*> albums, int count) override { m_log.add ("setArtistInfoAlbums", std::to_string (albums.size()) + "|" + std::to_string ((int) count)); }
    void setAlbumInfo (std::vector<Album*> albums, int count) override { m_log.add ("setAlbumInfo", std::to_string (albums.size()) + "|" + std::to_string ((int) count)); }
    void setPlaylistInfo (std::vector<Playlist*> playlists, int count) override { m_log.add ("setPlaylistInfo", std::to_string (playlists.size()) + "|" + std::to_string ((int) count)); }
    // std::to_string writes a float with six decimals, so 50 percent is logged as "50.000000"
    // before the bar.
    void setScanProgress (float percentComplete, const char* message) override { m_log.add ("setScanProgress", std::to_string (percentComplete) + "|" + textOf (message)); }
    void setScanProgressReport (float percentComplete, const char* message, const char* reportJson) override
    {
        // One report makes two entries, the plain progress first and the JSON after it. Tests that
        // look for "setScanProgress" therefore see progress sent in either way.
        setScanProgress (percentComplete, message);
        m_log.add ("setScanProgressReport", textOf (reportJson));
    }
    void setHistory (const char* json) override { m_log.add ("setHistory", textOf (json)); }
    void setCreatedPlaylist (std::vector<Playlist*> playlists) override { m_log.add ("setCreatedPlaylist", std::to_string (playlists.size())); }
    void setSearchTracks (std::vector<Track*> tracks) override { m_log.add ("setSearchTracks", tracksOf (tracks)); }
    void setSearchPlaylists (std::vector<Playlist*> playlists) override { m_log.add ("setSearchPlaylists", std::to_string (playlists.size())); }
    void setSearchArtists (std::vector<Artist*> artists) override { m_log.add ("setSearchArtists", std::to_string (artists.size())); }
    void setSearchAlbums (std::vector<Album*> albums) override { m_log.add ("setSearchAlbums", std::to_string (albums.size())); }
    // JSON texts are logged as they come and not parsed, so a test has to parse them itself if the
    // order of keys or the spacing should not matter.
    void setHeartbeat (const char* json) override { m_log.add ("setHeartbeat", textOf (json)); }
    void setAppConfig (const char* json) override { m_log.add ("setAppConfig", textOf (json)); }
    void setPlayerState (const char* json) override { m_log.add ("setPlayerState", textOf (json)); }

private:
    ServerCallLog& m_log;
};

class StandInPlaybackService final : public IOrvanePlaybackService
{
public:
    explicit StandInPlaybackService (ServerCallLog& log) : m_log (log) {}
    SafeListenerList<IOrvanePlaybackServiceListener> listeners;

    void setVolumeLevel (int level) override { m_log.add ("setVolumeLevel", std::to_string ((int) level)); }
    void setMuteState (bool muted) override { m_log.add ("setMuteState", std::to_string ((int) muted)); }
    // The fields are copied into text at once, so a state object that lives only for the call is
    // enough.
    void setPlaybackState (const PlaybackStateInfo* state) override { m_log.add ("setPlaybackState", stateOf (state)); }
    void setPlaybackMode (int mode) override { m_log.add ("setPlaybackMode", std::to_string ((int) mode)); }
    void setPlaybackModes (int mode, int repeat, bool shuffle) override
    {
        // Separated by spaces, unlike the bars used elsewhere: mode 1, repeat 2 and shuffle on
        // give "1 2 1".
        m_log.add ("setPlaybackModes", std::to_string (mode) + " " + std::to_string (repeat) + " " + std::to_string ((int) shuffle));
    }
    ListenerResult addListener (IOrvanePlaybackServiceListener* listener) override { return listeners.add (listener); }
    ListenerResult removeListener (IOrvanePlaybackServiceListener* listener) override { return listeners.remove (listener); }

private:
    ServerCallLog& m_log;
};

class StandInEqualizerService final : public IOrvaneEqualizerService
{
public:
    explicit StandInEqualizerService (ServerCallLog& log) : m_log (log) {}
    SafeListenerList<IOrvaneEqualizerServiceListener> listeners;

    void setEnabled (bool enabled) override { m_log.add ("setEnabled", std::to_string ((int) enabled)); }
    // The id follows the last space, since the name can hold spaces itself: a preset "Bass Boost"
    // with id 1 gives "Bass Boost 1".
    void setPreset (const EqualizerPresetParams& preset) override { m_log.add ("setPreset", preset.name + " " + std::to_string (preset.id)); }
    // Only the size is kept; the names and ids of the listed presets cannot be checked from this
    // entry.
    void setPresetList (const std::vector<EqualizerPresetParams>& presets) override { m_log.add ("setPresetList", std::to_string (presets.size())); }
    ListenerResult addListener (IOrvaneEqualizerServiceListener* listener) override { return listeners.add (listener); }
    ListenerResult removeListener (IOrvaneEqualizerServiceListener* listener) override { return listeners.remove (listener); }
    void setPresetJson (const char* json) override { m_log.add ("setPresetJson", textOf (json)); }
    void setPresetListJson (const char* json) override { m_log.add ("setPresetListJson", textOf (json)); }

private:
    ServerCallLog& m_log;
};

class StandInZPHService final : public IOrvaneZPHService
{
public:
    explicit StandInZPHService (ServerCallLog& log) : m_log (log) {}
    SafeListenerList<IOrvaneZPHServiceListener> listeners;

    void setEnabled (bool enabled) override { m_log.add ("setEnabled", std::to_string ((int) enabled)); }
    void setGain (int gain) override { m_log.add ("setGain", std::to_string ((int) gain)); }
    // Only the name is logged, without an id after it as in the equalizer's entry of the same call
    // name.
    void setPreset (const PresetInfo& preset) override { m_log.add ("setPreset", preset.name); }
    void setPresetList (const std::vector<PresetInfo>& presets) override { m_log.add ("setPresetList", std::to_string (presets.size())); }
    ListenerResult addListener (IOrvaneZPHServiceListener* listener) override { return listeners.add (listener); }
    ListenerResult removeListener (IOrvaneZPHServiceListener* listener) override { return listeners.remove (listener); }
    void setPresetJson (const char* json) override { m_log.add ("setPresetJson", textOf (json)); }
    void setPresetListJson (const char* json) override { m_log.add ("setPresetListJson", textOf (json)); }

private:
    ServerCallLog& m_log;
};

class StandInWKService final : public IOrvaneWKService
{
public:
    explicit StandInWKService (ServerCallLog& log) : m_log (log) {}
    SafeListenerList<IOrvaneWKServiceListener> listeners;

    void setEnabled (bool enabled) override { m_log.add ("setEnabled", std::to_string ((int) enabled)); }
    void setPreset (const PresetInfo& preset) override { m_log.add ("setPreset", preset.name); }
    // Takes a list type of its own, WKPresetEntry, but is logged by its size like the other preset
    // lists. This service has no JSON setters.
    void setPresetList (const std::vector<WKPresetEntry>& presets) override { m_log.add ("setPresetList", std::to_string (presets.size())); }
    ListenerResult addListener (IOrvaneWKServiceListener* listener) override { return listeners.add (listener); }
    ListenerResult removeListener (IOrvaneWKServiceListener* listener) override { return listeners.remove (listener); }

private:
    ServerCallLog& m_log;
};

class StandInHPService final : public IOrvaneHPService
{
public:
    explicit StandInHPService (ServerCallLog& log) : m_log (log) {}
    SafeListenerList<IOrvaneHPServiceListener> listeners;

    void setEnabled (bool enabled) override { m_log.add ("setEnabled", std::to_string ((int) enabled)); }
    void setPreset (const PresetInfo& preset) override { m_log.add ("setPreset", preset.name); }
    void setPresetList (const std::vector<PresetInfo>& presets) override { m_log.add ("setPresetList", std::to_string (presets.size())); }
    ListenerResult addListener (IOrvaneHPServiceListener* listener) override { return listeners.add (listener); }
    ListenerResult removeListener (IOrvaneHPServiceListener* listener) override { return listeners.remove (listener); }
    void setPresetJson (const char* json) override { m_log.add ("setPresetJson", textOf (json)); }
    void setPresetListJson (const char* json) override { m_log.add ("setPresetListJson", textOf (json)); }

private:
    ServerCallLog& m_log;
};

class StandInSettingsService final : public IOrvaneSettingsService
{
public:
    explicit StandInSettingsService (ServerCallLog& log) : m_log (log) {}
    SafeListenerList<IOrvaneSettingsServiceListener> listeners;

    // The device names come first, joined by commas, then a bar and the current device: "A,B|A".
    // Without a current device the text ends in "(null)".
    void setOutputDevices (const std::vector<const char*>& deviceNames, const char* currentDevice) override { m_log.add ("setOutputDevices", textsOf (deviceNames) + "|" + textOf (currentDevice)); }
    // Three flags in the order of the parameters: mqa and dsp on with upsample off gives "1|0|1".
    void setUpsample (bool mqa, bool upsample, bool dsp) override { m_log.add ("setUpsample", std::to_string ((int) mqa) + "|" + std::to_string ((int) upsample) + "|" + std::to_string ((int) dsp)); }
    ListenerResult addListener (IOrvaneSettingsServiceListener* listener) override { return listeners.add (listener); }
    ListenerResult removeListener (IOrvaneSettingsServiceListener* listener) override { return listeners.remove (listener); }

private:
    ServerCallLog& m_log;
};

class StandInRestServer final : public IOrvaneRemoteCoordinator
{
public:
    // Must stay the first member: the services below take a reference to it when they are built,
    // and members are destroyed in reverse order, so it also outlives them.
    ServerCallLog log;
    StandInLibraryService library { log };
    StandInPlaybackService playback { log };
    StandInEqualizerService equalizer { log };
    StandInZPHService zph { log };
    StandInWKService wk { log };
    StandInHPService hp { log };
    StandInSettingsService settings { log };
    // For listeners of the server itself; each service keeps its own list.
    SafeListenerList<IOrvaneRemoteServiceListener> remoteListeners;

    void stop() override { log.add ("stop", {}); }
    // Only recorded: no listener is told that the service has started. A test that needs this
    // notice has to send it through remoteListeners.
    void start() override { log.add ("start", {}); }
    void disconnectAll (int code) override { log.add ("disconnectAll", std::to_string (code)); }
    // The unnamed reference parameter is left untouched, so the caller keeps whatever value it
    // passed in.
    void authorizeSession (int code, const char* name, int&) override { log.add ("authorizeSession", std::to_string (code) + "|" + textOf (name)); }
    void disconnectRemote (int code) override { log.add ("disconnectRemote", std::to_string (code)); }
    // No remote is ever reported as connected, and the question itself is not logged.
    std::vector<ConnectedRemote> getConnectedRemotes() override { return {}; }
    // The getters hand out pointers to members: never null, valid as long as this object lives,
    // and not to be deleted by the caller.
    IOrvaneLibraryService* getLibraryService() override { return &library; }
    IOrvanePlaybackService* getPlaybackService() override { return &playback; }
    IOrvaneEqualizerService* getEqualizerService() override { return &equalizer; }
    IOrvaneZPHService* getZPHService() override { return &zph; }
    IOrvaneWKService* getWKService() override { return &wk; }
    IOrvaneHPService* getHPService() override { return &hp; }
    IOrvaneSettingsService* getSettingsService() override { return &settings; }
    ListenerResult addRemoteServiceListener (IOrvaneRemoteServiceListener* listener) override { return remoteListeners.add (listener); }
    ListenerResult removeRemoteServiceListener (IOrvaneRemoteServiceListener* listener) override { return remoteListeners.remove (listener); }
};
