// A sound card's own volume, through the ALSA mixer: the playback volume control
// of the card behind an ALSA PCM, where the card has one.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Message thread (or any thread that does not run audio): each call opens the
// mixer, does its work and closes it again.
namespace AlsaVolume
{
// The level of the card's playback volume (0..1, the mean over its channels);
// nothing when the mixer cannot be opened or has no playback volume control
// ("not supported").
std::optional<float> getLevel (const juce::String& mixerName);

// Sets every channel of the card's playback volume to level (clamped to 0..1);
// false where that is not supported.
bool setLevel (const juce::String& mixerName, float level);

// Whether the card has a playback volume control.
bool isSupported (const juce::String& mixerName);
} // namespace AlsaVolume
