// The equaliser's editor and its preset-file dialogs.
#include "processors/KWMEQAudioProcessorEditor.h"

#include "engine/CParamSet.h"
#include "processors/EQPresets.h"
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KWMEQPanelComponent.h"

// Hosts the equaliser's single panel and runs the two preset-file dialogs. The panel is sized
// before it is initialised with this editor and the parameter set. A chosen file goes through
// EQPresets into the processor, and the caller hears true only when the result is loaded.
KWMEQAudioProcessorEditor::KWMEQAudioProcessorEditor (KWMEQAudioProcessor& eq)
    : CKavelProcessorEditor (&eq),
      equaliser (eq),
      params (eq.getParamSet())
{
    setSize (1024, 600);
    panel = std::make_unique<KWMEQPanelComponent>();
    addAndMakeVisible (*panel);
    panel->setBounds (0, 0, 832, 576);
    panel->initialise (this, params);
}

KWMEQAudioProcessorEditor::~KWMEQAudioProcessorEditor()
{
    panel.reset();
}

void KWMEQAudioProcessorEditor::loadCustomPresetFromFile (std::function<void (bool)> done)
{
    // Bypass as it was before the dialog: the file's own Bypass is not taken.
    auto* bypass = params != nullptr ? params->getParamValue (kEQParamBypass) : nullptr;
    const bool bypassBefore = bypass != nullptr && (bool) bypass->getValue();
    auto& eq = equaliser;

    // The callback captures the processor itself through eq, not the local name, so it remains
    // valid after this function returns.
    EQPresets::askForUserPresetFile (*this, [&eq, bypassBefore, done] (const juce::File& chosen) {
        const auto result = EQPresets::loadCustomPresetFromFile (eq, chosen, bypassBefore);

        if (done)
            done (result == EQPresets::LoadResult::loaded);
    });
}

void KWMEQAudioProcessorEditor::savePresetToFile (std::function<void()> saved)
{
    if (params != nullptr)
        EQPresets::askToSaveUserPreset (*this, *params, std::move (saved));
}
