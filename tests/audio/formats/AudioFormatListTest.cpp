/*
 * Checks the order of the shared format list and which entry opens a file of a given extension.
 * openThroughList asks the entries in list order, so an extension that two formats accept goes to
 * the earlier one. Both tests work on the list behind getAudioFormatManager, and FormatListTest
 * empties it after each.
 */
#include "audio/AudioFormatList.h"

#include "FormatTestSupport.h"

#include <gtest/gtest.h>

using namespace FormatTestSupport;

namespace
{
juce::StringArray formatNames()
{
    juce::StringArray names;
    auto& manager = getAudioFormatManager();
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        names.add (manager.getKnownFormat (i)->getFormatName());
    return names;
}

// The whole-file loader's walk: the first format that takes the extension and
// gives a reader.
std::unique_ptr<juce::AudioFormatReader> openThroughList (const juce::File& file)
{
    auto& manager = getAudioFormatManager();
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
    {
        auto* format = manager.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        // createReaderFor owns the stream from here on and, with true, deletes it when it refuses
        // the data; the next format gets a new stream from the start of the file.
        if (auto stream = file.createInputStream())
            if (auto* reader = format->createReaderFor (stream.release(), true))
                return std::unique_ptr<juce::AudioFormatReader> (reader);
    }
    return nullptr;
}

struct FormatListTest : testing::Test
{
    // TearDown also runs after a failed ASSERT, so no entries leak into the next test.
    void TearDown() override { clearAudioFormats(); }
};
} // namespace

TEST_F (FormatListTest, RegistersTheOwnFormatsFirstThenTheFrameworksOnes)
{
    EXPECT_TRUE (registerKavelAudioFormats());
    EXPECT_EQ (formatNames(), juce::StringArray ({ "FLAC file", "DSD file", "M4A file" }));

    // The three entries from above are still in the list here, so the six names also show that
    // this call clears it first.
    registerAudioFormats();
    registerAudioFormats(); // registering again starts from an empty list
    EXPECT_EQ (formatNames(), juce::StringArray ({ "FLAC file", "DSD file", "M4A file", "WAV file", "AIFF file", "Windows Media" }));
    EXPECT_EQ (getAudioFormatManager().getDefaultFormat()->getFormatName(), "FLAC file");

    clearAudioFormats();
    EXPECT_EQ (getAudioFormatManager().getNumKnownFormats(), 0);
}

TEST_F (FormatListTest, ExtensionPicksTheReaderAndDffIsRefused)
{
    registerAudioFormats();
    TempFolder temp;

    const auto wav = temp.file ("source.wav");
    ASSERT_TRUE (writeWav (wav, makeSignal (2, 44100, 44100.0, 16), 44100.0, 16));
    // 32768 bits per channel are 4096 bytes, one DSF block.
    const auto bits = sigmaDelta (0.3, 1000.0, 2822400.0, 4096 * 8);
    const auto dsf = makeDsf ({ bits, bits }, 2822400);

    // EXPECT_TRUE is used because a failing ASSERT returns without a value, which does not compile
    // in a lambda that returns a file.
    auto ffmpegTo = [&] (const juce::String& name, const juce::String& codec)
    {
        const auto out = temp.file (name);
        EXPECT_TRUE (run ("ffmpeg -nostdin -v error -y -i " + quoted (wav) + " " + codec + " " + quoted (out)));
        return out;
    };

    const auto dsfFile = temp.file ("track.dsf");
    ASSERT_TRUE (dsfFile.replaceWithData (dsf.getData(), dsf.getSize()));

    // A DFF file: its container tag with a DSD payload behind it.
    auto dffData = dsf;
    // The payload is the one that opens as track.dsf, so the refusal comes from the extension or
    // the tag alone.
    dffData.copyFrom ("FRM8", 0, 4);
    const auto dffFile = temp.file ("track.dff");
    ASSERT_TRUE (dffFile.replaceWithData (dffData.getData(), dffData.getSize()));

    const auto flacFile = temp.file ("track.flac");
    ASSERT_TRUE (run ("flac -s -f -o " + quoted (flacFile) + " " + quoted (wav)));

    struct Case
    {
        juce::File file;
        const char* format; // nullptr: nothing opens it
    };

    // Building this array runs ffmpeg, so the files are written before the loop starts. Windows
    // Media stands last in the list, so .wma, .asf, .wmv and .wm reach the M4A entry first.
    const Case cases[] = {
        { flacFile, "FLAC file" },
        { dsfFile, "DSD file" },
        { dffFile, nullptr },
        { ffmpegTo ("track.mp3", "-c:a libmp3lame"), "M4A file" },
        { ffmpegTo ("track.wma", "-c:a wmav2"), "M4A file" },
        { ffmpegTo ("track.m4a", "-c:a aac"), "M4A file" },
        { ffmpegTo ("track.w64", "-c:a pcm_s16le"), "M4A file" },
        { wav, "WAV file" },
        { ffmpegTo ("track.aiff", "-c:a pcm_s16be"), "AIFF file" },
        { ffmpegTo ("track.aif", "-c:a pcm_s16be"), "AIFF file" },
        // Windows Media containers that only the last entry lists; FFmpeg reads them.
        { ffmpegTo ("track.asf", "-f asf -c:a wmav2"), "M4A file" },
        { ffmpegTo ("track.wmv", "-f asf -c:a wmav2"), "M4A file" },
        { ffmpegTo ("track.wm", "-f asf -c:a wmav2"), "M4A file" },
    };

    for (const auto& c : cases)
    {
        const auto reader = openThroughList (c.file);
        if (c.format == nullptr)
        {
            EXPECT_EQ (reader, nullptr) << c.file.getFileName();
            continue;
        }

        ASSERT_NE (reader, nullptr) << c.file.getFileName();
        EXPECT_EQ (reader->getFormatName(), c.format) << c.file.getFileName();
        EXPECT_GT (reader->lengthInSamples, 0) << c.file.getFileName();
    }
}
