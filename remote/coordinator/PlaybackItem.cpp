// Playing an item that a client picked: a track of a list of the library or of
// the list the player already holds.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"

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
        return false;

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
