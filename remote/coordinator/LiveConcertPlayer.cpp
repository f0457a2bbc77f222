// The live-concert pages' player commands: a stream address becomes a track of
// the player's own list, which they then play, pause and poll.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "app/RecentlyPlayedReporter.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"

#include <iostream>

namespace
{
// An http or https address with a host: "scheme://host...".
bool isStreamAddress (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    return (scheme == "http" || scheme == "https") && address.contains ("://")
           && juce::URL (address).getDomain().isNotEmpty();
}

// A stream that could not be fetched, or that broke off part-way: played again,
// it is fetched anew.
bool streamFailed (const CTrack& track)
{
    return track.m_loadFailed.load() || track.m_streamFault.load() == CTrack::kStreamFaultCut;
}

juce::String playStateReply (int state)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("playState", state);
    return juce::JSON::toString (juce::var (object), true);
}
} // namespace

void OrvaneRemoteManager::storePlayerReply (const juce::String& json)
{
    if (auto server = getCoordinator())
        server->getLibraryService()->setPlayerState (json.toRawUTF8());
}

void OrvaneRemoteManager::onPlayerSetItem (const juce::String& streamUrl, const juce::String& trackId,
                                           const juce::String& queue, const juce::String& artist,
                                           const juce::String& album, const juce::String& title,
                                           const juce::String& artwork, int& status)
{
    status = 0;
    auto* player = getFilePlayer();
    auto* library = host->getPlaylistManager();

    if (player == nullptr)
        return;

    // The player opens what it is given: only web addresses are taken, and the
    // page is told of one that is not.
    if (trackId.isNotEmpty() && ! isStreamAddress (streamUrl))
    {
        status = 1;
        return;
    }

    // The library makes the stream track and hands it to the player.
    if (library == nullptr || library->getFilePlayer() != player)
    {
        status = 1;
        return;
    }

    onMessageThread ([=] { library->playLyvoStream (streamUrl, trackId, queue, artist, album, title, artwork); });
}

void OrvaneRemoteManager::onPlayerPlay (const juce::String& playState, const juce::String& itemId, int& status)
{
    auto* player = getFilePlayer();

    if (! host->isStartupComplete() || player == nullptr)
    {
        status = 1;
        return;
    }

    status = 0;

    if (playState == "0")
    {
        pendingPlayState = -1;
        player->stopAndWait();
        streaming = false;
        writeParam (player, kFpStartSamplePosition, 1);
        return;
    }

    if (playState != "2")
        return;

    const PlayerQueue queue (*player);
    const auto index = queue.indexOfServiceId (itemId);

    if (readIntParam (player, kFpPlayState) == kPlayStatePlaying)
        return;

    if (index < 0)
    {
        storePlayerReply (playStateReply (0));
        streaming = false;
        return;
    }

    if (queue.currentIndex == index && ! streamFailed (*queue.get (index)))
        setPlayStateFromRemote (*player, kPlayStatePlaying);
    else
    {
        // Playing another item (or a stream that failed, which is then fetched
        // again) is this remote's change of the play state too.
        pendingPlayState = -1;
        onMessageThread ([player, index]
                         {
                             if (auto* playing = listParam (player->getPlayList(), kPlayingTrack))
                                 playing->setValue (index);

                             player->setParam (kFpCurrentFile, index);
                             selectInPlayerList (*player, index);
                         });
    }

    storePlayerReply (playStateReply (2));
    streaming = true;
}

void OrvaneRemoteManager::onPlayerPause (int& status)
{
    std::cerr << "Streaming: handlePlayerPause\n";

    if (! host->isStartupComplete())
    {
        status = 1;
        return;
    }

    status = 0;
    auto* player = getFilePlayer();
    streaming = player == nullptr || readIntParam (player, kFpPlayState) != kPlayStatePlaying;

    // Without a player there is nothing to pause; the reply says so.
    if (player == nullptr)
    {
        storePlayerReply (playStateReply (0));
        return;
    }

    setPlayStateFromRemote (*player, kPlayStatePauseCompleted);
    storePlayerReply (playStateReply (kPlayStatePauseCompleted));
}

void OrvaneRemoteManager::onPlayerHeartBeat (int& status)
{
    status = 0;

    if (! host->isStartupComplete())
        return;

    auto* outer = new juce::DynamicObject();
    auto* player = getFilePlayer();

    if (player != nullptr && player->getParamSet() != nullptr)
    {
        PlaybackStateInfo record;
        float loaded = 0.0f;
        fillPlaybackTiming (record, loaded);

        auto* inner = new juce::DynamicObject();
        inner->setProperty ("playState", readIntParam (player, kFpPlayState));
        inner->setProperty ("playPosition", (double) record.elapsed);
        inner->setProperty ("trackLength", (double) record.duration);
        inner->setProperty ("buffered", (double) loaded);

        const PlayerQueue queue (*player);

        if (auto* track = queue.current())
        {
            inner->setProperty ("trackId", track->getTidalId());
            inner->setProperty ("adec", juce::var (new juce::DynamicObject()));
            // The page says it when the player stops on such a stream; a page
            // opened after the stop learns here why the track did not play, in
            // the words the pages open then were given.
            if (streamFailed (*track))
            {
                inner->setProperty ("streamFailed", true);
                inner->setProperty ("error", RecentlyPlayedReporter::couldNotPlayMessage (*track, true));
            }
        }

        outer->setProperty ("playState", juce::var (inner));
    }

    storePlayerReply (juce::JSON::toString (juce::var (outer), true));
}

void OrvaneRemoteManager::onPlayerPing (int& status)
{
    status = 0;

    if (! host->isStartupComplete())
        return;

    auto* object = new juce::DynamicObject();
    object->setProperty ("ping", 1);
    storePlayerReply (juce::JSON::toString (juce::var (object), true));
}
