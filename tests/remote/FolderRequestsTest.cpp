// Adding a folder or a file to the library through the chooser that a request
// hands to the message thread, choosing the library folder and scanning it, and
// what the heartbeat and the progress request report of the scan.
#include "tests/remote/CoordinatorTestSupport.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "platform/FileChoosers.h"
#include "services/downloads/CDownloadManager.h"
#include "tests/support/ShellCommand.h"

#include <map>
#include <thread>

using namespace CoordinatorTest;

namespace
{
class FolderRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        chain = std::make_unique<Chain>();
        chain->host->library = &library;
        incoming = TestEnvironment::home().getChildFile ("Music").getChildFile ("Incoming");
        album = incoming.getChildFile ("Artist").getChildFile ("Album");
        album.createDirectory();

        // Two tracks users would add, one below 44.1 kHz, one damaged file, and a
        // text file that is no music at all.
        writeWav (album.getChildFile ("01 One.wav"), 44100, 21);
        writeWav (album.getChildFile ("02 Two.wav"), 96000, 20);
        writeWav (album.getChildFile ("03 Low.wav"), 22050, 20);
        album.getChildFile ("04 Damaged.wav").replaceWithText ("RIFF but nothing after it");
        album.getChildFile ("notes.txt").replaceWithText ("liner notes");
    }

    void TearDown() override
    {
        FileChoosers::setHandler (nullptr);
        chain.reset();
        TestEnvironment::resetUserFiles();
    }

    static void writeWav (const juce::File& file, int rate, int seconds)
    {
        juce::AudioBuffer<float> buffer (2, rate * seconds);
        buffer.clear();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    // Every chooser answers `answer` and is remembered.
    void answerChoosers (const juce::String& answer)
    {
        FileChoosers::setHandler ([this, answer] (const FileChoosers::Request& request) {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            shown.push_back (request);
            return answer;
        });
    }

    int localTrackCount()
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        return library.getLocalTracks()->getNumTracks();
    }

    juce::var lastJson (const char* setter) const { return juce::JSON::parse (juce::String (chain->recorder->log.last (setter))); }

    juce::var heartbeat()
    {
        int status = 0;
        chain->request ([&] { chain->listener().onGetHeartbeat (status); });
        return lastJson ("setHeartbeat");
    }

    OFPPlaylistManager library;
    std::unique_ptr<Chain> chain;
    juce::File incoming, album;
    std::vector<FileChoosers::Request> shown;
};

TEST_F (FolderRequestsTest, AddToLibraryAddsWhatTheUserChoseAndMakesItTheLibraryFolder)
{
    struct Case
    {
        const char* name;
        juce::String answer;
        int tracksAdded;
        juce::String libraryFolder;
    };

    auto* settings = CAppSettings::getInstance();
    const auto before = settings->getUserLocalLibraryLocation();
    const Case cases[] = {
        { "cancelled", "", 0, before },
        { "one file", album.getChildFile ("02 Two.wav").getFullPathName(), 1, album.getFullPathName() },
        { "a folder", incoming.getFullPathName(), 2, incoming.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        library.clearLibrary ("local", false);
        settings->setUserLocalLibraryLocation (before);
        shown.clear();
        answerChoosers (c.answer);

        int status = -1;
        chain->request ([&] { chain->listener().onAddToLibrary ("", status); });

        EXPECT_EQ (status, 0);
        ASSERT_EQ (shown.size(), 1u);
        EXPECT_EQ (shown[0].title, "Select Folder to Add");
        EXPECT_EQ (shown[0].pick, FileChoosers::Pick::fileOrFolder);
        EXPECT_EQ (shown[0].initialLocation.getFullPathName(), before);
        // The request answers once the addition has ended.
        EXPECT_EQ (localTrackCount(), c.tracksAdded);
        EXPECT_EQ (settings->getUserLocalLibraryLocation(), c.libraryFolder);
        EXPECT_EQ (lastJson ("setLocalDownloadLocation")["localDownloadLocation"].toString(), c.libraryFolder);
    }
}

TEST_F (FolderRequestsTest, TheHeartbeatCountsTheFilesOfTheLastScanFoundAndRejected)
{
    EXPECT_FALSE (heartbeat().hasProperty ("localScanFilesFound")) << "no scan has run yet";

    answerChoosers (incoming.getFullPathName());
    int status = -1;
    chain->request ([&] { chain->listener().onAddToLibrary ("", status); });

    // Five files; the one below 44.1 kHz, the damaged one and the text are not added.
    const auto beat = heartbeat();
    EXPECT_EQ ((int) beat["localScanFilesFound"], 5);
    EXPECT_EQ ((int) beat["localScanFilesRejected"], 3);
    EXPECT_FALSE (beat.hasProperty ("isScanningLocal")) << "the scan has ended";
    EXPECT_EQ (localTrackCount(), 2);

    // The progress request carries the report that names each file not added.
    status = -1;
    chain->request ([&] { chain->listener().onScanGetProgress ("local", status); });
    EXPECT_EQ (status, 0);
    const auto report = lastJson ("setScanProgressReport");
    EXPECT_EQ (report["folder"].toString(), incoming.getFullPathName());
    EXPECT_EQ ((int) report["filesFound"], 5);
    EXPECT_EQ ((int) report["added"], 2);
    EXPECT_FALSE ((bool) report["scanning"]);

    std::map<juce::String, juce::String> reasons;

    if (auto* notAdded = report["notAdded"].getArray())
        for (auto& file : *notAdded)
            reasons[juce::File (file["file"].toString()).getFileName()] = file["reason"].toString();

    EXPECT_EQ (reasons, (std::map<juce::String, juce::String> { { "03 Low.wav", "below 44.1 kHz" },
                                                                { "04 Damaged.wav", "damaged" },
                                                                { "notes.txt", "unsupported format" } }));
}

// A scan of several batches, its albums with their cover and a booklet page
// beside the tracks, followed as the sidebar and the Library folders page follow
// it: the status and the progress request, asked in turn while it runs. Both
// give one figure, which never goes back, and neither counts a picture among
// the files not added.
TEST_F (FolderRequestsTest, AScansProgressIsOneFigureThatNeverGoesBackAndCountsNoPictureAsNotAdded)
{
    constexpr int albums = 5, tracksPerAlbum = 100;
    juce::Image picture (juce::Image::RGB, 8, 8, true);

    for (int a = 0; a < albums; ++a)
    {
        const auto folder = incoming.getChildFile ("Many").getChildFile ("Album " + juce::String (a + 1));
        folder.createDirectory();

        for (int t = 0; t < tracksPerAlbum; ++t)
        {
            const auto file = folder.getChildFile (juce::String (t + 1).paddedLeft ('0', 3) + ".wav");
            juce::AudioBuffer<float> buffer (2, 4410);
            buffer.clear();
            std::unique_ptr<juce::AudioFormatWriter> writer (
                juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 44100, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }

        juce::FileOutputStream cover (folder.getChildFile ("cover.jpg"));
        juce::FileOutputStream booklet (folder.getChildFile ("Booklet 1.PNG"));
        ASSERT_TRUE (juce::JPEGImageFormat().writeImageToStream (picture, cover));
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, booklet));
    }

    struct Reading
    {
        const char* from;
        double figure;
        juce::String message;
    };
    std::vector<Reading> readings;
    std::vector<int> notAddedWhileRunning;
    std::atomic<bool> ended { false };

    std::thread follower ([&] {
        while (! ended.load())
        {
            int status = 0;
            chain->listener().onGetHeartbeat (status);
            const auto beat = lastJson ("setHeartbeat");

            if (beat.hasProperty ("isScanningLocal"))
            {
                readings.push_back ({ "status", (double) beat["scanningLocalPercentComplete"], {} });
                notAddedWhileRunning.push_back ((int) beat["localScanFilesRejected"]);
            }

            chain->listener().onScanGetProgress ("local", status);
            const juce::String progress (chain->recorder->log.last ("setScanProgress"));

            if ((bool) lastJson ("setScanProgressReport")["scanning"])
                readings.push_back ({ "progress", progress.upToFirstOccurrenceOf ("|", false, false).getDoubleValue(),
                                      progress.fromFirstOccurrenceOf ("|", false, false) });
        }
    });

    answerChoosers (incoming.getFullPathName());
    int status = -1;
    chain->request ([&] { chain->listener().onAddToLibrary ("", status); }, 120000);
    ended = true;
    follower.join();

    EXPECT_EQ (status, 0);
    EXPECT_EQ (localTrackCount(), 2 + albums * tracksPerAlbum);
    ASSERT_FALSE (readings.empty()) << "the scan was never seen running";

    for (size_t i = 1; i < readings.size(); ++i)
        EXPECT_GE (readings[i].figure, readings[i - 1].figure)
            << readings[i].from << " " << readings[i].figure << " (" << readings[i].message << ") after "
            << readings[i - 1].from << " " << readings[i - 1].figure << " (" << readings[i - 1].message << ")";

    // The files below 44.1 kHz and damaged, and the text; never a picture.
    for (auto notAdded : notAddedWhileRunning)
        EXPECT_LE (notAdded, 3);

    const auto beat = heartbeat();
    EXPECT_EQ ((int) beat["localScanFilesFound"], 5 + albums * (tracksPerAlbum + 2));
    EXPECT_EQ ((int) beat["localScanFilesRejected"], 3);
}

TEST_F (FolderRequestsTest, TheMenuCommandAddsWhenTheChooserAnswersOnTheMessageThread)
{
    answerChoosers (incoming.getFullPathName());
    int status = -1;
    chain->manager->chooseFolderToAdd ({}, status);

    EXPECT_EQ (status, 0);
    EXPECT_EQ (localTrackCount(), 2);
    EXPECT_EQ (CAppSettings::getInstance()->getUserLocalLibraryLocation(), incoming.getFullPathName());
}

TEST_F (FolderRequestsTest, AddToLibraryDuringStartUpWaitsForItOrAnswersBusy)
{
    auto* settings = CAppSettings::getInstance();
    const auto before = settings->getUserLocalLibraryLocation();
    std::atomic<bool> shownBeforeStartUp { false };
    FileChoosers::setHandler ([&] (const FileChoosers::Request& request) {
        shownBeforeStartUp = shownBeforeStartUp || ! chain->host->startupComplete;
        shown.push_back (request);
        return incoming.getFullPathName();
    });

    // Start-up does not end within the bound: nothing is shown or added, and the
    // request fails so that the client asks again.
    chain->host->startupComplete = false;
    chain->manager->setStartupWaitForTests (300);
    int status = -1;
    chain->request ([&] { chain->listener().onAddToLibrary ("", status); });
    EXPECT_EQ (status, 1);
    EXPECT_TRUE (shown.empty());
    EXPECT_EQ (localTrackCount(), 0);
    EXPECT_EQ (settings->getUserLocalLibraryLocation(), before);

    // Start-up ends while the request waits: the chooser follows it, and the
    // folder is added.
    chain->manager->setStartupWaitForTests (10000);
    status = -1;
    auto startUp = std::async (std::launch::async, [this] {
        juce::Thread::sleep (500);
        chain->host->startupComplete = true;
    });
    chain->request ([&] { chain->listener().onAddToLibrary ("", status); });
    startUp.get();
    EXPECT_EQ (status, 0);
    EXPECT_EQ (shown.size(), 1u);
    EXPECT_FALSE (shownBeforeStartUp.load());
    EXPECT_EQ (localTrackCount(), 2);
    EXPECT_EQ (settings->getUserLocalLibraryLocation(), incoming.getFullPathName());
}

// A request that gives up waiting for a busy message thread (a loaded machine at
// start-up) answers at once, and its chooser follows once the message thread is
// free: the folder the user then picks is added, not lost with the request.
TEST_F (FolderRequestsTest, AnAdditionTheMessageThreadTakesLateIsAddedOnceItDoes)
{
    auto* settings = CAppSettings::getInstance();
    answerChoosers (incoming.getFullPathName());

    // The message thread stays busy until the request has stopped waiting for it,
    // however long the request takes to get there (bounded for a hang).
    std::atomic<int> answered { -1 };
    juce::MessageManager::callAsync ([&answered] {
        for (int waited = 0; answered.load() == -1 && waited < 60000; waited += 10)
            juce::Thread::sleep (10);
    });
    chain->request (
        [&] {
            int status = -1;
            chain->listener().onAddToLibrary ("", status);
            answered = status;
        },
        90000);

    EXPECT_EQ (answered.load(), 0);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return localTrackCount() == 2; }, 60000))
        << shown.size() << " choosers shown";
    ASSERT_EQ (shown.size(), 1u);
    EXPECT_EQ (shown[0].title, "Select Folder to Add");
    EXPECT_EQ (settings->getUserLocalLibraryLocation(), incoming.getFullPathName());
}

TEST_F (FolderRequestsTest, ScanningTheLibraryFolderAsksForItFirst)
{
    auto* settings = CAppSettings::getInstance();
    const auto before = settings->getUserLocalLibraryLocation();

    // Cancelled: nothing is scanned and the request fails; the folder stays.
    answerChoosers ({});
    int status = -1;
    chain->request ([&] { chain->listener().onScan ("local", status); });
    EXPECT_EQ (status, 1);
    EXPECT_EQ (localTrackCount(), 0);
    EXPECT_EQ (settings->getUserLocalLibraryLocation(), before);
    const auto downloadsBefore = chain->manager->getDownloadManager()->getDownloadFolder();
    ASSERT_EQ (shown.size(), 1u);
    EXPECT_EQ (shown[0].title, "Select Music Library Location");
    EXPECT_EQ (shown[0].pick, FileChoosers::Pick::folder);

    // Chosen: the folder becomes the library folder and is scanned.
    answerChoosers (incoming.getFullPathName());
    status = -1;
    chain->request ([&] { chain->listener().onScan ("local", status); });
    EXPECT_EQ (status, 0);
    EXPECT_EQ (localTrackCount(), 2);
    status = -1;
    chain->request ([&] { chain->listener().onGetLocalDownloadLocation (status); });
    EXPECT_EQ (status, 0);
    EXPECT_EQ (lastJson ("setLocalDownloadLocation")["localDownloadLocation"].toString(), incoming.getFullPathName());
    // Shows bought later download into the chosen folder.
    EXPECT_NE (downloadsBefore, incoming.getFullPathName());
    EXPECT_EQ (chain->manager->getDownloadManager()->getDownloadFolder(), incoming.getFullPathName());

    // The progress request answers for the ended scan.
    status = -1;
    chain->request ([&] { chain->listener().onScanGetProgress ("local", status); });
    EXPECT_EQ (status, 0);
    EXPECT_FALSE (chain->recorder->log.last ("setScanProgress").empty());
}

TEST_F (FolderRequestsTest, ARescanOfTagsChangedInPlaceStampsTheTracksAndReordersTheirPages)
{
    // Two tracks of one album whose numbers the user swaps with a tag editor:
    // the same files, titles, artist and album, so the library refreshes its
    // tracks in place.
    const auto retagged = TestEnvironment::home().getChildFile ("Music").getChildFile ("Retagged");
    retagged.createDirectory();

    const auto writeTracks = [&retagged] (int numberOfA, int numberOfB)
    {
        for (const auto& [title, number] : { std::make_pair ("A", numberOfA), std::make_pair ("B", numberOfB) })
        {
            const auto file = retagged.getChildFile (juce::String (title) + ".flac").getFullPathName().toStdString();
            ASSERT_TRUE (ShellCommand::succeeds ("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100"
                                                 " -metadata title=" + std::string (title) + " -metadata artist=Band"
                                                 " -metadata album=Record -metadata track=" + std::to_string (number) + " '"
                                                 + file + "'"));
        }
    };

    const auto scanAndPageByNumbers = [this, &retagged]
    {
        answerChoosers (retagged.getFullPathName());
        // A scan is refused while the library is busy, as with the last scan's
        // save: a page waits for the status to say it is not.
        EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([this] { return ! library.isBusy(); }, 120000));
        int status = -1;
        chain->request ([&] { chain->listener().onScan ("local", status); });
        EXPECT_EQ (status, 0);

        status = -1;
        chain->request ([&] { chain->listener().onGetLibrary ("40", "0", "10", "4", "0", "", "", status); });
        EXPECT_EQ (status, 0);
        return juce::StringArray::fromTokens (juce::String (chain->recorder->log.last ("setLibraryTracksPage")), "|", "");
    };

    const auto titlesOf = [] (const juce::StringArray& page)
    {
        juce::StringArray titles;

        for (const auto& item : juce::StringArray::fromTokens (page[0], ";", ""))
            if (item.isNotEmpty())
                titles.add (item.fromFirstOccurrenceOf ("=", false, false));

        return titles;
    };

    writeTracks (1, 2);
    const auto first = scanAndPageByNumbers();
    ASSERT_EQ (first.size(), 4);
    EXPECT_EQ (titlesOf (first).joinIntoString (","), "A,B");
    EXPECT_TRUE (first[1].containsOnly ("0123456789") && first[1].isNotEmpty()) << "etag: " << first[1];
    EXPECT_EQ (first[1], library.getTracksChangedTime());
    EXPECT_FALSE (library.getArtistsChangedTime().isEmpty());
    EXPECT_FALSE (library.getAlbumsChangedTime().isEmpty());

    const auto changesBefore = library.getChangeCount();
    writeTracks (2, 1);
    const auto second = scanAndPageByNumbers();
    ASSERT_EQ (second.size(), 4);
    EXPECT_GT (library.getChangeCount(), changesBefore);
    EXPECT_EQ (titlesOf (second).joinIntoString (","), "B,A");
    EXPECT_EQ (second[2].getIntValue(), 2);
}
} // namespace
