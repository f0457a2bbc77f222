/*
 * Checks what a listener hears by recording the virtual output and comparing it with the same
 * files decoded directly, sample by sample. The fixture builds a list, has the loader decode it
 * before playback where timing matters, and plays it until the player reports that it stopped.
 * Comparisons start at the first non-silent frame, so silence before a track is ignored but a gap
 * inside or between tracks fails. Other tests count device opens, read the log, or edit the list
 * during playback and look at the queue. Recording has to begin before playback and end before the
 * result is read.
 */
#include "tests/engine/FilePlayerTestSupport.h"

#include "audio/CKavelAudioFile.h"
#include "tests/support/StderrCapture.h"

using namespace FilePlayerTest;

namespace
{
// What the loader makes of a file at a playback rate: the published frames.
juce::AudioBuffer<float> loadAt (const juce::File& file, int rate)
{
    // Keeps the latest progress value in the caller's variable; other notification codes are
    // ignored.
    struct Count : CKavelAudioFile::KavelAudioCallback
    {
        explicit Count (juce::int64& c) : count (c) {}
        void notify (int code, juce::int64 value) override
        {
            if (code == CKavelAudioFile::kProgress)
                count = value;
        }
        juce::int64& count;
    };

    registerAudioFormats();
    // Declared before the audio file, so it is still alive whenever the callback writes to it.
    juce::int64 count = 0;
    CKavelAudioFile audioFile (file.getFullPathName(), nullptr);
    // Tests pass -1 where a track should play at the file's own rate, and 176400 for 44.1 kHz
    // material up-sampled four times.
    EXPECT_TRUE (audioFile.open (rate, 0, 44100, false, new Count (count), 0.0));
    juce::AudioSampleBuffer* raw = nullptr;
    audioFile.readFile (&raw);
    // The buffer comes back as a raw pointer and is owned here from now on.
    std::unique_ptr<juce::AudioSampleBuffer> owned (raw);
    // Sized by the reported progress, not by the buffer's length, so frames beyond the published
    // ones stay out of the comparison.
    juce::AudioBuffer<float> result (owned->getNumChannels(), (int) count);
    for (int ch = 0; ch < result.getNumChannels(); ++ch)
        result.copyFrom (ch, 0, *owned, ch, 0, (int) count);
    return result;
}

// a from frame `skip`, then b whole.
juce::AudioBuffer<float> join (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int skip)
{
    // With a of 30000 frames, b of 20000 and skip 0, b begins at frame 30000 and the result has
    // 50000. Both inputs need two channels.
    const int na = a.getNumSamples() - skip;
    juce::AudioBuffer<float> out (2, na + b.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        out.copyFrom (ch, 0, a, ch, skip, na);
        out.copyFrom (ch, na, b, ch, 0, b.getNumSamples());
    }
    return out;
}

// Copies num frames beginning at from, which must lie within a; despite the name it need not begin
// at frame 0.
juce::AudioBuffer<float> head (const juce::AudioBuffer<float>& a, int from, int num)
{
    juce::AudioBuffer<float> out (2, num);
    for (int ch = 0; ch < 2; ++ch)
        out.copyFrom (ch, 0, a, ch, from, num);
    return out;
}

class FilePlayerPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("fileplayer");
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Appends to the fixture's list without clearing it, so repeated calls build up one queue. The
    // rate is stored as given and is not compared with the file.
    CTrackList& listOf (std::initializer_list<std::pair<juce::File, int>> files)
    {
        for (const auto& [file, rate] : files)
        {
            CTrack::Ptr t (new CTrack());
            t->setFile (file.getFullPathName());
            t->m_sampleRate = rate;
            list.addTrack (t);
        }
        return list;
    }

    // Hands the list over and lets the loader decode it whole, so that a busy
    // machine cannot make the fast device overtake the loader (which would be
    // heard as silence, not as a gap in the joined samples).
    void preload (Chain& chain)
    {
        // The view is fetched after the hand-over so that it holds the new tracks. Use this with
        // at most two tracks: the loader keeps the current and the next one, so a third would not
        // load while the first is current and the wait would time out.
        chain.player->setPlaylist (&list, false);
        chain.player->startReadThread();
        const auto view = chain.player->getQueueView();
        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] {
            for (auto& t : view->tracks)
                if (! t->m_loaded)
                    return false;
            return true;
        }, 30000));
    }

    // A writer's play request on the prepared queue, from its first track.
    void startPreloaded (Chain& chain)
    {
        // The index is set before the state, so that playback begins on track 0 and not on
        // whichever track was current.
        chain.player->setParam (kFpCurrentFile, 0);
        chain.player->setParam (kFpPlayState, kPlayStatePlaying);
    }

    // Plays the list from its first track until the player stops at its end.
    juce::AudioBuffer<float> playToTheEnd (Chain& chain, int expectedFrames)
    {
        // Decoding comes before recording so that the recorder's capacity is not spent on silence.
        // For 50000 expected frames the capacity is 4200000.
        preload (chain);
        VirtualOutputRecorder::start (2, expectedFrames * 4 + 4000000);
        startPreloaded (chain);
        // The state was set to playing just before, so stopped here means the end of the list.
        // EXPECT is used because ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
            [&] { return (int) chain.player->getParam (kFpPlayState) == kPlayStateStopped; }, 60000));
        VirtualOutputRecorder::stop();
        return VirtualOutputRecorder::getRecording();
    }

    void expectContains (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& expected, int start)
    {
        // Checked first, so that a start too close to the end fails with a message instead of
        // reading past the recording.
        ASSERT_LE (start + expected.getNumSamples(), out.getNumSamples()) << "the tracks did not reach the output whole";
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, start + i), expected.getSample (ch, i)) << "channel " << ch << " frame " << i;
    }

    juce::File folder;
    CTrackList list;
};
} // namespace

TEST_F (FilePlayerPlaybackTest, TwoTracksOfTheSameRatePlayBackToBackWithoutReopeningTheDevice)
{
    const auto a = writeWav (folder.getChildFile ("a.wav"), 1, 44100, 2, 30000);
    const auto b = writeWav (folder.getChildFile ("b.wav"), 2, 44100, 2, 20000);
    listOf ({ { a, 44100 }, { b, 44100 } });

    Chain chain;
    ASSERT_EQ (chain.deviceRate(), 44100.0);
    // Reset after the chain is built, so that opening the device for the first time does not
    // count. It already runs at 44.1 kHz, so both tracks should need no further open.
    VirtualAudioIODeviceType::resetOpenCount();

    const auto out = playToTheEnd (chain, 50000);
    const auto first = loadAt (a, -1);
    const int start = firstSignalFrame (out);
    // One extra or missing frame at the join would shift all of b and fail the exact comparison.
    expectContains (out, join (first, loadAt (b, -1), 0), start);
    EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), 0);
}

TEST_F (FilePlayerPlaybackTest, UpSampledTracksJoinWithoutAGapAtTheHigherRate)
{
    const auto a = writeWav (folder.getChildFile ("a.wav"), 3, 44100, 2, 30000);
    const auto b = writeWav (folder.getChildFile ("b.wav"), 4, 44100, 2, 20000);
    listOf ({ { a, 44100 }, { b, 44100 } });

    Chain chain;
    // Set before preloading, because the rate the loader decodes to depends on it.
    chain.player->setParam (kFpUpSample, 1);
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 700);

    preload (chain);
    VirtualOutputRecorder::start (2, 6000000);
    startPreloaded (chain);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return chain.deviceRate() == 176400.0; }, 30000));

    // Opens from here on would be a reopen between the two tracks.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([] { return VirtualOutputRecorder::getNumFramesRecorded() > 0; }, 10000));
    // The counter is not reset in this test, so its value once sound is being recorded serves as
    // the baseline for the check at the end.
    const auto opensWhilePlaying = VirtualAudioIODeviceType::getOpenCount();

    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] { return (int) chain.player->getParam (kFpPlayState) == kPlayStateStopped; }, 60000));
    VirtualOutputRecorder::stop();

    const auto out = VirtualOutputRecorder::getRecording();
    const auto first = loadAt (a, 176400);
    const auto second = loadAt (b, 176400);
    // Exactly the converted lengths: nothing of the converter's tail sits at the join.
    EXPECT_EQ (first.getNumSamples(), 4 * 30000);
    EXPECT_EQ (second.getNumSamples(), 4 * 20000);
    const auto segments = VirtualOutputRecorder::getSegments();
    ASSERT_FALSE (segments.empty());
    // The recording may hold frames from before the switch to 176.4 kHz, so the search begins
    // where the device last started.
    const int start = firstSignalFrame (out, (int) segments.back().firstFrame);
    EXPECT_EQ (segments.back().sampleRate, 176400.0);
    expectContains (out, join (first, second, 0), start);
    EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), opensWhilePlaying);
}

TEST_F (FilePlayerPlaybackTest, ARateChangeFadesSwitchesTheDeviceAndPlaysTheNextTrackAtItsRate)
{
    const auto a = writeWav (folder.getChildFile ("a.wav"), 5, 44100, 2, 20000);
    const auto b = writeWav (folder.getChildFile ("b.wav"), 6, 48000, 2, 20000);
    listOf ({ { a, 44100 }, { b, 48000 } });

    Chain chain;
    const auto out = playToTheEnd (chain, 40000);
    EXPECT_EQ (chain.deviceRate(), 48000.0);

    const auto segments = VirtualOutputRecorder::getSegments();
    ASSERT_FALSE (segments.empty());
    EXPECT_EQ (segments.back().sampleRate, 48000.0);
    const int switchedAt = (int) segments.back().firstFrame;

    // The first track plays at 44.1 kHz up to its last, faded block; the
    // second plays whole after the switch.
    const int start = firstSignalFrame (out);
    const auto first = loadAt (a, -1);
    const int skip = 0;
    // The fade covers the block in which the track ends, which holds at most 512 of its frames.
    // Leaving out that many keeps the exact comparison clear of the fade wherever the blocks fall:
    // 19488 of 20000 frames are compared.
    expectContains (out, head (first, skip, first.getNumSamples() - skip - 512), start);
    const int fadedBlockEnd = start + first.getNumSamples() - skip;
    ASSERT_LE (fadedBlockEnd, switchedAt);

    // Recording starts on a block boundary: the block holding the track's end
    // runs from gain 1 down to 0.
    const int blockStart = (fadedBlockEnd - 1) / 512 * 512;
    for (int frame = blockStart; frame < fadedBlockEnd; ++frame)
    {
        const float gain = 1.0f - (float) (frame - blockStart) / 512.0f;
        ASSERT_NEAR (out.getSample (0, frame), first.getSample (0, skip + frame - start) * gain, 1e-5f) << frame;
    }
    // Searched from the switch onwards, so that the first track's frames cannot be taken for the
    // second's.
    expectContains (out, loadAt (b, -1), firstSignalFrame (out, switchedAt));
}

TEST_F (FilePlayerPlaybackTest, ADeviceThatRefusesTheTrackRateIsFollowedAndTheTrackStillPlays)
{
    // Up-sampling off: the 96 kHz track asks for 96 kHz, which the device does not offer.
    const auto a = writeWav (folder.getChildFile ("a.wav"), 7, 96000, 2, 20000);
    listOf ({ { a, 96000 } });

    Chain chain ({ 44100.0, 48000.0 });
    const auto out = playToTheEnd (chain, 20000);

    // The test does not fix which offered rate is chosen, only that player and device agree on it
    // and that something is heard.
    EXPECT_EQ (chain.player->getDesiredRate(), (int) chain.deviceRate());
    EXPECT_NE (chain.deviceRate(), 96000.0);
    EXPECT_LT (firstSignalFrame (out), out.getNumSamples()) << "the track was never heard";
}

TEST_F (FilePlayerPlaybackTest, PlayNowStartsTheFirstTrackAtItsFirstFrame)
{
    const auto a = writeWav (folder.getChildFile ("a.wav"), 8, 44100, 2, 30000);
    listOf ({ { a, 44100 } });

    Chain chain;
    // Decoded before it starts, so that a busy machine cannot leave gaps.
    preload (chain);
    VirtualOutputRecorder::start (2, 4000000);
    // Goes through the chain's own play request with the list, not through the fixture's
    // startPreloaded.
    ASSERT_TRUE (chain.playToTheEnd (list));
    VirtualOutputRecorder::stop();

    const auto out = VirtualOutputRecorder::getRecording();
    const auto track = loadAt (a, -1);
    const int start = firstSignalFrame (out);
    ASSERT_LT (start, out.getNumSamples());
    // If playback began a few frames late, the first non-silent frame would be a later one of the
    // track and its value would differ.
    EXPECT_EQ (out.getSample (0, start), track.getSample (0, 0)) << "frame 0 was not played first";
    expectContains (out, head (track, 0, track.getNumSamples() - 512), start);
}

TEST_F (FilePlayerPlaybackTest, AFileNoFormatReadsFailsOnceAndTheQueueMovesOn)
{
    const auto bad = folder.getChildFile ("not audio.wav");
    bad.replaceWithText (juce::String::repeatedString ("This is a text file, not a WAV file.\n", 200));
    const auto good = writeWav (folder.getChildFile ("good.wav"), 9, 44100, 2, 30000);
    // The text file is listed with an ordinary rate, so nothing in its entry tells the player that
    // it cannot be read.
    listOf ({ { bad, 44100 }, { good, 44100 } });

    Chain chain;
    VirtualOutputRecorder::start (2, 4000000);
    juce::String log;
    {
        // The capture has to span both playback and the pause after it, since repeated opens could
        // come in either.
        StderrCapture capture (folder.getChildFile ("stderr.txt"));
        EXPECT_TRUE (chain.playToTheEnd (list));
        // Long enough for a retry loop to show.
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 500);
        log = capture.finish();
    }
    VirtualOutputRecorder::stop();

    const auto view = chain.player->getQueueView();
    EXPECT_TRUE (view->get (0)->m_loadFailed.load());
    EXPECT_FALSE (view->get (0)->m_available);
    EXPECT_EQ ((int) chain.player->getParam (kFpCurrentFile), 1);
    const auto opens = juce::StringArray::fromLines (log);
    // Relies on the wording logged by CKavelAudioFile::open; if that message changes, the count
    // drops to 0 and the test fails.
    int badOpens = 0;
    for (const auto& line : opens)
        if (line.contains ("CKavelAudioFile::open = ") && line.contains ("not audio.wav"))
            ++badOpens;
    EXPECT_EQ (badOpens, 1) << "the unreadable file was opened again and again";

    const auto out = VirtualOutputRecorder::getRecording();
    const auto track = loadAt (good, -1);
    // Any sound from the unreadable file would be taken as the start of the good track and break
    // the match.
    expectContains (out, head (track, 0, track.getNumSamples() - 512), firstSignalFrame (out));
}

TEST_F (FilePlayerPlaybackTest, EditingThePlayingListKeepsDecodedAudioAndARemovedTrackGivesWayToTheNext)
{
    for (int i = 0; i < 3; ++i)
        listOf ({ { writeSine (folder.getChildFile ("t" + juce::String (i) + ".wav"), 44100, 20.0, 500.0 + 300.0 * i), 44100 } });
    // Taken before the edits, so that ids stay tied to the original order, whatever the list looks
    // like later.
    const auto uuids = [this] {
        juce::StringArray ids;
        for (int i = 0; i < list.getNumTracks(); ++i)
            ids.add (list.getTrack (i)->getUuidText());
        return ids;
    }();

    Chain chain ({ 44100.0, 48000.0 }, 1.0);
    auto& player = *chain.player;
    chain.play (list, 0);
    // Waits for a tenth of a second of playback and for both tracks to be loaded, so that there is
    // decoded audio to lose.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] {
            const auto v = player.getQueueView();
            return player.getPlayPosition() > 4410 && v->get (0)->m_loaded && v->get (1)->m_loaded;
        },
        20000));

    const auto before = player.getQueueView();
    // These pointers serve as identities: finding the same ones in a later queue shows that the
    // track objects were carried over, not copied anew.
    CTrack* playing = before->get (0);
    CTrack* following = before->get (1);
    const auto* samples = playing->getSamplesUnretained();

    // The library moves the last track to the front: the playing one is now second.
    list.insertTrack (0, list.getTrackPtr (2));
    // The order goes from t0 t1 t2 through t2 t0 t1 t2 to t2 t0 t1.
    list.removeTrack (3);
    // Read before the change is announced, so that a restart shows up as a smaller position.
    const auto position = player.getPlayPosition();
    list.sendChangeMessage();
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return player.getQueueView()->get (1) == playing; }, 20000));
    // The next blocks play on from where the list changed, or from the start.
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return player.getPlayPosition() != position; }, 20000))
        << "playback stopped";

    EXPECT_EQ ((int) player.getParam (kFpCurrentFile), 1);
    EXPECT_EQ (playing->getSamplesUnretained(), samples) << "the decoded audio was dropped";
    EXPECT_TRUE (playing->m_loaded.load());
    EXPECT_EQ (player.getQueueView()->get (2), following);
    EXPECT_EQ ((int) player.getParam (kFpPlayState), kPlayStatePlaying);
    EXPECT_GT (player.getPlayPosition(), position) << "playback started over";
    EXPECT_EQ (player.getQueueView()->get (0)->getUuidText(), uuids[2]);

    // The library removes the playing track: the one after it plays from its start.
    list.removeTrack (1);
    // The list is now t2 t1, so the following track moves into index 1 and the current index keeps
    // its value.
    list.sendChangeMessage();
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] {
            return player.getQueueView()->size() == 2 && (int) player.getParam (kFpPlayState) == kPlayStatePlaying
                   && player.getPlayPosition() > 0;
        },
        20000));
    EXPECT_EQ ((int) player.getParam (kFpCurrentFile), 1);
    EXPECT_EQ (player.getQueueView()->get (1), following) << "the following track was copied again";
    // Playback runs on while the test polls, so the position gets an upper bound of 132300 frames,
    // three seconds of a twenty-second track.
    EXPECT_LT (player.getPlayPosition(), 3 * 44100) << "the next track did not start at its beginning";
}
