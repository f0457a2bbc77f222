// The remote-control coordinator: registers the request listener with the REST
// server, starts it, carries the requests to the player, the library and the
// settings, and pushes the processors' changes into the server's status document.
#pragma once

#include "engine/CTrackList.h"
#include "remote/DeferredJobThread.h"
#include "remote/coordinator/TrackOrderCache.h"
#include "services/lyvo/LyvoClient.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CDLQueueItem;
class CDownloadManager;
class CKavelFilePlayerAudioProcessor;
class CLyvoSession;
class CLyvoUser;
class CoordinatorHost;
class CParamValue;
class IOrvaneRemoteCoordinator;
class KWMEQAudioProcessor;
class KavelMeterAudioProcessor;
struct EqualizerPresetParams;
struct LyvoServiceConfig;
class OFPPlaylistCollection;
class OFPPlaylistManager;
class OrvaneRemoteListener;
class QobuzStreamReports;
class Album;
class AlbumImpl;
class Artist;
class ArtistImpl;
class Playlist;
class PlaylistImpl;
class Track;
class TrackImpl;
template <typename Record, typename Base>
class RecordBatch;
struct PlaybackStateInfo;

// Threads: constructed, stopped and destroyed on the message thread; valueChanged
// and changeListenerCallback on the message thread; every request handler on the
// REST server's request threads, several at once. Handlers never take the
// framework's message-manager lock: what must run on the message thread is
// handed to it and waited for with a bound.
class OrvaneRemoteManager : public juce::Value::Listener,
                            public juce::ChangeListener,
                            public juce::ChangeBroadcaster
{
public:
    // How long a request waits for work it handed to the message thread.
    static constexpr int kMessageThreadWaitMs = 5000;
    // How long the destructor waits for requests still running.
    static constexpr int kRequestDrainMs = 15000;
    // Main-window commands the requests run.
    static constexpr int kSaveCommand = 0x40006;
    static constexpr int kRefreshMenusCommand = 0x40007;
    static constexpr int kDeviceSettingsCommand = 0x30000;

    // How long getLibrary and addToLibrary wait for the main window's start-up
    // before they answer that the player is busy.
    static constexpr int kStartupWaitMs = 10000;

    // Registers the listener with the server (none: no remote), starts it and
    // attaches to the processors' parameters.
    OrvaneRemoteManager (std::shared_ptr<CoordinatorHost> host, std::shared_ptr<IOrvaneRemoteCoordinator> server);
    // Stops the server, waits for running requests, then detaches everything.
    ~OrvaneRemoteManager() override;

    static OrvaneRemoteManager* getInstance() noexcept;

    //==========================================================================
    // Lifecycle. Each stop first ends the service fetches of the requests
    // inside (and of the deferred one), which the server's stop waits for;
    // requests that still come fetch nothing.
    void stopRemoteService();
    // The quit sequence's last stop: the server is stopped and forgotten, so no
    // later change reaches the status document.
    void forgetCoordinator();

    //==========================================================================
    // Remote sessions and pairing. A remote is remembered by name in one of two
    // pairing slots; while it is connected its code is stored there too.
    static constexpr int kRemoteCapabilities = 25594;
    // A session asks to be let in (request thread).
    void onAuthenticate (int code, const juce::String& name);
    // The server's answer to an authorisation, and a remote's departure.
    void onSessionAuthorized (int code, bool authorized, int version);
    // Drops the remote with that code from its slot and ends its session at
    // once (its token admits nothing more): it must pair again.
    void forgetRemote (int code);
    // Stores the remote switch; switched off, every remote is let out at once and
    // a remote waiting to pair is dropped.
    void setRemotesEnabled (bool enabled);
    // At quit: the remotes are let go (codes cleared), their names kept.
    void releaseRemotes();
    // Lets the server authorise the session with that code (the pairing panel's
    // typed code, or a remembered remote); always 0.
    int authorizeRemote (int code);
    int computeRemoteCapabilities() const;
    // Message thread: the pairing window, and the words with which a page opens
    // the native windows ("eq", "zph", "pairing", "quit").
    void openPairingWindow();
    void onPairing (const juce::String& word);
    int getPendingCode (int slot) const;
    juce::String getPendingName (int slot) const;
    int getRemoteVersion() const noexcept { return remoteVersion.load(); }

    // The page (and item id) the web interface opens with its next heartbeat.
    void setNavigation (const juce::String& page, const juce::String& id);
    juce::String getNavigationPage() const;
    juce::String getNavigationId() const;
    // Reads and clears the navigation request in one step; true when it had a page.
    bool takeNavigation (juce::String& page, juce::String& id);

    bool isQuitRequested() const noexcept { return quitRequested.load(); }
    bool isStreaming() const noexcept { return streaming.load(); }
    void setStreaming (bool isStreaming) noexcept { streaming = isStreaming; }
    // The native transport's play state, reported once by getPlayState.
    void setPendingPlayState (int state) noexcept { pendingPlayState = state; }
    // A remote's own change of the play state: it replaces whatever the native
    // transport left pending, so no later getPlayState reports and applies that.
    void setPlayStateFromRemote (CKavelFilePlayerAudioProcessor& player, int state);
    // Writes a play state asked for from outside; a pause (3) of a playing player
    // becomes the pause request (4) that fades out.
    static void writePlayState (CKavelFilePlayerAudioProcessor& player, int state);
    bool isConnected() const noexcept { return connected.load(); }
    void setConnected (bool isConnected) noexcept { connected = isConnected; }

    CoordinatorHost& getHost() const noexcept { return *host; }
    OrvaneRemoteListener* getListenerForTests() const noexcept { return listener.get(); }
    void setStartupWaitForTests (int ms) noexcept { startupWaitMs = ms; }
    // The server's control interface; null once the quit sequence has stopped it.
    std::shared_ptr<IOrvaneRemoteCoordinator> getCoordinator() const;
    // Message thread: the pages say `text` (their playback error) beside what
    // the player is doing now.
    void reportPlaybackError (const juce::String& text);

    //==========================================================================
    // Status push.
    void valueChanged (juce::Value& value) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void setOutputVolumePercent (const int* percent);

    //==========================================================================
    // Requests (library listener command words and the settings listener).
    void onSave (int& status);
    void onQuit (int& status);
    void onGetDevices (int& status);
    void onSetDevice (const juce::String& device, const juce::String& channels, const juce::String& rate,
                      const juce::String& bufferSize, int& status);
    int onDeviceWindow();
    void requestOutputDevices (juce::StringArray& labels, juce::String& current);
    void setOutputDevice (const juce::String& label);
    void setValues (bool& adec, bool& upsample, bool& bypass);

    void onPlayerSetItem (const juce::String& streamUrl, const juce::String& trackId, const juce::String& queue,
                          const juce::String& artist, const juce::String& album, const juce::String& title,
                          const juce::String& artwork, int& status);
    void onPlayerPlay (const juce::String& playState, const juce::String& itemId, int& status);
    void onPlayerPause (int& status);
    void onPlayerHeartBeat (int& status);
    void onPlayerPing (int& status);

    void onSetPlaybackItem (const juce::String& uuid, const juce::String& play, const juce::String& sortBy,
                            const juce::String& reverseSort, const juce::String& parentUuid, int& status);
    void onGetPlayState (int& status);
    void onSetPlayState (const juce::String& state, int& status);
    void onGetLibrary (const juce::String& id, const juce::String& index, const juce::String& count,
                       const juce::String& sortBy, const juce::String& reverseSort, const juce::String& etag,
                       const juce::String& filter, int& status);
    void onGetHeartbeat (int& status);
    // The features the web interface shows, its heartbeat interval and list limits.
    void onGetAppConfig (int& status);
    // The user's options, as the settings page shows them; allows setOptions.
    void onGetOptions (int& status);
    // Stores the options a page sends back (refused, status 1, before any
    // getOptions, and when it asked for native DSD). An empty text leaves its
    // option as stored; dsdGain outside the DSD gain parameter's range is refused.
    void onSetOptions (const juce::String& checkForUpdates, const juce::String& maxDownloads,
                       const juce::String& addToITunes, const juce::String& createITunesPlaylist,
                       const juce::String& retryTime, const juce::String& retryCount, const juce::String& dsdEnabled,
                       const juce::String& dsdFilterEnabled, const juce::String& dsdGain,
                       const juce::String& tidalQuality, const juce::String& qobuzQuality,
                       const juce::String& upSample, const juce::String& bypassMode, const juce::String& adec,
                       const juce::String& remoteEnabled, const juce::String& showTidalInfo,
                       const juce::String& showQobuzInfo, int& status);
    // The streaming subscription a page learned: nothing to keep; status 0.
    void onSetSubscriptionsInfo (bool hq, int id, const juce::String& subId, bool canStream, bool lossless,
                                 int& status);

    // Library folders and scans. The choosers open on the message thread; a
    // request waits for the user's answer at most kChooserWaitMs, and a scan it
    // starts runs on its own thread until it ends.
    static constexpr int kChooserWaitMs = 10 * 60 * 1000;
    void onGetLocalDownloadLocation (int& status);
    // True when the user chose a folder.
    bool onSelectLocalDownloadLocation (int& status);
    // Also the main window's "Add To Library..." command (on the message thread,
    // where the addition follows the chooser's answer).
    void chooseFolderToAdd (const juce::String& unused, int& status);
    void onScan (const juce::String& which, int& status);
    void onScanCancel (const juce::String& which, int& status);
    void onScanGetProgress (const juce::String& which, int& status);
    // Stops the player and drops the cached library of a source ("local", "tidal").
    void onClearCache (const juce::String& which, int& status);
    // A list's cover image file, and a file the user picks for it (reported only).
    void onGetLocalArtworkLocation (const juce::String& listId, int& status);
    void onSelectLocalArtworkLocation (const juce::String& listId, int& status);

    // The web interface's navigation history, kept across runs.
    void onSetHistory (const juce::String& history, int& status);
    void onGetHistory (int& status);
    // The tracks the player holds, in its order.
    void onGetNowPlaying (int& status);
    // A native window by its word, or a web address in the default browser.
    void onNavigation (const juce::String& which, int& status);
    // What feeds the graph; `enabled` is not read.
    void onSetInputMode (const juce::String& enabled, const juce::String& source, int& status);
    void applyInputMode (const juce::String& mode);

    // The live-concert account (any service word other than "tidal", "qobuz"
    // and "local" names a live-concert site) and the Tidal and Qobuz sign-ins.
    void onLogin (const juce::String& userName, const juce::String& password, const juce::String& which, int& status);
    void onGetLogin (const juce::String& which, int& status);
    void onLogout (const juce::String& which, int& status);

    // The live-concert downloads. Service calls run before any lock is taken.
    void onGetStash (int& status);
    void onGetItemsForSkuId (const juce::String& sku, int& status);
    void onAddDownload (const juce::String& sku, const juce::String& url, const juce::String& title,
                        const juce::String& mediaId, int& status);
    void onStartDownload (const juce::String& sku, int& status);
    void onResumeDownload (const juce::String& sku, int& status);
    void onPauseDownload (const juce::String& sku, int& status);
    void onCancelDownload (const juce::String& sku, int& status);
    void onRemoveDownload (const juce::String& sku, int& status);
    void onGetDownloadStatus (int& status);
    CDownloadManager* getDownloadManager() const noexcept;
    CLyvoUser* getLyvoUser() const noexcept;

    // The user's playlists. Creating answers the new playlist's record; a name
    // that a playlist has already gives -1.
    void onCreatePlaylist (const juce::String& name, int& status);
    void onDeletePlaylist (const juce::String& uuid, int& status);
    void onAddItemToPlaylist (const juce::String& playlistUuid, const juce::String& itemUuid, int& status);
    // -2 when nothing was removed.
    void onRemoveItemFromPlaylist (const juce::String& playlistUuid, const juce::String& itemUuid,
                                   const juce::String& everywhere, int& status);
    void onMoveItemInPlaylist (const juce::String& playlistUuid, const juce::String& itemUuid,
                               const juce::String& toPosition, int& status);
    void onSetPlaylistInfo (const juce::String& id, const juce::String& info, const juce::String& name,
                            const juce::String& artwork, const juce::String& artist, int& status);

    // One category ("artists", "albums", "tracks" or "songs", "playlists", in
    // any case) that matches a term (URL-escaped): of the library (local and the
    // user's Tidal lists), of Tidal's catalogue, of Qobuz's catalogue.
    void onSearchLocal (const juce::String& category, const juce::String& term, const juce::String& index,
                        const juce::String& count, int& status);
    void onSearchTidal (const juce::String& category, const juce::String& term, const juce::String& index,
                        const juce::String& count, int& status);
    void onSearchQobuz (const juce::String& category, const juce::String& term, const juce::String& index,
                        const juce::String& count, int& status);
    // Everything that matches the term as received, each empty category with its
    // placeholder, into the status document's search results.
    void onSearchRequested (const juce::String& term);
    // Searches Tidal for the categories whose batches are given (from `offset`)
    // and adds a record for each result this search brought; false when the
    // search failed. One runs at a time (searchLock); the message thread is
    // never held while it waits.
    bool searchTidalRecords (const juce::String& term, const juce::String& offset, const juce::String& count,
                             RecordBatch<ArtistImpl, Artist>* artists, RecordBatch<AlbumImpl, Album>* albums,
                             RecordBatch<TrackImpl, Track>* tracks, RecordBatch<PlaylistImpl, Playlist>* playlists);

    // The tracks of an album or playlist (all of them, in the order asked for),
    // and the record of one.
    void onItemV2Requested (const juce::String& id, const juce::String& index, const juce::String& count,
                            const juce::String& sortBy, const juce::String& reverseSort, int& status);
    void onGetPlaylistInfo (const juce::String& id, int& status);
    void onGetAlbumInfo (const juce::String& id, const juce::String& service, int& status);
    // Whether the server may send a file outside its web root: a track of the
    // library, or a picture that the library or its artwork store holds.
    bool isFileServable (const juce::String& path);

    // The library's list routes. `source` picks the list family (4: the local
    // library; the others the Tidal or Qobuz lists). A Tidal list that is not
    // loaded yet starts its fetch, publishes nothing and leaves the deferred
    // request, which is run again when the library reports the fetch done.
    void onTracksRequested (int index, int count, int source);
    void onAlbumsRequested (int index, int count, int source);
    void onPlaylistsRequested (int index, int count, int source);
    void onMoodsRequested();
    void onGenresRequested();

    // The library's item routes: an id that matches nothing publishes nothing.
    void onMoodRequested (const juce::String& id);
    void onTrackRequested (const juce::String& id);
    void onPlayNextRequested();
    void onGenreRequested (int index, int count, const juce::String& id);
    void onPlaylistRequested (const juce::String& id);
    void onAlbumRequested (const juce::String& id);
    void onArtistRequested (const juce::String& id);
    // An artist's albums (count -1: all from index on), only those of `years`
    // when it names any; a service artist the library lacks is fetched from the
    // service `source` names. Info mode answers them as the artist's info.
    void onArtistRequested (const juce::String& id, const juce::String& index, const juce::String& count,
                            const juce::String& sortBy, const juce::String& reverseSort, const juce::StringArray& years,
                            const juce::String& source, int& status, bool infoMode);
    void onAddToPlaylistRequested (const juce::String& playlistId, const juce::String& itemId);
    void onCreatePlaylistRequested (const juce::String& name);
    void onDeletePlaylistRequested (const juce::String& id);
    // The user's service favourites: 0 a track, 1 an album, 2 an artist, 3 a
    // Tidal playlist. Items that are not found are ignored.
    void onAddToMyMusicType0 (const juce::String& id);
    void onAddToMyMusicType1 (const juce::String& id);
    void onAddToMyMusicType2 (const juce::String& id);
    void onAddToMyMusicType3 (const juce::String& id);
    // Deletes a library item by the kind of list it was shown in (kindText).
    void onDeleteItem (const juce::String& kindText, const juce::String& id, const juce::String& removeFromComputer,
                       int& status);

    // The deferred library request: one at a time, a later one replaces it.
    // Recording it arms the re-issue ("Done Scanning" 0).
    void setPendingKindRequest (int kind, int index, int count, int source);
    void setPendingListRequest (const juce::String& id, int index, int count, int source);
    // Message thread: listens to the library's "Done Scanning" (once; the
    // constructor does it when the host has a library).
    void listenToLibrary();

    // Artist records and years, a track's file shown in the file manager, and a
    // track's artwork path.
    void onGetArtistInfo (const juce::String& id, const juce::String& service, int& status);
    void onGetAvailableYearsForArtist (const juce::String& uuid, int& status);
    void onShowTrackFile (const juce::String& uuid, int& status);
    void onArtworkRequested (const juce::String& id);

    // The merged artists of the local library and the services' favourites, as
    // a library page (page mode) or as the library's artists.
    void onArtistsRequested (const juce::String& index, const juce::String& count, const juce::String& sortBy,
                             const juce::String& reverseSort, const juce::String& filter, int& status, bool pageMode);

    // The streaming services of a merged page that did not answer, as bits.
    static constexpr int kUnansweredTidal = 1;
    static constexpr int kUnansweredQobuz = 2;

    // Library page handlers by list kind; page mode off stores the items as the
    // library's tracks, albums or playlists instead of a page. Each leaves the
    // page (possibly empty) with the server: a streaming service that failed
    // adds what the library held of it before. The merged pages (local tracks,
    // albums, playlists and artists) answer the services that did not answer
    // (kUnanswered bits; they ask both at once, so that a slow one does not hold
    // up the other), the others false when their service failed.
    // The Qobuz featured lists take a filter of comma-separated genre ids.
    int getLocalTracksPage (const juce::String& index, const juce::String& count, const juce::String& sortBy,
                            const juce::String& reverseSort, const juce::String& filter, bool pageMode = true);
    int getLocalAlbumsPage (const juce::String& index, const juce::String& count, const juce::String& sortBy,
                            const juce::String& reverseSort, const juce::String& filter, bool pageMode = true);
    int getLocalPlaylistsPage (const juce::String& index, const juce::String& count, const juce::String& sortBy,
                               const juce::String& reverseSort, const juce::String& filter, bool pageMode = true);
    int getArtistsPage (const juce::String& index, const juce::String& count, const juce::String& sortBy,
                        const juce::String& reverseSort, const juce::String& filter, bool pageMode);
    bool getTidalTracksPage (int kind, const juce::String& index, const juce::String& count,
                             const juce::String& sortBy, const juce::String& reverseSort, bool pageMode = true);
    bool getTidalAlbumsPage (int kind, const juce::String& index, const juce::String& count,
                             const juce::String& sortBy, const juce::String& reverseSort, bool pageMode = true);
    bool getTidalPlaylistsPage (int kind, const juce::String& index, const juce::String& count,
                                const juce::String& sortBy, const juce::String& reverseSort, bool pageMode = true);
    bool getQobuzFeaturedAlbumsPage (int kind, const juce::String& index, const juce::String& count,
                                     const juce::String& sortBy, const juce::String& reverseSort, bool pageMode = true,
                                     const juce::String& filter = {});
    bool getQobuzFeaturedPlaylistsPage (const juce::String& index, const juce::String& count,
                                        const juce::String& sortBy, const juce::String& reverseSort, bool pageMode = true,
                                        const juce::String& filter = {});
    bool getQobuzPurchasedAlbumsPage (const juce::String& index, const juce::String& count,
                                      const juce::String& sortBy, const juce::String& reverseSort, bool pageMode = true);
    bool getQobuzPurchasedTracksPage (const juce::String& index, const juce::String& count,
                                      const juce::String& sortBy, const juce::String& reverseSort, bool pageMode = true);

    // A page of a list's tracks (the list, one the caller made for the request,
    // is sorted in place).
    void buildTrackPage (CTrackList& list, const juce::String& index, const juce::String& count, int total,
                         const juce::String& sortBy, const juce::String& reverseSort, bool pageMode,
                         const juce::String& etag = {});
    // Pages of albums, playlists and artists: the vectors are the caller's own,
    // holding the library's objects, and are sorted in place. The caller holds
    // the library lock.
    void buildAlbumPage (std::vector<CTrackList*>& albums, const juce::String& index, const juce::String& count,
                         int total, const juce::String& sortBy, const juce::String& reverseSort, bool pageMode);
    void buildPlaylistPage (std::vector<CTrackList*>& playlists, const juce::String& index, const juce::String& count,
                            int total, const juce::String& sortBy, const juce::String& reverseSort, bool pageMode);
    void buildArtistPage (std::vector<OFPPlaylistCollection*>& artists, const juce::String& index,
                          const juce::String& count, int total, const juce::String& sortBy,
                          const juce::String& reverseSort, bool pageMode);

    // The equaliser requests. Switching on is refused (the value set false)
    // without the factory preset file; band values are taken only with it.
    void setEqualiserEnabled (bool& enabled);
    void setEqualiserPresetParams (const EqualizerPresetParams& preset);
    // Pushes into the status document: the enabled state and the current preset
    // only while a remote is connected; the preset list always.
    void requestEqualiserState();
    void requestEqualiserPresetList();
    void requestEqualiserPreset();
    // The preset commands' replies, left with the server; status 0.
    void getPresetListJson (int& status);
    void getPresetJson (int& status);
    // Selects preset `preset` (0 to 15) and switches the equaliser on when
    // `enable` reads as 1; another index changes nothing.
    void setPreset (const juce::String& enable, const juce::String& preset, int& status);
    // The headphone processor is not part of the chain: fixed and stored values.
    void getHPPresetListJson (int& status);
    void getHPPresetJson (int& status);

    //==========================================================================
    // What the handlers share.
    CKavelFilePlayerAudioProcessor* getFilePlayer() const;
    KWMEQAudioProcessor* getEqualiser() const;
    KavelMeterAudioProcessor* getOutputStage() const;
    // The playback state record of the player, timing filled (state as pushed).
    void fillPlaybackTiming (PlaybackStateInfo& record, float& loaded) const;
    // Fades out and stops a playing player before another item starts (a Qobuz
    // track's end of streaming is reported).
    void stopPlaybackBeforeItemChange();

    //==========================================================================
    // Qobuz. The static ones use only the running coordinator's file player
    // (none: nothing happens); every one catches the client's failures, logs
    // them and leaves the tracks and lists as they were.
    // Looks at the player for the Qobuz streaming reports at once.
    static void reportQobuzStreamingForCurrentTrack();
    // One "playlist/addTracks" for the track (both ids decimal texts).
    static void addQobuzTrackToPlaylist (const juce::String& trackId, const juce::String& playlistId);
    // Fills an empty Qobuz playlist (by its service id) or album from the service;
    // false when the service did not answer.
    static bool loadQobuzTrackListTracks (CTrackList& list);
    // The Qobuz genres into the status document; status 1 when the service failed.
    void onGetQobuzGenres (int& status);
    // The name and uuid of the now-playing list: the library's
    // (OFPPlaylistManager::getNowPlayingList), or, before the library is given
    // the player (start-up), the player's own list. Any thread.
    void getLibraryNowPlayingList (juce::String& name, juce::String& uuid) const;

    // Runs work on the message thread and waits for it, with the bound above;
    // false when it did not run (time-out, or the coordinator is closing).
    bool onMessageThread (std::function<void()> work);
    // Plays a track of a list: the list is the library's list `listId`, or the
    // one holding the track; the player's own list when it is that list. False
    // when no list was found, or with `error` set when the track is unavailable.
    bool playItemOfList (const juce::String& trackUuid, const juce::String& listId, int itemKind, juce::String& error);

    bool playLibraryList (const juce::String& trackUuid, const juce::String& listId, int itemKind, unsigned int choice,
                          juce::String& error);
    // Message thread: hands `list` to the player through the library's
    // playTrackList, unless a newer choice than `choice` has arrived; false then.
    // The list is kept until the next one is handed over (the player follows
    // the list it was handed).
    bool handListToPlayer (std::shared_ptr<CTrackList> list, int index, bool playNow, unsigned int choice);

    static float meterShareOf (KavelMeterAudioProcessor& output, int channel);
    static int playbackModeOf (const CKavelFilePlayerAudioProcessor& player);
    // The mode, the repeat and the shuffle the player holds, told to the server.
    static void reportPlaybackModes (IOrvaneRemoteCoordinator& server, const CKavelFilePlayerAudioProcessor& player);

    // Counts a running request for the destructor's wait.
    class RequestScope
    {
    public:
        explicit RequestScope (OrvaneRemoteManager& m) : manager (m) { ++manager.requestsInProgress; }
        ~RequestScope() { --manager.requestsInProgress; }
        RequestScope (const RequestScope&) = delete;
        RequestScope& operator= (const RequestScope&) = delete;

    private:
        OrvaneRemoteManager& manager;
    };

private:
    // The live-concert account and downloads: made before the server starts,
    // and the downloads stopped and saved first when the coordinator goes.
    void setUpLiveConcerts();
    void shutDownLiveConcerts();
    static LyvoServiceConfig lyvoConfigFromSettings();
    // Asks the live-concert service for a fresh token for the account and
    // stores it in its credentials (the empty one too, unless
    // `keepHeldWithoutOne`). `error` as lyvoGetUserToken gives it.
    juce::String refreshLyvoToken (bool keepHeldWithoutOne, int& error);
    // The show's download queue under a fresh token: kStatusDone with its files;
    // otherwise none, and why: kStatusNoReply, kStatusUnreadableAnswer or
    // kStatusFailed (a failed request, or a queue without files).
    int requestFreshQueue (const juce::String& sku, std::vector<std::unique_ptr<CDLQueueItem>>& entries);
    // Forgets the purchases list kept from the account's replies (a sign-in or
    // sign-out changes the account).
    void forgetLyvoReplies();
    // Signs the stored live-concert account in on `site`: its token, and its
    // downloads listed and those cut off by the last end going on. Empty when
    // there is no stored account, the service refused it, or gave no answer it
    // could be judged by (`error`: kLyvoNoReply or kLyvoUnreadableReply then).
    juce::String signInStoredLyvoUser (const juce::String& site, int& error);
    // Starts again, with fresh addresses, every show that was downloading when
    // the program last ended.
    void resumeInterruptedDownloads();
    // Signs the stored account in on a thread of its own once the program has
    // started (the end of the constructor), so that its downloads go on.
    void resumeDownloadsOfStoredAccount();

    void attachParameterListeners();
    void detachParameterListeners();
    void listenTo (CParamValue* value);
    // Waits, at most the start-up bound, for the main window's start-up to end
    // (and with `libraryToo`, for its library to be loaded); false when it did not.
    bool waitForStartup (bool libraryToo = true);
    void pushPlaybackState (IOrvaneRemoteCoordinator& server, const char* error = nullptr);
    void pushPlaybackMode (IOrvaneRemoteCoordinator& server);
    void pushEqualiserPreset (IOrvaneRemoteCoordinator& server, KWMEQAudioProcessor& eq);
    void removeListenersFrom (IOrvaneRemoteCoordinator& server, bool all);
    void storePlayerReply (const juce::String& json);
    void switchOutputDevice (const juce::String& label);
    // Library pages by kind: the getLibrary status (not found for a kind
    // without a handler). A page whose streaming service failed is answered
    // with what the library held, naming the service (setLibraryPageUnanswered).
    int getLibraryPage (int kind, const juce::String& index, const juce::String& count, const juce::String& sortBy,
                         const juce::String& reverseSort, const juce::String& filter);
    // The whole sorted list of the last local tracks page (shared and never
    // changed; null before the first).
    std::shared_ptr<const CTrackList> getBrowseList() const;
    // Hands over a page of a list already in its shown order; the records are
    // made under the library lock (the artwork lookup may note a found image).
    void publishTrackPage (const CTrackList& list, const juce::String& index, const juce::String& count, int total,
                           bool pageMode, const juce::String& etag);
    void rememberSort (const juce::String& sortBy, const juce::String& reverseSort);
    // A page of a service's track list, found by `find` under the library lock;
    // the list keeps the sort it was shown in.
    void pageServiceTracks (const std::function<CTrackList* (OFPPlaylistManager&)>& find, const juce::String& index,
                            const juce::String& count, const juce::String& sortBy, const juce::String& reverseSort,
                            bool pageMode);
    // Adds a chosen folder or file to the library and makes it (or its folder)
    // the library folder; then replies the library folder.
    void addChosenToLibrary (const juce::String& path);
    void replyLibraryLocation();
    // Stops the file player; when it was playing, `why` reaches the pages.
    void stopFilePlayer (const char* why = nullptr);
    // The pairing slot whose stored code is `code` (never for 0); -1 when none.
    static int slotOfCode (int code);
    // Called with sessionLock held: puts a remote that must pair into the slot
    // that remembers its name or one that holds no connected remote; false when
    // two other remotes are connected.
    bool onNewRemote (int code, const juce::String& name);
    // The slot onNewRemote puts that remote in; -1 when there is none.
    int chooseSlotForNewRemote (int code, const juce::String& name) const;

    std::shared_ptr<CoordinatorHost> host;
    std::unique_ptr<OrvaneRemoteListener> listener;

    mutable std::mutex coordinatorLock;
    std::shared_ptr<IOrvaneRemoteCoordinator> coordinator;

    std::atomic<int> requestsInProgress { 0 };
    // Scans that requests started and wait for; stopped when the coordinator closes.
    std::atomic<int> scansInProgress { 0 };
    std::atomic<bool> closing { false };
    std::atomic<int> startupWaitMs { kStartupWaitMs };
    std::atomic<bool> connected { false };
    std::atomic<int> remoteVersion { 0 };
    // Held by an authentication for its decision only.
    std::mutex sessionLock;
    // Held by a Tidal search for the whole search.
    std::mutex searchLock;
    // The remote waiting in each pairing slot for its code to be typed.
    mutable std::mutex pairingLock;
    int pendingCode[2] {};
    juce::String pendingName[2];
    std::atomic<bool> quitRequested { false };
    std::atomic<bool> streaming { false };
    // Set by the first options request; setOptions is refused until then.
    std::atomic<bool> optionsRequested { false };
    std::atomic<int> pendingPlayState { -1 };
    // The list last handed to the player (message thread).
    std::shared_ptr<CTrackList> handedList;
    std::atomic<double> lastVolume { -1000.0 };
    std::atomic<double> lastElapsed { 0.0 };

    // The deferred library request (kind 0: by item id).
    struct PendingRequest
    {
        int kind = 0;
        juce::String id;
        int index = 0, count = 0, source = kRemoteSourceLocalLibrary;
        juce::String term;
        // Fetches this request has started (a request run again may start more).
        int fetches = 0;
    };
    static constexpr int kRemoteSourceLocalLibrary = 4;
    mutable std::mutex pendingLock;
    PendingRequest pending;
    PendingRequest getPendingRequest() const;
    void setPendingRequest (PendingRequest request);
    void clearPendingRequest();
    // Runs the deferred request again, on a thread of its own, through the
    // listener's library slots.
    void reissuePendingRequest();
    // Writes one of the library's values ("Done Scanning", "Remote Calling");
    // their listeners run later on the message thread.
    void writeLibraryMessage (int which, int value);
    // "Done Scanning" 0 and "Remote Calling" 1: a service fetch starts.
    void startRemoteCall();
    bool isLibraryDoneValue (const juce::Value& value) const;
    // True on the thread that runs a deferred request again.
    static bool isReissuedRequest() noexcept;
    // False for a request run again that has started its fetches enough times.
    static bool mayStartFetch() noexcept;
    void waitForRunningFetch (OFPPlaylistManager& library);
    bool listeningToLibrary = false;

    mutable std::mutex navigationLock;
    juce::String navigationPage;
    juce::String navigationId;

    // The coordinator's own list of the local tracks page: replaced whole by each
    // page request and shared with the play request that reads it, so no request
    // ever refills a list another is reading.
    mutable std::mutex trackListLock;
    std::shared_ptr<const CTrackList> trackList;
    // The local tracks in each sort recently asked for, until they change.
    TrackOrderCache trackOrders;
    // The albums of album pages in the sorts recently asked for, until they change.
    AlbumOrderCache albumOrders;
    std::atomic<int> lastSortKind { 0 };
    std::atomic<bool> lastSortReverse { false };

    // The manager listens through values of its own that share the parameters'
    // sources, so its listening ends with it whichever outlives the other.
    std::vector<std::unique_ptr<juce::Value>> listenedValues;

    // Runs the deferred library request again, one at a time; joined when the
    // coordinator goes (never killed: one still running then ends on its own,
    // on the listener, which is retired rather than freed).
    std::unique_ptr<DeferredJobThread> reissueThread;
    // The start and end reports of the Qobuz tracks the player sounds.
    std::unique_ptr<QobuzStreamReports> qobuzReports;

    // Last, so that they go first: the jobs' threads end before anything they
    // report to.
    // Signs the stored account in at start-up, so that cut-off downloads go
    // on without a page being opened; joined before the downloads stop.
    std::thread liveConcertStart;
    std::atomic<bool> liveConcertsClosing { false };
    std::unique_ptr<CLyvoSession> lyvoSession;
    std::unique_ptr<CLyvoUser> lyvoUser;
    std::unique_ptr<CDownloadManager> downloadManager;
    // The purchases list of the last getStash, for a show's picture.
    std::mutex lyvoCacheLock;
    juce::String lastStash;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OrvaneRemoteManager)
    JUCE_DECLARE_NON_COPYABLE (OrvaneRemoteManager)
};
