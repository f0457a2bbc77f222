// The audio device types this platform offers, and the device manager that
// offers them: ALSA, ALSA (Exclusive Mode), JACK, then the "Virtual Output" that
// always exists.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// Adds the platform's device types to the list, in the order the device lists
// show them.
void createPlatformAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types);

// The framework's device manager with the platform's device types. Message thread.
class PlatformAudioDeviceManager : public juce::AudioDeviceManager
{
public:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;
};

// Type names of the framework's ALSA and JACK types.
inline constexpr const char* kAlsaDeviceTypeName = "ALSA";
inline constexpr const char* kJackDeviceTypeName = "JACK";

// Opens the first virtual device that opens, when the device manager has no
// device open; says so once per process on the standard error stream. True when a
// device is open afterwards.
bool fallBackToVirtualOutput (juce::AudioDeviceManager& manager, int numOutputChannels);
