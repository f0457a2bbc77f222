// The numeric text box of the processor panels: one number within a range and
// step, changed by vertical drags, the wheel, typing after a double-click or an
// Alt-click reset; the owner hears of each change by a change message.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The box's own look: the framework's older look with a few menu and combo-box
// colours, and a label drawing that keeps the outline for edited boxes.
class TextSliderLookAndFeel : public juce::LookAndFeel_V1
{
public:
    TextSliderLookAndFeel();

    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    int numDecimalPlaces = 0;
};

// Message thread only. The box knows nothing of parameters: its owner copies
// values in with setValue and reads getValue when the box sends its change
// message (after Return, Escape, editor focus loss, every drag event, every wheel
// step and an Alt-click reset).
class TextBoxSlider : public juce::Label,
                      public juce::ChangeBroadcaster
{
public:
    explicit TextBoxSlider (const juce::String& componentName);
    ~TextBoxSlider() override;

    // An interval of 0 makes the box continuous (no grid).
    void setRange (double newMinimum, double newMaximum, double newInterval);
    // Clamps and snaps; a value that is not a number leaves the box as it was.
    // Never sends the change message.
    void setValue (double newValue, bool updateText, bool synchronous);
    double getValue() const noexcept { return value; }
    void updateText();

    juce::String getTextFromValue (double v) const;
    // Leading blanks skipped, cut at the first character that is not a digit, a
    // point or a minus sign; no number reads 0.
    static double getValueFromText (const juce::String& text);
    void updateValueFromText (bool force, bool refreshText);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent&) override {}
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;

    // Owners write these directly after setRange.
    double value = 0.0;
    double minimum = 0.0;
    double maximum = 127.0;
    double interval = 1.0;
    double defaultValue = 0.0;
    double dragValue = 0.0;
    int numDecimalPlaces = 0;
    int lastMouseY = 0;
    TextSliderLookAndFeel lookAndFeel;

private:
    double snap (double v) const noexcept;
    // The step of one drag or wheel unit: the interval, or a hundredth of the
    // range for a continuous box.
    double stepSize() const noexcept;
    void showValueUnlessEditing();
    bool acceptsMouse() const { return isEnabled() && maximum > minimum; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextBoxSlider)
};
