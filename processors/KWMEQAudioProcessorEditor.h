// The equaliser's editor: its one panel and the user preset dialogs.
#pragma once

#include "engine/CKavelProcessor.h"
#include "processors/KavelEQ_2_LookAndFeel.h"

#include <functional>
#include <memory>

class KWMEQAudioProcessor;
class KWMEQPanelComponent;

// Message thread only.
class KWMEQAudioProcessorEditor : public CKavelProcessorEditor
{
public:
    explicit KWMEQAudioProcessorEditor (KWMEQAudioProcessor& equaliser);
    ~KWMEQAudioProcessorEditor() override;

    void paint (juce::Graphics&) override {}
    bool showPanel (int) override { return true; }
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    KWMEQAudioProcessor& getEqualiser() const noexcept { return equaliser; }
    KWMEQPanelComponent& getPanel() const noexcept { return *panel; }

    // "Select Preset File" in the user preset folder; a chosen file goes into
    // the equaliser and the custom slot. `done` hears whether it was loaded; an
    // editor closed before the answer does nothing.
    void loadCustomPresetFromFile (std::function<void (bool loaded)> done = {});
    // "Save Preset" in the user preset folder (made when missing); `saved` hears
    // of a file written.
    void savePresetToFile (std::function<void()> saved = {});

private:
    KWMEQAudioProcessor& equaliser;
    CParamSet* params;
    // Held as the editors' own look, though nothing uses it.
    KavelEQ_2_LookAndFeel lookAndFeel;
    std::unique_ptr<KWMEQPanelComponent> panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KWMEQAudioProcessorEditor)
};
