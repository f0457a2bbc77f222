// The device list, the saved device set-up and the device volume helpers.
#include "engine/CDeviceManager.h"

#include "app/CAppSettings.h"
#include "app/CKavelError.h"
#include "platform/AlsaDevices.h"
#include "platform/AlsaVolume.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <cstdio>
#include <optional>

namespace
{
// Created by the first getAudioDeviceManager() call and destroyed by ~CDeviceManager. Pointers
// handed out before that destruction dangle afterwards, and a later call would build a new
// manager.
std::unique_ptr<juce::AudioDeviceManager> g_deviceManager;

// The user's choice that could not be opened, and the device that stood in for
// it (empty names: none).
struct UnopenedDeviceChoice
{
    // Null means no choice is pending. The two names below may both be empty while this is set:
    // then nothing was open when the choice was remembered.
    std::unique_ptr<juce::XmlElement> state;
    juce::String standInType;
    juce::String standInName;
};

// One record shared by the remember, forget and save functions, constructed on first use.
UnopenedDeviceChoice& unopenedDeviceChoice()
{
    static UnopenedDeviceChoice choice;
    return choice;
}

// Gives an empty string when nothing is open, so callers can compare it with a saved or remembered
// name without a null check.
juce::String openDeviceTypeName (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getTypeName() : juce::String();
}

juce::String openDeviceName (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getName() : juce::String();
}

// The platform's types, and the names a set-up saved on another system may carry.
const char* const kListedDeviceTypes[] = { kAlsaDeviceTypeName,
                                           AlsaExclusiveAudioIODeviceType::kTypeName,
                                           kJackDeviceTypeName,
                                           VirtualAudioIODeviceType::kTypeName,
                                           "CoreAudio",
                                           "Windows Audio",
                                           "Windows Audio (Exclusive Mode)",
                                           "ASIO",
                                           "DirectSound" };

// The highest rate a device offers: its current rate, unless it offers several
// rates or has none running, then the last (highest) offered.
int highestRateOf (juce::AudioIODevice& device)
{
    auto highest = device.getCurrentSampleRate();
    const auto rates = device.getAvailableSampleRates();

    // With 44100, 48000 and 96000 offered the result is 96000 even while running at 48000; a
    // single offered rate counts only when no current rate is known. With neither, the result is
    // 0, which scanDevices turns away.
    if (! rates.isEmpty() && (rates.size() > 1 || highest <= 0.0))
        highest = (double) juce::roundToInt (rates.getLast());

    return (int) highest;
}

// The ALSA mixer of an output device; nothing for devices without a card
// (virtual devices, unknown names).
std::optional<juce::String> mixerForDevice (const juce::String& typeName, const juce::String& deviceName)
{
    if (typeName == VirtualAudioIODeviceType::kTypeName)
        return std::nullopt;

    // JACK devices are not looked up by name; their volume goes through the mixer called
    // "default".
    if (typeName == kJackDeviceTypeName)
        return juce::String ("default");

    const auto pcm = findAlsaPcmForDeviceName (deviceName);

    if (pcm.isEmpty())
        return std::nullopt;

    return getAlsaMixerNameForPcm (pcm);
}

// With no device open this still names the "default" mixer, so the system volume can be read and
// set before anything plays. A caller that needs an open device has to check for it first, as
// deviceHasOwnVolume does.
std::optional<juce::String> mixerForOpenDevice()
{
    auto* manager = getAudioDeviceManager();

    if (auto* device = manager->getCurrentAudioDevice())
        return mixerForDevice (device->getTypeName(), device->getName());

    return juce::String ("default");
}
} // namespace

//==============================================================================
CDevice::CDevice (juce::AudioIODevice& device, CDeviceManager* owner)
    : m_owner (owner), m_name (device.getName()), m_typeName (device.getTypeName())
{
    const auto channels = device.getOutputChannelNames();

    // Steps by two and tolerates an odd count: channels A, B, C give "A & B" and "C & ".
    for (int i = 0; i < channels.size(); i += 2)
        m_channelPairNames.add (channels[i] + " & " + (i + 1 < channels.size() ? channels[i + 1] : juce::String()));

    for (auto rate : device.getAvailableSampleRates())
        m_sampleRates.push_back ((int) rate);

    for (auto size : device.getAvailableBufferSizes())
        m_bufferSizes.push_back (size);

    m_defaultBufferSize = device.getDefaultBufferSize();

    // A default of 512 is raised to 1024, but only if the device offers 1024; other defaults, such
    // as 256, are kept as reported.
    if (m_defaultBufferSize == 512 && std::find (m_bufferSizes.begin(), m_bufferSizes.end(), 1024) != m_bufferSizes.end())
        m_defaultBufferSize = m_bufferSize = 1024;

    m_sampleRate = (int) device.getCurrentSampleRate();
    // An index into the channel pairs: the first pair, or -1 when there is none to point at.
    m_currentOutput = channels.isEmpty() ? -1 : 0;
}

//==============================================================================
CDeviceManager::~CDeviceManager()
{
    // Tested directly rather than through getAudioDeviceManager(), which would create a manager
    // just to close it. Closing comes first so that the audio callbacks have stopped before
    // anything is torn down.
    if (g_deviceManager != nullptr)
        g_deviceManager->closeAudioDevice();

    clearDevices();
    g_deviceManager.reset();
}

// Deletes the entries from last to first. Every CDevice pointer obtained from getDevice or
// findCurrentDevice is invalid after this, and so after each scan or restore too.
void CDeviceManager::clearDevices()
{
    while (! m_devices.empty())
        m_devices.pop_back();
}

CDevice* CDeviceManager::getDevice (int index) const
{
    return juce::isPositiveAndBelow (index, (int) m_devices.size()) ? m_devices[(size_t) index].get() : nullptr;
}

void CDeviceManager::scanDevices()
{
    const auto& types = getAudioDeviceManager()->getAvailableDeviceTypes();
    clearDevices();
    m_asioPresent = false;

    for (auto* type : types)
    {
        const auto typeName = type->getTypeName();

        if (! isListedDeviceType (typeName))
            continue;

        // The framework requires a scan of the type before its device names are asked for; the
        // scan also picks up devices plugged in since the last one.
        type->scanForDevices();

        for (const auto& name : type->getDeviceNames (false))
        {
            // The caller owns what createDevice returns. The device is never opened here: it lives
            // for one pass of the loop, and CDevice copies what it needs from it.
            std::unique_ptr<juce::AudioIODevice> device (type->createDevice (name, name));

            if (device == nullptr)
                continue;

            const auto numOutputs = device->getOutputChannelNames().size();
            const auto highestRate = highestRateOf (*device);

            // The device type that carries DSD over PCM unchanged.
            if (typeName == AlsaExclusiveAudioIODeviceType::kTypeName)
                m_asioPresent = true;

            if (typeName == "ASIO")
            {

                if (numOutputs == 0)
                    m_devices.push_back (std::make_unique<CDevice> (*device, this));
            }

            // A device whose highest rate is 22050, or one without outputs, is left out by this
            // test; exactly 44100 is enough.
            if (highestRate >= 44100 && numOutputs > 0)
                m_devices.push_back (std::make_unique<CDevice> (*device, this));
        }
    }
}

// Matches on the name alone, so if two types list the same name, the one scanned first is
// returned.
CDevice* CDeviceManager::findCurrentDevice() const
{
    auto* device = getAudioDeviceManager()->getCurrentAudioDevice();
    const auto openName = device != nullptr ? device->getName() : juce::String();

    for (const auto& d : m_devices)
        if (d->getName() == openName)
            return d.get();

    return nullptr;
}

bool CDeviceManager::restoreDeviceSetup (int& errorCode, bool useSavedState)
{
    // What is saved is the user's choice again.
    forgetUnopenedDeviceChoice();
    // The list is emptied and the device closed before the scan, so that the scan does not meet a
    // device the player itself still holds open.
    clearDevices();

    if (g_deviceManager != nullptr)
        g_deviceManager->closeAudioDevice();

    scanDevices();

    auto* manager = getAudioDeviceManager();
    auto xml = CAppSettings::getInstance()->getAudioDeviceState();

    // Stored XML with another root tag is treated as if nothing were saved.
    if (xml != nullptr && ! xml->hasTagName ("DEVICESETUP"))
        xml.reset();

    juce::String deviceType;

    if (useSavedState && xml != nullptr)
    {
        deviceType = xml->getStringAttribute ("deviceType");

        // A restore while running keeps the rate and block size in use.
        const auto current = manager->getAudioDeviceSetup();

        // Zero means no set-up has been in use yet, as at start, and the saved values stand. With
        // 44100 saved and 96000 in use, the device is reopened at 96000.
        if (current.sampleRate != 0.0)
            xml->setAttribute ("audioDeviceRate", current.sampleRate);

        if (current.bufferSize != 0)
            xml->setAttribute ("audioDeviceBufferSize", current.bufferSize);
    }

    m_inputChannelsNeeded = 0;
    m_outputChannelsNeeded = 2;

    // Without a stored device type the saved state is not passed on, and the framework chooses its
    // default device.
    const auto* savedState = useSavedState && xml != nullptr && deviceType.isNotEmpty() ? xml.get() : nullptr;

    // After a start that crashed while opening a device, no device of the
    // system's opens: the player starts on the virtual device's default (the
    // framework's default device is that of the current type), and the device
    // window chooses another.
    if (! useSavedState)
        manager->setCurrentAudioDeviceType (VirtualAudioIODeviceType::kTypeName, false);

    // The `true` lets the framework open a default device when the saved one fails. The returned
    // error text is therefore not used; the comparison further down finds out which device really
    // opened.
    manager->initialise (m_inputChannelsNeeded, m_outputChannelsNeeded, savedState, true, {}, nullptr);

    auto setup = manager->getAudioDeviceSetup();

    // The framework may have picked an input as well; none is needed, so it is dropped. Passing
    // false keeps this from being recorded as an explicit choice of the user.
    if (m_inputChannelsNeeded == 0 && setup.inputDeviceName.isNotEmpty())
    {
        setup.inputDeviceName.clear();
        manager->setAudioDeviceSetup (setup, false);
    }

    // The framework reports no error when nothing could be opened; the player
    // never runs without a device.
    fallBackToVirtualOutput (*manager, m_outputChannelsNeeded);

    // A saved device that did not open (unplugged, busy, of another system) stays
    // the user's choice: the caller tells the user, and it is tried again at the
    // next start.
    m_unopenedSavedType.clear();
    m_unopenedSavedName.clear();

    // Tests the stored XML and not savedState, so a start that ignored the saved set-up also
    // reports the saved device and keeps it as the user's choice.
    if (xml != nullptr)
    {
        const auto wantedType = xml->getStringAttribute ("deviceType");
        const auto wantedName = xml->getStringAttribute ("audioOutputDeviceName");

        if (wantedName.isNotEmpty() && (openDeviceTypeName (*manager) != wantedType || openDeviceName (*manager) != wantedName))
        {
            rememberUnopenedDeviceChoice (*manager, *xml);
            m_unopenedSavedType = wantedType;
            m_unopenedSavedName = wantedName;
        }
    }

    logExclusiveMode();

    // Judged by the scanned list, not by whether a device is open: the virtual output may be
    // playing while this reports an error.
    errorCode = m_devices.empty() ? CKavelError::kNoDevice : CKavelError::kSuccess;
    return true;
}

//==============================================================================
juce::AudioDeviceManager* getAudioDeviceManager()
{
    if (g_deviceManager == nullptr)
        g_deviceManager = std::make_unique<PlatformAudioDeviceManager>();

    return g_deviceManager.get();
}

// The match is exact, including case and any suffix in brackets.
bool isListedDeviceType (const juce::String& typeName)
{
    for (const auto* name : kListedDeviceTypes)
        if (typeName == name)
            return true;

    return false;
}

void saveAudioDeviceState()
{
    saveAudioDeviceState (*getAudioDeviceManager());
}

void rememberUnopenedDeviceChoice (juce::AudioDeviceManager& manager, const juce::XmlElement& chosenState)
{
    auto& choice = unopenedDeviceChoice();
    choice.state = std::make_unique<juce::XmlElement> (chosenState);
    choice.standInType = openDeviceTypeName (manager);
    choice.standInName = openDeviceName (manager);
}

void rememberUnopenedDeviceChoice (juce::AudioDeviceManager& manager, const juce::String& typeName,
                                   const juce::AudioDeviceManager::AudioDeviceSetup& chosenSetup)
{
    // The attributes the framework reads back at the next start.
    juce::XmlElement state ("DEVICESETUP");
    state.setAttribute ("deviceType", typeName);
    state.setAttribute ("audioOutputDeviceName", chosenSetup.outputDeviceName);
    state.setAttribute ("audioInputDeviceName", chosenSetup.inputDeviceName);

    // A rate or block size of 0 means none was chosen; the attribute is left out so that 0 is not
    // restored as a real value.
    if (chosenSetup.sampleRate > 0.0)
        state.setAttribute ("audioDeviceRate", chosenSetup.sampleRate);

    if (chosenSetup.bufferSize > 0)
        state.setAttribute ("audioDeviceBufferSize", chosenSetup.bufferSize);

    rememberUnopenedDeviceChoice (manager, state);
}

void forgetUnopenedDeviceChoice()
{
    unopenedDeviceChoice() = {};
}

juce::String describeUnopenedDevice (const juce::String& typeName, const juce::String& deviceName,
                                     const juce::AudioIODevice* instead, const juce::String& whereToChoose)
{
    // An empty name selects the second form: type "ALSA" gives "No ALSA device could be opened."
    juce::String text = deviceName.isNotEmpty()
                            ? "The " + typeName + " device \"" + deviceName + "\" could not be opened (is it used by another application?)."
                            : "No " + typeName + " device could be opened.";

    if (instead != nullptr)
        text << "\nOrvane Vell plays to \"" << instead->getName() << "\" instead"
             << (instead->getTypeName() == VirtualAudioIODeviceType::kTypeName ? ", which plays no sound." : ".")
             << "\nChoose another device type or device " << whereToChoose << ".";
    else
        text << "\nNothing plays until another device type or device is chosen " << whereToChoose << ".";

    return text;
}

void saveAudioDeviceState (juce::AudioDeviceManager& deviceManager)
{
    auto* manager = &deviceManager;
    auto* settings = CAppSettings::getInstance();

    // While a device stands in for the user's choice, the choice is what is kept.
    if (auto& choice = unopenedDeviceChoice(); choice.state != nullptr)
    {
        // When nothing could be opened, both sides are empty and compare equal, so the choice is
        // also kept while no device is open.
        if (openDeviceTypeName (*manager) == choice.standInType && openDeviceName (*manager) == choice.standInName)
        {
            settings->setAudioDeviceState (choice.state.get());
            settings->save();
            return;
        }

        // Another device is open by now, so the remembered choice is over and the real set-up is
        // saved below.
        forgetUnopenedDeviceChoice();
    }

    auto state = manager->createStateXml();

    if (state == nullptr)
    {
        // The framework records a set-up only when it was chosen explicitly: close
        // and reopen the device as such a choice.
        auto setup = manager->getAudioDeviceSetup();
        const auto outputName = setup.outputDeviceName;
        // Applying the set-up already in use would return early and record nothing. Clearing the
        // output name first makes both calls real changes, at the cost of a short break in
        // playback.
        setup.outputDeviceName.clear();
        manager->setAudioDeviceSetup (setup, true);
        setup.outputDeviceName = outputName;
        manager->setAudioDeviceSetup (setup, true);
        state = manager->createStateXml();

        // Still nothing to record: the set-up saved earlier is left as it is.
        if (state == nullptr)
            return;
    }

    settings->setAudioDeviceState (state.get());
    settings->save();
}

void logExclusiveMode()
{
    std::fprintf (stderr, "Set Exclusive Access Mode: result %d exclusive: %d\n", 0,
                  CAppSettings::getInstance()->getExclusiveMode() ? 1 : 0);
}

float getVolumeStepCount()
{
    const auto name = getAudioDeviceManager()->getAudioDeviceSetup().outputDeviceName;
    return name.contains ("DragonFly") ? 64.0f : 100.0f;
}

bool deviceHasOwnVolume (const juce::String& deviceName)
{
    auto* manager = getAudioDeviceManager();
    std::optional<juce::String> mixer;

    // For a named device the search goes on past types that yield no mixer and stops at the first
    // that yields one. The device need not be open.
    if (deviceName.isEmpty())
        mixer = manager->getCurrentAudioDevice() != nullptr ? mixerForOpenDevice() : std::nullopt;
    else
        for (auto* type : manager->getAvailableDeviceTypes())
            if (! mixer.has_value() && type->getDeviceNames (false).contains (deviceName))
                mixer = mixerForDevice (type->getTypeName(), deviceName);

    return mixer.has_value() && AlsaVolume::isSupported (*mixer);
}

float getSystemVolume()
{
    const auto mixer = mixerForOpenDevice();
    // No mixer and a failed read both give 0, so callers cannot tell either from a volume turned
    // fully down.
    return mixer.has_value() ? AlsaVolume::getLevel (*mixer).value_or (0.0f) : 0.0f;
}

bool setSystemVolume (float level)
{
    const auto mixer = mixerForOpenDevice();
    // Out-of-range levels are clamped, so 1.3 is set as 1.0. Without a mixer the card is not
    // touched.
    return mixer.has_value() && AlsaVolume::setLevel (*mixer, juce::jlimit (0.0f, 1.0f, level));
}

bool hasActiveInputChannels()
{
    auto* device = getAudioDeviceManager()->getCurrentAudioDevice();
    // Counts the channels opened, not those the device offers: one with inputs that was opened for
    // output only gives false.
    return device != nullptr && device->getActiveInputChannels().countNumberOfSetBits() > 0;
}
