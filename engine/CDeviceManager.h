// The output devices the player can use, the process-wide device manager that
// opens one of them, the device set-up saved under "audioDeviceState", and the
// device volume helpers.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

class CDeviceManager;

// One usable output device as the device lists show it. Built by a scan on the
// message thread and read-only afterwards.
class CDevice
{
public:
    CDevice (juce::AudioIODevice& device, CDeviceManager* owner);
    virtual ~CDevice() = default;

    juce::String getName() const { return m_name; }
    juce::String getTypeName() const { return m_typeName; }

    // One entry per pair of output channels: "<name 2k> & <name 2k+1>".
    const juce::StringArray& getChannelPairNames() const { return m_channelPairNames; }
    CDeviceManager* getOwner() const { return m_owner; }
    int getBufferSize() const { return m_bufferSize; }
    int getSampleRate() const { return m_sampleRate; }
    int getCurrentOutput() const { return m_currentOutput; } // -1: no output channel
    const std::vector<int>& getSampleRates() const { return m_sampleRates; }
    const std::vector<int>& getBufferSizes() const { return m_bufferSizes; }
    int getDefaultBufferSize() const { return m_defaultBufferSize; }

private:
    juce::StringArray m_channelPairNames;
    CDeviceManager* m_owner;
    int m_bufferSize = 1024;
    int m_sampleRate = 44100;
    int m_currentOutput = 0;
    juce::String m_name;
    juce::String m_typeName;
    std::vector<int> m_sampleRates;
    std::vector<int> m_bufferSizes;
    int m_defaultBufferSize = 0;
};

// The list of usable output devices and the restore of the saved device set-up.
// Message thread; callers never run a scan or lookup during a restore.
class CDeviceManager
{
public:
    CDeviceManager() = default;

    // Closes the open device, clears the list and deletes the process-wide device
    // manager.
    virtual ~CDeviceManager();

    CDeviceManager (const CDeviceManager&) = delete;
    CDeviceManager& operator= (const CDeviceManager&) = delete;

    // Rebuilds the list from the device types the player supports.
    void scanDevices();
    void clearDevices();

    // The listed device whose name is the open device's name; null when none is.
    CDevice* findCurrentDevice() const;

    // Closes and reopens the output device: from the saved set-up when
    // useSavedState is true and one is stored (else the system's default device),
    // on "Virtual Output" when it is false (a start after a crash while opening a
    // device). errorCode becomes 6 when no device is listed afterwards, else 0.
    // Always returns true.
    bool restoreDeviceSetup (int& errorCode, bool useSavedState);

    // After the last restore: the type and name of the saved output device when it
    // could not be opened (another plays in its place, or none); empty otherwise.
    juce::String getUnopenedSavedType() const { return m_unopenedSavedType; }
    juce::String getUnopenedSavedName() const { return m_unopenedSavedName; }

    int getNumDevices() const { return (int) m_devices.size(); }
    CDevice* getDevice (int index) const;
    const std::vector<std::unique_ptr<CDevice>>& getDevices() const { return m_devices; }
    // Whether a device type that carries DSD over PCM untouched (the exclusive
    // ALSA type) offered a device at the last scan.
    bool isAsioPresent() const { return m_asioPresent; }
    int getInputChannelsNeeded() const { return m_inputChannelsNeeded; }
    int getOutputChannelsNeeded() const { return m_outputChannelsNeeded; }

private:
    std::vector<std::unique_ptr<CDevice>> m_devices;
    bool m_asioPresent = false;
    int m_inputChannelsNeeded = 0;
    int m_outputChannelsNeeded = 2;
    juce::String m_unopenedSavedType;
    juce::String m_unopenedSavedName;
};

// The process-wide device manager, created on first use. Message thread.
juce::AudioDeviceManager* getAudioDeviceManager();

// Whether the device type is one whose devices the lists show.
bool isListedDeviceType (const juce::String& typeName);

// Stores the device set-up under "audioDeviceState" and saves the settings file.
void saveAudioDeviceState();
// The same for the set-up of the given manager (the device window's).
void saveAudioDeviceState (juce::AudioDeviceManager& manager);

// The user's choice of an output device that could not be opened (the saved one
// at start, or one chosen in Device Settings), as the set-up to store. While the
// device then open in its place (a stand-in, which may be none) stays open,
// saveAudioDeviceState stores this choice instead, so that it is tried again at
// the next start; a device the user chooses later that opens ends it.
void rememberUnopenedDeviceChoice (juce::AudioDeviceManager& manager, const juce::XmlElement& chosenState);
void rememberUnopenedDeviceChoice (juce::AudioDeviceManager& manager, const juce::String& typeName,
                                   const juce::AudioDeviceManager::AudioDeviceSetup& chosenSetup);
void forgetUnopenedDeviceChoice();

// What a box tells the user about an output device that could not be opened: the
// device (or, with an empty name, the type of which none opened), the device
// playing instead (null: nothing plays) and where another one is chosen ("here").
juce::String describeUnopenedDevice (const juce::String& typeName, const juce::String& deviceName,
                                     const juce::AudioIODevice* instead, const juce::String& whereToChoose);

// Writes the exclusive-mode line to the standard error stream.
void logExclusiveMode();

// Steps of the volume control: 64 for devices whose name contains "DragonFly",
// else 100.
float getVolumeStepCount();

// Whether the named output device (empty: the open one) has a volume of its own
// that the player can set: an ALSA card with a playback volume control.
bool deviceHasOwnVolume (const juce::String& deviceName = {});

// The output device's own volume (0..1); 0 where it has none or the card cannot
// be reached.
float getSystemVolume();

// Sets the output device's own volume (clamped to 0..1); false where it has none.
bool setSystemVolume (float level);

// True when a device is open and has at least one active input channel.
bool hasActiveInputChannels();
