// The device settings panel over the framework's device selector.
#include "ui/AudioSettingsComponent.h"

#include "engine/CDeviceManager.h"

namespace
{
constexpr int kMaxChannels = 2;

// A closed device (the shutdown closes it before the window goes) has nothing to
// store, and storing would reopen it.
void saveOpenDeviceState (juce::AudioDeviceManager& manager)
{
    if (manager.getCurrentAudioDevice() != nullptr)
        saveAudioDeviceState();
}
} // namespace

AudioSettingsComponent::AudioSettingsComponent (juce::AudioDeviceManager& deviceManager) : m_deviceManager (deviceManager)
{
    setName ("Device Settings");
    m_selector = std::make_unique<juce::AudioDeviceSelectorComponent> (m_deviceManager, 0, kMaxChannels, 0, kMaxChannels,
                                                                       false, false, true, false);
    addAndMakeVisible (*m_selector);
    m_deviceManager.addChangeListener (this);
    setSize (600, 520);
}

AudioSettingsComponent::~AudioSettingsComponent()
{
    m_deviceManager.removeChangeListener (this);
    saveOpenDeviceState (m_deviceManager);
}

void AudioSettingsComponent::refresh()
{
    // The selector follows the manager's change messages; a new one is built so
    // that a device opened while the window was hidden is shown at once.
    m_selector = std::make_unique<juce::AudioDeviceSelectorComponent> (m_deviceManager, 0, kMaxChannels, 0, kMaxChannels,
                                                                       false, false, true, false);
    addAndMakeVisible (*m_selector);
    resized();
}

void AudioSettingsComponent::resized()
{
    m_selector->setBounds (getLocalBounds().reduced (8));
}

void AudioSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2b2b2b));
}

void AudioSettingsComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    saveOpenDeviceState (m_deviceManager);
}
