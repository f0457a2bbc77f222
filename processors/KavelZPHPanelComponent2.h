// The room-correction editor's four-slot panel (340 x 340): the switch, a gain
// slider for the selected slot, and per slot a marker, the filter's name, a
// gain box and an "OPEN" button.
#pragma once

#include "processors/KavelZPHPanelBase.h"

// Message thread only.
class KavelZPHPanelComponent2 : public KavelZPHPanelBase,
                                public juce::Slider::Listener
{
public:
    KavelZPHPanelComponent2();
    ~KavelZPHPanelComponent2() override;

    // Marker and captions of slot 1..4, "Preset" n - 1, the stored kZPHPreset,
    // and the slider at the slot's gain.
    void selectSlot (int slot) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void sliderValueChanged (juce::Slider*) override;

    juce::Slider& getGainSlider() const noexcept { return *gainSlider; }
    juce::ImageButton& getOpenButton (int slot) const noexcept { return *openButtons[(size_t) slot - 1]; }

protected:
    void gainValueChanged (int slot, double x) override;
    void presetValueChanged (double x) override;

private:
    std::unique_ptr<juce::Slider> gainSlider;
    std::array<std::unique_ptr<juce::ImageButton>, 4> openButtons;
    juce::Image logoImage, pictogramImage, productLogoImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelZPHPanelComponent2)
};
