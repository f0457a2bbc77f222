#include "audio/formats/FFMPEGAudioFormat.h"

#include "FormatTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace FormatTestSupport;

namespace
{
// Encodes a JUCE-written 16-bit WAV of `source` with ffmpeg.
juce::File encode (const TempFolder& temp, const IntChannels& source, double rate, const juce::String& name, const juce::String& codecArgs)
{
    const auto wav = temp.file (name + "-source.wav");
    EXPECT_TRUE (writeWav (wav, source, rate, 16));
    const auto out = temp.file (name);
    EXPECT_TRUE (run ("ffmpeg -nostdin -v error -y -i " + quoted (wav) + " " + codecArgs + " " + quoted (out)));
    return out;
}

// Bytes in memory that count what the reader takes of them.
class CountingStream : public juce::InputStream
{
public:
    explicit CountingStream (const juce::MemoryBlock& data) : source (data, false) {}

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition (juce::int64 position) override { return source.setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        const int n = source.read (destination, maxBytes);
        bytesRead += n;
        return n;
    }

    juce::int64 bytesRead = 0;

private:
    juce::MemoryInputStream source;
};
} // namespace

TEST (FFMPEGAudioFormat, LossyFilesDecodeLikeFfmpegItself)
{
    struct Case
    {
        const char* name;
        const char* codec;
    };

    TempFolder temp;
    FFMPEGAudioFormat format;

    for (const auto& c : { Case { "tone.mp3", "-c:a libmp3lame -b:a 192k" }, Case { "tone.ogg", "-c:a libvorbis -q:a 6" } })
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.file (c.name);
        ASSERT_TRUE (run ("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 "
                          "-af 'pan=stereo|c0=c0|c1=c0' "
                          + juce::String (c.codec) + " " + quoted (file)));

        // The command-line tool's own decoding, as interleaved floats.
        const auto raw = temp.file (juce::String (c.name) + ".raw");
        ASSERT_TRUE (run ("ffmpeg -nostdin -v error -y -i " + quoted (file) + " -f f32le -c:a pcm_f32le " + quoted (raw)));
        juce::MemoryBlock reference;
        ASSERT_TRUE (raw.loadFileAsData (reference));
        const auto* expected = static_cast<const float*> (reference.getData());
        const int frames = (int) (reference.getSize() / (2 * sizeof (float)));

        const auto reader = openWith (format, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), "M4A file");
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 0u);
        // The container's duration may still count the encoder's padding (up to
        // about two MP3 frames); reading past the audio gives silence.
        EXPECT_GE (reader->lengthInSamples, frames - 1152);
        EXPECT_LE (reader->lengthInSamples, frames + 2304);

        const auto pcm = readFloats (*reader, frames);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < frames; ++i)
                ASSERT_NEAR (pcm.getSample (ch, i), expected[2 * i + ch], 1e-6) << "channel " << ch << " frame " << i;

            // ffmpeg's sine source has amplitude 1/8; the codecs keep it within a fraction of a dB.
            const auto tone = measureTone (pcm.getReadPointer (ch) + 20000, 44100, 1000.0, 44100.0);
            EXPECT_NEAR (20.0 * std::log10 (tone.amplitude * 8.0), 0.0, 0.5) << "channel " << ch;
        }
    }
}

TEST (FFMPEGAudioFormat, MonoAndSixChannelFilesKeepEveryChannelExactly)
{
    struct Case
    {
        int channels;
        const char* name;
        const char* codec;
    };

    TempFolder temp;
    FFMPEGAudioFormat format;

    for (const auto& c : { Case { 1, "mono.w64", "-c:a pcm_s16le" }, Case { 6, "surround.mka", "-c:a flac" },
                           Case { 2, "stereo.m4a", "-c:a alac" } })
    {
        SCOPED_TRACE (c.name);
        constexpr int frames = 48000;
        const auto source = makeSignal (c.channels, frames, 48000.0, 16, (uint32_t) c.channels);
        const auto reader = openWith (format, encode (temp, source, 48000.0, c.name, c.codec));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->numChannels, (unsigned) c.channels);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->bitsPerSample, 16u);

        const auto decoded = readInts (*reader, frames, c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            std::vector<int> expected;
            for (int v : source[(size_t) ch])
                expected.push_back ((int) ((uint32_t) v << 16));
            EXPECT_EQ (decoded[(size_t) ch], expected) << "channel " << ch;
        }
    }
}

TEST (FFMPEGAudioFormat, ReadsFromEveryStartAskedForForwardAndBack)
{
    // A long track played through a window seeks its reader: lossless
    // containers give the very frames of the source at every start.
    TempFolder temp;
    const auto source = makeSignal (1, 200000, 44100.0, 16);
    FFMPEGAudioFormat format;

    for (const auto* file : { "order.w64", "order.m4a" })
    {
        SCOPED_TRACE (file);
        const auto reader = openWith (format, encode (temp, source, 44100.0, file,
                                                      juce::String (file).endsWith (".m4a") ? "-c:a alac" : "-c:a pcm_s16le"));
        ASSERT_NE (reader, nullptr);

        for (const juce::int64 start : { (juce::int64) 0, (juce::int64) 150000, (juce::int64) 151000, (juce::int64) 10,
                                         (juce::int64) 99999, (juce::int64) 198000 })
        {
            std::vector<int> got (1000);
            int* pointers[] = { got.data() };
            reader->read (pointers, 1, start, 1000, false);
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ (got[(size_t) i], (int) ((uint32_t) source[0][(size_t) (start + i)] << 16)) << start << "+" << i;
        }
    }
}

TEST (FFMPEGAudioFormat, RefusesStreamsItCannotDecode)
{
    TempFolder temp;
    FFMPEGAudioFormat format;

    // IMA ADPCM claiming 16 bits per coded sample: the demultiplexer accepts
    // it, the decoder does not open.
    const auto adpcm = temp.file ("adpcm.wav");
    ASSERT_TRUE (run ("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:duration=1 -c:a adpcm_ima_wav " + quoted (adpcm)));
    ASSERT_NE (openWith (format, adpcm), nullptr);
    juce::MemoryBlock data;
    ASSERT_TRUE (adpcm.loadFileAsData (data));
    data[34] = 16;
    ASSERT_TRUE (adpcm.replaceWithData (data.getData(), data.getSize()));
    EXPECT_EQ (openWith (format, adpcm), nullptr);

    const auto text = temp.file ("text.mp3");
    ASSERT_TRUE (text.replaceWithText ("plain text, no audio at all"));
    EXPECT_EQ (openWith (format, text), nullptr);

    // A video without sound has no audio stream to choose.
    const auto silentVideo = temp.file ("video.mkv");
    ASSERT_TRUE (run ("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64:duration=0.2 -c:v ffv1 " + quoted (silentVideo)));
    EXPECT_EQ (openWith (format, silentVideo), nullptr);

    // The caller keeps its stream when it asks to.
    juce::MemoryInputStream stream (data, false);
    EXPECT_EQ (format.createReaderFor (&stream, false), nullptr);
    EXPECT_TRUE (stream.setPosition (0));
}

TEST (FFMPEGAudioFormat, ADamagedFileThatClaimsDaysIsReadOnceNotOnceABlock)
{
    // A CAF whose packets say they hold a million frames each (a fuzzed file
    // did): its length runs for days past its tenth of a second of data. The
    // loader reads it block by block; past the data every block is silence,
    // and the file must not be decoded again for each one.
    TempFolder temp;
    const auto source = makeSignal (2, 4410, 44100.0, 16);
    juce::MemoryBlock data;
    ASSERT_TRUE (encode (temp, source, 44100.0, "claims.caf", "-c:a pcm_s16be").loadFileAsData (data));

    // The description chunk: its type and size (12 bytes), then rate, format,
    // flags and bytes per packet (20), then frames per packet, big-endian.
    auto* bytes = static_cast<uint8_t*> (data.getData());
    ASSERT_EQ (std::memcmp (bytes + 8, "desc", 4), 0);
    const size_t at = 8 + 12 + 20;
    ASSERT_EQ (bytes[at + 3], 1) << "one frame per packet before the damage";
    const uint8_t million[] = { 0x00, 0x10, 0x00, 0x00 };
    std::memcpy (bytes + at, million, 4);

    auto* stream = new CountingStream (data);
    FFMPEGAudioFormat format;
    const std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream, true));
    ASSERT_NE (reader, nullptr);
    constexpr int block = 4096, blocks = 64;
    ASSERT_GT (reader->lengthInSamples, (juce::int64) block * blocks);

    const auto opened = stream->bytesRead;
    std::vector<int> left ((size_t) block), right ((size_t) block);
    int* pointers[] = { left.data(), right.data() };
    for (int b = 0; b < blocks; ++b)
    {
        reader->read (pointers, 2, (juce::int64) b * block, block, false);
        if (b == 0)
        {
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (left[(size_t) i], (int) ((uint32_t) source[0][(size_t) i] << 16)) << i;
        }
        if (b == 2)
        {
            EXPECT_EQ (std::count (left.begin(), left.end(), 0), block) << "silence past the data";
        }
    }
    EXPECT_LE (stream->bytesRead - opened, 3 * (juce::int64) data.getSize());
}
