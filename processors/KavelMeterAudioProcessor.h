// The output stage ("Kavel Meter"), last in the playback chain: listening gain or
// the device's own volume, mute, dither and requantisation to the output bit
// depth, and the level meters; samples leave bit for bit when nothing alters them.
#pragma once

#include "engine/CKavelProcessor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class KavelMeter;
class KavelPCM;

// Parameter ids of the output stage.
enum MeterParam
{
    kMeterParamGain = 0,
    kMeterParamGainBypass = 1,
    kMeterParamMode = 2,
    kMeterParamDitherEnable = 3,
    kMeterParamDitherType = 4,
    kMeterParamDitherFilter = 5,
    kMeterParamDitherFrequency = 6,
    kMeterParamDitherRelease = 7,
    kMeterParamBitDepth = 8,
    kMeterParamMaxGain = 9,
    kMeterParamMeter1 = 10,
    kMeterParamMeter2 = 11
};

// Values of other processors that the output stage follows.
enum FollowedParam
{
    kFilePlayerParamUpsampling = 11,
    kFilePlayerParamDsdOverPcm = 12,
    kFilePlayerParamBypassMode = 15,
    kEqualizerParamBypass = 22
};

// Threads: built, configured and given values on the message thread, where
// parameterChanged, valueChanged and the meter timer run ("Gain" may also be
// written with the message manager locked from a request thread); prepareToPlay
// on whichever thread the framework prepares on (never while processBlock
// runs); processBlock on the audio thread, which takes no lock: what it reads is
// atomic, and the kernels take their settings through their own lock-free
// hand-over. kernelLock serialises the control side's kernel access only.
class KavelMeterAudioProcessor : public CKavelProcessor,
                                 public juce::Value::Listener,
                                 private juce::Timer
{
public:
    // One channel's meter reading, refreshed by updateMeters: the linear peak
    // level (1.0 = full scale) and the kernel's dB readings since the last update.
    struct ChannelLevel
    {
        std::atomic<float> level { 0.0f };
        std::atomic<float> peakDb { -144.0f };
        std::atomic<float> powerDb { -144.0f };
        std::atomic<int> overs { 0 };
    };

    // Sets the output device's own volume (0..1); the result is not examined.
    using SystemVolumeFunction = std::function<bool (float)>;

    // How often the meters are read while the processor exists.
    static constexpr int kMeterIntervalMs = 100;
    // The floor of "Meter 1" and "Meter 2".
    static constexpr double kMeterFloorDb = -144.0;

    KavelMeterAudioProcessor();
    ~KavelMeterAudioProcessor() override;

    //==========================================================================
    const juce::String getName() const override { return "Kavel Meter"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // The output stage's editor with its compact panel; the caller owns it.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // No host-visible parameters, no programs, no saved state.
    int getNumParameters() override { return 0; }
    const juce::String getParameterName (int) override { return {}; }
    float getParameter (int) override { return 0.0f; }
    const juce::String getParameterText (int) override { return {}; }
    void setParameter (int, float) override {}
    using CKavelProcessor::getParameterName;
    using CKavelProcessor::getParameterText;
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    //==========================================================================
    void parameterChanged (int id, juce::Value& value) override;
    CKavelError createParameters() override;
    void valueChanged (juce::Value& value) override;

    // The graph's set-up of the node: marks the processor as set up.
    void setUp() noexcept { claimOneTimeSetup(); }

    // Follows the equaliser's Bypass (22).
    void setEqualizerParams (CParamSet* equaliser);
    // Follows the file player's DSD over PCM (12) and bypass mode (15); null
    // keeps the set and follows nothing.
    void setFilePlayerParams (CParamSet* filePlayer);

    // Replaces the call that sets the device's own volume (tests; null restores
    // the device layer's).
    void setSystemVolumeFunction (SystemVolumeFunction function);

    //==========================================================================
    // Reads every channel's meter kernel, stores the levels and writes the first
    // two channels' peak levels in dB (floor -144) into "Meter 1" and "Meter 2".
    // Runs on the meter timer; public for panels and tests.
    void updateMeters();

    // A copy of one channel's reading, taken under the kernel lock.
    struct ChannelReading
    {
        float level = 0.0f;
        float peakDb = -144.0f;
        float powerDb = -144.0f;
        int overs = 0;
    };

    int getNumPreparedChannels();
    // The reading of a prepared channel; nothing outside them. By value, since
    // prepareToPlay replaces the records.
    std::optional<ChannelReading> getChannelLevel (int channel);

    // Linear gain and device volume of a "Gain" value (its -144..0 scale).
    static double gainToLinear (double gain) noexcept;
    static double gainToDeviceVolume (double gain) noexcept;

    // What the audio thread reads, for tests and diagnostics.
    double getLinearGain() const noexcept { return gain.load (std::memory_order_relaxed); }
    bool isMuted() const noexcept { return muted.load (std::memory_order_relaxed); }
    bool isRequantisingAlways() const noexcept { return requantiseAlways.load (std::memory_order_relaxed); }
    bool isDsdOverPcm() const noexcept { return dsdOverPcm.load (std::memory_order_relaxed); }

private:
    void timerCallback() override { updateMeters(); }
    void evaluateRequantise();
    void setKernelParameter (int kernelParameter, float value);
    // The kernels' pass over the prepared channels below numChannels; `requantise`
    // runs the dither kernels, the meters always run.
    void runKernels (juce::AudioBuffer<float>& buffer, int numChannels, bool requantise) noexcept;

    int numPreparedChannels = 0;
    std::atomic<double> sampleRate { 44100.0 };
    std::vector<std::unique_ptr<ChannelLevel>> channelLevels;
    std::vector<std::unique_ptr<KavelPCM>> ditherKernels;
    std::vector<std::unique_ptr<KavelMeter>> meterKernels;
    CParamSet* equaliserParams = nullptr;
    CParamSet* filePlayerParams = nullptr;
    std::mutex kernelLock;

    std::atomic<bool> muted { false };
    std::atomic<bool> equaliserBypassed { true };
    std::atomic<bool> upsamplingOff { true };
    std::atomic<bool> bypassMode { false };
    std::atomic<bool> dsdOverPcm { false };
    std::atomic<int> ditherType { 0 };
    std::atomic<double> gain { 1.0 };
    std::atomic<bool> requantiseAlways { false };

    // Counted by the control side when the kernels must start afresh (a change of
    // DSD over PCM); the audio thread resets them before its next block.
    std::atomic<unsigned> resetRequests { 0 };
    unsigned resetsDone = 0;

    // Views of the followed values of other sets. They share those values'
    // sources, so the sources outlive the sets for as long as this processor
    // listens, whatever order the graph deletes its nodes in.
    juce::Value equaliserBypassValue;
    juce::Value filePlayerUpsamplingValue;
    juce::Value filePlayerDsdValue;
    juce::Value filePlayerBypassModeValue;

    SystemVolumeFunction systemVolume;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelMeterAudioProcessor)
};
