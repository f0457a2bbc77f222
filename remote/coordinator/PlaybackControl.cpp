// The playback route's operations: volume, mute, play and pause, seek, next and
// previous, repeat and shuffle, and the reads of each. The listener carries them
// out itself on the request thread; the player's list selections are handed to
// the message thread, where the player hears of them.
#include "remote/OrvaneRemoteListener.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "remote/OrvaneRemoteManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/ListenerEntry.h"
#include "remote/coordinator/MessageThreadCall.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/RequestText.h"
#include "remote/coordinator/VolumeCurve.h"
#include "remote/coordinator/RequestCodes.h"

#include <cmath>
#include <iostream>

//==============================================================================
void OrvaneRemoteListener::setVolume (int volume)
{
    ORVANE_ENTER_OR_RETURN
    auto* output = manager.getOutputStage();

    if (output == nullptr)
        return;

    auto* settings = CAppSettings::getInstance();

    // In bypass mode without device volume the request is dropped whole: no gain is stored and no
    // level is reported.
    if (settings->getBypassMode() && ! settings->getDeviceVolume())
        return;

    const auto gain = gainForVolumeLevel (volume);
    // The settings keep the gain uncapped, while the stage gets at most 0: a gain of 3 would be
    // stored as 3 and written as 0. The level reported below is therefore taken from the settings.
    settings->setMainGain ((float) gain);
    // The stage's own value never goes above 0 dB.
    writeParam (output, kMeterParamGain, juce::jmin (gain, 0.0));

    // Clients waiting on the status hear of it now, as the level reads back.
    if (auto coordinator = manager.getCoordinator())
        coordinator->getPlaybackService()->setVolumeLevel (volumeLevelForGain (settings->getMainGain()));
}

void OrvaneRemoteListener::requestVolume()
{
    ORVANE_ENTER_OR_RETURN

    if (manager.getOutputStage() == nullptr)
        return;

    // Read from the settings for the same reason as in setVolume: the stage's capped value could
    // give a lower level than the one set.
    if (auto coordinator = manager.getCoordinator())
        coordinator->getPlaybackService()->setVolumeLevel (volumeLevelForGain (CAppSettings::getInstance()->getMainGain()));
}

void OrvaneRemoteListener::setMute (bool mute)
{
    ORVANE_ENTER_OR_RETURN
    std::cout << "OR: Mute state changed " << (mute ? 1 : 0) << std::endl;

    // The value asked for is the state: 1 mutes, 0 unmutes, and asking twice
    // changes nothing the second time.
    auto* output = manager.getOutputStage();

    if (output == nullptr)
        return;

    writeParam (output, kMeterParamGainBypass, mute ? 1 : 0);

    // Reports the value asked for without reading the parameter back; requestMute reads the
    // parameter itself.
    if (auto coordinator = manager.getCoordinator())
        coordinator->getPlaybackService()->setMuteState (mute);
}

void OrvaneRemoteListener::requestMute()
{
    ORVANE_ENTER_OR_RETURN
    auto* output = manager.getOutputStage();

    if (output == nullptr)
        return;

    if (auto coordinator = manager.getCoordinator())
        coordinator->getPlaybackService()->setMuteState (readIntParam (output, kMeterParamGainBypass) != 0);
}

// Pausing only changes the play state. Playing first has the manager find the item and its list,
// then writes the state, unless the item was refused with an error text.
void OrvaneRemoteListener::playItem (PlayItemRequest& request)
{
    ORVANE_ENTER_OR_RETURN
    auto* player = manager.getFilePlayer();
    // A pause sent to a player that is not playing, even one already paused, ends as stopped. The
    // test below makes the exception for a playing one.
    auto newState = request.pause != 0 ? (int) kPlayStateStopped : (int) kPlayStatePlaying;

    // The completed state is not written as such to a player that still plays: writePlayState
    // turns it into a pause request, so the fade-out is kept.
    if (player != nullptr && request.pause != 0 && readIntParam (player, kFpPlayState) == kPlayStatePlaying)
        newState = kPlayStatePauseCompleted;
    else if (newState == kPlayStatePlaying)
    {
        const auto itemId = requestId (request.itemId);
        // The id has the form track:list, as requestPlayerStateUnchecked sends it. "a:b" gives
        // track "a" and list "b"; a plain "a" gives an empty list id, and the manager then looks
        // for a list holding the track.
        const auto trackUuid = itemId.upToFirstOccurrenceOf (":", false, false);
        const auto listId = itemId.fromFirstOccurrenceOf (":", false, false);
        juce::String error;

        if (! manager.playItemOfList (trackUuid, listId, request.item, error))
        {
            // An error text means the item was found but is not available. It is reported and the
            // method leaves at once, so the play state stays as it was. A failure without text,
            // such as a list the library does not hold, goes on to stop the player.
            if (error.isNotEmpty())
            {
                PlaybackStateInfo state;
                const auto text = error.toStdString();
                // The info holds only a pointer, so the string must live until setPlaybackState
                // has returned.
                state.error = text.c_str();

                if (auto coordinator = manager.getCoordinator())
                    coordinator->getPlaybackService()->setPlaybackState (&state);

                return;
            }

            newState = kPlayStateStopped;
            requestPlayerStateUnchecked();
        }
    }

    manager.setStreaming (false);

    // When the item is already the current one, the manager changes no selection, and this write
    // alone makes a paused player play again.
    if (player != nullptr)
        manager.setPlayStateFromRemote (*player, newState);
}

void OrvaneRemoteListener::moveTrack (const char* trackId, int position)
{
    ORVANE_ENTER_OR_RETURN
    auto* player = manager.getFilePlayer();

    if (player == nullptr)
        return;

    const PlayerQueue queue (*player);
    // An id the queue does not hold gives index -1 and no track, and the current track is used
    // instead. The track only supplies length and rate; the seek itself acts on whatever the
    // player is playing.
    auto* track = queue.get (queue.indexOfUuid (requestId (trackId)));

    if (track == nullptr)
        track = queue.current();

    if (track == nullptr)
        return;

    const auto fileRate = (double) track->m_sampleRate;
    const auto rate = (double) playbackRateOf (*track);
    auto length = (double) track->m_duration;

    // A file rate above the playback rate shortens the length by their ratio: 96000 played at
    // 48000 turns a duration of 200 into 100.
    if (fileRate > rate && rate > 0.0)
        length /= fileRate / rate;

    // The player's own seek: it moves playback also when the frame is the one
    // sought last time, which a write of "Start Sample Position" would not.
    if (length <= 0.0)
        return;

    // The target is the position's share of the total frames. With length 100, rate 48000 and
    // position 25 it is 4800000 * 0.25 = 1200000. The check above also keeps this from dividing by
    // zero.
    player->seek ((juce::int64) (std::floor (std::floor (length) * rate) * (position / length)));
    requestPlayerStateUnchecked();
}

void OrvaneRemoteListener::requestPlayerState()
{
    ORVANE_ENTER_OR_RETURN
    requestPlayerStateUnchecked();
}

// For callers that have already passed the entry macro, such as playItem and moveTrack, which end
// by reporting the new state.
void OrvaneRemoteListener::requestPlayerStateUnchecked()
{
    auto* player = manager.getFilePlayer();

    if (player == nullptr || player->getParamSet() == nullptr)
        return;

    const PlayerQueue queue (*player);
    const auto playState = readIntParam (player, kFpPlayState);

    // A paused player stays paused (3) until it plays again: only playing counts.
    PlaybackStateInfo state;
    state.state = playState == kPlayStatePlaying ? 1 : 0;

    // Declared outside the block below because the info keeps a pointer into it until the report
    // is sent.
    std::string trackId;

    if (auto* track = queue.current())
    {
        juce::String listName, listUuid;
        manager.getLibraryNowPlayingList (listName, listUuid);
        trackId = (track->getUuidText() + ":" + listUuid).toStdString();
        state.trackId = trackId.c_str();
    }

    // Both meters are read, so two prepared channels are required; with fewer, the gains keep
    // their defaults.
    if (auto* output = manager.getOutputStage(); output != nullptr && output->getNumPreparedChannels() >= 2)
    {
        state.leftGain = OrvaneRemoteManager::meterShareOf (*output, 0);
        state.rightGain = OrvaneRemoteManager::meterShareOf (*output, 1);
    }

    // Needed for the call only; this report does not send it.
    float loaded = 0.0f;
    manager.fillPlaybackTiming (state, loaded);

    if (auto coordinator = manager.getCoordinator())
        coordinator->getPlaybackService()->setPlaybackState (&state);
}

void OrvaneRemoteListener::requestMode()
{
    ORVANE_ENTER_OR_RETURN
    requestModeUnchecked();
}

void OrvaneRemoteListener::requestModeUnchecked()
{
    auto* player = manager.getFilePlayer();

    if (player == nullptr)
        return;

    if (auto coordinator = manager.getCoordinator())
        OrvaneRemoteManager::reportPlaybackModes (*coordinator, *player);
}

void OrvaneRemoteListener::setMode (int mode)
{
    ORVANE_ENTER_OR_RETURN
    auto* player = manager.getFilePlayer();

    if (player == nullptr)
        return;

    // Modes add up: 0 and then 1 leaves shuffle and repeat both on, while 3 after 1 replaces the
    // repeat value. Only 2 switches them off, and an unknown number changes nothing.
    switch (mode)
    {
        case 0: writeParam (player, kFpShuffleMode, 1); break;
        case 1: writeParam (player, kFpRepeatMode, 1); break;
        case 3: writeParam (player, kFpRepeatMode, 2); break;
        case 2:
            writeParam (player, kFpRepeatMode, 0);
            writeParam (player, kFpShuffleMode, 0);
            break;
        default: break;
    }
}

void OrvaneRemoteListener::next()
{
    ORVANE_ENTER_OR_RETURN
    auto* player = manager.getFilePlayer();

    if (player == nullptr)
        return;

    const auto current = readIntParam (player, kFpCurrentFile);
    const auto total = readIntParam (player, kFpTotalTracks);

    // Unlike the web interface's next, this ignores the last track: with 10 tracks, index 9
    // returns here. An empty queue returns too.
    if (current < 0 || current >= total - 1)
        return;

    // The index is chosen now but used later on the message thread, where playInPlayerList checks
    // it against the queue as it is by then.
    const auto index = player->getNextTrackIndex();
    manager.onMessageThread ([player, index] { playInPlayerList (*player, index); });
}

void OrvaneRemoteListener::previous()
{
    ORVANE_ENTER_OR_RETURN
    auto* player = manager.getFilePlayer();

    if (player == nullptr)
        return;

    const auto current = readIntParam (player, kFpCurrentFile);

    if (! previousRestartsTrack (*player))
    {
        // Early in the first track nothing is selected and nothing is sought, where the web
        // interface's previous would seek to 0.
        if (current > 0)
            manager.onMessageThread ([player, current] { selectInPlayerList (*player, current - 1); });
    }
    else
    {
        // The track that was current at the time of the request is selected again after the seek,
        // which also sets the list's play-now flag.
        manager.onMessageThread ([player, current]
                                 {
                                     player->seek (0);
                                     selectInPlayerList (*player, current);
                                 });
    }

    // Sent from the request thread without waiting for the message thread, so it may still
    // describe the track and position from before the change.
    requestPlayerStateUnchecked();
}
