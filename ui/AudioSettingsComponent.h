// The device window's content: the audio device type, output device, channels,
// rate and buffer size of the process-wide device manager.
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

// Message thread only. Every change of the device manager while it exists, and
// its destruction, store the device set-up under "audioDeviceState".
class AudioSettingsComponent : public juce::Component,
                               public juce::ChangeListener
{
public:
    explicit AudioSettingsComponent (juce::AudioDeviceManager& deviceManager);
    ~AudioSettingsComponent() override;

    // Shows the manager's current device again.
    void refresh();

    void resized() override;
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    juce::AudioDeviceManager& m_deviceManager;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> m_selector;
};
