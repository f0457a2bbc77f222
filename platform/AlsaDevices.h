// The ALSA side of the device layer: which ALSA PCM stands behind a device name,
// and the "ALSA (Exclusive Mode)" device type that opens a card's hw: device
// directly, without the sound server's mixing and conversion.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

// One ALSA playback PCM as the framework's "ALSA" device type names it.
struct AlsaOutputEntry
{
    juce::String name; // the device name the framework shows
    juce::String id;   // the ALSA PCM name ("hw:CARD=PCH,DEV=0", "default", ...)
};

// Keeps alsa-lib's own error lines (a missing card, an absent sound server) off
// the error stream, as the framework's ALSA type does; the calls report failure.
void silenceAlsaLibraryErrors();

// The playback PCMs ALSA advertises, named the way the framework's "ALSA" type
// names them (same source, same duplicate numbering). Message thread.
std::vector<AlsaOutputEntry> listAlsaOutputs();

// The ALSA PCM behind an ALSA device name; empty when the name is not an ALSA
// playback device.
juce::String findAlsaPcmForDeviceName (const juce::String& deviceName);

// The card an ALSA PCM plays on, as a control name for the mixer ("hw:PCH");
// "default" for PCMs that name no card (the default device, the sound server).
juce::String getAlsaMixerNameForPcm (const juce::String& pcm);

// "ALSA (Exclusive Mode)": the cards' hw: devices only; opening one takes the
// hardware for this program alone. The devices are the framework's ALSA devices.
// Message thread.
class AlsaExclusiveAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* kTypeName = "ALSA (Exclusive Mode)";

    AlsaExclusiveAudioIODeviceType();
    ~AlsaExclusiveAudioIODeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

private:
    std::unique_ptr<juce::AudioIODeviceType> m_alsa;
    juce::StringArray m_outputNames;
};
