// Local library editing and search as the remote coordinator asks for them:
// list details, removals (files to the trash), playlists, moves and searches.
#include "library/OFPPlaylistManager.h"

#include "app/KavelConstants.h"
#include "library/OFPArtworkManager.h"
#include "library/QobuzLibraryHooks.h"
#include "library/MessageThreadDeletion.h"
#include "library/NameLinks.h"
#include "library/NameOrder.h"

#include <algorithm>
#include <optional>

namespace
{
// The match is exact and case-sensitive: "True", "yes" or an empty text all count as false.
bool isTrue (const juce::String& text) { return text == "true" || text == "1"; }

// Takes every track of that uuid out of the list; the file of the last one
// removed is kept in `removedFile`.
bool removeTrackFrom (CTrackList* list, const juce::String& uuid, juce::String& removedFile)
{
    // Callers hand over the result of a look-up as it is, so null here means that the id named no
    // such list and nothing is removed.
    if (list == nullptr)
        return false;

    bool removed = false;

    // Counting down keeps the indices still to visit valid after a removal. It also means that, of
    // several matches, the one nearest the front is removed last: with matches at 5 and 2,
    // `removedFile` ends as the file of 2.
    for (int i = list->getNumTracks(); --i >= 0;)
    {
        if (list->getTrack (i)->getUuidText() == uuid)
        {
            // Read before the removal, which may drop the last reference to the track. Without a
            // match `removedFile` is left as it was, so one variable can be passed through several
            // lists and keep an earlier find.
            removedFile = list->getTrack (i)->getFile();
            list->removeTrack (i);
            removed = true;
        }
    }

    // The stored count follows the real one, but only after a removal; a list that lost nothing
    // keeps the count it had.
    if (removed)
        list->m_numTracks = list->getNumTracks();

    return removed;
}

// Image and thumbnail get the same path. When a thumbnail is asked for, trackListArtwork takes
// equal paths as a sign to consult the list's tracks for a picture.
void setPicture (CPlaylistItem& item, const juce::String& picture)
{
    item.setLocalImageFile (picture);
    item.setLocalThumbImageFile (picture);
}

// Artist and album-artist follow a renamed artist; `always` for an empty old artist.
void renameArtistOf (CTrack& track, const juce::String& oldArtist, const juce::String& newArtist, bool always)
{
    // The two fields are tested apart, so a track by the renamed artist on another album artist's
    // record changes only its artist. With `always` both are overwritten whatever they held.
    if (always || track.getArtist() == oldArtist)
        track.setArtist (newArtist);

    if (always || track.getAlbumArtist() == oldArtist)
        track.setAlbumArtist (newArtist);
}
} // namespace

// Takes the track out of the local tracks, the playlists, the local albums and each artist's
// albums, because each of these keeps lists of its own and they are matched by uuid alone. It
// takes no lock itself: removeLocalItem calls it with the library lock held. The caller learns of
// a removal only through `removedFile`, which holds the file of the last match.
void OFPPlaylistManager::removeTrackEverywhere (const juce::String& trackUuid, juce::String& removedFile)
{
    removeTrackFrom (findTrackListByKind (kKindLocalTracks), trackUuid, removedFile);

    for (auto& list : getLocalPlaylists()->getTrackLists())
        removeTrackFrom (list.get(), trackUuid, removedFile);

    for (auto& list : getLocalAlbums()->getTrackLists())
        removeTrackFrom (list.get(), trackUuid, removedFile);

    for (auto& artist : getLocalArtists()->getChildren())
        for (auto& list : artist->getTrackLists())
            removeTrackFrom (list.get(), trackUuid, removedFile);
}

// The return value says whether the request was dealt with here, not whether anything changed:
// true also covers a refused name and a request equal to what is stored. On false,
// setLocalListInfo goes on to its album edits, and `result` is untouched. The caller holds the
// library lock.
bool OFPPlaylistManager::renameUserPlaylist (CTrackList& list, const juce::String& description, const juce::String& name, int& result)
{
    auto* playlists = getLocalPlaylists();
    const auto& lists = playlists->getTrackLists();
    // Membership is tested by address, so the list must be the very object in the local playlists,
    // not a copy. The two "recently" kinds are turned away even if they are held there.
    const auto isUserPlaylist = list.m_playlistId != kKindRecentlyAdded && list.m_playlistId != kKindRecentlyPlayed
                                && std::any_of (lists.begin(), lists.end(), [&list] (auto& l) { return l.get() == &list; });

    if (! isUserPlaylist || (name.isEmpty() && description.isEmpty()))
        return false;

    // Trimming comes after the test for empty texts, so a name of blanks alone with no description
    // counts as handled but renames nothing.
    const auto newName = name.trim();

    // Playlists are told apart by name in every list: a taken name is refused.
    if (newName.isNotEmpty() && newName != list.getName())
    {
        // The list itself is left out, and names are compared exactly, so "Rock" and "rock" may
        // stand side by side. A refusal comes before the first edit, so the description stays as
        // it was too.
        if (std::any_of (lists.begin(), lists.end(), [&] (auto& l) { return l.get() != &list && l->getName() == newName; }))
        {
            result = kDuplicatePlaylistName;
            return true;
        }
    }

    auto changed = false;

    if (newName.isNotEmpty() && newName != list.getName())
    {
        list.setName (newName);
        changed = true;
    }

    if (description.isNotEmpty() && description != list.getDescription())
    {
        list.setDescription (description);
        changed = true;
    }

    // Only a real difference stamps the playlists and marks them for saving; the change message
    // below goes out either way.
    if (changed)
    {
        stampChanges (false, false, false, true);
        m_userPlaylistsChanged = kSaveChanged;
    }

    sendChangeMessage();
    return true;
}

// Edits an album, and with it what else names its artist, in every place that holds a copy. The
// artists' collections come first because they yield `artistId` and `albumId`, by which the local
// albums, the local tracks and the playlists' tracks are then matched. An empty text means "leave
// this as it is". `result` is 1 for an unknown id or a list whose library location is 1, otherwise
// 0 unless renameUserPlaylist sets it.
void OFPPlaylistManager::setLocalListInfo (const juce::String& id, const juce::String& description, const juce::String& name,
                                           const juce::String& picture, const juce::String& artist, int& result)
{
    const juce::ScopedLock sl (m_libraryLock);
    result = 0;
    auto* list = findTrackListById (id);

    if (list == nullptr || list->m_libraryLocation == 1)
    {
        result = 1;
        return;
    }

    // The user's own playlists take a new name and description here; the
    // album edits below never rename a playlist.
    if (renameUserPlaylist (*list, description, name, result))
        return;

    // Copies of the old values are taken before the first edit. The list found may itself be one
    // of those changed below, and the later steps still have to recognise its tracks and copies by
    // the old artist, name and picture.
    const auto oldPicture = list->getLocalImageFile();
    const auto oldArtist = list->getArtist();
    const auto oldName = list->getName();

    const auto descriptionChanged = description.isNotEmpty() && description != list->getDescription();
    // A picture counts as new only if it is a full path to an existing file; a folder, a relative
    // path or a web address is ignored. The path test comes first because juce::File expects an
    // absolute path.
    const auto pictureChanged = picture.isNotEmpty() && picture != oldPicture && juce::File::isAbsolutePath (picture)
                                && juce::File (picture).existsAsFile();
    auto artistChanged = artist.isNotEmpty() && artist != oldArtist;
    const auto nameChanged = name.isNotEmpty() && name != oldName;
    const auto newArtist = artist.isNotEmpty() ? artist : oldArtist;
    const auto newName = name.isNotEmpty() ? name : oldName;

    bool changed = descriptionChanged || pictureChanged || artistChanged || nameChanged;

    // A new artist for a list named "Various Artists" drops the whole request, including any name,
    // description or picture sent with it.
    if (artistChanged && oldName == "Various Artists")
        changed = false;

    juce::String artistId, albumId;

    if (changed)
    {
        // With an old artist, every album of that artist matches, since all of them must follow
        // the rename. Without one, the name must match as well, or all albums lacking an artist
        // would be given the new one.
        const auto matchesAlbum = [&] (const CTrackList& l) {
            return l.getArtist() == oldArtist && (oldArtist.isNotEmpty() || l.getName() == oldName);
        };

        auto& artists = getLocalArtists()->getChildren();

        for (auto& collection : artists)
        {
            auto& lists = collection->getTrackLists();

            // Collections without a matching album are passed over; the first one that has a match
            // is edited and ends the search.
            if (std::none_of (lists.begin(), lists.end(), [&] (auto& l) { return matchesAlbum (*l); }))
                continue;

            artistId = collection->getUuidText();
            auto* edited = collection.get();

            for (size_t i = 0; i < lists.size(); ++i)
            {
                auto* album = lists[i].get();

                if (! matchesAlbum (*album))
                    continue;

                // Other albums of the same artist also reach this point. They take the new artist,
                // but the name, description and picture go only to the album that bears the old
                // name.
                const auto isEditedAlbum = album->getName() == oldName;

                if (isEditedAlbum)
                    albumId = album->getUuidText();

                // An album without an artist that shares its collection with others must move, or
                // the rename of the collection would carry those others along. If it is the only
                // album there, it stays and the collection itself takes the new name below.
                if (oldArtist.isEmpty() && lists.size() > 1)
                {
                    // The album leaves its collection for the artist it now names.
                    auto* target = findLocalArtist (newArtist, false);

                    // The name is compared again because the look-up's answer is accepted only if
                    // it is exactly the new artist; otherwise a new collection is made.
                    if (target == nullptr || target->Name != newArtist)
                    {
                        target = artists.emplace_back (std::make_unique<OFPPlaylistCollection> (this)).get();
                        target->Name = newArtist;
                    }

                    target->m_libraryLocation = 0;

                    if (picture.isNotEmpty())
                        setPicture (*target, picture);

                    artistId = target->getUuidText();
                    album->setArtistId (artistId);
                    // The album is moved out of its slot before the erase, which would otherwise
                    // destroy it. The object keeps its address; only its owner changes.
                    auto moved = std::move (lists[i]);
                    lists.erase (lists.begin() + (long) i);
                    album = target->getTrackLists().emplace_back (std::move (moved)).get();
                    edited = target;
                }

                album->setArtist (newArtist);

                if (isEditedAlbum)
                {
                    if (description.isNotEmpty())
                        album->setDescription (description);

                    album->setName (newName);

                    if (pictureChanged)
                        setPicture (*album, picture);
                }

                for (int t = 0; t < album->getNumTracks(); ++t)
                {
                    auto* track = album->getTrack (t);
                    track->setArtistId (artistId);
                    renameArtistOf (*track, oldArtist, newArtist, oldArtist.isEmpty());

                    // A track on the edited album that names some other album keeps that name.
                    if (isEditedAlbum && track->getAlbum() == oldName)
                        track->setAlbum (newName);

                    if (isEditedAlbum && pictureChanged)
                        setPicture (*track, picture);
                }

                if (edited != collection.get())
                    break;
            }

            edited->Name = newArtist;

            // The artist's picture follows only if it was the album's old one; a picture of its
            // own stays.
            if (pictureChanged && edited->getLocalImageFile() == oldPicture)
                setPicture (*edited, picture);

            break;
        }

        for (auto& album : getLocalAlbums()->getTrackLists())
        {
            // The artist's copy and the copy among the local albums are paired by uuid. If no
            // artist's collection held the album, `albumId` is empty and no album here counts as
            // the edited one.
            const auto isEdited = albumId.isNotEmpty() && album->getUuidText() == albumId;

            if (isEdited)
            {
                album->setName (newName);

                if (description.isNotEmpty())
                    album->setDescription (description);

                if (pictureChanged)
                    setPicture (*album, picture);

                for (int t = 0; t < album->getNumTracks(); ++t)
                    if (album->getTrack (t)->getAlbum() == oldName)
                        album->getTrack (t)->setAlbum (newName);
            }

            // This applies to all albums of the old artist, not just the edited one. An empty old
            // artist is left out, since it would match every album that lacks an artist.
            if (oldArtist.isNotEmpty() && album->getArtist() == oldArtist)
            {
                album->setArtistId (artistId);
                album->setArtist (newArtist);

                for (int t = 0; t < album->getNumTracks(); ++t)
                {
                    auto* track = album->getTrack (t);
                    track->setArtistId (artistId);
                    renameArtistOf (*track, oldArtist, newArtist, false);

                    if (isEdited && pictureChanged)
                        setPicture (*track, picture);
                }
            }
        }

        // Album and artist are handled apart: the album by its id, the artist by the old name. A
        // track of another album by the renamed artist therefore changes its artist but keeps its
        // album and picture.
        const auto editTrack = [&] (CTrack& track, bool lookUpArtwork) {
            const auto ofEditedAlbum = albumId.isNotEmpty() && track.getAlbumId() == albumId;

            if (ofEditedAlbum)
                track.setAlbum (newName);

            if (oldArtist.isNotEmpty() && track.getArtist() == oldArtist)
            {
                track.setArtistId (artistId);
                track.setArtist (newArtist);
                track.setAlbumArtist (newArtist);
            }

            if (pictureChanged && ofEditedAlbum)
            {
                setPicture (track, picture);

                // The search uses the title, artist and album as just renamed, so it has to follow
                // those edits. A record that is found replaces the picture set above, with a
                // thumbnail path of its own.
                if (lookUpArtwork && m_artworkManager != nullptr)
                    if (auto* record = m_artworkManager->findArtwork (1, track.getTitle(), track.getArtist(), track.getAlbum()))
                    {
                        track.setLocalImageFile (record->getFilePath());
                        track.setLocalThumbImageFile (record->getThumbFilepath());
                    }
            }
        };

        auto* localTracks = getLocalTracks();

        for (int t = 0; t < localTracks->getNumTracks(); ++t)
            editTrack (*localTracks->getTrack (t), true);

        for (auto& playlist : getLocalPlaylists()->getTrackLists())
        {
            for (int t = 0; t < playlist->getNumTracks(); ++t)
                editTrack (*playlist->getTrack (t), false);

            // A playlist's cover changes only if its artist, name and picture are those of the old
            // album and its first track now shows the new picture. The loop above must therefore
            // have run before this test.
            if (picture.isNotEmpty() && playlist->getArtist() == oldArtist && playlist->getName() == oldName
                && playlist->getLocalImageFile() == oldPicture && playlist->getNumTracks() > 0
                && playlist->getTrack (0)->getLocalImageFile() == picture)
                setPicture (*playlist, picture);
        }
    }

    // The stamps are set even when nothing was changed; the marks for saving below are not.
    stampChanges (true, true, true, true);

    if (changed)
    {
        m_localChanged = 1;
        m_userPlaylistsChanged = 1;
    }

    sendChangeMessage();
}

// How far a removal reaches depends on the id and on `everywhere`. A playlist's id with "false"
// takes the track out of that playlist alone. The id of the local tracks or of an album takes it
// out of all local lists but leaves the file. "true" does the latter for any id and also moves the
// file to the trash. Returns false if nothing was found.
bool OFPPlaylistManager::removeLocalItem (const juce::String& listId, const juce::String& trackUuid, const juce::String& everywhere)
{
    const juce::ScopedLock sl (m_libraryLock);
    const auto allLists = isTrue (everywhere);
    auto* playlist = getLocalPlaylists()->findTrackListById (listId);
    auto* album = getLocalAlbums()->findTrackListById (listId);
    juce::String removedFile;

    auto removed = removeTrackFrom (playlist, trackUuid, removedFile);

    if (allLists || isKindNumber (listId, kKindLocalTracks) || album != nullptr)
    {
        // The call stands before `|| removed` so that it runs even if the playlist already gave up
        // the track; the other way round it would be skipped.
        removed = removeTrackFrom (album, trackUuid, removedFile) || removed;
        removeTrackEverywhere (trackUuid, removedFile);

        // An absolute path is required because a track's file may also be a web address, which
        // names nothing to put in the trash.
        if (allLists && removedFile.isNotEmpty() && juce::File::isAbsolutePath (removedFile))
            NameLinks::moveToTrash (juce::File (removedFile));
    }

    // A track without a file (a service's track in a playlist) is removed all the same.
    if (removedFile.isEmpty() && ! removed)
        return false;

    stampChanges (false, false, true, false);
    m_localChanged = 1;
    m_userPlaylistsChanged = 1;
    sendChangeMessage();
    return true;
}

// Removes the album from the artists' collections and from the local albums, and its tracks from
// all local lists through removeLocalItem. That method takes the library lock again, which works
// because the lock may be entered repeatedly by one thread. `result` is 0 once a list was removed,
// -2 if the uuid was found nowhere.
void OFPPlaylistManager::removeFromLocalAlbum (const juce::String& albumUuid, const juce::String& removeFromComputer, int& result)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto& artists = getLocalArtists()->getChildren();
    auto* localTracks = getLocalTracks();
    result = -2;

    for (auto a = artists.begin(); a != artists.end(); ++a)
    {
        auto& lists = (*a)->getTrackLists();
        bool found = false;

        // The index moves on only past lists that stay; after an erase the next list has slid into
        // place `i`.
        for (size_t i = 0; i < lists.size();)
        {
            if (lists[i]->getUuidText() != albumUuid)
            {
                ++i;
                continue;
            }

            // The uuids are gathered first because removeLocalItem takes tracks out of the very
            // list being walked. An album's tracks are recognised by artist and album name, not by
            // the album list's own entries.
            juce::StringArray uuids;

            for (int t = 0; t < localTracks->getNumTracks(); ++t)
                if (auto* track = localTracks->getTrack (t); track->getArtist() == (*a)->Name && track->getAlbum() == lists[i]->getName())
                    uuids.add (track->getUuidText());

            for (auto& uuid : uuids)
                removeLocalItem (juce::String (kKindLocalTracks), uuid, removeFromComputer);

            // Ownership leaves the vector before the erase and goes to deleteOnMessageThread, so
            // the erase removes just an empty slot and does not destroy the list here.
            auto removed = std::move (lists[i]);
            lists.erase (lists.begin() + (long) i);
            deleteOnMessageThread (std::move (removed));
            result = 0;
            found = true;
        }

        if (found && lists.empty())
        {
            // An artist left without albums goes too. The erase makes `a` invalid, so the loop has
            // to end here; if other albums remain, the search goes on through the remaining
            // artists.
            artists.erase (a);
            break;
        }
    }

    auto& albums = getLocalAlbums()->getTrackLists();

    for (size_t i = albums.size(); i-- > 0;)
    {
        if (albums[i]->getUuidText() == albumUuid)
        {
            albums.erase (albums.begin() + (long) i);
            result = 0;
        }
    }

    if (result == 0)
    {
        m_localChanged = 1;
        sendChangeMessage();
        m_tracksChanged = true;
        m_artistsChanged = true;
        m_albumsChanged = true;
        m_playlistsChanged = true;
    }
}

// Removes an artist album by album, so that tracks, lists and, if asked, files go the way
// removeFromLocalAlbum takes them. `result` is 0 if the artist was found, -2 otherwise.
void OFPPlaylistManager::removeFromLocalArtist (const juce::String& artistUuid, const juce::String& removeFromComputer, int& result)
{
    const juce::ScopedLock sl (m_libraryLock);
    result = -2;

    for (auto& artist : getLocalArtists()->getChildren())
    {
        if (artist->getUuidText() != artistUuid)
            continue;

        // Each album removal takes its list out; the last one takes the artist.
        auto* collection = artist.get();

        while (! collection->getTrackLists().empty())
        {
            // Noted before the call, because removing the last album also deletes the collection,
            // and the loop's condition would then read a deleted object. With three albums this is
            // false, false, true.
            const auto last = collection->getTrackLists().size() == 1;
            removeFromLocalAlbum (collection->getTrackLists().front()->getUuidText(), removeFromComputer, result);
            result = 0;

            if (last)
                break;
        }

        // Still -2 here means the loop never ran: the artist had no albums, so no album removal
        // could take it out and it is removed directly.
        if (result != 0)
        {
            getLocalArtists()->removeItem (collection);
            result = 0;
        }

        break;
    }

    if (result == 0)
    {
        stampChanges (false, false, false, true);
        m_localChanged = 1;
        m_userPlaylistsChanged = 1;
        sendChangeMessage();
    }
}

bool OFPPlaylistManager::isAlbumList (CTrackList* list)
{
    const juce::ScopedLock sl (m_libraryLock);

    if (list == nullptr)
        return false;

    // A Tidal album id settles it wherever the list is held; otherwise the place decides, either
    // among the local albums or in a collection directly under the local artists.
    if (list->getTidalAlbumId().isNotEmpty())
        return true;

    const auto* holder = findCollectionHoldingList (list);
    return holder != nullptr && (holder == getLocalAlbums() || findChildParent (holder) == getLocalArtists());
}

// Adds a track, a list or a whole collection to a playlist. The items are gathered and the
// target's kind is judged under the library lock, while Tidal requests wait until it is released.
// `result` is -2 if nothing could be added, 0 on success and 1 if Tidal did not take the tracks.
// The caller must not hold the library lock, since the unlocking inside gives back only one level
// of it.
void OFPPlaylistManager::addItemToPlaylist (const juce::String& targetId, const juce::String& itemId, int& result)
{
    // Tidal items go to the service after the library lock is released.
    enum class TidalStep { none, addToPlaylist, replaceLocalPlaylist };
    TidalStep tidalStep = TidalStep::none;
    CTrackList* tidalTarget = nullptr;
    juce::String localName, localId;
    // Counted references, so the tracks outlive the lock even if their list is changed or deleted
    // before the requests are made.
    std::vector<CTrack::Ptr> tidalItems;

    // An album, playlist or artist of a service whose tracks were never
    // fetched has its tracks fetched first: it would add nothing.
    result = -2;
    // This has to come before the look-ups below, which then see the fetched tracks.
    loadServiceListsOf (itemId);

    // Kept in an optional so that the lock can be given up before the Tidal requests, while every
    // early return still releases it.
    std::optional<juce::ScopedLock> sl;
    sl.emplace (m_libraryLock);
    auto* target = findTrackListById (targetId);

    if (target == nullptr)
        return;

    std::vector<CTrack::Ptr> items;

    if (auto* track = findTrackByUuid (itemId))
        items.push_back (track);
    else if (auto* list = findTrackListById (itemId))
    {
        // These are references to the list's own tracks; the copies are made on appending. Sorting
        // them afterwards leaves the list's order untouched.
        for (int i = 0; i < list->getNumTracks(); ++i)
            items.push_back (list->getTrackPtr (i));

        // An album goes in by its discs' and tracks' numbers, as its page lists
        // it (its list keeps the order its files were found in); a playlist in
        // its own order.
        if (isAlbumList (list))
            std::stable_sort (items.begin(), items.end(), [] (const CTrack::Ptr& a, const CTrack::Ptr& b)
                              { return a->getDiscIndex() != b->getDiscIndex() ? a->getDiscIndex() < b->getDiscIndex() : a->TrackIndex < b->TrackIndex; });
    }
    else if (auto* collection = findCollectionById (itemId))
        for (auto& l : collection->getTrackLists())
            for (int i = 0; i < l->getNumTracks(); ++i)
                items.push_back (l->getTrackPtr (i));
    else
        return;

    // Nothing to add (an empty list, or one its service did not give) is no success.
    if (items.empty())
        return;

    // An item without a service id counts as local; Qobuz tracks carry their id in the same field.
    // One such item is enough to send the whole selection to the local companion.
    const auto hasLocal = std::any_of (items.begin(), items.end(), [] (auto& t) { return t->getTidalId().isEmpty(); });

    const auto appendCopies = [&items] (CTrackList& list) {
        // The items were gathered beforehand, so a playlist can be added to itself: ten tracks
        // become twenty, and the loop does not chase its own additions.
        for (auto& item : items)
            list.addTrack (CTrack::createCopy (item.get()));

        list.m_numTracks = list.getNumTracks();
    };

    switch (target->m_playlistId)
    {
        case 25:
        case kKindRecentlyAdded:
        {
            // Local tracks cannot join a streaming playlist: they go to its local companion.
            if (! hasLocal)
            {
                // Reached only when every item comes from a service. A single Qobuz track stops
                // the whole request, and `result` stays -2.
                const auto hasQobuz = std::any_of (items.begin(), items.end(), [] (auto& t) { return t->m_libraryLocation == kSourceQobuz; });

                if (hasQobuz || items.empty())
                    return;

                tidalStep = TidalStep::addToPlaylist;
                tidalTarget = target;
                tidalItems = items;
                break;
            }

            auto* playlists = getLocalPlaylists();
            // For "Mix" the companion is "Mix (local)". It takes over the streaming playlist's
            // tracks only when it is first made; later additions are just appended.
            auto* companion = playlists->findTrackListByName (target->getName() + " (local)");

            if (companion == nullptr)
            {
                // The companion starts as a copy of the streaming playlist,
                // whose tracks may not have been fetched yet.
                if (target->getNumTracks() == 0 && target->m_libraryLocation != kSourceLocal)
                {
                    {
                        // The lock is open during the fetch, so other threads may change the
                        // library. For this reason the target and the playlists are looked up
                        // again below, and a target that has vanished ends the request.
                        const juce::ScopedUnlock unlocked (m_libraryLock);
                        loadTidalTrackList (target, false);
                    }

                    target = findTrackListById (targetId);
                    playlists = getLocalPlaylists();

                    if (target == nullptr)
                        return;
                }

                companion = playlists->findOrCreateTrackList (target->getName() + " (local)", kKindLocalPlaylists);
                companion->m_libraryLocation = 0;

                for (int i = 0; i < target->getNumTracks(); ++i)
                    companion->addTrack (CTrack::createCopy (target->getTrack (i)));
            }

            appendCopies (*companion);
            break;
        }

        case kKindLocalPlaylists:
        {
            const auto hasQobuz = std::any_of (items.begin(), items.end(), [] (auto& t) { return t->m_libraryLocation == kSourceQobuz; });

            // An empty local playlist given only Tidal tracks becomes a Tidal playlist.
            if (target->getNumTracks() == 0 && ! hasLocal && ! hasQobuz && ! items.empty())
            {
                tidalStep = TidalStep::replaceLocalPlaylist;
                // Name and id are kept as texts because the later steps run without the lock and
                // look the list up afresh.
                localName = target->getName();
                localId = target->getUuidText();
                tidalItems = items;
                break;
            }

            appendCopies (*target);
            break;
        }

        case kKindQobuzPlaylist:
        {
            // One request per Qobuz track; the service is asked without the
            // library lock, from copies of the ids.
            const auto playlistId = target->getTidalPlaylistUuid();
            juce::StringArray trackIds;

            for (auto& item : items)
                if (item->m_libraryLocation == kSourceQobuz)
                    trackIds.add (item->getTidalId());

            // The pointer is read once, so the test and all the calls use the same hooks even if
            // it is replaced meanwhile.
            if (auto* hooks = m_qobuzHooks.load())
            {
                const juce::ScopedUnlock unlocked (m_libraryLock);

                for (const auto& trackId : trackIds)
                    hooks->addQobuzTrackToPlaylist (trackId, playlistId);
            }

            break;
        }

        default:
            return;
    }

    result = 0;

    if (tidalStep == TidalStep::none)
    {
        stampChanges (false, false, false, true);
        m_userPlaylistsChanged = 1;
        sendChangeMessage();
        return;
    }

    // The service requests run without the library lock.
    sl.reset();
    // Plain pointers for the service calls; `tidalItems` keeps the tracks alive until the method
    // returns.
    std::vector<CTrack*> tracks;

    for (auto& t : tidalItems)
        tracks.push_back (t.get());

    if (tidalStep == TidalStep::addToPlaylist)
    {
        // The service refused the tracks (or did not answer): not added.
        if (! addTracksToTidalPlaylist (tidalTarget, tracks))
            result = 1;

        return;
    }

    CTrackList* existing = nullptr;
    {
        // The lock is taken again just for the look-up in the collections and released before the
        // requests that follow.
        const juce::ScopedLock relock (m_libraryLock);
        auto* root = findOrCreateCollection (nullptr, "Tidal", kKindTidal);
        auto* mine = root->findChildByName (getCategoryName (26));

        if (mine == nullptr)
            mine = findOrCreateCollection (root, getCategoryName (26), 25);

        existing = mine->findTrackListByName (localName);
    }

    // A Tidal playlist that already bears the name receives the tracks, so no second one of that
    // name is made.
    if (existing != nullptr)
        addTracksToTidalPlaylist (existing, tracks);
    else
        createTidalPlaylistWithTracks (localName, tracks);

    // The tracks went to Tidal: a local list already gone meanwhile fails nothing.
    int deleted = 0;
    deleteLocalPlaylist (localId, deleted);
}

// `result` is written only when the track was moved, so the caller sets its own value for "not
// found" beforehand.
void OFPPlaylistManager::moveItemInLocalPlaylist (const juce::String& playlistUuid, const juce::String& trackUuid, int newIndex, int& result)
{
    const juce::ScopedLock sl (m_libraryLock);

    for (auto& list : getLocalPlaylists()->getTrackLists())
    {
        if (list->getUuidText() != playlistUuid)
            continue;

        const auto oldIndex = list->indexOfUuid (trackUuid);

        if (oldIndex < 0)
            continue;

        // The reference held here keeps the track alive between its removal and its insertion.
        auto track = list->getTrackPtr (oldIndex);
        list->removeTrack (oldIndex);
        // Towards the front the track lands one place before the index asked for.
        const auto wanted = newIndex >= oldIndex ? newIndex : newIndex - 1;
        // The index applies to the list already shortened by one. From 2 to 5 the track ends at 5;
        // from 5 to 2 it ends at 1; from 3 to 0 the wanted -1 is raised to 0, and an index past
        // the end appends.
        list->insertTrack (juce::jlimit (0, list->getNumTracks(), wanted), track);
        result = 0;
    }

    stampChanges (false, false, false, true);
    m_userPlaylistsChanged = 1;
}

// Result 0 when the user's playlist of that uuid was deleted, -2 when there is none.
void OFPPlaylistManager::deleteLocalPlaylist (const juce::String& playlistUuid, int& result)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto& lists = getLocalPlaylists()->getTrackLists();
    result = -2;

    for (auto it = lists.begin(); it != lists.end(); ++it)
    {
        if ((*it)->getUuidText() == playlistUuid)
        {
            // The list is moved out first, so the erase leaves its deletion to the message thread.
            // The return below is needed as well, since the erase invalidates `it`.
            auto removed = std::move (*it);
            lists.erase (it);
            deleteOnMessageThread (std::move (removed));
            result = 0;
            // Every open page follows a deletion as it follows a rename.
            stampChanges (false, false, false, true);
            m_userPlaylistsChanged = 1;
            sendChangeMessage();
            return;
        }
    }
}

bool OFPPlaylistManager::insertTopLevelCollection (const juce::String& name, int index)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto collection = std::make_unique<OFPPlaylistCollection> (this);
    collection->Name = name;

    // With four collections, 0 to 4 are taken as given, while -1 or 5 append instead of failing.
    if (index < 0 || index > (int) m_collections.size())
        m_collections.push_back (std::move (collection));
    else
        m_collections.insert (m_collections.begin() + index, std::move (collection));

    return true;
}

//==============================================================================
bool OFPPlaylistManager::searchLocalPlaylists (const juce::String& term, std::vector<std::unique_ptr<CTrackList>>& results)
{
    // This and the three searches below add copies to `results`, so the caller can read them after
    // the lock is released. Earlier entries stay, and the return value says whether this call
    // added any.
    const juce::ScopedLock sl (m_libraryLock);
    const auto before = results.size();

    for (auto& list : getLocalPlaylists()->getTrackLists())
    {
        if (nameContains (list->getName(), term))
        {
            auto copy = std::make_unique<CTrackList>();
            copy->copyFrom (list.get(), false, -1);
            // The copy is given the uuid of the original, so a result can be traced back to the
            // library's own list.
            copy->m_uuid = list->m_uuid;
            results.push_back (std::move (copy));
        }
    }

    return results.size() > before;
}

bool OFPPlaylistManager::searchLocalTracks (const juce::String& term, std::vector<CTrack::Ptr>& results)
{
    const juce::ScopedLock sl (m_libraryLock);
    const auto before = results.size();
    auto* tracks = getLocalTracks();

    // A track matches by its title or its artist; its album is not searched.
    for (int i = 0; i < tracks->getNumTracks(); ++i)
        if (auto* track = tracks->getTrack (i); nameContains (track->getTitle(), term) || nameContains (track->getArtist(), term))
            results.push_back (CTrack::createCopy (track));

    return results.size() > before;
}

bool OFPPlaylistManager::searchLocalAlbums (const juce::String& term, std::vector<std::unique_ptr<CTrackList>>& results)
{
    const juce::ScopedLock sl (m_libraryLock);
    const auto before = results.size();

    for (auto& list : getLocalAlbums()->getTrackLists())
    {
        if (nameContains (list->getName(), term) || nameContains (list->getDescription(), term))
        {
            auto copy = std::make_unique<CTrackList>();
            copy->copyFrom (list.get(), false, -1);
            copy->m_uuid = list->m_uuid;
            results.push_back (std::move (copy));
        }
    }

    return results.size() > before;
}

bool OFPPlaylistManager::searchLocalArtists (const juce::String& term, std::vector<std::unique_ptr<OFPPlaylistCollection>>& results)
{
    const juce::ScopedLock sl (m_libraryLock);
    const auto before = results.size();
    bool variousAdded = false;

    for (auto& artist : getLocalArtists()->getChildren())
    {
        auto matches = nameContains (artist->Name, term);

        // A "Various Artists" collection can also match through the artist of one of its albums,
        // and is then copied whole, not just that album. Once one was added this way, later ones
        // match by their own name alone.
        if (! matches && ! variousAdded && artist->Name.containsIgnoreCase ("Various Artists"))
        {
            for (auto& album : artist->getTrackLists())
                if (nameContains (album->getArtist(), term))
                    matches = variousAdded = true;
        }

        if (matches)
        {
            auto copy = std::make_unique<OFPPlaylistCollection> (this);
            copy->copyFrom (artist.get());
            results.push_back (std::move (copy));
        }
    }

    return results.size() > before;
}
