// The room-correction editor and its user preset files.
#include "processors/KavelZPHAudioProcessorEditor.h"

#include "engine/CParamSet.h"
#include "processors/EQPresets.h"
#include "processors/KavelZPHAudioProcessor.h"
#include "processors/KavelZPHPanelComponent.h"
#include "processors/KavelZPHPanelComponent2.h"

// Hosts one room-correction panel at a time and carries user preset files into and out of the
// processor's parameter set. No panel exists after construction: showPanel has to be called, as
// the processor's createEditor does, and it adds the panel as a child before binding it to the
// set. Loading happens in a callback that works on the processor, and the panel hears of new
// values through the set it follows.
KavelZPHAudioProcessorEditor::KavelZPHAudioProcessorEditor (KavelZPHAudioProcessor* owner)
    : CKavelProcessorEditor (owner),
      processor (*owner),
      params (owner->getParamSet())
{
    attachToParamSet();
    setSize (450, 450);
}

KavelZPHAudioProcessorEditor::~KavelZPHAudioProcessorEditor()
{
    panel.reset();
    panel2.reset();
}

bool KavelZPHAudioProcessorEditor::showPanel (int panelNumber)
{
    // The old panel goes first, so its destructor has stopped following the set before the next
    // panel starts to.
    panel.reset();
    panel2.reset();
    currentPanel = panelNumber;

    if (panelNumber != 0)
    {
        panel2 = std::make_unique<KavelZPHPanelComponent2>();
        addAndMakeVisible (*panel2);
        panel2->setParameters (this, params);
        setSize (340, 340);
    }
    else
    {
        panel = std::make_unique<KavelZPHPanelComponent>();
        addAndMakeVisible (*panel);
        panel->setParameters (this, params);
        setSize (450, 140);
    }

    return true;
}

void KavelZPHAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

void KavelZPHAudioProcessorEditor::loadPresetFromFile (int slot, std::function<void (bool)> done)
{
    // The callback captures the processor, not the editor, so it reads no editor member when the
    // choice arrives; the processor must still exist then.
    auto& zph = processor;

    EQPresets::askForUserPresetFile (*this, [&zph, slot, done] (const juce::File& chosen) {
        juce::String text;
        bool loaded = false;
        const auto read = EQPresets::readUserPresetText (chosen, text);

        if (read == EQPresets::LoadResult::loaded && ! zph.applyParamSetText (text))
            EQPresets::showWarning ("Error", "The selected file is not a valid Preset File: \n" + chosen.getFileName());
        else if (read == EQPresets::LoadResult::loaded)
        {
            loaded = true;
            auto& presets = zph.getPresets();

            if (juce::isPositiveAndBelow (slot, (int) presets.size()) && presets[(size_t) slot] != nullptr)
            {
                // A second set parses the same text, so a missing name can be filled from the file
                // name before the values reach the slot's entry.
                CParamSet copy (&zph);
                copy.readXml (text);

                if (copy.getName().isEmpty())
                    copy.setName (chosen.getFileNameWithoutExtension());

                copy.copyValuesTo (*presets[(size_t) slot]);
                // Comes after the load, so `slot` replaces the selection the file brought: with
                // slot 2 and a file holding 0, "Preset" ends as 2.
                zph.getParamSet()->getParamValue (kSlotParamPreset)->setValue (slot);
            }
        }

        if (done)
            done (loaded);
    });
}

void KavelZPHAudioProcessorEditor::savePresetToFile()
{
    if (params != nullptr)
        EQPresets::askToSaveUserPreset (*this, *params);
}
