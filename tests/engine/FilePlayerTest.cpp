/*
 * Renders the player on the test's own thread, block by block and without a device, and compares
 * the output with the exact samples its in-memory tracks are made of. Control runs through the
 * player's parameters: a test writes one, calls parameterChanged by hand where the change has to
 * take effect, then renders and reads back state, index and position. Since every block moves
 * playback on, expected frames are counted from the blocks rendered before. Two further groups
 * need no rendering: rules on stream address age and decoded memory, and the choice of playback
 * rate against virtual devices that offer given rates.
 */
#include "tests/engine/FilePlayerTestSupport.h"

#include "engine/CAudioFileReadThread.h"

#include <set>

using namespace FilePlayerTest;

namespace
{
// Frames per rendered block. Expected positions below are worked out in multiples of it, and
// several track lengths are chosen to end inside a block or exactly on its edge.
constexpr int kBlock = 256;

// A player without a device whose queue holds in-memory tracks and whose audio
// thread is driven by the test.
class FilePlayerBlockTest : public ::testing::Test
{
protected:
    // With the read threads stopped, samples change only when a test publishes them, so the output
    // of each block is predictable.
    void SetUp() override
    {
        player = std::make_unique<CKavelFilePlayerAudioProcessor>();
        player->stopReadThreads();
        player->setPlayConfigDetails (2, 2, 44100.0, kBlock);
    }

    // Appends to the list and does not replace it, so a test that sets a queue more than once has
    // to clear the list first. The second stop of the read threads comes after the hand-over, so
    // the test goes on without a loader whatever setPlaylist does.
    void setQueue (std::vector<CTrack::Ptr> tracks)
    {
        for (auto& t : tracks)
            list.addTrack (t);
        player->setParam (kFpCurrentFile, 0);
        player->setPlaylist (&list, true);
        player->stopReadThreads();
        // Counts only the tracks passed in, which matches the list as long as it was empty before
        // the call.
        player->setParam (kFpTotalTracks, (int) tracks.size());
        player->setParam (kFpCurrentFile, 0);
        m_rateAtDevice = 44100;
        player->prepareToPlay (44100.0, kBlock);
    }

    // Each call consumes up to 256 frames of the queue, so even a call whose result is dropped
    // moves the position. The buffer is cleared first, so that a block the player leaves untouched
    // reads as silence and not as old memory.
    juce::AudioBuffer<float> block()
    {
        juce::AudioBuffer<float> out (2, kBlock);
        out.clear();
        juce::MidiBuffer midi;
        player->processBlock (out, midi);
        return out;
    }

    int state() const { return (int) player->getParam (kFpPlayState); }

    // Declared before the player, which is handed its address: members are destroyed in reverse
    // order, so the list outlives the player.
    CTrackList list;
    std::unique_ptr<CKavelFilePlayerAudioProcessor> player;
    int m_rateAtDevice = 0;
};
} // namespace

TEST_F (FilePlayerBlockTest, NextIndexFollowsRepeatModeLastTrackAndUnavailableNext)
{
    setQueue ({ memoryTrack (1, 2, 100, 44100), memoryTrack (2, 2, 100, 44100), memoryTrack (3, 2, 100, 44100),
                memoryTrack (4, 2, 100, 44100) });
    auto view = player->getQueueView();

    // Indices count from 0, so with four tracks an expected 4 means "past the end". Row { 0, 3,
    // -1, 4, 1 }: no repeat, on the last track, gives 4 and a stop request. Row { 1, 2, 3, 0, -1
    // }: the next track, 3, is unavailable, so the search wraps round to 0. In mode 2 the current
    // index comes back, even where its neighbour is unavailable.
    struct Case
    {
        int repeat, current;
        int unavailable; // index made unavailable, -1 none
        int expected;
        int stateAfter;  // -1: unchanged (2)
    };

    // Past the end of the list without repeat the playing track is asked to stop
    // (1), which fades it out.
    const Case cases[] = {
        // An unavailable next track is passed over in every mode.
        { 0, 1, -1, 2, -1 }, { 0, 3, -1, 4, 1 }, { 0, 1, 2, 3, -1 },
        { 1, 1, -1, 2, -1 }, { 1, 3, -1, 0, -1 }, { 1, 1, 2, 3, -1 }, { 1, 2, 3, 0, -1 },
        { 2, 1, -1, 1, -1 }, { 2, 3, -1, 3, -1 }, { 2, 1, 2, 1, -1 },
        { 3, 1, -1, 2, -1 }, { 3, 3, -1, 0, -1 }, { 3, 1, 2, 3, -1 },
    };

    for (const auto& c : cases)
    {
        // The rows share the same track objects, so a flag cleared by one row has to be set again
        // before the next.
        for (auto& t : view->tracks)
            t->m_available = true;
        if (c.unavailable >= 0)
            view->tracks[(size_t) c.unavailable]->m_available = false;

        // Written for each row, because the row that runs past the end leaves a stop request
        // behind.
        player->setParam (kFpPlayState, kPlayStatePlaying);
        player->setParam (kFpRepeatMode, c.repeat);
        player->setParam (kFpCurrentFile, c.current);

        // Has to come before the state is read: asking for the next index is itself what requests
        // the stop at the end of the list.
        EXPECT_EQ (player->getNextTrackIndex(), c.expected) << "repeat " << c.repeat << " current " << c.current;
        EXPECT_EQ (state(), c.stateAfter < 0 ? kPlayStatePlaying : c.stateAfter) << "repeat " << c.repeat;
    }
}

TEST_F (FilePlayerBlockTest, ShufflePlaysTheDrawnIndexAndRepeatTrackIgnoresIt)
{
    setQueue ({ memoryTrack (1, 2, 100, 44100), memoryTrack (2, 2, 100, 44100), memoryTrack (3, 2, 100, 44100) });
    player->setPlaylist (&list, false);
    player->stopReadThreads();
    player->setParam (kFpShuffleMode, 1);
    player->setParam (kFpCurrentFile, 0);
    player->setParam (kFpRepeatMode, 1);

    // Read before getNextTrackIndex, which uses the draw up: it returns the drawn index and leaves
    // -1 in its place until the next draw.
    const int drawn = player->getNextShuffleIndex();
    ASSERT_GE (drawn, 0);
    EXPECT_EQ (player->getNextTrackIndex(), drawn);
    EXPECT_EQ (player->getNextShuffleIndex(), -1);

    player->timerCallback(); // draws again and marks the drawn track
    EXPECT_GE (player->getNextShuffleIndex(), 0);
    const auto marks = player->getPlayedMarks();
    EXPECT_EQ (marks.size(), 3u);
    EXPECT_EQ (std::count (marks.begin(), marks.end(), 1), 1);
    // A draw is waiting at this point, yet repeat mode 2 returns 0, the current index, which
    // asking for the next track never changed.
    player->setParam (kFpRepeatMode, 2);
    EXPECT_EQ (player->getNextTrackIndex(), 0);
}

// The queue was heard in order to its last track (every track marked), then
// shuffle was turned on: Next draws the others again instead of stopping.
TEST_F (FilePlayerBlockTest, ShuffleTurnedOnAfterTheQueuePlayedInOrderDrawsItsOtherTracks)
{
    setQueue ({ memoryTrack (1, 2, 100, 44100), memoryTrack (2, 2, 100, 44100), memoryTrack (3, 2, 100, 44100) });
    player->setParam (kFpRepeatMode, kRepeatOff);
    const auto view = player->getQueueView();
    for (int i = 0; i < view->size(); ++i)
        view->markPlayed (i);
    player->setParam (kFpPlayState, kPlayStatePlaying);
    player->setParam (kFpCurrentFile, 2);

    player->setParam (kFpShuffleMode, 1);
    // Called directly so that the switch to shuffle is handled before the next index is asked for,
    // without waiting for a notification.
    player->parameterChanged (kFpShuffleMode, *player->getParamSet()->getParamValue (kFpShuffleMode));

    const int next = player->getNextTrackIndex();
    // The draw is random, so either of the other two tracks is right; only the current one, 2,
    // would be wrong.
    EXPECT_TRUE (next == 0 || next == 1) << next;
    EXPECT_EQ (state(), kPlayStatePlaying);
}

TEST_F (FilePlayerBlockTest, PassThroughRequestTurnsBypassOnAndUpSamplingOff)
{
    // Up-sampling starts switched on, so that the request is seen to turn it off.
    player->setParam (kFpUpSample, 1);
    player->setParam (kFpPassThrough, 1);
    player->parameterChanged (kFpPassThrough, *player->getParamSet()->getParamValue (kFpPassThrough));
    EXPECT_TRUE ((bool) player->getParam (kFpBypassMode));
    EXPECT_FALSE ((bool) player->getParam (kFpUpSample));

    // The opposite start, bypass off and up-sampling on: a pass-through value of 0 has to leave
    // both as they are, and not apply the reverse of the request.
    player->setParam (kFpUpSample, 1);
    player->setParam (kFpBypassMode, 0);
    player->setParam (kFpPassThrough, 0);
    player->parameterChanged (kFpPassThrough, *player->getParamSet()->getParamValue (kFpPassThrough));
    EXPECT_FALSE ((bool) player->getParam (kFpBypassMode));
    EXPECT_TRUE ((bool) player->getParam (kFpUpSample));
}

TEST_F (FilePlayerBlockTest, StopRendersOneFadedBlockThenStops)
{
    setQueue ({ memoryTrack (1, 2, 44100, 44100) });
    player->setParam (kFpPlayState, kPlayStatePlaying);
    // Takes frames 0 to 255, so the faded block starts at frame 256, which is kBlock in the checks
    // below.
    const auto playing = block();
    EXPECT_EQ (playing.getSample (0, 10), sampleValue (1, 0, 10));

    player->setParam (kFpPlayState, kPlayStateStopRequested);
    const auto faded = block();
    EXPECT_EQ (state(), kPlayStateStopped);
    // A linear ramp from 1 to 0 across the block.
    EXPECT_FLOAT_EQ (faded.getSample (0, 0), sampleValue (1, 0, kBlock));
    const int i = kBlock / 2;
    // Half-way, at i = 128, the gain is 1 - 128/256 = 0.5, applied to frame 256 + 128 = 384 of the
    // track.
    EXPECT_NEAR (faded.getSample (0, i), sampleValue (1, 0, kBlock + i) * (1.0f - (float) i / kBlock), 1e-6f);
    // The ramp reaches 0 only just after the block: its last frame still has a gain of about
    // 1/256, hence the tolerance.
    EXPECT_NEAR (faded.getSample (0, kBlock - 1), 0.0f, 1e-3f);

    const auto after = block();
    EXPECT_EQ (after.getMagnitude (0, kBlock), 0.0f);
}

TEST_F (FilePlayerBlockTest, PauseFadesOutStaysPausedAndResumesOnTheNextFrame)
{
    // The player's own pause request, and a pause written as already complete
    // (as remotes and the window's transport did): both fade the last block out
    // instead of cutting the sound at full level.
    for (const int written : { (int) kPlayStatePauseRequested, (int) kPlayStatePauseCompleted })
    {
        SCOPED_TRACE (written);
        // setQueue appends, and the player keeps its position from the round before; clearing the
        // list and seeking to 0 give both rounds the same start.
        list.clear();
        setQueue ({ memoryTrack (1, 2, 44100, 44100) });
        player->seek (0);
        player->setParam (kFpPlayState, kPlayStatePlaying);
        // Two blocks take frames 0 to 511, so the fade begins at frame 512, and its middle, at
        // half gain, is frame 640.
        block();
        block();

        player->setParam (kFpPlayState, written);
        const auto faded = block();
        EXPECT_EQ (faded.getSample (0, 0), sampleValue (1, 0, 2 * kBlock)) << "the fade starts at full level";
        EXPECT_NEAR (faded.getSample (0, kBlock / 2), 0.5f * sampleValue (1, 0, 2 * kBlock + kBlock / 2), 1e-4f);
        EXPECT_NEAR (faded.getSample (0, kBlock - 1), 0.0f, 1e-3f);
        EXPECT_EQ (state(), kPlayStatePauseCompleted);

        // Paused: silence, the state and the place held.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (block().getMagnitude (0, kBlock), 0.0f);
        EXPECT_EQ (state(), kPlayStatePauseCompleted);
        // The faded block counts as played: 2 blocks at full level and 1 faded make 768, and the
        // three silent blocks add nothing. Playback therefore resumes at frame 768.
        EXPECT_EQ (player->getPlayPosition(), 3 * kBlock);

        // Resumed: the frame after the faded block, nothing lost or repeated.
        player->setParam (kFpPlayState, kPlayStatePlaying);
        const auto resumed = block();
        for (int i : { 0, 1, kBlock - 1 })
            EXPECT_EQ (resumed.getSample (0, i), sampleValue (1, 0, 3 * kBlock + i)) << i;
    }
}

TEST_F (FilePlayerBlockTest, ATrackStillLoadingPlaysWhatIsLoadedThenHoldsThenContinues)
{
    // 2560 frames long, with only the first 512 loaded: enough for exactly two blocks before the
    // player has to wait.
    auto track = memoryTrack (1, 2, 10 * kBlock, 44100, 2 * kBlock);
    setQueue ({ track });
    player->setParam (kFpPlayState, kPlayStatePlaying);

    EXPECT_EQ (block().getSample (0, 5), sampleValue (1, 0, 5));
    EXPECT_EQ (block().getSample (0, 5), sampleValue (1, 0, kBlock + 5));

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (block().getMagnitude (0, kBlock), 0.0f);
        // Running out of loaded frames must not be taken for the end of the track: the position
        // stays at 512 while silence is given.
        EXPECT_EQ (player->getPlayPosition(), 2 * kBlock);
    }

    // Once more frames are published, the next block starts at frame 512, so the wait has skipped
    // nothing.
    track->publishLoadedSamples (4 * kBlock);
    EXPECT_EQ (block().getSample (0, 5), sampleValue (1, 0, 2 * kBlock + 5));
}

TEST_F (FilePlayerBlockTest, AMonoTrackPlaysOnBothSidesAndStereoMapsOneToOne)
{
    setQueue ({ memoryTrack (1, 1, 4 * kBlock, 44100), memoryTrack (2, 2, 4 * kBlock, 44100) });
    player->setParam (kFpPlayState, kPlayStatePlaying);
    auto mono = block();
    EXPECT_EQ (mono.getSample (0, 7), sampleValue (1, 0, 7));
    EXPECT_EQ (mono.getSample (1, 7), sampleValue (1, 0, 7));

    player->setParam (kFpCurrentFile, 1);
    // Announcing the start position makes the player seek, so the second track is heard from its
    // frame 0 and not from where the mono track had got to. The stop is announced the same way
    // before playing is requested again.
    player->parameterChanged (kFpStartSamplePosition, *player->getParamSet()->getParamValue (kFpStartSamplePosition));
    player->setParam (kFpPlayState, kPlayStateStopped);
    player->parameterChanged (kFpPlayState, *player->getParamSet()->getParamValue (kFpPlayState));
    player->setParam (kFpPlayState, kPlayStatePlaying);
    auto stereo = block();
    EXPECT_EQ (stereo.getSample (0, 7), sampleValue (2, 0, 7));
    EXPECT_EQ (stereo.getSample (1, 7), sampleValue (2, 1, 7));
}

TEST_F (FilePlayerBlockTest, EqualRatesCrossGaplesslyInsideABlock)
{
    // Longer than 32 blocks, so that its last block is not ramped.
    const int firstLength = 40 * kBlock + 100;
    setQueue ({ memoryTrack (1, 2, firstLength, 44100), memoryTrack (2, 2, 4 * kBlock, 44100) });
    player->setParam (kFpPlayState, kPlayStatePlaying);

    for (int i = 0; i < 40; ++i)
        block();

    // The first track has 10340 frames and 40 blocks took 10240 of them. Its last 100 fill frames
    // 0 to 99 of this block and the second track starts at frame 100, so the block's last frame,
    // 255, is the second track's frame 155 and the position ends at 156.
    const auto crossing = block();
    EXPECT_EQ (crossing.getSample (0, 99), sampleValue (1, 0, firstLength - 1));
    EXPECT_EQ (crossing.getSample (0, 100), sampleValue (2, 0, 0));
    EXPECT_EQ (crossing.getSample (1, kBlock - 1), sampleValue (2, 1, kBlock - 101));
    EXPECT_EQ ((int) player->getParam (kFpCurrentFile), 1);
    EXPECT_EQ (player->getPlayPosition(), kBlock - 100);
}

TEST_F (FilePlayerBlockTest, AtEveryJoinTheNewIndexComesWithPositionZero)
{
    // Joins inside blocks, at a block's end and two in one block.
    setQueue ({ memoryTrack (1, 2, 3 * kBlock + 100, 44100), memoryTrack (2, 2, 3 * kBlock - 100, 44100),
                memoryTrack (3, 2, 50, 44100), memoryTrack (4, 2, 2 * kBlock, 44100) });

    // "Current File" written through a source that looks at the position the
    // moment the index changes (this thread renders the blocks, so the audio
    // thread's write reaches the source directly).
    struct Watch : juce::Value::ValueSource
    {
        juce::var getValue() const override { return value; }
        void setValue (const juce::var& v) override
        {
            // Writing the same index again is no change of track, so it is not recorded. The value
            // starts at 0, the index setQueue leaves, so the first track adds no entry either.
            if (v == value)
                return;
            // Stored before onChange runs, because the callback reads the new index from here.
            value = v;
            onChange();
            sendChangeMessage (false);
        }
        juce::var value { 0 };
        std::function<void()> onChange;
    };
    // Held by a bare pointer only until the juce::Value below takes it: value sources are
    // reference-counted, and the parameter's value then keeps it alive.
    auto* watch = new Watch();
    std::vector<std::pair<int, juce::int64>> seen;
    // Runs inside the player's own write of the index, so it catches a position that would be
    // corrected only later in the same block.
    watch->onChange = [&] { seen.emplace_back ((int) watch->value, player->getPlayPosition()); };
    player->getParamSet()->getParamValue (kFpCurrentFile)->getValueObject().referTo (juce::Value (watch));

    player->setParam (kFpPlayState, kPlayStatePlaying);
    // The joins lie at frames 868, 1536 (the end of the sixth block) and 1586, the last two
    // falling to one block. The queue is 2098 frames long, so 12 blocks, 3072 frames, run past its
    // end.
    for (int i = 0; i < 12; ++i)
        block();

    ASSERT_EQ (seen.size(), 3u);
    for (const auto& [index, position] : seen)
        EXPECT_EQ (position, 0) << "track " << index << " was reported at the position of the track before it";
}

TEST (FilePlayerLoaderRules, StreamAddressesAreRefreshedAfter1740Seconds)
{
    CTrack track;
    track.setTempStreamUrl ("http://127.0.0.1/stream");
    track.m_urlTime = 10000;

    // The limit itself still counts as fresh: an age of 1740 seconds passes and 1741 does not.
    EXPECT_FALSE (CAudioFileReadThread::needsStreamRefresh (track, 10000 + 1740));
    EXPECT_TRUE (CAudioFileReadThread::needsStreamRefresh (track, 10000 + 1741));
    EXPECT_FALSE (CAudioFileReadThread::needsStreamRefresh (track, 10000 - 5)) << "an address dated in the future is fresh";

    CTrack noAddress;
    // Without an address there is no age to judge, so a refresh is due even at time 0, unless the
    // track is marked as not available for streaming.
    EXPECT_TRUE (CAudioFileReadThread::needsStreamRefresh (noAddress, 0));
    noAddress.m_availableForStreaming = false;
    EXPECT_FALSE (CAudioFileReadThread::needsStreamRefresh (noAddress, 0));
}

TEST (FilePlayerLoaderRules, MemoryCapAllowsExactlyOneGibibyte)
{
    EXPECT_TRUE (CKavelFilePlayerAudioProcessor::isWithinMemoryCap ((juce::int64) 1 << 30));
    EXPECT_FALSE (CKavelFilePlayerAudioProcessor::isWithinMemoryCap (((juce::int64) 1 << 30) + 1));

    // Buffers are sized but never touched, so they cost address space only.
    CTrack::Ptr a (new CTrack()), b (new CTrack());
    // 2 channels of 2^27 frames at 4 bytes a sample make 2^30 bytes, exactly the cap.
    a->createSamples (2, 1 << 27); // 2^30 bytes
    EXPECT_EQ (CAudioFileReadThread::decodedBytes ({ a }), (juce::int64) 1 << 30);
    // A single sample adds 4 bytes, which shows that the sizes are summed over the tracks and that
    // the sum is what breaks the cap.
    b->createSamples (1, 1);
    EXPECT_EQ (CAudioFileReadThread::decodedBytes ({ a, b }), ((juce::int64) 1 << 30) + 4);
    EXPECT_FALSE (CKavelFilePlayerAudioProcessor::isWithinMemoryCap (CAudioFileReadThread::decodedBytes ({ a, b })));
}

//==============================================================================
namespace
{
class FilePlayerRateTest : public ::testing::Test
{
protected:
    // The order matters: the device is described before the manager opens it, and the player reads
    // the offered rates only once it is attached to that manager.
    void open (std::vector<double> rates)
    {
        VirtualDeviceDescription device;
        device.sampleRates = juce::Array<double> (rates.data(), (int) rates.size());
        VirtualAudioIODeviceType::setDeviceDescriptions ({ device });
        dm = std::make_unique<PlatformAudioDeviceManager>();
        ASSERT_EQ (dm->initialise (0, 2, nullptr, false), "");
        player = std::make_unique<CKavelFilePlayerAudioProcessor>();
        player->attachToAudioChain (nullptr, dm.get());
        player->prepareToPlay (44100.0, 512);
        player->refreshDeviceRates();
    }

    // The player goes first, as it was given a bare pointer to the device manager. The device
    // descriptions are static and would reach later tests if the defaults were not put back.
    void TearDown() override
    {
        player.reset();
        if (dm != nullptr)
            dm->closeAudioDevice();
        VirtualAudioIODeviceType::restoreDefaultDevices();
    }

    // Writes the up-sampling switch on each call, but leaves DoP as the test last set it.
    int rateFor (int sourceRate, bool up, bool mqa = false, const char* fileType = "")
    {
        CTrack t;
        t.m_sampleRate = sourceRate;
        t.m_mqa = mqa;
        t.setFileType (fileType);
        player->setParam (kFpUpSample, up);
        return player->choosePlaybackRate (&t);
    }

    std::unique_ptr<PlatformAudioDeviceManager> dm;
    std::unique_ptr<CKavelFilePlayerAudioProcessor> player;
};
} // namespace

TEST_F (FilePlayerRateTest, PlaybackRatesFollowTheUpSamplingRulesAndTheDeviceRates)
{
    open ({ 44100, 48000, 88200, 96000, 176400, 192000 });
    EXPECT_EQ (player->getDeviceMaxRate(), 192000);

    struct Case
    {
        int source;
        bool up;
        int expected;
    };
    // Up-sampling multiplies within the rate's family up to the device's maximum: 44100 x 4 =
    // 176400, 48000 x 4 = 192000. Without it an offered rate is kept and one too high is halved:
    // 352800 becomes 176400. Low rates go to 44100 or 48000, and 32000 differs by mode: 44100 with
    // up-sampling, 48000 without.
    const Case cases[] = {
        { 44100, true, 176400 }, { 48000, true, 192000 }, { 96000, true, 192000 }, { 32000, true, 44100 },
        { 22050, true, 44100 },  { 11025, true, 44100 },  { 11025, false, 44100 }, { 352800, false, 176400 },
        { 16000, false, 44100 }, { 24000, false, 44100 }, { 32000, false, 48000 },
        { 44100, false, 44100 }, { 96000, false, 96000 }, { 384000, false, 192000 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (rateFor (c.source, c.up), c.expected) << c.source << (c.up ? " up" : "");

    EXPECT_EQ (rateFor (44100, true, true), 176400) << "an MQA track counts as twice its rate";
}

TEST_F (FilePlayerRateTest, ADeviceLimitedTo48kGetsTheChainsLastRate)
{
    open ({ 44100, 48000 });
    EXPECT_EQ (player->getDeviceMaxRate(), 48000);
    EXPECT_EQ (rateFor (44100, true), 48000);
    EXPECT_EQ (rateFor (96000, true), 48000);
    EXPECT_EQ (rateFor (2822400, false, false, "DSD"), 44100) << "DSD without DoP below 96 kHz is converted to an offered rate";
    EXPECT_EQ (rateFor (32000, false), 48000) << "a rate the device lacks becomes one of its family";
    // Half of 88200 is offered, so the track stays in its family although 48000 would be the
    // higher rate.
    EXPECT_EQ (rateFor (88200, false), 44100);
}

TEST_F (FilePlayerRateTest, ADeviceThatRunsOnlyAt48kGetsEveryTrackAt48k)
{
    // How JACK runs: one rate, whatever the track.
    open ({ 48000 });
    for (const int source : { 11025, 22050, 32000, 44100, 88200, 96000 })
        for (const bool up : { false, true })
            EXPECT_EQ (rateFor (source, up), 48000) << source << (up ? " up" : "");
}

TEST_F (FilePlayerRateTest, DsdWithDopFollowsTheDeviceMaximum)
{
    open ({ 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 });
    // With DoP on, 2822400 / 16 = 176400. A "DSF" record of 88200 stands for 88200 x 32 = 2822400
    // and so gives the same 176400, with the up-sampling switch making no difference.
    player->setParam (kFpDop, 1);
    // DoP runs at the one-bit rate / 16, whatever rate the track record carries:
    // the DSD rate, or the one the folder scanner records (one-bit rate / 32).
    EXPECT_EQ (rateFor (2822400, false, false, "DSD"), 176400);
    EXPECT_EQ (rateFor (88200, false, false, "DSF"), 176400);
    EXPECT_EQ (rateFor (88200, true, false, "DSF"), 176400);
    EXPECT_EQ (rateFor (176400, false, false, "DSF"), 352800) << "DSD128 as the scanner records it";
    EXPECT_EQ (rateFor (5644800, false, false, "DSD"), 352800);
    player->setParam (kFpDop, 0);
    // With DoP off the one-bit rate no longer sets the carrier: the track runs at 352800, an
    // eighth of 2822400, and not at the 176400 it had above.
    EXPECT_EQ (rateFor (2822400, false, false, "DSD"), 352800);
}

//==============================================================================
TEST_F (FilePlayerBlockTest, EveryFrameOfATrackPlaysUnchangedWhateverItsLength)
{
    // Short tracks, a track ending inside a block and one ending on a block
    // boundary: no frame is scaled.
    for (const int frames : { 968, 3 * kBlock + 17, 4 * kBlock, 40 * kBlock + 100 })
    {
        list.clear();
        setQueue ({ memoryTrack (5, 2, frames, 44100) });
        // Without repeat the end of the track has to show as a stop, which is checked after the
        // loop.
        player->setParam (kFpRepeatMode, kRepeatOff);
        player->seek (0);
        player->setParam (kFpPlayState, kPlayStatePlaying);

        for (int start = 0; start < frames; start += kBlock)
        {
            const auto out = block();
            // Only the track's own frames are compared in its last block: of 968 frames, the
            // fourth block starts at 768 and holds 200.
            for (int i = 0; i < juce::jmin (kBlock, frames - start); ++i)
                ASSERT_EQ (out.getSample (0, i), sampleValue (5, 0, start + i)) << frames << " frames, frame " << start + i;
        }

        // A track of 4 x 256 frames ends exactly with the loop's last block, so one more block is
        // rendered before the stop is expected.
        block();
        EXPECT_EQ (state(), kPlayStateStopped) << frames;
    }
}

TEST_F (FilePlayerBlockTest, ASeekToZeroAndARepeatedSeekBothMoveThePosition)
{
    setQueue ({ memoryTrack (1, 2, 44100, 44100) });
    player->setParam (kFpPlayState, kPlayStatePlaying);
    // Moves the position to 1024, so that a seek to 0 which was ignored would show.
    for (int i = 0; i < 4; ++i)
        block();

    player->seek (0);
    EXPECT_EQ (block().getSample (0, 0), sampleValue (1, 0, 0));

    player->seek (1000);
    EXPECT_EQ (block().getSample (0, 0), sampleValue (1, 0, 1000));
    block();
    // The position has moved on by two blocks since the last seek to 1000. A seek dropped because
    // its target equals the previous one would play on from 1512.
    player->seek (1000);
    EXPECT_EQ (block().getSample (0, 0), sampleValue (1, 0, 1000)) << "the same position sought again";

    // A writer of "Start Sample Position" seeks as well, also to 0.
    block();
    player->setParam (kFpStartSamplePosition, 0);
    player->parameterChanged (kFpStartSamplePosition, *player->getParamSet()->getParamValue (kFpStartSamplePosition));
    EXPECT_EQ (block().getSample (0, 0), sampleValue (1, 0, 0));
}

TEST_F (FilePlayerBlockTest, AShufflePassPlaysEveryTrackOnceAndEndsWithoutRepeat)
{
    constexpr int numTracks = 20;
    // 818 frames, a little over three blocks and far more than one, so that a block holds at most
    // one join and no track slips by between two looks at the index.
    constexpr int frames = 3 * kBlock + 50;

    struct Case
    {
        int repeat;
        int tracksToHear;
    };

    // Without repeat, 25 tracks are asked for though only 20 exist, so the loop has to end by the
    // player stopping. With the list repeated, 45 cover two whole passes and the start of a third.
    for (const auto& c : { Case { kRepeatOff, numTracks + 5 }, Case { kRepeatList, 2 * numTracks + 5 } })
    {
        list.clear();
        std::vector<CTrack::Ptr> tracks;
        for (int i = 0; i < numTracks; ++i)
            tracks.push_back (memoryTrack (i, 2, frames, 44100));
        player->setParam (kFpShuffleMode, 1);
        player->setParam (kFpRepeatMode, c.repeat);
        setQueue (tracks);
        player->seek (0);
        player->setParam (kFpPlayState, kPlayStatePlaying);

        // A new track shows as another index or as a position that went back.
        std::vector<int> heard { 0 };
        juce::int64 lastPosition = 0;
        // Five blocks a track is more than the three to four needed, so this bound ends the loop
        // only if playback gets stuck.
        for (int blocks = 0; blocks < 5 * c.tracksToHear && state() != kPlayStateStopped && (int) heard.size() < c.tracksToHear;
             ++blocks)
        {
            block();
            const int current = (int) player->getParam (kFpCurrentFile);
            const auto position = player->getPlayPosition();
            // The position catches a track that follows itself, as may happen where one pass meets
            // the next: the index stays the same, but the position falls from above 500 to below
            // 256.
            if (current != heard.back() || position < lastPosition)
                heard.push_back (current);
            lastPosition = position;
        }
        block();

        // Checks whole passes only: with 45 tracks heard, those from 0 and from 20, while the last
        // five are left out. A track repeated within a pass makes its set smaller than 20.
        for (int pass = 0; pass + numTracks <= (int) heard.size(); pass += numTracks)
        {
            const std::set<int> distinct (heard.begin() + pass, heard.begin() + pass + numTracks);
            EXPECT_EQ ((int) distinct.size(), numTracks) << "repeat " << c.repeat << ", pass " << pass / numTracks;
        }

        if (c.repeat == kRepeatOff)
        {
            EXPECT_EQ ((int) heard.size(), numTracks);
            EXPECT_EQ (state(), kPlayStateStopped) << "a shuffled list without repeat ends after its last track";
        }
        else
        {
            EXPECT_GE ((int) heard.size(), c.tracksToHear);
            EXPECT_EQ (state(), kPlayStatePlaying);
        }
        // Stops playback before the next round clears the list and hands over a new queue.
        player->setParam (kFpPlayState, kPlayStateStopped);
    }
}
