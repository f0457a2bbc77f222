// Streams through the player on the virtual output: a stream that plays is
// heard whole, one that fails (an error answer, a page instead of audio, a
// server that refuses or goes away) is opened a bounded number of times and
// passed over, a connection that drops is resumed from where it stopped, and a
// queue left with nothing playable stops. Only what was heard is reported as
// played; what was passed over or cut short is reported as such, once.
#include "tests/engine/FilePlayerTestSupport.h"

#include "engine/PlayedTrackListener.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/StderrCapture.h"

using namespace FilePlayerTest;

namespace
{
class FilePlayerStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("fileplayer-streams");
        folder.createDirectory();
        ASSERT_TRUE (server.start());
    }

    void TearDown() override
    {
        server.stop();
        folder.deleteRecursively();
    }

    // A live-concert track as the player commands make one.
    void addStream (const juce::String& path, int status, const juce::File& body)
    {
        LoopbackHttpServer::Response response;
        response.status = status;
        response.contentType = status == 200 ? "application/octet-stream" : "text/html";
        if (body.existsAsFile())
            body.loadFileAsData (response.body);
        else
            response.body.append ("<html>No such show</html>", 25);
        response.acceptRanges = true;
        server.serve (path, response);
        addStreamTrack (server.getBaseUrl() + path);
    }

    void addStreamTrack (const juce::String& url)
    {
        CTrack::Ptr t (new CTrack());
        t->m_libraryLocation = kSourceLyvo;
        t->setFile (url);
        t->setTempStreamUrl (url);
        t->m_urlTime = juce::Time::currentTimeMillis() / 1000 + 86400;
        t->m_sampleRate = 44100;
        list.addTrack (t);
    }

    void addFile (const juce::File& file)
    {
        list.addTrack (fileTrack (file, 44100));
    }

    // Requests for the whole body (the formats' probing asks for ranges of it).
    int opensOf (const juce::String& path) const
    {
        int n = 0;
        for (const auto& request : server.getRequests())
            n += request.path == path && request.headers["range"].isEmpty() ? 1 : 0;
        return n;
    }

    // Where a test captures the diagnostics, and the loads the loader began, as they tell them.
    juce::File diagnostics() const { return folder.getChildFile ("diagnostics.txt"); }
    int loadsBegun() const
    {
        const auto text = diagnostics().loadFileAsString();
        return (text.length() - text.replace ("CKavelAudioFile::open = ", "").length()) / 24;
    }

    juce::File folder;
    LoopbackHttpServer server;
    CTrackList list;
};

TEST_F (FilePlayerStreamTest, AFailedStreamIsPassedOverAndTheQueuePlaysOn)
{
    const auto wav = writeWav (folder.getChildFile ("show.wav"), 4, 44100, 2, 44100 * 3);
    const auto good = writeWav (folder.getChildFile ("good.wav"), 9, 44100, 2, 30000);

    struct Case
    {
        const char* path;
        int status;
        bool withAudio;
    };
    const Case cases[] = {
        { "/shows/404", 404, false },
        { "/shows/page", 200, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        list.clear();
        addStream (c.path, c.status, c.withAudio ? wav : juce::File());
        addStream ("/shows/set/7731", 200, wav);   // an extension-less WAV stream
        addFile (good);

        Chain chain;
        VirtualOutputRecorder::start (2, 8000000);
        EXPECT_TRUE (chain.playToTheEnd (list));
        VirtualOutputRecorder::stop();

        const auto view = chain.player->getQueueView();
        EXPECT_TRUE (view->get (0)->m_loadFailed.load());
        // The library keeps the stream: only this hand-over passes it over.
        EXPECT_TRUE (view->get (0)->m_available.load());
        EXPECT_EQ ((int) chain.player->getParam (kFpCurrentFile), 2);
        // Opened for the hand-over only, never again once the queue moved on.
        const int opens = opensOf (c.path);
        EXPECT_LE (opens, 4);
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 1500);
        EXPECT_EQ (opensOf (c.path), opens) << "the failed stream was opened again and again";

        // The stream's three seconds and the file, in order; where a busy
        // machine's loader fell behind, the output waits in silence and goes
        // on with the next frame.
        const auto out = VirtualOutputRecorder::getRecording();
        int at = 0;
        const auto expectNext = [&] (int seed, int frames) {
            for (int i = 0; i < frames; ++i, ++at)
            {
                while (at < out.getNumSamples() && out.getSample (0, at) == 0.0f && out.getSample (1, at) == 0.0f)
                    ++at;
                ASSERT_LT (at, out.getNumSamples()) << "the output ended at frame " << i << " of track " << seed;
                ASSERT_EQ (out.getSample (0, at), sampleValue (seed, 0, i)) << "track " << seed << " frame " << i;
            }
        };
        expectNext (4, 44100 * 3);
        expectNext (9, 30000 - 600);

        for (const auto& request : server.getRequests())
            EXPECT_EQ (request.method, "GET");
    }
}

// What the player told its listener, each kind in its order.
struct ReportedTracks : PlayedTrackListener
{
    static juce::String nameOf (const CTrack& track) { return track.getFile().fromLastOccurrenceOf ("/", false, false); }
    void trackStartedPlaying (const CTrack& track) override { played.add (nameOf (track)); }
    void trackCouldNotPlay (const CTrack& track, bool playbackStopped) override
    {
        skipped.add (nameOf (track));
        stoppedOn.add (playbackStopped ? nameOf (track) : juce::String ("-"));
    }
    juce::StringArray played, skipped, stoppedOn;
};

// When the message thread is kept busy, from the device's first block in a
// stretch until the stretch is behind (at most 20 s); the device waits until it
// is busy. A hand-over under way, or a loaded machine, keeps it so.
enum class BusyMessageThread
{
    never,
    // While the queue's first track plays: it never sees that track play.
    whileTheFirstPlays,
    // From the first track's end until playback stopped: every failure, and
    // the request to prepare the track after the first, reach it only then.
    fromTheFirstsEndUntilTheStop
};

void keepMessageThreadBusy (Chain& chain, BusyMessageThread when)
{
    if (when == BusyMessageThread::never)
        return;

    auto* player = chain.player;
    const bool first = when == BusyMessageThread::whileTheFirstPlays;
    const auto inStretch = [player, first] {
        const int state = (int) player->getParam (kFpPlayState);
        return first ? state == kPlayStatePlaying && (int) player->getParam (kFpCurrentFile) == 0
                     : state != kPlayStateStopped && (int) player->getParam (kFpCurrentFile) != 0;
    };
    auto busy = std::make_shared<std::atomic<bool>> (false);
    chain.setBlockCondition ([player, inStretch, busy, posted = false]() mutable {
        // Stops the player asks for before the stretch complete at once.
        if (! posted && ((int) player->getParam (kFpPlayState) != kPlayStatePlaying || ! inStretch()))
            return true;
        if (! std::exchange (posted, true))
            juce::MessageManager::callAsync ([inStretch, busy] {
                *busy = true;
                for (int ms = 0; ms < 20000 && inStretch(); ++ms)
                    juce::Thread::sleep (1);
            });
        return busy->load();
    });
}

TEST_F (FilePlayerStreamTest, OnlyTracksThatWereHeardAreReportedPlayedAndAFailedOneIsReportedSkippedOnce)
{
    const auto a = writeWav (folder.getChildFile ("a.wav"), 3, 44100, 2, 20000);
    const auto c = writeWav (folder.getChildFile ("c.wav"), 5, 44100, 2, 20000);
    const auto unreadable = folder.getChildFile ("unreadable.wav");
    unreadable.replaceWithText (juce::String::repeatedString ("This is a text file, not a WAV file.\n", 200));

    // The stream fails as a withheld streaming track does: the service answers
    // with an error instead of audio, at the first load and at the hand-over.
    // Several in a row (a service refusing every address) are each said once,
    // also those the loader failed ahead of the player, and only the one
    // playback stopped on says so ("-": the player went on).
    const auto failed = [this] (const char* name) { addStream (juce::String ("/") + name, 404, {}); };
    struct Case
    {
        const char* name;
        std::function<void()> makeQueue;
        std::string played, skipped, stoppedOn;
        BusyMessageThread busy = BusyMessageThread::never;
    };
    const Case cases[] = {
        { "a failed stream first", [&] { failed ("withheld"); addFile (a); addFile (c); }, "a.wav, c.wav", "withheld", "-" },
        { "a failed stream between two files", [&] { addFile (a); failed ("withheld"); addFile (c); }, "a.wav, c.wav", "withheld", "-" },
        { "an unreadable file between two files", [&] { addFile (a); addFile (unreadable); addFile (c); }, "a.wav, c.wav",
          "unreadable.wav", "-" },
        { "two failed streams between two files", [&] { addFile (a); failed ("g1"); failed ("g2"); addFile (c); }, "a.wav, c.wav",
          "g1, g2", "-, -" },
        { "four failed streams after a file", [&] { addFile (a); for (auto* n : { "f1", "f2", "f3", "f4" }) failed (n); }, "a.wav",
          "f1, f2, f3, f4", "-, -, -, f4" },
        { "four failed streams after a file heard while the message thread was busy",
          [&] { addFile (a); for (auto* n : { "f1", "f2", "f3", "f4" }) failed (n); }, "a.wav", "f1, f2, f3, f4", "-, -, -, f4",
          BusyMessageThread::whileTheFirstPlays },
        { "four failed streams after a file, the message thread busy until the stop",
          [&] { addFile (a); for (auto* n : { "f1", "f2", "f3", "f4" }) failed (n); }, "a.wav", "f1, f2, f3, f4", "-, -, -, f4",
          BusyMessageThread::fromTheFirstsEndUntilTheStop },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        list.clear();
        test.makeQueue();

        Chain chain;
        ReportedTracks reported;
        chain.player->setPlayedTrackListener (&reported);
        keepMessageThreadBusy (chain, test.busy);
        EXPECT_TRUE (chain.playToTheEnd (list));
        chain.setBlockCondition (nullptr);
        const auto count = [] (const std::string& names) { return juce::StringArray::fromTokens (juce::String (names), ",", "").size(); };
        TestEnvironment::runMessageLoopUntil ([&] { return reported.played.size() >= count (test.played)
                                                           && reported.skipped.size() >= count (test.skipped); }, 10000);
        // Long enough for a report too many to show.
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 500);
        chain.player->setPlayedTrackListener (nullptr);

        EXPECT_EQ (reported.played.joinIntoString (", ").toStdString(), test.played);
        EXPECT_EQ (reported.skipped.joinIntoString (", ").toStdString(), test.skipped);
        EXPECT_EQ (reported.stoppedOn.joinIntoString (", ").toStdString(), test.stoppedOn);
        // Nothing starts again by itself once playback stopped.
        EXPECT_EQ ((int) chain.player->getParam (kFpPlayState), kPlayStateStopped);
    }
}

TEST_F (FilePlayerStreamTest, AQueueOfOneFailedStreamStopsInsteadOfPlayingNothingForEver)
{
    addStream ("/shows/missing", 404, juce::File());

    Chain chain;
    ReportedTracks reported;
    chain.player->setPlayedTrackListener (&reported);
    chain.play (list, 0);
    // It reports the stop, with nothing of the stream's length or position.
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] { return (int) chain.player->getParam (kFpPlayState) == kPlayStateStopped
                     && chain.player->getQueueView()->get (0)->m_loadFailed.load(); }, 20000))
        << (int) chain.player->getParam (kFpPlayState);
    const int opens = opensOf ("/shows/missing");
    EXPECT_LE (opens, 4);
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 1500);
    EXPECT_EQ (opensOf ("/shows/missing"), opens);
    EXPECT_EQ ((int) chain.player->getParam (kFpPlayState), kPlayStateStopped);
    for (const auto& request : server.getRequests())
        EXPECT_EQ (request.method, "GET");
    // Said once, though the stop that follows passes over it again.
    TestEnvironment::runMessageLoopUntil ([&] { return ! reported.skipped.isEmpty(); }, 10000);
    EXPECT_EQ (reported.skipped.joinIntoString (", ").toStdString(), "missing");

    // Play pressed again (the Play button writes the state as a phone does):
    // the track is passed over again, and said again, once.
    chain.player->setParam (kFpPlayState, (int) kPlayStatePlaying);
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return reported.skipped.size() >= 2; }, 20000))
        << reported.skipped.joinIntoString (", ");
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] { return (int) chain.player->getParam (kFpPlayState) == kPlayStateStopped; }, 20000))
        << (int) chain.player->getParam (kFpPlayState);
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 500);
    chain.player->setPlayedTrackListener (nullptr);
    EXPECT_EQ (reported.skipped.joinIntoString (", ").toStdString(), "missing, missing");
    EXPECT_TRUE (reported.played.isEmpty());
}

// Frame i of the recording's sound, silence (a loader behind) skipped: checks
// that `frames` frames of track `seed` were played in order from its start.
void expectPlayedInOrder (const juce::AudioBuffer<float>& out, int seed, int frames)
{
    int at = 0;
    for (int i = 0; i < frames; ++i, ++at)
    {
        while (at < out.getNumSamples() && out.getSample (0, at) == 0.0f && out.getSample (1, at) == 0.0f)
            ++at;
        ASSERT_LT (at, out.getNumSamples()) << "the output ended at frame " << i << " of " << frames;
        ASSERT_EQ (out.getSample (0, at), sampleValue (seed, 0, i)) << "frame " << i;
    }
}

// Frames of sound in the recording.
int soundingFrames (const juce::AudioBuffer<float>& out)
{
    int n = 0;
    for (int i = 0; i < out.getNumSamples(); ++i)
        n += out.getSample (0, i) != 0.0f || out.getSample (1, i) != 0.0f ? 1 : 0;
    return n;
}

// An address whose server refuses connections: the loader tries it a few
// times, then the stream ends as failed, said once, the player stops, and
// nothing tries it again.
TEST_F (FilePlayerStreamTest, AStreamWhoseServerRefusesIsTriedAFewTimesThenStopsAndIsSaidOnce)
{
    const auto url = server.getBaseUrl() + "/show/refused.wav";
    server.stop();
    addStreamTrack (url);

    Chain chain;
    ReportedTracks reported;
    chain.player->setPlayedTrackListener (&reported);
    StderrCapture capture (diagnostics());
    chain.play (list, 0);

    const bool stopped = TestEnvironment::runMessageLoopUntil (
        [&] { return (int) chain.player->getParam (kFpPlayState) == kPlayStateStopped
                     && chain.player->getQueueView()->get (0)->m_loadFailed.load(); },
        TestEnvironment::kHangBoundMs);
    const int tries = loadsBegun();
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 1500);
    const int triesLater = loadsBegun();
    TestEnvironment::runMessageLoopUntil ([&] { return ! reported.skipped.isEmpty(); }, 10000);
    chain.player->setPlayedTrackListener (nullptr);
    const auto diagnostics = capture.finish();

    EXPECT_TRUE (stopped) << "play state " << (int) chain.player->getParam (kFpPlayState) << "\n" << diagnostics;
    EXPECT_GE (tries, 1);
    EXPECT_LE (tries, 4);
    EXPECT_EQ (triesLater, tries) << "the refused stream was tried again after the stop";
    EXPECT_EQ ((int) chain.player->getParam (kFpPlayState), kPlayStateStopped);
    EXPECT_EQ (reported.skipped.joinIntoString (", ").toStdString(), "refused.wav");
    EXPECT_TRUE (reported.played.isEmpty());
}

// A connection that drops half-way through the body: the rest is asked for
// with a Range from where it stopped, and the whole track plays. Where the
// server gives nothing more, what arrived plays, then the player stops and
// says so once, after a bounded number of tries.
TEST_F (FilePlayerStreamTest, AStreamWhoseConnectionDropsHalfWayIsResumedOrPlaysWhatArrivedThenStops)
{
    constexpr int kFrames = 44100 * 22;
    const auto wav = writeWav (folder.getChildFile ("show.wav"), 6, 44100, 2, kFrames);
    juce::MemoryBlock body;
    wav.loadFileAsData (body);
    const auto half = (juce::int64) body.getSize() / 2;
    // Frames whose bytes come before the drop (a 32-bit stereo WAV, its header first).
    const int framesBeforeDrop = (int) ((half - (juce::int64) (body.getSize() - (size_t) kFrames * 8)) / 8);

    struct Case
    {
        const char* name;
        bool resumable;
    };
    const Case cases[] = { { "the rest comes when asked for", true }, { "nothing more comes", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        list.clear();
        server.setHandler ([body, half, resumable = c.resumable] (const LoopbackHttpServer::Request& request)
                           {
                               LoopbackHttpServer::Response response;
                               response.contentType = "audio/wav";
                               response.body = body;
                               response.acceptRanges = true;
                               // The first answer breaks off half-way; answers from
                               // a byte on either bring the rest or break off at once.
                               const bool ranged = request.headers["range"].isNotEmpty()
                                                   && ! request.headers["range"].startsWith ("bytes=0-");
                               response.closeAfterBytes = ranged ? (resumable ? -1 : 0) : half;
                               return response;
                           });
        const auto path = juce::String ("/show/drop-") + (c.resumable ? "resumed" : "cut") + ".wav";
        addStreamTrack (server.getBaseUrl() + path);
        const auto requestsBefore = server.getRequests().size();

        Chain chain;
        ReportedTracks reported;
        chain.player->setPlayedTrackListener (&reported);
        // Room for the silence the player gives while a stream's next part is
        // on its way (the device's wait covers a track still loading, not a
        // fetched track whose window is behind): a slow machine under the
        // AddressSanitizer gave a whole track's length of it.
        VirtualOutputRecorder::start (2, kFrames * 8);
        const bool ended = chain.playToTheEnd (list, TestEnvironment::kHangBoundMs);
        TestEnvironment::runMessageLoopUntil ([&] { return ! reported.played.isEmpty() && (c.resumable || ! reported.skipped.isEmpty()); }, 10000);
        const auto fetchesAtStop = server.getRequests().size();
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 1500);
        VirtualOutputRecorder::stop();
        chain.player->setPlayedTrackListener (nullptr);

        EXPECT_TRUE (ended) << "play state " << (int) chain.player->getParam (kFpPlayState);
        EXPECT_EQ ((int) chain.player->getParam (kFpPlayState), kPlayStateStopped);
        const auto out = VirtualOutputRecorder::getRecording();

        int whole = 0, fromAByte = 0;
        const auto requests = server.getRequests();
        for (size_t i = requestsBefore; i < requests.size(); ++i)
        {
            const auto& request = requests[i];
            const auto range = request.headers["range"];
            if (range.isEmpty() || range.startsWith ("bytes=0-"))
                ++whole;
            else
                ++fromAByte;
            if (range.isNotEmpty() && c.resumable && fromAByte == 1)
            {
                EXPECT_GE (range.fromFirstOccurrenceOf ("=", false, false).getLargeIntValue(), half / 2) << range;
            }
        }
        EXPECT_EQ (whole, 1) << "the stream was fetched from its start again";
        EXPECT_GE (fromAByte, 1) << "the rest was never asked for from where it stopped";
        EXPECT_LE (fromAByte, 4);
        EXPECT_EQ (requests.size(), fetchesAtStop) << "fetched again after the stop";

        if (c.resumable)
        {
            expectPlayedInOrder (out, 6, kFrames);
            EXPECT_TRUE (reported.skipped.isEmpty()) << reported.skipped.joinIntoString (", ");
        }
        else
        {
            // What arrived plays (less the block the drop fell into), and nothing else.
            expectPlayedInOrder (out, 6, framesBeforeDrop - 2048);
            EXPECT_LE (soundingFrames (out), framesBeforeDrop);
            EXPECT_EQ (reported.skipped.joinIntoString (", ").toStdString(), path.substring (6).toStdString());
        }
        EXPECT_EQ (reported.played.joinIntoString (", ").toStdString(), path.substring (6).toStdString());
    }
}

// A server that goes away while its stream plays (every connection refused
// from then on): what arrived plays, then the player stops and says so once;
// with Bypass switched while it plays (which reads every track again), the
// stream cannot be fetched again, and the player stops and says so once. In
// neither case is it tried again after the stop.
TEST_F (FilePlayerStreamTest, AStreamWhoseServerGoesAwayWhilePlayingStopsAndIsSaidOnce)
{
    constexpr int kFrames = 44100 * 40;
    const auto wav = writeWav (folder.getChildFile ("show.wav"), 8, 44100, 2, kFrames);
    juce::MemoryBlock body;
    wav.loadFileAsData (body);
    const auto arrived = (juce::int64) body.getSize() * 3 / 4;
    const int framesArrived = (int) ((arrived - (juce::int64) (body.getSize() - (size_t) kFrames * 8)) / 8);

    struct Case
    {
        const char* name;
        bool switchBypass;
    };
    const Case cases[] = { { "left alone", false }, { "with Bypass switched", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        list.clear();
        server.stop();
        ASSERT_TRUE (server.start());
        LoopbackHttpServer::Response response;
        response.contentType = "audio/wav";
        response.body = body;
        response.acceptRanges = true;
        response.closeAfterBytes = arrived;
        response.beforeClose = [this] { server.refuseConnections(); };
        server.serve ("/show/away.wav", response);
        addStreamTrack (server.getBaseUrl() + "/show/away.wav");

        // Played in real time, so that Bypass is switched while what arrived plays.
        Chain chain ({ 44100.0, 48000.0, 88200.0, 96000.0 }, c.switchBypass ? 1.0 : 8.0);
        ReportedTracks reported;
        chain.player->setPlayedTrackListener (&reported);
        StderrCapture capture (diagnostics());
        VirtualOutputRecorder::start (2, kFrames * 2);
        chain.play (list, 0);

        if (c.switchBypass)
        {
            EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return chain.player->getPlayPosition() > 44100; },
                                                               TestEnvironment::kHangBoundMs));
            chain.player->setParam (kFpBypassMode, 0);
        }

        const bool stopped = TestEnvironment::runMessageLoopUntil (
            [&] { return (int) chain.player->getParam (kFpPlayState) == kPlayStateStopped && ! reported.skipped.isEmpty(); },
            TestEnvironment::kHangBoundMs);
        const int tries = loadsBegun();
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 1500);
        const int triesLater = loadsBegun();
        VirtualOutputRecorder::stop();
        chain.player->setPlayedTrackListener (nullptr);
        capture.finish();

        EXPECT_TRUE (stopped) << "play state " << (int) chain.player->getParam (kFpPlayState);
        EXPECT_EQ ((int) chain.player->getParam (kFpPlayState), kPlayStateStopped);
        EXPECT_EQ (triesLater, tries) << "the stream was tried again after the stop";
        EXPECT_LE (tries, c.switchBypass ? 5 : 1);
        EXPECT_EQ (reported.skipped.joinIntoString (", ").toStdString(), "away.wav");
        EXPECT_EQ (reported.played.joinIntoString (", ").toStdString(), "away.wav");
        const auto out = VirtualOutputRecorder::getRecording();
        if (c.switchBypass)
            expectPlayedInOrder (out, 8, 44100);
        else
            expectPlayedInOrder (out, 8, framesArrived - 2048);
        EXPECT_LE (soundingFrames (out), framesArrived);
    }
}
} // namespace
