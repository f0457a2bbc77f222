// The equaliser processor: its parameters, its kernels and its factory presets.
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KWMEQAudioProcessorEditor.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "audio/dsp/KavelEQ.h"
#include "processors/EQPresets.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr double kFrequencyLimit = 22025.0;
// Above this rate the bands may reach twice as high.
constexpr double kHighRateThreshold = 88000.0;
constexpr double kHighRateFrequencyLimit = 44050.0;
constexpr float kBoostLimit = 6.0f;
// Slot 15 is the custom slot; storing it needs the slots before it.
constexpr int kMinPresetsForCustomStore = 15;

// The order in which a new kernel receives the set's band values: frequencies,
// orders, Qs, boosts, then filter types.
constexpr int kBandValueOrder[] = { 2, 7, 12, 17, 1, 6, 11, 16, 4, 9, 14, 19, 3, 8, 13, 18, 5, 10, 15, 20 };

bool isNumericVar (const juce::var& v) noexcept
{
    return v.isInt() || v.isInt64() || v.isBool() || v.isDouble();
}

// A parameter's maximum is a plain field of the value with no setter of its own:
// it is rewritten through a copy that differs only there (the value itself is
// written back unchanged, which notifies no one).
void setValueMaximum (CParamValue& value, double maximum)
{
    if (value.getMaximum() == maximum)
        return;

    CParamValue ranged (value.getId(), value.getNameLong(), value.getNameShort(), value.getMinimum(), maximum,
                        value.getDefault());
    ranged.setValue (value.getValueFromAnyThread());
    value.copyFrom (ranged);
}

// A band's value when it is a positive number, else 0.
double positiveBandValue (const CParamSet& set, int band, EqualizerBandField field)
{
    auto* value = juce::isPositiveAndBelow (band, KavelEQ::kNumBands)
                    ? set.getParamValue ((unsigned int) equalizerBandParam (band, field))
                    : nullptr;
    const double v = value != nullptr && isNumericVar (value->getValue()) ? (double) value->getValue() : 0.0;
    return std::isfinite (v) && v > 0.0 ? v : 0.0;
}

// Values, ids and names of `from` into `to`, position by position, keeping the
// ranges and defaults of `to`; then the set's texts.
void copyPresetValues (const CParamSet& from, CParamSet& to)
{
    const int count = juce::jmin (from.getNumValues(), to.getNumValues());

    for (int i = 0; i < count; ++i)
    {
        auto* source = from.getParamValue ((unsigned int) i);
        auto* target = to.getParamValue ((unsigned int) i);
        target->setId (source->getId());
        target->setNameLong (source->getNameLong());
        target->setNameShort (source->getNameShort());
        target->setValue (source->getValue());
    }

    to.setName (from.getName());
    to.setProcessorName (from.getProcessorName());
    to.setCategory (from.getCategory());
}
} // namespace

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

KWMEQAudioProcessor::KWMEQAudioProcessor()
{
    createParameters();
    createKernels (getTotalNumInputChannels());
}

KWMEQAudioProcessor::~KWMEQAudioProcessor()
{
    {
        const std::lock_guard<std::mutex> lock (kernelLock);
        kernels.clear();
    }
    presets.clear();
}

CKavelError KWMEQAudioProcessor::createParameters()
{
    return createParamSetFromTable (kEqualizerParams, CParamSet::TableRange::with);
}

void KWMEQAudioProcessor::createKernels (int numChannels)
{
    const int n = numChannels < 1 ? 2 : numChannels;
    const auto rate = (float) sampleRate.load (std::memory_order_relaxed);

    kernels.clear();

    for (int c = 0; c < n; ++c)
    {
        auto kernel = std::make_unique<KavelEQ>();
        kernel->reset();
        kernel->setSampleRate (rate);

        for (int b = 0; b < KavelEQ::kNumBands; ++b)
        {
            const float type = b == 0 ? (float) kEQHiPass : (b == 3 ? (float) kEQHiShelf : (float) kEQPresence);
            const float one = 1.0f;
            kernel->setParameter (KavelEQ::bandParameter (b, KavelEQ::kParamType), &type);
            kernel->setParameter (KavelEQ::bandParameter (b, KavelEQ::kParamQ), &one);
            kernel->setParameter (KavelEQ::bandParameter (b, KavelEQ::kParamOrder), &one);
        }

        kernels.push_back (std::move (kernel));
    }
}

double KWMEQAudioProcessor::frequencyLimit() const noexcept
{
    return sampleRate.load (std::memory_order_relaxed) > kHighRateThreshold ? kHighRateFrequencyLimit : kFrequencyLimit;
}

void KWMEQAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    auto* set = getParamSet();
    const double limit = frequencyLimit();

    for (int band = 0; band < KavelEQ::kNumBands; ++band)
        if (auto* freq = set->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldFreq)))
            setValueMaximum (*freq, limit);

    const std::lock_guard<std::mutex> lock (kernelLock);
    createKernels (getTotalNumInputChannels());

    // New kernels start from the set's band values, whatever preset is selected:
    // the sound after a restart of the device is the sound before it.
    for (int id : kBandValueOrder)
        sendBandValueToKernels (id);
}

void KWMEQAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // DSD over PCM frames must reach the device bit for bit; bypass mode asks for
    // untouched audio.
    if (isBypassed() || CAppSettings::getDsdEnabledForAudio() || CAppSettings::getBypassModeForAudio())
        return;

    const int numChannels = buffer.getNumChannels();
    const int numFrames = buffer.getNumSamples();

    for (size_t i = 0; i < kernels.size() && (int) i < numChannels; ++i)
    {
        auto* samples = buffer.getWritePointer ((int) i);
        kernels[i]->process (samples, samples, numFrames);
    }

    for (int c = getTotalNumInputChannels(); c < getTotalNumOutputChannels() && c < numChannels; ++c)
        buffer.clear (c, 0, numFrames);
}

void KWMEQAudioProcessor::sendBandValueToKernels (int id)
{
    auto* parameter = getParamSet()->getParamValue ((unsigned int) id);

    if (parameter == nullptr || id < kEQParamFirstBand || id > kEQParamLastBand)
        return;

    const double v = (double) parameter->getValueFromAnyThread();
    const int band = (id - 1) / 5;
    float value = (float) v;
    int kernelParameter = 0;

    switch ((id - 1) % 5)
    {
        case kEQFieldOrder:
            kernelParameter = KavelEQ::bandParameter (band, KavelEQ::kParamOrder);
            break;

        case kEQFieldFreq:
            // A band at no frequency cannot be designed.
            if (! std::isfinite (v) || v <= 0.0)
                return;
            value = (float) juce::jmin (v, frequencyLimit());
            kernelParameter = KavelEQ::bandParameter (band, KavelEQ::kParamFrequency);
            break;

        case kEQFieldBoost:
            if (! std::isfinite (v))
                return;
            value = juce::jlimit (-kBoostLimit, kBoostLimit, value);
            kernelParameter = KavelEQ::bandParameter (band, KavelEQ::kParamGain);
            break;

        case kEQFieldQ:
            if (! std::isfinite (v) || v <= 0.0)
                return;
            kernelParameter = KavelEQ::bandParameter (band, KavelEQ::kParamQ);
            break;

        case kEQFieldFilter:
        default:
            kernelParameter = KavelEQ::bandParameter (band, KavelEQ::kParamType);
            break;
    }

    for (auto& kernel : kernels)
        kernel->setParameter (kernelParameter, &value);
}

void KWMEQAudioProcessor::parameterChanged (int id, juce::Value&)
{
    auto* set = getParamSet();

    if (id >= kEQParamFirstBand && id <= kEQParamLastBand)
    {
        const std::lock_guard<std::mutex> lock (kernelLock);
        sendBandValueToKernels (id);
    }
    else if (id == kEQParamPreset)
    {
        const int p = (int) set->getParamValue (kEQParamPreset)->getValue();

        if (p != currentPreset && p >= 0 && p < (int) presets.size())
            currentPreset = p;

        handlePresetSelection();
    }
    else if (id == kEQParamBypass)
    {
        setBypassed ((bool) set->getParamValue (kEQParamBypass)->getValue());
    }
    else if (id == kEQParamPresetUpdate)
    {
        handlePresetSelection();
    }

    sendChangeMessage();
}

void KWMEQAudioProcessor::handlePresetSelection()
{
    // A Preset written together with PresetUpdate 1 (the remote's way of choosing
    // a preset, and the start-up's way of restoring the stored one) applies that
    // preset here; loadMenuPreset itself leaves the pair as seen, so its own
    // writes do not load again.
    auto* set = getParamSet();
    const int p = (int) set->getParamValue (kEQParamPreset)->getValue();
    const int u = (int) set->getParamValue (kEQParamPresetUpdate)->getValue();
    const bool newSelection = u == 1 && (p != seenPreset || seenPresetUpdate != 1);
    seenPreset = p;
    seenPresetUpdate = u;

    if (newSelection && p >= 0 && p < (int) presets.size())
        loadMenuPreset (p);
}

void KWMEQAudioProcessor::notePresetSelectionHandled()
{
    auto* set = getParamSet();
    seenPreset = (int) set->getParamValue (kEQParamPreset)->getValue();
    seenPresetUpdate = (int) set->getParamValue (kEQParamPresetUpdate)->getValue();
}

juce::AudioProcessorEditor* KWMEQAudioProcessor::createEditor()
{
    return new KWMEQAudioProcessorEditor (*this);
}

void KWMEQAudioProcessor::initialiseFromSettings()
{
    if (! claimOneTimeSetup())
        return;

    setBypassed (true);

    const bool enabled = CAppSettings::getInstance()->getEQEnabled();
    setBypassed (! enabled);
    getParamSet()->getParamValue (kEQParamBypass)->setValue (! enabled);

    loadEQPresets();
}

juce::String KWMEQAudioProcessor::getFilterTypeName (int type)
{
    return juce::isPositiveAndBelow (type, (int) kEQNumBandTypes) ? juce::String (kEQBandTypeNames[type]) : juce::String();
}

//==============================================================================
void KWMEQAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeParamSetState (destData);
}

void KWMEQAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        applyParamSetText (xml->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()));
}

bool KWMEQAudioProcessor::applyParamSetText (const juce::String& text)
{
    auto* set = getParamSet();

    // Read into a set of its own first: the live set changes only when the text
    // holds a whole, sensible equaliser.
    CParamSet staged;
    staged.setName (set->getName());
    staged.setCategory (set->getCategory());
    staged.setProcessorName (set->getProcessorName());

    if (! staged.readXml (text).ok() || ! isValidEqualizerSet (staged))
        return false;

    copyPresetValues (staged, *set);
    notePresetSelectionHandled();
    return true;
}

bool KWMEQAudioProcessor::isValidEqualizerSet (const CParamSet& set)
{
    if (set.getNumValues() != kNumEqualizerParams)
        return false;

    for (int i = 0; i < kNumEqualizerParams; ++i)
    {
        auto* value = set.getParamValue ((unsigned int) i);

        if (value->getId() != i)
            return false;

        const auto v = value->getValue();

        if (! isNumericVar (v) || ! std::isfinite ((double) v))
            return false;

        const auto& row = kEqualizerParams[(size_t) i];
        double minimum = row.minimum;
        double maximum = row.maximum;

        // What the equaliser itself may hold: band frequencies up to the limit of
        // the high rates, and Preset -1 for no preset.
        if (i >= kEQParamFirstBand && i <= kEQParamLastBand && (i - 1) % 5 == kEQFieldFreq)
            maximum = kHighRateFrequencyLimit;
        else if (i == kEQParamPreset)
            minimum = -1.0;

        if ((double) v < minimum || (double) v > maximum)
            return false;
    }

    return true;
}

//==============================================================================
CParamSet* KWMEQAudioProcessor::getPreset (int slot) const noexcept
{
    return juce::isPositiveAndBelow (slot, (int) presets.size()) ? presets[(size_t) slot].get() : nullptr;
}

void KWMEQAudioProcessor::loadEQPresets()
{
    // The list is built aside and swapped in, so that a request thread comparing
    // the bands with a preset never meets a half-built or freed list.
    std::vector<std::unique_ptr<CParamSet>> loaded;
    const auto replaceList = [this, &loaded]
    {
        const std::lock_guard<std::mutex> lock (presetListLock);
        presets.swap (loaded);
    };
    replaceList();
    loaded.clear();
    auto* set = getParamSet();
    const auto folder = EQPresets::getFactoryFolder();

    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
    {
        set->getParamValue (kEQParamBypass)->setValue (1);
        setBypassed (true);
        return;
    }

    const auto files = EQPresets::findPresetFiles (folder);

    if (files.isEmpty())
    {
        std::fprintf (stderr, "load EQPresets: no presets found");
        std::fflush (stderr);
        set->getParamValue (kEQParamBypass)->setValue (1);
        setBypassed (true);
    }

    for (const auto& file : files)
    {
        juce::String text;

        if (! EQPresets::readPresetText (file, text))
            continue;

        auto preset = std::make_unique<CParamSet> (this);

        if (! preset->readXml (text).ok() || ! isValidEqualizerSet (*preset))
        {
            EQPresets::showWarning ("Error", "The selected file is not a valid Preset File: \n" + file.getFileName());
            continue;
        }

        loaded.push_back (std::move (preset));
    }

    replaceList();
    setValueMaximum (*set->getParamValue (kEQParamPreset), (double) presets.size());
}

bool KWMEQAudioProcessor::bandsDifferFromPreset (int slot) const
{
    auto* preset = getPreset (slot);
    return preset != nullptr && bandsDiffer (*getParamSet(), *preset, false);
}

bool KWMEQAudioProcessor::bandsDifferFromPresetFromAnyThread (int slot) const
{
    const std::lock_guard<std::mutex> lock (presetListLock);
    auto* preset = getPreset (slot);
    return preset != nullptr && bandsDiffer (*getParamSet(), *preset, true);
}

bool KWMEQAudioProcessor::bandsDiffer (const CParamSet& live, const CParamSet& preset, bool anyThread)
{
    for (int id = kEQParamFirstBand; id <= kEQParamLastBand; ++id)
    {
        auto* liveValue = live.getParamValue ((unsigned int) id);
        auto* stored = preset.getParamValue ((unsigned int) id);

        if (liveValue == nullptr || stored == nullptr)
            return true;

        const auto a = anyThread ? liveValue->getValueFromAnyThread() : liveValue->getValue();
        const auto b = anyThread ? stored->getValueFromAnyThread() : stored->getValue();

        // Preset files and saved states keep single precision.
        if (! isNumericVar (a) || ! isNumericVar (b) || (float) (double) a != (float) (double) b)
            return true;
    }

    return false;
}

void KWMEQAudioProcessor::loadMenuPreset (int slot)
{
    if (slot < 0 || slot >= (int) presets.size())
        return;

    auto* set = getParamSet();
    const bool bypass = (bool) set->getParamValue (kEQParamBypass)->getValue();

    copyPresetValues (*presets[(size_t) slot], *set);

    set->getParamValue (kEQParamPreset)->setValue (slot);
    setValueMaximum (*set->getParamValue (kEQParamPreset), (double) presets.size());
    // Applying a preset never switches the equaliser on or off.
    set->getParamValue (kEQParamBypass)->setValue (bypass);
    set->getParamValue (kEQParamPresetUpdate)->setValue (1);
    notePresetSelectionHandled();
}

void KWMEQAudioProcessor::storeCustomPreset()
{
    if ((int) presets.size() < kMinPresetsForCustomStore)
        return;

    if (! EQPresets::writePresetFile (*getParamSet(), EQPresets::getCustomPresetFile()))
        EQPresets::showWarning ("Error", {});
}

//==============================================================================
bool KWMEQAudioProcessor::getBandCoefficients (int band, EQSectionRecord (&records)[kEQSectionsPerBand])
{
    const std::lock_guard<std::mutex> lock (kernelLock);

    if (kernels.empty() || ! juce::isPositiveAndBelow (band, KavelEQ::kNumBands))
        return false;

    kernels.front()->getParameter (band, records);
    return true;
}

double KWMEQAudioProcessor::getDesignedFrequency (int band) const
{
    const double v = positiveBandValue (*getParamSet(), band, kEQFieldFreq);
    return v > 0.0 ? juce::jmin (v, frequencyLimit()) : 0.0;
}

double KWMEQAudioProcessor::getDesignedQ (int band) const
{
    return positiveBandValue (*getParamSet(), band, kEQFieldQ);
}

int KWMEQAudioProcessor::getNumKernels()
{
    const std::lock_guard<std::mutex> lock (kernelLock);
    return (int) kernels.size();
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
