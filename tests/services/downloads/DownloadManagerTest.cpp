#include "services/downloads/CDownloadManager.h"
#include "tests/support/FakeLyvoServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/UniqueFolder.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// The bound only catches a hang: two downloads side by side took over 20 s on a
// machine loaded three times over, under AddressSanitizer.
bool waitFor (const std::function<bool()>& done, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

bool sameBytes (const juce::File& file, const juce::MemoryBlock& expected)
{
    juce::MemoryBlock data;
    return file.loadFileAsData (data) && data == expected;
}

// A writer that takes `limit` bytes and then refuses, as a full disk does.
class RefusingSink : public juce::OutputStream
{
public:
    RefusingSink (const juce::File& file, bool append, juce::int64 limitBytes) : out (file), limit (limitBytes)
    {
        if (! append)
        {
            out.setPosition (0);
            out.truncate();
        }
    }
    void flush() override { out.flush(); }
    bool setPosition (juce::int64 p) override { return out.setPosition (p); }
    juce::int64 getPosition() override { return out.getPosition(); }
    bool write (const void* data, size_t size) override
    {
        if (out.getPosition() + (juce::int64) size > limit)
            return false;
        return out.write (data, size);
    }

private:
    juce::FileOutputStream out;
    juce::int64 limit;
};

// A signed-in account, a fake service with shows, and a manager whose shows are
// "filed" into <download folder>/Library/<show folder name>.
class Downloads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (fake.start());
        folder = TestEnvironment::home().getChildFile ("Downloads-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        stateFile = folder.getChildFile ("state").getChildFile ("DownloadManager.xml");
        account.credentials.setSite ("lyvo");
        account.credentials.setService (fake.getConfig());
        account.credentials.setUserName (FakeLyvoServer::kUser);
        account.credentials.setPassword (FakeLyvoServer::kPassword);
        int error = 0;
        account.credentials.setToken (lyvoGetUserToken (account.credentials, error));
        manager = makeManager();
    }

    void TearDown() override
    {
        manager.reset();
        fake.stop();
        folder.deleteRecursively();
    }

    std::unique_ptr<CDownloadManager> makeManager()
    {
        auto m = std::make_unique<CDownloadManager> (stateFile);
        m->initDownloadFolder (folder.getChildFile ("Music").getFullPathName());
        m->setRetryPolicy (3, 20);
        m->setMaxDownloadsSource ([this] { return maxDownloads.load(); });
        m->setShowFiler ([this] (const juce::String& show, juce::String& location) {
            const auto target = folder.getChildFile ("Music").getChildFile ("Library").getChildFile (juce::File (show).getFileName());
            target.createDirectory();
            for (auto& f : juce::File (show).findChildFiles (juce::File::findFiles, false, "*.flac"))
                f.moveFileTo (target.getChildFile (f.getFileName()));
            location = target.getFullPathName();
            return true;
        });
        m->setUser (FakeLyvoServer::kUser);
        return m;
    }

    // What the add request does: one item per queue entry.
    void queue (const juce::String& sku)
    {
        std::vector<std::unique_ptr<CDLQueueItem>> entries;
        ASSERT_TRUE (account.requestDownloadQueue ({ sku }, entries));
        ASSERT_FALSE (entries.empty());
        for (auto& entry : entries)
            EXPECT_EQ (manager->addDownloadItem (makeDownloadItem (sku, *entry), account), 0);
    }

    std::vector<CDownloadInstance*> jobsOf (const juce::String& sku)
    {
        const juce::ScopedLock sl (manager->getListLock());
        std::vector<CDownloadInstance*> jobs;
        for (auto& job : manager->getInstances())
            if (job->getMediaId() == sku)
                jobs.push_back (job.get());
        return jobs;
    }

    void startShow (const juce::String& sku)
    {
        for (auto* job : jobsOf (sku))
            EXPECT_EQ (manager->resumeDownload (job), 0);
    }

    // A job reads as done before its thread has filed the show, so a show has
    // ended only once its threads have.
    bool showEnded (const juce::String& sku)
    {
        for (auto* job : jobsOf (sku))
            if ((job->getState() != kDownloadDone && job->getState() != kDownloadFailed) || job->isThreadRunning())
                return false;
        return true;
    }

    juce::File showFolder (const juce::String& sku) { return folder.getChildFile ("Music").getChildFile (sku); }
    juce::File libraryFolder (const juce::String& sku)
    {
        return folder.getChildFile ("Music").getChildFile ("Library").getChildFile (sku);
    }

    FakeLyvoServer fake;
    CLyvoUser account;
    juce::File folder, stateFile;
    std::atomic<int> maxDownloads { 2 };
    std::unique_ptr<CDownloadManager> manager;
};
} // namespace

TEST_F (Downloads, ShowsDownloadWithinTheSlotLimitAndOneShowsFilesInOrder)
{
    fake.setBytesPerSecond (150000);
    for (auto sku : { "a", "b", "c" })
    {
        auto show = FakeLyvoServer::makeShow (sku, "Artist", sku, juce::String (sku) == "a" ? 3 : 1, 2.0);
        fake.addShow (show);
        queue (sku);
    }

    ASSERT_EQ (jobsOf ("a").size(), 3u);   // one job per file, queued behind each other
    for (auto sku : { "a", "b", "c" })
        startShow (sku);

    int mostRunning = 0;
    bool thirdWaited = false;
    std::vector<int> startOrder;

    ASSERT_TRUE (waitFor ([&] {
        const juce::ScopedLock sl (manager->getListLock());
        int running = 0;
        int queuedWhileFull = 0;
        const auto& jobs = manager->getInstances();
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            const auto state = jobs[i]->getState();
            running += state == kDownloadRunning ? 1 : 0;
            queuedWhileFull += state == kDownloadQueued ? 1 : 0;
            if (state != kDownloadQueued && state != kDownloadIdle
                && std::find (startOrder.begin(), startOrder.end(), (int) i) == startOrder.end())
                startOrder.push_back ((int) i);
        }
        mostRunning = std::max (mostRunning, running);
        thirdWaited = thirdWaited || (running == 2 && queuedWhileFull > 0);
        return showEnded ("a") && showEnded ("b") && showEnded ("c");
    }, 60000));

    EXPECT_EQ (mostRunning, 2);
    EXPECT_TRUE (thirdWaited);
    // The jobs of show "a" (list positions 0, 1, 2) started in list order.
    std::vector<int> ofA;
    for (auto i : startOrder)
        if (i < 3)
            ofA.push_back (i);
    EXPECT_EQ (ofA, (std::vector<int> { 0, 1, 2 }));

    for (auto sku : { "a", "b", "c" })
    {
        for (auto* job : jobsOf (sku))
        {
            EXPECT_EQ (job->getState(), kDownloadDone) << sku;
            for (auto& item : job->getItems())
                EXPECT_TRUE (juce::File (item->getLocalLocation()).getChildFile (item->getLocalName()).existsAsFile());
        }
        EXPECT_FALSE (showFolder (sku).exists()) << "filed shows leave no show folder";
    }

    const auto track = fake.getTrack ("a", 2);
    EXPECT_TRUE (sameBytes (libraryFolder ("a").getChildFile (track.filename), track.data));
}

TEST_F (Downloads, AddingAFileAgainUpdatesItsItem)
{
    fake.addShow (FakeLyvoServer::makeShow ("s", "Artist", "Show", 1, 0.5));
    queue ("s");

    auto again = std::make_unique<CDownloadItem>();
    again->setMediaId ("s");
    again->setFilename (fake.getTrack ("s", 0).filename);
    again->setLink ("http://127.0.0.1:1/new");
    again->setName ("New title");
    EXPECT_EQ (manager->addDownloadItem (std::move (again), account), 0);

    const auto jobs = jobsOf ("s");
    ASSERT_EQ (jobs.size(), 1u);
    ASSERT_EQ (jobs[0]->getItems().size(), 1u);
    EXPECT_EQ (jobs[0]->getItems()[0]->getLink(), "http://127.0.0.1:1/new");
    EXPECT_EQ (jobs[0]->getItems()[0]->getName(), "New title");
}

TEST_F (Downloads, NamesFromTheServerStayOneSafeNameInTheirShowFolder)
{
    auto show = FakeLyvoServer::makeShow ("../s", "Artist", "Show", 7, 0.3);
    const char* names[] = { "../../x.flac", "a/b.flac", "..", "", "\x01.flac", "a\\b.flac", "A-b.flac" };
    for (size_t i = 0; i < std::size (names); ++i)
        show.tracks[i].filename = names[i];
    fake.addShow (show);
    queue ("../s");
    manager->setShowFiler (nullptr);   // the library refuses: the files stay where they arrived

    startShow ("../s");
    ASSERT_TRUE (waitFor ([&] { return showEnded ("../s"); }));

    const auto music = folder.getChildFile ("Music");
    const auto files = music.findChildFiles (juce::File::findFiles, true);
    ASSERT_EQ (files.size(), (int) std::size (names)) << "no file overwrote another";

    std::set<juce::String> parents;
    for (auto& f : files)
    {
        EXPECT_TRUE (f.isAChildOf (music));
        parents.insert (f.getParentDirectory().getFullPathName());
    }
    ASSERT_EQ (parents.size(), 1u);
    EXPECT_EQ (juce::File (*parents.begin()).getParentDirectory(), music);

    for (auto* job : jobsOf ("../s"))
        for (auto& item : job->getItems())
        {
            const auto file = juce::File (item->getLocalLocation()).getChildFile (item->getLocalName());
            size_t index = 0;
            while (index < std::size (names) && item->getFilename() != names[index])
                ++index;
            ASSERT_LT (index, std::size (names));
            EXPECT_TRUE (sameBytes (file, show.tracks[index].data)) << names[index];
        }
}

TEST_F (Downloads, FaultsFailTheFileKeepWhatArrivedAndResumeByRange)
{
    auto show = FakeLyvoServer::makeShow ("f", "Artist", "Faults", 4, 1.0);
    show.tracks[0].missing = true;
    show.tracks[1].withoutLength = true;
    show.tracks[2].cutAt = (juce::int64) show.tracks[2].data.getSize() / 2;
    show.tracks[2].cutRequests = 1;
    show.tracks[3].cutAt = (juce::int64) show.tracks[3].data.getSize() / 3;
    fake.addShow (show);
    queue ("f");
    manager->setShowFiler (nullptr);

    startShow ("f");
    ASSERT_TRUE (waitFor ([&] { return showEnded ("f"); }));
    const auto jobs = jobsOf ("f");
    ASSERT_EQ (jobs.size(), 4u);
    const auto folderOfShow = showFolder ("f");

    // 404: failed after every retry, nothing on disk.
    EXPECT_EQ (jobs[0]->getItems()[0]->getState(), kDownloadFailed);
    EXPECT_TRUE (jobs[0]->getItems()[0]->getError().contains ("404"));
    EXPECT_FALSE (folderOfShow.getChildFile (show.tracks[0].filename).exists());

    // No length: read to the end.
    EXPECT_EQ (jobs[1]->getItems()[0]->getState(), kDownloadDone);
    EXPECT_TRUE (sameBytes (folderOfShow.getChildFile (show.tracks[1].filename), show.tracks[1].data));

    // Cut once half-way: the rest came by range.
    EXPECT_EQ (jobs[2]->getItems()[0]->getState(), kDownloadDone);
    EXPECT_TRUE (sameBytes (folderOfShow.getChildFile (show.tracks[2].filename), show.tracks[2].data));

    // Always cut: failed, its partial kept, never renamed.
    const auto partial = folderOfShow.getChildFile (show.tracks[3].filename + ".download");
    EXPECT_EQ (jobs[3]->getItems()[0]->getState(), kDownloadFailed);
    EXPECT_EQ (partial.getSize(), show.tracks[3].cutAt);
    EXPECT_FALSE (folderOfShow.getChildFile (show.tracks[3].filename).exists());

    int rangeRequests = 0;
    int missingRequests = 0;
    for (auto& request : fake.getRequests())
    {
        rangeRequests += request.headers["range"].isNotEmpty() ? 1 : 0;
        missingRequests += request.path.endsWith ("/f/0") ? 1 : 0;
    }
    EXPECT_EQ (missingRequests, manager->getRetryCount() + 1);
    EXPECT_GE (rangeRequests, 2);

    // The server mends the file: a new start continues the partial.
    fake.updateTrack ("f", 3, [] (FakeLyvoServer::Track& t) { t.cutAt = -1; });
    EXPECT_EQ (manager->resumeDownload (jobs[3]), 0);
    ASSERT_TRUE (waitFor ([&] { return showEnded ("f"); }));
    EXPECT_EQ (jobs[3]->getState(), kDownloadDone);
    EXPECT_TRUE (sameBytes (folderOfShow.getChildFile (show.tracks[3].filename), show.tracks[3].data));
    EXPECT_EQ (fake.getRequests().back().headers["range"], "bytes=" + juce::String (show.tracks[3].cutAt) + "-");
}

namespace
{
// Requests for one file of a show so far.
int requestsFor (const FakeLyvoServer& fake, const juce::String& sku, int index)
{
    int count = 0;
    for (auto& request : fake.getRequests())
        count += request.path == "/files/" + sku + "/" + juce::String (index) ? 1 : 0;
    return count;
}
} // namespace

TEST_F (Downloads, AFileCutWithoutALengthIsFetchedAgainAndNeverFiledShort)
{
    // Both files come without a length and cut half-way: the first once, the
    // second every time. A cut then looks like the end of the file.
    auto show = FakeLyvoServer::makeShow ("n", "Artist", "No length", 2, 1.0);
    for (auto& track : show.tracks)
    {
        track.withoutLength = true;
        track.cutAt = (juce::int64) track.data.getSize() / 2;
    }
    show.tracks[0].cutRequests = 1;
    fake.addShow (show);
    queue ("n");

    startShow ("n");
    ASSERT_TRUE (waitFor ([&] { return showEnded ("n"); }));
    const auto jobs = jobsOf ("n");
    ASSERT_EQ (jobs.size(), 2u);

    // Cut once: its checksum is not the queue's, so it was fetched again, and
    // what arrived is the whole file, filed although the other file failed.
    auto& once = *jobs[0]->getItems()[0];
    EXPECT_EQ (once.getState(), kDownloadDone) << once.getError();
    EXPECT_EQ (requestsFor (fake, "n", 0), 2);
    EXPECT_TRUE (sameBytes (juce::File (once.getLocalLocation()).getChildFile (once.getLocalName()), show.tracks[0].data));

    // Always cut: fetched again twice, then failed with its reason; nothing of
    // it filed, nothing left under its name.
    auto& always = *jobs[1]->getItems()[0];
    EXPECT_EQ (always.getState(), kDownloadFailed);
    EXPECT_TRUE (always.getError().contains ("did not arrive whole")) << always.getError();
    EXPECT_TRUE (always.getLocalLocation().isEmpty());
    EXPECT_EQ (requestsFor (fake, "n", 1), 3);
    EXPECT_FALSE (libraryFolder ("n").getChildFile (show.tracks[1].filename).exists());
    EXPECT_FALSE (showFolder ("n").getChildFile (show.tracks[1].filename).exists());
    EXPECT_FALSE (showFolder ("n").getChildFile (show.tracks[1].filename + ".download").exists());

    // A file of the length the service gave whose bytes are not the queue's is
    // refused the same way.
    auto damaged = FakeLyvoServer::makeShow ("w", "Artist", "Wrong bytes", 1, 0.5);
    fake.addShow (damaged);
    fake.setQueueReply ("w", "{\"items\": [{\"title\": \"Track 1\", \"filename\": \"" + damaged.tracks[0].filename
                                 + "\", \"md5\": \"00000000000000000000000000000000\", \"url\": \"" + fake.getBaseUrl()
                                 + "/files/w/0\"}]}");
    queue ("w");
    startShow ("w");
    ASSERT_TRUE (waitFor ([&] { return showEnded ("w"); }));
    auto& wrong = *jobsOf ("w")[0]->getItems()[0];
    EXPECT_EQ (wrong.getState(), kDownloadFailed);
    EXPECT_TRUE (wrong.getError().contains ("checksum")) << wrong.getError();
    EXPECT_EQ (requestsFor (fake, "w", 0), 3);
    EXPECT_FALSE (libraryFolder ("w").getChildFile (damaged.tracks[0].filename).exists());
}

TEST_F (Downloads, AFileThatKeepsFailingHoldsBackNoOtherShow)
{
    // Each failing file tries seven times over about six seconds; the two of
    // them hold both slots whenever they are trying.
    manager->setRetryPolicy (6, 300);
    auto failing = FakeLyvoServer::makeShow ("bad", "Artist", "Failing", 2, 0.5);
    for (auto& track : failing.tracks)
        track.failStatus = 500;
    fake.addShow (failing);
    fake.addShow (FakeLyvoServer::makeShow ("good", "Artist", "Clean", 2, 0.5));
    queue ("bad");
    queue ("good");

    // Both failing files are under way and waiting to try again, saying why,
    // before the clean show is started: however slow the machine, the clean
    // show comes second.
    startShow ("bad");
    std::set<CDownloadInstance*> saidWhy;
    ASSERT_TRUE (waitFor ([&] {
        for (auto* job : jobsOf ("bad"))
        {
            auto& item = *job->getItems()[0];
            if (item.getState() == kDownloadQueued && item.getError().contains ("500"))
                saidWhy.insert (job);
        }
        return saidWhy.size() == 2; }, 30000));
    ASSERT_FALSE (showEnded ("bad"));
    startShow ("good");

    // The clean show ends while the failing one still tries: with the slots
    // held it could only start once both failing files had given up.
    ASSERT_TRUE (waitFor ([&] { return showEnded ("good"); }, 60000));
    EXPECT_FALSE (showEnded ("bad")) << "the clean show waited for the failing one to give up";
    for (auto* job : jobsOf ("good"))
        EXPECT_EQ (job->getState(), kDownloadDone);

    ASSERT_TRUE (waitFor ([&] { return showEnded ("bad"); }, 60000));
    for (auto* job : jobsOf ("bad"))
    {
        auto& item = *job->getItems()[0];
        EXPECT_EQ (item.getState(), kDownloadFailed);
        EXPECT_TRUE (item.getError().contains ("500")) << item.getError();
    }
    EXPECT_EQ (requestsFor (fake, "bad", 0), manager->getRetryCount() + 1);
    EXPECT_EQ (requestsFor (fake, "bad", 1), manager->getRetryCount() + 1);
}

TEST_F (Downloads, AShowWhoseLastFileFailsFilesItsGoodFilesAndTryAgainFilesTheRestBesideThem)
{
    // One slot: the good file ends first and the failing one last.
    maxDownloads = 1;
    auto show = FakeLyvoServer::makeShow ("l", "Artist", "Last fails", 2, 0.5);
    show.tracks[1].failStatus = 500;
    fake.addShow (show);
    queue ("l");

    startShow ("l");
    ASSERT_TRUE (waitFor ([&] { return showEnded ("l"); }));
    const auto jobs = jobsOf ("l");
    ASSERT_EQ (jobs.size(), 2u);
    auto& good = *jobs[0]->getItems()[0];
    auto& bad = *jobs[1]->getItems()[0];
    ASSERT_EQ (good.getState(), kDownloadDone);
    ASSERT_EQ (bad.getState(), kDownloadFailed);

    // The good file is in the library, where its item says it is; the failed
    // one is nowhere.
    EXPECT_EQ (good.getLocalLocation(), libraryFolder ("l").getFullPathName());
    EXPECT_TRUE (sameBytes (libraryFolder ("l").getChildFile (show.tracks[0].filename), show.tracks[0].data));
    EXPECT_FALSE (showFolder ("l").getChildFile (show.tracks[0].filename).exists());
    EXPECT_TRUE (bad.getLocalLocation().isEmpty());
    EXPECT_TRUE (bad.getError().contains ("500")) << bad.getError();

    // The service mends the file; Try again files it beside the first.
    fake.updateTrack ("l", 1, [] (FakeLyvoServer::Track& t) { t.failStatus = 0; });
    EXPECT_EQ (manager->resumeDownload (jobs[1]), 0);
    ASSERT_TRUE (waitFor ([&] { return showEnded ("l"); }));
    EXPECT_EQ (bad.getState(), kDownloadDone);
    EXPECT_TRUE (sameBytes (libraryFolder ("l").getChildFile (show.tracks[1].filename), show.tracks[1].data));
    EXPECT_TRUE (sameBytes (libraryFolder ("l").getChildFile (show.tracks[0].filename), show.tracks[0].data));
    EXPECT_EQ (bad.getLocalLocation(), libraryFolder ("l").getFullPathName());
    EXPECT_EQ (good.getLocalLocation(), libraryFolder ("l").getFullPathName());
}

TEST_F (Downloads, AShowWhoseFilesEndTogetherIsFiledOnceWhereItsItemsSay)
{
    // The library files what the show folder holds, and nothing once it has
    // gone (as a folder it cannot read).
    std::atomic<int> filings { 0 };
    manager->setShowFiler ([this, &filings] (const juce::String& show, juce::String& location) {
        ++filings;
        const auto files = juce::File (show).findChildFiles (juce::File::findFiles, false, "*.flac");
        if (files.isEmpty())
            return false;
        const auto target = folder.getChildFile ("Music").getChildFile ("Library").getChildFile (juce::File (show).getFileName());
        target.createDirectory();
        for (auto& f : files)
            f.moveFileTo (target.getChildFile (f.getFileName()));
        location = target.getFullPathName();
        return true;
    });
    fake.setBytesPerSecond (200000);

    // The show's two jobs run side by side; their files end one after the
    // other, or both before either job gets to file the show (a loaded machine).
    for (const bool together : { false, true })
    {
        const juce::String sku = together ? "together" : "apart";
        SCOPED_TRACE (sku);
        auto show = FakeLyvoServer::makeShow (sku, "Artist", sku, 2, 1.0);
        fake.addShow (show);
        queue (sku);
        const auto jobs = jobsOf (sku);
        ASSERT_EQ (jobs.size(), 2u);
        filings = 0;
        startShow (sku);

        if (together)
        {
            ASSERT_TRUE (waitFor ([&] { return jobs[0]->getState() == kDownloadRunning && jobs[1]->getState() == kDownloadRunning; }));
            // Each finished job waits for the list to file the show.
            const juce::ScopedLock sl (manager->getListLock());
            ASSERT_TRUE (waitFor ([&] {
                return jobs[0]->getItems()[0]->getState() == kDownloadDone && jobs[1]->getItems()[0]->getState() == kDownloadDone;
            }));
        }

        ASSERT_TRUE (waitFor ([&] { return showEnded (sku); }));
        EXPECT_EQ (filings.load(), 1);
        for (auto* job : jobs)
        {
            EXPECT_EQ (job->getState(), kDownloadDone);
            auto& item = *job->getItems()[0];
            EXPECT_EQ (item.getLocalLocation(), libraryFolder (sku).getFullPathName());
            // The status poll's check of the files finds them where the item says.
            EXPECT_FALSE (job->forgetVanishedFiles());
            EXPECT_EQ (item.getState(), kDownloadDone);
        }
        for (auto& track : show.tracks)
            EXPECT_TRUE (sameBytes (libraryFolder (sku).getChildFile (track.filename), track.data));
    }
}

TEST_F (Downloads, AFullDiskFailsTheFileKeepsItsPartialAndFilesNothing)
{
    fake.addShow (FakeLyvoServer::makeShow ("d", "Artist", "Disk", 1, 1.0));
    queue ("d");
    static constexpr juce::int64 room = 40000;
    manager->setSinkFactory ([] (const juce::File& file, bool append) -> std::unique_ptr<juce::OutputStream> {
        return std::make_unique<RefusingSink> (file, append, room);
    });

    startShow ("d");
    ASSERT_TRUE (waitFor ([&] { return showEnded ("d"); }));
    auto& item = *jobsOf ("d")[0]->getItems()[0];
    EXPECT_EQ (item.getState(), kDownloadFailed);
    EXPECT_TRUE (item.getError().contains ("disk"));
    EXPECT_TRUE (item.getLocalLocation().isEmpty());
    EXPECT_GT (showFolder ("d").getChildFile (item.getLocalName() + ".download").getSize(), 0);
    EXPECT_FALSE (showFolder ("d").getChildFile (item.getLocalName()).exists());
    EXPECT_FALSE (libraryFolder ("d").exists());
}

TEST_F (Downloads, PauseHoldsTheStreamAndCancelDeletesOnlyUnfiledFiles)
{
    auto show = FakeLyvoServer::makeShow ("p", "Artist", "Paused", 1, 3.0);
    fake.addShow (show);
    fake.setBytesPerSecond ((int) show.tracks[0].data.getSize() / 3);
    queue ("p");
    auto* job = jobsOf ("p")[0];
    auto& item = *job->getItems()[0];

    startShow ("p");
    ASSERT_TRUE (waitFor ([&] { return item.getPercentComplete() >= 20; }));
    EXPECT_EQ (manager->pauseDownload (job), 0);
    juce::Thread::sleep (400);
    const auto held = item.getPercentComplete();
    juce::Thread::sleep (800);
    EXPECT_EQ (job->getState(), kDownloadPaused);
    EXPECT_LE (item.getPercentComplete(), held + 10) << "a paused job reads only what its buffers held";
    EXPECT_LT (item.getPercentComplete(), 100);

    EXPECT_EQ (manager->startDownload (job), 0);
    ASSERT_TRUE (waitFor ([&] { return showEnded ("p"); }));
    EXPECT_EQ (job->getState(), kDownloadDone);
    EXPECT_EQ (fake.countFileRequests ("p"), 1) << "the paused stream went on";
    const auto filed = libraryFolder ("p").getChildFile (show.tracks[0].filename);
    EXPECT_TRUE (sameBytes (filed, show.tracks[0].data));

    // Cancelling the filed show keeps the music in the library.
    EXPECT_EQ (manager->cancelDownload (job), 0);
    EXPECT_EQ (item.getState(), kDownloadCancelled);
    EXPECT_TRUE (filed.existsAsFile());

    // Cancelling a running download deletes its partial. The file takes a
    // minute to arrive: a cancel that waited for the read would take about that.
    const auto cancelled = FakeLyvoServer::makeShow ("q", "Artist", "Cancelled", 1, 3.0);
    fake.addShow (cancelled);
    fake.setBytesPerSecond ((int) cancelled.tracks[0].data.getSize() / 60);
    queue ("q");
    auto* running = jobsOf ("q")[0];
    startShow ("q");
    ASSERT_TRUE (waitFor ([&] { return running->getItems()[0]->getPercentComplete() >= 5; }));
    const auto startedAt = juce::Time::getMillisecondCounter();
    EXPECT_EQ (manager->cancelDownload (running), 0);
    EXPECT_LT (juce::Time::getMillisecondCounter() - startedAt, 30000u) << "a cancel interrupts the read";
    EXPECT_FALSE (showFolder ("q").exists());
}

TEST_F (Downloads, StateFileKeepsJobsForTheirOwnUserOnly)
{
    auto show = FakeLyvoServer::makeShow ("m&m", "Artist", "Show", 2, 0.3);
    show.tracks[0].filename = "01 Rock & Roll <live>.flac";
    fake.addShow (show);
    queue ("m&m");
    manager->setShowFiler (nullptr);
    startShow ("m&m");
    ASSERT_TRUE (waitFor ([&] { return showEnded ("m&m"); }));
    ASSERT_TRUE (stateFile.existsAsFile());

    // Start bytes: UTF-16 little-endian with a byte-order mark.
    juce::MemoryBlock bytes;
    stateFile.loadFileAsData (bytes);
    ASSERT_GE (bytes.getSize(), 2u);
    EXPECT_EQ ((unsigned char) bytes[0], 0xff);
    EXPECT_EQ ((unsigned char) bytes[1], 0xfe);

    // The second file vanishes; a job caught downloading was saved as running.
    auto* second = jobsOf ("m&m")[1];
    juce::File (second->getItems()[0]->getLocalLocation()).getChildFile (second->getItems()[0]->getLocalName()).deleteFile();
    second->setStateValue (kDownloadRunning);
    manager->saveState();
    manager.reset();

    struct Case
    {
        const char* user;
        size_t jobs;
    };
    for (auto c : { Case { FakeLyvoServer::kUser, 2 }, Case { "someone-else", 0 } })
    {
        CDownloadManager reloaded (stateFile);
        reloaded.initDownloadFolder (folder.getChildFile ("Music").getFullPathName());
        reloaded.setUser (c.user);
        reloaded.setUser (c.user);
        ASSERT_EQ (reloaded.getInstances().size(), c.jobs) << c.user;
        if (c.jobs == 0)
            continue;

        auto& first = *reloaded.getInstances()[0];
        EXPECT_EQ (first.getMediaId(), "m&m");
        EXPECT_EQ (first.getState(), kDownloadDone);
        EXPECT_EQ (first.getItems()[0]->getFilename(), "01 Rock & Roll <live>.flac");
        EXPECT_TRUE (first.isCompleteOnDisk());

        auto& reset = *reloaded.getInstances()[1];
        EXPECT_EQ (reset.getState(), kDownloadIdle);
        EXPECT_EQ (reset.getItems()[0]->getState(), kDownloadIdle);
        EXPECT_TRUE (reset.getItems()[0]->getLocalLocation().isEmpty());
        EXPECT_TRUE (reset.isResumePending()) << "a job cut off while downloading goes on once its user is back";
        EXPECT_FALSE (first.isResumePending());
    }

    // A file of another version is put aside whole, never deleted.
    const auto text = stateFile.loadFileAsString().replace ("<XmlVersion>1</XmlVersion>", "<XmlVersion>2</XmlVersion>");
    ASSERT_TRUE (stateFile.replaceWithText (text, true, true));
    {
        CDownloadManager other (stateFile);
        other.setUser (FakeLyvoServer::kUser);
        EXPECT_TRUE (other.getInstances().empty());
    }
    EXPECT_FALSE (stateFile.exists());
    const auto aside = stateFile.getSiblingFile ("DownloadManager (version 2).xml");
    EXPECT_EQ (aside.loadFileAsString(), text);

    // A damaged file loads nothing and stays as it is; an instruction within an
    // element's text once held the framework's reader in a loop at start-up.
    const juce::String damaged ("<?xml version=\"1.0\"?><DownloadManager><XmlVersion>1</XmlVersion>"
                                "<Jobs>a<?pi x?>b</Jobs></DownloadManager>");
    ASSERT_TRUE (stateFile.replaceWithText (damaged, true, true));
    {
        CDownloadManager other (stateFile);
        other.setUser (FakeLyvoServer::kUser);
        EXPECT_TRUE (other.getInstances().empty());
    }
    EXPECT_EQ (stateFile.loadFileAsString(), damaged);
}

TEST_F (Downloads, AFailedFileKeepsItsReasonAcrossARestartAndAnOlderSaveLoadsWithoutOne)
{
    // One file refused (404), one that arrives; the third waits to be tried
    // again with what went wrong last when the player ends.
    auto show = FakeLyvoServer::makeShow ("why", "Artist", "Show", 3, 0.3);
    show.tracks[0].missing = true;
    fake.addShow (show);
    queue ("why");
    manager->setShowFiler (nullptr);
    startShow ("why");
    ASSERT_TRUE (waitFor ([&] { return showEnded ("why"); }));
    auto jobs = jobsOf ("why");
    ASSERT_EQ (jobs.size(), 3u);
    const auto reason = jobs[0]->getItems()[0]->getError();
    ASSERT_EQ (jobs[0]->getItems()[0]->getState(), kDownloadFailed);
    ASSERT_TRUE (reason.contains ("404")) << reason;
    auto& waiting = *jobs[2]->getItems()[0];
    waiting.setState (kDownloadQueued);
    waiting.setError ("the connection dropped");
    jobs[2]->setStateValue (kDownloadQueued);
    // A reason with the characters the file must escape.
    jobs[1]->getItems()[0]->setState (kDownloadFailed);
    jobs[1]->getItems()[0]->setError ("The service said <b>\"Gone\"</b> & 'left'");
    jobs[1]->setStateValue (kDownloadFailed);
    manager->saveState();
    manager.reset();

    const auto reload = [this] {
        auto reloaded = std::make_unique<CDownloadManager> (stateFile);
        reloaded->initDownloadFolder (folder.getChildFile ("Music").getFullPathName());
        reloaded->setUser (FakeLyvoServer::kUser);
        return reloaded;
    };
    {
        const auto reloaded = reload();
        ASSERT_EQ (reloaded->getInstances().size(), 3u);
        const auto& items = reloaded->getInstances();
        EXPECT_EQ (items[0]->getItems()[0]->getState(), kDownloadFailed);
        EXPECT_EQ (items[0]->getItems()[0]->getError(), reason);
        EXPECT_EQ (items[1]->getItems()[0]->getError(), "The service said <b>\"Gone\"</b> & 'left'");
        // The file that waited goes on at the start: what went wrong before is
        // no reason of a failure.
        EXPECT_EQ (items[2]->getItems()[0]->getState(), kDownloadIdle);
        EXPECT_EQ (items[2]->getItems()[0]->getError(), "");
    }

    // A file saved before reasons were kept loads whole, its failed file without one.
    auto text = stateFile.loadFileAsString();
    ASSERT_TRUE (text.contains ("<m_error>"));
    while (text.contains ("<m_error>"))
        text = text.replaceSection (text.indexOf ("<m_error>"),
                                    text.indexOf ("</m_error>") + juce::String ("</m_error>").length() - text.indexOf ("<m_error>"), {});
    ASSERT_TRUE (stateFile.replaceWithText (text, true, true));
    const auto older = reload();
    ASSERT_EQ (older->getInstances().size(), 3u);
    EXPECT_EQ (older->getInstances()[0]->getItems()[0]->getState(), kDownloadFailed);
    EXPECT_EQ (older->getInstances()[0]->getItems()[0]->getError(), "");
}
