// Reads of the player's queue and its selection.
#include "remote/coordinator/PlayerQueue.h"

#include "app/KavelConstants.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/RequestCodes.h"

PlayerQueue::PlayerQueue (const CKavelFilePlayerAudioProcessor& player)
    : view (player.getQueueView()), currentIndex (readIntParam (&player, kFpCurrentFile))
{
}

int PlayerQueue::indexOfUuid (const juce::String& uuid) const
{
    for (int i = 0; i < size(); ++i)
        if (get (i)->getUuidText() == uuid)
            return i;

    return -1;
}

int PlayerQueue::indexOfServiceId (const juce::String& id) const
{
    for (int i = 0; i < size(); ++i)
        if (get (i)->getTidalId() == id)
            return i;

    return -1;
}

int playbackRateOf (const CTrack& track) noexcept
{
    return track.getPlaybackRate();
}

bool previousRestartsTrack (const CKavelFilePlayerAudioProcessor& player)
{
    // The position counts frames at the rate the track plays at.
    const PlayerQueue queue (player);
    auto rate = queue.current() != nullptr ? (double) playbackRateOf (*queue.current()) : 0.0;

    if (rate <= 0.0)
        rate = player.getDeviceRate();

    if (rate <= 0.0)
        rate = 44100.0;

    // The player's own position, not its "Sample Position": that follows at the
    // timer's tick, and until then still holds the place a seek left or the end
    // of the track that just gave way to the next.
    return (double) player.getPositionWithSeek() >= kPreviousRestartSeconds * rate;
}

void selectInPlayerList (CKavelFilePlayerAudioProcessor& player, int index)
{
    auto& list = player.getPlayList();

    if (auto* playNow = listParam (list, kSelectedTrackPlayNow))
        playNow->setValue (1);

    if (auto* selected = listParam (list, kSelectedTrack))
        selected->setValue (index);

    list.sendChangeMessage();
}

void playInPlayerList (CKavelFilePlayerAudioProcessor& player, int index)
{
    if (juce::isPositiveAndBelow (index, PlayerQueue (player).size()))
    {
        selectInPlayerList (player, index);
        return;
    }

    player.stopAndWait();
    player.seek (0);
}
