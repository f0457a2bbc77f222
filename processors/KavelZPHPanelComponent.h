// The room-correction editor's three-slot panel (340 x 110) under the title
// "ROOM CORRECTION": per slot a numbered key, a gain box and a name button that
// opens the file chooser; the fourth slot's controls lie off the panel.
#pragma once

#include "processors/KavelZPHPanelBase.h"

// Message thread only.
class KavelZPHPanelComponent : public KavelZPHPanelBase
{
public:
    KavelZPHPanelComponent();
    ~KavelZPHPanelComponent() override;

    // Lights key 1..3 (slot 4 has no visible key) and colours its name; the slot
    // becomes "Preset" only when its filter file exists.
    void selectSlot (int slot) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

protected:
    void gainValueChanged (int, double) override {}
    void presetValueChanged (double x) override;

private:
    std::unique_ptr<juce::Label> versionLabel, slotLabel4, titleLabel;
    juce::Image gainPlateImage, namePlateImage, pictogramImage, logoImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelZPHPanelComponent)
};
