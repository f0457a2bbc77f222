// The request listener: argument conversion and the hand-over to the coordinator.
#include "remote/OrvaneRemoteListener.h"

#include "app/CAppSettings.h"
#include "remote/OrvaneRemoteManager.h"
#include "remote/coordinator/ListenerEntry.h"
#include "remote/coordinator/RequestText.h"

#include <chrono>
#include <mutex>

// Takes the requests of the remote server and hands them to the manager, which does the work. The
// usual path through a method is to enter, turn the C texts into the manager's text form with
// requestText or requestId, and make one manager call; where there is a status reference, the
// manager normally fills it. The nested HeadphoneSlots reaches the same manager through its owner.
// close ends this traffic with the shared flag and gate. The manager is held by reference and must
// outlive the listener, and a few methods do nothing or answer by themselves.
OrvaneRemoteListener::OrvaneRemoteListener (OrvaneRemoteManager& owner) : manager (owner) {}

// Does not call close. An owner that must know that the gate was free before the object goes has
// to call close first and look at its result.
OrvaneRemoteListener::~OrvaneRemoteListener() = default;

bool OrvaneRemoteListener::close (int timeoutMs)
{
    // Raised before the wait, and not lowered again here: the listener stays closed even when the
    // wait below times out and the method returns false.
    closed = true;
    // Deferred, because the plain constructor would lock at once and wait without limit, whatever
    // timeoutMs says.
    std::unique_lock<std::shared_timed_mutex> lock (gate, std::defer_lock);
    // With 500, this returns true as soon as the gate can be had exclusively, or false after about
    // half a second. The lock is released again on return, so true says that nobody held the gate
    // at that moment, not that it is still held. The calling thread must not hold the gate itself.
    return lock.try_lock_for (std::chrono::milliseconds (timeoutMs));
}

//==============================================================================
// Remote service: sessions and pairing.
void OrvaneRemoteListener::onServiceStarted (int) {}
// Stopping the service does not close the listener; that takes a call of close.
void OrvaneRemoteListener::onServiceStopped() {}

// Hands on the session's code and name only. The method returns nothing and writes nothing into
// the session, so the decision has to reach the server another way, through the manager.
void OrvaneRemoteListener::onAuthenticate (ConnectionDataEx& session)
{
    ORVANE_ENTER_OR_RETURN
    // The server's record is its own: what the decision needs is copied first.
    const auto code = session.code;
    // The name is a fixed array that may be filled to its last byte without a terminator, so
    // strnlen stops at the array's size. The sizeof works only while the member is an array; for a
    // pointer it would give the pointer's size.
    const auto name = juce::String::fromUTF8 (session.name, (int) strnlen (session.name, sizeof (session.name)));
    manager.onAuthenticate (code, name);
}

// Only the code arrives here, so the manager has to find the remote by that number alone.
void OrvaneRemoteListener::onDisconnect (int code)
{
    ORVANE_ENTER_OR_RETURN
    manager.forgetRemote (code);
}

// The outcome of an authorisation, passed on unchanged; a refusal comes through here too, with
// authorized false.
void OrvaneRemoteListener::onSessionAuthorized (int code, bool authorized, int version)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSessionAuthorized (code, authorized, version);
}

//==============================================================================
// Equaliser: the work is the coordinator's, on the equaliser of the chain.
void OrvaneRemoteListener::setEnabled (bool enabled)
{
    ORVANE_ENTER_OR_RETURN
    manager.setEqualiserEnabled (enabled);
}

// The preset is passed on by reference from the caller, who has to keep it alive and unchanged
// until this method returns.
void OrvaneRemoteListener::setPresetParams (const EqualizerPresetParams& preset)
{
    ORVANE_ENTER_OR_RETURN
    manager.setEqualiserPresetParams (preset);
}

// Returns nothing to the caller; an answer can only come from the manager. The same goes for the
// two preset requests that follow.
void OrvaneRemoteListener::requestState()
{
    ORVANE_ENTER_OR_RETURN
    manager.requestEqualiserState();
}

void OrvaneRemoteListener::requestPresetList()
{
    ORVANE_ENTER_OR_RETURN
    manager.requestEqualiserPresetList();
}

void OrvaneRemoteListener::requestPreset()
{
    ORVANE_ENTER_OR_RETURN
    manager.requestEqualiserPreset();
}

// In spite of the name, no JSON comes back through this signature: the status number is all that
// the caller receives from it.
void OrvaneRemoteListener::getPresetListJson (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.getPresetListJson (status);
}

void OrvaneRemoteListener::getPresetJson (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.getPresetJson (status);
}

// Both values arrive as text and are not parsed here, so judging a malformed number or flag is
// left to the manager.
void OrvaneRemoteListener::setPreset (const char* enable, const char* preset, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.setPreset (requestText (enable), requestText (preset), status);
}

//==============================================================================
// Headphone processor: it is not part of the chain, so switching it and its
// presets change nothing; the enable and state requests only make sure the
// settings store exists.
#define ORVANE_HP_ENTER_OR_RETURN   \
    const Entry entry (owner);      \
    if (! entry)                    \
        return;

void OrvaneRemoteListener::HeadphoneSlots::setEnabled (bool)
{
    // The entry is made on the owner, since that is the listener whose manager these methods use.
    // It is a named local so that it lasts until the method ends; an unnamed temporary would be
    // gone before the next statement. If it tests false, the method returns before doing anything.
    ORVANE_HP_ENTER_OR_RETURN
    CAppSettings::getInstance();
}

void OrvaneRemoteListener::HeadphoneSlots::setPresetParams (const PresetInfo&)
{
    ORVANE_HP_ENTER_OR_RETURN
    CAppSettings::getInstance();
}

void OrvaneRemoteListener::HeadphoneSlots::requestState()
{
    ORVANE_HP_ENTER_OR_RETURN
    CAppSettings::getInstance();
}

// The two queries, unlike the switches above, do reach the manager. If the entry is refused,
// status keeps the value that the caller put in.
void OrvaneRemoteListener::HeadphoneSlots::getPresetListJson (int& status)
{
    ORVANE_HP_ENTER_OR_RETURN
    owner.manager.getHPPresetListJson (status);
}

void OrvaneRemoteListener::HeadphoneSlots::getPresetJson (int& status)
{
    ORVANE_HP_ENTER_OR_RETURN
    owner.manager.getHPPresetJson (status);
}

// Makes no entry, as it touches neither the owner nor the manager. It reports 0 whatever preset
// was named, even after the listener has been closed.
void OrvaneRemoteListener::HeadphoneSlots::setPreset (const char*, const char*, int& status)
{
    status = 0;
}

#undef ORVANE_HP_ENTER_OR_RETURN

//==============================================================================
// Settings.
void OrvaneRemoteListener::requestOutputDevices()
{
    ORVANE_ENTER_OR_RETURN
    juce::StringArray labels;
    // Labels and current name are locals of this call. The method has no result, so whatever the
    // manager puts into them is dropped when it returns.
    juce::String current;
    manager.requestOutputDevices (labels, current);
}

// The device is chosen by its name as text; whether such a device exists is not checked here.
void OrvaneRemoteListener::setOutputDevice (const char* name)
{
    ORVANE_ENTER_OR_RETURN
    manager.setOutputDevice (requestText (name));
}

// Accepted without effect: a client asking for the values gets nothing from this call, while
// setValues below does reach the manager.
void OrvaneRemoteListener::requestValues() {}

// Three flags of the same type in a row: swapping two of them would still compile, so keep the
// order in step with the manager's.
void OrvaneRemoteListener::setValues (bool mqa, bool upsample, bool dsp)
{
    ORVANE_ENTER_OR_RETURN
    manager.setValues (mqa, upsample, dsp);
}

//==============================================================================
// Library path routes.
void OrvaneRemoteListener::onTracksRequested (int index, int count, int source)
{
    ORVANE_ENTER_OR_RETURN
    manager.onTracksRequested (index, count, source);
}

void OrvaneRemoteListener::onAlbumsRequested (int index, int count, int source)
{
    ORVANE_ENTER_OR_RETURN
    manager.onAlbumsRequested (index, count, source);
}

void OrvaneRemoteListener::onArtistsRequested (int index, int count, int)
{
    ORVANE_ENTER_OR_RETURN
    manager.setNavigation ("artists", {});
    // This route has no status of its own, but the manager's method wants one, so the number ends
    // in this local. The manager's method also takes its range as text: index 0 and count 50 go
    // out as "0" and "50". The source given by the server is not used, and the remaining arguments
    // are fixed.
    int status = 0;
    manager.onArtistsRequested (juce::String (index), juce::String (count), "1", "0", "all", status, false);
}

void OrvaneRemoteListener::onMoodsRequested()
{
    ORVANE_ENTER_OR_RETURN
    manager.onMoodsRequested();
}

// The id goes through requestText here, whereas the track, album, artist, playlist and genre
// routes use requestId. Keep the two apart when copying a method as a pattern.
void OrvaneRemoteListener::onMoodRequested (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onMoodRequested (requestText (id));
}

void OrvaneRemoteListener::onTrackRequested (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onTrackRequested (requestId (id));
}

void OrvaneRemoteListener::onPlayNextRequested()
{
    ORVANE_ENTER_OR_RETURN
    manager.onPlayNextRequested();
}

void OrvaneRemoteListener::onGenresRequested()
{
    ORVANE_ENTER_OR_RETURN
    manager.onGenresRequested();
}

// Index and count choose a range, the id the genre; the range is passed on unchecked, negative
// numbers included.
void OrvaneRemoteListener::onGenreRequested (int index, int count, const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGenreRequested (index, count, requestId (id));
}

void OrvaneRemoteListener::onPlaylistsRequested (int index, int count, int source)
{
    ORVANE_ENTER_OR_RETURN
    manager.onPlaylistsRequested (index, count, source);
}

void OrvaneRemoteListener::onPlaylistRequested (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onPlaylistRequested (requestId (id));
}

void OrvaneRemoteListener::onAlbumRequested (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onAlbumRequested (requestId (id));
}

// Uses the manager's one-argument onArtistRequested. onArtistV2Requested further down calls the
// method of the same name with sorting, years and a status.
void OrvaneRemoteListener::onArtistRequested (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onArtistRequested (requestId (id));
}

// The number in the name is the only thing that tells the four requests of this kind apart; each
// one calls the manager's method with the same number.
void OrvaneRemoteListener::onAddToMyMusicType0 (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onAddToMyMusicType0 (requestId (id));
}

// The server passes the item first, then the playlist.
void OrvaneRemoteListener::onAddToPlaylistRequested (const char* id, const char* playlistId)
{
    // The manager wants the playlist first, so the arguments change places here. Both are ids of
    // the same type, and the compiler would not notice a wrong order.
    ORVANE_ENTER_OR_RETURN
    manager.onAddToPlaylistRequested (requestId (playlistId), requestId (id));
}

void OrvaneRemoteListener::onAddToMyMusicType2 (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onAddToMyMusicType2 (requestId (id));
}

void OrvaneRemoteListener::onAddToMyMusicType1 (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onAddToMyMusicType1 (requestId (id));
}

void OrvaneRemoteListener::onAddToMyMusicType3 (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onAddToMyMusicType3 (requestId (id));
}

void OrvaneRemoteListener::onCreatePlaylistRequested (const char* name)
{
    ORVANE_ENTER_OR_RETURN
    manager.onCreatePlaylistRequested (requestText (name));
}

// Has no status, so the caller learns nothing of the outcome. The later onDeletePlaylist calls a
// different manager method, which does take one.
void OrvaneRemoteListener::onDeletePlaylistRequested (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onDeletePlaylistRequested (requestId (id));
}

void OrvaneRemoteListener::onSearchRequested (const char* term)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSearchRequested (requestText (term));
}

// The three delete requests of the path routes are ignored: nothing is removed and the manager is
// not told. Deletion with an answer goes through onDeleteItem.
void OrvaneRemoteListener::onDeleteTrackRequested (const char*) {}
void OrvaneRemoteListener::onDeleteArtistRequested (const char*) {}
void OrvaneRemoteListener::onDeleteAlbumRequested (const char*) {}
void OrvaneRemoteListener::onArtworkRequested (const char* id)
{
    ORVANE_ENTER_OR_RETURN
    manager.onArtworkRequested (requestId (id));
}

// The answer comes back in allowed, which is written only once the manager has decided. If the
// method returns before that, the caller's own starting value stands, so that value decides for a
// closed listener.
void OrvaneRemoteListener::isFileServable (const char* path, bool& allowed)
{
    ORVANE_ENTER_OR_RETURN
    allowed = manager.isFileServable (requestText (path));
}

//==============================================================================
// Library command words.
void OrvaneRemoteListener::onSave (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSave (status);
}

void OrvaneRemoteListener::onQuit (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onQuit (status);
}

void OrvaneRemoteListener::onGetDevices (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetDevices (status);
}

void OrvaneRemoteListener::onSetDevice (const char* device, const char* channels, const char* rate,
                                        const char* bufferSize, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSetDevice (requestText (device), requestText (channels), requestText (rate), requestText (bufferSize),
                         status);
}

void OrvaneRemoteListener::onDeviceWindow (int& status)
{
    ORVANE_ENTER_OR_RETURN
    int ignored = 0;
    // Goes through the same manager method as onSetDevice, but with all four texts empty. The
    // manager's own status is kept apart in a local.
    manager.onSetDevice ({}, {}, {}, {}, ignored);
    // The request is answered with 0 whatever the manager reported above.
    status = 0;
}

// Leaves status as the caller set it; onPlayerPing is the one that asks the manager.
void OrvaneRemoteListener::onPing (int&) {}

// The seventh text is not used: the manager gets an empty value in its place, which keeps the
// argument positions in line.
void OrvaneRemoteListener::onPlayerSetItem (const char* streamLink, const char* trackId, const char* isNext,
                                            const char* artistName, const char* recordingTitle, const char* itemTitle,
                                            const char*, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onPlayerSetItem (requestText (streamLink), requestText (trackId), requestText (isNext),
                             requestText (artistName), requestText (recordingTitle), requestText (itemTitle), {},
                             status);
}

void OrvaneRemoteListener::onPlayerPing (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onPlayerPing (status);
}

// The state stays plain text while the item goes through requestId, the same division between
// words and ids as in onSetPlaybackItem below.
void OrvaneRemoteListener::onPlayerPlay (const char* playState, const char* itemId, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onPlayerPlay (requestText (playState), requestId (itemId), status);
}

void OrvaneRemoteListener::onPlayerPause (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onPlayerPause (status);
}

void OrvaneRemoteListener::onPlayerHeartBeat (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onPlayerHeartBeat (status);
}

void OrvaneRemoteListener::onSetPlayState (const char* state, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSetPlayState (requestText (state), status);
}

void OrvaneRemoteListener::onGetPlayState (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetPlayState (status);
}

// Item and parent are ids; the play and sort values remain text, so their flags are read by the
// manager and not here.
void OrvaneRemoteListener::onSetPlaybackItem (const char* uuid, const char* play, const char* sortBy,
                                              const char* reverseSort, const char* parentUuid, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSetPlaybackItem (requestId (uuid), requestText (play), requestText (sortBy), requestText (reverseSort),
                               requestId (parentUuid), status);
}

void OrvaneRemoteListener::onGetLibrary (const char* id, const char* index, const char* count, const char* sortBy,
                                         const char* reverseSort, const char* etag, const char* filter, int& status)
{
    // Here the first value goes through requestText and the filter through requestId, the reverse
    // of what the parameter names suggest. Index and count are still text at this point and may be
    // empty or not numeric.
    ORVANE_ENTER_OR_RETURN
    manager.onGetLibrary (requestText (id), requestText (index), requestText (count), requestText (sortBy),
                          requestText (reverseSort), requestText (etag), requestId (filter), status);
}

void OrvaneRemoteListener::onGetHeartbeat (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetHeartbeat (status);
}

//==============================================================================
// Library folders and scans.
void OrvaneRemoteListener::onScan (const char* which, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onScan (requestText (which), status);
}

// The text in which has to name the same thing as in onScan; this method keeps no record of
// running scans that it could check against.
void OrvaneRemoteListener::onScanCancel (const char* which, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onScanCancel (requestText (which), status);
}

void OrvaneRemoteListener::onScanGetProgress (const char* which, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onScanGetProgress (requestText (which), status);
}

void OrvaneRemoteListener::onSelectLocalDownloadLocation (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSelectLocalDownloadLocation (status);
}

void OrvaneRemoteListener::onGetLocalDownloadLocation (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetLocalDownloadLocation (status);
}

// The parameter is called unused, yet its text is handed on to the manager, which chooses the
// folder to add.
void OrvaneRemoteListener::onAddToLibrary (const char* unused, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.chooseFolderToAdd (requestText (unused), status);
}

//==============================================================================
// Library items, search and the user's playlists.
void OrvaneRemoteListener::onItemV2Requested (const char* id, const char* index, const char* count, const char* sortBy,
                                              const char* reverseSort, int& status)
{
    // The ranged and sorted form of an item request. Only the id goes through requestId; index,
    // count and the sorting values are passed as they were sent.
    ORVANE_ENTER_OR_RETURN
    manager.onItemV2Requested (requestId (id), requestText (index), requestText (count), requestText (sortBy),
                               requestText (reverseSort), status);
}

// The id alone does not settle the request: the service is sent along as text for the manager to
// tell apart.
void OrvaneRemoteListener::onGetAlbumInfo (const char* id, const char* service, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetAlbumInfo (requestId (id), requestText (service), status);
}

void OrvaneRemoteListener::onGetAppConfig (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetAppConfig (status);
}

void OrvaneRemoteListener::onGetOptions (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetOptions (status);
}

// Seventeen texts of one type are matched by position alone. An option added or moved here has to
// be added or moved at the same place in the manager's method, or values land silently under their
// neighbours' names.
void OrvaneRemoteListener::onSetOptions (const char* checkForUpdates, const char* maxDownloads, const char* addToITunes,
                                         const char* createITunesPlaylist, const char* retryTime, const char* retryCount,
                                         const char* dsdEnabled, const char* dsdFilterEnabled, const char* dsdGain,
                                         const char* tidalQuality, const char* qobuzQuality, const char* upSample,
                                         const char* bypassMode, const char* adec, const char* remoteEnabled,
                                         const char* showTidalInfo, const char* showQobuzInfo, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSetOptions (requestText (checkForUpdates), requestText (maxDownloads), requestText (addToITunes),
                          requestText (createITunesPlaylist), requestText (retryTime), requestText (retryCount),
                          requestText (dsdEnabled), requestText (dsdFilterEnabled), requestText (dsdGain),
                          requestText (tidalQuality), requestText (qobuzQuality), requestText (upSample),
                          requestText (bypassMode), requestText (adec), requestText (remoteEnabled),
                          requestText (showTidalInfo), requestText (showQobuzInfo), status);
}

// Bools and an int convert into each other without an error, so a changed order of these arguments
// can go unnoticed.
void OrvaneRemoteListener::onSetSubscriptionsInfo (bool hq, int id, const char* subId, bool canStream, bool lossless,
                                                   int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSetSubscriptionsInfo (hq, id, requestText (subId), canStream, lossless, status);
}

void OrvaneRemoteListener::onGetPlaylistInfo (const char* id, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetPlaylistInfo (requestId (id), status);
}

// The playlist is found by id and the other four texts are its new values. A value that was not
// sent is not singled out here; telling it from one meant to be empty is up to the manager.
void OrvaneRemoteListener::onSetPlaylistInfo (const char* id, const char* info, const char* name, const char* artwork,
                                              const char* artist, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSetPlaylistInfo (requestId (id), requestText (info), requestText (name), requestText (artwork),
                               requestText (artist), status);
}

// Shares its shape with onSearchTidal and onSearchQobuz below; the manager method called is what
// decides where the search runs.
void OrvaneRemoteListener::onSearchLocal (const char* which, const char* term, const char* index, const char* count,
                                          int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSearchLocal (requestText (which), requestText (term), requestText (index), requestText (count), status);
}

void OrvaneRemoteListener::onCreatePlaylist (const char* name, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onCreatePlaylist (requestText (name), status);
}

void OrvaneRemoteListener::onDeletePlaylist (const char* uuid, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onDeletePlaylist (requestId (uuid), status);
}

// Playlist first, then item, on both sides. Unlike onAddToPlaylistRequested, nothing changes
// places here.
void OrvaneRemoteListener::onAddItemToPlaylist (const char* playlistUuid, const char* itemUuid, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onAddItemToPlaylist (requestId (playlistUuid), requestId (itemUuid), status);
}

// The text in everywhere is handed on unread, so what counts as yes is decided in the manager.
void OrvaneRemoteListener::onRemoveItemFromPlaylist (const char* playlistUuid, const char* itemUuid,
                                                     const char* everywhere, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onRemoveItemFromPlaylist (requestId (playlistUuid), requestId (itemUuid), requestText (everywhere),
                                      status);
}

void OrvaneRemoteListener::onMoveItemInPlaylist (const char* playlistUuid, const char* itemUuid, const char* toPosition,
                                                 int& status)
{
    // The target position is still text here; turning it into a number and checking it against the
    // length of the playlist is not done in this method.
    ORVANE_ENTER_OR_RETURN
    manager.onMoveItemInPlaylist (requestId (playlistUuid), requestId (itemUuid), requestText (toPosition), status);
}

//==============================================================================
// Pairing, history and navigation, cache clearing, cover images, input mode.
void OrvaneRemoteListener::onPairing (int& status)
{
    // Pairing is passed to the manager's onMessageThread instead of being called directly from
    // this thread. The function captures this, so the listener has to exist for as long as it may
    // still run.
    ORVANE_ENTER_OR_RETURN
    manager.onMessageThread ([this] { manager.onPairing ("pairing"); });
    // Says only that the request was taken: the function handed over returns nothing, so the
    // result of the pairing cannot show in status.
    status = 0;
}

void OrvaneRemoteListener::onNavigation (const char* which, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onNavigation (requestText (which), status);
}

// The history is taken as one text and not interpreted here; onGetHistory has only the status to
// give back.
void OrvaneRemoteListener::onSetHistory (const char* history, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSetHistory (requestText (history), status);
}

void OrvaneRemoteListener::onGetHistory (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetHistory (status);
}

void OrvaneRemoteListener::onGetNowPlaying (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetNowPlaying (status);
}

void OrvaneRemoteListener::onClearCache (const char* which, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onClearCache (requestText (which), status);
}

// The id is treated as plain text, as in the matching query below, so both give the manager the
// same form of it.
void OrvaneRemoteListener::onSelectLocalArtworkLocation (const char* id, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSelectLocalArtworkLocation (requestText (id), status);
}

void OrvaneRemoteListener::onGetLocalArtworkLocation (const char* id, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetLocalArtworkLocation (requestText (id), status);
}

// The switch and the source travel together in one call, so the manager can apply them as one
// change.
void OrvaneRemoteListener::onSetInputMode (const char* enabled, const char* source, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSetInputMode (requestText (enabled), requestText (source), status);
}

//==============================================================================
// Service accounts and live-concert downloads.
void OrvaneRemoteListener::onLogin (const char* username, const char* password, const char* which, int& status)
{
    // The account details are converted and passed straight on; the listener keeps none of them in
    // a member. The service is named by the third text.
    ORVANE_ENTER_OR_RETURN
    manager.onLogin (requestText (username), requestText (password), requestText (which), status);
}

void OrvaneRemoteListener::onGetLogin (const char* which, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetLogin (requestText (which), status);
}

void OrvaneRemoteListener::onLogout (const char* which, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onLogout (requestText (which), status);
}

void OrvaneRemoteListener::onGetStash (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetStash (status);
}

// The only one of the download requests here that describes the download; starting, pausing,
// resuming, cancelling and removing name it by sku alone.
void OrvaneRemoteListener::onAddDownload (const char* sku, const char* url, const char* title, const char* mediaId,
                                          int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onAddDownload (requestText (sku), requestText (url), requestText (title), requestText (mediaId), status);
}

void OrvaneRemoteListener::onGetItemsForSkuId (const char* sku, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetItemsForSkuId (requestText (sku), status);
}

void OrvaneRemoteListener::onRemoveDownload (const char* sku, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onRemoveDownload (requestText (sku), status);
}

void OrvaneRemoteListener::onStartDownload (const char* sku, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onStartDownload (requestText (sku), status);
}

// Cancelling and removing are separate requests with separate manager methods; neither one calls
// the other from here.
void OrvaneRemoteListener::onCancelDownload (const char* sku, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onCancelDownload (requestText (sku), status);
}

void OrvaneRemoteListener::onPauseDownload (const char* sku, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onPauseDownload (requestText (sku), status);
}

void OrvaneRemoteListener::onResumeDownload (const char* sku, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onResumeDownload (requestText (sku), status);
}

// The text that the server sends is ignored and the manager gets no sku, so the question cannot be
// narrowed to one download.
void OrvaneRemoteListener::onGetDownloadStatus (const char*, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetDownloadStatus (status);
}

//==============================================================================
// Artists, item files, the services' searches and deletions.
// The years come as one text, the years separated by commas.
void OrvaneRemoteListener::onArtistV2Requested (const char* id, const char* index, const char* count, const char* sortBy,
                                                const char* reverseSort, const char* years, const char* ll, int& status)
{
    ORVANE_ENTER_OR_RETURN
    auto yearList = juce::StringArray::fromTokens (requestText (years), ",", {});
    // Trimming and dropping empty entries clean up loosely written lists: "1971, 1973,," ends as
    // "1971" and "1973". An empty text gives an empty list. Order and duplicates are kept, and
    // nothing checks that an entry is a number.
    yearList.trim();
    yearList.removeEmptyStrings();
    // The years go over as a list while index, count and sorting stay text. The argument after
    // status is a fixed true, so it does not depend on the request.
    manager.onArtistRequested (requestId (id), requestText (index), requestText (count), requestText (sortBy),
                               requestText (reverseSort), yearList, requestText (ll), status, true);
}

void OrvaneRemoteListener::onGetArtistInfo (const char* id, const char* ll, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetArtistInfo (requestId (id), requestText (ll), status);
}

// Passes the id only; finding the file that belongs to it, and dealing with an id that has none,
// is the manager's work.
void OrvaneRemoteListener::onShowTrackFile (const char* uuid, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onShowTrackFile (requestId (uuid), status);
}

void OrvaneRemoteListener::onGetAvailableYearsForArtist (const char* uuid, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetAvailableYearsForArtist (requestId (uuid), status);
}

// Index and count are passed as text, unchecked, as in the local search.
void OrvaneRemoteListener::onSearchTidal (const char* which, const char* term, const char* index, const char* count,
                                          int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSearchTidal (requestText (which), requestText (term), requestText (index), requestText (count), status);
}

void OrvaneRemoteListener::onSearchQobuz (const char* which, const char* term, const char* index, const char* count,
                                          int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onSearchQobuz (requestText (which), requestText (term), requestText (index), requestText (count), status);
}

// Takes two ids for the item as well as the text that says whether to remove it from the computer.
// All three go to the manager, which has to decide which id applies and how to read the flag.
void OrvaneRemoteListener::onDeleteItem (const char* uuid, const char* id, const char* removeFromComputer, int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onDeleteItem (requestId (uuid), requestId (id), requestText (removeFromComputer), status);
}
void OrvaneRemoteListener::onGetQobuzGenres (int& status)
{
    ORVANE_ENTER_OR_RETURN
    manager.onGetQobuzGenres (status);
}
