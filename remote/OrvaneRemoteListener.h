// The one object the REST server hands every request to: it implements the
// listener interfaces (the headphone one through a member object), turns the arguments into the program's strings and carries
// each request to the coordinator (or, for the playback route, out itself).
#pragma once

#include "remote/OrvaneServiceListeners.h"
#include "services/ServiceStop.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <shared_mutex>

// Receives REST requests on the server's own threads and lets each one through a gate before it
// reaches the coordinator. A call builds an Entry, which holds the gate shared while the call
// runs, so calls work side by side and a close can wait for them. Shutdown has two steps over
// shared flags: stopServiceFetches makes waiting fetches give up, then close shuts the gate. The
// headphone service talks to a member object that refers back to this one, so both share the same
// gate and flags. Request bodies that other bodies need have ungated twins, so that the gate is
// not entered twice.
class OrvaneRemoteManager;

// Threads: every operation on the REST server's request threads, several at once.
// Each call runs inside the gate: once the coordinator has closed it, calls that
// still arrive do nothing, and the coordinator waits for those already inside.
class OrvaneRemoteListener : public IOrvaneRemoteServiceListener,
                             public IOrvaneEqualizerServiceListener,
                             public IOrvaneLibraryServiceListener,
                             public IOrvanePlaybackServiceListener,
                             public IOrvaneSettingsServiceListener
{
public:
    // The reference is kept for the listener's whole life, yet the manager's destructor hands the
    // listener to a list that outlives the manager. From then on the closed gate is what keeps a
    // late call away from the dead reference, so a body must not touch `manager` before its Entry
    // has tested true.
    explicit OrvaneRemoteListener (OrvaneRemoteManager& manager);
    virtual ~OrvaneRemoteListener();

    // The services hold this object's address, and the headphone member holds a reference to it. A
    // copy would be on no service's list, and its headphone member would still refer to the
    // original.
    OrvaneRemoteListener (const OrvaneRemoteListener&) = delete;
    OrvaneRemoteListener& operator= (const OrvaneRemoteListener&) = delete;

    // Closes the gate: waits at most `timeoutMs` for the calls inside to leave;
    // false when some are still running. Later calls do nothing.
    bool close (int timeoutMs);
    // The first step of the close: every service fetch that a call inside the
    // gate is waiting on (on its request thread, or on the thread that runs a
    // deferred request again) gives up at once, so that the call can leave.
    void stopServiceFetches() noexcept { fetchesStopped = true; }

    // Remote service.
    void onServiceStarted (int port) override;
    void onServiceStopped() override;
    void onAuthenticate (ConnectionDataEx& session) override;
    void onDisconnect (int code) override;
    void onSessionAuthorized (int code, bool authorized, int version) override;

    // The headphone processor's listener. Its operations have the equaliser's
    // names, so it is an object of its own; it runs inside this one's gate.
    IOrvaneHPServiceListener& headphone() noexcept { return headphoneSlots; }

    // Equaliser.
    void setEnabled (bool enabled) override;
    void setPresetParams (const EqualizerPresetParams& preset) override;
    // The request operations return nothing and take no status argument, so an answer cannot
    // travel back through the call itself. The coordinator sends values out through the services'
    // own setters, as its valueChanged does with setEnabled on the equaliser service.
    void requestState() override;
    void requestPresetList() override;
    void requestPreset() override;
    void getPresetListJson (int& status) override;
    void getPresetJson (int& status) override;
    // Here the switch and the preset arrive as text, unlike the typed setEnabled and
    // setPresetParams above, so they have to be converted before the coordinator can use them.
    void setPreset (const char* enable, const char* preset, int& status) override;

    // Playback.
    void setVolume (int volume) override;
    void setMute (bool mute) override;
    void playItem (PlayItemRequest& request) override;
    void moveTrack (const char* trackId, int position) override;
    void requestVolume() override;
    void requestMute() override;
    void requestPlayerState() override;
    void requestMode() override;
    void next() override;
    void previous() override;
    void setMode (int mode) override;

    // Settings.
    void requestOutputDevices() override;
    void setOutputDevice (const char* name) override;
    void requestValues() override;
    void setValues (bool mqa, bool upsample, bool dsp) override;

    // Library path routes.
    void onTracksRequested (int index, int count, int source) override;
    void onAlbumsRequested (int index, int count, int source) override;
    void onArtistsRequested (int index, int count, int source) override;
    void onMoodsRequested() override;
    void onMoodRequested (const char* id) override;
    void onTrackRequested (const char* id) override;
    void onPlayNextRequested() override;
    void onGenresRequested() override;
    void onGenreRequested (int index, int count, const char* id) override;
    void onPlaylistsRequested (int index, int count, int source) override;
    void onPlaylistRequested (const char* id) override;
    void onAlbumRequested (const char* id) override;
    void onArtistRequested (const char* id) override;
    void onAddToMyMusicType0 (const char* id) override;
    void onAddToPlaylistRequested (const char* id, const char* playlistId) override;
    void onAddToMyMusicType2 (const char* id) override;
    void onAddToMyMusicType1 (const char* id) override;
    void onAddToMyMusicType3 (const char* id) override;
    void onCreatePlaylistRequested (const char* name) override;
    void onDeletePlaylistRequested (const char* id) override;
    void onSearchRequested (const char* param) override;
    void onDeleteTrackRequested (const char* id) override;
    void onDeleteArtistRequested (const char* id) override;
    void onDeleteAlbumRequested (const char* id) override;
    void onArtworkRequested (const char* id) override;
    // The answer goes back through `allowed`, since the operation returns nothing and carries no
    // status.
    void isFileServable (const char* path, bool& allowed) override;

    // Library command words.
    void onLogin (const char* username, const char* password, const char* which, int& status) override;
    void onGetLogin (const char* which, int& status) override;
    void onLogout (const char* which, int& status) override;
    void onPairing (int& status) override;
    // The coordinator's save runs on the message thread while the calling thread waits, so this
    // request can last as long as the message thread is busy, up to the coordinator's wait limit.
    void onSave (int& status) override;
    void onGetStash (int& status) override;
    void onAddDownload (const char* sku, const char* url, const char* title, const char* mediaId, int& status) override;
    void onGetItemsForSkuId (const char* sku, int& status) override;
    void onRemoveDownload (const char* sku, int& status) override;
    void onStartDownload (const char* sku, int& status) override;
    void onCancelDownload (const char* sku, int& status) override;
    void onPauseDownload (const char* sku, int& status) override;
    void onResumeDownload (const char* sku, int& status) override;
    void onGetDownloadStatus (const char* unused, int& status) override;
    void onScan (const char* which, int& status) override;
    void onScanCancel (const char* which, int& status) override;
    void onScanGetProgress (const char* which, int& status) override;
    void onClearCache (const char* which, int& status) override;
    void onGetLibrary (const char* id, const char* index, const char* count, const char* sortBy,
                       const char* reverseSort, const char* etag, const char* filter, int& status) override;
    void onArtistV2Requested (const char* id, const char* index, const char* count, const char* sortBy,
                              const char* reverseSort, const char* unused, const char* ll, int& status) override;
    void onItemV2Requested (const char* id, const char* index, const char* count, const char* sortBy,
                            const char* reverseSort, int& status) override;
    void onGetArtistInfo (const char* id, const char* ll, int& status) override;
    void onGetAlbumInfo (const char* id, const char* ll, int& status) override;
    void onGetPlaylistInfo (const char* id, int& status) override;
    void onSetPlaylistInfo (const char* id, const char* info, const char* name, const char* artwork,
                            const char* artist, int& status) override;
    void onGetDevices (int& status) override;
    void onSetDevice (const char* currentDevice, const char* currentChannels, const char* currentSampleRate,
                      const char* currentBufferSize, int& status) override;
    void onGetOptions (int& status) override;
    void onSetOptions (const char* checkForUpdates, const char* maxDownloads, const char* addToITunes,
                       const char* createITunesPlaylist, const char* retryTime, const char* retryCount,
                       const char* dsdEnabled, const char* dsdFilterEnabled, const char* dsdGain,
                       const char* tidalQuality, const char* qobuzQuality, const char* upSample,
                       const char* bypassMode, const char* adec, const char* remoteEnabled,
                       const char* showTidalInfo, const char* showQobuzInfo, int& status) override;
    void onSetSubscriptionsInfo (bool hq, int id, const char* subId, bool canStream, bool lossless, int& status) override;
    void onGetAppConfig (int& status) override;
    void onSelectLocalDownloadLocation (int& status) override;
    void onGetLocalDownloadLocation (int& status) override;
    void onSelectLocalArtworkLocation (const char* id, int& status) override;
    void onGetLocalArtworkLocation (const char* id, int& status) override;
    void onAddToLibrary (const char* unused, int& status) override;
    void onSetPlayState (const char* state, int& status) override;
    void onGetPlayState (int& status) override;
    void onSetPlaybackItem (const char* uuid, const char* play, const char* sortBy, const char* reverseSort,
                            const char* parentUuid, int& status) override;
    void onShowTrackFile (const char* uuid, int& status) override;
    void onGetAvailableYearsForArtist (const char* uuid, int& status) override;
    void onGetNowPlaying (int& status) override;
    void onSetHistory (const char* history, int& status) override;
    void onGetHistory (int& status) override;
    void onSearchLocal (const char* which, const char* searchTerm, const char* index, const char* count, int& status) override;
    void onSearchTidal (const char* which, const char* searchTerm, const char* index, const char* count, int& status) override;
    void onSearchQobuz (const char* which, const char* searchTerm, const char* index, const char* count, int& status) override;
    void onDeleteItem (const char* uuid, const char* id, const char* removeFromComputer, int& status) override;
    void onCreatePlaylist (const char* name, int& status) override;
    void onDeletePlaylist (const char* uuid, int& status) override;
    void onAddItemToPlaylist (const char* playlistUuid, const char* itemUuid, int& status) override;
    void onRemoveItemFromPlaylist (const char* playlistUuid, const char* itemUuid, const char* removeFiles,
                                   int& status) override;
    void onMoveItemInPlaylist (const char* playlistUuid, const char* itemUuid, const char* toPosition,
                               int& status) override;
    void onGetHeartbeat (int& status) override;
    void onSetInputMode (const char* enabled, const char* source, int& status) override;
    void onDeviceWindow (int& status) override;
    void onNavigation (const char* which, int& status) override;
    void onQuit (int& status) override;
    void onPing (int& status) override;
    void onPlayerSetItem (const char* streamLink, const char* trackId, const char* isNext, const char* artistName,
                          const char* recordingTitle, const char* itemTitle, const char* unused, int& status) override;
    void onPlayerPing (int& status) override;
    void onPlayerPlay (const char* playState, const char* itemId, int& status) override;
    void onPlayerPause (int& status) override;
    void onPlayerHeartBeat (int& status) override;
    void onGetQobuzGenres (int& status) override;

private:
    // The bodies of requestPlayerState and requestMode, for callers inside the gate.
    void requestPlayerStateUnchecked();
    // Code that already holds an Entry must use these two. The public versions would lock the gate
    // shared a second time on the same thread, which std::shared_timed_mutex leaves undefined. It
    // can also hang: a closer waiting between the two locks waits for the first, while the second
    // waits for the closer.
    void requestModeUnchecked();

    // Held (shared) by every call for its whole run; false once the gate closed.
    // The service fetches of the call stop when the close begins.
    class Entry
    {
    public:
        // The lock is taken before `closed` is read. With the order reversed, a call could read
        // false, be overtaken by a whole close, and then run although the coordinator believes
        // that nobody is inside.
        explicit Entry (OrvaneRemoteListener& owner)
            : lock (owner.gate), open (! owner.closed.load()), fetches (owner.fetchesStopped) {}
        // The answer is fixed when the Entry is built: a call let in runs to its end even if the
        // close begins meanwhile. The Entry has to be a named local, because a temporary in an
        // `if` condition that is converted to bool would release the gate before the body runs.
        explicit operator bool() const noexcept { return open; }

    private:
        // The order of these three members matters. They are built from top to bottom and
        // destroyed from bottom to top, so the fetch scope ends while the gate is still held, and
        // the gate is given up last.
        std::shared_lock<std::shared_timed_mutex> lock;
        bool open;
        // Built on the listener's one flag rather than one flag for each call, so a single
        // stopServiceFetches reaches all the calls inside at once.
        ServiceStop::Scope fetches;
    };

    // Had the listener inherited this interface too, one override of setEnabled(bool) would serve
    // both the equaliser and the headphones, with no way to tell who called. As a nested class it
    // may use the owner's private gate and flags, so it can build an Entry on the owner.
    class HeadphoneSlots final : public IOrvaneHPServiceListener
    {
    public:
        explicit HeadphoneSlots (OrvaneRemoteListener& listener) : owner (listener) {}

        void setEnabled (bool enabled) override;
        void setPresetParams (const PresetInfo& preset) override;
        void requestState() override;
        // Both preset requests are accepted for the headphones and have no effect. They touch
        // nothing of the owner, so they need no Entry.
        void requestPresetList() override {}
        void requestPreset() override {}
        void getPresetListJson (int& status) override;
        void getPresetJson (int& status) override;
        void setPreset (const char* enable, const char* preset, int& status) override;

    private:
        OrvaneRemoteListener& owner;
    };

    OrvaneRemoteManager& manager;
    // Calls hold it shared; an exclusive lock is granted only when no call is inside. The timed
    // kind permits an attempt that gives up after a limit, which a plain std::shared_mutex does
    // not offer.
    std::shared_timed_mutex gate;
    // Kept apart from `fetchesStopped` because the two go up at different moments: the coordinator
    // stops the fetches first, then stops the server and drains the deferred work, and only then
    // closes the gate.
    std::atomic<bool> closed { false };
    // Raised by stopServiceFetches, which may be called repeatedly, as the coordinator does from
    // its stop and again from its destructor. A call that enters after this but before the close
    // still runs, with its service fetches giving up.
    std::atomic<bool> fetchesStopped { false };
    // Declared last, so the gate and both flags exist before it and outlive it. Only the reference
    // is stored here, which is allowed while the listener is still being built.
    HeadphoneSlots headphoneSlots { *this };
};
