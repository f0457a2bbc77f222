// The coordinator's other requests on a running chain: the devices report and
// the output device switch, the live-concert player commands, save and quit, and
// its lifetime (start-up registration, shutdown while requests run).
#include "tests/remote/CoordinatorTestSupport.h"

#include "app/CAppSettings.h"
#include "remote/coordinator/DeviceLabels.h"
#include "remote/coordinator/ProcessorParams.h"
#include "tests/support/LoopbackHttpServer.h"

using namespace CoordinatorTest;

namespace
{
class CoordinatorRequestsTest : public ::testing::Test
{
protected:
    void SetUp() override { TestEnvironment::resetUserFiles(); }

    void TearDown() override
    {
        chain.reset();
        TestEnvironment::resetUserFiles();
    }

    template <typename... Args>
    int library (void (IOrvaneLibraryServiceListener::*operation) (Args...), std::decay_t<Args>... args)
    {
        chain->request ([&] { chain->recorder->library.listeners.notify (operation, args...); });
        return 0;
    }

    int command (void (IOrvaneLibraryServiceListener::*operation) (int&))
    {
        int status = 0;
        chain->request ([&] { chain->recorder->library.listeners.notify (operation, status); });
        return status;
    }

    std::unique_ptr<Chain> chain;
};
} // namespace

TEST_F (CoordinatorRequestsTest, StartRegistersEveryListenerAndClearsPairingCodes)
{
    CAppSettings::getInstance()->setRemoteCode (1234, 0);
    CAppSettings::getInstance()->setRemoteName (0, "Phone");
    chain = std::make_unique<Chain>();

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
}

TEST_F (CoordinatorRequestsTest, DevicesReportListsTheOpenDeviceWithRatesAndBufferSizes)
{
    chain = std::make_unique<Chain>();
    EXPECT_EQ (command (&IOrvaneLibraryServiceListener::onGetDevices), 0);

    const auto report = juce::JSON::parse (juce::String (chain->recorder->log.last ("setDevices")));
    ASSERT_TRUE (report.isArray());
    const auto& devices = *report[0].getArray();
    ASSERT_EQ (devices.size(), 1);
    EXPECT_EQ (devices[0]["deviceName"].toString(), "Virtual Output-Virtual Output");
    EXPECT_EQ (devices[0]["deviceType"].toString(), "Virtual Output");
    EXPECT_EQ (juce::JSON::toString (devices[0]["availableSampleRates"], true), "[44100, 48000, 88200, 96000]");
    EXPECT_EQ ((int) devices[0]["currentSampleRate"], 0);
    EXPECT_EQ (juce::JSON::toString (devices[0]["availableBufferSizes"], true), "[256, 512, 1024]");
    EXPECT_EQ ((int) devices[0]["currentBufferSize"], 1);
    EXPECT_EQ ((int) report[1]["currentDevice"], 0);
    EXPECT_FALSE (chain->host->deviceManagerUsedOffMessageThread);
}

TEST_F (CoordinatorRequestsTest, DevicesReportWithoutAnOpenDeviceIsEmpty)
{
    chain = std::make_unique<Chain> (nullptr, false);
    ::getAudioDeviceManager()->closeAudioDevice();
    EXPECT_EQ (command (&IOrvaneLibraryServiceListener::onGetDevices), 0);
    EXPECT_EQ (chain->recorder->log.last ("setDevices"), "[[], {\"currentDevice\": -1}]");
}

TEST_F (CoordinatorRequestsTest, OutputDevicesAreListedAndSwitchedOnTheMessageThread)
{
    chain = std::make_unique<Chain>();
    chain->request ([&] { chain->recorder->settings.listeners.notify (&IOrvaneSettingsServiceListener::requestOutputDevices); });
    EXPECT_EQ (chain->recorder->log.last ("setOutputDevices"),
               "Virtual Output-Virtual Output,Virtual Output-Virtual 48k|Virtual Output-Virtual Output");

    chain->devices.scanDevices();
    const char* label = "Virtual Output-Virtual 48k";
    chain->request ([&] { chain->recorder->settings.listeners.notify (&IOrvaneSettingsServiceListener::setOutputDevice, label); });

    auto* device = ::getAudioDeviceManager()->getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Virtual 48k");
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (chain->manager->getNavigationPage(), "settings");
    EXPECT_FALSE (chain->host->deviceManagerUsedOffMessageThread);

    // The chain plays on the new device.
    chain->playTracks ({ wavTrack ("Tone48", 20, 48000) }, 0);
    EXPECT_EQ (chain->playState(), kPlayStatePlaying);
}

TEST_F (CoordinatorRequestsTest, DeviceLabelsShortenTheExclusiveTypes)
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

TEST_F (CoordinatorRequestsTest, LiveConcertItemSetTwiceMakesOneTrackAndOtherSchemesAreRefused)
{
    chain = std::make_unique<Chain>();
    LoopbackHttpServer streams;
    ASSERT_TRUE (streams.start());
    juce::MemoryBlock wav;
    wavTrack ("Stream", 20);
    TestEnvironment::home().getChildFile ("music/Stream.wav").loadFileAsData (wav);
    streams.setHandler ([wav] (const LoopbackHttpServer::Request&)
                        {
                            LoopbackHttpServer::Response response;
                            response.contentType = "audio/wav";
                            response.body = wav;
                            return response;
                        });

    int status = -1;
    const auto address = (streams.getBaseUrl() + "/show/track01.wav?token=abc").toStdString();
    const char* url = address.c_str();
    chain->request ([&] { chain->listener().onPlayerSetItem (url, "101", "", "Band", "Live", "", "", status); });
    EXPECT_EQ (status, 0);
    chain->request ([&] { chain->listener().onPlayerSetItem (url, "101", "", "Band", "Live", "", "", status); });
    EXPECT_EQ (status, 0);

    auto queue = PlayerQueue (*chain->player);
    ASSERT_EQ (queue.size(), 1);
    EXPECT_EQ (queue.get (0)->getTitle(), "track01.wav");
    EXPECT_EQ (queue.get (0)->m_libraryLocation, kSourceLyvo);
    EXPECT_GT (queue.get (0)->m_urlTime, juce::Time::currentTimeMillis() / 1000 + 86000);

    for (const char* refused : { "file:///etc/passwd", "ftp://host/a.flac", "javascript:alert(1)", "/local/file.wav" })
    {
        SCOPED_TRACE (refused);
        chain->request ([&] { chain->listener().onPlayerSetItem (refused, "102", "1", "", "", "", "", status); });
        EXPECT_EQ (status, 1);
    }

    EXPECT_EQ (PlayerQueue (*chain->player).size(), 1);
}

TEST_F (CoordinatorRequestsTest, LiveConcertPauseAndHeartbeatAnswerWithOrWithoutAPlayer)
{
    chain = std::make_unique<Chain>();
    EXPECT_EQ (command (&IOrvaneLibraryServiceListener::onPlayerPause), 0);
    EXPECT_EQ (chain->recorder->log.last ("setPlayerState"), "{\"playState\": 3}");
    EXPECT_TRUE (chain->manager->isStreaming());

    EXPECT_EQ (command (&IOrvaneLibraryServiceListener::onPlayerPing), 0);
    EXPECT_EQ (chain->recorder->log.last ("setPlayerState"), "{\"ping\": 1}");

    chain->host->graph = nullptr;
    EXPECT_EQ (command (&IOrvaneLibraryServiceListener::onPlayerPause), 0);
    EXPECT_EQ (chain->recorder->log.last ("setPlayerState"), "{\"playState\": 0}");
    EXPECT_EQ (command (&IOrvaneLibraryServiceListener::onPlayerHeartBeat), 0);
    EXPECT_EQ (chain->recorder->log.last ("setPlayerState"), "{}");

    chain->host->startupComplete = false;
    EXPECT_EQ (command (&IOrvaneLibraryServiceListener::onPlayerPause), 1);
}

TEST_F (CoordinatorRequestsTest, QuitStopsAndEmptiesThePlayerAndMarksTheQuit)
{
    chain = std::make_unique<Chain>();
    chain->playTracks ({ wavTrack ("One", 20), wavTrack ("Two", 20) }, 0);

    EXPECT_EQ (command (&IOrvaneLibraryServiceListener::onQuit), 0);
    EXPECT_TRUE (chain->manager->isQuitRequested());
    EXPECT_EQ (chain->playState(), kPlayStateStopped);
    EXPECT_EQ (PlayerQueue (*chain->player).size(), 0);

    EXPECT_EQ (command (&IOrvaneLibraryServiceListener::onSave), 0);
    const std::lock_guard<std::mutex> lock (chain->host->commandsLock);
    EXPECT_NE (std::find (chain->host->commands.begin(), chain->host->commands.end(), OrvaneRemoteManager::kSaveCommand),
               chain->host->commands.end());
}

TEST_F (CoordinatorRequestsTest, ShutdownWaitsForARequestStillRunning)
{
    chain = std::make_unique<Chain>();
    chain->playTracks ({ wavTrack ("One", 20) }, 0);

    // A request that is inside the coordinator when shutdown begins: it waits
    // for the message thread, which is busy destroying the coordinator.
    std::atomic<bool> inside { false };
    int status = -1;
    auto running = std::async (std::launch::async, [&]
                               {
                                   inside = true;
                                   chain->recorder->library.listeners.notify (&IOrvaneLibraryServiceListener::onGetDevices, status);
                               });
    chain->waitFor ([&] { return inside.load(); });
    juce::Thread::sleep (20);

    const auto started = juce::Time::getMillisecondCounter();
    chain->manager.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, (juce::uint32) OrvaneRemoteManager::kRequestDrainMs);
    EXPECT_EQ (running.wait_for (std::chrono::seconds (10)), std::future_status::ready);

    // Later notifications find no listener.
    int later = 0;
    chain->recorder->library.listeners.notify (&IOrvaneLibraryServiceListener::onGetDevices, later);
    EXPECT_EQ (later, 0);
}
