// The headphone editor's panel (380 x 340): the on/off switch, a gain slider for
// the selected slot, slots whose filters come from the ten room presets in the
// headphone preset folder, and per slot a gain box.
#pragma once

#include "processors/KavelLookAndFeel.h"
#include "processors/TextBoxSlider.h"

#include <array>
#include <memory>

class CParamSet;
class KavelVYKEAudioProcessorEditor;

// Message thread only. Slots are indexes 0..3; "Preset" holds the selected one.
class KavelVYKEPanelComponent : public juce::Component,
                                public juce::Value::Listener,
                                public juce::ChangeListener,
                                public juce::Button::Listener,
                                public juce::Slider::Listener,
                                public juce::ComboBox::Listener
{
public:
    KavelVYKEPanelComponent();
    // Ends the panel's value registrations.
    ~KavelVYKEPanelComponent() override;

    // Connects the panel (once, right after the editor added it) and brings the
    // controls to the set's state.
    void setup (KavelVYKEAudioProcessorEditor* editor, CParamSet* params);

    // Selector, captions, "Preset" and slider of slot index 0..3; a slot whose
    // stored name is an existing file's absolute path becomes the processor's
    // active filter.
    void selectSlot (int slot);
    // Takes the ".cef" file of preset item 1..10 for slot index 1..3 when it
    // exists in the headphone preset folder.
    void loadFilterForSlot (int slot, int itemId);
    void toggleBypass();
    void initGainBoxes();
    void initFilterNames();

    // The folder of the ".cef" files: the application-data folder +
    // "Kavelworks/HP Presets".
    static juce::File getPresetFolder();

    void mouseDown (const juce::MouseEvent&) override {}
    void paint (juce::Graphics&) override;
    void resized() override;
    void valueChanged (juce::Value&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void buttonClicked (juce::Button*) override;
    void sliderValueChanged (juce::Slider*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    // The controls, for the editor's tests.
    juce::ImageButton& getEnableButton() const noexcept { return *m_enableButton; }
    juce::ImageButton& getSlotButton (int slot) const noexcept { return *slotButtons()[(size_t) slot]; }
    juce::TextButton& getFilterButton (int slot) const noexcept { return *filterButtons()[(size_t) slot]; }
    TextBoxSlider& getGainBox (int slot) const noexcept { return *gainBoxes()[(size_t) slot]; }
    juce::Slider& getGainSlider() const noexcept { return *m_gainSlider; }
    // The preset box of slot index 1..3.
    juce::ComboBox& getPresetBox (int slot) const noexcept { return *presetBoxes()[(size_t) slot - 1]; }

private:
    std::array<juce::ImageButton*, 4> slotButtons() const noexcept;
    std::array<juce::TextButton*, 4> filterButtons() const noexcept;
    std::array<TextBoxSlider*, 4> gainBoxes() const noexcept;
    std::array<juce::ComboBox*, 3> presetBoxes() const noexcept;
    int readPreset() const;
    class KavelVYKEAudioProcessor* getProcessor() const;

    KavelVYKEAudioProcessorEditor* m_editor = nullptr;
    CParamSet* m_params = nullptr;
    // The filter buttons' look; outlives every child.
    KavelLookAndFeelZPH m_lookAndFeel;

    std::unique_ptr<juce::TextButton> m_filterButton3, m_filterButton2;
    std::unique_ptr<juce::ImageButton> m_enableButton, m_slotButton1;
    std::unique_ptr<TextBoxSlider> m_filterGain4;
    std::unique_ptr<juce::TextButton> m_filterButton1;
    std::unique_ptr<juce::Label> m_label;
    std::unique_ptr<juce::Slider> m_gainSlider;
    std::unique_ptr<juce::ImageButton> m_slotButton2, m_slotButton3;
    std::unique_ptr<juce::TextButton> m_filterButton4;
    std::unique_ptr<TextBoxSlider> m_filterGain1, m_filterGain2, m_filterGain3;
    std::unique_ptr<juce::ImageButton> m_slotButton4;
    std::unique_ptr<juce::ComboBox> m_presetBox2, m_presetBox3, m_presetBox4;
    juce::Image m_logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelVYKEPanelComponent)
};
