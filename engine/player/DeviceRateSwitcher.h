// Switches the output device to the rate of the track about to play: the graph's
// audio is taken off the device, the new rate applied (retried when the device
// does not take it) and the audio put back, with settling pauses between the
// steps. The pauses are timer steps, so the message thread never sleeps.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>

class GraphDocumentComponent;

// Threads: message thread only.
class DeviceRateSwitcher : private juce::Timer
{
public:
    struct Callbacks
    {
        std::function<int()> desiredRate;
        // The device would not take the desired rate: it plays at this one.
        std::function<void (int)> adoptRate;
        // The device runs at this rate now.
        std::function<void (double)> deviceRateChanged;
    };

    explicit DeviceRateSwitcher (Callbacks callbacks);
    ~DeviceRateSwitcher() override;

    void attach (GraphDocumentComponent* graph, juce::AudioDeviceManager* deviceManager);

    // Starts a switch to the desired rate; false when one is already running (the
    // caller asks again later) or there is no chain to switch.
    bool begin();
    // Any thread (the switch itself runs on the message thread).
    bool isSwitching() const noexcept { return m_step.load() != Step::idle; }
    // Any thread: the graph is off the device for the switch, so no audio block
    // reaches the player until the switch puts it back.
    bool isAudioOff() const noexcept
    {
        const auto step = m_step.load();
        return step != Step::idle && step != Step::coolDown;
    }

    // Settling pauses between the steps, in ms.
    static constexpr int kSettleMs = 250;
    static constexpr int kErrorPauseMs = 500;
    static constexpr int kCoolDownMs = 500;
    static constexpr int kRetries = 4;

private:
    enum class Step
    {
        idle,
        detachProcessor,
        applyRate,
        retryAfterError,
        check,
        retry,
        retryCheck,
        coolDown
    };

    void timerCallback() override;
    void runStep();
    void after (int ms, Step next);
    void restartAudio();

    Callbacks m_callbacks;
    GraphDocumentComponent* m_graph = nullptr;
    juce::AudioDeviceManager* m_deviceManager = nullptr;

    std::atomic<Step> m_step { Step::idle };
    double m_stepDueMs = 0.0;
    int m_target = 0;
    int m_attempts = 0;
    juce::String m_error;
    juce::AudioDeviceManager::AudioDeviceSetup m_setup, m_before;
};
