// What the two room-correction panels share: the switch, four slots of name
// button, slot key and gain box, the filter file chooser, and following the
// processor's Bypass, gains and "Preset".
#pragma once

#include "processors/KavelLookAndFeel.h"
#include "processors/TextBoxSlider.h"

#include <array>
#include <memory>

class CParamSet;
class KavelZPHAudioProcessorEditor;

// Message thread only. "Preset" holds the selected slot as 0..3; slots are
// numbered 1..4 in the panels' operations.
class KavelZPHPanelBase : public juce::Component,
                          public juce::Value::Listener,
                          public juce::ChangeListener,
                          public juce::Button::Listener
{
public:
    // Ends the panel's value registrations.
    ~KavelZPHPanelBase() override;

    // Connects the panel to the editor and the processor's set (once, right
    // after the editor added it) and brings every control to the set's state.
    void setParameters (KavelZPHAudioProcessorEditor* editor, CParamSet* params);

    // Asks for a ".filter" file for slot index 0..3 and stores its full path.
    // The chooser starts at the slot's stored file when that is an existing
    // file's absolute path, otherwise in the default filter folder.
    void chooseFilterFile (int slotIndex);
    // Flips "Bypass" (stored as a bool).
    void toggleBypass();
    // Makes slot 1..4 the selected one as the panel shows it.
    virtual void selectSlot (int slot) = 0;

    // Index 0 is the switch (on: 1.0), 5..8 the gain boxes; others do nothing / 0.
    void setControlValue (int index, double value);
    double getControlValue (int index) const;

    // Name buttons of the stored names that end in "filter".
    void updateFilterNames();
    // The gain boxes take their values' ranges and values.
    void initGainBoxes();

    void mouseDown (const juce::MouseEvent&) override {}
    void valueChanged (juce::Value& value) override;

    // "zPH Measure/Filters" in the documents folder.
    static juce::File getDefaultFilterFolder();

    // The controls, for the editor's tests.
    juce::ImageButton& getBypassSwitch() const noexcept { return *bypassSwitch; }
    juce::ImageButton& getSlotButton (int slot) const noexcept { return *slotButtons[(size_t) slot - 1]; }
    juce::TextButton& getNameButton (int slot) const noexcept { return *nameButtons[(size_t) slot - 1]; }
    TextBoxSlider& getGainBox (int slot) const noexcept { return *gainBoxes[(size_t) slot - 1]; }

protected:
    // `emptyName` is what a name button reads before a filter is shown.
    explicit KavelZPHPanelBase (const juce::String& emptyName);

    // Step of setParameters: the key of the slot that "Preset" (0..3) names is
    // lit and the slot selected.
    void selectStoredSlot (int preset);
    // A gain value of slot 1..4 changed to `x` (its box already shows it).
    virtual void gainValueChanged (int slot, double x) = 0;
    // "Preset" changed to `x`.
    virtual void presetValueChanged (double x) = 0;

    // Each creates a child, adds it visible and returns it; the derived panel
    // calls them in its construction order.
    juce::TextButton& makeNameButton (int slot, juce::uint32 onButtonColour, juce::uint32 offTextColour);
    juce::ImageButton& makeBypassSwitch();
    juce::ImageButton& makeSlotButton (int slot);
    TextBoxSlider& makeGainBox (int slot);

    std::array<juce::TextButton*, 4> nameButtonPointers() const noexcept;
    std::array<TextBoxSlider*, 4> gainBoxPointers() const noexcept;
    int readPreset() const;

    KavelZPHAudioProcessorEditor* editor = nullptr;
    CParamSet* params = nullptr;
    // The four-slot panel's look for its name buttons; outlives every child.
    KavelLookAndFeelZPH lookAndFeel;
    std::unique_ptr<juce::ImageButton> bypassSwitch;
    std::array<std::unique_ptr<juce::ImageButton>, 4> slotButtons;
    std::array<std::unique_ptr<juce::TextButton>, 4> nameButtons;
    std::array<std::unique_ptr<TextBoxSlider>, 4> gainBoxes;

private:
    const juce::String emptyName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelZPHPanelBase)
};
