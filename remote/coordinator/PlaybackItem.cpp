// Playing an item that a client picked: a track of a list of the library or of
// the list the player already holds.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"
#include "library/OFPPlaylistManager.h"
#include "remote/coordinator/CoordinatorHost.h"

namespace
{
constexpr const char* kItemNotFoundError =
    "The item you have selected can not be found. Verify that the item is still in the scanned location";
} // namespace

bool OrvaneRemoteManager::playItemOfList (const juce::String& trackUuid, const juce::String& listId, int itemKind,
                                          juce::String& error)
{
    auto* player = getFilePlayer();

    if (player == nullptr)
        return false;

    juce::String nowPlayingName, nowPlayingId;
    getNowPlayingList (nowPlayingName, nowPlayingId);
    const PlayerQueue queue (*player);

    // The list the player holds: named by its uuid, or the one holding the track.
    const auto inQueue = listId.isNotEmpty() ? (listId == nowPlayingId) : queue.indexOfUuid (trackUuid) >= 0;

    if (! inQueue || queue.size() == 0)
        return playLibraryList (trackUuid, listId, itemKind, error);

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

    onMessageThread ([player, index] { selectInPlayerList (*player, index); });
    return true;
}

bool OrvaneRemoteManager::playLibraryList (const juce::String& trackUuid, const juce::String& listId, int itemKind,
                                           juce::String& error)
{
    auto* player = getFilePlayer();
    auto* library = host->getPlaylistManager();

    if (library == nullptr || player == nullptr)
        return false;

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
    getNowPlayingList (playingName, playingId);

    if (list->getUuidText() == playingId && readIntParam (player, kFpCurrentFile) == index)
        return true;

    onMessageThread ([this, player, list, index]
                     {
                         startPlayerList (*player, list, index);
                         refreshNowPlayingList();
                     });
    return true;
}
