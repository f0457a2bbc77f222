// Fuzz target: loading a user's ".eqp" preset file into the equaliser, as
// "Open a Custom Preset" does: the file's text, its values and their ranges.
#include "fuzz/FuzzSupport.h"
#include "processors/EQPresets.h"
#include "processors/KWMEQAudioProcessor.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseOnce();
    static const bool quiet = (EQPresets::setWarningHandler ([] (const juce::String&, const juce::String&) {}), true);
    juce::ignoreUnused (quiet);
    static auto& equaliser = *new KWMEQAudioProcessor();
    static const juce::TemporaryFile preset (".eqp");
    if (! preset.getFile().replaceWithData (data, size))
        abort();
    EQPresets::loadPresetFromFile (equaliser, preset.getFile(), false);
    return 0;
}
