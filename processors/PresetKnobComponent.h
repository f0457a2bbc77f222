// A rotary preset selector for the equaliser: a knob over a round backdrop with
// the sixteen factory presets' names around it, each name a click area.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class CParamSet;
class KWMEQAudioProcessor;

// Message thread only. Listens to its knob, its click areas and the
// equaliser's Preset value from construction to destruction.
class PresetKnobComponent : public juce::Component,
                            public juce::Value::Listener,
                            public juce::Slider::Listener,
                            public juce::Button::Listener
{
public:
    static constexpr int numPresets = 16;

    PresetKnobComponent (KWMEQAudioProcessor* equaliser, CParamSet* params);
    ~PresetKnobComponent() override;

    // Applies factory preset trunc(index) (ranges and Bypass kept) and turns
    // the knob to `index`; without such a preset only the knob turns.
    void selectPreset (double index);
    void selectPreset (int index) { selectPreset ((double) index); }
    void setPresetLabel (int index, const juce::String& name);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueChanged (juce::Value& v) override;
    void sliderValueChanged (juce::Slider* s) override;
    void buttonClicked (juce::Button* b) override;

    juce::Slider& getKnob() noexcept { return *knob; }
    juce::Button& getPresetButton (int index) noexcept { return *presetButtons[(size_t) index]; }
    juce::Label& getPresetLabel (int index) noexcept { return *presetLabels[(size_t) index]; }

    bool fullOpacity = true;
    bool smallKnob = false;

private:
    KWMEQAudioProcessor* equaliser;
    CParamSet* paramSet;
    std::unique_ptr<juce::Slider> knob;
    std::array<std::unique_ptr<juce::Label>, numPresets> presetLabels;
    std::array<std::unique_ptr<juce::Button>, numPresets> presetButtons;
    juce::Image background;
};
