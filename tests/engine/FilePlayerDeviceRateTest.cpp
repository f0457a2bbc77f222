// The file player against devices that refuse rates: every track plays at a rate
// the device offers, after one device start at most, also when settings change
// while it plays, and DSD over PCM reaches the device untouched.
#include "tests/engine/FilePlayerTestSupport.h"

#include "app/AppState.h"

#include <atomic>
#include <thread>

using namespace FilePlayerTest;

namespace
{
// A track converted to another rate, at a loaded machine's pace in a sanitizer
// build (where the converter runs many times slower), before it plays on.
constexpr int kConvertingWaitMs = 120000;

class FilePlayerDeviceRateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("fileplayer-rates");
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    // The frames recorded since the device last started (all of them when it did
    // not start while recording).
    static juce::AudioBuffer<float> lastSegment (double expectedRate)
    {
        const auto out = VirtualOutputRecorder::getRecording();
        const auto segments = VirtualOutputRecorder::getSegments();
        if (segments.empty())
            return out;
        EXPECT_EQ (segments.back().sampleRate, expectedRate);
        const int from = (int) segments.back().firstFrame;
        juce::AudioBuffer<float> result (2, out.getNumSamples() - from);
        for (int ch = 0; ch < 2; ++ch)
            result.copyFrom (ch, 0, out, ch, from, result.getNumSamples());
        return result;
    }

    static int countSignalFrames (const juce::AudioBuffer<float>& out)
    {
        int n = 0;
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (0, i)) > 1.0e-6f)
                ++n;
        return n;
    }

    juce::File folder;
    CTrackList list;
};

struct RefusedRateCase
{
    std::vector<double> deviceRates;
    int sourceRate;
    double expectedRate;
};

class FilePlayerRefusedRateTest : public FilePlayerDeviceRateTest,
                                  public ::testing::WithParamInterface<RefusedRateCase>
{
};
} // namespace

// Up-sampling off. A rate the device lacks is converted to one of its family;
// a rate of 30 kHz or less to the rate the device runs at, without a switch.
TEST_P (FilePlayerRefusedRateTest, ATrackAtARateTheDeviceLacksPlaysConvertedAfterOneSwitchAtMost)
{
    const auto& c = GetParam();
    constexpr double seconds = 20.0;
    list.addTrack (fileTrack (writeSine (folder.getChildFile ("t.wav"), c.sourceRate, seconds, 997.0), c.sourceRate));

    Chain chain (c.deviceRates, 8.0);
    VirtualAudioIODeviceType::resetOpenCount();
    VirtualOutputRecorder::start (2, (int) ((seconds + 10.0) * c.expectedRate));
    ASSERT_TRUE (chain.playToTheEnd (list));
    VirtualOutputRecorder::stop();

    EXPECT_EQ (chain.deviceRate(), c.expectedRate);
    EXPECT_LE (VirtualAudioIODeviceType::getOpenCount(), 1) << "the device was reopened";

    const auto track = chain.player->getQueueView()->get (0);
    EXPECT_EQ (track->m_playbackRate, (int) c.expectedRate);
    EXPECT_NEAR ((double) track->getLoadedSamples(), seconds * c.expectedRate, 0.002 * seconds * c.expectedRate);

    // The whole track was heard, at its own speed and pitch.
    const auto out = lastSegment (c.expectedRate);
    EXPECT_NEAR ((double) countSignalFrames (out), seconds * c.expectedRate, 0.01 * seconds * c.expectedRate)
        << VirtualOutputRecorder::getSegments().size() << " starts, " << out.getNumSamples() << " frames recorded";
    const int start = firstSignalFrame (out);
    ASSERT_LT (start + (int) (3 * c.expectedRate), out.getNumSamples());
    EXPECT_NEAR (zeroCrossingsPerSecond (out, start + (int) c.expectedRate, (int) c.expectedRate, c.expectedRate), 1994.0, 10.0);
}

INSTANTIATE_TEST_SUITE_P (
    DevicesThatRefuseRates, FilePlayerRefusedRateTest,
    ::testing::Values (RefusedRateCase { { 44100.0, 48000.0 }, 32000, 48000.0 },
                       RefusedRateCase { { 44100.0, 48000.0, 96000.0 }, 88200, 44100.0 },
                       RefusedRateCase { { 48000.0 }, 44100, 48000.0 },
                       RefusedRateCase { { 44100.0, 48000.0 }, 11025, 44100.0 },
                       RefusedRateCase { { 44100.0, 48000.0 }, 16000, 44100.0 },
                       RefusedRateCase { { 44100.0, 48000.0 }, 22050, 44100.0 },
                       RefusedRateCase { { 44100.0, 48000.0 }, 24000, 44100.0 }));

TEST_F (FilePlayerDeviceRateTest, TurningUpSamplingOnAndOffWhilePlayingGoesOnAtTheNewRateAfterOneSwitch)
{
    list.addTrack (fileTrack (writeSine (folder.getChildFile ("t.wav"), 44100, 30.0, 1000.0), 44100));

    Chain chain ({ 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 }, 2.0);
    auto& player = *chain.player;
    chain.play (list, 0);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return player.getPlayPosition() > 44100; }, 60000));

    for (const bool up : { true, false })
    {
        const double before = (double) player.getPlayPosition() / player.getDesiredRate();
        const double expected = up ? 176400.0 : 44100.0;
        VirtualAudioIODeviceType::resetOpenCount();
        player.setParam (kFpUpSample, up);

        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (
            [&] {
                return chain.deviceRate() == expected && (int) player.getParam (kFpPlayState) == kPlayStatePlaying
                       && ! player.isSwitchingDevice() && player.getPlayPosition() > (juce::int64) ((before + 0.2) * expected);
            },
            kConvertingWaitMs))
            << (up ? "on" : "off") << ": state " << (int) player.getParam (kFpPlayState) << ", device " << chain.deviceRate();

        EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), 1) << (up ? "on" : "off");
        EXPECT_GE (player.getNumReadThreads(), 1) << "no loader left";
        EXPECT_EQ (player.getQueueView()->get (0)->m_playbackRate, (int) expected);
    }
}

TEST_F (FilePlayerDeviceRateTest, OneRateSwitchStartsTheDeviceOnce)
{
    list.addTrack (fileTrack (writeSine (folder.getChildFile ("a.wav"), 44100, 2.0, 1000.0), 44100));
    list.addTrack (fileTrack (writeSine (folder.getChildFile ("b.wav"), 48000, 2.0, 1000.0), 48000));

    Chain chain ({ 44100.0, 48000.0 }, 4.0);
    VirtualAudioIODeviceType::resetOpenCount();
    VirtualOutputRecorder::start (2, 1000000);
    ASSERT_TRUE (chain.playToTheEnd (list));
    VirtualOutputRecorder::stop();

    EXPECT_EQ (chain.deviceRate(), 48000.0);
    EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), 1);
    EXPECT_EQ (VirtualOutputRecorder::getSegments().size(), 1u) << "one start while recording";
}

// A track handed over while the device is still being switched for the one
// before: the stop the hand-over begins with cannot be completed by the audio
// thread (the graph is off the device, and the switch moves on only on the
// message thread, which the stop would hold), and nothing is audible then, so
// it does not wait. The second track then plays at its own rate.
TEST_F (FilePlayerDeviceRateTest, AHandOverWhileTheDeviceSwitchesIsNotHeldUpByTheSwitch)
{
    list.addTrack (fileTrack (writeSine (folder.getChildFile ("a.wav"), 96000, 20.0, 1000.0), 96000));
    CTrackList other;
    other.addTrack (fileTrack (writeSine (folder.getChildFile ("b.wav"), 48000, 20.0, 1000.0), 48000));

    Chain chain ({ 44100.0, 48000.0, 88200.0, 96000.0 }, 4.0);
    auto& player = *chain.player;
    chain.play (list, 0);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return player.isSwitchingDevice(); }, 20000));

    // A stop that waited for the switch would sit out its bound, made very long
    // here; the watchdog ends such a wait through the quit flag every wait obeys.
    CKavelFilePlayerAudioProcessor::setWaitScale (1000.0);
    std::atomic<bool> handedOver { false }, heldUp { false };
    std::thread watchdog ([&] {
        for (int i = 0; i < 300 && ! handedOver; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        if (! handedOver)
        {
            heldUp = true;
            AppState::setQuitting (true);
        }
    });

    chain.play (other, 0);
    handedOver = true;
    watchdog.join();
    AppState::setQuitting (false);
    CKavelFilePlayerAudioProcessor::setWaitScale (1.0);
    EXPECT_FALSE (heldUp) << "the hand-over waited for the device switch";

    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] {
            return chain.deviceRate() == 48000.0 && ! player.isSwitchingDevice()
                   && (int) player.getParam (kFpPlayState) == kPlayStatePlaying && player.getPlayPosition() > 48000;
        },
        kConvertingWaitMs))
        << "device " << chain.deviceRate() << ", state " << (int) player.getParam (kFpPlayState);
    EXPECT_EQ (player.getQueueView()->get (0)->getFile(), other.getTrack (0)->getFile());
}

TEST_F (FilePlayerDeviceRateTest, DsdOverPcmReachesTheDeviceBitExactWhateverRateTheTrackRecordCarries)
{
    // 20 s of DSD64 and a little more: the last block is padded.
    constexpr size_t bytesPerChannel = 2822400 / 8 * 20 + 1000;
    const auto file = writeDsf (folder.getChildFile ("dsd64.dsf"), 2822400, bytesPerChannel);

    const auto reversed = [] (juce::uint32 v) {
        juce::uint32 r = 0;
        for (int b = 0; b < 8; ++b)
            r |= ((v >> b) & 1u) << (7 - b);
        return r;
    };

    struct Case
    {
        int recordedRate;
        const char* fileType;
    };

    // As a DSD rate, and as the folder scanner records a DSF file.
    for (const auto& c : { Case { 2822400, "DSD" }, Case { 88200, "DSF" } })
    {
        list.clear();
        list.m_uuid = juce::Uuid();
        list.addTrack (fileTrack (file, c.recordedRate, c.fileType));

        Chain chain ({ 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 }, 8.0);
        chain.player->setParam (kFpDop, 1);
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 300);

        VirtualOutputRecorder::start (2, (int) (bytesPerChannel / 2) + 2000000);
        ASSERT_TRUE (chain.playToTheEnd (list)) << c.fileType;
        VirtualOutputRecorder::stop();
        EXPECT_EQ (chain.deviceRate(), 176400.0) << c.fileType;

        // The words in order; all-zero frames are silence while a busy machine's
        // loader caught up, never part of the track.
        const auto out = lastSegment (176400.0);
        const int frames = (int) (bytesPerChannel / 2);
        int f = 0;
        for (int i = firstSignalFrame (out); i < out.getNumSamples() && f < frames; ++i)
        {
            if (out.getSample (0, i) == 0.0f && out.getSample (1, i) == 0.0f)
                continue;

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto word = (juce::uint32) (juce::int32) std::lrint ((double) out.getSample (ch, i) * 2147483648.0);
                const juce::uint32 marker = f % 2 == 0 ? 0x05u : 0xFAu;
                const juce::uint32 expected = (marker << 24) | (reversed (dsdByte (ch, (size_t) (2 * f))) << 16)
                                              | (reversed (dsdByte (ch, (size_t) (2 * f + 1))) << 8);
                ASSERT_EQ (word, expected) << c.fileType << ": channel " << ch << " frame " << f;
            }
            ++f;
        }
        EXPECT_EQ (f, frames) << c.fileType << ": the track did not reach the device whole";
    }
}
