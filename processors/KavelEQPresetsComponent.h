// The equaliser editor's preset picker: sixteen round buttons in two columns
// with the factory presets' names; slot 15 is the custom slot.
#pragma once

#include "processors/KavelLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class CParamSet;
class KWMEQAudioProcessor;

// Message thread only.
class KavelEQPresetsComponent : public juce::Component,
                                public juce::Value::Listener,
                                public juce::ChangeListener,
                                public juce::Button::Listener
{
public:
    static constexpr int numSlots = 16;

    KavelEQPresetsComponent();
    ~KavelEQPresetsComponent() override;

    // Binds the picker: re-reads the factory list, names the slots and lights
    // the slot of the equaliser's current Preset without applying it again, so
    // edits made since it was applied survive. A preset whose bands were
    // changed is shown unlit and marked "(edited)"; a click applies it again.
    void setUp (KWMEQAudioProcessor* equaliser, CParamSet* params);

    // Applies a factory preset (ranges and Bypass kept), lights its slot and
    // stores it in kEQPreset.
    void selectPreset (int slot);
    void selectPresetIfChanged (int n);
    void setPresetLabel (int slot, const juce::String& text);
    // The equaliser's values were just saved as a preset file under the set's
    // name: while they stay so, the lit slot's label shows that name instead of
    // the factory preset's marked "(edited)".
    void showSaved();

    int getSelectedPreset() const noexcept { return selectedPreset; }
    juce::Button& getButton (int slot) noexcept { return *presetButtons[(size_t) slot]; }
    juce::Label& getLabel (int slot) noexcept { return *presetLabels[(size_t) slot]; }

    void mouseDown (const juce::MouseEvent&) override {}
    void paint (juce::Graphics&) override {}
    void resized() override;
    void valueChanged (juce::Value& value) override;
    // The equaliser's values changed.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { showWhetherEdited(); }
    void buttonClicked (juce::Button* button) override;

private:
    void lightSlot (int slot);
    void showWhetherEdited();
    void stopListening();

    KWMEQAudioProcessor* equaliser = nullptr;
    CParamSet* params = nullptr;
    KavelLookAndFeelEQ lookAndFeel;
    // No slot is lit before setUp.
    int selectedPreset = -1;
    std::array<std::unique_ptr<juce::ImageButton>, numSlots> presetButtons;
    std::array<std::unique_ptr<juce::Label>, numSlots> presetLabels;
    // The values last saved as a preset file, with their name; null before.
    std::unique_ptr<CParamSet> savedValues;
};
