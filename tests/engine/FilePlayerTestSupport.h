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
#include "tests/support/DsfFileBuilder.h"
#include "tests/support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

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

// A 24-bit stereo WAV file of a sine, as recorders and encoders write them.
inline juce::File writeSine (const juce::File& file, double rate, double seconds, double frequency)
{
    file.deleteFile();
    const int frames = (int) (rate * seconds);
    auto* stream = file.createOutputStream().release();
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream, rate, 2, 24, {}, 0));
    juce::AudioBuffer<float> block (2, 4096);
    for (int start = 0; start < frames; start += block.getNumSamples())
    {
        const int n = juce::jmin (block.getNumSamples(), frames - start);
        for (int i = 0; i < n; ++i)
        {
            const auto v = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * (start + i) / rate));
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }
        writer->writeFromAudioSampleBuffer (block, 0, n);
    }
    return file;
}

// Sign changes per second of channel 0 over `num` frames with sound from `from`
// on: twice the frequency that was played. Silent frames (a loader that fell
// behind on a busy machine) are skipped.
inline double zeroCrossingsPerSecond (const juce::AudioBuffer<float>& out, int from, int num, double rate)
{
    int crossings = 0, counted = 0;
    float previous = 0.0f;
    for (int i = from; i < out.getNumSamples() && counted < num; ++i)
    {
        const float v = out.getSample (0, i);
        if (v == 0.0f)
            continue;
        if (counted++ > 0 && (previous < 0.0f) != (v < 0.0f))
            ++crossings;
        previous = v;
    }
    return counted > 1 ? crossings * rate / (counted - 1) : 0.0;
}

// The bytes a DSF file carries for one channel: an uneven pattern, so that any
// reordering or loss shows.
inline juce::uint8 dsdByte (int channel, size_t i)
{
    return (juce::uint8) ((i * 37 + (i >> 9) * 11 + (size_t) channel * 101) & 0xff);
}

// A stereo DSF file of `bytesPerChannel` one-bit bytes per channel, with the
// zero padding encoders write.
inline juce::File writeDsf (const juce::File& file, int dsdRate, size_t bytesPerChannel)
{
    std::vector<std::vector<uint8_t>> bytes (2, std::vector<uint8_t> (bytesPerChannel));
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < bytesPerChannel; ++i)
            bytes[(size_t) ch][i] = dsdByte (ch, i);

    const auto data = DsfFileBuilder::makeDsf (bytes, (uint32_t) dsdRate);
    file.replaceWithData (data.getData(), data.getSize());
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

// A queue track for a file, with the rate (and file type) its library record carries.
inline CTrack::Ptr fileTrack (const juce::File& file, int recordedRate, const juce::String& fileType = {})
{
    CTrack::Ptr t (new CTrack());
    t->setFile (file.getFullPathName());
    t->m_sampleRate = recordedRate;
    t->setFileType (fileType);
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
        // The device runs faster than real time, which a loaded machine's decoder
        // may not keep up with: it waits for the player instead of recording the
        // silence the player gives while decoding is behind.
        VirtualAudioIODeviceType::setReadyCheck ([this] { return mayRenderBlock(); });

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
        waitedFor.store (player);
        // The graph's own deferred updates land before its audio thread starts.
        TestEnvironment::runMessageLoopUntil ([] { return false; }, 200);
        deviceManager.restartLastAudioDevice();

        // The first device start re-prepares the player once: its highest rate
        // reaches the player, whose change is handled on the message thread.
        // Nothing may play before that, or the re-preparation lands in the middle
        // of the track (on a loaded machine, well after any fixed pause).
        const auto maxRate = juce::roundToInt (rates.back());
        EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
            [this, maxRate] { return (int) player->getParam (kFpDeviceMaxRate) == maxRate; }, 20000))
            << (int) player->getParam (kFpDeviceMaxRate);
        EXPECT_TRUE (TestEnvironment::runMessagesPostedSoFar (20000));
    }

    ~Chain()
    {
        VirtualOutputRecorder::stop();
        // The device's thread asks the player until the device is closed.
        waitedFor.store (nullptr);
        deviceManager.closeAudioDevice();
        graph.reset();
        VirtualAudioIODeviceType::setReadyCheck (nullptr);
        VirtualAudioIODeviceType::setSpeedFactor (1.0);
        VirtualAudioIODeviceType::restoreDefaultDevices();
    }

    double deviceRate() const
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        return device != nullptr ? device->getCurrentSampleRate() : 0.0;
    }

    // Starts the list as the windows and the remote do, then waits until the
    // player has stopped at its end (false when it did not within the time, or
    // never played). That it played is seen by the device before each block:
    // the message thread may be busy for the whole of a short track (a
    // hand-over, a loaded machine), and by then it plays no more.
    bool playToTheEnd (CTrackList& list, int timeoutMs = 60000)
    {
        play (list, 0);
        const bool started = TestEnvironment::runMessageLoopUntil (
            [this] { return hasPlayed.load() || isPlayingFrames (*player); }, timeoutMs);
        return started
               && TestEnvironment::runMessageLoopUntil (
                   [this] { return (int) player->getParam (kFpPlayState) == kPlayStateStopped; }, timeoutMs);
    }

    // A test's own condition for the device's next block, asked after the
    // player's (on the device's thread; none: null).
    void setBlockCondition (std::function<bool()> condition)
    {
        const std::lock_guard<std::mutex> lock (blockConditionLock);
        blockCondition = std::move (condition);
    }

    // The calling order of a caller that starts a list.
    void play (CTrackList& list, int index)
    {
        player->stopAndWait();
        hasPlayed = false;
        auto& queue = player->getPlayList();
        queue.getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
        queue.getParamSet()->getParamValue (kSelectedTrack)->setValue (index);
        list.getParamSet()->getParamValue (kSelectedTrack)->setValue (index);
        player->setParam (kFpCurrentFile, index);
        player->setPlaylist (&list, false);
        player->setParam (kFpPlayState, kPlayStatePlaying);
        queue.getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
    }

    // On the device's thread: while playing, the tracks the loader keeps decoded
    // (the current one, and the next unless shuffling) are decoded whole, failed
    // or missing.
    bool playerHasWhatItPlays() const
    {
        auto* p = waitedFor.load();
        if (p == nullptr || (int) p->getParam (kFpPlayState) != kPlayStatePlaying)
            return true;
        const auto view = p->getQueueView();
        const int window = (int) p->getParam (kFpShuffleMode) == 0 ? 2 : 1;
        const int current = juce::jmax (0, (int) p->getParam (kFpCurrentFile));
        for (int i = current; view != nullptr && i < juce::jmin (current + window, view->size()); ++i)
            if (const auto* t = view->get (i); ! t->m_loaded && ! t->m_loadFailed && t->m_available)
                return false;
        return true;
    }

    static bool isPlayingFrames (const CKavelFilePlayerAudioProcessor& p)
    {
        return (int) p.getParam (kFpPlayState) == kPlayStatePlaying && p.getPlayPosition() > 0;
    }

    // On the device's thread, before each block.
    bool mayRenderBlock()
    {
        if (auto* p = waitedFor.load(); p != nullptr && isPlayingFrames (*p))
            hasPlayed = true;
        if (! playerHasWhatItPlays())
            return false;
        const std::lock_guard<std::mutex> lock (blockConditionLock);
        return blockCondition == nullptr || blockCondition();
    }

    std::atomic<CKavelFilePlayerAudioProcessor*> waitedFor { nullptr };
    // The player played frames since the last play().
    std::atomic<bool> hasPlayed { false };
    std::mutex blockConditionLock;
    std::function<bool()> blockCondition;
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
