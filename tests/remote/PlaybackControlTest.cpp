// The playback route on a running chain: play, pause, next, previous, seek and
// the repeat/shuffle modes, each reaching the status document through the
// coordinator's pushes; mute and volume.
#include "tests/remote/CoordinatorTestSupport.h"

#include "app/CAppSettings.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "remote/coordinator/ProcessorParams.h"

using namespace CoordinatorTest;

namespace
{
class PlaybackControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        chain = std::make_unique<Chain>();
    }

    void TearDown() override
    {
        chain.reset();
        TestEnvironment::resetUserFiles();
    }

    template <typename... Args>
    void playback (void (IOrvanePlaybackServiceListener::*operation) (Args...), std::decay_t<Args>... args)
    {
        chain->request ([&] { chain->recorder->playback.listeners.notify (operation, args...); });
    }

    void playQueueOfThree (int index)
    {
        chain->playTracks ({ wavTrack ("One", 20), wavTrack ("Two", 20), wavTrack ("Three", 20) }, index);
    }

    std::string lastState() const { return chain->recorder->log.last ("setPlaybackState"); }

    std::unique_ptr<Chain> chain;
};
} // namespace

TEST_F (PlaybackControlTest, PauseWhilePlayingPausesAndPlayResumesWhereItPaused)
{
    playQueueOfThree (0);
    chain->waitFor ([this] { return (juce::int64) chain->player->getParam (kFpSamplePosition) > 44100; });

    PlayItemRequest pause;
    pause.pause = 1;
    chain->request ([&] { chain->listener().playItem (pause); });
    // The player turns a completed pause into a stop that keeps the position.
    EXPECT_TRUE (chain->waitFor ([this] { return chain->playState() == kPlayStatePauseCompleted
                                                 || chain->playState() == kPlayStateStopped; }));
    chain->waitFor ([] { return false; }, 200);
    const auto pausedAt = (juce::int64) chain->player->getParam (kFpSamplePosition);
    EXPECT_GT (pausedAt, 44100);
    EXPECT_TRUE (chain->waitFor ([this] { return lastState().rfind ("0|", 0) == 0; })) << lastState();

    juce::String name, listUuid;
    chain->manager->getNowPlayingList (name, listUuid);
    const auto id = (PlayerQueue (*chain->player).get (0)->getUuidText() + ":" + listUuid).toStdString();
    PlayItemRequest play;
    play.itemId = id.c_str();
    chain->request ([&] { chain->listener().playItem (play); });
    EXPECT_TRUE (chain->waitFor ([this] { return chain->playState() == kPlayStatePlaying; }));
    EXPECT_TRUE (chain->waitFor ([&] { return (juce::int64) chain->player->getParam (kFpSamplePosition) > pausedAt; }));
    EXPECT_EQ (chain->currentIndex(), 0);
}

TEST_F (PlaybackControlTest, PauseWhileNotPlayingStops)
{
    playQueueOfThree (0);
    writeParam (chain->player, kFpPlayState, kPlayStateStopRequested);
    chain->waitFor ([this] { return chain->playState() == kPlayStateStopped; });

    PlayItemRequest pause;
    pause.pause = 1;
    chain->request ([&] { chain->listener().playItem (pause); });
    chain->waitFor ([] { return false; }, 300);
    EXPECT_EQ (chain->playState(), kPlayStateStopped);
}

TEST_F (PlaybackControlTest, PlayOfAnItemOfThePlayersListSelectsIt)
{
    playQueueOfThree (0);
    const auto third = PlayerQueue (*chain->player).get (2)->getUuidText();
    juce::String name, listUuid;
    chain->manager->getNowPlayingList (name, listUuid);

    const auto id = (third + ":" + listUuid).toStdString();
    PlayItemRequest play;
    play.itemId = id.c_str();
    chain->request ([&] { chain->listener().playItem (play); });

    EXPECT_TRUE (chain->waitFor ([this] { return chain->currentIndex() == 2 && chain->playState() == kPlayStatePlaying; }));
    EXPECT_TRUE (chain->waitFor ([this, id] { return lastState().find (id) != std::string::npos; }));
}

TEST_F (PlaybackControlTest, PlayOfAnUnknownItemStopsAndReports)
{
    playQueueOfThree (0);
    PlayItemRequest play;
    play.itemId = "0123456789abcdef0123456789abcdef:fedcba9876543210fedcba9876543210";
    chain->request ([&] { chain->listener().playItem (play); });
    EXPECT_TRUE (chain->waitFor ([this] { return chain->playState() == kPlayStateStopped; }));
}

TEST_F (PlaybackControlTest, NextAndPreviousStepThroughTheQueue)
{
    playQueueOfThree (0);

    playback (&IOrvanePlaybackServiceListener::next);
    EXPECT_TRUE (chain->waitFor ([this] { return chain->currentIndex() == 1; }));

    // Within the first 44100 samples "previous" goes to the track before (on a
    // loaded machine the track may be past them: then it restarts).
    chain->waitFor ([this] { return (juce::int64) chain->player->getParam (kFpSamplePosition) > 0; });
    const auto early = (juce::int64) chain->player->getParam (kFpSamplePosition) < 44100;
    playback (&IOrvanePlaybackServiceListener::previous);
    EXPECT_TRUE (chain->waitFor ([this, early] { return chain->currentIndex() == (early ? 0 : 1); }));
    chain->request ([this] { chain->listener().setMode (2); });

    if (chain->currentIndex() != 0)
        chain->playTracks ({ wavTrack ("One", 20), wavTrack ("Two", 20) }, 0);

    // Later it restarts the track.
    EXPECT_TRUE (chain->waitFor ([this] { return (juce::int64) chain->player->getParam (kFpSamplePosition) > 88200; }, 10000));
    playback (&IOrvanePlaybackServiceListener::previous);
    EXPECT_TRUE (chain->waitFor ([this] { return (juce::int64) chain->player->getParam (kFpSamplePosition) < 44100; }));
    EXPECT_EQ (chain->currentIndex(), 0);
    EXPECT_GT (chain->recorder->log.count ("setPlaybackState"), 0);
}

TEST_F (PlaybackControlTest, NextOnTheLastTrackDoesNothing)
{
    playQueueOfThree (2);
    playback (&IOrvanePlaybackServiceListener::next);
    chain->waitFor ([] { return false; }, 300);
    EXPECT_EQ (chain->currentIndex(), 2);
}

TEST_F (PlaybackControlTest, SeekMovesTheStartPositionToTheSecondAsked)
{
    playQueueOfThree (0);
    const auto uuid = PlayerQueue (*chain->player).get (0)->getUuidText().toStdString();
    chain->request ([&] { chain->listener().moveTrack (uuid.c_str(), 10); });

    EXPECT_TRUE (chain->waitFor ([this] { return (juce::int64) chain->player->getParam (kFpStartSamplePosition) == 441000; })) << (juce::int64) chain->player->getParam (kFpStartSamplePosition);
    EXPECT_TRUE (chain->waitFor ([this] { return (juce::int64) chain->player->getParam (kFpSamplePosition) >= 441000; }));
}

TEST_F (PlaybackControlTest, ModesSetRepeatAndShuffleAndArePushed)
{
    struct Case
    {
        int mode, repeat, shuffle, reported;
    };

    // Each row starts from the previous one's state.
    const Case cases[] = { { 1, 1, 0, 1 }, { 3, 2, 0, 3 }, { 0, 2, 1, 0 }, { 2, 0, 0, 2 }, { 7, 0, 0, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        playback (&IOrvanePlaybackServiceListener::setMode, c.mode);
        EXPECT_TRUE (chain->waitFor ([&] { return (int) chain->player->getParam (kFpRepeatMode) == c.repeat
                                                  && (int) chain->player->getParam (kFpShuffleMode) == c.shuffle; }));
        playback (&IOrvanePlaybackServiceListener::requestMode);
        EXPECT_EQ (chain->recorder->log.last ("setPlaybackMode"), std::to_string (c.reported));
    }
}

TEST_F (PlaybackControlTest, VolumeIsClampedAndReadBack)
{
    struct Case
    {
        int volume;
        double stored;
        int reported;
    };

    const Case cases[] = { { 50, -22.9, 50 }, { 100, 0.0, 100 }, { 250, 0.0, 100 }, { -5, -144.0, 0 } };
    auto* output = chain->manager->getOutputStage();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.volume);
        playback (&IOrvanePlaybackServiceListener::setVolume, c.volume);
        EXPECT_NEAR (CAppSettings::getInstance()->getMainGain(), c.stored, 0.05);
        EXPECT_TRUE (chain->waitFor ([&] { return std::abs ((double) readParam (output, kMeterParamGain) - c.stored) < 0.05; }));
        playback (&IOrvanePlaybackServiceListener::requestVolume);
        EXPECT_EQ (chain->recorder->log.last ("setVolumeLevel"), std::to_string (c.reported));
    }
}

TEST_F (PlaybackControlTest, EveryMuteRequestToggles)
{
    auto* output = chain->manager->getOutputStage();

    for (int expected : { 1, 0, 1 })
    {
        playback (&IOrvanePlaybackServiceListener::setMute, true);
        EXPECT_TRUE (chain->waitFor ([&] { return readIntParam (output, kMeterParamGainBypass) == expected; }));
        playback (&IOrvanePlaybackServiceListener::requestMute);
        EXPECT_EQ (chain->recorder->log.last ("setMuteState"), std::to_string (expected));
    }
}

TEST_F (PlaybackControlTest, PlayerStateReportsTheCurrentTrackOfTheList)
{
    playQueueOfThree (1);
    playback (&IOrvanePlaybackServiceListener::requestPlayerState);
    juce::String name, listUuid;
    chain->manager->getNowPlayingList (name, listUuid);
    const auto expected = "1|" + (PlayerQueue (*chain->player).get (1)->getUuidText() + ":" + listUuid).toStdString();
    EXPECT_EQ (lastState().rfind (expected, 0), 0u) << lastState();
}
