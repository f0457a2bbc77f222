// Signing in to the live-concert service and downloading bought shows through
// the coordinator's requests, against the fake service: the account requests,
// the purchases, queueing, the progress feed, pause, cancel and removal, the
// shows filed into the library, and the downloads kept across a restart.
#include "tests/remote/CoordinatorTestSupport.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistManager.h"
#include "services/downloads/CDownloadManager.h"
#include "services/qobuz/QobuzClient.h"
#include "tests/support/FakeLyvoServer.h"
#include "tests/support/FakeQobuzServer.h"
#include "tests/support/FakeTidalServer.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/UnreadableAnswers.h"
#include "remote/coordinator/RequestCodes.h"

using namespace CoordinatorTest;

namespace
{
// Everything written to the program's log while it lives.
class LogCapture : public juce::Logger
{
public:
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        text << message << "\n";
    }
    juce::String getText()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return text;
    }

private:
    juce::Logger* previous;
    std::mutex lock;
    juce::String text;
};

class LiveConcertRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        ASSERT_TRUE (fake.start());
        fake.storeInSettings();
        musicFolder = TestEnvironment::home().getChildFile ("Music").getChildFile ("Library");
        CAppSettings::getInstance()->setUserLocalLibraryLocation (musicFolder.getFullPathName());
        CAppSettings::getInstance()->setUserMaxDownloads (2);
        startPlayer();
    }

    void TearDown() override
    {
        chain.reset();
        fake.stop();
        TestEnvironment::resetUserFiles();
    }

    void startPlayer()
    {
        chain = std::make_unique<Chain>();
        chain->host->library = &library;
        chain->manager->getDownloadManager()->setRetryPolicy (2, 20);
    }

    template <typename Call>
    int run (Call&& call)
    {
        int status = -1;
        chain->request ([&] { call (status); }, 60000);
        return status;
    }

    std::string last (const char* setter) { return chain->recorder->log.last (setter); }

    juce::var downloadStatus()
    {
        EXPECT_EQ (run ([&] (int& s) { chain->listener().onGetDownloadStatus ("", s); }), 0);
        return juce::JSON::parse (juce::String (last ("setDownloadStatus")));
    }

    static juce::var showIn (const juce::var& status, const juce::String& sku)
    {
        if (auto* shows = status.getArray())
            for (auto& show : *shows)
                if (show["mediaId"].toString() == sku)
                    return show;
        return {};
    }

    int login (const juce::String& password, const char* which = "lyvo")
    {
        return run ([&] (int& s) { chain->listener().onLogin (FakeLyvoServer::kUser, password.toRawUTF8(), which, s); });
    }

    FakeLyvoServer fake;
    OFPPlaylistManager library;
    std::unique_ptr<Chain> chain;
    juce::File musicFolder;
};
} // namespace

TEST_F (LiveConcertRequestsTest, AccountRequestsSignInReportAndForgetWithoutLeakingSecrets)
{
    LogCapture logged;
    auto* settings = CAppSettings::getInstance();

    struct Case
    {
        const char* name;
        juce::String password;
        const char* which;
        bool serviceUp;
        int status;
        const char* reply;   // the login record as the server gets it
    };
    const Case cases[] = {
        { "wrong password", "guess", "lyvo", true, 1, "listener@example.com|guess||fakedeveloperkey01234567|||||lyvo|0||0|0" },
        { "service down", FakeLyvoServer::kPassword, "lyvo", false, 7, "" },
        { "good password", FakeLyvoServer::kPassword, "lyvo", true, 0, "" },
        { "local", "x", "local", true, 1, "listener@example.com|x||fakedeveloperkey01234567|||||local|4242|SUB-77|1|1" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settings->setLyvoSecureApiBaseUrl (c.serviceUp ? fake.getSecureApiBase() : juce::String ("http://127.0.0.1:1/ld"));
        EXPECT_EQ (login (c.password, c.which), c.status);
        const auto reply = juce::String (last ("setLoginInfo"));

        if (juce::String (c.reply).isNotEmpty())
        {
            EXPECT_EQ (reply.fromFirstOccurrenceOf ("|", false, false).upToFirstOccurrenceOf ("|", false, false), c.password);
        }
        if (juce::String (c.reply).isNotEmpty() && juce::String (c.which) == "local")
        {
            EXPECT_EQ (reply, c.reply);
        }
    }

    // The good login: its own subscription, the account stored, the downloads
    // given the user.
    EXPECT_EQ (settings->getLoginLyvoUser(), FakeLyvoServer::kUser);
    EXPECT_EQ (settings->getLoginService(), "lyvo");
    EXPECT_EQ (chain->manager->getDownloadManager()->getUser(), FakeLyvoServer::kUser);

    // getLogin with no word uses the stored one and signs in again.
    EXPECT_EQ (run ([&] (int& s) { s = 0; chain->listener().onGetLogin ("", s); }), 0);
    auto fields = juce::StringArray::fromTokens (juce::String (last ("setLoginInfo")), "|", "");
    ASSERT_EQ (fields.size(), 13);
    EXPECT_EQ (fields[0], FakeLyvoServer::kUser);
    EXPECT_TRUE (fields[2].startsWith ("token-"));
    EXPECT_EQ (fields[8], "lyvo");
    EXPECT_EQ (fields[9], juce::String (FakeLyvoServer::kUserId));
    EXPECT_EQ (fields[10], "SUB-77");
    EXPECT_EQ (fields[11] + fields[12], "11");

    // Logout forgets the stored account.
    EXPECT_EQ (run ([&] (int& s) { chain->listener().onLogout ("lyvo", s); }), 0);
    EXPECT_EQ (settings->getLoginLyvoUser(), "");
    EXPECT_EQ (settings->getLoginLyvoPassword(), "");
    EXPECT_EQ (run ([&] (int& s) { s = 0; chain->listener().onGetLogin ("lyvo", s); }), 0);
    fields = juce::StringArray::fromTokens (juce::String (last ("setLoginInfo")), "|", "");
    EXPECT_EQ (fields[0], "");
    EXPECT_EQ (fields[2], "");

    // Tidal: the word in any case; a refusal forgets the stored account (6), a
    // sign-in keeps it; logout forgets it and the live-concert user too.
    FakeTidalServer tidal;
    ASSERT_TRUE (tidal.start());
    tidal.setCredentials ("tidal-user", "tidal secret");
    settings->setTidalApiBaseUrl (tidal.getApiBaseUrl());
    settings->setTidalToken ("fake-token-0001");

    auto tidalLogin = [&] (const char* password) {
        return run ([&] (int& s) { chain->listener().onLogin ("tidal-user", password, "TIDAL", s); });
    };
    EXPECT_EQ (tidalLogin ("wrong"), 6);
    EXPECT_EQ (settings->getTidalUserName(), "");
    EXPECT_EQ (tidalLogin ("tidal secret"), 0);
    EXPECT_EQ (settings->getTidalUserName(), "tidal-user");
    fields = juce::StringArray::fromTokens (juce::String (last ("setLoginInfo")), "|", "");
    EXPECT_EQ (fields[4], "tidal-user");
    EXPECT_EQ (run ([&] (int& s) { s = 0; chain->listener().onGetLogin ("tidal", s); }), 0);
    // The sign-in's session answers the page's check: one login per click.
    EXPECT_EQ (tidal.requestsTo ("/v1/login/username").size(), 2u);
    EXPECT_EQ (run ([&] (int& s) { chain->listener().onLogout ("tidal", s); }), 0);
    EXPECT_EQ (settings->getTidalUserName(), "");
    EXPECT_EQ (settings->getLoginService(), "");
    EXPECT_EQ (chain->manager->getDownloadManager()->getUser(), "");

    // Qobuz: a refusal forgets the stored account (6); getLogin signs in again
    // with the stored one; logout forgets it.
    FakeQobuzServer qobuz;
    ASSERT_TRUE (qobuz.start());
    qobuz.pointSettingsHere();
    auto qobuzLogin = [&] (const char* password) {
        return run ([&] (int& s) { chain->listener().onLogin (FakeQobuzServer::kUserName, password, "qobuz", s); });
    };
    EXPECT_EQ (qobuzLogin ("wrong"), 6);
    EXPECT_EQ (settings->getQobuzUserName(), "");
    EXPECT_EQ (qobuzLogin (FakeQobuzServer::kPassword), 0);
    EXPECT_EQ (settings->getQobuzUserName(), FakeQobuzServer::kUserName);
    EXPECT_EQ (run ([&] (int& s) { s = 0; chain->listener().onGetLogin ("qobuz", s); }), 0);
    fields = juce::StringArray::fromTokens (juce::String (last ("setLoginInfo")), "|", "");
    EXPECT_EQ (fields[6], FakeQobuzServer::kUserName);
    // The refused click and the good one: two logins; the page's check after
    // the good one takes its session.
    EXPECT_EQ (qobuz.requestsTo ("user/login").size(), 2u);
    EXPECT_EQ (run ([&] (int& s) { chain->listener().onLogout ("qobuz", s); }), 0);
    EXPECT_EQ (settings->getQobuzUserName(), "");
    qobuzSetCredentials (nullptr, {}, {});

    EXPECT_FALSE (logged.getText().contains ("tidal secret"));
    EXPECT_FALSE (logged.getText().contains (FakeQobuzServer::kPassword));
    EXPECT_FALSE (logged.getText().contains (FakeLyvoServer::kPassword));
    EXPECT_FALSE (logged.getText().contains ("token-"));
    EXPECT_FALSE (logged.getText().contains ("127.0.0.1"));
}

TEST_F (LiveConcertRequestsTest, ShowsQueueDownloadIntoTheLibraryAndSurviveARestart)
{
    fake.addShow (FakeLyvoServer::makeShow ("9", "Harbour Band", "Live 2024", 2, 2.0));
    auto slow = FakeLyvoServer::makeShow ("10", "Quiet Rivers", "Spring Session", 1, 4.0);
    fake.addShow (slow);
    fake.addShow (FakeLyvoServer::makeShow ("11", "Static Garden", "Warehouse", 1, 0.5));
    fake.setBytesPerSecond ((int) slow.tracks[0].data.getSize() / 3);
    ASSERT_EQ (login (FakeLyvoServer::kPassword), 0);

    EXPECT_EQ (run ([&] (int& s) { chain->listener().onGetStash (s); }), 0);
    const auto stash = juce::JSON::parse (juce::String (last ("setStash")));
    EXPECT_EQ (stash["Response"]["stash"].size(), 3);

    EXPECT_EQ (run ([&] (int& s) { chain->listener().onGetItemsForSkuId ("9", s); }), 0);
    EXPECT_EQ (juce::JSON::parse (juce::String (last ("setItemsForSkuId")))["items"].size(), 2);

    const auto requestsBefore = fake.getRequests().size();
    EXPECT_EQ (run ([&] (int& s) { chain->listener().onAddDownload ("", "", "", "", s); }), 1);
    EXPECT_EQ (fake.getRequests().size(), requestsBefore) << "an empty sku asks the service nothing";

    for (auto sku : { "9", "10", "11" })
        EXPECT_EQ (run ([&] (int& s) { chain->listener().onAddDownload (sku, "http://ignored", "", "", s); }), 0) << sku;

    // One media object per show, in byte order of the ids; a show's two jobs
    // form one group.
    auto status = downloadStatus();
    ASSERT_EQ (status.size(), 3);
    EXPECT_EQ (status[0]["mediaId"].toString(), "10");
    EXPECT_EQ (status[1]["mediaId"].toString(), "11");
    EXPECT_EQ (status[2]["mediaId"].toString(), "9");
    EXPECT_EQ (status[2]["tracks"].size(), 2);
    EXPECT_EQ ((int) status[2]["state"], 0);
    EXPECT_EQ (juce::JSON::toString (status[2], true).upToFirstOccurrenceOf (":", false, false), "{\"artistName\"");

    for (auto sku : { "pauseDownload", "cancelDownload" })
    {
        const auto result = run ([&] (int& s) {
            juce::String (sku) == "pauseDownload" ? chain->listener().onPauseDownload ("nothing", s)
                                                  : chain->listener().onCancelDownload ("nothing", s);
        });
        EXPECT_EQ (result, 1) << sku;
    }

    // The slow show: its percentage rises to 100 while the state goes 1, 2, 4;
    // it can be paused and resumed on the way, and not removed while it runs.
    EXPECT_EQ (run ([&] (int& s) { chain->listener().onStartDownload ("10", s); }), 0);
    std::vector<int> states;
    std::vector<double> percents;
    bool paused = false;
    const auto end = juce::Time::getMillisecondCounter() + 30000;

    while (juce::Time::getMillisecondCounter() < end)
    {
        const auto show = showIn (downloadStatus(), "10");
        const int state = show["state"];
        if (states.empty() || states.back() != state)
            states.push_back (state);
        percents.push_back ((double) show["percentComplete"]);

        if (state == kDownloadRunning && ! paused && percents.back() > 20.0)
        {
            EXPECT_EQ (run ([&] (int& s) { chain->listener().onRemoveDownload ("10", s); }), 3);
            EXPECT_EQ (run ([&] (int& s) { chain->listener().onPauseDownload ("10", s); }), 0);
            EXPECT_EQ ((int) showIn (downloadStatus(), "10")["state"], kDownloadPaused);
            EXPECT_EQ (run ([&] (int& s) { chain->listener().onResumeDownload ("10", s); }), 0);
            paused = true;
        }

        if (state == kDownloadDone)
            break;
        juce::Thread::sleep (100);
    }

    EXPECT_TRUE (paused);
    ASSERT_FALSE (states.empty());
    EXPECT_EQ (states.back(), kDownloadDone);
    EXPECT_TRUE (std::is_sorted (percents.begin(), percents.end()));
    EXPECT_EQ (percents.back(), 100.0);
    EXPECT_NE (std::find (states.begin(), states.end(), kDownloadRunning), states.end());

    // Filed into <library folder>/<artist>/<album>, and in the library.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return (bool) showIn (downloadStatus(), "10")["hasBeenDownloaded"]; }, TestEnvironment::kHangBoundMs));
    const auto filed = musicFolder.getChildFile ("Quiet Rivers").getChildFile ("Spring Session").getChildFile (slow.tracks[0].filename);
    EXPECT_TRUE (filed.existsAsFile());
    EXPECT_FALSE (musicFolder.getChildFile ("10").exists());
    {
        const juce::ScopedLock lock (library.getLibraryLock());
        EXPECT_EQ (library.getLocalTracks()->getNumTracks(), 1);
    }

    // Start every show at once, then quit while show "11" is done and "9" is not.
    fake.setBytesPerSecond (0);
    EXPECT_EQ (run ([&] (int& s) { chain->listener().onStartDownload ("11", s); }), 0);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return (int) showIn (downloadStatus(), "11")["state"] == kDownloadDone; }, TestEnvironment::kHangBoundMs));

    chain.reset();
    EXPECT_TRUE (CDownloadManager::getDefaultStateFile().existsAsFile());
    // The stored account signs in by itself; a page that asks finds it signed in.
    startPlayer();
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return downloadStatus().size() == 3; }, TestEnvironment::kHangBoundMs));
    EXPECT_EQ (run ([&] (int& s) { s = 0; chain->listener().onGetLogin ("", s); }), 0);

    status = downloadStatus();
    ASSERT_EQ (status.size(), 3);
    EXPECT_EQ ((int) showIn (status, "10")["state"], kDownloadDone);
    EXPECT_TRUE ((bool) showIn (status, "10")["hasBeenDownloaded"]);
    EXPECT_EQ ((int) showIn (status, "9")["state"], kDownloadIdle);

    // A finished show does not start again (and the start, fetching nothing,
    // says so); an idle one can be removed; cancelling a filed show keeps its music.
    EXPECT_EQ (run ([&] (int& s) { chain->listener().onStartDownload ("10", s); }), 1);
    EXPECT_EQ ((int) showIn (downloadStatus(), "10")["state"], kDownloadDone);
    EXPECT_EQ (run ([&] (int& s) { chain->listener().onCancelDownload ("10", s); }), 0);
    EXPECT_TRUE (filed.existsAsFile());
}

TEST_F (LiveConcertRequestsTest, APausedShowSaysPausedACancelledOneCancelledAndOneCutOffGoesOnAtTheNextStart)
{
    // Three files and two slots: a file of the show waits for a slot while the
    // others download.
    auto show = FakeLyvoServer::makeShow ("7001", "Night Ferry", "Live at the Old Mill", 3, 3.0);
    fake.addShow (show);
    fake.addShow (FakeLyvoServer::makeShow ("7002", "Glass Choir", "Winter Hall", 1, 3.0));
    fake.setBytesPerSecond ((int) show.tracks[0].data.getSize() / 4);
    ASSERT_EQ (login (FakeLyvoServer::kPassword), 0);

    for (auto sku : { "7001", "7002" })
    {
        EXPECT_EQ (run ([&] (int& s) { chain->listener().onAddDownload (sku, "", "", "", s); }), 0) << sku;
        EXPECT_EQ (run ([&] (int& s) { chain->listener().onStartDownload (sku, s); }), 0) << sku;
    }

    // The queue's names travel with the show, for a purchases list that has none.
    auto status = downloadStatus();
    EXPECT_EQ (showIn (status, "7001")["showOrAlbumTitleNoArtist"].toString(), "Live at the Old Mill");
    EXPECT_EQ (showIn (status, "7001")["artistName"].toString(), "Night Ferry");

    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return (int) showIn (downloadStatus(), "7001")["state"] == kDownloadRunning; }, TestEnvironment::kHangBoundMs));
    EXPECT_EQ (run ([&] (int& s) { chain->listener().onPauseDownload ("7001", s); }), 0);
    status = downloadStatus();
    EXPECT_EQ ((int) showIn (status, "7001")["state"], kDownloadPaused) << juce::JSON::toString (showIn (status, "7001"));
    for (auto& track : *showIn (status, "7001")["tracks"].getArray())
        EXPECT_TRUE ((int) track["itemState"] == kDownloadPaused || (int) track["itemState"] == kDownloadDone) << juce::JSON::toString (track);

    EXPECT_EQ (run ([&] (int& s) { chain->listener().onCancelDownload ("7002", s); }), 0);
    EXPECT_EQ ((int) showIn (downloadStatus(), "7002")["state"], kDownloadCancelled);

    EXPECT_EQ (run ([&] (int& s) { chain->listener().onResumeDownload ("7001", s); }), 0);
    const auto partial = musicFolder.getChildFile ("7001").getChildFile (show.tracks[0].filename + ".download");
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return partial.getSize() > 0; }, TestEnvironment::kHangBoundMs));

    // The program is killed mid-file: what is on disk is the state file as the
    // start saved it and the partial file. (The orderly end below saves again;
    // the state file of the moment before replaces what it wrote.)
    const auto stateFile = CDownloadManager::getDefaultStateFile();
    const auto savedAtKill = stateFile.loadFileAsString();
    ASSERT_TRUE (savedAtKill.isNotEmpty());
    chain.reset();
    ASSERT_TRUE (stateFile.replaceWithText (savedAtKill, true, true));
    const auto requestsBefore = fake.getRequests().size();
    fake.setBytesPerSecond (0);

    // The account is stored: the show goes on without any page asking, resumes
    // the partial by range, and every file arrives whole.
    // The show counts as downloaded before its files are filed under artist and
    // album: the wait is for both.
    const auto albumFolder = musicFolder.getChildFile ("Night Ferry").getChildFile ("Live at the Old Mill");
    startPlayer();
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] {
        if (! (bool) showIn (downloadStatus(), "7001")["hasBeenDownloaded"])
            return false;
        for (auto& track : show.tracks)
            if (! albumFolder.getChildFile (track.filename).existsAsFile())
                return false;
        return true; }, 60000))
        << juce::JSON::toString (downloadStatus());

    bool ranged = false;
    const auto requests = fake.getRequests();
    for (size_t i = requestsBefore; i < requests.size(); ++i)
        ranged = ranged || requests[i].headers["range"].startsWith ("bytes=");
    EXPECT_TRUE (ranged) << "the partial file was downloaded again from its start";

    for (auto& track : show.tracks)
    {
        juce::MemoryBlock data;
        const auto filed = albumFolder.getChildFile (track.filename);
        EXPECT_TRUE (filed.loadFileAsData (data) && data == track.data) << filed.getFullPathName();
    }
    EXPECT_EQ ((int) showIn (downloadStatus(), "7002")["state"], kDownloadCancelled) << "a cancelled show stays cancelled";

    // The purchases list's picture is the album's cover, in the folder and in the library.
    const auto cover = albumFolder.getChildFile ("cover.jpg");
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] {
        const juce::ScopedLock lock (library.getLibraryLock());
        for (auto& album : library.getLocalAlbums()->getTrackLists())
            if (album->getName() == "Live at the Old Mill")
                return album->getLocalImageFile() == cover.getFullPathName();
        return false; }, TestEnvironment::kHangBoundMs));
    juce::MemoryBlock picture;
    EXPECT_TRUE (cover.loadFileAsData (picture) && picture == show.picture);
    const juce::ScopedLock lock (library.getLibraryLock());
    for (auto& track : library.getLocalTracks()->getTrackVector())
        EXPECT_EQ (track->getLocalImageFile(), cover.getFullPathName()) << track->getFile();
}

TEST_F (LiveConcertRequestsTest, EveryCallToTheServiceAsksForAFreshTokenFirstSoAnEndedSessionCostsNothing)
{
    for (auto sku : { "21", "22" })
        fake.addShow (FakeLyvoServer::makeShow (sku, "Lantern Choir", juce::String ("Night ") + sku, 1, 0.3));
    ASSERT_EQ (login (FakeLyvoServer::kPassword), 0);

    // Each request: what it sends the service, the token request first, and the
    // queue asked by each of the download requests (none kept from another).
    const auto secureMethod = [] (const LoopbackHttpServer::Request& request) {
        const auto query = request.path.fromFirstOccurrenceOf ("?", false, false);
        for (auto& pair : juce::StringArray::fromTokens (query, "&", ""))
            if (pair.startsWith ("method="))
                return pair.fromFirstOccurrenceOf ("=", false, false);
        return request.path.contains ("dlQueue.aspx") ? juce::String ("queue") : juce::String ("other");
    };
    struct Step
    {
        const char* name;
        std::function<void (int&)> call;
        juce::StringArray sent;   // the service calls, in order
    };
    auto& listener = chain->listener();
    const Step steps[] = {
        { "getStash", [&] (int& s) { listener.onGetStash (s); }, { "session.getUserToken", "user.stash" } },
        { "getItemsForSkuId", [&] (int& s) { listener.onGetItemsForSkuId ("21", s); }, { "session.getUserToken", "queue" } },
        { "addDownload", [&] (int& s) { listener.onAddDownload ("21", "", "", "", s); }, { "session.getUserToken", "queue" } },
        { "startDownload", [&] (int& s) { listener.onStartDownload ("21", s); }, { "session.getUserToken", "queue" } },
        { "resumeDownload", [&] (int& s) { listener.onResumeDownload ("21", s); }, { "session.getUserToken", "queue" } },
        { "getLogin", [&] (int& s) { s = 0; listener.onGetLogin ("", s); }, { "session.getUserToken" } },
    };

    for (auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const auto before = fake.getRequests().size();
        EXPECT_EQ (run ([&] (int& s) { step.call (s); }), 0);
        const auto requests = fake.getRequests();
        juce::StringArray sent;
        for (auto i = before; i < requests.size(); ++i)
            if (! requests[i].path.startsWith ("/files/") && ! requests[i].path.startsWith ("/images/"))
                sent.add (secureMethod (requests[i]));
        EXPECT_EQ (sent.joinIntoString (", "), step.sent.joinIntoString (", "));
    }

    // The service ends its sessions: the purchases list still lists the shows
    // (the ended session's answer, {"Response":{"errorCode":401,...}}, was
    // handed on as the list, which the page showed as no shows).
    fake.revokeTokens();
    EXPECT_EQ (run ([&] (int& s) { listener.onGetStash (s); }), 0);
    EXPECT_EQ (juce::JSON::parse (juce::String (last ("setStash")))["Response"]["stash"].size(), 2);
    fake.revokeTokens();
    EXPECT_EQ (run ([&] (int& s) { listener.onAddDownload ("22", "", "", "", s); }), 0);
    EXPECT_EQ (run ([&] (int& s) { listener.onStartDownload ("22", s); }), 0);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] {
        return (int) showIn (downloadStatus(), "22")["state"] == kDownloadDone; }, TestEnvironment::kHangBoundMs));

    // A token request that is refused: getStash keeps the token held and fails
    // (1); the others store the empty one.
    const auto held = chain->manager->getLyvoUser()->credentials.getToken();
    chain->manager->getLyvoUser()->credentials.setPassword ("changed on the service's site");
    EXPECT_EQ (run ([&] (int& s) { listener.onGetStash (s); }), 1);
    EXPECT_EQ (chain->manager->getLyvoUser()->credentials.getToken(), held);
    run ([&] (int& s) { listener.onGetItemsForSkuId ("21", s); });
    EXPECT_EQ (chain->manager->getLyvoUser()->credentials.getToken(), "");

    // No reply to the token request: 7.
    chain->manager->getLyvoUser()->credentials.setPassword (FakeLyvoServer::kPassword);
    CAppSettings::getInstance()->setLyvoSecureApiBaseUrl ("http://127.0.0.1:1/ld");
    EXPECT_EQ (run ([&] (int& s) { listener.onGetStash (s); }), 7);
}

TEST_F (LiveConcertRequestsTest, AShowWhoseFilesWereDeletedByHandCanBeDownloadedAgain)
{
    auto show = FakeLyvoServer::makeShow ("31", "Copper Lake", "Dock Nights", 2, 0.3);
    fake.addShow (show);
    ASSERT_EQ (login (FakeLyvoServer::kPassword), 0);
    auto& listener = chain->listener();
    EXPECT_EQ (run ([&] (int& s) { listener.onAddDownload ("31", "", "", "", s); }), 0);
    EXPECT_EQ (run ([&] (int& s) { listener.onStartDownload ("31", s); }), 0);
    const auto album = musicFolder.getChildFile ("Copper Lake").getChildFile ("Dock Nights");
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] {
        return (int) showIn (downloadStatus(), "31")["state"] == kDownloadDone
            && album.getChildFile (show.tracks[1].filename).existsAsFile(); }, TestEnvironment::kHangBoundMs));
    const auto fetched = fake.countFileRequests ("31");

    // A show still whole in the library fetches nothing, and does not say it did.
    EXPECT_EQ (run ([&] (int& s) { listener.onStartDownload ("31", s); }), 1);
    EXPECT_EQ (fake.countFileRequests ("31"), fetched);

    // Its folder deleted by hand (one file gone is enough): the show no longer
    // reads as downloaded, and Download fetches it again and files it.
    ASSERT_TRUE (album.deleteRecursively());
    auto status = showIn (downloadStatus(), "31");
    EXPECT_EQ ((int) status["state"], kDownloadIdle);
    EXPECT_FALSE ((bool) status["hasBeenDownloaded"]);
    EXPECT_EQ (run ([&] (int& s) { listener.onAddDownload ("31", "", "", "", s); }), 0);
    EXPECT_EQ (run ([&] (int& s) { listener.onStartDownload ("31", s); }), 0);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] {
        const auto again = showIn (downloadStatus(), "31");
        return (int) again["state"] == kDownloadDone && (bool) again["hasBeenDownloaded"]
            && album.getChildFile (show.tracks[1].filename).existsAsFile(); }, TestEnvironment::kHangBoundMs));
    EXPECT_GT (fake.countFileRequests ("31"), fetched);
    EXPECT_TRUE (album.getChildFile (show.tracks[0].filename).existsAsFile());
    EXPECT_TRUE (album.getChildFile (show.tracks[1].filename).existsAsFile());
}

TEST_F (LiveConcertRequestsTest, AQueueAnswerThatCannotBeReadIsSaidSoAndQueuesNothing)
{
    fake.addShow (FakeLyvoServer::makeShow ("41", "Copper Lake", "Mill Road", 1, 0.3));
    ASSERT_EQ (login (FakeLyvoServer::kPassword), 0);
    auto& listener = chain->listener();

    // (An empty queue body lists nothing either, and a long one is read.)
    for (auto& answer : UnreadableAnswers::all())
    {
        if (juce::String (answer.kind) != "cut" && juce::String (answer.kind) != "html")
            continue;
        SCOPED_TRACE (answer.kind);
        fake.setQueueReply ("41", answer.body);
        EXPECT_EQ (run ([&] (int& s) { listener.onAddDownload ("41", "", "", "", s); }), kStatusUnreadableAnswer);
        EXPECT_EQ (downloadStatus().size(), 0);
    }

    // Queued with a good answer, then started while the answer cannot be read:
    // the show is left as it was.
    fake.setQueueReply ("41", {});
    EXPECT_EQ (run ([&] (int& s) { listener.onAddDownload ("41", "", "", "", s); }), 0);
    fake.setQueueReply ("41", "{\"items\": [{\"title\": \"Track 1\", \"filena");
    EXPECT_EQ (run ([&] (int& s) { listener.onStartDownload ("41", s); }), kStatusUnreadableAnswer);
    EXPECT_EQ (run ([&] (int& s) { listener.onResumeDownload ("41", s); }), kStatusUnreadableAnswer);
    EXPECT_EQ ((int) showIn (downloadStatus(), "41")["state"], kDownloadIdle);
    // A queue that lists no file: 1.
    fake.setQueueReply ("41", "{\"items\": []}");
    EXPECT_EQ (run ([&] (int& s) { listener.onStartDownload ("41", s); }), 1);
    fake.setQueueReply ("41", {});
    EXPECT_EQ (run ([&] (int& s) { listener.onStartDownload ("41", s); }), 0);
}

TEST_F (LiveConcertRequestsTest, AShowsFilesListThatGetsNoReplyOrCannotBeReadIsSaidSoNotARefusedSession)
{
    fake.addShow (FakeLyvoServer::makeShow ("51", "Copper Lake", "Ferry Hall", 1, 0.3));
    ASSERT_EQ (login (FakeLyvoServer::kPassword), 0);
    auto* settings = CAppSettings::getInstance();
    // A port that was bound a moment ago and closed again: nothing listens there.
    const auto closedPort = LoopbackSockets::findFreePortRange (1);
    ASSERT_NE (closedPort, 0);
    const auto port = fake.getBaseUrl().getTrailingIntValue();
    const auto items = [&] { return run ([&] (int& s) { chain->listener().onGetItemsForSkuId ("51", s); }); };

    struct Way
    {
        const char* name;
        std::function<void()> apply, mend;
        int status;
    };
    const Way ways[] = {
        { "nothing listens at the list's address",
          [&] { settings->setLyvoWebBaseUrl ("http://127.0.0.1:" + juce::String (closedPort) + "/web"); },
          [&] { fake.storeInSettings(); }, kStatusNoReply },
        { "the service stopped", [&] { fake.stop(); }, [&] { ASSERT_TRUE (fake.start (port)); }, kStatusNoReply },
        { "the list's connection closes without an answer", [&] { fake.leaveQueueUnanswered (true); },
          [&] { fake.leaveQueueUnanswered (false); }, kStatusNoReply },
        { "the list is answered with a web page", [&] { fake.setQueueReply ("51", "<html><body>Back soon</body></html>"); },
          [&] { fake.setQueueReply ("51", {}); }, kStatusUnreadableAnswer },
    };

    for (auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        way.apply();
        EXPECT_EQ (items(), way.status);
        way.mend();
    }

    EXPECT_EQ (items(), 0);
    EXPECT_EQ (juce::JSON::parse (juce::String (last ("setItemsForSkuId")))["items"].size(), 1);
}

TEST_F (LiveConcertRequestsTest, ASignInAnswerThatCannotBeReadIsSaidSoOnEveryServiceNotAWrongPassword)
{
    auto* settings = CAppSettings::getInstance();
    FakeTidalServer tidal;
    ASSERT_TRUE (tidal.start());
    tidal.setCredentials ("tidal-user", "tidal secret");
    settings->setTidalApiBaseUrl (tidal.getApiBaseUrl());
    settings->setTidalToken ("fake-token-0001");
    FakeQobuzServer qobuz;
    ASSERT_TRUE (qobuz.start());
    qobuz.pointSettingsHere();

    struct Service
    {
        const char* which;
        const char* user;
        const char* password;
        int refusedStatus;   // what a wrong password gives
        std::function<void (const UnreadableAnswers::Answer*)> answerWith;   // null: as normal
    };
    const Service services[] = {
        { "lyvo", FakeLyvoServer::kUser, FakeLyvoServer::kPassword, 1, [&] (const UnreadableAnswers::Answer* a) {
              a != nullptr ? fake.setSignInReply (200, a->contentType, a->body) : fake.setSignInReply (0); } },
        { "tidal", "tidal-user", "tidal secret", 6, [&] (const UnreadableAnswers::Answer* a) {
              a != nullptr ? tidal.failRequests ("/v1/login", { 200, a->contentType, a->body }) : tidal.clearFailures(); } },
        { "qobuz", FakeQobuzServer::kUserName, FakeQobuzServer::kPassword, 6, [&] (const UnreadableAnswers::Answer* a) {
              a != nullptr ? qobuz.setLoginReply (200, a->contentType, a->body) : qobuz.setLoginReply (0); } },
    };

    for (auto& service : services)
    {
        const auto signIn = [&] (const char* password) {
            return run ([&] (int& s) { chain->listener().onLogin (service.user, password, service.which, s); });
        };
        for (auto& answer : UnreadableAnswers::all())
        {
            SCOPED_TRACE (juce::String (service.which) + ", " + answer.kind);
            service.answerWith (&answer);
            EXPECT_EQ (signIn (service.password), kStatusUnreadableAnswer);
        }
        SCOPED_TRACE (service.which);
        service.answerWith (nullptr);
        EXPECT_EQ (signIn ("wrong"), service.refusedStatus);
        EXPECT_EQ (signIn (service.password), 0);
    }
    qobuzSetCredentials (nullptr, {}, {});
}
