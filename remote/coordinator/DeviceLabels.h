// The labels by which a remote lists and selects an audio output: the short
// device type, "-", the device name.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// Any thread.
juce::String shortDeviceTypeName (const juce::String& typeName);
juce::String outputDeviceLabel (const juce::String& typeName, const juce::String& deviceName);

// Message thread: the label of every output device of the listed types that has
// output channels, in the device manager's type order; `current` (the open
// device's name on entry) becomes the label of the first device of that name.
void listOutputDevices (juce::AudioDeviceManager& audio, juce::StringArray& labels, juce::String& current);

class CDeviceManager;

// Message thread: the devices report, [devices, {"currentDevice": n}], for the
// open device (rescanning the list).
juce::String buildDevicesReport (CDeviceManager& devices, juce::AudioDeviceManager* audio);
