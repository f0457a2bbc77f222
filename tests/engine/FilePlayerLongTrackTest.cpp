// A two-hour track, far beyond what the loader holds in memory, played through
// the player on the virtual output between two short tracks: it joins both
// without a gap, seeks land where they were asked for, and every frame heard
// is the frame of the track it should be.
#include "tests/engine/FilePlayerTestSupport.h"

#include "tests/support/PositionAudioFormat.h"

#include <functional>

using namespace FilePlayerTest;

namespace
{
constexpr int kRate = 192000;
constexpr juce::int64 kTwoHours = (juce::int64) kRate * 7200;
constexpr int kShortFrames = kRate * 2;

TEST (FilePlayerLongTrackTest, ATwoHourTrackJoinsItsNeighboursWithoutAGapAndSeeksAnywhere)
{
    const auto folder = juce::File::createTempFile ("fileplayer-long");
    folder.createDirectory();
    const auto before = writeWav (folder.getChildFile ("before.wav"), 3, kRate, 2, kShortFrames);
    const auto concert = PositionAudio::write (folder.getChildFile ("concert.pos"), kRate, kTwoHours);
    const auto after = writeWav (folder.getChildFile ("after.wav"), 5, kRate, 2, kShortFrames);

    {
        // The list outlives the player it is handed to.
        CTrackList list;
        for (const auto& file : { before, concert, after })
            list.addTrack (fileTrack (file, kRate));
        Chain chain;
        getAudioFormatManager().registerFormat (new PositionAudio::Format(), false);

        VirtualOutputRecorder::start (2, kRate * 40);
        chain.play (list, 0);
        auto& player = *chain.player;
        // Waits for as long as the player or its loader moves on: a loaded
        // machine, or a sanitizer build, decodes the long track's window slowly
        // but never stands still. False after a minute in which neither moved.
        const auto whileMoving = [&] (const std::function<bool()>& done) {
            juce::int64 mark = -1;
            auto movedAt = juce::Time::getMillisecondCounter();
            TestEnvironment::runMessageLoopUntil ([&] {
                const auto view = player.getQueueView();
                const auto now = player.getPlayPosition() + (int) player.getParam (kFpCurrentFile)
                                 + (view != nullptr && view->size() > 1 ? view->get (1)->getLoadedSamples() : 0);
                if (now != mark)
                {
                    mark = now;
                    movedAt = juce::Time::getMillisecondCounter();
                }
                return done() || juce::Time::getMillisecondCounter() - movedAt > 60000;
            }, 3600000);
            return done();
        };
        const auto playing = [&] (int index, juce::int64 beyond) {
            return whileMoving ([&] { return (int) player.getParam (kFpCurrentFile) == index && player.getPlayPosition() > beyond; });
        };

        const juce::int64 middle = kTwoHours / 2 + 777;
        const juce::int64 nearEnd = kTwoHours - kRate * 2;
        // Past the first track's whole length: at a join the audio thread moves
        // "Current File" on before it sets the position back to the start, so for
        // a moment (longer on a loaded machine) the long track reads as being at
        // the first one's end, and a seek asked then lands before a frame of it
        // was heard.
        ASSERT_TRUE (playing (1, kShortFrames));
        player.seek (middle);
        ASSERT_TRUE (playing (1, middle + kRate));
        player.seek (nearEnd);
        EXPECT_TRUE (whileMoving ([&] { return (int) player.getParam (kFpPlayState) == kPlayStateStopped; }));
        VirtualOutputRecorder::stop();

        const auto out = VirtualOutputRecorder::getRecording();
        const int start = firstSignalFrame (out);
        ASSERT_LT (start + kShortFrames, out.getNumSamples());

        // The first track whole, and the long one from its first frame on the
        // very next frame.
        for (int i = 0; i < kShortFrames; ++i)
            ASSERT_EQ (out.getSample (0, start + i), sampleValue (3, 0, i)) << i;
        EXPECT_EQ (PositionAudio::positionOf (out.getSample (0, start + kShortFrames), out.getSample (1, start + kShortFrames)), 0);

        // Every frame of the long track that was heard belongs to a run that
        // starts where playback started or a seek landed and goes on frame by
        // frame; the last frame of the track is followed by the next track.
        std::vector<std::pair<juce::int64, juce::int64>> runs;   // first, last
        int lastFrameAt = -1;
        for (int i = start + kShortFrames; i < out.getNumSamples() && lastFrameAt < 0; ++i)
        {
            const auto p = PositionAudio::positionOf (out.getSample (0, i), out.getSample (1, i));
            if (p < 0)
                continue;
            if (! runs.empty() && runs.back().second + 1 == p)
                runs.back().second = p;
            else
                runs.push_back ({ p, p });
            if (p == kTwoHours - 1)
                lastFrameAt = i;
        }

        juce::String heard;
        for (const auto& [first, last] : runs)
            heard << first << "-" << last << " ";
        ASSERT_EQ (runs.size(), 3u) << "runs heard: " << heard;
        EXPECT_EQ (runs[0].first, 0);
        EXPECT_GE (runs[0].second, kShortFrames);
        EXPECT_EQ (runs[1].first, middle);
        EXPECT_GE (runs[1].second, middle + kRate);
        EXPECT_EQ (runs[2].first, nearEnd);
        EXPECT_EQ (runs[2].second, kTwoHours - 1);

        ASSERT_GE (lastFrameAt, 0);
        ASSERT_LT (lastFrameAt + kShortFrames, out.getNumSamples());
        for (int i = 0; i < kShortFrames - 512; ++i)
            ASSERT_EQ (out.getSample (1, lastFrameAt + 1 + i), sampleValue (5, 1, i)) << i;
    }

    folder.deleteRecursively();
}
} // namespace
