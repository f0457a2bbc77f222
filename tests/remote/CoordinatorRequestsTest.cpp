// The coordinator's other requests through HTTP on a running chain: the devices
// report and the output device switch, the live-concert player commands, save
// and quit, requests at once, and its lifetime (registration with the server,
// shutdown while a request runs).
#include "tests/remote/CoordinatorHttpSupport.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistManager.h"
#include "remote/coordinator/DeviceLabels.h"
#include "remote/coordinator/ProcessorParams.h"
#include "tests/support/LoopbackHttpServer.h"

using namespace CoordinatorTest;
using web::json::value;

namespace
{
const juce::String k48kName = juce::CharPointer_UTF8 ("Virtual 48k K\xc3\xbc" "che");

class CoordinatorRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override { TestEnvironment::resetUserFiles(); }

    void TearDown() override
    {
        http.reset();
        TestEnvironment::resetUserFiles();
    }

    Chain& chain() { return **http; }

    // The item a live-concert page hands the player.
    static std::string liveItem (const std::string& streamLink, int trackId, const std::string& artist,
                                 const std::string& title)
    {
        value recording;
        recording["artistName"] = value::string (artist);
        recording["title"] = value::string ("Live at the Harbour");
        value item;
        item["title"] = value::string (title);
        item["recording"] = recording;
        value stream;
        stream["trackId"] = value::number (trackId);
        stream["streamLink"] = value::string (streamLink);
        value document;
        document["item"] = item;
        document["streamObj"] = stream;
        return queryValue (document.serialize());
    }

    // A loopback server that streams a 20 s WAV file at any path.
    void serveStreams()
    {
        ASSERT_TRUE (streams.start());
        streams.setHandler (streamOfWav());
    }

    static LoopbackHttpServer::Handler streamOfWav()
    {
        wavTrack ("Stream", 20);
        juce::MemoryBlock wav;
        TestEnvironment::home().getChildFile ("music/Stream.wav").loadFileAsData (wav);
        return [wav] (const LoopbackHttpServer::Request&)
        {
            LoopbackHttpServer::Response response;
            response.contentType = "audio/wav";
            response.body = wav;
            return response;
        };
    }

    // Made before the chain and gone after it: the chain's player is given to it.
    OFPPlaylistManager library;
    std::unique_ptr<HttpChain> http;
    LoopbackHttpServer streams;
};
} // namespace

// What the real server cannot show: the listener joins every list but the room
// correction's, and leaves them at the quit step and at destruction.
TEST (CoordinatorRegistrationTest, StartRegistersEveryListenerAndClearsPairingCodes)
{
    TestEnvironment::resetUserFiles();
    CAppSettings::getInstance()->setRemoteCode (1234, 0);
    CAppSettings::getInstance()->setRemoteName (0, "Phone");
    auto chain = std::make_unique<Chain>();

    auto& server = *chain->recorder;
    EXPECT_EQ (server.log.count ("start"), 1);
    EXPECT_EQ (server.library.listeners.size(), 1u);
    EXPECT_EQ (server.playback.listeners.size(), 1u);
    EXPECT_EQ (server.equalizer.listeners.size(), 1u);
    EXPECT_EQ (server.settings.listeners.size(), 1u);
    EXPECT_EQ (server.hp.listeners.size(), 1u);
    EXPECT_EQ (server.remoteListeners.size(), 1u);
    EXPECT_EQ (server.zph.listeners.size(), 0u);
    EXPECT_EQ (CAppSettings::getInstance()->getRemoteCode (0), 0);
    EXPECT_EQ (CAppSettings::getInstance()->getRemoteName (0), "Phone");

    chain->manager->stopRemoteService();
    EXPECT_EQ (server.playback.listeners.size(), 0u);
    EXPECT_EQ (server.library.listeners.size(), 0u);
    EXPECT_EQ (server.remoteListeners.size(), 1u);

    chain->manager.reset();
    EXPECT_EQ (server.remoteListeners.size(), 0u);
    EXPECT_EQ (server.hp.listeners.size(), 0u);
    chain.reset();
    TestEnvironment::resetUserFiles();
}

TEST (DeviceLabels, ShortTypeDashDeviceNameForEveryListedType)
{
    struct Case
    {
        const char* type;
        const char* label;
    };

    const Case cases[] = { { "ALSA", "ALSA-dev" },
                           { "ALSA (Exclusive Mode)", "ALSA (Excl)-dev" },
                           { "JACK", "JACK-dev" },
                           { "Virtual Output", "Virtual Output-dev" },
                           { "Windows Audio", "Windows-dev" },
                           { "Windows Audio (Exclusive Mode)", "Windows (Excl)-dev" } };

    for (const auto& c : cases)
        EXPECT_EQ (outputDeviceLabel (c.type, "dev"), c.label);
}

TEST_F (CoordinatorRequestsTest, DevicesReportListsTheOpenDeviceWithRatesAndBufferSizes)
{
    http = std::make_unique<HttpChain>();
    const auto reply = http->get ("/getDevices");
    ASSERT_EQ (reply.status, 200);

    const auto report = reply.json();
    ASSERT_EQ (report.size(), 2u) << reply.body;
    const auto& devices = report.at (0);
    ASSERT_EQ (devices.size(), 1u) << reply.body;
    EXPECT_EQ (devices.at (0).at ("deviceName").as_string(), "Virtual Output-Virtual Output");
    EXPECT_EQ (devices.at (0).at ("deviceType").as_string(), "Virtual Output");
    EXPECT_EQ (devices.at (0).at ("availableOutputs").serialize(), "[\"Output 1 & Output 2\"]");
    EXPECT_EQ (devices.at (0).at ("availableSampleRates").serialize(), "[44100,48000,88200,96000]");
    EXPECT_EQ (devices.at (0).at ("currentSampleRate").as_integer(), 0);
    EXPECT_EQ (devices.at (0).at ("availableBufferSizes").serialize(), "[256,512,1024]");
    EXPECT_EQ (devices.at (0).at ("currentBufferSize").as_integer(), 1);
    EXPECT_EQ (report.at (1).at ("currentDevice").as_integer(), 0);
    EXPECT_FALSE (chain().host->deviceManagerUsedOffMessageThread);
}

TEST_F (CoordinatorRequestsTest, DevicesReportWithoutAnOpenDeviceIsEmpty)
{
    http = std::make_unique<HttpChain> (false);
    ::getAudioDeviceManager()->closeAudioDevice();
    const auto reply = http->get ("/getDevices");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "[[],{\"currentDevice\":-1}]");
}

TEST_F (CoordinatorRequestsTest, OutputDevicesAreListedAndSwitchedToAnotherRateOnTheMessageThread)
{
    http = std::make_unique<HttpChain>();
    const auto label48k = ("Virtual Output-" + k48kName).toStdString();

    EXPECT_EQ (http->get ("/settings/output").status, 200);
    EXPECT_TRUE (http->waitForStatus ([&] (const value& document)
                                      {
                                          const auto& devices = document.at ("settings").at ("outputdevices");
                                          return devices.at ("list").serialize()
                                                     == "[\"Virtual Output-Virtual Output\",\"" + label48k + "\"]"
                                                 && devices.at ("current").as_string() == "Virtual Output-Virtual Output";
                                      }));

    // The client sends the label as UTF-8; it must match the device's name.
    chain().devices.scanDevices();
    EXPECT_EQ (http->get ("/settings/output?name=" + queryValue (label48k)).status, 200);

    auto* device = ::getAudioDeviceManager()->getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), k48kName);
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (chain().manager->getNavigationPage(), "settings");
    EXPECT_FALSE (chain().host->deviceManagerUsedOffMessageThread);

    const auto report = http->get ("/getDevices").json();
    EXPECT_EQ (report.at (0).at (0).at ("availableSampleRates").serialize(), "[48000]");
    EXPECT_EQ (report.at (0).at (0).at ("currentSampleRate").as_integer(), 0);

    // The chain plays on the new device.
    chain().playTracks ({ wavTrack ("Tone48", 20, 48000) }, 0);
    EXPECT_EQ (chain().playState(), kPlayStatePlaying);
}

TEST_F (CoordinatorRequestsTest, DeviceSwitchGivesUpWhenTheMessageThreadStaysBusy)
{
    http = std::make_unique<HttpChain>();
    chain().devices.scanDevices();
    const auto label48k = ("Virtual Output-" + k48kName).toStdString();

    // This thread is the message thread and does not run the loop meanwhile.
    const auto started = juce::Time::getMillisecondCounter();
    auto pending = http->getLater ("/settings/output?name=" + queryValue (label48k));
    // Bounded for a hang only: on a loaded machine the request itself may take
    // seconds beyond the wait it gives up after.
    ASSERT_EQ (pending.wait_for (std::chrono::milliseconds (TestEnvironment::kHangBoundMs)), std::future_status::ready);
    const auto waited = juce::Time::getMillisecondCounter() - started;
    EXPECT_EQ (pending.get().status, 200);
    EXPECT_GE (waited, (juce::uint32) OrvaneRemoteManager::kMessageThreadWaitMs - 100);

    // The abandoned switch does not run late.
    chain().waitFor ([] { return false; }, 500);
    EXPECT_EQ (::getAudioDeviceManager()->getCurrentAudioDevice()->getName(), "Virtual Output");
}

TEST_F (CoordinatorRequestsTest, LiveConcertItemSetTwiceMakesOneTrackAndOtherSchemesAreRefused)
{
    http = std::make_unique<HttpChain>();
    chain().useLibrary (library);
    serveStreams();
    const auto address = (streams.getBaseUrl() + "/show/track01.wav?token=abc").toStdString();
    const std::string artist = "Sigur R\xc3\xb3s", title = "H\xc3\xb6rpa \xe6\x97\xa5";

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (http->get ("/playersetitem?item=" + liveItem (address, 101, artist, title)).status, 200);

    auto queue = PlayerQueue (*chain().player);
    ASSERT_EQ (queue.size(), 1);
    EXPECT_EQ (queue.get (0)->getArtist(), juce::String (juce::CharPointer_UTF8 (artist.c_str())));
    EXPECT_EQ (queue.get (0)->getTitle(), juce::String (juce::CharPointer_UTF8 (title.c_str())));
    EXPECT_EQ (queue.get (0)->m_libraryLocation, kSourceLyvo);
    EXPECT_GT (queue.get (0)->m_urlTime, juce::Time::currentTimeMillis() / 1000 + 86000);
    EXPECT_TRUE (chain().waitFor ([this] { return chain().playState() == kPlayStatePlaying; }, TestEnvironment::kHangBoundMs));

    // Refused whether queued or replacing the list: the player keeps its track.
    for (const char* refused : { "file:///etc/passwd", "ftp://host/a.flac", "javascript:alert(1)", "/local/file.wav",
                                 "http:/no-host", "FILE:///etc/hosts" })
        for (const char* queued : { "&isNext=1", "" })
        {
            SCOPED_TRACE (std::string (refused) + queued);
            const auto reply = http->get ("/playersetitem?item=" + liveItem (refused, 102, "a", "b") + queued);
            EXPECT_EQ (reply.status, 401);
            EXPECT_EQ (reply.body, "\"PlayerSetURL FAILED\"");
        }

    EXPECT_EQ (PlayerQueue (*chain().player).size(), 1);
    EXPECT_EQ (PlayerQueue (*chain().player).get (0)->getTidalId(), "101");
}

// A stream address with nothing behind it (the connection is refused) holds
// neither the request nor the message thread while the loader tries it: the
// hand-over waited for the track's header for 10 s and for its first samples
// for 25 s more, the window frozen all along. After a few tries the stream has
// failed: the player stops and the page's heartbeat says so, never "playing";
// Play fetches it again, and plays it once its server is there.
TEST_F (CoordinatorRequestsTest, AStreamAddressWithNoServerHoldsNeitherTheRequestNorTheWindowAndEndsStopped)
{
    http = std::make_unique<HttpChain>();
    chain().useLibrary (library);
    int port = 0;
    {
        // A port that was free a moment ago: nothing listens there.
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    }
    const auto address = "http://127.0.0.1:" + std::to_string (port) + "/show/dead.flac";

    // Bounded for a hang only (a loaded machine took more than 20 s to answer).
    const auto reply = http->get ("/playersetitem?item=" + liveItem (address, 303, "Band", "Dead"));
    EXPECT_EQ (reply.status, 200);
    auto queue = PlayerQueue (*chain().player);
    ASSERT_EQ (queue.size(), 1);
    EXPECT_TRUE (queue.get (0)->m_unreachable.load());
    EXPECT_FALSE (queue.get (0)->m_opened.load());

    const auto beat = [this] { return http->get ("/playerheartbeat").json().at ("playState"); };
    const auto failedAndStopped = [&] {
        const auto state = beat();
        return state.at ("playState").as_integer() == kPlayStateStopped && state.has_field ("streamFailed");
    };
    EXPECT_TRUE (chain().waitFor (failedAndStopped)) << beat().serialize();
    EXPECT_EQ (chain().playState(), kPlayStateStopped);
    // Why, for a page opened after the stop: the words the pages open then had.
    EXPECT_EQ (beat().at ("error").as_string(), "\"Dead\" cannot be played: its address could not be reached. Playback stopped.");

    // The show comes back: Play fetches the stream again, and it plays.
    LoopbackHttpServer back;
    if (! back.start (port))
        GTEST_SKIP() << "the port was taken meanwhile";
    back.setHandler (streamOfWav());
    EXPECT_EQ (http->get ("/playerplay?playState=2&itemID=303").status, 200);
    EXPECT_TRUE (chain().waitFor ([&] {
        const auto state = beat();
        return state.at ("playState").as_integer() == kPlayStatePlaying && state.at ("trackLength").as_double() == 20.0
               && ! state.has_field ("streamFailed") && ! state.has_field ("error");
    })) << beat().serialize();
}

TEST_F (CoordinatorRequestsTest, LiveConcertPlayPauseAndHeartbeatWithAndWithoutAPlayer)
{
    http = std::make_unique<HttpChain>();
    chain().useLibrary (library);
    serveStreams();
    const auto address = (streams.getBaseUrl() + "/show/track01.wav").toStdString();
    EXPECT_EQ (http->get ("/playersetitem?item=" + liveItem (address, 7, "Band", "")).status, 200);
    ASSERT_TRUE (chain().waitFor ([this] { return chain().playState() == kPlayStatePlaying; }, TestEnvironment::kHangBoundMs));

    EXPECT_EQ (http->get ("/playerpause").body, "{\"playState\":3}");
    EXPECT_FALSE (chain().manager->isStreaming());
    // The pause fades out and the page's heartbeat then shows it paused.
    ASSERT_TRUE (chain().waitFor ([this] { return chain().playState() == kPlayStatePauseCompleted; }));
    EXPECT_EQ (http->get ("/playerheartbeat").json().at ("playState").at ("playState").as_integer(), kPlayStatePauseCompleted);

    EXPECT_EQ (http->get ("/playerplay?playState=2&itemID=7").body, "{\"playState\":2}");
    EXPECT_TRUE (chain().waitFor ([this] { return chain().playState() == kPlayStatePlaying; }));
    EXPECT_TRUE (chain().manager->isStreaming());

    const auto beat = http->get ("/playerheartbeat").json().at ("playState");
    EXPECT_EQ (beat.at ("trackId").as_string(), "7");
    EXPECT_EQ (beat.at ("trackLength").as_double(), 20.0);
    EXPECT_EQ (beat.at ("playState").as_integer(), kPlayStatePlaying);
    EXPECT_EQ (http->get ("/playerping").body, "{\"ping\":1}");

    // A message for the pages (a track passed over) goes out with what plays
    // now, not as a stopped player.
    chain().manager->reportPlaybackError ("\"Gone\" cannot be played");
    const auto reported = value::parse (http->get ("/status").body).at ("playback").at ("playbackstate");
    EXPECT_EQ (reported.at ("error").as_string(), "\"Gone\" cannot be played");
    EXPECT_EQ (reported.at ("state").as_integer(), 1);
    EXPECT_EQ (reported.at ("duration").as_double(), 20.0);

    // Without a player: pause answers cleanly that nothing plays.
    chain().host->graph = nullptr;
    const auto pause = http->get ("/playerpause");
    EXPECT_EQ (pause.status, 200);
    EXPECT_EQ (pause.body, "{\"playState\":0}");
    EXPECT_EQ (http->get ("/playerheartbeat").body, "{}");
    EXPECT_EQ (http->get ("/playerplay?playState=2&itemID=7").status, 401);

    chain().host->startupComplete = false;
    EXPECT_EQ (http->get ("/playerpause").status, 401);
}

// The pages' stream goes through the library's playLyvoStream: the default title
// keeps the address's last "/", the list is named after the stream, the REST
// status names the library's now-playing list, and a stream queued behind one
// that plays leaves it playing.
TEST_F (CoordinatorRequestsTest, LiveConcertStreamsAreTheLibrarysOwnAndAQueuedOneLeavesThePlayingOneOn)
{
    http = std::make_unique<HttpChain>();
    chain().useLibrary (library);
    serveStreams();
    const auto address = streams.getBaseUrl() + "/show/track01.wav?token=abc";
    EXPECT_EQ (http->get ("/playersetitem?item=" + liveItem (address.toStdString(), 31, "Band", "")).status, 200);
    ASSERT_TRUE (chain().waitFor ([this] { return chain().playState() == kPlayStatePlaying; }, TestEnvironment::kHangBoundMs));

    auto queue = PlayerQueue (*chain().player);
    ASSERT_EQ (queue.size(), 1);
    EXPECT_EQ (queue.get (0)->getTitle(), "/track01.wav");
    EXPECT_TRUE (queue.get (0)->m_availableForStreaming);

    juce::String name, uuid, libraryName, libraryUuid;
    chain().manager->getLibraryNowPlayingList (name, uuid);
    ASSERT_TRUE (library.getNowPlayingList (libraryName, libraryUuid));
    EXPECT_EQ (name, "Lyvo-" + address);
    EXPECT_EQ (uuid, libraryUuid);
    EXPECT_EQ (uuid, library.getNowPlayingList()->getUuidText());
    EXPECT_EQ (juce::String (http->get ("/status").body).contains (queue.get (0)->getUuidText() + ":" + uuid), true);

    // Queued: the first stream plays on, uninterrupted, with the second behind it.
    const auto second = streams.getBaseUrl() + "/show/track02.wav";
    const auto before = (juce::int64) chain().player->getParam (kFpSamplePosition);
    EXPECT_EQ (http->get ("/playersetitem?isNext=1&item=" + liveItem (second.toStdString(), 32, "Band", "Encore")).status, 200);
    EXPECT_EQ (PlayerQueue (*chain().player).size(), 2);
    EXPECT_EQ (PlayerQueue (*chain().player).get (1)->getTitle(), "Encore");
    EXPECT_EQ (chain().playState(), kPlayStatePlaying);
    EXPECT_EQ (PlayerQueue (*chain().player).currentIndex, 0);
    EXPECT_TRUE (chain().waitFor ([&] { return (juce::int64) chain().player->getParam (kFpSamplePosition) > before; }));
    EXPECT_EQ (chain().playState(), kPlayStatePlaying);
}

TEST_F (CoordinatorRequestsTest, QuitInEmbeddedModeOnlyStopsAndEmptiesThePlayer)
{
    http = std::make_unique<HttpChain>();
    chain().playTracks ({ wavTrack ("One", 20), wavTrack ("Two", 20) }, 0);

    const auto reply = http->get ("/quit");
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.body, "\"SUCCESS\"");
    EXPECT_TRUE (chain().manager->isQuitRequested());
    EXPECT_EQ (chain().playState(), kPlayStateStopped);
    EXPECT_EQ (PlayerQueue (*chain().player).size(), 0);

    // The program goes on serving: nothing but the application's own timer in a
    // browser-hosted run turns the request into a quit.
    EXPECT_EQ (http->get ("/playerping").status, 200);
    EXPECT_EQ (http->get ("/save").status, 200);
    const std::lock_guard<std::mutex> lock (chain().host->commandsLock);
    EXPECT_EQ (chain().host->commands, (std::vector<int> { OrvaneRemoteManager::kRefreshMenusCommand,
                                                           OrvaneRemoteManager::kSaveCommand }));
}

TEST_F (CoordinatorRequestsTest, ConcurrentRequestsWhilePlayingAreAllAnswered)
{
    http = std::make_unique<HttpChain>();
    chain().playTracks ({ wavTrack ("One", 20), wavTrack ("Two", 20), wavTrack ("Three", 20) }, 0);
    const auto uuid = PlayerQueue (*chain().player).get (0)->getUuidText().toStdString();

    // The device requests wait for the message thread, with a bound: on a slow
    // run they may answer their failure, but they answer.
    std::vector<std::string> paths { "/getDevices", "/settings/output" };
    const std::vector<std::string> quick { "/playback/getplayerstate", "/playback?volume=60", "/playerheartbeat",
                                           "/playback/mode?mode=1", "/playback/getvolume", "/playback?mute=1",
                                           "/playback/move?trackid=" + uuid + "&position=3", "/playback/mode?mode=2",
                                           "/playerping", "/playback/getmode" };

    for (int round = 0; round < 3; ++round)
        paths.insert (paths.end(), quick.begin(), quick.end());

    std::vector<std::future<HttpReply>> pending;

    for (const auto& path : paths)
        pending.push_back (http->getLater (path, 120));

    EXPECT_TRUE (chain().waitFor ([&]
                                  {
                                      for (auto& reply : pending)
                                          if (reply.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
                                              return false;
                                      return true;
                                  },
                                  150000));

    for (size_t i = 0; i < pending.size(); ++i)
    {
        const auto status = pending[i].get().status;
        EXPECT_NE (status, 0) << paths[i];

        if (i >= 2)
        {
            EXPECT_EQ (status, 200) << paths[i];
        }
    }

    EXPECT_EQ (PlayerQueue (*chain().player).size(), 3);
}

TEST_F (CoordinatorRequestsTest, ShutdownStopsTheServerAndWaitsForARequestInFlight)
{
    http = std::make_unique<HttpChain>();
    chain().playTracks ({ wavTrack ("One", 20) }, 0);

    // The request stays inside the coordinator for a while after shutdown begins.
    std::atomic<bool> inside { false }, finished { false };
    chain().host->setRequestThreadHook ([&]
    {
        if (! inside.exchange (true))
        {
            juce::Thread::sleep (500);
            finished = true;
        }
    });

    auto pending = http->getLater ("/quit");
    ASSERT_TRUE (chain().waitFor ([&] { return inside.load(); }, TestEnvironment::kHangBoundMs));

    const auto started = juce::Time::getMillisecondCounter();
    chain().manager.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, (juce::uint32) OrvaneRemoteManager::kRequestDrainMs);
    EXPECT_TRUE (finished.load());

    // The request was answered before the server closed.
    const auto answered = pending.wait_for (std::chrono::milliseconds (TestEnvironment::kHangBoundMs)) == std::future_status::ready;
    chain().host->setRequestThreadHook (nullptr);
    ASSERT_TRUE (answered);
    EXPECT_EQ (pending.get().status, 200);

    // Nothing answers any more.
    EXPECT_EQ (http->get ("/playerping", 5000).status, 0);
}
