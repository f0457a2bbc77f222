// Shared pieces of the file player tests: generated WAV tracks, hand-made
// in-memory tracks and a chain on the virtual output device.
#pragma once

#include "app/KavelConstants.h"
#include "audio/AudioFormatList.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/InternalPluginFormats.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "platform/VirtualOutputRecorder.h"
#include "tests/support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace FilePlayerTest
{
// A distinct, never-zero value for frame i of track `seed`, channel ch.
inline float sampleValue (int seed, int ch, int i)
{
    const float v = 0.1f + 0.3f * std::sin ((float) i * (0.01f + 0.003f * (float) seed)) + 0.01f * (float) seed;
    return ch == 0 ? v : -0.5f * v;
}

// A 32-bit float WAV file of `frames` frames.
inline juce::File writeWav (const juce::File& file, int seed, double rate, int channels, int frames)
{
    file.deleteFile();
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, sampleValue (seed, ch, i));

    auto* stream = file.createOutputStream().release();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream, rate, (unsigned int) channels, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

// A track whose whole audio is already in memory (no loader involved).
inline CTrack::Ptr memoryTrack (int seed, int channels, int frames, int rate, juce::int64 published = -1)
{
    CTrack::Ptr t (new CTrack());
    t->m_sampleRate = rate;
    t->m_playbackRate = rate;
    t->m_numChannels = channels;
    t->EndPosition = (double) frames / rate;
    auto samples = t->createSamples (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            samples->buffer.setSample (ch, i, sampleValue (seed, ch, i));
    t->publishLoadedSamples (published < 0 ? frames : published);
    t->m_opened = true;
    t->m_loaded = published < 0;
    return t;
}

// The chain on a virtual device, with the file player as its source.
class Chain
{
public:
    explicit Chain (std::vector<double> rates = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 }, double speed = 8.0)
    {
        registerAudioFormats();
        VirtualDeviceDescription device;
        device.sampleRates = juce::Array<double> (rates.data(), (int) rates.size());
        device.defaultBufferSize = 512;
        VirtualAudioIODeviceType::setDeviceDescriptions ({ device });
        VirtualAudioIODeviceType::setSpeedFactor (speed);

        formats.addFormat (new InternalPluginFormat());
        formats.addFormat (new KavelInternalPluginFormat());

        juce::AudioDeviceManager::AudioDeviceSetup setup;
        deviceManager.initialise (0, 2, nullptr, false);
        setup = deviceManager.getAudioDeviceSetup();
        setup.sampleRate = 44100.0;
        setup.bufferSize = 512;
        deviceManager.setAudioDeviceSetup (setup, true);

        // The graph is built while no audio thread runs it.
        deviceManager.closeAudioDevice();
        graph = std::make_unique<GraphDocumentComponent> (formats, &deviceManager);
        graph->createDefaultNodes (nullptr);
        graph->connectGraph (kSourceFilePlayer);
        player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (graph->getInternalProcessor (0));
        player->attachToAudioChain (graph.get(), &deviceManager);
        player->setParam (kFpBypassMode, 1);
        // The graph's own deferred updates land before its audio thread starts.
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 200);
        deviceManager.restartLastAudioDevice();

        // The first device start re-prepares the player once.
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 800);
    }

    ~Chain()
    {
        VirtualOutputRecorder::stop();
        graph.reset();
        deviceManager.closeAudioDevice();
        VirtualAudioIODeviceType::setSpeedFactor (1.0);
        VirtualAudioIODeviceType::restoreDefaultDevices();
    }

    double deviceRate() const
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        return device != nullptr ? device->getCurrentSampleRate() : 0.0;
    }

    // The calling order of a caller that starts a list.
    void play (CTrackList& list, int index)
    {
        player->stopAndWait();
        auto& queue = player->getPlayList();
        queue.getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
        queue.getParamSet()->getParamValue (kSelectedTrack)->setValue (index);
        list.getParamSet()->getParamValue (kSelectedTrack)->setValue (index);
        player->setParam (kFpCurrentFile, index);
        player->setPlaylist (&list, false);
        player->setParam (kFpPlayState, kPlayStatePlaying);
        queue.getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
    }

    juce::AudioPluginFormatManager formats;
    PlatformAudioDeviceManager deviceManager;
    std::unique_ptr<GraphDocumentComponent> graph;
    CKavelFilePlayerAudioProcessor* player = nullptr;
};

// Index of the first frame with a non-zero sample, or the length.
inline int firstSignalFrame (const juce::AudioBuffer<float>& out, int from = 0)
{
    int i = from;
    while (i < out.getNumSamples() && out.getSample (0, i) == 0.0f && out.getSample (1, i) == 0.0f)
        ++i;
    return i;
}
} // namespace FilePlayerTest
