// The listener interfaces through which the REST server hands every request to
// the rest of the program. The remote coordinator implements them; the server
// notifies them from its request threads.
//
// Passing rules, common to every operation: texts are NUL-terminated UTF-8 that
// live only for the call (copy what you keep) and are the raw query values unless
// the operation says "decoded"; absent optional values arrive as "". A status
// argument is 0 on entry; write a non-zero value to report failure. Every
// listener of a list receives the same status variable. The server never deletes
// a listener.
#pragma once

#include "remote/ConnectionDataEx.h"
#include "remote/OrvanePresetRecords.h"

// The argument of IOrvanePlaybackServiceListener::playItem.
struct PlayItemRequest
{
    // The defaults describe a play, so a request left untouched starts playback; a pause needs
    // this set to 1 and carries 0 in item.
    int pause = 0;                 // 0 to play, 1 to pause
    int item = 0;                  // the request's "item"; 0 for a pause
    // Borrowed like every text passed to a listener: copying the struct copies only this pointer,
    // so a listener that queues the request must copy the characters too. A request built without
    // setting it holds null, not "".
    const char* itemId = nullptr;  // the request's "itemid"
};

// Remote sessions and the DNS-SD publication.
class IOrvaneRemoteServiceListener
{
public:
    virtual void onServiceStarted (int port) = 0;                 // always the base port
    virtual void onServiceStopped() = 0;
    virtual void onAuthenticate (ConnectionDataEx& session) = 0;  // may call authorizeSession
    virtual void onDisconnect (int code) = 0;                     // only for authorized sessions
    // The version travels with the decision, and authorized tells the two outcomes apart, so a
    // call here does not by itself mean the remote was let in.
    virtual void onSessionAuthorized (int code, bool authorized, int version) = 0;

protected:
    // Protected and non-virtual: deleting an implementation through this interface does not
    // compile, which keeps ownership with whoever created the object. The other listener
    // interfaces do the same.
    ~IOrvaneRemoteServiceListener() = default;
};

// "playback" route.
class IOrvanePlaybackServiceListener
{
public:
    virtual void setVolume (int volume) = 0;
    virtual void setMute (bool mute) = 0;
    // Passed by reference and valid only during the call; work posted to another thread needs its
    // own copy of the struct and of the itemId text.
    virtual void playItem (PlayItemRequest& request) = 0;
    virtual void moveTrack (const char* trackId, int position) = 0;
    // The request calls return nothing and have no status. The level goes back through
    // IOrvanePlaybackService::setVolumeLevel, which updates the status document and wakes the
    // waiting polls.
    virtual void requestVolume() = 0;
    virtual void requestMute() = 0;
    virtual void requestPlayerState() = 0;
    // Answered with setPlaybackMode, or with setPlaybackModes when repeat and shuffle must reach
    // the client in the same change.
    virtual void requestMode() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void setMode (int mode) = 0;

protected:
    ~IOrvanePlaybackServiceListener() = default;
};

// "equalizer" route and the EQ preset commands.
class IOrvaneEqualizerServiceListener
{
public:
    // The HP, WK and ZPH listeners declare this same signature, as they do for most of their
    // operations. A class deriving directly from two of them has one override serving both and
    // cannot tell which effect was meant, so use a separate object for each effect.
    virtual void setEnabled (bool enabled) = 0;
    virtual void setPresetParams (const EqualizerPresetParams& preset) = 0;
    virtual void requestState() = 0;
    // Two ways lead to the presets: this one is answered through setPresetList in the status
    // document, while getPresetListJson fills the reply of the request being handled.
    virtual void requestPresetList() = 0;
    virtual void requestPreset() = 0;
    // Store the reply through IOrvaneEqualizerService::setPresetJson before returning.
    virtual void getPresetListJson (int& status) = 0;
    // The reply goes in the same place as the one for the list, since setPresetJson and
    // setPresetListJson share one value: if both are called during a request, the later one is
    // what the client gets.
    virtual void getPresetJson (int& status) = 0;
    // Write status only on failure. The variable is shared by all listeners of the list, so
    // storing 0 for success would erase an error set by a listener called earlier.
    virtual void setPreset (const char* enable, const char* preset, int& status) = 0;

protected:
    ~IOrvaneEqualizerServiceListener() = default;
};

// "vyke" route (headphone processor) and the HP preset commands.
class IOrvaneHPServiceListener
{
public:
    virtual void setEnabled (bool enabled) = 0;
    virtual void setPresetParams (const PresetInfo& preset) = 0;   // no request sends it
    virtual void requestState() = 0;
    virtual void requestPresetList() = 0;
    virtual void requestPreset() = 0;
    // Store the text through IOrvaneHPService::setPresetListJson before returning; a reply stored
    // later misses the request that asked for it.
    virtual void getPresetListJson (int& status) = 0;
    virtual void getPresetJson (int& status) = 0;
    virtual void setPreset (const char* enable, const char* preset, int& status) = 0;

protected:
    ~IOrvaneHPServiceListener() = default;
};

// "wk" route and the WK preset commands.
class IOrvaneWKServiceListener
{
public:
    virtual void setEnabled (bool enabled) = 0;
    virtual void setPresetParams (const PresetInfo& preset) = 0;   // no request sends it
    virtual void requestState() = 0;
    // The answering IOrvaneWKService::setPresetList takes WKPresetEntry records, unlike the HP and
    // ZPH lists, which are made of PresetInfo.
    virtual void requestPresetList() = 0;
    virtual void requestPreset() = 0;
    // IOrvaneWKService has no JSON setters: this reply and the one of getPresetJson go through
    // IOrvaneHPService, whose preset reply also serves the WK commands.
    virtual void getPresetListJson (int& status) = 0;
    virtual void getPresetJson (int& status) = 0;
    virtual void setPreset (const char* enable, const char* preset, int& status) = 0;

protected:
    ~IOrvaneWKServiceListener() = default;
};

// "zph" route (room correction) and the ZPH preset commands.
class IOrvaneZPHServiceListener
{
public:
    virtual void setEnabled (bool enabled) = 0;
    virtual void setPresetParams (const PresetInfo& preset) = 0;
    virtual void requestState() = 0;
    virtual void requestPresetList() = 0;
    virtual void requestPreset() = 0;
    // Answered through IOrvaneZPHService::setGain, which reports the value outwards; the setGain
    // below has the same signature but carries the client's command inwards.
    virtual void requestGain() = 0;
    virtual void setGain (int gain) = 0;
    virtual void getPresetListJson (int& status) = 0;
    virtual void getPresetJson (int& status) = 0;
    virtual void setPreset (const char* enable, const char* preset, int& status) = 0;

protected:
    ~IOrvaneZPHServiceListener() = default;
};

// "settings" route.
class IOrvaneSettingsServiceListener
{
public:
    virtual void requestOutputDevices() = 0;
    virtual void setOutputDevice (const char* name) = 0;          // decoded
    // Answered through IOrvaneSettingsService::setUpsample, which takes the three flags in the
    // same order as setValues.
    virtual void requestValues() = 0;
    // The three flags arrive together, so each call replaces the whole set. All are bool, so
    // swapping two arguments compiles without complaint.
    virtual void setValues (bool mqa, bool upsample, bool dsp) = 0;

protected:
    ~IOrvaneSettingsServiceListener() = default;
};

// "library" routes, the static-file check and the command words.
class IOrvaneLibraryServiceListener
{
public:
    // Library path routes.
    virtual void onTracksRequested (int index, int count, int source) = 0;
    // The path routes pass numbers already converted and have no status, so a failure cannot be
    // reported here. The result is pushed through the matching status setter, in this case
    // setAlbums.
    virtual void onAlbumsRequested (int index, int count, int source) = 0;
    virtual void onArtistsRequested (int index, int count, int source) = 0;
    virtual void onMoodsRequested() = 0;
    virtual void onMoodRequested (const char* id) = 0;
    virtual void onTrackRequested (const char* id) = 0;
    virtual void onPlayNextRequested() = 0;
    virtual void onGenresRequested() = 0;
    // Here the id comes last, after the paging numbers.
    virtual void onGenreRequested (int index, int count, const char* id) = 0;
    virtual void onPlaylistsRequested (int index, int count, int source) = 0;
    virtual void onPlaylistRequested (const char* id) = 0;
    virtual void onAlbumRequested (const char* id) = 0;
    virtual void onArtistRequested (const char* id) = 0;
    // The four type variants share one signature, and their declaration order is 0, 2, 1, 3; match
    // them by name, not by position.
    virtual void onAddToMyMusicType0 (const char* id) = 0;
    virtual void onAddToPlaylistRequested (const char* id, const char* playlistId) = 0;
    virtual void onAddToMyMusicType2 (const char* id) = 0;
    virtual void onAddToMyMusicType1 (const char* id) = 0;
    virtual void onAddToMyMusicType3 (const char* id) = 0;
    virtual void onCreatePlaylistRequested (const char* name) = 0;       // decoded
    virtual void onDeletePlaylistRequested (const char* id) = 0;
    // Answered by a single setSearchResults call that carries artists, albums, tracks and
    // playlists along with the search text.
    virtual void onSearchRequested (const char* param) = 0;              // decoded
    virtual void onDeleteTrackRequested (const char* id) = 0;
    virtual void onDeleteArtistRequested (const char* id) = 0;
    virtual void onDeleteAlbumRequested (const char* id) = 0;
    virtual void onArtworkRequested (const char* id) = 0;

    // A static request names this existing file outside the web root: set
    // allowed (false on entry) to let it be served.
    virtual void isFileServable (const char* path, bool& allowed) = 0;

    // Command words.
    virtual void onLogin (const char* username, const char* password, const char* which, int& status) = 0;
    virtual void onGetLogin (const char* which, int& status) = 0;
    virtual void onLogout (const char* which, int& status) = 0;
    virtual void onPairing (int& status) = 0;
    virtual void onSave (int& status) = 0;
    virtual void onGetStash (int& status) = 0;
    // These texts are still raw: a title sent as My%20Song arrives with the %20 in it, and the url
    // likewise keeps its escapes, so decode them before use.
    virtual void onAddDownload (const char* sku, const char* url, const char* title, const char* mediaId, int& status) = 0;
    virtual void onGetItemsForSkuId (const char* sku, int& status) = 0;
    virtual void onRemoveDownload (const char* sku, int& status) = 0;
    virtual void onStartDownload (const char* sku, int& status) = 0;
    virtual void onCancelDownload (const char* sku, int& status) = 0;
    virtual void onPauseDownload (const char* sku, int& status) = 0;
    virtual void onResumeDownload (const char* sku, int& status) = 0;
    // The JSON given to setDownloadStatus must parse; otherwise the setter throws back into this
    // call.
    virtual void onGetDownloadStatus (const char* unused, int& status) = 0;
    virtual void onScan (const char* which, int& status) = 0;
    virtual void onScanCancel (const char* which, int& status) = 0;
    // Answered by setScanProgress or setScanProgressReport; the latter's default implementation
    // drops the report and forwards only the percentage and message.
    virtual void onScanGetProgress (const char* which, int& status) = 0;
    virtual void onClearCache (const char* which, int& status) = 0;
    // Unlike the path routes, index and count are text here and may be "", so handle that before
    // converting. The reply goes through the setLibrary...Page setter for the kind of item, with
    // the etag and both counts; setLibraryPageUnanswered names the services that did not answer.
    virtual void onGetLibrary (const char* id, const char* index, const char* count, const char* sortBy,
                               const char* reverseSort, const char* etag, const char* filter, int& status) = 0;
    virtual void onArtistV2Requested (const char* id, const char* index, const char* count, const char* sortBy,
                                      const char* reverseSort, const char* unused, const char* ll, int& status) = 0;
    virtual void onItemV2Requested (const char* id, const char* index, const char* count, const char* sortBy,
                                    const char* reverseSort, int& status) = 0;
    virtual void onGetArtistInfo (const char* id, const char* ll, int& status) = 0;
    virtual void onGetAlbumInfo (const char* id, const char* ll, int& status) = 0;
    virtual void onGetPlaylistInfo (const char* id, int& status) = 0;
    // An absent field arrives as "", the same as one sent empty, so the text alone cannot show
    // whether the client wanted it cleared.
    virtual void onSetPlaylistInfo (const char* id, const char* info, const char* name, const char* artwork,
                                    const char* artist, int& status) = 0;
    virtual void onGetDevices (int& status) = 0;
    virtual void onSetDevice (const char* currentDevice, const char* currentChannels, const char* currentSampleRate,
                              const char* currentBufferSize, int& status) = 0;
    virtual void onGetOptions (int& status) = 0;
    // Seventeen texts in a row share one type, so a swapped pair goes unnoticed by the compiler;
    // keep overrides and callers in exactly this order. An option the client left out arrives as
    // "".
    virtual void onSetOptions (const char* checkForUpdates, const char* maxDownloads, const char* addToITunes,
                               const char* createITunesPlaylist, const char* retryTime, const char* retryCount,
                               const char* dsdEnabled, const char* dsdFilterEnabled, const char* dsdGain,
                               const char* tidalQuality, const char* qobuzQuality, const char* upSample,
                               const char* bypassMode, const char* adec, const char* remoteEnabled,
                               const char* showTidalInfo, const char* showQobuzInfo, int& status) = 0;
    virtual void onSetSubscriptionsInfo (bool hq, int id, const char* subId, bool canStream, bool lossless, int& status) = 0;
    virtual void onGetAppConfig (int& status) = 0;
    virtual void onSelectLocalDownloadLocation (int& status) = 0;
    virtual void onGetLocalDownloadLocation (int& status) = 0;
    virtual void onSelectLocalArtworkLocation (const char* id, int& status) = 0;
    virtual void onGetLocalArtworkLocation (const char* id, int& status) = 0;
    virtual void onAddToLibrary (const char* unused, int& status) = 0;
    virtual void onSetPlayState (const char* state, int& status) = 0;
    virtual void onGetPlayState (int& status) = 0;
    virtual void onSetPlaybackItem (const char* uuid, const char* play, const char* sortBy, const char* reverseSort,
                                    const char* parentUuid, int& status) = 0;
    virtual void onShowTrackFile (const char* uuid, int& status) = 0;
    virtual void onGetAvailableYearsForArtist (const char* uuid, int& status) = 0;
    virtual void onGetNowPlaying (int& status) = 0;
    virtual void onSetHistory (const char* history, int& status) = 0;
    virtual void onGetHistory (int& status) = 0;
    virtual void onSearchLocal (const char* which, const char* searchTerm, const char* index, const char* count, int& status) = 0;
    virtual void onSearchTidal (const char* which, const char* searchTerm, const char* index, const char* count, int& status) = 0;
    virtual void onSearchQobuz (const char* which, const char* searchTerm, const char* index, const char* count, int& status) = 0;
    // removeFromComputer is text, not a flag: testing the pointer itself is true even for "" or
    // "false". Compare the characters before deleting anything.
    virtual void onDeleteItem (const char* uuid, const char* id, const char* removeFromComputer, int& status) = 0;
    // Unlike onCreatePlaylistRequested, this can report failure through status, and the new
    // playlist goes back in the same reply through setCreatedPlaylist.
    virtual void onCreatePlaylist (const char* name, int& status) = 0;   // decoded
    virtual void onDeletePlaylist (const char* uuid, int& status) = 0;
    virtual void onAddItemToPlaylist (const char* playlistUuid, const char* itemUuid, int& status) = 0;
    virtual void onRemoveItemFromPlaylist (const char* playlistUuid, const char* itemUuid, const char* removeFiles, int& status) = 0;
    // toPosition is text, whereas moveTrack on the playback listener receives its position as an
    // int.
    virtual void onMoveItemInPlaylist (const char* playlistUuid, const char* itemUuid, const char* toPosition, int& status) = 0;
    virtual void onGetHeartbeat (int& status) = 0;
    virtual void onSetInputMode (const char* enabled, const char* source, int& status) = 0;
    virtual void onDeviceWindow (int& status) = 0;
    virtual void onNavigation (const char* which, int& status) = 0;     // decoded
    // Called while the quit request is still being handled; ending the process before returning
    // would cut off its answer.
    virtual void onQuit (int& status) = 0;
    virtual void onPing (int& status) = 0;
    virtual void onPlayerSetItem (const char* streamLink, const char* trackId, const char* isNext, const char* artistName,
                                  const char* recordingTitle, const char* itemTitle, const char* unused, int& status) = 0;
    virtual void onPlayerPing (int& status) = 0;
    virtual void onPlayerPlay (const char* playState, const char* itemId, int& status) = 0;
    virtual void onPlayerPause (int& status) = 0;
    virtual void onPlayerHeartBeat (int& status) = 0;
    virtual void onGetQobuzGenres (int& status) = 0;

protected:
    ~IOrvaneLibraryServiceListener() = default;
};
