// The editors' light look, sharing the dark look's drawing where they agree.
#include "processors/KavelEQ_2_LookAndFeel.h"

#include "processors/KavelLookDrawing.h"

namespace
{
// Each of red, green and blue times 1 / (1 + 0.4), truncated; alpha kept.
juce::Colour darkenedOnce (juce::Colour c)
{
    // Dividing only shrinks a channel, so the result fits a byte: 255 gives 182.
    const auto scale = [] (juce::uint8 v) { return (juce::uint8) ((float) v / 1.4f); };
    return juce::Colour (scale (c.getRed()), scale (c.getGreen()), scale (c.getBlue()), c.getAlpha());
}
} // namespace

KavelEQ_2_LookAndFeel::KavelEQ_2_LookAndFeel()
{
    // The colours are set on this object once, at construction; what sets this look apart from the
    // dark one is mostly the scheme passed here.
    KavelLook::applyColours (*this, KavelLook::Scheme::light);
}

// The background colour JUCE passes in is ignored, so setting a button's own colour does not
// change this fill.
void KavelEQ_2_LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool isMouseOver, bool isButtonDown)
{
    juce::Colour base (0xff606060);

    if (isButtonDown)
        base = darkenedOnce (base);

    // Independent of the press above, so a button held down under the mouse is darkened twice:
    // 0x60 becomes 0x44, then 0x30, the same grey as the outline drawn below.
    if (isMouseOver)
        base = darkenedOnce (base);

    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // The gradient runs from top to bottom with the same colour at both ends. The light stop added
    // at the middle is fixed, so hovering and pressing darken the edges while the centre stays as
    // it is.
    juce::ColourGradient gradient (base, 0.0f, 0.0f, base, 0.0f, h, false);
    gradient.addColour (0.5, juce::Colour (0xffc0c0c0));
    g.setGradientFill (gradient);
    g.fillRect (0.0f, 0.0f, w, h);
    // Drawn after the fill, which covers the full area and would hide the outline.
    g.setColour (juce::Colour (0xff303030));
    g.drawRect (0, 0, button.getWidth(), button.getHeight(), 1);
}

// The hover and press flags are not passed on; the shared drawing gets just the button.
void KavelEQ_2_LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    KavelLook::drawLedToggle (g, button);
}

void KavelEQ_2_LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    KavelLook::drawPopupMenuBackground (*this, g, width, height);
}

juce::Font KavelEQ_2_LookAndFeel::getPopupMenuFont()
{
    // The same font as in getMenuBarFont, so the bar and the menus it opens match.
    return KavelLook::menuFont();
}

void KavelEQ_2_LookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent& bar)
{
    KavelLook::drawMenuBarBackground (g, width, height, bar);
}

int KavelEQ_2_LookAndFeel::getMenuBarItemWidth (juce::MenuBarComponent& bar, int, const juce::String& itemText)
{
    // The width depends on the bar and the text, not on the item's index.
    return KavelLook::getMenuBarItemWidth (bar, itemText);
}

juce::Font KavelEQ_2_LookAndFeel::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&)
{
    return KavelLook::menuFont();
}

void KavelEQ_2_LookAndFeel::drawMenuBarItem (juce::Graphics& g, int width, int height, int, const juce::String& itemText,
                                             bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& bar)
{
    // The item's index and the flag for the mouse being over the bar are dropped; hovering over
    // the item itself and an open menu are what the shared drawing is told.
    KavelLook::drawMenuBarItem (g, width, height, itemText, isMouseOverItem, isMenuOpen, bar);
}

void KavelEQ_2_LookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                        int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                        bool drawTitleTextOnLeft)
{
    KavelLook::drawDocumentWindowTitleBar (*this, window, g, w, h, titleSpaceX, titleSpaceW, icon, drawTitleTextOnLeft);
}

void KavelEQ_2_LookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY,
                                                           int titleBarW, int titleBarH, juce::Button* minimiseButton,
                                                           juce::Button* maximiseButton, juce::Button* closeButton,
                                                           bool positionTitleBarButtonsOnLeft)
{
    // JUCE passes null for a button the window does not have, and the pointers go on unchecked, so
    // the shared function has to cope with null.
    KavelLook::positionDocumentWindowButtons (titleBarX, titleBarY, titleBarW, titleBarH, minimiseButton, maximiseButton,
                                              closeButton, positionTitleBarButtonsOnLeft);
}

void KavelEQ_2_LookAndFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const int w = header.getWidth(), h = header.getHeight();
    g.fillAll (juce::Colours::white);
    // Shades the lower half, from a darker grey at the middle to near white at the bottom; the
    // upper half keeps the white fill.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe0e0e0), 0.0f, (float) h / 2.0f, juce::Colour (0xfff8f8f8),
                                             0.0f, (float) (h - 1), false));
    // Taking h - h / 2 instead of h / 2 covers odd heights: at 25 the fill starts at 12 and is 13
    // high, reaching the last row.
    g.fillRect (0, h / 2, w, h - h / 2);
    // Black at 0x33 of 0xff, a fifth opaque, so the bottom line tints the gradient beneath it.
    g.setColour (juce::Colour (0x33000000));
    g.fillRect (0, h - 1, w, 1);
    // Comes last so that the column lines lie on top of the fills.
    KavelLook::drawTableHeaderColumnLines (g, header);
}

void KavelEQ_2_LookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&,
                                                   const juce::String& columnName, int, int width, int height,
                                                   bool isMouseOver, bool isMouseDown, int columnFlags)
{
    // Black text is this look's own choice; the shared function takes the colour as an argument.
    // The column's id is not used.
    KavelLook::drawTableHeaderColumn (g, columnName, width, height, isMouseOver, isMouseDown, columnFlags, juce::Colours::black);
}

void KavelEQ_2_LookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                             double progress, const juce::String& textToShow)
{
    // A plain gradient fill, and nothing over the background for an indeterminate task.
    KavelLook::drawProgressBarBase (g, bar, width, height, progress);
    // Has to follow the base drawing, or the bar would cover the text.
    KavelLook::drawProgressBarText (g, bar, width, height, textToShow);
}
