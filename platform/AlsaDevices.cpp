// ALSA device names, their PCMs, and the exclusive-mode device type.
#include "platform/AlsaDevices.h"

#include <alsa/asoundlib.h>

namespace
{
// Swallows the messages that the ALSA library would otherwise print to stderr.
void silentAlsaError (const char*, int, const char*, int, const char*, ...) {}

// Reads one field of a device hint. A field the hint lacks comes back as null from ALSA and ends
// up as an empty string, which callers test for.
juce::String hintText (const void* hint, const char* field)
{
    // ALSA allocates this text with malloc and leaves it to the caller, so it is copied into the
    // result before being freed.
    char* text = snd_device_name_get_hint (hint, field);
    auto result = juce::String::fromUTF8 (text);
    ::free (text);
    return result;
}

// An ALSA device of the framework presented under another device type, so that
// the device manager remembers the type the user chose.
class RenamedAudioIODevice : public juce::AudioIODevice
{
public:
    // The inner device must not be null: the base class is initialised first and reads its name,
    // and only then is the pointer moved into the member.
    RenamedAudioIODevice (std::unique_ptr<juce::AudioIODevice> inner, const juce::String& newTypeName)
        : juce::AudioIODevice (inner->getName(), newTypeName), m_inner (std::move (inner))
    {
    }

    juce::StringArray getOutputChannelNames() override { return m_inner->getOutputChannelNames(); }
    juce::StringArray getInputChannelNames() override { return m_inner->getInputChannelNames(); }
    juce::Array<double> getAvailableSampleRates() override { return m_inner->getAvailableSampleRates(); }
    juce::Array<int> getAvailableBufferSizes() override { return m_inner->getAvailableBufferSizes(); }
    int getDefaultBufferSize() override { return m_inner->getDefaultBufferSize(); }
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int block) override
    {
        return m_inner->open (ins, outs, rate, block);
    }
    void close() override { m_inner->close(); }
    bool isOpen() override { return m_inner->isOpen(); }
    // The callback goes straight to the inner device, so this wrapper adds nothing to the audio
    // path.
    void start (juce::AudioIODeviceCallback* callback) override { m_inner->start (callback); }
    void stop() override { m_inner->stop(); }
    bool isPlaying() override { return m_inner->isPlaying(); }
    juce::String getLastError() override { return m_inner->getLastError(); }
    int getCurrentBufferSizeSamples() override { return m_inner->getCurrentBufferSizeSamples(); }
    double getCurrentSampleRate() override { return m_inner->getCurrentSampleRate(); }
    int getCurrentBitDepth() override { return m_inner->getCurrentBitDepth(); }
    juce::BigInteger getActiveOutputChannels() const override { return m_inner->getActiveOutputChannels(); }
    juce::BigInteger getActiveInputChannels() const override { return m_inner->getActiveInputChannels(); }
    int getOutputLatencyInSamples() override { return m_inner->getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override { return m_inner->getInputLatencyInSamples(); }
    int getXRunCount() const noexcept override { return m_inner->getXRunCount(); }

private:
    std::unique_ptr<juce::AudioIODevice> m_inner;
};
} // namespace

// The handler is global to the ALSA library, so this affects every user of it in the process.
// Calling it again just sets the same handler.
void silenceAlsaLibraryErrors()
{
    snd_lib_error_set_handler (&silentAlsaError);
}

// Builds the list afresh on each call: the hints ALSA offers, then two fallback entries, then
// numbering that makes repeated names distinct. The name lookup and the device scan below both use
// it, so they agree on names while the hardware stays the same.
std::vector<AlsaOutputEntry> listAlsaOutputs()
{
    silenceAlsaLibraryErrors();
    std::vector<AlsaOutputEntry> entries;
    void** hints = nullptr;

    // Card -1 asks for the hints of all cards, in an array ended by a null pointer. If the call
    // fails, the fallbacks below still leave two entries.
    if (snd_device_name_hint (-1, "pcm", &hints) == 0)
    {
        for (auto** h = hints; *h != nullptr; ++h)
        {
            const auto id = hintText (*h, "NAME");
            // An empty IOID means the PCM works in both directions, so only "Input" rules an entry
            // out.
            const auto ioid = hintText (*h, "IOID");

            // The framework leaves these out of its list, and capture-only PCMs are
            // no outputs.
            if (id.isEmpty() || id.startsWith ("default:") || id.startsWith ("sysdefault:")
                || id.startsWith ("plughw:") || id == "null" || ioid == "Input" || id.startsWith ("dsnoop"))
                continue;

            // Descriptions can span lines: "USB Audio\nFront speakers" becomes "USB Audio; Front
            // speakers". Without a description the id serves as the name.
            auto name = hintText (*h, "DESC").replace ("\n", "; ");
            entries.push_back ({ name.isEmpty() ? id : name, id });
        }

        snd_device_name_free_hint (hints);
    }

    const auto hasId = [&entries] (const char* id)
    {
        return std::any_of (entries.begin(), entries.end(), [id] (const auto& e) { return e.id == id; });
    };

    if (! hasId ("default"))
        entries.push_back ({ "Default ALSA Output", "default" });

    if (! hasId ("pulse"))
        entries.push_back ({ "Pulseaudio output", "pulse" });

    juce::StringArray names;

    for (const auto& e : entries)
        names.add (e.name);

    // The first of several equal names is numbered too: two entries "USB Audio" become "USB Audio
    // (1)" and "USB Audio (2)". Case counts when comparing.
    names.appendNumbersToDuplicates (false, true);

    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].name = names[(int) i];

    return entries;
}

// Expects the name exactly as listed, with any number added to it. Gives an empty string for an
// unknown name, such as that of a device unplugged since.
juce::String findAlsaPcmForDeviceName (const juce::String& deviceName)
{
    if (deviceName.isEmpty())
        return {};

    for (const auto& e : listAlsaOutputs())
        if (e.name == deviceName)
            return e.id;

    return {};
}

// "front:CARD=PCH,DEV=0" gives "hw:PCH" and "hw:0,0" gives "hw:0"; "pulse" or an empty id gives
// "default". The CARD= form is tested first because an "hw:" id can contain it as well.
juce::String getAlsaMixerNameForPcm (const juce::String& pcm)
{
    // "hw:CARD=PCH,DEV=0", "front:CARD=PCH,DEV=0" or "hw:0,0".
    if (pcm.contains ("CARD="))
        return "hw:" + pcm.fromFirstOccurrenceOf ("CARD=", false, false).upToFirstOccurrenceOf (",", false, false);

    if (pcm.startsWith ("hw:"))
        return "hw:" + pcm.fromFirstOccurrenceOf ("hw:", false, false).upToFirstOccurrenceOf (",", false, false);

    return "default";
}

//==============================================================================
AlsaExclusiveAudioIODeviceType::AlsaExclusiveAudioIODeviceType()
    : juce::AudioIODeviceType (kTypeName),
      m_alsa (juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
{
}

AlsaExclusiveAudioIODeviceType::~AlsaExclusiveAudioIODeviceType() = default;

// Keeps the outputs that are direct "hw:" PCMs and that the framework's own ALSA type also offers.
// The two lists are matched by name, so the names built above must equal the framework's, numbers
// included.
void AlsaExclusiveAudioIODeviceType::scanForDevices()
{
    // Cleared before the check, so the list is empty when the framework has no ALSA type.
    m_outputNames.clear();

    if (m_alsa == nullptr)
        return;

    // The framework's type has to scan before it is asked for its names.
    m_alsa->scanForDevices();
    const auto offered = m_alsa->getDeviceNames (false);

    for (const auto& e : listAlsaOutputs())
        if (e.id.startsWith ("hw:") && offered.contains (e.name))
            m_outputNames.add (e.name);
}

juce::StringArray AlsaExclusiveAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? juce::StringArray() : m_outputNames;
}

int AlsaExclusiveAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

// The type name tells this type's wrapped devices from plain ALSA devices that carry the same
// name; those give -1, as does a device missing from the last scan.
int AlsaExclusiveAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (device == nullptr || asInput || device->getTypeName() != getTypeName())
        return -1;

    return m_outputNames.indexOf (device->getName());
}

// Needs an earlier scan, since only names found by it are accepted. The caller owns the returned
// device.
juce::AudioIODevice* AlsaExclusiveAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                                   const juce::String&)
{
    if (m_alsa == nullptr || ! m_outputNames.contains (outputDeviceName))
        return nullptr;

    // The empty input name opens the device for output only.
    std::unique_ptr<juce::AudioIODevice> inner (m_alsa->createDevice (outputDeviceName, {}));

    if (inner == nullptr)
        return nullptr;

    // The wrapper carries this type's name, which getIndexOfDevice checks for.
    return new RenamedAudioIODevice (std::move (inner), getTypeName());
}
