// "Virtual Output": an audio device type with no hardware behind it. Its devices
// run the audio callback on their own thread at the pace of their rate and block
// size, so the player runs and can be tested on machines without a sound card.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// What one virtual device offers.
struct VirtualDeviceDescription
{
    juce::String name { "Virtual Output" };
    juce::StringArray outputChannelNames { "Output 1", "Output 2" };
    juce::StringArray inputChannelNames; // none: the default device has no input
    juce::Array<double> sampleRates { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };
    juce::Array<int> bufferSizes { 64, 128, 256, 512, 1024, 2048, 4096 };
    int defaultBufferSize = 512;
    bool opens = true; // false: every open fails, as a busy or unplugged device would
    int bitDepth = 32;
};

// Fills the input channels of a virtual device for one block, on its audio
// thread: (channels, number of channels, frames, position of the first frame).
// Must neither block nor allocate.
using VirtualInputSource = std::function<void (float* const*, int, int, juce::int64)>;

// Asked on a virtual device's thread before each block: false holds the device's
// clock until it answers true (tests: a player whose decoder is still behind).
using VirtualReadyCheck = std::function<bool()>;

// Called on the message thread (scans, creation); the devices it creates run their
// callback on their own thread.
class VirtualAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* kTypeName = "Virtual Output";

    // Another type name stands in for a device type this system lacks (in tests),
    // also one whose input devices are chosen apart from the output devices.
    explicit VirtualAudioIODeviceType (const juce::String& typeName = kTypeName, bool separateInputsAndOutputs = false);
    ~VirtualAudioIODeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return m_separateInputsAndOutputs; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    // Process-wide set of virtual devices, read by every scan. By default one
    // stereo device named "Virtual Output".
    static void setDeviceDescriptions (std::vector<VirtualDeviceDescription> descriptions);
    static void restoreDefaultDevices();
    static std::vector<VirtualDeviceDescription> getDeviceDescriptions();

    // Pace of the devices opened from now on: 1 is real time, 8 eight times faster,
    // 0 as fast as the callback returns.
    static void setSpeedFactor (double factor);
    static double getSpeedFactor();

    // Audio given to the input channels of devices opened from now on (silence
    // without one).
    static void setInputSource (VirtualInputSource source);

    // Devices opened from now on wait for this before every block, so a recording
    // compared frame by frame does not depend on the machine keeping up (none:
    // the device keeps its own pace).
    static void setReadyCheck (VirtualReadyCheck check);

    // Successful opens of any virtual device since the process started (or the last
    // reset): reopening a device counts again.
    static int getOpenCount();
    static void resetOpenCount();

private:
    std::vector<VirtualDeviceDescription> m_devices;
    bool m_scanned = false;
    bool m_separateInputsAndOutputs = false;
};

// A running virtual device; the device manager owns it.
class VirtualAudioIODevice : public juce::AudioIODevice
{
public:
    VirtualAudioIODevice (const VirtualDeviceDescription& description,
                          const juce::String& typeName = VirtualAudioIODeviceType::kTypeName);
    ~VirtualAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override { return m_description.outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return m_description.inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override { return m_description.sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return m_description.bufferSizes; }
    int getDefaultBufferSize() override { return m_description.defaultBufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return m_open; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return m_callback != nullptr; }
    juce::String getLastError() override { return m_lastError; }

    int getCurrentBufferSizeSamples() override { return m_bufferSize; }
    double getCurrentSampleRate() override { return m_open ? m_sampleRate : 0.0; }
    int getCurrentBitDepth() override { return m_description.bitDepth; }
    juce::BigInteger getActiveOutputChannels() const override { return m_activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return m_activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // Frames handed to the callback since the last start.
    juce::int64 getFramesProcessed() const noexcept;

    // A stop waits for the block under way; past the first bound it says so in the
    // log, past the second it leaves the thread to end on its own (it is never
    // killed: a thread cancelled inside the callback takes the program down).
    static constexpr int kSlowStopNoteMs = 2000;
    static constexpr int kStopBoundMs = 30000;

private:
    class RenderThread;
    struct RenderState;

    VirtualDeviceDescription m_description;
    double m_speedFactor = 1.0; // taken at open
    VirtualInputSource m_inputSource;
    VirtualReadyCheck m_readyCheck;

    bool m_open = false;
    double m_sampleRate = 0.0;
    int m_bufferSize = 0;
    juce::BigInteger m_activeInputs, m_activeOutputs;
    juce::String m_lastError;

    juce::AudioIODeviceCallback* m_callback = nullptr;
    // What the render thread uses, shared with it: a thread left to end on its
    // own never reaches into the device, which may be gone by then.
    std::shared_ptr<RenderState> m_state;
    std::unique_ptr<RenderThread> m_thread;
};
