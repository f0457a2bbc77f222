// Damaged files must fail cleanly: refused, or decoded with silence where the
// data is gone; never a crash, an over-read or a hang. Meant to run under
// AddressSanitizer as well.
#include "audio/AudioFormatList.h"

#include "FormatTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace FormatTestSupport;

namespace
{
struct Variant
{
    juce::String what;
    juce::MemoryBlock data;
};

// Builds up to 11 truncated and 40 bit-flipped copies. The generator starts from the given seed,
// so the same original gives the same damage on the next run. original must not be empty, since
// positions are drawn modulo its length.
std::vector<Variant> damagedCopies (const juce::MemoryBlock& original, uint32_t seed)
{
    std::vector<Variant> variants;
    const size_t size = original.getSize();

    for (size_t cut : { (size_t) 0, (size_t) 4, (size_t) 11, (size_t) 42, (size_t) 100, (size_t) 1000, size / 10, size / 3,
                        size / 2, size * 9 / 10, size - 1 })
    {
        if (cut < size)
            variants.push_back ({ "cut at " + juce::String ((juce::int64) cut), juce::MemoryBlock (original.getData(), cut) });
    }

    std::mt19937 random (seed);
    for (int i = 0; i < 40; ++i)
    {
        auto data = original;
        // Counts run from 1 to 16. Even i gives an odd count, so the copies damaged in the first
        // 256 bytes always differ from the original; in the others a bit hit twice flips back.
        const int flips = 1 + i % 16;
        // Half of the copies are damaged in the first bytes, where the headers are.
        const size_t span = i % 2 == 0 ? std::min<size_t> (size, 256) : size;
        for (int f = 0; f < flips; ++f)
        {
            const size_t pos = random() % span;
            data[pos] = (char) (data[pos] ^ (1 << (random() % 8)));
        }
        variants.push_back ({ juce::String (flips) + " bits flipped, copy " + juce::String (i), data });
    }

    return variants;
}

// Opens each copy through the format list like the loader does and reads it
// whole (bounded), all within a time limit.
void decodeEveryCopy (const juce::MemoryBlock& original, const juce::String& extension, juce::int64 originalFrames,
                      const std::function<void (const Variant&, juce::AudioFormatReader*)>& check = {})
{
    registerAudioFormats();
    TempFolder temp;

    runWithin (120.0, [&]
    {
        int index = 0;
        for (const auto& variant : damagedCopies (original, (uint32_t) originalFrames))
        {
            SCOPED_TRACE (variant.what.toStdString());
            const auto file = temp.file ("copy" + juce::String (index++) + extension);
            ASSERT_TRUE (file.replaceWithData (variant.data.getData(), variant.data.getSize()));

            std::unique_ptr<juce::AudioFormatReader> reader;
            auto& manager = getAudioFormatManager();
            for (int i = 0; i < manager.getNumKnownFormats() && reader == nullptr; ++i)
            {
                auto* format = manager.getKnownFormat (i);
                if (format->canHandleFile (file))
                    if (auto stream = file.createInputStream())
                        reader.reset (format->createReaderFor (stream.release(), true));
            }

            // check also gets a null reader, which is how a caller can demand a refusal.
            if (check)
                check (variant, reader.get());

            if (reader == nullptr)
                continue;

            // Damage can make a header claim a huge length, so reading stops at four times the
            // true one, for example 160000 frames for 40000. A negative length is read up to that
            // bound as well.
            const juce::int64 bound = 4 * originalFrames;
            const juce::int64 frames = reader->lengthInSamples < 0 ? bound : std::min (reader->lengthInSamples, bound);
            juce::AudioBuffer<float> block ((int) std::min (reader->numChannels, 64u), 1024);

            // Called for the whole length in order and then for the jumps. The jump to frames -
            // 700 asks for 1024 frames and so runs 324 past the end; for fewer than 700 frames it
            // is negative and left out.
            auto readAt = [&] (juce::int64 pos, int n)
            {
                reader->read (&block, 0, n, pos, true, true);
                for (int c = 0; c < block.getNumChannels(); ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE (std::isfinite (block.getSample (c, i)));
            };

            for (juce::int64 pos = 0; pos < frames; pos += 1024)
                readAt (pos, (int) std::min<juce::int64> (1024, frames - pos));

            // Jumps back and forth make the readers seek inside the damage.
            for (juce::int64 pos : { frames / 2, frames / 5, (juce::int64) 10, frames - 700 })
                if (pos >= 0)
                    readAt (pos, 1024);
        }
    });

    // A failed ASSERT above leaves only the lambda, so the shared list is emptied here in that
    // case too.
    clearAudioFormats();
}

} // namespace

TEST (CorruptAudioInput, DamagedFlacFailsCleanly)
{
    TempFolder temp;
    constexpr int frames = 40000;
    const auto wav = temp.file ("source.wav");
    ASSERT_TRUE (writeWav (wav, makeSignal (2, frames, 44100.0, 16), 44100.0, 16));
    const auto flac = temp.file ("source.flac");
    ASSERT_TRUE (run ("flac -s -f -o " + quoted (flac) + " " + quoted (wav)));

    juce::MemoryBlock data;
    ASSERT_TRUE (flac.loadFileAsData (data));

    // The cuts at 0, 4, 11, 42 and 100 bytes fall under the check. Longer cuts and flipped bits
    // may open or not, and are only decoded.
    decodeEveryCopy (data, ".flac", frames, [] (const Variant& v, juce::AudioFormatReader* reader)
    {
        // Cut before its first audio frame, a file has nothing to play.
        if (v.what.startsWith ("cut at ") && v.data.getSize() <= 100)
        {
            EXPECT_EQ (reader, nullptr);
        }
    });
}

TEST (CorruptAudioInput, DamagedDsfFailsCleanly)
{
    const auto bits = sigmaDelta (0.5, 1000.0, 2822400.0, (size_t) 6 * 4096 * 8);
    const auto dsf = makeDsf ({ bits, bits }, 2822400);

    // 6 * 4096 * 8 bits per channel at 32 bits per output frame are 6 * 1024 frames.
    decodeEveryCopy (dsf, ".dsf", 6 * 1024, [] (const Variant& v, juce::AudioFormatReader* reader)
    {
        // Every cut leaves a chunk running past the end of the file.
        if (v.what.startsWith ("cut at "))
        {
            EXPECT_EQ (reader, nullptr);
        }
        else if (reader != nullptr)
        {
            // A flipped bit in the channel count must not get past the limit of six channels.
            EXPECT_LE (reader->numChannels, 6u);
        }
    });
}

TEST (CorruptAudioInput, DamagedMp3FailsCleanly)
{
    TempFolder temp;
    const auto mp3 = temp.file ("source.mp3");
    ASSERT_TRUE (run ("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a libmp3lame "
                      + quoted (mp3)));

    juce::MemoryBlock data;
    ASSERT_TRUE (mp3.loadFileAsData (data));
    // No check is passed: a damaged MP3 may open or be refused, and only the reading has to stay
    // finite and end in time.
    decodeEveryCopy (data, ".mp3", 44100);
}
