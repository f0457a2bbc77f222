// The equaliser editor's panel: the enable switch, the preset picker with Open
// and Save, the response plot and, per band, a filter-type box and four numeric
// boxes, all following the equaliser's parameters.
#pragma once

#include "processors/KavelEQPresetsComponent.h"
#include "processors/TextBoxSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class CParamSet;
class KWDragPanelController;
class KWMEQAudioProcessorEditor;

// Message thread only.
class KWMEQPanelComponent : public juce::Component,
                            public juce::Value::Listener,
                            public juce::ChangeListener,
                            public juce::Button::Listener,
                            public juce::ComboBox::Listener,
                            private juce::Timer
{
public:
    // Control numbers: 0 the switch, 4-7 order, 8-11 frequency, 12-15 boost,
    // 16-19 Q boxes of bands 1-4.
    enum Control
    {
        kEnableControl = 0,
        kFirstOrderControl = 4,
        kFirstFreqControl = 8,
        kFirstBoostControl = 12,
        kFirstQControl = 16
    };

    static const std::array<juce::Colour, 4> bandColours;

    KWMEQPanelComponent();
    ~KWMEQPanelComponent() override;

    void initialise (KWMEQAudioProcessorEditor* editor, CParamSet* params);
    void updateRanges();
    void fillFilterLists();
    void setControlValue (int control, double value);
    double getControlValue (int control) const;
    void openUserPreset();
    void saveUserPreset();
    void setDetailsHidden (bool hidden);

    void mouseDown (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueChanged (juce::Value& value) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    // For tests and the editor.
    TextBoxSlider* getBox (int control) const;
    juce::ComboBox& getFilterTypeBox (int band) noexcept { return *filterTypeBoxes[(size_t) band]; }
    juce::Button& getEnableButton() noexcept { return *enableButton; }
    juce::Button& getOpenButton() noexcept { return *openButton; }
    juce::Button& getSaveButton() noexcept { return *saveButton; }
    KavelEQPresetsComponent& getPresetPicker() noexcept { return *presetPicker; }
    KWDragPanelController* getPlotController() const noexcept { return plotController.get(); }
    // The scales' marks, in the order of the plot's frequency and level marks.
    const juce::Label& getFrequencyMark (int i) const { return *frequencyMarks[(size_t) i]; }
    const juce::Label& getLevelMark (int i) const { return *levelMarks[(size_t) i]; }

private:
    // The parameter a control number writes; -1 for none.
    static int parameterOfControl (int control);
    // Whether DSD over PCM or bypass mode holds the equaliser off.
    static bool isHeldOff();
    // The switch, the boxes' frequency range: follows the settings and the
    // prepared rate, which send no notification.
    void timerCallback() override;
    void showSwitch();
    void placeMarks();
    juce::Label& addLabel (const juce::String& text, const juce::String& typeface, float height,
                           juce::Justification justification, const juce::String& tooltip = {});

    KWMEQAudioProcessorEditor* editor = nullptr;
    CParamSet* params = nullptr;
    std::unique_ptr<KWDragPanelController> plotController;
    bool detailsHidden = false;
    bool laidOut = false;
    double freqMaximum = 0.0;

    std::unique_ptr<KavelEQPresetsComponent> presetPicker;
    std::unique_ptr<juce::ImageButton> enableButton;
    std::array<std::unique_ptr<juce::ComboBox>, 4> filterTypeBoxes;
    std::unique_ptr<juce::ImageButton> presetButtonFour, presetButtonFive;
    std::array<std::array<juce::Label*, 4>, 4> captions {}; // [band][Freq, Boost, Order, Q]
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::array<juce::Label*, 6> frequencyMarks {};
    std::array<juce::Label*, 5> levelMarks {};
    std::unique_ptr<juce::ImageButton> detailsButton, saveButton, openButton;
    juce::Label* customLabel = nullptr;
    // [kind][band]: order, Q, frequency, boost.
    std::array<std::array<std::unique_ptr<TextBoxSlider>, 4>, 4> boxes;
    juce::Viewport viewport { "new viewport" };
    juce::Label* titleLabel = nullptr;
    std::array<juce::Label*, 4> typeCaptions {};
    juce::Image backgroundImage;
};
