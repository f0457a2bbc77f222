// Playing an item that a client picked: a track of a list of the library or of
// the list the player already holds.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "platform/Prompts.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/LibrarySorting.h"
#include "remote/coordinator/RequestText.h"
#include "remote/coordinator/RequestCodes.h"

namespace
{
constexpr int kItemChangePauseMs = 200;
constexpr int kRestartPauseMs = 250;

constexpr const char* kItemNotFoundError =
    "The item you have selected can not be found. Verify that the item is still in the scanned location";

// Copies of the tracks, appended: the player reads a copy without the library lock.
void appendTrackCopies (const std::vector<CTrack::Ptr>& tracks, CTrackList& to)
{
    for (const auto& track : tracks)
        to.addTrack (CTrack::createCopy (track.get()));
}
} // namespace

bool OrvaneRemoteManager::playItemOfList (const juce::String& trackUuid, const juce::String& listId, int itemKind,
                                          juce::String& error)
{
    auto* player = getFilePlayer();

    if (player == nullptr)
        return false;

    const auto choice = player->noteChoice();
    juce::String nowPlayingName, nowPlayingId;
    getLibraryNowPlayingList (nowPlayingName, nowPlayingId);
    const PlayerQueue queue (*player);

    // The list the player holds: named by its uuid, or the one holding the track.
    const auto inQueue = listId.isNotEmpty() ? (listId == nowPlayingId) : queue.indexOfUuid (trackUuid) >= 0;

    if (! inQueue || queue.size() == 0)
        return playLibraryList (trackUuid, listId, itemKind, choice, error);

    // A list item (kinds 1 and 2) plays its list from the first track unless the
    // id names the track too.
    auto index = queue.indexOfUuid (trackUuid);
    const auto kindAllowsTrack = itemKind == 0 || ((itemKind == 1 || itemKind == 2) && listId.isNotEmpty());

    if (! kindAllowsTrack || index < 0)
        index = 0;
    else if (! queue.get (index)->m_available)
    {
        error = kItemNotFoundError;
        return false;
    }

    if (queue.currentIndex == index)
        return true;

    onMessageThread ([player, index, choice]
                     {
                         if (player->takeChoice (choice))
                             selectInPlayerList (*player, index);
                     });
    return true;
}

bool OrvaneRemoteManager::playLibraryList (const juce::String& trackUuid, const juce::String& listId, int itemKind,
                                           unsigned int choice, juce::String& error)
{
    auto* player = getFilePlayer();
    auto* library = host->getPlaylistManager();

    if (library == nullptr || player == nullptr)
        return false;

    // A service's album or playlist whose tracks were never fetched is
    // fetched first: a copy of it would play nothing.
    if (listId.isNotEmpty())
        library->loadServiceListsOf (listId);

    // A copy of the list, taken under the library's lock: the player gets its own
    // tracks, whatever the library does with the list meanwhile.
    auto list = std::make_shared<CTrackList>();

    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* found = listId.isNotEmpty() ? library->findTrackListById (listId)
                                          : library->findTrackListContainingTrack (trackUuid);

        if (found == nullptr)
            return false;

        list->copyFrom (found, false, 0);
        list->m_uuid = found->m_uuid;
    }

    auto index = 0;
    const auto kindAllowsTrack = itemKind == 0 || ((itemKind == 1 || itemKind == 2) && listId.isNotEmpty());

    if (kindAllowsTrack)
    {
        const auto found = list->indexOfUuid (trackUuid);

        if (auto* track = list->getTrack (found); track != nullptr && ! track->m_available)
        {
            error = kItemNotFoundError;
            return false;
        }

        index = juce::jmax (0, found);
    }

    juce::String playingName, playingId;
    getLibraryNowPlayingList (playingName, playingId);

    if (list->getUuidText() == playingId && readIntParam (player, kFpCurrentFile) == index)
        return true;

    onMessageThread ([this, list, index, choice] { handListToPlayer (list, index, true, choice); });
    return true;
}

bool OrvaneRemoteManager::handListToPlayer (std::shared_ptr<CTrackList> list, int index, bool playNow, unsigned int choice)
{
    auto* player = getFilePlayer();
    auto* library = host->getPlaylistManager();

    if (player == nullptr || library == nullptr || ! player->takeChoice (choice))
        return false;

    // The library hands the list over and reports a Qobuz track's streaming.
    // A list left without tracks (nothing found, a service that gave none,
    // asked already on the request's thread) empties the player's list: the
    // library would ask the service again, here on the message thread.
    library->playTrackList (list->getNumTracks() > 0 ? list.get() : nullptr, index, playNow);
    handedList = std::move (list);
    return true;
}

void OrvaneRemoteManager::stopPlaybackBeforeItemChange()
{
    auto* player = getFilePlayer();

    if (player == nullptr)
        return;

    if (readIntParam (player, kFpPlayState) == kPlayStatePlaying)
    {
        writeParam (player, kFpPlayState, kPlayStateStopRequested);

        for (int i = 0; i < 1000 && readIntParam (player, kFpPlayState) == kPlayStateStopRequested && ! closing; ++i)
            juce::Thread::sleep (10);

        reportQobuzStreamingForCurrentTrack();
    }
    else
    {
        juce::Thread::sleep (kItemChangePauseMs);
    }

    streaming = false;
}

void OrvaneRemoteManager::onSetPlaybackItem (const juce::String& uuid, const juce::String& play, const juce::String& sortBy,
                                             const juce::String& reverseSort, const juce::String& parentUuid, int& status)
{
    status = 1;
    const RequestScope scope (*this);
    // The user's latest choice is the one that plays: one made while this one
    // is on its way (its list fetched, its stream address asked) replaces it.
    auto* chooser = getFilePlayer();
    const auto choice = chooser != nullptr ? chooser->noteChoice() : 0u;
    auto toPlay = std::make_shared<CTrackList>();
    auto isCopy = false;

    if (auto* library = host->getPlaylistManager())
    {
        // A service's album, playlist or artist whose tracks were never fetched
        // is fetched before it is copied (the service is not asked under the
        // library lock).
        if (parentUuid.isNotEmpty())
            library->loadServiceListsOf (parentUuid);

        library->loadServiceListsOf (uuid);
        const juce::ScopedLock lock (library->getLibraryLock());
        CTrackList* found = parentUuid.isNotEmpty() ? library->findTrackListById (parentUuid) : nullptr;

        if (found == nullptr)
            found = library->findTrackListById (uuid);

        if (found == nullptr)
        {
            found = library->findTrackListContainingTrack (uuid);

            // The local tracks play in the order the client was shown them: the
            // list of the last page, shared with the pages still reading it, is
            // copied so nothing changes it. Its tracks are the library's, which
            // page requests write (a look-up of a track's pictures), so they are
            // copied here, under the library lock, not later by the player.
            if (found != nullptr && (found->m_playlistId == kKindMyTracks || found->m_playlistId == kKindLocalTracks))
            {
                auto browse = getBrowseList();

                if (browse != nullptr && browse->indexOfUuid (uuid) >= 0)
                {
                    appendTrackCopies (browse->getTrackVector(), *toPlay);
                    toPlay->m_uuid = browse->m_uuid;
                    found = nullptr;
                }
            }
        }

        if (found != nullptr)
        {
            toPlay->copyFrom (found, false, 0);
            toPlay->m_uuid = found->m_uuid;
            isCopy = true;
        }
        else if (toPlay->getNumTracks() == 0)
        {
            if (auto* collection = library->findCollectionById (uuid))
            {
                for (const auto& list : collection->getTrackLists())
                    appendTrackCopies (list->getTrackVector(), *toPlay);

                toPlay->m_uuid = collection->m_uuid;
            }
        }
    }

    // A Qobuz album or playlist the library holds without its tracks is filled
    // from the service (the copy; the service is not asked under the library lock).
    if (toPlay->getNumTracks() == 0 && toPlay->m_libraryLocation == kSourceQobuz)
        loadQobuzTrackListTracks (*toPlay);

    // The list plays in the order its page shows: the sort the client names, else
    // the one the list was last paged in. The index below is taken in that order.
    if (isCopy)
    {
        const auto kind = readLeadingInt (sortBy);

        if (kind > 0)
            sortForPlayback (*toPlay, kind, readFlag (reverseSort));
        else
            sortForPlayback (*toPlay, toPlay->rememberedSortKind, toPlay->rememberedSortReverse);
    }

    const auto index = juce::jmax (0, toPlay->indexOfUuid (uuid));

    // A newer choice arrived while this one's list came: that one plays, and
    // this one does not stop it.
    if (chooser != nullptr && ! chooser->isLatestChoice (choice))
    {
        status = 0;
        return;
    }

    stopPlaybackBeforeItemChange();

    auto* player = getFilePlayer();

    if (player == nullptr)
        return;

    const auto current = readIntParam (player, kFpCurrentFile);
    juce::String listName, playingUuid;
    getLibraryNowPlayingList (listName, playingUuid);
    status = 0;

    auto start = false;

    if (pendingPlayState.load() == -1 && play == "1")
    {
        juce::Thread::sleep (kRestartPauseMs);
        start = true;
    }
    else if (current == index && toPlay->getUuidText() == playingUuid)
    {
        return;
    }

    auto* track = toPlay->getTrack (index);

    if (track != nullptr && track->m_libraryLocation == kSourceLocal && ! juce::File (track->getFile()).existsAsFile())
    {
        // The box waits for the user on the message thread; the request does not.
        juce::MessageManager::callAsync ([] { Prompts::showWarning ("Can not play track. File does not exist.", {}); });

        // The pages say it too, with what to do about it.
        const auto folder = juce::File (track->getFile()).getParentDirectory();
        const auto error = ("\"" + track->getTitle() + "\" cannot be played: its file is missing from "
                            + folder.getFullPathName()
                            + (folder.isDirectory() ? juce::String (". Add the folder that holds it again.")
                                                    : juce::String (". Connect the drive that holds this folder, or add the music's new folder."))).toStdString();
        PlaybackStateInfo state;
        state.error = error.c_str();

        if (auto coordinator = getCoordinator())
            coordinator->getPlaybackService()->setPlaybackState (&state);

        return;
    }

    onMessageThread ([this, toPlay, index, choice, start] { handListToPlayer (toPlay, index, start, choice); });
}
