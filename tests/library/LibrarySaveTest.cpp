// Saving the library: atomic replacement, crashes and failures mid-save, dirty
// flags around background saves, and the steps of the save at quit.
#include "tests/library/LibraryTestSupport.h"

#include "library/LibraryTextFile.h"
#include "tests/support/ProgramRun.h"

#include <cstdlib>
#include <thread>

using namespace LibraryTestSupport;

namespace
{
// Where the killed writer's process finds the library to save over.
constexpr const char* kKilledWriterHome = "ORVANE_TEST_KILLED_WRITER_HOME";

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

// The writer that the test below kills half-way, in a process of its own: a
// child forked from a test's process inherits the locks its other threads held
// at that moment (a thread pool starting, the sanitizer's allocator) and can
// wait on one for ever. Run only by that test, which names the home to save in.
TEST_F (LibrarySaveTest, DISABLED_WriterKilledHalfWay)
{
    const auto* home = std::getenv (kKilledWriterHome);

    if (home == nullptr)
        GTEST_SKIP() << "the writer of AWriterKilledMidSaveLeavesThePreviousFileLoadable";

    ::setenv ("HOME", home, 1);
    ::setenv ("XDG_CONFIG_HOME", juce::File (home).getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ASSERT_TRUE (localFile().existsAsFile()) << localFile().getFullPathName();
    OFPPlaylistManager manager;
    ASSERT_TRUE (manager.loadLibrary ("local", -1));
    const auto before = localFile().getSize();

    // The next save writes a much larger document; the writer dies half-way.
    auto* tracks = manager.findTrackListByKind (kKindLocalTracks);

    for (int i = 0; i < 500; ++i)
        tracks->addTrack (makeTrack ("More " + juce::String (i), "A", "B"));

    LibraryTextFile::exitAfterBytesForTesting ((size_t) before / 2 + 1000);
    manager.saveLocalLibrary();
    std::_Exit (0); // not reached
}

TEST_F (LibrarySaveTest, AWriterKilledMidSaveLeavesThePreviousFileLoadable)
{
    {
        OFPPlaylistManager manager;
        populate (manager);
        ASSERT_TRUE (manager.saveLocalLibrary());
    }

    const auto before = fileBytes (localFile());
    const auto home = TestEnvironment::home();
    ProgramRun writer (juce::File::getSpecialLocation (juce::File::currentExecutableFile), home, "killed-writer.log",
                       { juce::String (kKilledWriterHome) + "=" + home.getFullPathName() },
                       { "--gtest_filter=LibrarySaveTest.DISABLED_WriterKilledHalfWay", "--gtest_also_run_disabled_tests" });
    ASSERT_TRUE (writer.started());
    const auto status = writer.waitForExit (300000);
    ASSERT_TRUE (status.has_value()) << "the writer did not end:\n" << writer.log();
    EXPECT_EQ (*status, 3) << "the writer did not stop where it was told to:\n" << writer.log();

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
