/*
 * Checks a FLAC reader against PCM that the tests generate themselves. Each fixture starts as a
 * synthetic signal, goes through a WAV file and the flac command-line tool, and is then opened
 * with openWith, so the decoded values can be compared bit for bit with the kept source. Two tests
 * edit the encoded bytes before opening them, to cover a header without a length and a file
 * without audio frames. The flac tool must be on the path.
 */
#include "audio/formats/KavelFlacAudioFormat.h"

#include "FormatTestSupport.h"

#include <gtest/gtest.h>

using namespace FormatTestSupport;

namespace
{
struct FlacFixture
{
    IntChannels source;
    juce::File file;
};

FlacFixture makeFlac (const TempFolder& temp, int channels, int frames, double rate, int bits, const juce::String& name)
{
    FlacFixture fixture { makeSignal (channels, frames, rate, bits), temp.file (name + ".flac") };
    const auto wav = temp.file (name + ".wav");
    // A failed expectation is recorded but does not stop this helper, since the fatal ASSERT forms
    // need a void function; the caller still gets a fixture.
    EXPECT_TRUE (writeWav (wav, fixture.source, rate, bits));
    EXPECT_TRUE (run ("flac -s -f -o '" + fixture.file.getFullPathName() + "' '" + wav.getFullPathName() + "'"));
    return fixture;
}

// The reader fills the whole 32-bit word whatever the resolution.
std::vector<int> justified (const std::vector<int>& samples, int bits, int from = 0, int count = -1)
{
    if (count < 0)
        count = (int) samples.size() - from;
    std::vector<int> out;
    // Shifting as unsigned keeps negative samples well defined: at 16 bits, -1 becomes 0xFFFF0000,
    // which is -65536.
    for (int i = from; i < from + count; ++i)
        out.push_back ((int) ((uint32_t) samples[(size_t) i] << (32 - bits)));
    return out;
}

// Takes a stereo reader: both channels are always read, and any channel other than 0 returns the
// right one.
std::vector<int> readAt (juce::AudioFormatReader& reader, int channel, juce::int64 start, int count)
{
    std::vector<int> left ((size_t) count), right ((size_t) count);
    int* pointers[] = { left.data(), right.data() };
    reader.read (pointers, 2, start, count, false);
    return channel == 0 ? left : right;
}

// Size of "fLaC" and every metadata block: where the first audio frame starts.
size_t metadataEnd (const juce::MemoryBlock& data)
{
    size_t pos = 4;
    for (;;)
    {
        const auto* b = static_cast<const uint8_t*> (data.getData()) + pos;
        // A block header is one flag and type byte plus a 24-bit big-endian length that leaves out
        // the header itself. STREAMINFO has 34 bytes, so the first step goes from 4 to 42.
        const size_t length = ((size_t) b[1] << 16) | ((size_t) b[2] << 8) | b[3];
        pos += 4 + length;
        // The top bit marks the last metadata block; pos has already moved past it. The walk
        // relies on a well-formed file to end.
        if (b[0] & 0x80)
            return pos;
    }
}
} // namespace

TEST (KavelFlacAudioFormat, DecodesSampleExactAtEveryPosition)
{
    struct Case
    {
        int bits;
        double rate;
    };

    TempFolder temp;
    KavelFlacAudioFormat format;

    for (const auto& c : { Case { 16, 44100.0 }, Case { 24, 96000.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.bits << " bits, " << c.rate << " Hz");
        constexpr int frames = 70001;
        const auto fixture = makeFlac (temp, 2, frames, c.rate, c.bits, "f" + juce::String (c.bits));

        const auto reader = openWith (format, fixture.file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), "FLAC file");
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, (unsigned) c.bits);
        EXPECT_EQ (reader->lengthInSamples, frames);

        const auto all = readInts (*reader, frames, 2);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (all[(size_t) ch], justified (fixture.source[(size_t) ch], c.bits)) << "channel " << ch;

        // Backwards, far forwards (a seek to a multiple of 512), just ahead, and
        // over the end, where the rest is silence.
        for (juce::int64 start : { 100, 40000, 40700, 3, 69000 })
        {
            const int count = 3000;
            const auto got = readAt (*reader, 1, start, count);
            // For start 69000 only 1001 of the 3000 frames exist, so the other 1999 must be zero.
            const int inside = (int) std::min<juce::int64> (count, frames - start);
            EXPECT_EQ (std::vector<int> (got.begin(), got.begin() + inside), justified (fixture.source[1], c.bits, (int) start, inside))
                << "start " << start;
            EXPECT_TRUE (std::all_of (got.begin() + inside, got.end(), [] (int v) { return v == 0; }));
        }
    }
}

TEST (KavelFlacAudioFormat, FileWithoutATotalLengthIsCountedByOneDecodingPass)
{
    TempFolder temp;
    constexpr int frames = 30000;
    const auto fixture = makeFlac (temp, 2, frames, 44100.0, 16, "nolength");

    // STREAMINFO's total sample count is the low 36 bits of bytes 21..25.
    juce::MemoryBlock data;
    ASSERT_TRUE (fixture.file.loadFileAsData (data));
    // The high four bits belong to the sample resolution and must survive; only the low four are
    // part of the total.
    data[21] = (char) (data[21] & 0xF0);
    // A total of zero means unknown in FLAC, so the header no longer gives the length.
    for (size_t i = 22; i <= 25; ++i)
        data[i] = 0;
    const auto patched = temp.file ("nolength-patched.flac");
    ASSERT_TRUE (patched.replaceWithData (data.getData(), data.getSize()));

    KavelFlacAudioFormat format;
    const auto reader = openWith (format, patched);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_EQ (readInts (*reader, frames, 2)[0], justified (fixture.source[0], 16));
}

TEST (KavelFlacAudioFormat, RefusesFilesWithoutAudio)
{
    TempFolder temp;
    const auto fixture = makeFlac (temp, 1, 5000, 44100.0, 16, "short");
    juce::MemoryBlock data;
    ASSERT_TRUE (fixture.file.loadFileAsData (data));

    KavelFlacAudioFormat format;
    const auto whole = temp.file ("whole.flac");
    ASSERT_TRUE (whole.replaceWithData (data.getData(), data.getSize()));
    EXPECT_NE (openWith (format, whole), nullptr) << "a short file read ahead whole by libFLAC still has audio";

    const auto metadataOnly = temp.file ("metadata-only.flac");
    // STREAMINFO still declares 5000 samples here, so the refusal cannot come from the declared
    // length.
    ASSERT_TRUE (metadataOnly.replaceWithData (data.getData(), metadataEnd (data)));
    EXPECT_EQ (openWith (format, metadataOnly), nullptr);

    const auto notFlac = temp.file ("text.flac");
    ASSERT_TRUE (notFlac.replaceWithText ("this is not audio"));
    EXPECT_EQ (openWith (format, notFlac), nullptr);
}
