// The output device requests: the devices report, the list of selectable output
// devices, the switch to one of them, the output-mode switches and the device
// settings window. Everything that touches the device manager runs on the message
// thread; the request waits for it with a bound.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CDeviceManager.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "platform/AlsaDevices.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/DeviceLabels.h"
#include "remote/coordinator/ProcessorParams.h"

namespace
{
constexpr int kDetachPauseMs = 250;
constexpr int kSwitchPauseMs = 500;

juce::var numberArray (const std::vector<int>& numbers)
{
    juce::Array<juce::var> array;

    for (auto n : numbers)
        array.add (n);

    return array;
}

// Gives an index into the list, not the value: 48000 in {44100, 48000, 96000} gives 1. The caller
// picks `missing`, so a value that is not listed can read as the first entry (0) or as none (-1).
int positionOf (const std::vector<int>& numbers, int wanted, int missing)
{
    for (size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] == wanted)
            return (int) i;

    return missing;
}

// One device of the devices report, members in this order.
juce::var deviceObject (const CDevice& device, const juce::String& currentType,
                        const juce::AudioDeviceManager::AudioDeviceSetup& setup, const CDevice* current)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("deviceName", currentType + "-" + device.getName());
    object->setProperty ("deviceType", currentType);

    const auto& outputs = device.getChannelPairNames();

    // An empty list leaves its member out of the object altogether, here and for the rates and
    // sizes below, while the matching "current" members are written in every case.
    if (! outputs.isEmpty())
    {
        juce::Array<juce::var> names;

        for (const auto& name : outputs)
            names.add (name);

        object->setProperty ("availableOutputs", names);
    }

    // Without a current device the selection is -1, which fails the range test and is reported as
    // 0. So is a stale index, such as 2 when the device has two outputs.
    const auto selected = current != nullptr ? current->getCurrentOutput() : -1;
    object->setProperty ("currentOutput", juce::isPositiveAndBelow (selected, outputs.size()) ? selected : 0);

    if (! device.getSampleRates().empty())
        object->setProperty ("availableSampleRates", numberArray (device.getSampleRates()));

    // The rate is a double in the setup and is cut to an int to compare with the list. A rate that
    // is not listed reads as index 0, whereas an unlisted buffer size below reads as -1.
    object->setProperty ("currentSampleRate", positionOf (device.getSampleRates(), (int) setup.sampleRate, 0));

    if (! device.getBufferSizes().empty())
        object->setProperty ("availableBufferSizes", numberArray (device.getBufferSizes()));

    object->setProperty ("currentBufferSize", positionOf (device.getBufferSizes(), setup.bufferSize, -1));
    return juce::var (object);
}

// A device of the type that carries DSD over PCM (the exclusive ALSA type): one
// output, and its rates and sizes as [0] when it offers none.
juce::var asioDeviceObject (const CDevice& device, const juce::String& currentType,
                            const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // Only the lists sent are padded with a 0. The position of the rate is still looked up in the
    // device's own list, and an empty one gives 0, which is the index of the padding.
    const auto orZero = [] (const std::vector<int>& numbers) { return numbers.empty() ? std::vector<int> { 0 } : numbers; };

    auto* object = new juce::DynamicObject();
    object->setProperty ("deviceName", device.getTypeName() + "-" + device.getName());
    object->setProperty ("deviceType", currentType);
    object->setProperty ("availableOutputs", juce::Array<juce::var> { "Output" });
    object->setProperty ("currentOutput", 0);
    object->setProperty ("availableSampleRates", numberArray (orZero (device.getSampleRates())));
    object->setProperty ("currentSampleRate", positionOf (device.getSampleRates(), (int) setup.sampleRate, 0));
    object->setProperty ("availableBufferSizes", numberArray (orZero (device.getBufferSizes())));
    object->setProperty ("currentBufferSize", 0);
    return juce::var (object);
}
} // namespace

// The reply is a two-element array: the array of device entries, then the object with
// "currentDevice". With no open device the entries are empty and the index is -1.
juce::String buildDevicesReport (CDeviceManager& devices, juce::AudioDeviceManager* audio)
{
    juce::Array<juce::var> entries;

    if (audio != nullptr && audio->getCurrentAudioDevice() != nullptr)
    {
        const auto setup = audio->getAudioDeviceSetup();
        const auto currentType = audio->getCurrentAudioDeviceType();
        // The scan comes before the lookup, so that the current device and the loop below both
        // work from the refreshed list.
        devices.scanDevices();
        const auto* current = devices.findCurrentDevice();

        for (const auto& device : devices.getDevices())
        {
            if (! isListedDeviceType (device->getTypeName()) || device->getName() != setup.outputDeviceName)
                continue;

            // An exclusive ALSA match has its own record layout and ends the search; entries added
            // before it stay in the report.
            if (device->getTypeName() == AlsaExclusiveAudioIODeviceType::kTypeName)
            {
                entries.add (asioDeviceObject (*device, currentType, setup));
                break;
            }

            entries.add (deviceObject (*device, currentType, setup, current));
        }
    }

    auto* tail = new juce::DynamicObject();
    tail->setProperty ("currentDevice", entries.isEmpty() ? -1 : 0);

    juce::Array<juce::var> reply;
    reply.add (entries);
    reply.add (juce::var (tail));
    return juce::JSON::toString (reply, true);
}

void OrvaneRemoteManager::onGetDevices (int& status)
{
    // The status stays 1 until the report has been handed to the library service. A failed wait, a
    // null device manager or a null coordinator each leave it so.
    status = 1;
    juce::String report;
    const auto built = onMessageThread ([&]
                                        {
                                            if (auto* devices = host->getDeviceManager())
                                                report = buildDevicesReport (*devices, host->getAudioDeviceManager());
                                        });

    if (! built || report.isEmpty())
        return;

    if (auto server = getCoordinator())
    {
        server->getLibraryService()->setDevices (report.toRawUTF8());
        status = 0;
    }
}

// The four texts are ignored: the request only opens the settings window, and the user chooses the
// device there.
void OrvaneRemoteManager::onSetDevice (const juce::String&, const juce::String&, const juce::String&,
                                       const juce::String&, int& status)
{
    status = 1;
    onMessageThread ([this] { onDeviceWindow(); });
    status = 0;
}

int OrvaneRemoteManager::onDeviceWindow()
{
    host->invokeCommand (kDeviceSettingsCommand);
    return 0;
}

void OrvaneRemoteManager::requestOutputDevices (juce::StringArray& labels, juce::String& current)
{
    onMessageThread ([&]
                     {
                         auto* audio = host->getAudioDeviceManager();

                         if (audio == nullptr)
                             return;

                         // `listOutputDevices` expects the bare device name here and replaces it
                         // with a label. If no listed device has that name, the bare name is what
                         // the clients receive.
                         current = audio->getAudioDeviceSetup().outputDeviceName;
                         listOutputDevices (*audio, labels, current);
                     });

    if (labels.isEmpty())
        return;

    if (auto server = getCoordinator())
    {
        // All the strings are stored before any pointer is taken. Growing this vector can move its
        // strings, which would leave earlier `c_str()` pointers dangling, so the two loops must
        // not be merged.
        std::vector<std::string> texts;

        for (const auto& label : labels)
            texts.push_back (label.toStdString());

        std::vector<const char*> names;

        for (const auto& text : texts)
            names.push_back (text.c_str());

        const auto currentText = current.toStdString();
        server->getSettingsService()->setOutputDevices (names, currentText.c_str());
    }
}

void OrvaneRemoteManager::setOutputDevice (const juce::String& label)
{
    // The switch closes and reopens the device under the graph: it runs on the
    // message thread, which owns both, and the request waits for it.
    onMessageThread ([this, label] { switchOutputDevice (label); });
    setNavigation ("settings", {});
}

// Stops the audio, selects the new type and device, restarts the graph and rescans. A label that
// matches no device, or the device already in use, returns before anything is stopped.
void OrvaneRemoteManager::switchOutputDevice (const juce::String& label)
{
    auto* devices = host->getDeviceManager();
    auto* audio = host->getAudioDeviceManager();
    auto* graph = host->getGraphDocument();

    if (devices == nullptr || audio == nullptr)
        return;

    auto setup = audio->getAudioDeviceSetup();
    const auto* current = devices->findCurrentDevice();
    const CDevice* chosen = nullptr;

    // The whole label is compared, so devices of the same name under two types stay distinct. The
    // list is the one from the last scan; it is not refreshed first.
    for (const auto& device : devices->getDevices())
        if (outputDeviceLabel (device->getTypeName(), device->getName()) == label)
        {
            chosen = device.get();
            break;
        }

    if (chosen == nullptr || chosen == current)
        return;

    // The setup is a copy of the running one, so the sample rate and buffer size are carried over
    // as requests. Default channels replace the old device's channel selection, which need not fit
    // the new one.
    setup.outputDeviceName = chosen->getName();
    setup.useDefaultOutputChannels = true;

    if (graph != nullptr)
        graph->stopAudio();
    else
        audio->closeAudioDevice();

    // This sleep blocks the message thread, as does the one after the restart, so a full switch
    // holds it for at least a second.
    juce::Thread::sleep (kSwitchPauseMs);
    // The type must be set first, because JUCE looks up the setup's device name among the devices
    // of the current type.
    audio->setCurrentAudioDeviceType (chosen->getTypeName(), true);
    audio->setAudioDeviceSetup (setup, true);

    if (setup.outputDeviceName.isNotEmpty() && graph != nullptr)
    {
        graph->startAudio();
        juce::Thread::sleep (kSwitchPauseMs);
    }

    // The rescan comes last because `chosen` and `current` point to devices from the list being
    // refreshed; neither may be used after it.
    devices->scanDevices();
}

// The three flags are requests on entry and are adjusted in place, so the caller sees what was
// settled on. Stored values are read first, since both the rules and the writes below depend on
// what changed.
void OrvaneRemoteManager::setValues (bool& adec, bool& upsample, bool& bypass)
{
    auto* settings = CAppSettings::getInstance();
    const auto storedUpsample = settings->getUpSample();
    const auto storedBypass = settings->getBypassMode();
    const auto deviceVolume = settings->getDeviceVolume();

    // Asking for `adec` overrides the other two flags. With upsampling stored on and device volume
    // off, `bypass` becomes true and `upsample` false, whatever the caller sent.
    if (adec)
    {
        bypass = ! deviceVolume;

        if (storedUpsample)
            upsample = false;
    }

    // This runs after the block above and so sees the `bypass` set there. With bypass stored on
    // and device volume on, `adec` makes `bypass` false, and is then dropped itself.
    if (storedBypass && ! bypass)
        adec = false;

    auto* player = getFilePlayer();

    // Without a player nothing is stored and no client is told, though the flags may already have
    // been adjusted.
    if (player == nullptr)
        return;

    if (upsample != storedUpsample)
    {
        settings->setUpSample (upsample);
        writeParam (player, kFpUpSample, upsample);
        setNavigation ("settings", {});
    }

    if (bypass != storedBypass)
    {
        settings->setBypassMode (bypass);
        writeParam (player, kFpBypassMode, bypass);
    }

    if (adec)
    {
        writeParam (player, kFpPassThrough, true);
        setNavigation ("settings", {});
    }

    // What the player took, for the clients waiting on the status.
    if (auto server = getCoordinator())
        server->getSettingsService()->setUpsample (adec, settings->getUpSample(), settings->getBypassMode());
}
