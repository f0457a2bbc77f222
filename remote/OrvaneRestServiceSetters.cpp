// The REST server's service interfaces: what the coordinator stores into the
// status document and into the reply slots.
#include "remote/OrvaneRestServiceImpl.h"

#include <algorithm>

using namespace OrvaneRest;
using web::json::value;

namespace
{
// Maps a null C string to an empty std::string, since building a std::string from a null pointer
// is undefined. The setters below pass their optional text arguments through here.
std::string textOf (const char* text)
{
    return text != nullptr ? text : "";
}

// Text that is not valid JSON makes value::parse throw a json_exception. The setters below parse
// while building the argument for storeReply, so after a throw nothing has been locked or stored
// and the slot keeps its earlier reply.
value parseText (const char* json)
{
    return value::parse (textOf (json));
}

// The cast gives null both for a null item and for an item that is not a Record. Callers test the
// result once and store nothing in either case.
template <typename Record, typename Interface>
const Record* recordOf (Interface* item)
{
    return dynamic_cast<const Record*> (item);
}

value presetJson (const EqualizerPresetParams& preset)
{
    auto o = value::object();
    o["name"] = value::string (preset.name);
    o["id"] = value::number (preset.id);
    auto bands = value::array();
    // The array starts empty and grows as each new index is written, so bands keep the order they
    // have in paramset. Their own "order" value is copied but not used for sorting.
    size_t index = 0;
    for (const auto& band : preset.paramset)
    {
        auto b = value::object();
        b["order"] = value::number (band.order);
        b["fband"] = value::number (band.fband);
        b["bband"] = value::number (band.bband);
        b["qband"] = value::number (band.qband);
        b["filter"] = value::number (band.filter);
        bands[index++] = b;
    }
    o["paramset"] = bands;
    return o;
}

// The short form, with name and id only. presetListJson picks between this and the equalizer form
// by overload, so an equalizer list carries the bands of each preset while the other lists do not.
value presetJson (const PresetInfo& preset)
{
    auto o = value::object();
    o["name"] = value::string (preset.name);
    o["id"] = value::number (preset.id);
    return o;
}

// Works for an element type that one of the presetJson overloads above accepts, directly or by
// conversion. An empty vector gives an empty array, which still replaces the list stored before.
template <typename Preset>
value presetListJson (const std::vector<Preset>& presets)
{
    auto list = value::array();
    size_t index = 0;
    for (const auto& preset : presets)
        list[index++] = presetJson (preset);
    return list;
}
} // namespace

//==============================================================================
// Shared steps

std::mutex& OrvaneRestService::Impl::mutexOf (ReplySlot slot)
{
    return slot == ReplySlot::heartbeat || slot == ReplySlot::playerState ? playerMutex : statusMutex;
}

// The callers in these setters hold statusMutex here, so the flag and the members it announces
// change in one hold. The flag is set before the notify so that a woken thread finds it already
// true.
void OrvaneRestService::Impl::wake()
{
    updatedFlag = true;
    statusCondition.notify_all();
}

// Puts one member into the captures it belongs to and, unless the caller's own capture keeps it,
// into the shared document. The caller must hold statusMutex, as nothing is locked here. The
// result is true when the shared document was changed, which setStatusMember and setArtwork use to
// decide whether to wake the waiting threads.
bool OrvaneRestService::Impl::putStatusMember (StatusDocument::Section section, const std::string& key, value member)
{
    // keepStopReason needs both the stored state and the new one, so it has to run before the old
    // value is overwritten below and before the captures copy the new one. The has_field test
    // covers the first store, when there is no earlier state and at() would throw.
    if (section == StatusDocument::playback && key == "playbackstate" && status[section].is_object()
        && status[section].has_field (key))
        StatusDocument::keepStopReason (status[section].at (key), member);

    // A member stored on the thread of a request that answers with this section
    // is that request's alone; one stored elsewhere may be any of them's.
    const auto self = std::this_thread::get_id();
    // Thread and section must both match. A request capturing the library section that stores a
    // playback member has no capture of its own for that store, and the member is then handed out
    // as if it came from elsewhere.
    const auto own = [&] (const SectionCaptureState* capture) { return capture->section == section && capture->thread == self; };
    const auto ownCapture = std::any_of (sectionCaptures.begin(), sectionCaptures.end(), own);
    const auto keptToItself = std::any_of (sectionCaptures.begin(), sectionCaptures.end(),
                                           [&] (const auto* capture) { return own (capture) && capture->keepsOwnMembers; });

    // With library captures A on thread 1 and B on thread 2, a library member stored on thread 1
    // goes to A alone, while one stored on thread 3 goes to both. Each capture gets a copy, so the
    // member is still whole for the move into the document below.
    for (auto* capture : sectionCaptures)
        if (capture->section == section && (! ownCapture || capture->thread == self))
            capture->members[key] = member;

    // The document keeps whatever it had under this key, and false tells the caller that there is
    // nothing new to wake the others for.
    if (keptToItself)
        return false;

    status[section][key] = std::move (member);
    return true;
}

// Stores one member and wakes the waiters in a single hold. It locks statusMutex, which is not
// recursive, so code already holding that mutex must call putStatusMember and wake itself.
void OrvaneRestService::Impl::setStatusMember (StatusDocument::Section section, const std::string& key, value member)
{
    const std::lock_guard<std::mutex> lock (statusMutex);
    if (putStatusMember (section, key, std::move (member)))
        wake();
}

// Chooses how the item builder treats repeats: as digests if a capture of this thread and section
// has picturesOnce set, otherwise as data. The lock is released on return, so in calls such as
// setTracks the JSON is built without holding the mutex, and setStatusMember can then lock it
// again. Calling this with statusMutex held would deadlock.
LibraryItemJson OrvaneRestService::Impl::itemJsonForCaller (StatusDocument::Section section)
{
    const auto self = std::this_thread::get_id();
    const std::lock_guard<std::mutex> lock (statusMutex);
    const auto once = std::any_of (sectionCaptures.begin(), sectionCaptures.end(), [&] (const auto* capture)
                                   { return capture->section == section && capture->thread == self && capture->picturesOnce; });
    return LibraryItemJson (artworkCache, once ? LibraryItemJson::Repeats::asDigest : LibraryItemJson::Repeats::asData);
}

// Replaces a slot's reply as a whole. Captures belonging to the calling thread get a copy marked
// as pending, and the shared stored reply is replaced in either case. Unlike a status member, a
// reply does not set the updated flag or notify statusCondition.
void OrvaneRestService::Impl::storeReply (ReplySlot slot, value reply)
{
    auto& state = slots[(size_t) slot];
    const std::lock_guard<std::mutex> lock (mutexOf (slot));
    for (auto* capture : state.capturesOfCaller())
    {
        capture->pending = reply;
        capture->hasPending = true;
    }
    // Moving has to come last, because the loop above copies from the same value.
    state.stored = std::move (reply);
}

// Locks only playerMutex, for the heartbeat and player state slots. The status document and the
// other slots are guarded by statusMutex, so the caller is expected to hold that one already. The
// order is therefore statusMutex first, then playerMutex; taking them the other way round
// elsewhere could deadlock.
void OrvaneRestService::Impl::clearAfterDelivery()
{
    status.clear();
    persist = value::object();
    const std::lock_guard<std::mutex> playerLock (playerMutex);
    // Only the stored replies are emptied. A reply already pending in a capture stays there for
    // the request that owns it, and the stash text is not touched.
    for (auto& slot : slots)
        slot.stored = value::object();
}

//==============================================================================
// Library: status setters

void OrvaneRestService::setTrack (Track* track)
{
    if (const auto* record = recordOf<TrackImpl> (track))
        m_impl->setStatusMember (StatusDocument::library, "track", m_impl->itemJsonForCaller (StatusDocument::library).makeTrackJson (*record, true));
}

void OrvaneRestService::setTracks (std::vector<Track*> tracks)
{
    m_impl->setStatusMember (StatusDocument::library, "tracks", m_impl->itemJsonForCaller (StatusDocument::library).makeTrackArray (tracks, true));
}

void OrvaneRestService::setPlayNext (std::vector<Track*> tracks)
{
    m_impl->setStatusMember (StatusDocument::library, "playnext", m_impl->itemJsonForCaller (StatusDocument::library).makeTrackArray (tracks, true));
}

void OrvaneRestService::setAlbums (std::vector<Album*> albums)
{
    m_impl->setStatusMember (StatusDocument::library, "albums", m_impl->itemJsonForCaller (StatusDocument::library).makeAlbumArray (albums, true));
}

void OrvaneRestService::setArtists (std::vector<Artist*> artists)
{
    m_impl->setStatusMember (StatusDocument::library, "artists", m_impl->itemJsonForCaller (StatusDocument::library).makeArtistArray (artists, true));
}

void OrvaneRestService::setGenres (std::vector<Genre*> genres)
{
    m_impl->setStatusMember (StatusDocument::library, "genres", m_impl->itemJsonForCaller (StatusDocument::library).makeGenreArray (genres));
}

void OrvaneRestService::setPlaylists (std::vector<Playlist*> playlists)
{
    m_impl->setStatusMember (StatusDocument::library, "playlists", m_impl->itemJsonForCaller (StatusDocument::library).makePlaylistArray (playlists, true));
}

void OrvaneRestService::setMoods (std::vector<Mood*> moods)
{
    m_impl->setStatusMember (StatusDocument::library, "moods", m_impl->itemJsonForCaller (StatusDocument::library).makeMoodArray (moods));
}

void OrvaneRestService::setGenre (Genre* genre)
{
    if (const auto* record = recordOf<GenreImpl> (genre))
        m_impl->setStatusMember (StatusDocument::library, "genre", m_impl->itemJsonForCaller (StatusDocument::library).makeGenreJson (*record));
}

void OrvaneRestService::setPlaylist (Playlist* playlist)
{
    if (const auto* record = recordOf<PlaylistImpl> (playlist))
        m_impl->setStatusMember (StatusDocument::library, "playlist", m_impl->itemJsonForCaller (StatusDocument::library).makePlaylistJson (*record, true));
}

void OrvaneRestService::setAlbum (Album* album)
{
    if (const auto* record = recordOf<AlbumImpl> (album))
        m_impl->setStatusMember (StatusDocument::library, "album", m_impl->itemJsonForCaller (StatusDocument::library).makeAlbumJson (*record, true));
}

void OrvaneRestService::setArtist (Artist* artist)
{
    if (const auto* record = recordOf<ArtistImpl> (artist))
        m_impl->setStatusMember (StatusDocument::library, "artist", m_impl->itemJsonForCaller (StatusDocument::library).makeArtistJson (*record, true));
}

// The value is true on every call, so what matters is the store itself: it sets the updated flag
// and wakes the waiters even if the member was already there.
void OrvaneRestService::setUpdated()
{
    m_impl->setStatusMember (StatusDocument::updated, "all", value::boolean (true));
}

void OrvaneRestService::setSearchResults (std::vector<Artist*> artists, std::vector<Album*> albums,
                                          std::vector<Track*> tracks, std::vector<Playlist*> playlists,
                                          const char* searchText)
{
    // One builder serves all four lists, so the choice between digests and data is looked up once
    // and holds for the whole search member.
    auto json = m_impl->itemJsonForCaller (StatusDocument::library);
    auto search = value::object();
    search["albums"] = json.makeAlbumArray (albums, true);
    search["artists"] = json.makeArtistArray (artists, true);
    search["playlists"] = json.makePlaylistArray (playlists, true);
    search["tracks"] = json.makeTrackArray (tracks, true);
    search["search"] = value::string (textOf (searchText));
    // Lists and search text go in as one member, so a reader never finds the albums of one search
    // beside the tracks of another.
    m_impl->setStatusMember (StatusDocument::library, "search", std::move (search));
}

void OrvaneRestService::setArtwork (const char* artworkPath, const char* artworkId)
{
    auto& m = *m_impl;
    LibraryItemJson json (m.artworkCache);
    const std::lock_guard<std::mutex> lock (m.statusMutex);
    // The artwork JSON is built inside the hold here, so other users of statusMutex wait until it
    // is done. itemJsonForCaller could not be called at this point, because it locks the same
    // mutex.
    if (m.putStatusMember (StatusDocument::library, "artwork", json.makeArtworkJson (textOf (artworkPath), textOf (artworkId))))
        m.wake();
}

//==============================================================================
// Library: reply setters

// Passwords, the service's session token and its developer key never leave the
// player (it makes every call to the service itself; no client needs them): the
// members stay, always empty, so that the reply keeps its shape.
void OrvaneRestService::setUserToken (const char*)
{
    auto login = value::object();
    login["userToken"] = value::string ("");
    m_impl->storeReply (ReplySlot::login, std::move (login));
}

// Parameters 2, 3, 4, 6 and 8 are left unnamed so that the body cannot read them. The first nine
// all have the same type, so a call with two of them swapped still compiles; keep the order
// exactly, or a value meant to be dropped could land in a named one.
void OrvaneRestService::setLoginInfo (const char* username, const char*, const char*, const char*,
                                      const char* tidalUsername, const char*, const char* qobuzUsername, const char*,
                                      const char* service, int id, const char* subId, bool canStream, bool lossless)
{
    auto login = value::object();
    login["username"] = value::string (textOf (username));
    login["password"] = value::string ("");
    login["userToken"] = value::string ("");
    login["developerToken"] = value::string ("");
    login["tidalUsername"] = value::string (textOf (tidalUsername));
    login["tidalPassword"] = value::string ("");
    login["qobuzUsername"] = value::string (textOf (qobuzUsername));
    login["qobuzPassword"] = value::string ("");
    login["service"] = value::string (textOf (service));
    login["ID"] = value::number (id);
    login["subID"] = value::string (textOf (subId));
    login["canStream"] = value::boolean (canStream);
    login["lossless"] = value::boolean (lossless);
    m_impl->storeReply (ReplySlot::login, std::move (login));
}

// Kept as plain text and not parsed, so malformed JSON is not noticed here. It is not a reply slot
// either: no capture receives it and no waiter is woken.
void OrvaneRestService::setStash (const char* json)
{
    const std::lock_guard<std::mutex> lock (m_impl->statusMutex);
    m_impl->stashText = textOf (json);
}

void OrvaneRestService::setItemsForSkuId (const char* json) { m_impl->storeReply (ReplySlot::itemsForSku, parseText (json)); }
void OrvaneRestService::setDownloadStatus (const char* json) { m_impl->storeReply (ReplySlot::downloadStatus, parseText (json)); }
void OrvaneRestService::setDevices (const char* json) { m_impl->storeReply (ReplySlot::devices, parseText (json)); }
void OrvaneRestService::setOptions (const char* json) { m_impl->storeReply (ReplySlot::options, parseText (json)); }
// Uses the same slot as setOptions, so whichever of the two is called last determines the reply.
void OrvaneRestService::setAppConfig (const char* json) { m_impl->storeReply (ReplySlot::options, parseText (json)); }
void OrvaneRestService::setLocalDownloadLocation (const char* json) { m_impl->storeReply (ReplySlot::localDownloadLocation, parseText (json)); }
void OrvaneRestService::setLocalArtworkLocation (const char* json) { m_impl->storeReply (ReplySlot::localArtworkLocation, parseText (json)); }
void OrvaneRestService::setPlayState (const char* json) { m_impl->storeReply (ReplySlot::playState, parseText (json)); }
void OrvaneRestService::setAvailableYears (const char* json) { m_impl->storeReply (ReplySlot::availableYears, parseText (json)); }
void OrvaneRestService::setHistory (const char* json) { m_impl->storeReply (ReplySlot::history, parseText (json)); }
void OrvaneRestService::setHeartbeat (const char* json) { m_impl->storeReply (ReplySlot::heartbeat, parseText (json)); }
void OrvaneRestService::setPlayerState (const char* json) { m_impl->storeReply (ReplySlot::playerState, parseText (json)); }

namespace
{
// The four page setters replace their four members of the page slot.
void storePage (OrvaneRestService::Impl& m, value items, const char* etag, int itemCount, int totalCount)
{
    auto& state = m.slots[(size_t) ReplySlot::libraryPage];
    const std::lock_guard<std::mutex> lock (m.statusMutex);
    const auto fill = [&] (value page)
    {
        // A page that is not an object is replaced by an empty one, because storing by name into a
        // value such as an array or a string would throw.
        if (! page.is_object())
            page = value::object();
        page["tracks"] = items;
        page["etag"] = value::string (textOf (etag));
        page["itemCount"] = value::number (itemCount);
        page["totalCount"] = value::number (totalCount);
        return page;
    };

    for (auto* capture : state.capturesOfCaller())
    {
        // A capture that already has a pending page is extended, so the unanswered names and the
        // items can arrive in either order. Without one it starts from the stored page, which must
        // therefore be read before it is updated after the loop.
        capture->pending = fill (capture->hasPending ? capture->pending : state.stored);
        capture->hasPending = true;
    }
    state.stored = fill (state.stored);
}
} // namespace

void OrvaneRestService::setLibraryTracksPage (std::vector<Track*> items, const char* etag, int itemCount, int totalCount)
{
    storePage (*m_impl, LibraryItemJson (m_impl->artworkCache).makeTrackArray (items, false), etag, itemCount, totalCount);
}

void OrvaneRestService::setLibraryAlbumsPage (std::vector<Album*> items, const char* etag, int itemCount, int totalCount)
{
    storePage (*m_impl, LibraryItemJson (m_impl->artworkCache).makeAlbumArray (items, false), etag, itemCount, totalCount);
}

void OrvaneRestService::setLibraryArtistsPage (std::vector<Artist*> items, const char* etag, int itemCount, int totalCount)
{
    storePage (*m_impl, LibraryItemJson (m_impl->artworkCache).makeArtistArray (items, false), etag, itemCount, totalCount);
}

void OrvaneRestService::setLibraryPlaylistsPage (std::vector<Playlist*> items, const char* etag, int itemCount, int totalCount)
{
    storePage (*m_impl, LibraryItemJson (m_impl->artworkCache).makePlaylistArray (items, false), etag, itemCount, totalCount);
}

// Adds the names of the given services to the library page and leaves its other members alone. An
// empty vector stores an empty array, which clears the names of an earlier call.
void OrvaneRestService::setLibraryPageUnanswered (const std::vector<std::string>& services)
{
    auto& state = m_impl->slots[(size_t) ReplySlot::libraryPage];
    const std::lock_guard<std::mutex> lock (m_impl->statusMutex);
    auto names = value::array (services.size());

    for (size_t i = 0; i < services.size(); ++i)
        names[i] = value::string (services[i]);

    const auto fill = [&names] (value page)
    {
        if (! page.is_object())
            page = value::object();
        page["unanswered"] = names;
        return page;
    };

    for (auto* capture : state.capturesOfCaller())
    {
        // Unlike storePage, a capture with nothing pending starts from null, which fill turns into
        // an empty object. The request then gets the names alone until its own items are stored,
        // and no tracks or counts left in the shared page by an earlier request.
        capture->pending = fill (capture->hasPending ? capture->pending : value::null());
        capture->hasPending = true;
    }
    state.stored = fill (state.stored);
}

void OrvaneRestService::setNowPlaying (std::vector<Track*> tracks)
{
    m_impl->storeReply (ReplySlot::nowPlaying, LibraryItemJson (m_impl->artworkCache).makeTrackArray (tracks, false));
}

// Artists and albums share the artistInfo slot, so the later call replaces the earlier list. The
// reply is a bare array with no mark of which kind it holds.
void OrvaneRestService::setArtistInfoArtists (std::vector<Artist*> artists, int)
{
    m_impl->storeReply (ReplySlot::artistInfo, LibraryItemJson (m_impl->artworkCache).makeArtistArray (artists, false));
}

void OrvaneRestService::setArtistInfoAlbums (std::vector<Album*> albums, int)
{
    m_impl->storeReply (ReplySlot::artistInfo, LibraryItemJson (m_impl->artworkCache).makeAlbumArray (albums, false));
}

void OrvaneRestService::setAlbumInfo (std::vector<Album*> albums, int)
{
    m_impl->storeReply (ReplySlot::albumInfo, LibraryItemJson (m_impl->artworkCache).makeAlbumArray (albums, false));
}

void OrvaneRestService::setPlaylistInfo (std::vector<Playlist*> playlists, int)
{
    m_impl->storeReply (ReplySlot::playlistInfo, LibraryItemJson (m_impl->artworkCache).makePlaylistArray (playlists, false));
}

// Answers through the same slot as setPlaylistInfo, so a created playlist is read back as playlist
// info.
void OrvaneRestService::setCreatedPlaylist (std::vector<Playlist*> playlists)
{
    m_impl->storeReply (ReplySlot::playlistInfo, LibraryItemJson (m_impl->artworkCache).makePlaylistArray (playlists, false));
}

// Replaces the whole progress reply, so a "report" member left by setScanProgressReport is gone
// after this call.
void OrvaneRestService::setScanProgress (float percentComplete, const char* message)
{
    auto progress = value::object();
    progress["percentComplete"] = value::number ((double) percentComplete);
    progress["message"] = value::string (textOf (message));
    m_impl->storeReply (ReplySlot::scanProgress, std::move (progress));
}

void OrvaneRestService::setScanProgressReport (float percentComplete, const char* message, const char* reportJson)
{
    auto progress = value::object();
    progress["percentComplete"] = value::number ((double) percentComplete);
    progress["message"] = value::string (textOf (message));
    // The report is nested as JSON, not as a string. If it does not parse, the throw comes before
    // storeReply and the earlier progress stays, percentage and message included.
    progress["report"] = parseText (reportJson);
    m_impl->storeReply (ReplySlot::scanProgress, std::move (progress));
}

// The four setSearch calls for single kinds share one slot, each replacing the list before it.
// setSearchResults is separate: it writes to the status document and wakes waiters, which these do
// not.
void OrvaneRestService::setSearchTracks (std::vector<Track*> tracks)
{
    m_impl->storeReply (ReplySlot::search, LibraryItemJson (m_impl->artworkCache).makeTrackArray (tracks, false));
}

void OrvaneRestService::setSearchPlaylists (std::vector<Playlist*> playlists)
{
    m_impl->storeReply (ReplySlot::search, LibraryItemJson (m_impl->artworkCache).makePlaylistArray (playlists, false));
}

void OrvaneRestService::setSearchArtists (std::vector<Artist*> artists)
{
    m_impl->storeReply (ReplySlot::search, LibraryItemJson (m_impl->artworkCache).makeArtistArray (artists, false));
}

void OrvaneRestService::setSearchAlbums (std::vector<Album*> albums)
{
    m_impl->storeReply (ReplySlot::search, LibraryItemJson (m_impl->artworkCache).makeAlbumArray (albums, false));
}

//==============================================================================
// Playback and settings

void OrvaneRestService::setVolumeLevel (int level)
{
    m_impl->setStatusMember (StatusDocument::playback, "volumelevel", value::number (level));
}

void OrvaneRestService::setMuteState (bool muted)
{
    m_impl->setStatusMember (StatusDocument::playback, "mutestate", value::boolean (muted));
}

void OrvaneRestService::setPlaybackState (const PlaybackStateInfo* info)
{
    if (info == nullptr)
        return;

    auto state = value::object();
    state["duration"] = value::number ((double) info->duration);
    state["elapsed"] = value::number ((double) info->elapsed);
    // Track id, error and custom rate are left out when null, not stored as empty text, so a
    // client can tell an absent value from an empty one. The object is built anew each time, so
    // this code does not carry over an old error by itself.
    if (info->trackId != nullptr)
        state["trackid"] = value::string (info->trackId);
    if (info->error != nullptr)
        state["error"] = value::string (info->error);
    state["state"] = value::number (info->state);
    state["lgain"] = value::number ((double) info->leftGain);
    state["rgain"] = value::number ((double) info->rightGain);
    auto mqa = value::object();
    mqa["state"] = value::number (info->mqaState);
    mqa["osr"] = value::number (info->osr);
    if (info->customRate != nullptr)
        mqa["customrate"] = value::string (info->customRate);
    state["mqa"] = mqa;
    // putStatusMember compares against this exact key to bring in the previous state, so the two
    // spellings must change together.
    m_impl->setStatusMember (StatusDocument::playback, "playbackstate", std::move (state));
}

void OrvaneRestService::setPlaybackMode (int mode)
{
    m_impl->setStatusMember (StatusDocument::playback, "playbackmode", value::number (mode));
}

void OrvaneRestService::setPlaybackModes (int mode, int repeatMode, bool shuffle)
{
    // One hold: a poll never has the mode without the states beside it.
    const std::lock_guard<std::mutex> lock (m_impl->statusMutex);
    // setStatusMember would lock statusMutex a second time and deadlock, hence the direct calls.
    // Their results are ignored, so there is one wake for the three members, even when a capture
    // kept them to itself.
    m_impl->putStatusMember (StatusDocument::playback, "playbackmode", value::number (mode));
    m_impl->putStatusMember (StatusDocument::playback, "repeatmode", value::number (repeatMode));
    // Shuffle is sent as the number 1 or 0, unlike the mute state, which is a JSON boolean.
    m_impl->putStatusMember (StatusDocument::playback, "shufflemode", value::number (shuffle ? 1 : 0));
    m_impl->wake();
}

void OrvaneRestService::setOutputDevices (const std::vector<const char*>& deviceNames, const char* currentDevice)
{
    auto devices = value::object();
    if (currentDevice != nullptr)
        devices["current"] = value::string (currentDevice);
    auto list = value::array();
    size_t index = 0;
    // A null name becomes an empty entry instead of being skipped, so positions still match
    // deviceNames: "A", null, "B" gives three entries with "B" at index 2. A null current device,
    // by contrast, leaves "current" out.
    for (const auto* name : deviceNames)
        list[index++] = value::string (textOf (name));
    devices["list"] = list;
    m_impl->setStatusMember (StatusDocument::settings, "outputdevices", std::move (devices));
}

// The three switches travel as one member holding 1 or 0 each, so changing one means passing all
// three again.
void OrvaneRestService::setUpsample (bool mqa, bool upsample, bool dsp)
{
    auto values = value::object();
    values["mqa"] = value::number (mqa ? 1 : 0);
    values["upsample"] = value::number (upsample ? 1 : 0);
    values["dsp"] = value::number (dsp ? 1 : 0);
    m_impl->setStatusMember (StatusDocument::settings, "values", std::move (values));
}

//==============================================================================
// Processors

void OrvaneRestService::equalizerSetEnabled (bool enabled)
{
    m_impl->setStatusMember (StatusDocument::equalizer, "enabled", value::boolean (enabled));
}

void OrvaneRestService::equalizerSetPreset (const EqualizerPresetParams& preset)
{
    m_impl->setStatusMember (StatusDocument::equalizer, "preset", presetJson (preset));
}

void OrvaneRestService::equalizerSetPresetList (const std::vector<EqualizerPresetParams>& presets)
{
    m_impl->setStatusMember (StatusDocument::equalizer, "presetlist", presetListJson (presets));
}

// Goes to a reply slot, so the "preset" member of the status document is unchanged and no poll is
// woken. The zph and hp calls of the same kind work alike.
void OrvaneRestService::equalizerSetPresetJson (const char* json)
{
    m_impl->storeReply (ReplySlot::equalizerPreset, parseText (json));
}

void OrvaneRestService::zphSetEnabled (bool enabled)
{
    m_impl->setStatusMember (StatusDocument::zph, "enabled", value::boolean (enabled));
}

void OrvaneRestService::zphSetGain (int gain)
{
    m_impl->setStatusMember (StatusDocument::zph, "gain", value::number (gain));
}

// The id is stored twice, inside the preset and beside it: a preset with id 7 gives "preset" with
// id 7 and also "id" 7. Both are written in one hold so that a reader never sees them disagree.
void OrvaneRestService::zphSetPreset (const PresetInfo& preset)
{
    auto& m = *m_impl;
    const auto json = presetJson (preset);
    const std::lock_guard<std::mutex> lock (m.statusMutex);
    m.putStatusMember (StatusDocument::zph, "preset", json);
    m.putStatusMember (StatusDocument::zph, "id", value::number (preset.id));
    m.wake();
}

void OrvaneRestService::zphSetPresetList (const std::vector<PresetInfo>& presets)
{
    m_impl->setStatusMember (StatusDocument::zph, "presetlist", presetListJson (presets));
}

void OrvaneRestService::zphSetPresetJson (const char* json)
{
    m_impl->storeReply (ReplySlot::zphPreset, parseText (json));
}

void OrvaneRestService::wkSetEnabled (bool enabled)
{
    m_impl->setStatusMember (StatusDocument::wk, "enabled", value::boolean (enabled));
}

void OrvaneRestService::wkSetPreset (const PresetInfo& preset)
{
    m_impl->setStatusMember (StatusDocument::wk, "preset", presetJson (preset));
}

void OrvaneRestService::wkSetPresetList (const std::vector<WKPresetEntry>& presets)
{
    m_impl->setStatusMember (StatusDocument::wk, "presetlist", presetListJson (presets));
}

// The hp calls write to the section named vyke, while hpSetPresetJson uses the headphonePreset
// slot. Follow these constants, not the method prefix, when looking for the data.
void OrvaneRestService::hpSetEnabled (bool enabled)
{
    m_impl->setStatusMember (StatusDocument::vyke, "enabled", value::boolean (enabled));
}

void OrvaneRestService::hpSetPreset (const PresetInfo& preset)
{
    m_impl->setStatusMember (StatusDocument::vyke, "preset", presetJson (preset));
}

void OrvaneRestService::hpSetPresetList (const std::vector<PresetInfo>& presets)
{
    m_impl->setStatusMember (StatusDocument::vyke, "presetlist", presetListJson (presets));
}

void OrvaneRestService::hpSetPresetJson (const char* json)
{
    m_impl->storeReply (ReplySlot::headphonePreset, parseText (json));
}
