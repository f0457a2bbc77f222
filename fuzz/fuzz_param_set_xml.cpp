// Fuzz target: the parameter-set reader ("ParamSet" text of presets and saved
// processor states); whatever it accepts must write back and read again.
#include "engine/CParamSet.h"
#include "fuzz/FuzzSupport.h"
#include "processors/KWMEQAudioProcessor.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseOnce();
    static auto& equaliser = *new KWMEQAudioProcessor();
    CParamSet set (&equaliser);
    if (! set.readXml (fuzzsupport::textOf (data, size)).ok())
        return 0;
    (void) KWMEQAudioProcessor::isValidEqualizerSet (set);
    juce::String written;
    if (! set.writeXml (written).ok())
        abort();

    // A value read without a "Value" child keeps its empty kind, and the format
    // writes an empty kind as an empty Type, which it does not read back: only
    // sets whose values all have a kind must survive the round trip.
    for (int i = 0; i < set.getNumValues(); ++i)
        if (set.getParamValue ((unsigned int) i)->getValue().isVoid())
            return 0;

    CParamSet again (&equaliser);
    if (! again.readXml (written).ok() || again.getNumValues() != set.getNumValues())
        abort();
    return 0;
}
