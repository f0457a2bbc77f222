// Loading through the program's own formats: FLAC (local and streamed, at its
// own rate and converted) and DSF, whose reader gets the caller's DSD choices.
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"
#include "tests/audio/formats/FormatTestSupport.h"
#include "tests/audio/loading/LoadWhole.h"
#include "tests/audio/resampler/ResamplerTestSignals.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

namespace
{
using namespace FormatTestSupport;
using namespace LoadWhole;

class CKavelAudioFileFormats : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerAudioFormats();
        signal = makeSignal (2, kFrames, 44100.0, 16);
        const auto wav = folder.file ("source.wav");
        ASSERT_TRUE (writeWav (wav, signal, 44100.0, 16));
        flac = folder.file ("track.flac");
        ASSERT_TRUE (run ("flac -s -f -o '" + flac.getFullPathName() + "' '" + wav.getFullPathName() + "'"));
    }

    static constexpr int kFrames = 30000;
    TempFolder folder;
    IntChannels signal;
    juce::File flac;
};

TEST_F (CKavelAudioFileFormats, FlacLoadsSampleExactLocallyAndOverHttp)
{
    LoopbackHttpServer server;
    ASSERT_TRUE (server.start());
    LoopbackHttpServer::Response response;
    flac.loadFileAsData (response.body);
    server.serve ("/album/track.flac", response);

    for (const auto& path : { flac.getFullPathName(), server.getBaseUrl() + "/album/track.flac" })
    {
        const auto result = loadWhole (path, 44100);
        ASSERT_TRUE (result.loaded) << path;
        EXPECT_EQ (result.formatName, "FLAC file");
        ASSERT_EQ (result.buffer->getNumSamples(), kFrames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kFrames; ++i)
                ASSERT_EQ (result.buffer->getSample (ch, i), (float) signal[(size_t) ch][(size_t) i] / 32768.0f) << path << " " << ch << ":" << i;
    }
}

TEST_F (CKavelAudioFileFormats, FlacConvertedToAnotherFamilyKeepsItsLength)
{
    const auto result = loadWhole (flac.getFullPathName(), 96000);
    ASSERT_TRUE (result.loaded);
    const auto converted = ((juce::int64) kFrames * 96000 + 44099) / 44100;
    EXPECT_EQ (result.buffer->getNumSamples(), (juce::int64) kFrames * 96000 / 44100 + 128);
    EXPECT_EQ (result.notes.back(), std::make_pair (5, (juce::int64) 100));
    // The last progress is the converted source, not the converter's tail.
    EXPECT_EQ (result.notes[result.notes.size() - 2], std::make_pair (4, converted));
}

TEST_F (CKavelAudioFileFormats, DsfIsDecimatedWithTheCallersChoices)
{
    const auto dsf = folder.file ("track.dsf");
    const auto image = makeDsf ({ sigmaDelta (0.25, 1000.0, 2822400.0, (size_t) 16 * 4096 * 8) }, 2822400);
    ASSERT_TRUE (dsf.replaceWithData (image.getData(), image.getSize()));

    // A PCM limit below 88.2 kHz gives 44.1 kHz; the format's own default (96 kHz) would give 88.2 kHz.
    const auto native = loadWhole (dsf.getFullPathName(), -1, 0, 48000);
    ASSERT_TRUE (native.loaded);
    EXPECT_EQ (native.formatName, "DSD file");
    EXPECT_EQ (native.sampleRate, 44100);

    const auto converted = loadWhole (dsf.getFullPathName(), 48000, 0, 48000);
    ASSERT_TRUE (converted.loaded);
    const int n = converted.buffer->getNumSamples();
    const std::vector<float> channel (converted.buffer->getReadPointer (0), converted.buffer->getReadPointer (0) + n);
    const auto fit = ResamplerTestSignals::fitSine (channel, 1000.0, 48000.0, (size_t) n / 4, (size_t) n * 3 / 4);
    EXPECT_GT (fit.amplitude, 0.1);
    EXPECT_LT (fit.residualDb, -60.0);   // a clean 1 kHz tone at the new rate
}

TEST_F (CKavelAudioFileFormats, DsfEndsWithItsSignalNotItsZeroPadding)
{
    // As encoders write it: the fmt chunk counts the bits, the last block is
    // filled up with zero bytes (all ones negative: full-scale DC if played).
    constexpr size_t bits = (size_t) 2822400 * 3 + 8 * 1000 + 3;
    const auto left = sigmaDelta (0.25, 1000.0, 2822400.0, bits);
    const auto right = sigmaDelta (0.25, 1500.0, 2822400.0, bits);
    const auto image = makeDsf ({ left, right }, 2822400, 0x00);
    const auto dsf = folder.file ("padded.dsf");
    ASSERT_TRUE (dsf.replaceWithData (image.getData(), image.getSize()));

    struct Case { const char* name; int dsdMode; int limit; int rate; size_t bitsPerFrame; };
    for (const auto c : { Case { "PCM", 0, 96000, 88200, 32 }, Case { "DoP", 1, 176400, 176400, 16 } })
    {
        const auto result = loadWhole (dsf.getFullPathName(), -1, c.dsdMode, c.limit);
        ASSERT_TRUE (result.loaded) << c.name;
        EXPECT_EQ (result.sampleRate, c.rate) << c.name;
        const auto length = (juce::int64) (bits / c.bitsPerFrame);
        ASSERT_EQ (result.notes[result.notes.size() - 2], std::make_pair (4, length)) << c.name;
        ASSERT_GE ((juce::int64) result.buffer->getNumSamples(), length);

        if (c.dsdMode == 0)
        {
            // The tone to the last frame, and nothing of the padding's DC.
            for (int ch = 0; ch < 2; ++ch)
                for (auto i = length - 2000; i < length; ++i)
                    ASSERT_LT (std::abs (result.buffer->getSample (ch, (int) i)), 0.35f) << ch << ":" << i;
            continue;
        }

        // DoP: the last words carry the file's own bits, in order, between alternating markers.
        for (auto f = length - 8; f < length; ++f)
        {
            const auto word = (juce::uint32) (juce::int32) std::lrint ((double) result.buffer->getSample (0, (int) f) * 2147483648.0);
            EXPECT_EQ (word >> 24, (f & 1) == 0 ? 0x05u : 0xFAu) << f;
            juce::uint32 expected = 0;
            for (size_t b = 0; b < 16; ++b)
                expected = (expected << 1) | (left[(size_t) f * 16 + b] > 0 ? 1u : 0u);
            EXPECT_EQ ((word >> 8) & 0xFFFFu, expected) << f;
        }
    }
}
} // namespace
