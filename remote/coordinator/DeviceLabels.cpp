// Output device labels.
#include "remote/coordinator/DeviceLabels.h"

#include "engine/CDeviceManager.h"

#include <memory>

// Only the exact name "Windows Audio" and names ending in " (Exclusive Mode)" are shortened. Any
// other type name comes back unchanged, so labels for those types carry the full name.
juce::String shortDeviceTypeName (const juce::String& typeName)
{
    if (typeName == "Windows Audio")
        return "Windows";

    // "Windows Audio (Exclusive Mode)" loses its suffix, then becomes "Windows (Excl)".
    if (typeName.endsWith (" (Exclusive Mode)"))
        return typeName.upToLastOccurrenceOf (" (Exclusive Mode)", false, false).replace ("Windows Audio", "Windows")
               + " (Excl)";

    return typeName;
}

juce::String outputDeviceLabel (const juce::String& typeName, const juce::String& deviceName)
{
    return shortDeviceTypeName (typeName) + "-" + deviceName;
}

void listOutputDevices (juce::AudioDeviceManager& audio, juce::StringArray& labels, juce::String& current)
{
    // The name is kept because `current` is overwritten below. Once it holds a label it no longer
    // equals this copy, so a later device of the same name leaves it alone.
    const auto currentName = current;

    for (auto* type : audio.getAvailableDeviceTypes())
    {
        const auto typeName = type->getTypeName();

        if (! isListedDeviceType (typeName) || typeName == "DirectSound")
            continue;

        // JUCE requires a scan before a type is asked for its device names.
        type->scanForDevices();

        for (const auto& name : type->getDeviceNames (false))
        {
            std::unique_ptr<juce::AudioIODevice> device (type->createDevice (name, {}));

            if (device == nullptr || (device->getOutputChannelNames().isEmpty() && typeName != "ASIO"))
                continue;

            const auto label = outputDeviceLabel (typeName, name);

            if (current == currentName && name == currentName)
                current = label;

            labels.add (label);
        }
    }
}
