// The output stage's panels: a "Main Gain" (or "Main Volume") slider beside two
// level meters fed from the output stage's readings.
#pragma once

#include "processors/KavelLookAndFeel.h"
#include "processors/KavelMeterComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

class CParamSet;
class KavelMeterAudioProcessor;
class KavelMeterAudioProcessorEditor;

// What the three panels share: following "Gain" with the slider, writing the
// slider to "Gain" and kMainGain, feeding the meters on the panel's timer.
// Message thread only.
class KavelMeterPanelBase : public juce::Component,
                            public juce::Timer,
                            public juce::Value::Listener,
                            public juce::Slider::Listener
{
public:
    ~KavelMeterPanelBase() override;

    // Starts following "Gain"; the slider shows its value at once.
    void setUp (KavelMeterAudioProcessorEditor* editor, KavelMeterAudioProcessor* processor, CParamSet* params);

    void timerCallback() override;
    // "Gain" moved elsewhere: the slider follows, clamped to its range, without
    // writing back; a value that is no number is ignored.
    void valueChanged (juce::Value& value) override;
    void sliderValueChanged (juce::Slider* slider) override;

    juce::Slider& getSlider() noexcept { return slider; }
    KavelMeterComponent& getMeter (int index) noexcept { return index == 0 ? meter1 : meter2; }

protected:
    KavelMeterPanelBase (const juce::String& sliderName, const juce::String& tooltip, juce::Slider::SliderStyle style,
                         int meterStyle, int numSegments, int separatorThickness);
    void stopFollowing();
    void placeMeters (juce::Rectangle<int> first, juce::Rectangle<int> second);

    KavelMeterAudioProcessorEditor* editor = nullptr;
    KavelMeterAudioProcessor* processor = nullptr;
    CParamSet* params = nullptr;
    juce::Slider slider;
    KavelMeterComponent meter1, meter2;
};

// Panel 0: the compact panel, a horizontal "Main Gain" slider under two
// horizontal meters in a frame. 280 x 100.
class KavelMeterPanelComponent : public KavelMeterPanelBase
{
public:
    KavelMeterPanelComponent();
    ~KavelMeterPanelComponent() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    // Held, as the panel's own look, though no child uses it.
    KavelLookAndFeelMeter meterLook;
    juce::Image frameImage;
};

// The narrow "Main Volume" panel with two segmented vertical meters. 90 x 500.
class KavelMeterPanelComponent1 : public KavelMeterPanelBase
{
public:
    KavelMeterPanelComponent1();
    ~KavelMeterPanelComponent1() override;

    void resized() override;
    void paint (juce::Graphics&) override {}
};

// The tall "Main Gain" panel over a background picture. 198 x 505.
class KavelMeterPanelComponent2 : public KavelMeterPanelBase
{
public:
    KavelMeterPanelComponent2();
    ~KavelMeterPanelComponent2() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    juce::Image backgroundImage;
};

// A small "Main Gain" panel: the slider under two meters, which lie in a frame
// above it or stand upright to the right of it. The editor offers it as no
// panel of its own; whoever shows it sets it up as the editor does the others.
// 270 x 80 with horizontal meters, 345 x 190 with vertical ones.
class KavelMeterPanelComponent3 : public KavelMeterPanelBase
{
public:
    explicit KavelMeterPanelComponent3 (bool verticalMeters = false);
    ~KavelMeterPanelComponent3() override;

    bool hasVerticalMeters() const noexcept { return verticalMeters; }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    const bool verticalMeters;
    juce::Image frameImage;
};
