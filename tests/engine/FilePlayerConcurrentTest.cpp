/*
 * Puts the file player under the load of a user and a library acting at the same time, then checks
 * which tracks hold decoded audio. The first test drives a whole chain from the message thread,
 * pumping the loop between steps so that loading and playback overlap them. The second uses a bare
 * player and its loader, and moves the current track by hand. The lists are declared outside the
 * player's scope, so they outlive it.
 */
#include "tests/engine/FilePlayerTestSupport.h"

using namespace FilePlayerTest;

// Play, skip, stop and list changes while the loader is loading, with the audio
// thread running; run under ThreadSanitizer as well.
TEST (FilePlayerConcurrent, PlaySkipStopAndListChangesWhileLoading)
{
    auto folder = juce::File::createTempFile ("fileplayer-concurrent");
    folder.createDirectory();

    CTrackList first, second;
    for (int i = 0; i < 4; ++i)
    {
        // Each list ends up with four entries, two originals and two copies: first is t0, t1, copy
        // of t2, copy of t3. Channel counts alternate 1, 2, 1, 2.
        CTrack::Ptr t (new CTrack());
        t->setFile (writeWav (folder.getChildFile ("t" + juce::String (i) + ".wav"), i, 44100, i % 2 + 1, 60000)
                        .getFullPathName());
        (i < 2 ? first : second).addTrack (t);
        (i < 2 ? second : first).addTrack (CTrack::createCopy (t.get()));
    }

    {
        Chain chain ({ 44100.0, 48000.0 }, 16.0);
        auto& player = *chain.player;

        for (int round = 0; round < 3; ++round)
        {
            auto& list = round % 2 == 0 ? first : second;
            chain.play (list, round % 4);
            // The condition stays false, so this just pumps messages for the given time.
            TestEnvironment::runMessageLoopUntil ([] { return false; }, 300);

            // Skip: the next track of the queue at once.
            player.setParam (kFpCurrentFile, player.getNextTrackIndex() % 4);
            // The flag goes in before the index, so it is already set when the selection changes.
            player.getPlayList().getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
            player.getPlayList().getParamSet()->getParamValue (kSelectedTrack)->setValue ((int) player.getParam (kFpCurrentFile));
            TestEnvironment::runMessageLoopUntil ([] { return false; }, 300);

            // The library re-orders the list being played.
            list.insertTrack (0, CTrack::Ptr (list.getTrackPtr (list.getNumTracks() - 1)));
            // Inserting first makes five entries, so the last is now the duplicate: 0 1 2 3
            // becomes 3 0 1 2.
            list.removeTrack (list.getNumTracks() - 1);
            list.sendChangeMessage();
            TestEnvironment::runMessageLoopUntil ([] { return false; }, 200);

            player.stopAndWait();
            EXPECT_EQ ((int) player.getParam (kFpPlayState), kPlayStateStopped);
        }

        player.setPlaylist (nullptr, false);
        EXPECT_EQ (player.getPlayList().getNumTracks(), 0);
    }

    folder.deleteRecursively();
}

// The loader keeps the current and next track in memory and frees the others.
TEST (FilePlayerConcurrent, OnlyTheCurrentAndNextTracksStayInMemory)
{
    registerAudioFormats();
    auto folder = juce::File::createTempFile ("fileplayer-window");
    folder.createDirectory();

    CTrackList list;
    for (int i = 0; i < 3; ++i)
    {
        CTrack::Ptr t (new CTrack());
        t->setFile (writeWav (folder.getChildFile ("w" + juce::String (i) + ".wav"), i, 44100, 2, 5000).getFullPathName());
        list.addTrack (t);
    }

    {
        CKavelFilePlayerAudioProcessor player;
        player.setPlaylist (&list, false);
        player.startReadThread();
        auto view = player.getQueueView();

        const auto inMemory = [&view] (int i) { return view->get (i)->getSamplesUnretained() != nullptr; };

        // Waiting for track 1 gives the loader time to have filled the whole window.
        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return view->get (1)->m_loaded.load(); }, 20000));
        EXPECT_TRUE (inMemory (0));
        EXPECT_TRUE (inMemory (1));
        EXPECT_FALSE (inMemory (2));

        player.setParam (kFpCurrentFile, 1);
        // Loading track 2 and freeing track 0 may finish in either order, so both are awaited.
        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return view->get (2)->m_loaded.load() && ! inMemory (0); }, 20000));
        EXPECT_TRUE (inMemory (1));
        EXPECT_TRUE (inMemory (2));
    }

    folder.deleteRecursively();
}
