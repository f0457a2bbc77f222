// The processor editors' light look: black captions on grey gradient buttons,
// pale tooltips and alert windows, a light table header.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only.
class KavelEQ_2_LookAndFeel : public juce::LookAndFeel_V1
{
public:
    // JUCE components don't own the look they are given: take it off them before this object is
    // destroyed.
    KavelEQ_2_LookAndFeel();

    int getDefaultScrollbarWidth() override { return 12; }

    // The implementation ignores backgroundColour and shows hover and press by darkening the
    // gradient's ends.
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isMouseOver,
                               bool isButtonDown) override;
    // Neither flag reaches the drawing, which is given the button alone.
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar, juce::MenuBarComponent&) override;
    // In pixels; JUCE gives a bar this height where the owner asks for the look's default.
    int getDefaultMenuBarHeight() override { return 20; }
    // JUCE lays out the bar with this width and hands it back to drawMenuBarItem, so the two must
    // agree on the room the text needs.
    int getMenuBarItemWidth (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                          bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;

    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    // Any of the three button pointers may be null when the window lacks that button.
    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW, int titleBarH,
                                        juce::Button* minimiseButton, juce::Button* maximiseButton,
                                        juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;

    // JUCE paints this before the columns, so drawTableHeaderColumn draws on top of it.
    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName, int columnId,
                                int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;

    // By JUCE's convention a progress outside 0 to 1 means an indeterminate task.
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;

private:
    // Copying is ruled out because components refer to one particular look object.
    JUCE_DECLARE_NON_COPYABLE (KavelEQ_2_LookAndFeel)
};
