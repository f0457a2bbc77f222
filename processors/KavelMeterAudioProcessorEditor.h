// The output stage's editor: one of its panels at a time, the compact one from
// the start.
#pragma once

#include "engine/CKavelProcessor.h"

#include <memory>

class KavelMeterAudioProcessor;
class KavelMeterPanelComponent;
class KavelMeterPanelComponent1;
class KavelMeterPanelComponent2;

// Message thread only.
class KavelMeterAudioProcessorEditor : public CKavelProcessorEditor
{
public:
    explicit KavelMeterAudioProcessorEditor (KavelMeterAudioProcessor& processor);
    ~KavelMeterAudioProcessorEditor() override;

    void paint (juce::Graphics&) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    // 0 the compact panel (390 x 110), 1 the tall gain panel and 3 the volume
    // panel (198 x 505); any other id leaves the editor without a panel and
    // answers false.
    bool showPanel (int id) override;

    int getCurrentPanelId() const noexcept { return currentPanelId; }
    juce::Component* getPanel() const noexcept;

private:
    void adopt (juce::Component& panel);

    KavelMeterAudioProcessor& meterProcessor;
    int currentPanelId = 0;
    std::unique_ptr<KavelMeterPanelComponent> panel0;
    std::unique_ptr<KavelMeterPanelComponent2> panel2;
    std::unique_ptr<KavelMeterPanelComponent1> panel1;
    CParamSet* params = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelMeterAudioProcessorEditor)
};
