// How quickly a handed-over track is heard, and what a loaded track costs in
// memory: a five-minute 24/96 FLAC played through the chain on the virtual
// device at 96 kHz (as it is) and at 192 kHz (converted while it loads).
#include "app/KavelConstants.h"
#include "audio/AudioFormatList.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/InternalPluginFormats.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "platform/VirtualOutputRecorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

namespace
{
juce::File fixtureFolder()
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-bench-player", "", false);
        f.createDirectory();
        return f;
    }();
    return folder;
}

// Five minutes of 24-bit 96 kHz stereo, written by the ffmpeg tool.
juce::File flacFixture()
{
    static const juce::File file = [] {
        const auto f = fixtureFolder().getChildFile ("five-minutes-24-96.flac");
        juce::ChildProcess ffmpeg;
        ffmpeg.start (juce::StringArray { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=96000:duration=300", "-af",
                                          "pan=stereo|c0=c0|c1=c0", "-c:a", "flac", "-sample_fmt", "s32",
                                          "-bits_per_raw_sample", "24", f.getFullPathName() });
        ffmpeg.waitForProcessToFinish (300000);
        return f;
    }();
    return file;
}

// Kilobytes of the process's peak resident set (since the last reset).
long peakResidentKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stol (line.substr (6));
    return 0;
}

void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

void runLoopFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

struct Chain
{
    Chain()
    {
        VirtualDeviceDescription device;
        device.sampleRates = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
        VirtualAudioIODeviceType::setDeviceDescriptions ({ device });
        formats.addFormat (new InternalPluginFormat());
        formats.addFormat (new KavelInternalPluginFormat());
        deviceManager.initialise (0, 2, nullptr, false);
        setRate (96000.0);
        deviceManager.closeAudioDevice();
        graph = std::make_unique<GraphDocumentComponent> (formats, &deviceManager);
        graph->createDefaultNodes (nullptr);
        graph->connectGraph (kSourceFilePlayer);
        player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (graph->getInternalProcessor (0));
        player->attachToAudioChain (graph.get(), &deviceManager);
        deviceManager.restartLastAudioDevice();
        runLoopFor (800);
    }

    ~Chain()
    {
        VirtualOutputRecorder::stop();
        graph.reset();
        deviceManager.closeAudioDevice();
    }

    void setRate (double rate)
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.sampleRate = rate;
        deviceManager.setAudioDeviceSetup (setup, true);
    }

    juce::AudioPluginFormatManager formats;
    PlatformAudioDeviceManager deviceManager;
    std::unique_ptr<GraphDocumentComponent> graph;
    CKavelFilePlayerAudioProcessor* player = nullptr;
};

bool recordingHasSound()
{
    const auto out = VirtualOutputRecorder::getRecording();
    return out.getNumSamples() > 0 && out.getMagnitude (0, out.getNumSamples()) > 0.0f;
}

// Arg 0: the FLAC as it is (96 kHz); 1: up-sampled to 192 kHz while it loads.
void BM_SetPlaylistToFirstSound (benchmark::State& state)
{
    const bool up = state.range (0) != 0;
    Chain chain;
    auto& player = *chain.player;
    player.setParam (kFpUpSample, up ? 1 : 0);
    runLoopFor (800);

    double ratio = 0.0;

    for (auto _ : state)
    {
        player.setPlaylist (nullptr, false);
        chain.setRate (96000.0);
        runLoopFor (300);

        CTrackList list;
        CTrack::Ptr track (new CTrack());
        track->setFile (flacFixture().getFullPathName());
        track->m_sampleRate = 96000;
        list.addTrack (track);

        VirtualOutputRecorder::start (2, 192000);
        resetPeakResident();
        const auto before = peakResidentKb();
        const auto start = std::chrono::steady_clock::now();

        player.getPlayList().getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
        player.setParam (kFpCurrentFile, 0);
        player.setPlaylist (&list, false);
        player.setParam (kFpPlayState, kPlayStatePlaying);
        player.getPlayList().getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);

        while (! recordingHasSound())
            runLoopFor (5);

        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        VirtualOutputRecorder::stop();

        auto view = player.getQueueView();
        auto* queued = view != nullptr ? view->get (0) : nullptr;
        while (queued != nullptr && ! queued->m_loaded)
            runLoopFor (20);

        if (auto samples = queued != nullptr ? queued->getSamples() : nullptr)
        {
            const double decodedKb = (double) samples->buffer.getNumChannels() * (double) queued->getLoadedSamples() * 4.0 / 1024.0;
            ratio = (double) (peakResidentKb() - before) / decodedKb;
        }

        player.stopAndWait();
    }

    player.setPlaylist (nullptr, false);
    state.counters["peak_memory_per_decoded_size"] = ratio;
}
} // namespace

BENCHMARK (BM_SetPlaylistToFirstSound)->Arg (0)->Arg (1)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    registerAudioFormats();
    VirtualAudioIODeviceType::setSpeedFactor (1.0);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    fixtureFolder().deleteRecursively();
    return 0;
}
