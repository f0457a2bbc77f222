// The headphone editor: a black frame around the headphone panel.
#pragma once

#include "engine/CKavelProcessor.h"
#include "processors/KavelEQ_2_LookAndFeel.h"

#include <memory>

class KavelVYKEAudioProcessor;
class KavelVYKEPanelComponent;

// Message thread only.
class KavelVYKEAudioProcessorEditor : public CKavelProcessorEditor
{
public:
    explicit KavelVYKEAudioProcessorEditor (KavelVYKEAudioProcessor* processor);
    ~KavelVYKEAudioProcessorEditor() override;

    // A new headphone panel whatever the number; the editor takes the panel's
    // 380 x 340. Always true.
    bool showPanel (int panelNumber) override;
    int getCurrentPanel() const noexcept { return currentPanel; }

    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    KavelVYKEPanelComponent* getPanel() const noexcept { return panel.get(); }

private:
    CParamSet* params;
    KavelEQ_2_LookAndFeel lookAndFeel;
    std::unique_ptr<KavelVYKEPanelComponent> panel;
    int currentPanel = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelVYKEAudioProcessorEditor)
};
