// Whole-file loading of local files and web addresses: buffers, progress codes,
// conversion on the way, and the failures (missing file, unreadable data, a
// server that stops mid-file, lengths that lie, too many channels).
#include "audio/AudioFormatList.h"
#include "audio/CKavelAudioFile.h"
#include "tests/audio/resampler/ResamplerTestSignals.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Notes = std::vector<std::pair<int, juce::int64>>;

// Held by shared_ptr from both the test and the callback, because the loader deletes the callback
// while the test still has to read what it recorded.
struct Recording
{
    Notes notes;
    bool deleted = false;
    std::function<void (int, juce::int64)> onNotify;
};

// Passed to open() as a bare pointer, which the loader then owns. The deleted flag set in the
// destructor lets the tests check that it was released, also after a failed open.
class RecordingCallback : public CKavelAudioFile::KavelAudioCallback
{
public:
    explicit RecordingCallback (std::shared_ptr<Recording> r) : recording (std::move (r)) {}
    ~RecordingCallback() override { recording->deleted = true; }

    void notify (int code, juce::int64 value) override
    {
        // The note is stored before the hook runs, so a hook that stops the load or wakes another
        // thread still leaves its own note in the list.
        recording->notes.emplace_back (code, value);
        if (recording->onNotify)
            recording->onNotify (code, value);
    }

private:
    std::shared_ptr<Recording> recording;
};

// An owner whose exit request the loader polls; it never runs.
class OwnerThread : public juce::Thread
{
public:
    OwnerThread() : juce::Thread ("owner") {}
    void run() override {}
};

// Each channel has its own multiple of 997 Hz (channel 0 at 997, channel 1 at 1994), so mixed-up
// channels show. The phase step assumes 44100 frames a second whatever rate makeWav() is given, so
// a file written at another rate holds a tone of another pitch.
float testSample (int channel, int frame)
{
    return (float) (0.5 * std::sin (2.0 * M_PI * (997.0 * (channel + 1)) * frame / 44100.0));
}

// A 32-bit float WAV, so that loaded samples compare exactly.
juce::MemoryBlock makeWav (int frames, int channels, double rate = 44100.0)
{
    juce::MemoryBlock data;
    {
        // The writer takes over this stream and both end with the inner scope. That has to happen
        // before data is returned, since the header is completed and the block trimmed to its real
        // size only then.
        auto* stream = new juce::MemoryOutputStream (data, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream, rate, (unsigned int) channels, 32, {}, 0));
        juce::AudioSampleBuffer buffer (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, testSample (ch, i));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return data;
}

class CKavelAudioFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerAudioFormats();
        folder = TestEnvironment::home().getChildFile ("loading");
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::String writeFile (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (data.getData(), data.getSize());
        return file.getFullPathName();
    }

    // What a load leaves behind, copied out because the CKavelAudioFile itself is gone when load()
    // returns.
    struct Load
    {
        bool opened = false;
        bool loaded = false;
        bool cutShort = false;
        std::unique_ptr<juce::AudioSampleBuffer> buffer;
        std::shared_ptr<Recording> recording = std::make_shared<Recording>();
        juce::int64 numSamples = 0;
        int sampleRate = 0, numChannels = 0;
    };

    // Runs open() and readFile() one after the other on the calling thread, so all notes are in
    // and the callback's fate is settled when it returns. Static, so that it depends on its
    // arguments alone.
    static Load load (const juce::String& path, int playbackRate, bool keepNativeRate = false, juce::Thread* owner = nullptr,
                      std::function<void (int, juce::int64)> onNotify = {})
    {
        Load result;
        // Set before open(), because the opened note is sent from there and some hooks wait for
        // it.
        result.recording->onNotify = std::move (onNotify);
        CKavelAudioFile file (path, owner);
        result.opened = file.open (playbackRate, 0, 0, keepNativeRate, new RecordingCallback (result.recording), 0.0);
        juce::AudioSampleBuffer* buffer = nullptr;
        // Called even when open() has failed: the tests for missing files and dead servers count
        // on it leaving the buffer null and sending nothing.
        file.readFile (&buffer);
        // The caller owns the buffer that readFile() hands out.
        result.buffer.reset (buffer);
        result.loaded = file.loaded;
        result.cutShort = file.wasCutShort();
        result.numSamples = file.m_numSamples;
        result.sampleRate = file.m_sampleRate;
        result.numChannels = file.m_numChannels;
        return result;
    }

    juce::File folder;
};

// Codes 2, then 4 with growing counts, then 5 last.
void expectProgressInOrder (const Notes& notes, juce::int64 openedValue, juce::int64 finalCount, juce::int64 loadedValue)
{
    // Three is the least that gives the opened note, one count and the loaded note their own
    // places. A failure here leaves only this helper; the calling test goes on.
    ASSERT_GE (notes.size(), 3u);
    EXPECT_EQ (notes.front(), std::make_pair (2, openedValue));
    EXPECT_EQ (notes.back(), std::make_pair (5, loadedValue));

    // Equal neighbouring counts are accepted, falling ones are not. The last count must then equal
    // finalCount, so progress that stops early fails even if it was in order.
    juce::int64 previous = 0;
    for (size_t i = 1; i + 1 < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].first, 4) << i;
        EXPECT_GE (notes[i].second, previous) << i;
        previous = notes[i].second;
    }
    EXPECT_EQ (previous, finalCount);
}

TEST_F (CKavelAudioFileTest, LocalFileAtItsOwnRateIsCopiedExactly)
{
    const auto path = writeFile ("tone.wav", makeWav (5000, 2));

    struct Case { int playbackRate; bool keepNative; };
    // Three ways to ask for no conversion: the file's own rate, -1, and another rate overruled by
    // keepNative.
    for (const auto c : { Case { 44100, false }, Case { -1, false }, Case { 96000, true } })
    {
        const auto result = load (path, c.playbackRate, c.keepNative);
        ASSERT_TRUE (result.opened);
        ASSERT_TRUE (result.loaded);
        EXPECT_EQ (result.sampleRate, 44100);
        EXPECT_EQ (result.numChannels, 2);
        ASSERT_EQ (result.buffer->getNumSamples(), 5000);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 5000; ++i)
                ASSERT_EQ (result.buffer->getSample (ch, i), testSample (ch, i)) << ch << ":" << i;

        // The opened note repeats the rate asked for, so the third case reports 96000 although the
        // file stays at 44100. Counts come after blocks of 1024 frames: four full ones reach 4096
        // and the remaining 904 make 5000.
        const Notes expected = { { 2, c.playbackRate }, { 4, 1024 }, { 4, 2048 }, { 4, 3072 }, { 4, 4096 }, { 4, 5000 }, { 5, 100 } };
        EXPECT_EQ (result.recording->notes, expected);
        EXPECT_TRUE (result.recording->deleted);
    }
}

TEST_F (CKavelAudioFileTest, ConvertedLocalFileFillsItsBufferAndKeepsThePitch)
{
    const auto path = writeFile ("ten-thousand.wav", makeWav (10000, 2));
    const auto result = load (path, 88200);

    ASSERT_TRUE (result.loaded);
    // A buffer of 10000 x 2 + 128 frames, of which exactly the converted
    // 20000 are the track: the converter's tail is not.
    ASSERT_EQ (result.buffer->getNumSamples(), 20128);
    expectProgressInOrder (result.recording->notes, 88200, 20000, 100);
    // m_numSamples counts the file's own frames, not the converted ones; the 20000 shows up in the
    // progress notes.
    EXPECT_EQ (result.numSamples, 10000);

    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<float> channel (result.buffer->getReadPointer (ch), result.buffer->getReadPointer (ch) + 20000);
        // The fit leaves out 2000 frames at either end, where the tone starts and stops and a
        // converter's filter would disturb the measurement.
        const auto fit = ResamplerTestSignals::fitSine (channel, 997.0 * (ch + 1), 88200.0, 2000, 18000);
        EXPECT_NEAR (fit.amplitude, 0.5, 0.5 * 0.001) << ch;
        EXPECT_NEAR (fit.phase, 0.0, 1.0e-4) << ch;   // no start-up delay left
        EXPECT_LT (fit.residualDb, -110.0) << ch;
    }
}

TEST_F (CKavelAudioFileTest, MissingFileFailsWithoutNotifications)
{
    const auto result = load (folder.getChildFile ("nothing-here.wav").getFullPathName(), 48000);
    EXPECT_FALSE (result.opened);
    EXPECT_FALSE (result.loaded);
    EXPECT_EQ (result.buffer, nullptr);
    EXPECT_TRUE (result.recording->notes.empty());
    // The callback must be released on this path too, although it was never notified.
    EXPECT_TRUE (result.recording->deleted);
}

TEST_F (CKavelAudioFileTest, UpSampledTracksHaveExactlyTheirConvertedLengthAndJoinWithoutAGap)
{
    // One tone cut into two 20 s files at a frame boundary, as an album's tracks are.
    constexpr int frames = 882000;
    const double f = 997.0;
    // Writes frames first to first + 882000 of one endless tone, so the second file begins with
    // the very frame that follows the first file's last.
    auto writeHalf = [this, f] (const juce::String& name, int first)
    {
        juce::MemoryBlock data;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
                new juce::MemoryOutputStream (data, false), 44100.0, 1, 32, {}, 0));
            juce::AudioSampleBuffer buffer (1, frames);
            for (int i = 0; i < frames; ++i)
                buffer.setSample (0, i, (float) (0.5 * std::sin (2.0 * M_PI * f * (first + i) / 44100.0)));
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        }
        return writeFile (name, data);
    };

    const auto a = load (writeHalf ("a.wav", 0), 176400);
    const auto b = load (writeHalf ("b.wav", frames), 176400);

    for (const auto* track : { &a, &b })
    {
        ASSERT_TRUE (track->loaded);
        EXPECT_EQ (track->numSamples, frames);
        // 882000 x 176400 / 44100 = 3528000: the counts must end on the exact length, without any
        // of the converter's tail.
        expectProgressInOrder (track->recording->notes, 176400, 3528000, 100);
    }

    // Played one after the other, the tone goes on in phase across the join.
    constexpr int around = 40000;
    // The last 40000 frames of the first track followed directly by the first 40000 of the second,
    // taken by converted length and not by buffer size, since the buffer may be longer.
    std::vector<float> joined;
    for (int i = 3528000 - around; i < 3528000; ++i)
        joined.push_back (a.buffer->getSample (0, i));
    for (int i = 0; i < around; ++i)
        joined.push_back (b.buffer->getSample (0, i));

    // Both fits read the same vector and stay 2000 frames clear of its ends and of the join. One
    // frame lost or added at the join would shift the phase by 2 pi x 997 / 176400, about 0.036,
    // far above the 0.001 allowed.
    const auto before = ResamplerTestSignals::fitSine (joined, f, 176400.0, 2000, around - 2000);
    const auto after = ResamplerTestSignals::fitSine (joined, f, 176400.0, around + 2000, 2 * around - 2000);
    EXPECT_NEAR (before.amplitude, 0.5, 0.001);
    EXPECT_NEAR (after.amplitude, 0.5, 0.001);
    // The remainder brings the difference into -pi to pi, so two phases just either side of the
    // wrap still count as close.
    EXPECT_NEAR (std::remainder (after.phase - before.phase, 2.0 * M_PI), 0.0, 1.0e-3);
}

TEST_F (CKavelAudioFileTest, MoreThanEightChannelsLoadNativelyButAreNotConverted)
{
    const auto path = writeFile ("nine.wav", makeWav (3000, 9));

    const auto native = load (path, 44100);
    ASSERT_TRUE (native.loaded);
    EXPECT_EQ (native.buffer->getNumChannels(), 9);
    EXPECT_EQ (native.buffer->getSample (8, 100), testSample (8, 100));

    // Only the rate differs from the load above, so it is the conversion that is refused. The
    // refusal ends in a stop note carrying kLoadFailed, and no buffer is handed out.
    const auto converted = load (path, 48000);
    EXPECT_FALSE (converted.loaded);
    EXPECT_EQ (converted.buffer, nullptr);
    EXPECT_EQ (converted.recording->notes.back(), std::make_pair (6, CKavelAudioFile::kLoadFailed));
}

TEST_F (CKavelAudioFileTest, ExitRequestBetweenBlocksStopsWithCodeSix)
{
    const auto path = writeFile ("long.wav", makeWav (20000, 1));
    // Never started: signalThreadShouldExit() only sets the flag that the loader polls.
    OwnerThread owner;
    // The request is made inside the note for 2048 frames, on the loading thread itself, so the
    // point at which it takes effect does not depend on timing.
    const auto result = load (path, 44100, false, &owner, [&owner] (int code, juce::int64 value) {
        if (code == 4 && value >= 2048)
            owner.signalThreadShouldExit();
    });

    EXPECT_FALSE (result.loaded);
    // No note for 3072: the flag is seen before the third block. A requested stop carries 0, which
    // sets it apart from a failure's kLoadFailed.
    const Notes expected = { { 2, 44100 }, { 4, 1024 }, { 4, 2048 }, { 6, 0 } };
    EXPECT_EQ (result.recording->notes, expected);
    EXPECT_TRUE (result.recording->deleted);
    // What was read stays in the buffer.
    ASSERT_NE (result.buffer, nullptr);
    // Frame 2000 lies in the second block, the last one read before the stop.
    EXPECT_EQ (result.buffer->getSample (0, 2000), testSample (0, 2000));
}

TEST_F (CKavelAudioFileTest, ADeclaredLengthBeyondTheDataIsNotTrusted)
{
    // A mono 16-bit WAV of 1000 frames whose header claims almost 2 GiB of data.
    auto data = makeWav (1000, 1);
    juce::MemoryOutputStream wav;
    const int frames = 1000;
    wav.write ("RIFF", 4);
    wav.writeInt (0x7ffffff0);
    wav.write ("WAVEfmt ", 8);
    // The 16 bytes of the fmt chunk: PCM, one channel, 44100 frames a second, 88200 bytes a
    // second, 2 bytes a frame, 16 bits a sample.
    wav.writeInt (16);
    wav.writeShort (1);
    wav.writeShort (1);
    wav.writeInt (44100);
    wav.writeInt (88200);
    wav.writeShort (2);
    wav.writeShort (16);
    wav.write ("data", 4);
    // 2147483616 bytes at 2 bytes a frame claim 1073741808 frames, which as floats would need
    // almost 4 GiB, well over the cap. Only 2000 bytes follow.
    wav.writeInt (0x7fffffe0);
    for (int i = 0; i < frames; ++i)
        wav.writeShort ((short) (testSample (0, i) * 32767.0f));

    const auto result = load (writeFile ("liar.wav", wav.getMemoryBlock()), 44100);
    ASSERT_TRUE (result.loaded);
    ASSERT_NE (result.buffer, nullptr);
    // Never more than the loader's 1 GiB, and the load ends soon after the data.
    EXPECT_LE ((juce::int64) result.buffer->getNumSamples() * 4, CKavelAudioFile::kMaxTrackBytes);
    EXPECT_GE (result.numSamples, frames);
    // 1000 + 131072 + 2048 = 134120 frames, about three seconds. The loader may run somewhat past
    // the data before it gives up, but not on towards the declared length.
    EXPECT_LT (result.numSamples, frames + (1 << 17) + 2048);
    EXPECT_EQ (result.recording->notes.back(), std::make_pair (5, (juce::int64) 100));
    // One 16-bit step is about 0.00003, so the tolerance covers the truncation to short and the
    // scaling by 32767.
    EXPECT_NEAR (result.buffer->getSample (0, 500), testSample (0, 500), 1.0e-4);
}

// Adds a loopback server to the file fixture. Formats are registered before it starts, and it is
// stopped before the base class clears up.
class CKavelAudioFileStreamTest : public CKavelAudioFileTest
{
protected:
    void SetUp() override
    {
        CKavelAudioFileTest::SetUp();
        ASSERT_TRUE (server.start());
    }

    void TearDown() override
    {
        server.stop();
        CKavelAudioFileTest::TearDown();
    }

    juce::String serveWav (const juce::String& path, const juce::MemoryBlock& body, juce::int64 closeAfter = -1,
                           std::function<void()> beforeClose = {})
    {
        LoopbackHttpServer::Response response;
        response.contentType = "audio/wav";
        response.body = body;
        response.closeAfterBytes = closeAfter;
        response.beforeClose = std::move (beforeClose);
        server.serve (path, response);
        return server.getBaseUrl() + path;
    }

    LoopbackHttpServer server;
};

TEST_F (CKavelAudioFileStreamTest, StreamIsProbedThenLoadedWhole)
{
    const auto url = serveWav ("/shows/track.wav", makeWav (6000, 2));
    const auto result = load (url, 44100);

    EXPECT_TRUE (result.opened);
    ASSERT_TRUE (result.loaded);
    ASSERT_EQ (result.buffer->getNumSamples(), 6000);
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ (result.buffer->getSample (1, i), testSample (1, i)) << i;

    // A stream's loaded note carries 0, where a local file's carries 100.
    expectProgressInOrder (result.recording->notes, 44100, 6000, 0);

    // Probed and read through one request, fetched, never posted to.
    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, "/shows/track.wav");
}

TEST_F (CKavelAudioFileStreamTest, StreamIsConvertedAndDrained)
{
    const auto url = serveWav ("/track.wav", makeWav (10000, 1));
    const auto result = load (url, 48000);

    ASSERT_TRUE (result.loaded);
    // 10000 x 48000 / 44100 rounded up: everything the converter owes.
    expectProgressInOrder (result.recording->notes, 48000, 10885, 0);

    std::vector<float> channel (result.buffer->getReadPointer (0), result.buffer->getReadPointer (0) + 10885);
    const auto fit = ResamplerTestSignals::fitSine (channel, 997.0, 48000.0, 1000, 9800);
    EXPECT_NEAR (fit.amplitude, 0.5, 0.5 * 0.001);
    EXPECT_NEAR (fit.phase, 0.0, 1.0e-4);
}

// The server drops the connection half-way, once the file has opened (a
// client that the machine holds back until after the drop never connects at
// all, which is the other case, a failure the loader tries again). The rest is
// asked for from where it stopped: a server that gives it loads whole; one
// that has gone away leaves what arrived, cut short, loaded.
TEST_F (CKavelAudioFileStreamTest, ServerDroppingMidFileIsAskedForTheRestOrLeavesWhatArrived)
{
    constexpr int kFrames = 200000;
    const auto body = makeWav (kFrames, 2);
    const auto half = (juce::int64) body.getSize() / 2;
    // The audio takes 200000 x 8 = 1600000 bytes and the rest of the body is header. Taking the
    // header off the first half and dividing by 8 bytes a frame gives just under 100000 whole
    // frames.
    const int framesBeforeDrop = (int) ((half - (juce::int64) (body.getSize() - (size_t) kFrames * 8)) / 8);

    // The gone-away round has to come last: once the server refuses connections, nothing here
    // makes it accept them again.
    for (const bool goneAway : { false, true })
    {
        SCOPED_TRACE (goneAway ? "gone away" : "still there");
        // Stays signalled: the answer to the request for the rest waits on it too.
        auto opened = std::make_shared<juce::WaitableEvent> (true);
        const auto path = juce::String (goneAway ? "/gone.wav" : "/cut.wav");
        LoopbackHttpServer::Response response;
        response.contentType = "audio/wav";
        response.body = body;
        response.acceptRanges = true;
        response.closeAfterBytes = half;
        // Holds the drop back until the loader has reported the file open, for 30 seconds at most.
        // The event is captured as a shared_ptr because the server keeps its copy of the response
        // after this round has ended. Refusing connections before the close means the request for
        // the rest finds nobody.
        response.beforeClose = [this, opened, goneAway]
        {
            opened->wait (30000);
            if (goneAway)
                server.refuseConnections();
        };
        server.serve (path, response);
        const auto result = load (server.getBaseUrl() + path, 44100, false, nullptr, [opened] (int code, juce::int64) {
            if (code == CKavelAudioFile::kOpened)
                opened->signal();
        });

        ASSERT_TRUE (result.loaded);
        EXPECT_EQ (result.cutShort, goneAway);
        ASSERT_FALSE (result.recording->notes.empty());
        // Even a track cut short ends as loaded; only wasCutShort() tells the two rounds apart.
        EXPECT_EQ (result.recording->notes.back(), std::make_pair (5, (juce::int64) 0));
        // With the server gone, up to 2048 frames received just before the drop may be missing, so
        // only the frames below that margin are compared. Otherwise all 200000 are, across the
        // place where the second answer takes over.
        const int frames = goneAway ? framesBeforeDrop - 2048 : kFrames;
        if (goneAway)
        {
            EXPECT_GE (result.numSamples, frames);
            EXPECT_LE (result.numSamples, framesBeforeDrop);
        }
        else
        {
            EXPECT_EQ (result.numSamples, kFrames);
        }
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (result.buffer->getSample (1, i), testSample (1, i)) << i;

        const auto requests = server.getRequests();
        ASSERT_FALSE (requests.empty());
        // The latest request shows how the load went on. A server still there is asked for
        // everything from the first byte not received, with an open end; one that refuses records
        // no second request, so the last one is the first, without a range.
        EXPECT_EQ (requests.back().headers["range"], goneAway ? juce::String() : "bytes=" + juce::String (half) + "-");
    }
}

TEST_F (CKavelAudioFileStreamTest, UnknownAddressFailsWithoutNotifications)
{
    // Here the server does answer, just not with this path, so whether open() succeeds is left
    // open; the load must simply never report itself loaded.
    const auto missing = load (server.getBaseUrl() + "/missing.wav", 44100);
    EXPECT_FALSE (missing.loaded);
    for (const auto& note : missing.recording->notes)
        EXPECT_NE (note.first, 5);

    // Read while the server still runs, so that the address names a port that was just in use and
    // now has no listener. TearDown() stops the server again, so stop() has to bear a second call.
    const int port = server.getPort();
    server.stop();
    const auto unreachable = load ("http://127.0.0.1:" + juce::String (port) + "/track.wav", 44100);
    EXPECT_FALSE (unreachable.opened);
    EXPECT_FALSE (unreachable.loaded);
    EXPECT_TRUE (unreachable.recording->notes.empty());
    EXPECT_TRUE (unreachable.recording->deleted);
}
} // namespace
