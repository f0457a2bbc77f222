// Helpers shared by the equaliser, output-stage and preset tests.
#pragma once

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CParamSet.h"
#include "processors/KWMEQAudioProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace ProcessorTest
{
// Lets the value notifications of the writes made so far arrive.
inline void pump (int ms = 60)
{
    TestEnvironment::runMessageLoopUntil ([] { return false; }, ms);
}

// A fresh settings store over an empty home, with its audio mirrors in step.
inline CAppSettings& freshSettings()
{
    TestEnvironment::resetUserFiles();
    return *CAppSettings::getInstance();
}

// Full-scale-ish noise that no processing leaves bit for bit by accident.
inline juce::AudioBuffer<float> noise (int channels, int frames, int seed = 1, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    juce::Random random (seed);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

    return buffer;
}

inline juce::AudioBuffer<float> sine (int channels, int frames, double frequency, double rate, float amplitude)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

    return buffer;
}

inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

inline bool silent (const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (channel, i) != 0.0f)
            return false;

    return true;
}

// Runs a processor's blocks of noise on a thread of its own, as an audio
// thread would, while the test changes parameters on the message thread.
class AudioThreadLoop
{
public:
    AudioThreadLoop (juce::AudioProcessor& processor, int channels, int frames)
        : thread ([this, &processor, channels, frames] {
              auto buffer = noise (channels, frames);
              juce::MidiBuffer midi;

              while (! stop.load())
              {
                  processor.processBlock (buffer, midi);
                  blocks.fetch_add (1);
              }
          })
    {
    }

    ~AudioThreadLoop() { finish (0); }

    // Runs the message loop until `atLeast` blocks have run (5 s at most), then
    // stops the thread; the number of blocks that ran.
    int finish (int atLeast = 50)
    {
        TestEnvironment::runMessageLoopUntil ([this, atLeast] { return blocks.load() > atLeast; }, 5000);
        stop = true;

        if (thread.joinable())
            thread.join();

        return blocks.load();
    }

private:
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

// An equaliser parameter set at the table's defaults, as a preset file holds it.
inline std::unique_ptr<CParamSet> equaliserSet (const juce::String& name = {})
{
    auto set = std::make_unique<CParamSet>();
    set->setName (name);
    set->setProcessorName ("Equalizer");
    set->addValuesFromTable (kEqualizerParams, CParamSet::TableRange::with);
    return set;
}

// A set whose band values differ from the defaults and from each other by `seed`.
inline std::unique_ptr<CParamSet> distinctEqualiserSet (const juce::String& name, int seed)
{
    auto set = equaliserSet (name);

    for (int band = 0; band < 4; ++band)
    {
        const int base = 5 * band + 1;
        set->getParamValue ((unsigned int) base)->setValue ((double) (1 + (band + seed) % 4));
        set->getParamValue ((unsigned int) base + 1)->setValue (100.0 * (band + 1) + seed);
        set->getParamValue ((unsigned int) base + 2)->setValue (-5.0 + 0.5 * (band + seed % 8));
        set->getParamValue ((unsigned int) base + 3)->setValue (0.5 + 0.25 * (band + seed % 5));
        set->getParamValue ((unsigned int) base + 4)->setValue (1 + (band + seed) % 14);
    }

    return set;
}

// An equaliser set up from the settings, with the factory presets installed so far.
inline std::unique_ptr<KWMEQAudioProcessor> setUpEqualiser()
{
    auto eq = std::make_unique<KWMEQAudioProcessor>();
    eq->setPlayConfigDetails (2, 2, 44100.0, 512);
    eq->prepareToPlay (44100.0, 512);
    eq->initialiseFromSettings();
    pump();
    return eq;
}

// A file player's parameter set, for the values the output stage follows.
inline std::unique_ptr<CParamSet> filePlayerSet()
{
    auto set = std::make_unique<CParamSet>();
    set->addValuesFromTable (kFilePlayerParams, CParamSet::TableRange::without);
    return set;
}
} // namespace ProcessorTest
