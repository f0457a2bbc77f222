// The remote coordinator on a real playback chain: the graph on a Virtual Output
// device of the process-wide device manager, a host that stands in for the
// application, and a server stand-in (or the real server) the coordinator talks to.
#pragma once

#include "app/KavelConstants.h"
#include "audio/AudioFormatList.h"
#include "engine/CDeviceManager.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/InternalPluginFormats.h"
#include "library/OFPPlaylistManager.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "remote/OrvaneRemoteListener.h"
#include "remote/OrvaneRemoteManager.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/PlayerQueue.h"
#include "tests/remote/CoordinatorRecordingServer.h"
#include "tests/support/PlayerLists.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <future>

namespace CoordinatorTest
{
// The application as the coordinator sees it, with flags the tests set.
class TestHost final : public CoordinatorHost
{
public:
    // Atomic: the coordinator's own threads (the Qobuz report watcher) look it up
    // while a test takes the graph away, as a quit does after the coordinator is gone.
    std::atomic<GraphDocumentComponent*> graph { nullptr };
    // Read by download jobs that the start-up resumes while a test sets it.
    std::atomic<OFPPlaylistManager*> library { nullptr };
    CDeviceManager* devices = nullptr;
    std::atomic<bool> startupComplete { true };
    std::atomic<bool> libraryLoaded { true };
    std::atomic<bool> quitting { false };
    std::atomic<bool> deviceManagerUsedOffMessageThread { false };
    std::mutex commandsLock;
    std::vector<int> commands;
    std::mutex hookLock;
    std::function<void()> requestThreadHook;
    // Lookups of the graph from request threads, and what each of them runs
    // first (set before any request is sent).
    std::atomic<int> graphLookupsOffMessageThread { 0 };

    // Runs on request threads only (the server's pool, not the program's own
    // JUCE threads such as the Qobuz report watcher, which looks the graph up
    // all the time); set and cleared while those threads run.
    void setRequestThreadHook (std::function<void()> hook)
    {
        const std::lock_guard<std::mutex> lock (hookLock);
        requestThreadHook = std::move (hook);
    }

    GraphDocumentComponent* getGraphDocument() override
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread()
            && juce::Thread::getCurrentThread() == nullptr)
        {
            ++graphLookupsOffMessageThread;

            std::function<void()> hook;
            {
                const std::lock_guard<std::mutex> lock (hookLock);
                hook = requestThreadHook;
            }

            if (hook)
                hook();
        }

        return graph;
    }
    OFPPlaylistManager* getPlaylistManager() override { return library; }

    CDeviceManager* getDeviceManager() override
    {
        noteDeviceAccess();
        return devices;
    }

    juce::AudioDeviceManager* getAudioDeviceManager() override
    {
        noteDeviceAccess();
        return ::getAudioDeviceManager();
    }

    bool isStartupComplete() override { return startupComplete; }
    bool isLibraryLoaded() override { return libraryLoaded; }
    bool isQuitInProgress() override { return quitting; }

    bool invokeCommand (int commandId) override
    {
        const std::lock_guard<std::mutex> lock (commandsLock);
        commands.push_back (commandId);
        return true;
    }

    std::vector<int> takeCommands()
    {
        const std::lock_guard<std::mutex> lock (commandsLock);
        return std::exchange (commands, {});
    }

    std::atomic<int> quitRequests { 0 };
    void requestQuit() override { ++quitRequests; }

private:
    void noteDeviceAccess()
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            deviceManagerUsedOffMessageThread = true;
    }
};

// Virtual devices: "Virtual Output" (44.1 to 96 kHz) and "Virtual 48k Küche",
// which refuses every rate but 48 kHz, as real devices do, and whose name is not
// plain ASCII, as sound cards' names often are.
inline std::vector<VirtualDeviceDescription> twoVirtualDevices()
{
    VirtualDeviceDescription first;
    first.sampleRates = { 44100.0, 48000.0, 88200.0, 96000.0 };
    first.bufferSizes = { 256, 512, 1024 };
    VirtualDeviceDescription second;
    second.name = juce::CharPointer_UTF8 ("Virtual 48k K\xc3\xbc" "che");
    second.sampleRates = { 48000.0 };
    second.bufferSizes = { 480, 960 };
    second.defaultBufferSize = 480;
    return { first, second };
}

// The chain on the process-wide device manager, and a coordinator on it.
class Chain
{
public:
    explicit Chain (std::shared_ptr<IOrvaneRemoteCoordinator> serverToUse = {}, bool openDevice = true)
    {
        registerAudioFormats();
        VirtualAudioIODeviceType::setDeviceDescriptions (twoVirtualDevices());
        VirtualAudioIODeviceType::setSpeedFactor (4.0);
        formats.addFormat (new InternalPluginFormat());
        formats.addFormat (new KavelInternalPluginFormat());

        auto* audio = ::getAudioDeviceManager();

        if (openDevice)
        {
            audio->initialise (0, 2, nullptr, false);
            auto setup = audio->getAudioDeviceSetup();
            setup.sampleRate = 44100.0;
            setup.bufferSize = 512;
            audio->setAudioDeviceSetup (setup, true);
            audio->closeAudioDevice();
        }

        graph = std::make_unique<GraphDocumentComponent> (formats, audio);
        graph->createDefaultNodes (nullptr);
        graph->connectGraph (kSourceFilePlayer);
        player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (graph->getInternalProcessor (0));
        player->attachToAudioChain (graph.get(), audio);
        player->setParam (kFpBypassMode, 1);
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 200);

        if (openDevice)
        {
            audio->restartLastAudioDevice();
            waitUntilPlayerPrepared();
        }

        TestEnvironment::runMessageLoopUntil ([] { return false; }, 400);

        host = std::make_shared<TestHost>();
        host->graph = graph.get();
        host->devices = &devices;
        recorder = std::make_shared<StandInRestServer>();
        server = serverToUse != nullptr ? serverToUse : recorder;
        manager = std::make_unique<OrvaneRemoteManager> (host, server);
    }

    ~Chain()
    {
        manager.reset();
        // A library given this player lets go of it before it goes.
        if (auto* library = host->library.load(); library != nullptr && library->getFilePlayer() == player)
            library->setFilePlayer (nullptr);
        graph.reset();
        ::getAudioDeviceManager()->closeAudioDevice();
        VirtualAudioIODeviceType::setSpeedFactor (1.0);
        VirtualAudioIODeviceType::restoreDefaultDevices();
    }

    OrvaneRemoteListener& listener() { return *manager->getListenerForTests(); }

    // The application's library, given this chain's player as the main window
    // gives it the graph's (it then plays live-concert streams and names the
    // now-playing list).
    void useLibrary (OFPPlaylistManager& library)
    {
        host->library = &library;
        library.setFilePlayer (player);
    }

    // Reopens the device at another pace (1 is real time).
    void setDeviceSpeed (double factor)
    {
        VirtualAudioIODeviceType::setSpeedFactor (factor);
        auto* audio = ::getAudioDeviceManager();
        audio->closeAudioDevice();
        audio->restartLastAudioDevice();
        waitUntilPlayerPrepared();
    }

    // A device start re-prepares the player once the device's highest rate has
    // reached it; that change is handled on the message thread before anything
    // plays (on a loaded machine it can come well after any fixed pause).
    void waitUntilPlayerPrepared()
    {
        const auto maxRate = player->getDeviceMaxRate();
        EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
            [this, maxRate] { return (int) player->getParam (kFpDeviceMaxRate) == maxRate; }, 20000))
            << (int) player->getParam (kFpDeviceMaxRate) << " of " << maxRate;
        EXPECT_TRUE (TestEnvironment::runMessagesPostedSoFar (20000));
    }

    // Runs a request on a thread of its own, as the server does, while this
    // thread runs the message loop; returns when it has finished.
    template <typename Request>
    void request (Request&& body, int timeoutMs = 20000)
    {
        auto done = std::async (std::launch::async, std::forward<Request> (body));
        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (
            [&] { return done.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, timeoutMs));
        done.get();
    }

    // Hands the player a list of in-memory tracks and starts it at `index`.
    void playTracks (std::vector<CTrack::Ptr> tracks, int index)
    {
        auto list = std::make_shared<CTrackList>();

        for (auto& track : tracks)
            list->addTrack (track);

        list->setName ("Test list");
        startPlayerList (*player, list, index);
        // Playing means the audio thread has begun the track.
        waitFor ([this, index] { return PlayerQueue (*player).currentIndex == index && playState() == kPlayStatePlaying
                                        && (juce::int64) player->getParam (kFpSamplePosition) > 1; },
                 10000);
    }

    int playState() const { return (int) player->getParam (kFpPlayState); }
    int currentIndex() const { return (int) player->getParam (kFpCurrentFile); }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = TestEnvironment::kHangBoundMs)
    {
        return TestEnvironment::runMessageLoopUntil (condition, timeoutMs);
    }

    CDeviceManager devices;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<GraphDocumentComponent> graph;
    CKavelFilePlayerAudioProcessor* player = nullptr;
    std::shared_ptr<TestHost> host;
    std::shared_ptr<StandInRestServer> recorder;
    std::shared_ptr<IOrvaneRemoteCoordinator> server;
    std::unique_ptr<OrvaneRemoteManager> manager;
};

// A local track backed by a 16-bit stereo WAV file of `seconds` seconds (written
// once per name), as a scan would list it.
inline CTrack::Ptr wavTrack (const juce::String& title, int seconds, int rate = 44100)
{
    const auto file = TestEnvironment::home().getChildFile ("music").getChildFile (title + ".wav");

    if (! file.existsAsFile())
    {
        file.getParentDirectory().createDirectory();
        const auto frames = seconds * rate;
        juce::AudioBuffer<float> buffer (2, frames);

        for (int i = 0; i < frames; ++i)
        {
            const auto v = 0.2f * std::sin ((float) i * 0.01f);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, -v);
        }

        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }

    CTrack::Ptr track (new CTrack());
    track->setFile (file.getFullPathName());
    track->setTitle (title);
    track->m_sampleRate = rate;
    track->m_duration = seconds;
    track->EndPosition = seconds;
    return track;
}
} // namespace CoordinatorTest
