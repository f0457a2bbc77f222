// The platform's device types and the fall-back to the virtual device.
#include "platform/PlatformAudioDevices.h"

#include "platform/AlsaDevices.h"
#include "platform/VirtualAudioIODeviceType.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>

namespace
{
// Without a running JACK server every scan makes libjack print several lines;
// like the framework does for ALSA, its messages are kept off the error stream.
void silenceJackMessages()
{
    using MessageFunction = void (*) (const char*);
    using SetFunction = void (*) (MessageFunction);

    static std::atomic<bool> done { false };

    if (done.exchange (true))
        return;

    auto* handle = ::dlopen ("libjack.so.0", RTLD_LAZY);

    if (handle == nullptr)
        handle = ::dlopen ("libjack.so", RTLD_LAZY);

    if (handle == nullptr)
        return;

    for (const char* setter : { "jack_set_error_function", "jack_set_info_function" })
        if (auto* set = reinterpret_cast<SetFunction> (::dlsym (handle, setter)))
            set ([] (const char*) {});

    // The library stays loaded: the framework's JACK type uses the same handle.
}
} // namespace

void createPlatformAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // The framework adds its own ALSA and JACK types only when no type was added
    // before them, so all of them are added here.
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
    {
        types.add (alsa);
        types.add (new AlsaExclusiveAudioIODeviceType());
    }

    silenceJackMessages();

    if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
        types.add (jack);

    types.add (new VirtualAudioIODeviceType());
}

void PlatformAudioDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    createPlatformAudioDeviceTypes (types);
}

bool fallBackToVirtualOutput (juce::AudioDeviceManager& manager, int numOutputChannels)
{
    if (manager.getCurrentAudioDevice() != nullptr)
        return true;

    juce::AudioIODeviceType* virtualType = nullptr;

    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == VirtualAudioIODeviceType::kTypeName)
            virtualType = type;

    if (virtualType == nullptr)
        return false;

    virtualType->scanForDevices();

    if (manager.getCurrentAudioDeviceType() != VirtualAudioIODeviceType::kTypeName)
        manager.setCurrentAudioDeviceType (VirtualAudioIODeviceType::kTypeName, false);

    for (const auto& name : virtualType->getDeviceNames (false))
    {
        if (manager.getCurrentAudioDevice() != nullptr)
            break;

        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = name;
        setup.inputDeviceName.clear();
        setup.useDefaultOutputChannels = false;
        setup.outputChannels.clear();
        setup.outputChannels.setRange (0, numOutputChannels, true);
        manager.setAudioDeviceSetup (setup, false);
    }

    const auto* device = manager.getCurrentAudioDevice();
    static std::atomic<bool> told { false };

    if (device != nullptr && ! told.exchange (true))
        std::fprintf (stderr, "Orvane: No usable audio device; playing to \"%s\".\n", device->getName().toRawUTF8());

    return device != nullptr;
}
