// A track whose decoded audio exceeds the memory cap plays whole through a
// window that follows the play position: from its first frame to its last,
// after seeks anywhere, with the window's memory bounded.
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"
#include "tests/audio/formats/FormatTestSupport.h"
#include "tests/support/PositionAudioFormat.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace FormatTestSupport;

constexpr int kConcertRate = 192000;
constexpr juce::int64 kTwoHours = (juce::int64) kConcertRate * 7200;

// A 24-bit stereo FLAC in blocks of 4,096 frames, each block's frames holding
// its number (left) and its number negated (right): a content that compresses
// to almost nothing, so that the decoder has read the file to its end while
// many seconds of it are still to be decoded.
constexpr int kFlacBlock = 4096;
bool writeBlockNumberFlac (const juce::File& file, juce::int64 frames)
{
    auto* encoder = FLAC__stream_encoder_new();
    bool ok = encoder != nullptr && FLAC__stream_encoder_set_channels (encoder, 2)
              && FLAC__stream_encoder_set_bits_per_sample (encoder, 24) && FLAC__stream_encoder_set_sample_rate (encoder, kConcertRate)
              && FLAC__stream_encoder_set_compression_level (encoder, 0) && FLAC__stream_encoder_set_blocksize (encoder, kFlacBlock)
              && FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) frames)
              && FLAC__stream_encoder_init_file (encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr)
                     == FLAC__STREAM_ENCODER_INIT_STATUS_OK;

    std::vector<FLAC__int32> interleaved (2 * kFlacBlock);
    for (juce::int64 at = 0; ok && at < frames; at += kFlacBlock)
    {
        const int n = (int) std::min<juce::int64> (kFlacBlock, frames - at);
        const auto block = (FLAC__int32) (at / kFlacBlock);
        for (int i = 0; i < n; ++i)
        {
            interleaved[(size_t) (2 * i)] = block;
            interleaved[(size_t) (2 * i + 1)] = -block;
        }
        ok = FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned) n);
    }

    if (encoder != nullptr)
    {
        ok = FLAC__stream_encoder_finish (encoder) && ok;
        FLAC__stream_encoder_delete (encoder);
    }
    return ok;
}

// The block number a sample pair of writeBlockNumberFlac holds; -1 when the two
// channels disagree.
juce::int64 blockNumberOf (float left, float right)
{
    const auto value = [] (float x) { return (juce::int64) std::llround ((double) x * 2147483647.0 / 256.0); };
    return value (left) == -value (right) ? value (left) : -1;
}

// Keeps the window as the player's track does.
class WindowKeeper : public CKavelAudioFile::KavelAudioCallback
{
public:
    void notify (int code, juce::int64 value) override
    {
        if (code == CKavelAudioFile::kStopped)
            failed = value != 0;
    }

    juce::AudioSampleBuffer* provideBuffer (int channels, int frames) override
    {
        whole = std::make_unique<juce::AudioSampleBuffer> (channels, frames);
        return whole.get();
    }

    TrackWindow* provideWindow (int channels, int frames, juce::int64 totalFrames) override
    {
        ring = std::make_unique<juce::AudioSampleBuffer> (channels, frames);
        window = std::make_unique<TrackWindow> (*ring, totalFrames);
        return window.get();
    }

    std::unique_ptr<juce::AudioSampleBuffer> whole, ring;
    std::unique_ptr<TrackWindow> window;
    bool failed = false;
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerAudioFormats();
        getAudioFormatManager().registerFormat (new PositionAudio::Format(), false);
    }

    void TearDown() override { clearAudioFormats(); }

    // Plays `frames` frames from `from` as the audio thread does, feeding the
    // window in between as the loader thread does; the frames in order.
    static std::vector<juce::int64> play (CKavelAudioFile& file, TrackWindow& window, juce::int64 from, int frames,
                                          juce::int64 (*frameOf) (float, float) = PositionAudio::positionOf)
    {
        std::vector<juce::int64> heard;
        juce::AudioBuffer<float> block (2, 512);
        auto pos = from;
        for (int attempts = 0; (int) heard.size() < frames && attempts < 100000; ++attempts)
        {
            const int n = (int) juce::jmin<juce::int64> (512, window.getTotalFrames() - pos);
            if (n <= 0)
                break;
            window.want (pos);
            if (! window.read (block, 0, pos, n))
            {
                file.feedWindow (64);
                continue;
            }
            for (int i = 0; i < n; ++i)
                heard.push_back (frameOf (block.getSample (0, i), block.getSample (1, i)));
            pos += n;
            window.want (pos);
            file.feedWindow (4);
        }
        return heard;
    }

    static void expectRun (const std::vector<juce::int64>& heard, juce::int64 from, size_t count)
    {
        ASSERT_EQ (heard.size(), count);
        for (size_t i = 0; i < heard.size(); ++i)
            ASSERT_EQ (heard[i], from + (juce::int64) i) << i;
    }

    TempFolder folder;
};

TEST_F (WindowTest, ATwoHourTrackPlaysFromItsFirstFrameToItsLastThroughSeeksWithinTheWindowsMemory)
{
    const auto path = PositionAudio::write (folder.file ("concert.pos"), kConcertRate, kTwoHours).getFullPathName();
    auto* keeper = new WindowKeeper();
    CKavelAudioFile file (path, nullptr);
    ASSERT_TRUE (file.open (kConcertRate, 0, kConcertRate, false, keeper, 0.0));
    juce::AudioSampleBuffer* buffer = nullptr;
    file.readFile (&buffer);

    ASSERT_TRUE (file.loaded);
    ASSERT_TRUE (file.isWindowed());
    EXPECT_EQ (buffer, nullptr);
    EXPECT_EQ (keeper->whole, nullptr);
    ASSERT_NE (keeper->window, nullptr);
    auto& window = *keeper->window;
    // The whole length, not the cap's; the memory is the window's.
    EXPECT_EQ (window.getTotalFrames(), kTwoHours);
    EXPECT_EQ (file.m_numSamples, kTwoHours);
    EXPECT_LE ((juce::int64) keeper->ring->getNumSamples() * 2 * 4, CKavelAudioFile::kWindowBytes);
    // Full as loaded: the first frames are there for the first block.
    EXPECT_EQ (window.getStart(), 0);
    EXPECT_EQ (window.getEnd(), window.getCapacity());

    struct Step
    {
        const char* what;
        juce::int64 from;
        int frames;
    };
    const Step steps[] = {
        { "start, and on past the first window", 0, window.getCapacity() + kConcertRate * 3 },
        { "a seek to the middle", kTwoHours / 2 + 12345, kConcertRate * 2 },
        { "a seek back within what was played", kTwoHours / 2, kConcertRate },
        { "a seek back to the start", 17, kConcertRate },
        { "the last seconds, to the last frame", kTwoHours - kConcertRate * 3, kConcertRate * 3 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        expectRun (play (file, window, step.from, step.frames), step.from, (size_t) step.frames);
    }
}

TEST_F (WindowTest, AConvertedLongTrackKeepsItsConvertedLengthAndPlaysAcrossASeek)
{
    // At 44.1 kHz a two-hour file converted to 192 kHz exceeds the cap.
    constexpr juce::int64 source = (juce::int64) 44100 * 7200;
    const auto path = PositionAudio::write (folder.file ("concert.pos"), 44100, source).getFullPathName();
    auto* keeper = new WindowKeeper();
    CKavelAudioFile file (path, nullptr);
    ASSERT_TRUE (file.open (kConcertRate, 0, kConcertRate, false, keeper, 0.0));
    juce::AudioSampleBuffer* buffer = nullptr;
    file.readFile (&buffer);
    ASSERT_TRUE (file.isWindowed());
    auto& window = *keeper->window;
    EXPECT_EQ (window.getTotalFrames(), (source * kConcertRate + 44099) / 44100);

    // Converted samples encode nothing exactly: what counts is that the frames
    // arrive, at the seek target and up to the very end.
    juce::AudioBuffer<float> block (2, 512);
    for (const auto from : { (juce::int64) 0, window.getTotalFrames() / 3, window.getTotalFrames() - 4096 })
    {
        int got = 0;
        auto pos = from;
        for (int attempts = 0; got < 4096 && attempts < 10000; ++attempts)
        {
            window.want (pos);
            if (window.read (block, 0, pos, 512))
            {
                got += 512;
                pos += 512;
            }
            file.feedWindow (64);
        }
        EXPECT_EQ (got, 4096) << from;
    }
}
TEST_F (WindowTest, ALongFlacSoughtNearItsEndIsHeardToItsLastFrame)
{
    // Twelve minutes of 24/192 stereo decode to more than the memory cap.
    constexpr juce::int64 frames = (juce::int64) kConcertRate * 720;
    static_assert (frames * 2 * (juce::int64) sizeof (float) > CKavelAudioFile::kMaxTrackBytes);
    const auto flac = folder.file ("concert.flac");
    ASSERT_TRUE (writeBlockNumberFlac (flac, frames));

    // As a user does: a seek some seconds before the end, played to the end.
    // Each seek reads the file anew from its own place, so each meets the end
    // of the file's bytes at a different distance from the end of its frames.
    for (const auto from : { frames - kConcertRate * 10, frames - kConcertRate * 7 - 777, frames - kConcertRate * 5 - 4096 * 3,
                             frames - kConcertRate * 3 - 1234, frames - kConcertRate - 99 })
    {
        SCOPED_TRACE (from);
        auto* keeper = new WindowKeeper();
        CKavelAudioFile file (flac.getFullPathName(), nullptr);
        ASSERT_TRUE (file.open (kConcertRate, 0, kConcertRate, false, keeper, 0.0));
        juce::AudioSampleBuffer* buffer = nullptr;
        file.readFile (&buffer);
        ASSERT_TRUE (file.isWindowed());
        auto& window = *keeper->window;
        EXPECT_EQ (window.getTotalFrames(), frames);

        const auto heard = play (file, window, from, (int) (frames - from), blockNumberOf);
        EXPECT_EQ ((juce::int64) heard.size(), frames - from) << "the last " << frames - from - (juce::int64) heard.size()
                                                                << " frames were not heard";
        for (size_t i = 0; i < heard.size(); ++i)
            ASSERT_EQ (heard[i], (from + (juce::int64) i) / kFlacBlock) << i;
        EXPECT_EQ (window.getTotalFrames(), frames);
    }
}
} // namespace
