// The processor panels' numeric text box and its look.
#include "processors/TextBoxSlider.h"

#include <cmath>
#include <limits>

namespace
{
// Drags of this many pixels or more within one event move half the range.
constexpr int kMaxDragPixels = 66;
constexpr double kDragScale = (double) (kMaxDragPixels * kMaxDragPixels);
// Decimals counted on the interval at this resolution (7 places).
constexpr double kDecimalResolution = 10000000.0;
// A continuous box shows this many decimals.
constexpr int kContinuousDecimals = 2;

int decimalsOfInterval (double newInterval)
{
    if (newInterval == 0.0 || ! std::isfinite (newInterval))
        return kContinuousDecimals;

    // Rounded, not truncated: 0.3 reads 2999999.99... at this resolution.
    auto n = std::llabs (std::llround (newInterval * kDecimalResolution));
    int places = 7;

    while (places > 0 && n % 10 == 0)
    {
        n /= 10;
        --places;
    }

    return places;
}
} // namespace

//==============================================================================
TextSliderLookAndFeel::TextSliderLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff747474));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffffffff));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0xff000000));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffff));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x99444444));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xffffffff));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff202020));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xffe0e0e0));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xffa4a4a4));
    setColour (juce::ComboBox::buttonColourId, juce::Colour (0xff909090));
}

void TextSliderLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (getLabelFont (label));
        LookAndFeel_V2::drawLabel (g, label);

        // With the panels' transparent outline this second text leaves no mark.
        g.drawFittedText (juce::String (label.getText().getDoubleValue(), numDecimalPlaces), label.getLocalBounds(),
                          juce::Justification::centred, 2, 0.0f);
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds().toFloat(), 1.0f);
}

//==============================================================================
TextBoxSlider::TextBoxSlider (const juce::String& componentName)
    : juce::Label (componentName, "0")
{
    setRepaintsOnMouseActivity (true);
    setEditable (false, false, false);
}

TextBoxSlider::~TextBoxSlider()
{
    setLookAndFeel (nullptr);
}

void TextBoxSlider::setRange (double newMinimum, double newMaximum, double newInterval)
{
    interval = std::isfinite (newInterval) ? std::abs (newInterval) : 0.0;
    numDecimalPlaces = decimalsOfInterval (interval);
    minimum = newMinimum;
    maximum = newMaximum;
    // Re-applied so that the value is clamped and snapped to the new range.
    setValue (value, false, false);
    updateText();
}

double TextBoxSlider::snap (double v) const noexcept
{
    if (minimum >= v || minimum >= maximum)
        return minimum;

    if (v >= maximum)
        return maximum;

    if (interval > 0.0)
    {
        const double onGrid = minimum + interval * std::floor ((v - minimum) / interval + 0.5);
        // Without the binary noise of the sum: 0.5 + 70 x 0.01 is 1.2, not
        // 1.2000000000000002 (beyond 10^8 the resolution is below a double's).
        const double clean = std::abs (onGrid) < 1.0e8 ? std::round (onGrid * kDecimalResolution) / kDecimalResolution : onGrid;
        return juce::jmin (maximum, clean);
    }

    return v;
}

double TextBoxSlider::stepSize() const noexcept
{
    return interval > 0.0 ? interval : (maximum - minimum) / 100.0;
}

void TextBoxSlider::setValue (double newValue, bool shouldUpdateText, bool synchronous)
{
    if (std::isnan (newValue))
        return;

    const double result = snap (newValue);

    if (result == value)
        return;

    hideEditor (true);
    value = result;

    if (&getLookAndFeel() != &lookAndFeel)
        setLookAndFeel (&lookAndFeel);

    if (shouldUpdateText)
        setText (getTextFromValue (value), synchronous ? juce::sendNotificationSync : juce::sendNotificationAsync);

    repaint();
}

void TextBoxSlider::updateText()
{
    setText (getTextFromValue (value), juce::dontSendNotification);
}

juce::String TextBoxSlider::getTextFromValue (double v) const
{
    if (numDecimalPlaces > 0)
        return juce::String (v, numDecimalPlaces);

    return juce::String (juce::roundToInt (v));
}

double TextBoxSlider::getValueFromText (const juce::String& text)
{
    const auto number = text.trimStart().initialSectionContainingOnly ("0123456789.-");

    if (number.isEmpty())
        return 0.0;

    const double v = number.getDoubleValue();

    if (std::isnan (v))
        return 0.0;

    // A run of digits too long for a double reads as the largest one, so the
    // range clamps it.
    if (std::isinf (v))
        return v > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();

    return v;
}

void TextBoxSlider::updateValueFromText (bool force, bool refreshText)
{
    if (force || ! hasKeyboardFocus (true))
        setValue (getValueFromText (getText()), true, true);

    if ((force || refreshText) && hasKeyboardFocus (true))
    {
        grabKeyboardFocus();
        updateText();
    }
}

//==============================================================================
void TextBoxSlider::mouseDown (const juce::MouseEvent& e)
{
    if (! acceptsMouse())
        return;

    hideEditor (true);
    lastMouseY = e.y;

    if (e.mods.isAltDown())
    {
        // Forgetting the value first makes setValue refresh the text even when
        // the value already is the default.
        value = std::numeric_limits<double>::quiet_NaN();
        setValue (defaultValue, true, false);
        repaint();
        // The owner writes the reset value on like any other change, and a
        // drag in the same gesture goes on from it.
        dragValue = value;
        sendChangeMessage();
        return;
    }

    dragValue = value;
}

void TextBoxSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! acceptsMouse())
        return;

    const int dy = e.y - lastMouseY;
    const int d = juce::jlimit (-kMaxDragPixels, kMaxDragPixels, dy);
    const double step = stepSize() * (e.mods.isShiftDown() ? 10.0 : 1.0);

    if (d != 0)
    {
        const double magnitude = 0.5 * juce::jmax (d * d - 2, 0) * (maximum - minimum) / kDragScale + 0.5 * step;
        dragValue += dy < 0 ? magnitude : -magnitude;
    }

    dragValue = juce::jlimit (minimum, maximum, dragValue);
    setValue (dragValue, true, false);
    lastMouseY = e.y;
    sendChangeMessage();
}

void TextBoxSlider::mouseDoubleClick (const juce::MouseEvent&)
{
    showEditor();
}

void TextBoxSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! acceptsMouse() || e.mods.isAnyMouseButtonDown())
        return;

    float movement = wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;

    if (wheel.isReversed)
        movement = -movement;

    if (movement == 0.0f || std::isnan (movement))
        return;

    hideEditor (false);
    const double step = stepSize() * (e.mods.isShiftDown() ? 1.0 : 10.0);
    const double before = value;
    setValue (value + (movement > 0.0f ? step : -step), true, true);

    if (value != before)
        sendChangeMessage();
}

// A commit whose number equals the value left the typed text in the label
// ("abc" over a 0): it shows the value again.
void TextBoxSlider::showValueUnlessEditing()
{
    if (! isBeingEdited())
        updateText();
}

//==============================================================================
void TextBoxSlider::textEditorTextChanged (juce::TextEditor&)
{
    updateValueFromText (false, false);
}

void TextBoxSlider::textEditorReturnKeyPressed (juce::TextEditor&)
{
    hideEditor (false);
    setValue (getValueFromText (getText()), true, true);

    if (hasKeyboardFocus (true))
    {
        grabKeyboardFocus();
        updateText();
    }

    showValueUnlessEditing();
    sendChangeMessage();
}

void TextBoxSlider::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    hideEditor (true);
    updateValueFromText (false, true);
    showValueUnlessEditing();
    sendChangeMessage();
}

void TextBoxSlider::textEditorFocusLost (juce::TextEditor&)
{
    hideEditor (false);
    updateValueFromText (false, true);
    showValueUnlessEditing();
    sendChangeMessage();
}
