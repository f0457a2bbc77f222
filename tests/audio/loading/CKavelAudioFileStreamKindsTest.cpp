// Streams of every kind the services hand over load as their local copies do:
// found by their content (addresses often have no extension), probed and
// sought through byte ranges or by reading again, sized by what decodes. A
// stream that answers an error or holds no audio fails once and clearly.
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"
#include "tests/audio/formats/FormatTestSupport.h"
#include "tests/audio/loading/LoadWhole.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

namespace
{
using namespace FormatTestSupport;
using namespace LoadWhole;

// One row of the suite: how the tone is encoded on disk and how the server then presents it. The
// two sides are independent, so a row can hide the container behind an address such as
// /stream/7731 or a content type such as application/octet-stream.
struct StreamKind
{
    const char* name;
    // Only the ending counts: make() names the file after the row and keeps this from its last dot
    // on, so the two rows with t.wav do not overwrite one another.
    const char* file;        // made by ffmpeg with the arguments below
    const char* arguments;
    const char* path;        // where the server offers it
    const char* contentType;
    bool acceptRanges;
};

// Twenty seconds of a stereo tone, as long as a stream has to be before the
// readers' look at its end matters.
const StreamKind kKinds[] = {
    { "WavWithoutExtension", "t.wav", "-c:a pcm_s24le", "/stream/7731", "audio/wav", true },
    { "WavWithoutRanges", "t.wav", "-c:a pcm_s16le", "/stream/7732?token=a.b", "audio/x-wav", false },
    { "FlacWithoutExtension", "t.flac", "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24", "/stream/7733", "audio/flac", true },
    { "Mp3WithTrailingTag", "t.mp3", "-c:a libmp3lame -b:a 192k -write_id3v1 1", "/show/set1.mp3", "audio/mpeg", true },
    { "Mp3WithoutRanges", "t.mp3", "-c:a libmp3lame -b:a 192k -write_id3v1 1", "/show/set1b.mp3", "audio/mpeg", false },
    { "M4aIndexAtTheEnd", "t.m4a", "-c:a aac -b:a 128k", "/show/set2.m4a", "audio/mp4", true },
    { "M4aWithoutExtensionOrRanges", "t.m4a", "-c:a alac", "/stream/7734", "application/octet-stream", false },
};

// The TEST_F further down runs on this fixture without a parameter, so nothing in the fixture may
// call GetParam(); make() takes its row as an argument for that reason.
class StreamKindsTest : public ::testing::TestWithParam<StreamKind>
{
protected:
    void SetUp() override
    {
        registerAudioFormats();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // server that is not listening.
        ASSERT_TRUE (server.start());
    }

    void TearDown() override
    {
        server.stop();
        clearAudioFormats();
    }

    // A failed ffmpeg run is recorded but the file is returned all the same; the caller's ASSERT
    // on reading it is what ends the test.
    juce::File make (const StreamKind& kind)
    {
        const auto file = folder.file (juce::String (kind.name) + juce::String (kind.file).fromLastOccurrenceOf (".", true, false));
        // The right channel carries the tone at half the level, so swapped or doubled channels
        // cannot pass the sample comparison.
        const juce::String command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=997:sample_rate=44100:duration=20 "
                                     "-af \"pan=stereo|c0=c0|c1=0.5*c0\" " + juce::String (kind.arguments) + " '" + file.getFullPathName() + "'";
        EXPECT_TRUE (run (command));
        return file;
    }

    // The route is registered without its query while the returned address keeps it:
    // "/stream/7732?token=a.b" is served as "/stream/7732", and the loader still meets the dot in
    // the token.
    juce::String serve (const juce::String& path, juce::MemoryBlock body, const juce::String& contentType, bool ranges, int status = 200)
    {
        LoopbackHttpServer::Response response;
        response.status = status;
        response.contentType = contentType;
        response.body = std::move (body);
        response.acceptRanges = ranges;
        server.serve (path.upToFirstOccurrenceOf ("?", false, false), response);
        return server.getBaseUrl() + path;
    }

    // True for exactly one kStopped note with kLoadFailed. A kLoaded note anywhere decides against
    // it at once, and a load that left no notes, or stopped with another value, counts as zero
    // failures and is false too.
    static bool failedOnce (const Loaded& result)
    {
        int failures = 0;
        for (const auto& note : result.notes)
        {
            if (note.first == CKavelAudioFile::kLoaded)
                return false;
            failures += note == std::make_pair ((int) CKavelAudioFile::kStopped, CKavelAudioFile::kLoadFailed) ? 1 : 0;
        }
        return failures == 1;
    }

    TempFolder folder;
    LoopbackHttpServer server;
};

TEST_P (StreamKindsTest, LoadsAsTheSameFileLoadsLocally)
{
    const auto& kind = GetParam();
    const auto file = make (kind);
    juce::MemoryBlock body;
    ASSERT_TRUE (file.loadFileAsData (body));

    const auto local = loadWhole (file.getFullPathName(), 44100);
    ASSERT_TRUE (local.loaded);
    // 837900 of the tone's 882000 frames: without this floor, two loads that both came out short
    // would agree with each other and pass.
    ASSERT_GT (local.numSamples, 44100 * 19);

    const auto url = serve (kind.path, body, kind.contentType, kind.acceptRanges);
    const auto streamed = loadWhole (url, 44100);

    ASSERT_TRUE (streamed.opened);
    ASSERT_TRUE (streamed.loaded);
    EXPECT_EQ (streamed.formatName, local.formatName);
    ASSERT_EQ (streamed.numSamples, local.numSamples);
    EXPECT_EQ (streamed.published(), local.published());
    // Local and streamed loads decode the same bytes, so samples must match exactly, without a
    // tolerance. Every seventh frame keeps the check quick while still reaching across the whole
    // track.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < (int) local.numSamples; i += 7)
            ASSERT_EQ (streamed.buffer->getSample (ch, i), local.buffer->getSample (ch, i)) << ch << ":" << i;

    // Fetched, never posted to.
    for (const auto& request : server.getRequests())
        EXPECT_TRUE (request.method == "GET" || request.method == "HEAD") << request.method;
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (Kinds, StreamKindsTest, ::testing::ValuesIn (kKinds),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (StreamKindsTest, AnErrorAnswerOrABodyWithoutAudioFailsOnceAndIsNeverPosted)
{
    juce::MemoryBlock page;
    page.append ("<html><body>Show not found</body></html>", 41);
    juce::MemoryBlock wavHeaderOnly;
    {
        // A WAV whose data chunk is empty: no frames, nothing to play.
        juce::MemoryOutputStream* stream = new juce::MemoryOutputStream (wavHeaderOnly, false);
        // The writer owns the stream. Deleting it without writing a frame completes the header and
        // destroys the stream, which trims wavHeaderOnly to its real size.
        delete juce::WavAudioFormat().createWriterFor (stream, 44100.0, 2, 16, {}, 0);
    }

    struct Case
    {
        const char* path;
        juce::MemoryBlock body;
        int status;
    };
    // Three answers with an error status, then three with status 200 whose bodies hold no playable
    // audio: a page, nothing at all, and a WAV without frames.
    const Case cases[] = {
        { "/show/missing.flac", page, 404 },
        { "/stream/gone", page, 410 },
        { "/stream/broken", page, 500 },
        { "/stream/page", page, 200 },
        { "/stream/empty", juce::MemoryBlock(), 200 },
        { "/stream/nothing.wav", wavHeaderOnly, 200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The status 200 rows are labelled audio/wav, the HTML page among them, so the label alone
        // must not get a body accepted.
        const auto url = serve (c.path, c.body, c.status == 200 ? "audio/wav" : "text/html", true, c.status);
        const auto result = loadWhole (url, 44100);
        EXPECT_FALSE (result.loaded);
        EXPECT_TRUE (failedOnce (result));
    }

    // Stricter than the check in the test above, which also lets HEAD through.
    for (const auto& request : server.getRequests())
        EXPECT_EQ (request.method, "GET");
}
} // namespace
