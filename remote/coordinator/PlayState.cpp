// The web interface's play state: reading it (with the native transport's
// pending state, reported once) and setting it, with previous and next.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/RequestText.h"
#include "remote/coordinator/RequestCodes.h"

namespace
{
// Previous and next are commands, not states: onSetPlayState catches both numbers before anything
// is written to the play state parameter.
constexpr int kPreviousState = 5;
constexpr int kNextState = 6;
} // namespace

// A state set here is newer than one still waiting in pendingPlayState. The waiting one is cleared
// first, or the next onGetPlayState would write it over this one.
void OrvaneRemoteManager::setPlayStateFromRemote (CKavelFilePlayerAudioProcessor& player, int state)
{
    pendingPlayState = -1;
    writePlayState (player, state);
}

void OrvaneRemoteManager::writePlayState (CKavelFilePlayerAudioProcessor& player, int state)
{
    // A pause asked of a playing player is the player's own pause: it fades the
    // last block out and then reports the pause as complete.
    if (state == kPlayStatePauseCompleted && readIntParam (&player, kFpPlayState) == kPlayStatePlaying)
        state = kPlayStatePauseRequested;

    writeParam (&player, kFpPlayState, state);
}

// Reading is not passive: a pending state is written to the player here. Without a player, status
// stays 1 and no reply is sent.
void OrvaneRemoteManager::onGetPlayState (int& status)
{
    status = 1;
    auto* player = getFilePlayer();

    if (player == nullptr)
        return;

    auto playState = readIntParam (player, kFpPlayState);
    // Taking the value and resetting it to -1 is one atomic step, so two requests at the same time
    // cannot both apply it.
    const auto pending = pendingPlayState.exchange (-1);

    if (pending != -1)
    {
        writePlayState (*player, pending);
        // The reply carries the state as it was asked for. A completed pause pending on a playing
        // player is written as a pause request, yet reported as completed.
        playState = pending;
    }

    const PlayerQueue queue (*player);
    auto position = (double) (juce::int64) readParam (player, kFpSamplePosition);

    // Frames become seconds at the track's playback rate: 441000 frames at 44100 give 10.0. The
    // lower bound of 1 keeps a rate of 0 from dividing.
    if (auto* track = queue.current())
        position /= juce::jmax (1, playbackRateOf (*track));

    juce::String listName, listUuid;
    getLibraryNowPlayingList (listName, listUuid);

    juce::String trackName, trackUuid;
    // The name and uuid follow the list's selection, while the position above uses the player's
    // current file. The two can differ until the player takes up a new selection.
    const auto selected = (int) listParamValue (player->getPlayList(), kSelectedTrack);

    if (auto* track = queue.get (selected))
    {
        trackName = track->getTitle();
        trackUuid = track->getUuidText();
    }

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("playState", playState);
    reply->setProperty ("playPosition", position);
    reply->setProperty ("trackLength", (int) (juce::int64) readParam (player, kFpTrackLength));
    reply->setProperty ("totalTracks", readIntParam (player, kFpTotalTracks));
    reply->setProperty ("currentPlaylistName", listName);
    reply->setProperty ("currentPlaylistUuid", listUuid);
    reply->setProperty ("currentTrackName", trackName);
    reply->setProperty ("currentTrackUuid", trackUuid);
    reply->setProperty ("adec", juce::var (new juce::DynamicObject()));

    if (auto server = getCoordinator())
        server->getLibraryService()->setPlayState (juce::JSON::toString (juce::var (reply), true).toRawUTF8());

    status = 0;
}

// Status 0 means the request was accepted, not that it is done: list changes run later on the
// message thread. Empty text or a missing player leaves it at 1.
void OrvaneRemoteManager::onSetPlayState (const juce::String& state, int& status)
{
    status = 1;
    auto* player = getFilePlayer();

    if (state.isEmpty() || player == nullptr)
        return;

    const auto requested = readLeadingInt (state);
    const auto current = readIntParam (player, kFpCurrentFile);

    if (requested == kPreviousState)
    {
        const auto restart = previousRestartsTrack (*player);

        // Early in the third track (index 2) this selects index 1. Early in the first track there
        // is nothing before it, so the other branch only seeks to 0, without selecting the track
        // again.
        if (! restart && current > 0)
            onMessageThread ([player, current] { selectInPlayerList (*player, current - 1); });
        else
            onMessageThread ([player, current, restart]
                             {
                                 player->seek (0);

                                 if (restart)
                                     selectInPlayerList (*player, current);
                             });
    }
    else if (requested == kNextState)
    {
        const auto total = readIntParam (player, kFpTotalTracks);

        // The last track passes this test too. If the next index then lies outside the queue,
        // playInPlayerList stops the player and rewinds it.
        if (current >= 0 && current < total)
        {
            const auto index = player->getNextTrackIndex();
            onMessageThread ([player, index] { playInPlayerList (*player, index); });
        }
    }
    else
    {
        setPlayStateFromRemote (*player, requested);
    }

    status = 0;
}
