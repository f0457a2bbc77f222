// Drawing shared by the program's two look families (KavelLookAndFeel and the
// editors' KavelEQ_2_LookAndFeel): the colour table, fonts, LED toggles, menus,
// title bars and table-header columns.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only (drawing and look-and-feel construction).
namespace KavelLook
{
enum class Scheme
{
    dark,  // KavelLookAndFeel and its variants
    light  // KavelEQ_2_LookAndFeel
};

// Sets the 79 colour ids of the program's looks on `look`, in their order.
void applyColours (juce::LookAndFeel& look, Scheme scheme);

// A font of that typeface name where this system has it, else DejaVu Sans (the
// Windows faces the panels were drawn for are not installed here).
juce::Font findFont (const juce::String& typefaceName, int styleFlags, float height);
// "Arial Unicode MS", bold, 16: menus, menu bars and window titles.
juce::Font menuFont();

void drawLedToggle (juce::Graphics& g, juce::ToggleButton& button);
void drawPopupMenuBackground (juce::LookAndFeel& look, juce::Graphics& g, int width, int height);
void drawMenuBarBackground (juce::Graphics& g, int width, int height, juce::MenuBarComponent& bar);
int getMenuBarItemWidth (juce::MenuBarComponent& bar, const juce::String& itemText);
void drawMenuBarItem (juce::Graphics& g, int width, int height, const juce::String& itemText, bool isMouseOverItem,
                      bool isMenuOpen, juce::MenuBarComponent& bar);
void drawDocumentWindowTitleBar (juce::LookAndFeel& look, juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                 int titleSpaceX, int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft);
void positionDocumentWindowButtons (int titleBarX, int titleBarY, int titleBarW, int titleBarH, juce::Button* minimise,
                                    juce::Button* maximise, juce::Button* close, bool onLeft);
void drawTableHeaderColumn (juce::Graphics& g, const juce::String& columnName, int width, int height, bool isMouseOver,
                            bool isMouseDown, int columnFlags, juce::Colour textColour);
// The lines at every visible column's right edge minus one, in the current colour.
void drawTableHeaderColumnLines (juce::Graphics& g, juce::TableHeaderComponent& header);
// Background and, for a progress in 0..1, the fill gradient; returns the filled
// width, or a negative number for a progress outside 0..1 (an indeterminate task).
float drawProgressBarBase (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress);
void drawProgressBarText (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, const juce::String& text);
} // namespace KavelLook
