// Saving the library: atomic replacement, crashes and failures mid-save, dirty
// flags around background saves, and the steps of the save at quit.
#include "tests/library/LibraryTestSupport.h"

#include "library/LibraryTextFile.h"

#include <thread>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace LibraryTestSupport;

namespace
{
struct LibrarySaveTest : ::testing::Test
{
    void SetUp() override { TestEnvironment::resetUserFiles(); }

    static juce::File localFile() { return OFPPlaylistManager::getLibraryFile ("local"); }

    static bool waitUntilIdle (OFPPlaylistManager& m)
    {
        return TestEnvironment::runMessageLoopUntil ([&m] { return ! m.isBusy(); }, 20000);
    }
};
} // namespace

TEST_F (LibrarySaveTest, AWriterKilledMidSaveLeavesThePreviousFileLoadable)
{
    OFPPlaylistManager manager;
    populate (manager);
    ASSERT_TRUE (manager.saveLocalLibrary());
    const auto before = fileBytes (localFile());

    // The next save would write a much larger document; the child dies half-way.
    auto* tracks = manager.findTrackListByKind (kKindLocalTracks);

    for (int i = 0; i < 500; ++i)
        tracks->addTrack (makeTrack ("More " + juce::String (i), "A", "B"));

    const auto pid = ::fork();
    ASSERT_GE (pid, 0);

    if (pid == 0)
    {
        // The child of a process with threads starts none (the thread sanitizer
        // refuses it): on one core the save does all its work on this thread.
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (std::max (0, ::sched_getcpu()), &one);
        ::sched_setaffinity (0, sizeof (one), &one);
        LibraryTextFile::exitAfterBytesForTesting ((size_t) before.getSize() / 2 + 1000);
        manager.saveLocalLibrary();
        std::_Exit (0); // not reached
    }

    int status = 0;
    ::waitpid (pid, &status, 0);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 3);

    EXPECT_EQ (fileBytes (localFile()), before);
    OFPPlaylistManager reader;
    EXPECT_TRUE (reader.loadLibrary ("local", -1));
    EXPECT_EQ (reader.findTrackListByKind (kKindLocalTracks)->getNumTracks(), 3);
}

TEST_F (LibrarySaveTest, CancelledOrFailedSavesKeepTheOldFileAndTheDirtyFlag)
{
    OFPPlaylistManager manager;
    populate (manager);
    ASSERT_TRUE (manager.saveLocalLibrary());
    const auto before = fileBytes (localFile());
    manager.findTrackListByKind (kKindLocalTracks)->addTrack (makeTrack ("New", "A", "B"));

    manager.setLocalChanged (1);
    manager.setCancel (true);
    EXPECT_FALSE (manager.saveLocalLibrary());
    EXPECT_EQ (manager.getLocalChanged(), 1);
    EXPECT_EQ (fileBytes (localFile()), before);
    manager.setCancel (false);

    // A target that cannot be replaced: the user-playlist file's path is a folder.
    auto userFile = OFPPlaylistManager::getLibraryFile ("UserPlaylists");
    userFile.deleteFile();
    userFile.getChildFile ("blocker").create();
    manager.setUserPlaylistsChanged (1);
    EXPECT_FALSE (manager.saveUserPlaylists());
    EXPECT_EQ (manager.getUserPlaylistsChanged(), 1);
    EXPECT_TRUE (userFile.getChildFile ("blocker").existsAsFile());
    userFile.deleteRecursively();

    EXPECT_TRUE (manager.saveLocalLibrary());
    EXPECT_EQ (manager.getLocalChanged(), 0);
}

TEST_F (LibrarySaveTest, EditsDuringABackgroundSaveAreSavedByTheNextOne)
{
    OFPPlaylistManager manager;
    populate (manager);
    manager.setLocalChanged (1);

    CTrackList* tracks = manager.findTrackListByKind (kKindLocalTracks);
    manager.saveLibrary ("local", true);
    EXPECT_TRUE (manager.isBusy());

    // The flag reads "being written" once the save has taken its document; an
    // edit after that marks the library dirty again and must survive the save's end.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&manager] { return manager.getLocalChanged() != 1; }, 20000));

    {
        const juce::ScopedLock sl (manager.getLibraryLock());
        tracks->addTrack (makeTrack ("After", "A", "B"));
        manager.setLocalChanged (1);
    }

    ASSERT_TRUE (waitUntilIdle (manager));
    EXPECT_EQ (manager.getLocalChanged(), 1);

    manager.saveLibrary ("local", true);
    ASSERT_TRUE (waitUntilIdle (manager));
    EXPECT_EQ (manager.getLocalChanged(), 0);

    OFPPlaylistManager reader;
    ASSERT_TRUE (reader.loadLibrary ("local", -1));
    auto* read = reader.findTrackListByKind (kKindLocalTracks);
    EXPECT_EQ (read->getNumTracks(), 4);
    EXPECT_EQ (read->getTrack (read->getNumTracks() - 1)->getTitle(), "After");
}

TEST_F (LibrarySaveTest, TheSaveAtQuitReportsItsSteps)
{
    OFPPlaylistManager manager;
    populate (manager);

    for (const bool localDirty : { true, false })
    {
        manager.setLocalChanged (localDirty ? 1 : 0);
        juce::StringArray steps;
        manager.saveForQuit ([&steps] (double percent, const juce::String& message) {
            steps.add (juce::String ((int) percent) + " " + message);
        });

        juce::StringArray expected { "5 Saving Music Library...", "10 Saving TIDAL...", "20 Save Local Playlists" };

        if (localDirty)
            expected.add ("25 Save Local Music");

        expected.addArray (juce::StringArray { "85 Saving Artwork...", "100 Save Complete" });
        EXPECT_EQ (steps, expected);
        EXPECT_FALSE (manager.isBusy());
        EXPECT_EQ (manager.getPercent(), 100.0f);
    }

    // The Tidal and user-playlist files are written even when clean.
    EXPECT_TRUE (OFPPlaylistManager::getLibraryFile ("tidal").existsAsFile());
    EXPECT_TRUE (OFPPlaylistManager::getLibraryFile ("UserPlaylists").existsAsFile());
    EXPECT_TRUE (localFile().existsAsFile());
}

TEST_F (LibrarySaveTest, OnceLoadedEveryChangeIsSavedWithinSecondsWithoutBeingAsked)
{
    OFPPlaylistManager manager;
    populate (manager);
    manager.setLocalChanged (1);

    // Before the library was loaded nothing is saved by itself: the files may
    // hold a library that this run never read.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 2 * OFPPlaylistManager::kSaveAfterChangeMs + 500);
    EXPECT_FALSE (localFile().existsAsFile());

    manager.enableSaveAfterChanges();
    const auto userFile = OFPPlaylistManager::getLibraryFile ("UserPlaylists");
    const auto saved = [&] { return manager.getLocalChanged() == 0 && manager.getUserPlaylistsChanged() == 0 && ! manager.isBusy(); };
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (saved, 10000));
    EXPECT_TRUE (localFile().existsAsFile());

    // A playlist edit alone, as a request thread makes it.
    int result = -1;
    const auto mixId = manager.getLocalPlaylists()->getTrackLists().front()->getUuidText();
    std::thread request ([&] { manager.setLocalListInfo (mixId, "", "Renamed Mix", "", "", result); });
    request.join();
    ASSERT_EQ (result, 0);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (saved, 10000));

    OFPPlaylistManager reader;
    ASSERT_TRUE (reader.loadLibrary ("local", -1));
    ASSERT_TRUE (reader.loadLibrary ("UserPlaylists", -1));
    EXPECT_EQ (reader.findTrackListByKind (kKindLocalTracks)->getNumTracks(), 3);
    EXPECT_NE (reader.getLocalPlaylists()->findTrackListById (mixId), nullptr);
    EXPECT_EQ (reader.getLocalPlaylists()->findTrackListById (mixId)->getName(), "Renamed Mix");

    // After the last save of the run nothing starts by itself any more.
    manager.saveWithProgress (false);
    EXPECT_FALSE (manager.savesAfterChanges());
}

TEST_F (LibrarySaveTest, StoppingTheScansLetsARunningSaveFinishItsFile)
{
    OFPPlaylistManager manager;
    populate (manager);
    auto* tracks = manager.findTrackListByKind (kKindLocalTracks);

    // Large enough that the save is still writing when the stop comes.
    for (int i = 0; i < 5000; ++i)
        tracks->addTrack (makeTrack ("Track " + juce::String (i), "A", "B"));

    manager.setLocalChanged (1);
    manager.saveLibrary ("local", true);
    // What adding a folder does right after its scan started the save.
    manager.stopScans ("local");

    EXPECT_EQ (manager.getLocalChanged(), 0);
    OFPPlaylistManager reader;
    ASSERT_TRUE (reader.loadLibrary ("local", -1));
    EXPECT_EQ (reader.findTrackListByKind (kKindLocalTracks)->getNumTracks(), 5003);
}
