// Whole-file loading of real-length files in every extension the format list
// and the folder scanner accept: the loaded length is the decoder's own count
// (encoder padding and delay dropped, indexes at either end of the file), the
// end of the track carries its signal, and files no format reads fail to open.
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"
#include "audio/KavelLocalFileScanner.h"
#include "tests/audio/formats/FormatTestSupport.h"
#include "tests/audio/loading/LoadWhole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using namespace FormatTestSupport;
using namespace LoadWhole;

Loaded loadWholeFile (const juce::File& file, int playbackRate = -1)
{
    return LoadWhole::loadWhole (file.getFullPathName(), playbackRate);
}

// Frames FFmpeg's own command-line decoder gives for the file's first audio stream.
juce::int64 ffmpegFrameCount (const TempFolder& folder, const juce::File& file)
{
    // The reference decode once failed in a CI run for no reason its output
    // kept; it is tried a second time before the test gives up.
    const auto raw = folder.file (file.getFileName() + ".raw");
    const auto command = "ffmpeg -v error -y -i '" + file.getFullPathName() + "' -map 0:a:0 -ac 1 -f f32le '" + raw.getFullPathName() + "'";
    if (! run (command) && ! run (command))
        return -1;
    return raw.getSize() / 4;
}

double rms (const juce::AudioSampleBuffer& buffer, juce::int64 from, juce::int64 to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) buffer.getSample (0, (int) i) * buffer.getSample (0, (int) i);
    return std::sqrt (sum / (double) std::max<juce::int64> (1, to - from));
}

// One way users' files are made: the extension and the encoder's command line
// (input and output are added). An empty command line means the fixture is
// made by the test itself.
struct Encoding
{
    const char* name;
    const char* extension;
    const char* options;
};

constexpr int kSeconds = 21;

const Encoding kEncodings[] = {
    { "Mp3WithId3v1Only", ".mp3", "-c:a libmp3lame -b:a 192k -id3v2_version 0 -write_id3v1 1" },
    { "Mp3VbrWithId3v2", ".mp3", "-c:a libmp3lame -q:a 4" },
    { "M4aAacIndexAtTheEnd", ".m4a", "-c:a aac -b:a 160k" },
    { "M4aAacIndexAtTheStart", ".m4a", "-c:a aac -b:a 160k -movflags +faststart" },
    { "M4aAlacIndexAtTheEnd", ".m4a", "-c:a alac" },
    { "M4aAlacIndexAtTheStart", ".m4a", "-c:a alac -movflags +faststart" },
    { "RawAac", ".aac", "-c:a aac -f adts" },
    { "Tta", ".tta", "-c:a tta" },
    { "W64", ".w64", "-c:a pcm_s24le" },
    { "Caf", ".caf", "-c:a pcm_s16be" },
    { "FlacWithTotal", ".flac", "-c:a flac" },
    { "FlacWithoutTotal", ".flac", nullptr },
    { "OggVorbis", ".ogg", "-c:a libvorbis -q:a 4" },
    { "OggOpus", ".ogg", "-c:a libopus -b:a 128k" },
    { "Wma", ".wma", "-c:a wmav2 -b:a 128k" },
    { "Wmv", ".wmv", "-c:a wmav2 -f asf" },
    { "Asf", ".asf", "-c:a wmav2 -f asf" },
    { "Wm", ".wm", "-c:a wmav2 -f asf" },
    { "Mp4", ".mp4", "-c:a aac" },
    { "M4v", ".m4v", "-c:a aac -f mp4" },
    { "Mov", ".mov", "-c:a aac" },
    { "ThreeGp", ".3gp", "-c:a aac -f 3gp" },
    { "ThreeG2", ".3g2", "-c:a aac -f 3g2" },
    { "Mj2", ".mj2", "-c:a aac -f mp4" },
    { "Avi", ".avi", "-c:a libmp3lame" },
    { "Flv", ".flv", "-c:a libmp3lame" },
    { "Matroska", ".matroska", "-c:a flac -f matroska" },
    { "Mka", ".mka", "-c:a libvorbis" },
    { "Webm", ".webm", "-c:a libopus" },
    { "MpegProgramStream", ".mpeg", "-c:a mp2 -f mpeg" },
    { "Mp2", ".mp2", "-c:a mp2" },
    { "Mpa", ".mpa", "-c:a mp2 -f mp2" },
    { "Ac3", ".ac3", "-c:a ac3" },
    { "Dts", ".dts", "-c:a dca -strict -2 -ar 44100 -f dts" },
    { "Au", ".au", "-c:a pcm_s16be -f au" },
    { "Snd", ".snd", "-c:a pcm_mulaw -f au" },
    { "RealMedia", ".ra", "-c:a ac3 -f rm" },
    { "Speex", ".spx", "-c:a libspeex -ar 32000 -ac 1 -f spx" },
    { "Aifc", ".aifc", "-c:a pcm_s16le -f aiff" },
    { "Alac", ".alac", "-c:a alac -f ipod" },
    { "Aiff", ".aiff", "-c:a pcm_s16be -f aiff" },
    { "Aif", ".aif", "-c:a pcm_s24be -f aiff" },
    { "Wav", ".wav", "-c:a pcm_s16le" },
    { "Bwf", ".bwf", "-c:a pcm_s24le -f wav -write_bext 1" },
    { "Dsf", ".dsf", nullptr },
};

// Extensions listed by a format but not made here: this system's FFmpeg has no
// encoder or muxer for them (they are read by the same demuxers and decoders as
// the rest), or the format refuses them by design (".dff").
const std::set<juce::String> kNotMadeHere = { ".ape", ".mpc", ".mpc8", ".xmv", ".xwma", ".amr", ".mp1", ".dff" };

class WholeLengthTest : public ::testing::TestWithParam<Encoding>
{
protected:
    void SetUp() override { registerAudioFormats(); }

    // A stereo source of kSeconds with a different tone per channel.
    juce::File makeSource()
    {
        const auto source = folder.file ("source.wav");
        EXPECT_TRUE (run ("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d="
                          + juce::String (kSeconds) + "' -c:a pcm_s16le '" + source.getFullPathName() + "'"));
        return source;
    }

    juce::File encode (const Encoding& e)
    {
        const auto source = makeSource();
        const auto file = folder.file (juce::String ("track") + e.extension);

        if (e.options != nullptr)
        {
            EXPECT_TRUE (run ("ffmpeg -v error -y -i '" + source.getFullPathName() + "' " + e.options + " '" + file.getFullPathName() + "'"));
        }
        else if (juce::String (e.extension) == ".flac")
        {
            // Written to a pipe the encoder cannot go back to fill in the total.
            EXPECT_TRUE (run ("(ffmpeg -v error -y -i '" + source.getFullPathName() + "' -c:a flac -f flac - > '" + file.getFullPathName() + "')"));
        }
        else
        {
            const auto image = makeDsf ({ sigmaDelta (0.25, 1000.0, 2822400.0, (size_t) 2822400 * kSeconds),
                                          sigmaDelta (0.25, 1500.0, 2822400.0, (size_t) 2822400 * kSeconds) },
                                        2822400);
            EXPECT_TRUE (file.replaceWithData (image.getData(), image.getSize()));
        }

        return file;
    }

    TempFolder folder;
};

TEST_P (WholeLengthTest, LoadsWholeWithTheDecodersOwnLength)
{
    const auto& e = GetParam();
    const auto file = encode (e);
    ASSERT_TRUE (file.existsAsFile());

    // DSD has no FFmpeg reference here: its length is the fmt chunk's count over the decimation.
    const bool dsd = juce::String (e.extension) == ".dsf";
    const juce::int64 expected = dsd ? (juce::int64) 2822400 * kSeconds / 32 : ffmpegFrameCount (folder, file);
    ASSERT_GT (expected, 0);

    const auto result = loadWholeFile (file);
    ASSERT_TRUE (result.opened);
    ASSERT_TRUE (result.loaded);
    ASSERT_NE (result.buffer, nullptr);
    EXPECT_GE (expected, (juce::int64) (kSeconds - 1) * result.sampleRate);

    EXPECT_EQ (result.numSamples, expected);
    EXPECT_EQ (result.published(), expected);
    EXPECT_EQ (result.notes.back(), std::make_pair ((int) CKavelAudioFile::kLoaded, (juce::int64) 100));
    ASSERT_GE ((juce::int64) result.buffer->getNumSamples(), expected);

    // The signal runs to the end: no cut, no padding of silence.
    const auto second = (juce::int64) result.sampleRate;
    EXPECT_GT (rms (*result.buffer, expected - second, expected - second / 10), 0.1);
    EXPECT_GT (rms (*result.buffer, expected - second / 10, expected), 0.05);
}

INSTANTIATE_TEST_SUITE_P (EveryExtension, WholeLengthTest, ::testing::ValuesIn (kEncodings),
                          [] (const ::testing::TestParamInfo<Encoding>& info) { return std::string (info.param.name); });

bool madeHere (const juce::String& extension)
{
    for (const auto& e : kEncodings)
        if (extension.equalsIgnoreCase (e.extension))
            return true;
    return false;
}

TEST (WholeLengthCoverage, EveryExtensionOfTheFormatListIsMadeOrNamedAsNotMadeHere)
{
    registerAudioFormats();
    auto& formats = getAudioFormatManager();

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        for (const auto& extension : formats.getKnownFormat (i)->getFileExtensions())
            EXPECT_TRUE (madeHere (extension) || kNotMadeHere.count (extension.toLowerCase()) > 0) << extension;
}

TEST (WholeLengthCoverage, EveryExtensionTheScannerAddsIsLoadedByAFormatAndMadeHere)
{
    registerAudioFormats();
    auto& formats = getAudioFormatManager();

    for (const auto& extension : KavelLocalFileScanner::getSupportedExtensions())
    {
        EXPECT_TRUE (madeHere (extension)) << extension;
        EXPECT_NE (formats.findFormatForFileExtension (extension), nullptr) << extension;
    }
}

//==============================================================================
TEST (UnreadableFiles, AnExistingFileNoFormatReadsFailsToOpenWithTheFailureCode)
{
    registerAudioFormats();
    TempFolder folder;

    for (const auto* extension : { ".wav", ".aiff", ".flac", ".dsf", ".mp3", ".m4a", ".ogg", ".wma" })
    {
        const auto file = folder.file (juce::String ("notes") + extension);
        ASSERT_TRUE (file.replaceWithText ("These are my notes about the album, not audio at all.\n"));

        const auto result = loadWholeFile (file, 48000);
        EXPECT_FALSE (result.opened) << extension;
        EXPECT_FALSE (result.loaded) << extension;
        EXPECT_EQ (result.buffer, nullptr) << extension;
        // Never reported opened: only the failure, once.
        EXPECT_EQ (result.notes, (Notes { { CKavelAudioFile::kStopped, CKavelAudioFile::kLoadFailed } })) << extension;
    }
}
} // namespace
