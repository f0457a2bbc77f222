// The room-correction editor: a black frame around the four-slot panel (panel
// numbers other than 0) or the three-slot panel (0), and the user preset files.
#pragma once

#include "engine/CKavelProcessor.h"
#include "processors/KavelEQ_2_LookAndFeel.h"

#include <functional>
#include <memory>

class KavelZPHAudioProcessor;
class KavelZPHPanelComponent;
class KavelZPHPanelComponent2;

// Message thread only.
class KavelZPHAudioProcessorEditor : public CKavelProcessorEditor
{
public:
    explicit KavelZPHAudioProcessorEditor (KavelZPHAudioProcessor* processor);
    ~KavelZPHAudioProcessorEditor() override;

    // Replaces the panel: the three-slot panel and 450 x 140 for 0, the
    // four-slot panel and 340 x 340 otherwise. Always true.
    bool showPanel (int panelNumber) override;
    int getCurrentPanel() const noexcept { return currentPanel; }

    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    // "Select Preset File" in the user preset folder: a file that holds this
    // processor's 11 values replaces them all; with a preset set at `slot`, that
    // set takes them too and "Preset" becomes `slot`. Any other file is refused
    // with a warning and nothing changes. `done` hears whether it was loaded.
    void loadPresetFromFile (int slot, std::function<void (bool loaded)> done = {});
    // "Save Preset" in the user preset folder, as the equaliser saves.
    void savePresetToFile();
    void savePresetToFile (int) { savePresetToFile(); }

    KavelZPHPanelComponent* getPanel() const noexcept { return panel.get(); }
    KavelZPHPanelComponent2* getPanel2() const noexcept { return panel2.get(); }

private:
    KavelZPHAudioProcessor& processor;
    CParamSet* params;
    // The editors' own look, though nothing uses it.
    KavelEQ_2_LookAndFeel lookAndFeel;
    std::unique_ptr<KavelZPHPanelComponent> panel;
    std::unique_ptr<KavelZPHPanelComponent2> panel2;
    int currentPanel = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelZPHAudioProcessorEditor)
};
