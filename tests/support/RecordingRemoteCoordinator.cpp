// The recording stand-in for the remote coordinator.
#include "tests/support/RecordingRemoteCoordinator.h"

#include "remote/OrvaneRestService.h"

#include <string>

namespace
{
// Turns an argument into the text kept in a Call. A null pointer becomes "<null>", so a test can
// tell a missing argument from an empty one, which stays "". Building a std::string straight from
// null would be undefined behaviour. This overload must stay beside the bool one: without it a
// const char* would convert silently to bool and be recorded as "true".
std::string text (const char* value) { return value != nullptr ? value : "<null>"; }
std::string text (int value) { return std::to_string (value); }
// Bools are recorded as words, so an expectation must say "true" rather than "1". An int argument
// picks the overload above and keeps its digits.
std::string text (bool value) { return value ? "true" : "false"; }
// Joins pause, item and itemId with slashes into one argument. pause goes through std::to_string
// and not through text, so it shows as a number: pause 1, item 4 and itemId "abc" give "1/4/abc".
// A null itemId ends the string with "<null>".
std::string text (const PlayItemRequest& r) { return std::to_string (r.pause) + "/" + std::to_string (r.item) + "/" + text (r.itemId); }
// The code comes first and the name second, the reverse of the preset overloads below, which begin
// with the name.
std::string text (const ConnectionDataEx& s) { return std::to_string (s.code) + "/" + s.name; }
std::string text (const PresetInfo& p) { return p.name + "/" + std::to_string (p.id); }

// Flattens an equaliser preset, bands included, into one string, so that a test compares a whole
// preset with a single equality check.
std::string text (const EqualizerPresetParams& p)
{
    // Starts with the same "name/id" form as PresetInfo, so a preset without bands reads alike for
    // both types.
    auto result = p.name + "/" + std::to_string (p.id);
    // Bands are appended in paramset order, each as "/filter:fband". With whole-number fields, the
    // name "Rock", id 3 and bands (0, 5) and (1, -2) give "Rock/3/0:5/1:-2". The order is part of
    // the result: the same bands in another sequence compare as different.
    for (const auto& band : p.paramset)
        result += "/" + std::to_string (band.filter) + ":" + std::to_string (band.fband);
    return result;
}

// Equaliser, headphone and WK listeners share one shape.
template <typename Interface, typename Preset>
struct ProcessorRecorder final : Interface
{
    // The list name is passed in because one template serves several services whose operations
    // have the same names; it is the first field of each Call and tells them apart.
    ProcessorRecorder (RecordingRemoteCoordinator& o, const char* list) : owner (o), m_list (list) {}

        // The pattern used by all the recorders: build a Call from the list name, the operation
        // name and the arguments as text, then hand it to the owner's record. Passing nullptr says
        // that the operation has no status to answer, so a value given to setStatus for it has no
        // effect.
        void setEnabled (bool enabled) override { owner.record ({ m_list, "setEnabled", { text (enabled) } }, nullptr); }
        // The preset is turned into text at once, so the record holds its own copy and does not
        // depend on how long the caller's object lives. The overload of text follows from Preset:
        // equaliser presets include their bands, the others just name and id.
        void setPresetParams (const Preset& preset) override { owner.record ({ m_list, "setPresetParams", { text (preset) } }, nullptr); }
        void requestState() override { owner.record ({ m_list, "requestState", {} }, nullptr); }
        void requestPresetList() override { owner.record ({ m_list, "requestPresetList", {} }, nullptr); }
        void requestPreset() override { owner.record ({ m_list, "requestPreset", {} }, nullptr); }
        // Operations with a status parameter pass its address on, and record writes to it when a
        // non-zero answer was set for this operation name. Otherwise the caller's value stays as
        // it came in.
        void getPresetListJson (int& status) override { owner.record ({ m_list, "getPresetListJson", {} }, &status); }
        void getPresetJson (int& status) override { owner.record ({ m_list, "getPresetJson", {} }, &status); }
        // enable arrives as a string here, unlike the bool of setEnabled, and is recorded exactly
        // as received, without being parsed.
        void setPreset (const char* enable, const char* preset, int& status) override { owner.record ({ m_list, "setPreset", { text (enable), text (preset) } }, &status); }

    // A reference, so the coordinator must outlive the recorder. The template stands outside the
    // coordinator class and calls record from there, so record has to stay accessible to it.
    RecordingRemoteCoordinator& owner;
    // Just the pointer is kept, so the name must live as long as the recorder; the string literals
    // passed by Listeners do.
    const char* m_list;
};
} // namespace

// Holds one recorder object for each service interface. They are separate objects because the
// interfaces repeat method names such as setEnabled and requestState, and a single class
// overriding them all could not tell which service had called. All of them write to the one call
// list of their owner, so the order of calls across services is kept.
struct RecordingRemoteCoordinator::Listeners
{
    // None of these operations has a status, so each passes nullptr. A test can observe them or
    // react through a hook, but cannot answer them with setStatus.
    struct Remote final : IOrvaneRemoteServiceListener
    {
        explicit Remote (RecordingRemoteCoordinator& o) : owner (o) {}
        void onServiceStarted (int port) override { owner.record ({ "remote", "onServiceStarted", { text (port) } }, nullptr); }
        void onServiceStopped() override { owner.record ({ "remote", "onServiceStopped", {} }, nullptr); }
        // The session comes in as a non-const reference, but it is left unchanged. A hook receives
        // the text form "code/name", so it cannot alter the session through the Call either.
        void onAuthenticate (ConnectionDataEx& session) override { owner.record ({ "remote", "onAuthenticate", { text (session) } }, nullptr); }
        void onDisconnect (int code) override { owner.record ({ "remote", "onDisconnect", { text (code) } }, nullptr); }
        // The arguments keep the order of the parameters: code 7, authorized true and version 2
        // are recorded as "7", "true", "2".
        void onSessionAuthorized (int code, bool authorized, int version) override { owner.record ({ "remote", "onSessionAuthorized", { text (code), text (authorized), text (version) } }, nullptr); }
        RecordingRemoteCoordinator& owner;
    };

    // Like Remote, this one has no status parameters, so its operations are recorded and can
    // trigger hooks, and nothing is written back to the caller.
    struct Playback final : IOrvanePlaybackServiceListener
    {
        explicit Playback (RecordingRemoteCoordinator& o) : owner (o) {}
        void setVolume (int volume) override { owner.record ({ "playback", "setVolume", { text (volume) } }, nullptr); }
        void setMute (bool mute) override { owner.record ({ "playback", "setMute", { text (mute) } }, nullptr); }
        // The request is recorded as a single argument in the "pause/item/itemId" form, not as
        // three, so a test finds all of it in the first argument.
        void playItem (PlayItemRequest& request) override { owner.record ({ "playback", "playItem", { text (request) } }, nullptr); }
        void moveTrack (const char* trackId, int position) override { owner.record ({ "playback", "moveTrack", { text (trackId), text (position) } }, nullptr); }
        void requestVolume() override { owner.record ({ "playback", "requestVolume", {} }, nullptr); }
        void requestMute() override { owner.record ({ "playback", "requestMute", {} }, nullptr); }
        void requestPlayerState() override { owner.record ({ "playback", "requestPlayerState", {} }, nullptr); }
        void requestMode() override { owner.record ({ "playback", "requestMode", {} }, nullptr); }
        void next() override { owner.record ({ "playback", "next", {} }, nullptr); }
        void previous() override { owner.record ({ "playback", "previous", {} }, nullptr); }
        void setMode (int mode) override { owner.record ({ "playback", "setMode", { text (mode) } }, nullptr); }
        RecordingRemoteCoordinator& owner;
    };

    struct Settings final : IOrvaneSettingsServiceListener
    {
        explicit Settings (RecordingRemoteCoordinator& o) : owner (o) {}
        void requestOutputDevices() override { owner.record ({ "settings", "requestOutputDevices", {} }, nullptr); }
        void setOutputDevice (const char* name) override { owner.record ({ "settings", "setOutputDevice", { text (name) } }, nullptr); }
        void requestValues() override { owner.record ({ "settings", "requestValues", {} }, nullptr); }
        // Three bools in a row can be swapped without a compile error, so the order mqa, upsample,
        // dsp matters to every expectation on this call.
        void setValues (bool mqa, bool upsample, bool dsp) override { owner.record ({ "settings", "setValues", { text (mqa), text (upsample), text (dsp) } }, nullptr); }
        RecordingRemoteCoordinator& owner;
    };

    // The operations fall into two groups: those without a status parameter are recorded with
    // nullptr, those with one pass its address so that setStatus can answer them. A new override
    // has to follow its signature here, since passing nullptr for an operation with a status would
    // make setStatus silently useless for it.
    struct Library final : IOrvaneLibraryServiceListener
    {
        explicit Library (RecordingRemoteCoordinator& o) : owner (o) {}
        // index, count and source are ints and are recorded as decimal digits, so (0, 50, 1)
        // becomes "0", "50", "1".
        void onTracksRequested (int index, int count, int source) override { owner.record ({ "library", "onTracksRequested", { text (index), text (count), text (source) } }, nullptr); }
        void onAlbumsRequested (int index, int count, int source) override { owner.record ({ "library", "onAlbumsRequested", { text (index), text (count), text (source) } }, nullptr); }
        void onArtistsRequested (int index, int count, int source) override { owner.record ({ "library", "onArtistsRequested", { text (index), text (count), text (source) } }, nullptr); }
        void onMoodsRequested() override { owner.record ({ "library", "onMoodsRequested", {} }, nullptr); }
        void onMoodRequested (const char* id) override { owner.record ({ "library", "onMoodRequested", { text (id) } }, nullptr); }
        void onTrackRequested (const char* id) override { owner.record ({ "library", "onTrackRequested", { text (id) } }, nullptr); }
        void onPlayNextRequested() override { owner.record ({ "library", "onPlayNextRequested", {} }, nullptr); }
        void onGenresRequested() override { owner.record ({ "library", "onGenresRequested", {} }, nullptr); }
        void onGenreRequested (int index, int count, const char* id) override { owner.record ({ "library", "onGenreRequested", { text (index), text (count), text (id) } }, nullptr); }
        void onPlaylistsRequested (int index, int count, int source) override { owner.record ({ "library", "onPlaylistsRequested", { text (index), text (count), text (source) } }, nullptr); }
        void onPlaylistRequested (const char* id) override { owner.record ({ "library", "onPlaylistRequested", { text (id) } }, nullptr); }
        void onAlbumRequested (const char* id) override { owner.record ({ "library", "onAlbumRequested", { text (id) } }, nullptr); }
        void onArtistRequested (const char* id) override { owner.record ({ "library", "onArtistRequested", { text (id) } }, nullptr); }
        void onAddToMyMusicType0 (const char* id) override { owner.record ({ "library", "onAddToMyMusicType0", { text (id) } }, nullptr); }
        void onAddToPlaylistRequested (const char* id, const char* playlistId) override { owner.record ({ "library", "onAddToPlaylistRequested", { text (id), text (playlistId) } }, nullptr); }
        void onAddToMyMusicType2 (const char* id) override { owner.record ({ "library", "onAddToMyMusicType2", { text (id) } }, nullptr); }
        void onAddToMyMusicType1 (const char* id) override { owner.record ({ "library", "onAddToMyMusicType1", { text (id) } }, nullptr); }
        void onAddToMyMusicType3 (const char* id) override { owner.record ({ "library", "onAddToMyMusicType3", { text (id) } }, nullptr); }
        void onCreatePlaylistRequested (const char* name) override { owner.record ({ "library", "onCreatePlaylistRequested", { text (name) } }, nullptr); }
        void onDeletePlaylistRequested (const char* id) override { owner.record ({ "library", "onDeletePlaylistRequested", { text (id) } }, nullptr); }
        void onSearchRequested (const char* param) override { owner.record ({ "library", "onSearchRequested", { text (param) } }, nullptr); }
        void onDeleteTrackRequested (const char* id) override { owner.record ({ "library", "onDeleteTrackRequested", { text (id) } }, nullptr); }
        void onDeleteArtistRequested (const char* id) override { owner.record ({ "library", "onDeleteArtistRequested", { text (id) } }, nullptr); }
        void onDeleteAlbumRequested (const char* id) override { owner.record ({ "library", "onDeleteAlbumRequested", { text (id) } }, nullptr); }
        void onArtworkRequested (const char* id) override { owner.record ({ "library", "onArtworkRequested", { text (id) } }, nullptr); }
        // The one operation that answers through a bool. The call is recorded first, so a hook
        // runs before the decision and may still change it with setFileServable. A null path is
        // recorded as "<null>" but reaches the predicate as "", because a std::string cannot be
        // built from null. Since record gets nullptr, setStatus does not influence the answer;
        // with no predicate set it is false.
        void isFileServable (const char* path, bool& allowed) override { owner.record ({ "library", "isFileServable", { text (path) } }, nullptr); allowed = owner.fileServable (path != nullptr ? path : ""); }
        // The arguments keep the parameter order, so which is the third one here, while in
        // onGetLogin and onLogout it is the first.
        void onLogin (const char* username, const char* password, const char* which, int& status) override { owner.record ({ "library", "onLogin", { text (username), text (password), text (which) } }, &status); }
        void onGetLogin (const char* which, int& status) override { owner.record ({ "library", "onGetLogin", { text (which) } }, &status); }
        void onLogout (const char* which, int& status) override { owner.record ({ "library", "onLogout", { text (which) } }, &status); }
        void onPairing (int& status) override { owner.record ({ "library", "onPairing", {} }, &status); }
        void onSave (int& status) override { owner.record ({ "library", "onSave", {} }, &status); }
        void onGetStash (int& status) override { owner.record ({ "library", "onGetStash", {} }, &status); }
        void onAddDownload (const char* sku, const char* url, const char* title, const char* mediaId, int& status) override { owner.record ({ "library", "onAddDownload", { text (sku), text (url), text (title), text (mediaId) } }, &status); }
        void onGetItemsForSkuId (const char* sku, int& status) override { owner.record ({ "library", "onGetItemsForSkuId", { text (sku) } }, &status); }
        void onRemoveDownload (const char* sku, int& status) override { owner.record ({ "library", "onRemoveDownload", { text (sku) } }, &status); }
        void onStartDownload (const char* sku, int& status) override { owner.record ({ "library", "onStartDownload", { text (sku) } }, &status); }
        void onCancelDownload (const char* sku, int& status) override { owner.record ({ "library", "onCancelDownload", { text (sku) } }, &status); }
        void onPauseDownload (const char* sku, int& status) override { owner.record ({ "library", "onPauseDownload", { text (sku) } }, &status); }
        void onResumeDownload (const char* sku, int& status) override { owner.record ({ "library", "onResumeDownload", { text (sku) } }, &status); }
        // The parameter is recorded although it is called unused, so a test can still see what the
        // server passed for it.
        void onGetDownloadStatus (const char* unused, int& status) override { owner.record ({ "library", "onGetDownloadStatus", { text (unused) } }, &status); }
        void onScan (const char* which, int& status) override { owner.record ({ "library", "onScan", { text (which) } }, &status); }
        void onScanCancel (const char* which, int& status) override { owner.record ({ "library", "onScanCancel", { text (which) } }, &status); }
        void onScanGetProgress (const char* which, int& status) override { owner.record ({ "library", "onScanGetProgress", { text (which) } }, &status); }
        void onClearCache (const char* which, int& status) override { owner.record ({ "library", "onClearCache", { text (which) } }, &status); }
        // index and count are strings here, unlike the ints of onTracksRequested. They are
        // recorded unparsed: "007" stays "007", and a null pointer shows as "<null>" instead of
        // turning into a number.
        void onGetLibrary (const char* id, const char* index, const char* count, const char* sortBy, const char* reverseSort, const char* etag, const char* filter, int& status) override { owner.record ({ "library", "onGetLibrary", { text (id), text (index), text (count), text (sortBy), text (reverseSort), text (etag), text (filter) } }, &status); }
        void onArtistV2Requested (const char* id, const char* index, const char* count, const char* sortBy, const char* reverseSort, const char* unused, const char* ll, int& status) override { owner.record ({ "library", "onArtistV2Requested", { text (id), text (index), text (count), text (sortBy), text (reverseSort), text (unused), text (ll) } }, &status); }
        void onItemV2Requested (const char* id, const char* index, const char* count, const char* sortBy, const char* reverseSort, int& status) override { owner.record ({ "library", "onItemV2Requested", { text (id), text (index), text (count), text (sortBy), text (reverseSort) } }, &status); }
        void onGetArtistInfo (const char* id, const char* ll, int& status) override { owner.record ({ "library", "onGetArtistInfo", { text (id), text (ll) } }, &status); }
        void onGetAlbumInfo (const char* id, const char* ll, int& status) override { owner.record ({ "library", "onGetAlbumInfo", { text (id), text (ll) } }, &status); }
        void onGetPlaylistInfo (const char* id, int& status) override { owner.record ({ "library", "onGetPlaylistInfo", { text (id) } }, &status); }
        void onSetPlaylistInfo (const char* id, const char* info, const char* name, const char* artwork, const char* artist, int& status) override { owner.record ({ "library", "onSetPlaylistInfo", { text (id), text (info), text (name), text (artwork), text (artist) } }, &status); }
        void onGetDevices (int& status) override { owner.record ({ "library", "onGetDevices", {} }, &status); }
        void onSetDevice (const char* currentDevice, const char* currentChannels, const char* currentSampleRate, const char* currentBufferSize, int& status) override { owner.record ({ "library", "onSetDevice", { text (currentDevice), text (currentChannels), text (currentSampleRate), text (currentBufferSize) } }, &status); }
        void onGetOptions (int& status) override { owner.record ({ "library", "onGetOptions", {} }, &status); }
        // All seventeen options are const char*, so the compiler does not notice two of them
        // swapped, and a test can identify an option just by its position. Counting from 0,
        // maxDownloads is argument 1, tidalQuality is 9 and showQobuzInfo is 16. Adding an option
        // in the middle shifts every later position.
        void onSetOptions (const char* checkForUpdates, const char* maxDownloads, const char* addToITunes, const char* createITunesPlaylist, const char* retryTime, const char* retryCount, const char* dsdEnabled, const char* dsdFilterEnabled, const char* dsdGain, const char* tidalQuality, const char* qobuzQuality, const char* upSample, const char* bypassMode, const char* adec, const char* remoteEnabled, const char* showTidalInfo, const char* showQobuzInfo, int& status) override { owner.record ({ "library", "onSetOptions", { text (checkForUpdates), text (maxDownloads), text (addToITunes), text (createITunesPlaylist), text (retryTime), text (retryCount), text (dsdEnabled), text (dsdFilterEnabled), text (dsdGain), text (tidalQuality), text (qobuzQuality), text (upSample), text (bypassMode), text (adec), text (remoteEnabled), text (showTidalInfo), text (showQobuzInfo) } }, &status); }
        // Mixed types, each going through its own text overload: (true, 5, "a", true, false) is
        // recorded as "true", "5", "a", "true", "false".
        void onSetSubscriptionsInfo (bool hq, int id, const char* subId, bool canStream, bool lossless, int& status) override { owner.record ({ "library", "onSetSubscriptionsInfo", { text (hq), text (id), text (subId), text (canStream), text (lossless) } }, &status); }
        void onGetAppConfig (int& status) override { owner.record ({ "library", "onGetAppConfig", {} }, &status); }
        void onSelectLocalDownloadLocation (int& status) override { owner.record ({ "library", "onSelectLocalDownloadLocation", {} }, &status); }
        void onGetLocalDownloadLocation (int& status) override { owner.record ({ "library", "onGetLocalDownloadLocation", {} }, &status); }
        void onSelectLocalArtworkLocation (const char* id, int& status) override { owner.record ({ "library", "onSelectLocalArtworkLocation", { text (id) } }, &status); }
        void onGetLocalArtworkLocation (const char* id, int& status) override { owner.record ({ "library", "onGetLocalArtworkLocation", { text (id) } }, &status); }
        void onAddToLibrary (const char* unused, int& status) override { owner.record ({ "library", "onAddToLibrary", { text (unused) } }, &status); }
        void onSetPlayState (const char* state, int& status) override { owner.record ({ "library", "onSetPlayState", { text (state) } }, &status); }
        void onGetPlayState (int& status) override { owner.record ({ "library", "onGetPlayState", {} }, &status); }
        void onSetPlaybackItem (const char* uuid, const char* play, const char* sortBy, const char* reverseSort, const char* parentUuid, int& status) override { owner.record ({ "library", "onSetPlaybackItem", { text (uuid), text (play), text (sortBy), text (reverseSort), text (parentUuid) } }, &status); }
        void onShowTrackFile (const char* uuid, int& status) override { owner.record ({ "library", "onShowTrackFile", { text (uuid) } }, &status); }
        void onGetAvailableYearsForArtist (const char* uuid, int& status) override { owner.record ({ "library", "onGetAvailableYearsForArtist", { text (uuid) } }, &status); }
        void onGetNowPlaying (int& status) override { owner.record ({ "library", "onGetNowPlaying", {} }, &status); }
        void onSetHistory (const char* history, int& status) override { owner.record ({ "library", "onSetHistory", { text (history) } }, &status); }
        void onGetHistory (int& status) override { owner.record ({ "library", "onGetHistory", {} }, &status); }
        void onSearchLocal (const char* which, const char* searchTerm, const char* index, const char* count, int& status) override { owner.record ({ "library", "onSearchLocal", { text (which), text (searchTerm), text (index), text (count) } }, &status); }
        void onSearchTidal (const char* which, const char* searchTerm, const char* index, const char* count, int& status) override { owner.record ({ "library", "onSearchTidal", { text (which), text (searchTerm), text (index), text (count) } }, &status); }
        void onSearchQobuz (const char* which, const char* searchTerm, const char* index, const char* count, int& status) override { owner.record ({ "library", "onSearchQobuz", { text (which), text (searchTerm), text (index), text (count) } }, &status); }
        void onDeleteItem (const char* uuid, const char* id, const char* removeFromComputer, int& status) override { owner.record ({ "library", "onDeleteItem", { text (uuid), text (id), text (removeFromComputer) } }, &status); }
        void onCreatePlaylist (const char* name, int& status) override { owner.record ({ "library", "onCreatePlaylist", { text (name) } }, &status); }
        void onDeletePlaylist (const char* uuid, int& status) override { owner.record ({ "library", "onDeletePlaylist", { text (uuid) } }, &status); }
        void onAddItemToPlaylist (const char* playlistUuid, const char* itemUuid, int& status) override { owner.record ({ "library", "onAddItemToPlaylist", { text (playlistUuid), text (itemUuid) } }, &status); }
        void onRemoveItemFromPlaylist (const char* playlistUuid, const char* itemUuid, const char* removeFiles, int& status) override { owner.record ({ "library", "onRemoveItemFromPlaylist", { text (playlistUuid), text (itemUuid), text (removeFiles) } }, &status); }
        void onMoveItemInPlaylist (const char* playlistUuid, const char* itemUuid, const char* toPosition, int& status) override { owner.record ({ "library", "onMoveItemInPlaylist", { text (playlistUuid), text (itemUuid), text (toPosition) } }, &status); }
        void onGetHeartbeat (int& status) override { owner.record ({ "library", "onGetHeartbeat", {} }, &status); }
        void onSetInputMode (const char* enabled, const char* source, int& status) override { owner.record ({ "library", "onSetInputMode", { text (enabled), text (source) } }, &status); }
        void onDeviceWindow (int& status) override { owner.record ({ "library", "onDeviceWindow", {} }, &status); }
        void onNavigation (const char* which, int& status) override { owner.record ({ "library", "onNavigation", { text (which) } }, &status); }
        void onQuit (int& status) override { owner.record ({ "library", "onQuit", {} }, &status); }
        void onPing (int& status) override { owner.record ({ "library", "onPing", {} }, &status); }
        void onPlayerSetItem (const char* streamLink, const char* trackId, const char* isNext, const char* artistName, const char* recordingTitle, const char* itemTitle, const char* unused, int& status) override { owner.record ({ "library", "onPlayerSetItem", { text (streamLink), text (trackId), text (isNext), text (artistName), text (recordingTitle), text (itemTitle), text (unused) } }, &status); }
        void onPlayerPing (int& status) override { owner.record ({ "library", "onPlayerPing", {} }, &status); }
        void onPlayerPlay (const char* playState, const char* itemId, int& status) override { owner.record ({ "library", "onPlayerPlay", { text (playState), text (itemId) } }, &status); }
        void onPlayerPause (int& status) override { owner.record ({ "library", "onPlayerPause", {} }, &status); }
        void onPlayerHeartBeat (int& status) override { owner.record ({ "library", "onPlayerHeartBeat", {} }, &status); }
        void onGetQobuzGenres (int& status) override { owner.record ({ "library", "onGetQobuzGenres", {} }, &status); }
        RecordingRemoteCoordinator& owner;
    };

    // Repeats the eight operations of ProcessorRecorder and adds requestGain and setGain, which
    // that template does not have. A change to how the shared eight are recorded has to be made in
    // both places.
    struct Zph final : IOrvaneZPHServiceListener
    {
        explicit Zph (RecordingRemoteCoordinator& o) : owner (o) {}
        void setEnabled (bool enabled) override { owner.record ({ "zph", "setEnabled", { text (enabled) } }, nullptr); }
        void setPresetParams (const PresetInfo& preset) override { owner.record ({ "zph", "setPresetParams", { text (preset) } }, nullptr); }
        void requestState() override { owner.record ({ "zph", "requestState", {} }, nullptr); }
        void requestPresetList() override { owner.record ({ "zph", "requestPresetList", {} }, nullptr); }
        void requestPreset() override { owner.record ({ "zph", "requestPreset", {} }, nullptr); }
        void requestGain() override { owner.record ({ "zph", "requestGain", {} }, nullptr); }
        void setGain (int gain) override { owner.record ({ "zph", "setGain", { text (gain) } }, nullptr); }
        void getPresetListJson (int& status) override { owner.record ({ "zph", "getPresetListJson", {} }, &status); }
        void getPresetJson (int& status) override { owner.record ({ "zph", "getPresetJson", {} }, &status); }
        void setPreset (const char* enable, const char* preset, int& status) override { owner.record ({ "zph", "setPreset", { text (enable), text (preset) } }, &status); }
        RecordingRemoteCoordinator& owner;
    };

    // Each recorder just stores the reference to the coordinator. That matters because the
    // coordinator is still being constructed at this point, so nothing here may call record. Note
    // the list name of the headphone recorder: its calls appear under "vyke", not "headphone".
    explicit Listeners (RecordingRemoteCoordinator& o)
        : remote (o), playback (o), settings (o), library (o), zph (o),
          equalizer (o, "equalizer"), headphone (o, "vyke"), wk (o, "wk") {}

    Remote remote;
    Playback playback;
    Settings settings;
    Library library;
    Zph zph;
    ProcessorRecorder<IOrvaneEqualizerServiceListener, EqualizerPresetParams> equalizer;
    ProcessorRecorder<IOrvaneHPServiceListener, PresetInfo> headphone;
    ProcessorRecorder<IOrvaneWKServiceListener, PresetInfo> wk;
};

// Passes *this while the coordinator is under construction, which works because the recorders do
// no more than bind the reference. The recorders point back at this very object, so it must stay
// at one address.
RecordingRemoteCoordinator::RecordingRemoteCoordinator() : m_listeners (std::make_unique<Listeners> (*this)) {}

// Defined here and not in the header because std::unique_ptr needs the complete Listeners type to
// delete it, and that type is defined in this file. No unregistering happens here, so
// unregisterFrom has to be called first for a server that still holds these listeners.
RecordingRemoteCoordinator::~RecordingRemoteCoordinator() = default;

// Hands the server plain addresses of the recorders; ownership stays with the coordinator. The
// remote listener has a function of its own, and the others rely on overloads of addListener
// chosen by the interface each recorder derives from.
void RecordingRemoteCoordinator::registerWith (OrvaneRestService& server)
{
    server.addRemoteServiceListener (&m_listeners->remote);
    server.addListener (&m_listeners->playback);
    server.addListener (&m_listeners->settings);
    server.addListener (&m_listeners->library);
    server.addListener (&m_listeners->equalizer);
    server.addListener (&m_listeners->headphone);
    server.addListener (&m_listeners->wk);
    server.addListener (&m_listeners->zph);
}

// Mirrors registerWith one for one. A recorder added there must be removed here too, or the server
// would keep an address that dangles once the coordinator is gone.
void RecordingRemoteCoordinator::unregisterFrom (OrvaneRestService& server)
{
    server.removeRemoteServiceListener (&m_listeners->remote);
    server.removeListener (&m_listeners->playback);
    server.removeListener (&m_listeners->settings);
    server.removeListener (&m_listeners->library);
    server.removeListener (&m_listeners->equalizer);
    server.removeListener (&m_listeners->headphone);
    server.removeListener (&m_listeners->wk);
    server.removeListener (&m_listeners->zph);
}

// Returns a copy made under the lock, so a test can walk through it while another thread records
// more calls. It is a snapshot: calls arriving later do not show up in it.
std::vector<RecordingRemoteCoordinator::Call> RecordingRemoteCoordinator::calls() const
{
    const std::lock_guard<std::mutex> lock (m_mutex);
    return m_calls;
}

// Filters by operation name alone, in the order of recording. Names shared by several services
// come back together: callsOf ("setEnabled") holds those of the equaliser, "vyke", "wk" and "zph"
// recorders, and the list name in each Call tells them apart.
std::vector<RecordingRemoteCoordinator::Call> RecordingRemoteCoordinator::callsOf (const std::string& operation) const
{
    std::vector<Call> result;
    // Loops over the snapshot from calls(), so the mutex is already free during the scan. Taking
    // the lock here as well would deadlock, because calls() locks the same non-recursive mutex.
    for (auto& call : calls())
        if (call.operation == operation)
            result.push_back (call);
    return result;
}

// Forgets just the recorded calls. Statuses, hooks and the file predicate stay in force, so a test
// can clear between two steps without setting up its answers again.
void RecordingRemoteCoordinator::clear()
{
    const std::lock_guard<std::mutex> lock (m_mutex);
    m_calls.clear();
}

// Sets the answer for each later call of the operation, until it is replaced. The key is the
// operation name without the list, so a status for "setPreset" applies to all four services that
// have it. A status of 0 works like none at all, because record then leaves the caller's value
// alone.
void RecordingRemoteCoordinator::setStatus (const std::string& operation, int status)
{
    const std::lock_guard<std::mutex> lock (m_mutex);
    m_statuses[operation] = status;
}

// One hook per operation name; a second one replaces the first, and an empty one switches it off,
// since record skips empty hooks. As with setStatus, a name shared by several services triggers
// the same hook for all of them.
void RecordingRemoteCoordinator::setHook (const std::string& operation, Hook hook)
{
    const std::lock_guard<std::mutex> lock (m_mutex);
    m_hooks[operation] = std::move (hook);
}

void RecordingRemoteCoordinator::setFileServable (std::function<bool (const std::string&)> decide)
{
    const std::lock_guard<std::mutex> lock (m_mutex);
    m_fileServable = std::move (decide);
}

// Answers isFileServable. Without a predicate the answer is false, so a test has to allow files
// explicitly.
bool RecordingRemoteCoordinator::fileServable (const std::string& path)
{
    std::function<bool (const std::string&)> decide;
    {
        const std::lock_guard<std::mutex> lock (m_mutex);
        // The predicate is copied under the lock and called after it is released. It may therefore
        // use calls() or setFileServable itself, which would deadlock with the mutex still held,
        // and a replacement from another thread cannot destroy it while it runs.
        decide = m_fileServable;
    }
    return decide != nullptr && decide (path);
}

// The single path of every recorded call: store it, look up hook and status under one lock, run
// the hook, then write the status. It runs on the calling thread, so a hook that blocks holds up
// the caller, which lets a test keep an operation in progress.
void RecordingRemoteCoordinator::record (Call call, int* status)
{
    Hook hook;
    int answer = 0;
    {
        const std::lock_guard<std::mutex> lock (m_mutex);
        // Stored before the hook runs, so a hook that asks for calls() already finds its own call
        // there. It is copied, not moved, because the local call is still needed for the lookups
        // and the hook.
        m_calls.push_back (call);
        if (const auto found = m_hooks.find (call.operation); found != m_hooks.end())
            hook = found->second;
        // The answer is read before the hook runs. A setStatus made inside the hook therefore
        // takes effect from the next call of the operation, not for the current one.
        if (const auto found = m_statuses.find (call.operation); found != m_statuses.end())
            answer = found->second;
    }

    // Called without the lock, so a hook may use calls(), clear() or setStatus without
    // deadlocking, and other threads can go on recording meanwhile. If it throws, the call stays
    // recorded but the status is not written.
    if (hook != nullptr)
        hook (call);

    // Writes just when the operation has a status and a non-zero answer was set. After setStatus
    // ("onPing", 503) the caller sees 503; without it, a status that came in as 200 stays 200.
    if (status != nullptr && answer != 0)
        *status = answer;
}

// These accessors let a test call a listener directly, without a server. They return the same
// recorders that registerWith hands out, so such calls land in the same list and obey the same
// hooks and statuses. The references are valid as long as the coordinator lives.
IOrvaneRemoteServiceListener& RecordingRemoteCoordinator::remote() { return m_listeners->remote; }
IOrvanePlaybackServiceListener& RecordingRemoteCoordinator::playback() { return m_listeners->playback; }
IOrvaneSettingsServiceListener& RecordingRemoteCoordinator::settings() { return m_listeners->settings; }
IOrvaneLibraryServiceListener& RecordingRemoteCoordinator::library() { return m_listeners->library; }
IOrvaneEqualizerServiceListener& RecordingRemoteCoordinator::equalizer() { return m_listeners->equalizer; }
IOrvaneHPServiceListener& RecordingRemoteCoordinator::headphone() { return m_listeners->headphone; }
IOrvaneWKServiceListener& RecordingRemoteCoordinator::wk() { return m_listeners->wk; }
IOrvaneZPHServiceListener& RecordingRemoteCoordinator::zph() { return m_listeners->zph; }
