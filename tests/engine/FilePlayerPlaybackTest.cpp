#include "tests/engine/FilePlayerTestSupport.h"

#include "audio/CKavelAudioFile.h"

using namespace FilePlayerTest;

namespace
{
// What the loader makes of a file at a playback rate: the published frames.
juce::AudioBuffer<float> loadAt (const juce::File& file, int rate)
{
    struct Count : CKavelAudioFile::KavelAudioCallback
    {
        explicit Count (juce::int64& c) : count (c) {}
        void notify (int code, juce::int64 value) override
        {
            if (code == CKavelAudioFile::kProgress)
                count = value;
        }
        juce::int64& count;
    };

    registerAudioFormats();
    juce::int64 count = 0;
    CKavelAudioFile audioFile (file.getFullPathName(), nullptr);
    EXPECT_TRUE (audioFile.open (rate, 0, 44100, false, new Count (count), 0.0));
    juce::AudioSampleBuffer* raw = nullptr;
    audioFile.readFile (&raw);
    std::unique_ptr<juce::AudioSampleBuffer> owned (raw);
    juce::AudioBuffer<float> result (owned->getNumChannels(), (int) count);
    for (int ch = 0; ch < result.getNumChannels(); ++ch)
        result.copyFrom (ch, 0, *owned, ch, 0, (int) count);
    return result;
}

// A track prepared by onSetFile starts at frame 1 (its seek to 1); one that was
// already prepared when playback began starts at frame 0.
int firstPlayedFrame (const juce::AudioBuffer<float>& out, int start, const juce::AudioBuffer<float>& track)
{
    if (start < out.getNumSamples() && out.getSample (0, start) == track.getSample (0, 1))
        return 1;
    return 0;
}

// a from frame `skip`, then b whole.
juce::AudioBuffer<float> join (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int skip)
{
    const int na = a.getNumSamples() - skip;
    juce::AudioBuffer<float> out (2, na + b.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        out.copyFrom (ch, 0, a, ch, skip, na);
        out.copyFrom (ch, na, b, ch, 0, b.getNumSamples());
    }
    return out;
}

juce::AudioBuffer<float> head (const juce::AudioBuffer<float>& a, int from, int num)
{
    juce::AudioBuffer<float> out (2, num);
    for (int ch = 0; ch < 2; ++ch)
        out.copyFrom (ch, 0, a, ch, from, num);
    return out;
}

class FilePlayerPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("fileplayer");
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    CTrackList& listOf (std::initializer_list<std::pair<juce::File, int>> files)
    {
        for (const auto& [file, rate] : files)
        {
            CTrack::Ptr t (new CTrack());
            t->setFile (file.getFullPathName());
            t->m_sampleRate = rate;
            list.addTrack (t);
        }
        return list;
    }

    // Hands the list over and lets the loader decode it whole, so that a busy
    // machine cannot make the fast device overtake the loader (which would be
    // heard as silence, not as a gap in the joined samples).
    void preload (Chain& chain)
    {
        chain.player->setPlaylist (&list, false);
        chain.player->startReadThread();
        const auto view = chain.player->getQueueView();
        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] {
            for (auto& t : view->tracks)
                if (! t->m_loaded)
                    return false;
            return true;
        }, 30000));
    }

    // A writer's play request on the prepared queue, from its first track.
    void startPreloaded (Chain& chain)
    {
        chain.player->setParam (kFpCurrentFile, 0);
        chain.player->setParam (kFpPlayState, kPlayStatePlaying);
    }

    // Plays the list from its first track until the player stops at its end.
    juce::AudioBuffer<float> playToTheEnd (Chain& chain, int expectedFrames)
    {
        preload (chain);
        VirtualOutputRecorder::start (2, expectedFrames * 4 + 4000000);
        startPreloaded (chain);
        EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
            [&] { return (int) chain.player->getParam (kFpPlayState) == kPlayStateStopped; }, 60000));
        VirtualOutputRecorder::stop();
        return VirtualOutputRecorder::getRecording();
    }

    void expectContains (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& expected, int start)
    {
        ASSERT_LE (start + expected.getNumSamples(), out.getNumSamples()) << "the tracks did not reach the output whole";
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, start + i), expected.getSample (ch, i)) << "channel " << ch << " frame " << i;
    }

    juce::File folder;
    CTrackList list;
};
} // namespace

TEST_F (FilePlayerPlaybackTest, TwoTracksOfTheSameRatePlayBackToBackWithoutReopeningTheDevice)
{
    const auto a = writeWav (folder.getChildFile ("a.wav"), 1, 44100, 2, 30000);
    const auto b = writeWav (folder.getChildFile ("b.wav"), 2, 44100, 2, 20000);
    listOf ({ { a, 44100 }, { b, 44100 } });

    Chain chain;
    ASSERT_EQ (chain.deviceRate(), 44100.0);
    VirtualAudioIODeviceType::resetOpenCount();

    const auto out = playToTheEnd (chain, 50000);
    const auto first = loadAt (a, -1);
    const int start = firstSignalFrame (out);
    expectContains (out, join (first, loadAt (b, -1), firstPlayedFrame (out, start, first)), start);
    EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), 0);
}

TEST_F (FilePlayerPlaybackTest, UpSampledTracksJoinWithoutAGapAtTheHigherRate)
{
    const auto a = writeWav (folder.getChildFile ("a.wav"), 3, 44100, 2, 30000);
    const auto b = writeWav (folder.getChildFile ("b.wav"), 4, 44100, 2, 20000);
    listOf ({ { a, 44100 }, { b, 44100 } });

    Chain chain;
    chain.player->setParam (kFpUpSample, 1);
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 700);

    preload (chain);
    VirtualOutputRecorder::start (2, 6000000);
    startPreloaded (chain);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return chain.deviceRate() == 176400.0; }, 30000));

    // Opens from here on would be a reopen between the two tracks.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([] { return VirtualOutputRecorder::getNumFramesRecorded() > 0; }, 10000));
    const auto opensWhilePlaying = VirtualAudioIODeviceType::getOpenCount();

    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] { return (int) chain.player->getParam (kFpPlayState) == kPlayStateStopped; }, 60000));
    VirtualOutputRecorder::stop();

    const auto out = VirtualOutputRecorder::getRecording();
    const auto first = loadAt (a, 176400);
    const auto second = loadAt (b, 176400);
    // Exactly the converted lengths: nothing of the converter's tail sits at the join.
    EXPECT_EQ (first.getNumSamples(), 4 * 30000);
    EXPECT_EQ (second.getNumSamples(), 4 * 20000);
    const auto segments = VirtualOutputRecorder::getSegments();
    ASSERT_FALSE (segments.empty());
    const int start = firstSignalFrame (out, (int) segments.back().firstFrame);
    EXPECT_EQ (segments.back().sampleRate, 176400.0);
    expectContains (out, join (first, second, firstPlayedFrame (out, start, first)), start);
    EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), opensWhilePlaying);
}

TEST_F (FilePlayerPlaybackTest, ARateChangeFadesSwitchesTheDeviceAndPlaysTheNextTrackAtItsRate)
{
    const auto a = writeWav (folder.getChildFile ("a.wav"), 5, 44100, 2, 20000);
    const auto b = writeWav (folder.getChildFile ("b.wav"), 6, 48000, 2, 20000);
    listOf ({ { a, 44100 }, { b, 48000 } });

    Chain chain;
    const auto out = playToTheEnd (chain, 40000);
    EXPECT_EQ (chain.deviceRate(), 48000.0);

    const auto segments = VirtualOutputRecorder::getSegments();
    ASSERT_FALSE (segments.empty());
    EXPECT_EQ (segments.back().sampleRate, 48000.0);
    const int switchedAt = (int) segments.back().firstFrame;

    // The first track plays at 44.1 kHz up to its last, faded block; the
    // second plays whole after the switch.
    const int start = firstSignalFrame (out);
    const auto first = loadAt (a, -1);
    const int skip = firstPlayedFrame (out, start, first);
    expectContains (out, head (first, skip, first.getNumSamples() - skip - 512), start);
    const int fadedBlockEnd = start + first.getNumSamples() - skip;
    ASSERT_LE (fadedBlockEnd, switchedAt);

    // Recording starts on a block boundary: the block holding the track's end
    // runs from gain 1 down to 0.
    const int blockStart = (fadedBlockEnd - 1) / 512 * 512;
    for (int frame = blockStart; frame < fadedBlockEnd; ++frame)
    {
        const float gain = 1.0f - (float) (frame - blockStart) / 512.0f;
        ASSERT_NEAR (out.getSample (0, frame), first.getSample (0, skip + frame - start) * gain, 1e-5f) << frame;
    }
    expectContains (out, loadAt (b, -1), firstSignalFrame (out, switchedAt));
}

TEST_F (FilePlayerPlaybackTest, ADeviceThatRefusesTheTrackRateIsFollowedAndTheTrackStillPlays)
{
    // Up-sampling off: the 96 kHz track asks for 96 kHz, which the device does not offer.
    const auto a = writeWav (folder.getChildFile ("a.wav"), 7, 96000, 2, 20000);
    listOf ({ { a, 96000 } });

    Chain chain ({ 44100.0, 48000.0 });
    const auto out = playToTheEnd (chain, 20000);

    EXPECT_EQ (chain.player->getDesiredRate(), (int) chain.deviceRate());
    EXPECT_NE (chain.deviceRate(), 96000.0);
    EXPECT_LT (firstSignalFrame (out), out.getNumSamples()) << "the track was never heard";
}
