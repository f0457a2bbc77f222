// The filter-slot processors' shared set, state and checks.
#include "processors/KavelFilterSlotProcessor.h"

#include <cmath>

namespace
{
bool isNumberVar (const juce::var& v) noexcept
{
    // The type is checked first because a var holding text also converts to a double, giving 0 for
    // words. A bool counts as a number, so true passes as a Bypass of 1.
    return v.isInt() || v.isInt64() || v.isBool() || v.isDouble();
}

bool isWholeNumberWithin (const juce::var& v, double minimum, double maximum)
{
    if (! isNumberVar (v))
        return false;

    const double d = (double) v;
    // A whole number may be stored as a double: 2.0 passes, 2.5 does not.
    return std::isfinite (d) && d == std::floor (d) && d >= minimum && d <= maximum;
}
} // namespace

// The table is held by reference, so it must outlive the processor.
KavelFilterSlotProcessor::KavelFilterSlotProcessor (const Table& parameterTable)
    : table (parameterTable)
{
}

KavelFilterSlotProcessor::~KavelFilterSlotProcessor()
{
    stopTimer();
}

CKavelError KavelFilterSlotProcessor::createParameters()
{
    createParamSetFromTable (table, CParamSet::TableRange::with);
    // Has to follow the call above, which creates the value, and replaces what the table gave it.
    getParamSet()->getParamValue (kSlotParamSliderMoved)->setValue (0);
    return {};
}

double KavelFilterSlotProcessor::decibelsToGain (double decibels) noexcept
{
    // ln 10 / 20
    return std::exp (decibels * 0.1151292546497023);
}

void KavelFilterSlotProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeParamSetState (destData);
}

void KavelFilterSlotProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The block becomes text again so that it passes the same checks as any other set. The result
    // is dropped: a refused block changes nothing and is not reported.
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        applyParamSetText (xml->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()));
}

bool KavelFilterSlotProcessor::applyParamSetText (const juce::String& text)
{
    auto* set = getParamSet();
    const auto document = juce::parseXML (text);

    if (set == nullptr || document == nullptr || ! document->hasTagName ("ParamSet"))
        return false;

    // The two processors' sets have the same shape; the name tells them apart.
    if (auto* processorName = document->getChildByName ("ProcessorName"))
        if (processorName->getAllSubText() != getName())
            return false;

    // Read into a set of its own first: the live set changes only when the text
    // holds a whole set of this processor.
    CParamSet staged;
    // Starting from the live name and category means that copying them back below changes them
    // only if readXml did.
    staged.setName (set->getName());
    staged.setCategory (set->getCategory());

    if (! staged.readXml (text).ok() || ! fitsParameterTable (staged))
        return false;

    // Values are written into the live set's existing value objects, so listeners attached to them
    // stay attached.
    for (int i = 0; i < kNumFilterSlotParams; ++i)
        set->getParamValue ((unsigned int) i)->setValue (staged.getParamValue ((unsigned int) i)->getValue());

    set->setName (staged.getName());
    set->setCategory (staged.getCategory());
    return true;
}

bool KavelFilterSlotProcessor::fitsParameterTable (const CParamSet& set) const
{
    // Checked first, because the loop fetches values by index and uses the pointers without a null
    // test.
    if (set.getNumValues() != kNumFilterSlotParams)
        return false;

    for (int i = 0; i < kNumFilterSlotParams; ++i)
    {
        const auto* value = set.getParamValue ((unsigned int) i);
        const auto v = value->getValue();
        const auto& row = table[(size_t) i];
        bool fits = false;

        // Each id must equal its position, so a set with the right values in another order is
        // refused.
        if (value->getId() != i)
            return false;

        // The branches rely on the parameter order: after Bypass, indices below the first gain are
        // file paths, those below Preset are gains, and what follows Preset falls to the last
        // branch.
        if (i == kSlotParamBypass)
            fits = isWholeNumberWithin (v, 0.0, 1.0);
        else if (i < kSlotParamFirstGain)
            fits = v.isString();
        else if (i < kSlotParamPreset)
            fits = isNumberVar (v) && std::isfinite ((double) v) && (double) v >= (double) row.minimum
                && (double) v <= (double) row.maximum;
        else if (i == kSlotParamPreset)
            fits = isWholeNumberWithin (v, -1.0, kNumFilterSlots - 1);
        else
            fits = isWholeNumberWithin (v, 0.0, (double) row.maximum);

        if (! fits)
            return false;
    }

    return true;
}
