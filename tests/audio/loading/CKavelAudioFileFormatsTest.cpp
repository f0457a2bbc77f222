// Loading through the program's own formats: FLAC (local and streamed, at its
// own rate and converted) and DSF, whose reader gets the caller's DSD choices.
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"
#include "tests/audio/formats/FormatTestSupport.h"
#include "tests/audio/resampler/ResamplerTestSignals.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

namespace
{
using namespace FormatTestSupport;

class CountingCallback : public CKavelAudioFile::KavelAudioCallback
{
public:
    explicit CountingCallback (std::vector<std::pair<int, juce::int64>>& n) : notes (n) {}
    void notify (int code, juce::int64 value) override { notes.emplace_back (code, value); }

private:
    std::vector<std::pair<int, juce::int64>>& notes;
};

struct Loaded
{
    bool loaded = false;
    int sampleRate = 0;
    juce::String formatName;
    std::unique_ptr<juce::AudioSampleBuffer> buffer;
    std::vector<std::pair<int, juce::int64>> notes;
};

Loaded loadWhole (const juce::String& path, int playbackRate, int dsdMode = 0, int dsdPcmRate = 96000)
{
    Loaded result;
    CKavelAudioFile file (path, nullptr);
    file.open (playbackRate, dsdMode, dsdPcmRate, false, new CountingCallback (result.notes), 0.0);
    juce::AudioSampleBuffer* buffer = nullptr;
    file.readFile (&buffer);
    result.buffer.reset (buffer);
    result.loaded = file.loaded;
    result.sampleRate = file.m_sampleRate;
    result.formatName = file.getFormatName();
    return result;
}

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
    const auto expected = (juce::int64) kFrames * 96000 / 44100 + 128;
    EXPECT_EQ (result.buffer->getNumSamples(), expected);
    EXPECT_EQ (result.notes.back(), std::make_pair (5, (juce::int64) 100));
    // The last progress covers the whole converted source and stays in the buffer.
    const auto lastProgress = result.notes[result.notes.size() - 2];
    EXPECT_EQ (lastProgress.first, 4);
    EXPECT_GE (lastProgress.second, (juce::int64) std::ceil (kFrames * 96000.0 / 44100.0));
    EXPECT_LE (lastProgress.second, expected);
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
} // namespace
