// Damaged FLAC files load within a bound: the frames that decode play, the lost
// ones are silent, and a declared length beyond the data is not chased with
// seeks through the whole file.
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"
#include "tests/audio/formats/FormatTestSupport.h"
#include "tests/audio/loading/LoadWhole.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace FormatTestSupport;
using namespace LoadWhole;

constexpr int kNoiseRate = 48000;
constexpr int kChannels = 6;
constexpr juce::int64 kFrames = (juce::int64) kNoiseRate * 30;

struct Damage
{
    const char* name;
    bool raiseDeclaredLength;   // STREAMINFO claims far more frames than there are
    int flippedBytes;           // whole bytes inverted in the second half of the audio
};

const Damage kDamages[] = {
    { "DeclaredLengthRaised", true, 0 },
    { "BytesFlipped", false, 40 },
    { "Both", true, 40 },
};

class DamagedFlacTest : public ::testing::TestWithParam<Damage>
{
protected:
    static void SetUpTestSuite()
    {
        registerAudioFormats();
        folder = new TempFolder();
        clean = folder->file ("clean.flac");
        // Six different channels of 24-bit noise, as a surround concert file.
        ASSERT_TRUE (run ("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=color=pink:amplitude=0.3:seed=7:sample_rate=48000:duration=30 "
                          "-af \"pan=6c|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.7*c0|c4=0.6*c0|c5=0.5*c0\" "
                          "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24 '" + clean.getFullPathName() + "'"));
        cleanLoad = new Loaded (loadWhole (clean.getFullPathName(), kNoiseRate));
        ASSERT_TRUE (cleanLoad->loaded);
        ASSERT_EQ (cleanLoad->numSamples, kFrames);
    }

    static void TearDownTestSuite()
    {
        delete cleanLoad;
        delete folder;
        clearAudioFormats();
    }

    static juce::File damagedCopy (const Damage& damage)
    {
        juce::MemoryBlock data;
        clean.loadFileAsData (data);
        auto* bytes = static_cast<uint8_t*> (data.getData());

        if (damage.raiseDeclaredLength)
            bytes[21] |= 0x0f;   // the top bits of STREAMINFO's 36-bit total

        std::mt19937 random (31);
        const size_t size = data.getSize();
        for (int i = 0; i < damage.flippedBytes; ++i)
        {
            const size_t pos = size / 2 + random() % (size / 2);
            bytes[pos] = (uint8_t) ~bytes[pos];
        }

        const auto file = folder->file (juce::String (damage.name) + ".flac");
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }

    static inline TempFolder* folder = nullptr;
    static inline juce::File clean;
    static inline Loaded* cleanLoad = nullptr;
};

TEST_P (DamagedFlacTest, LoadsWhatDecodesWithinABound)
{
    const auto file = damagedCopy (GetParam());
    Loaded result;
    // Before the mend, the raised length kept the loader seeking for minutes.
    runWithin (60.0, [&] { result = loadWhole (file.getFullPathName(), kNoiseRate); });

    ASSERT_TRUE (result.loaded);
    ASSERT_NE (result.buffer, nullptr);
    // The data ends where the audio ends, never at the declared length; a lost
    // last frame may shorten it by one block.
    EXPECT_LE (result.numSamples, kFrames);
    EXPECT_GE (result.numSamples, kFrames - 16384);
    EXPECT_EQ (result.published(), result.numSamples);

    // The undamaged first half is the clean file's, frame for frame.
    for (int ch = 0; ch < kChannels; ++ch)
        for (int i = 0; i < (int) (kFrames * 2 / 5); ++i)
            ASSERT_EQ (result.buffer->getSample (ch, i), cleanLoad->buffer->getSample (ch, i)) << ch << ":" << i;

    // What was lost is silent, never stale samples of another block.
    int differing = 0, silentWhereDiffering = 0;
    for (int i = (int) (kFrames / 2); i < (int) result.numSamples; ++i)
        if (result.buffer->getSample (0, i) != cleanLoad->buffer->getSample (0, i))
        {
            ++differing;
            silentWhereDiffering += result.buffer->getSample (0, i) == 0.0f ? 1 : 0;
        }
    EXPECT_EQ (silentWhereDiffering, differing);
    if (GetParam().flippedBytes > 0)
    {
        EXPECT_GT (differing, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Damages, DamagedFlacTest, ::testing::ValuesIn (kDamages),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
