// The colour table and the drawing both look families share.
#include "processors/KavelLookDrawing.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <array>

namespace KavelLook
{
namespace
{
using juce::uint32;

// One colour ID with its value for each scheme, as ARGB with the alpha in the top byte: 0x80808080
// is a half-transparent grey. The array's length is written out by hand, so it must change with
// the rows. Too many rows do not compile, but too few leave zeroed rows that would register a
// transparent colour under ID 0.
struct ColourRow
{
    int id;
    uint32 dark;
    uint32 light;
};

// clang-format off
const std::array<ColourRow, 79> kColours { {
    { juce::TextButton::buttonColourId, 0xffbbbbbb, 0xffbbbbbb },
    { juce::TextButton::buttonOnColourId, 0xff666666, 0xff666666 },
    { juce::TextButton::textColourOnId, 0xffffffff, 0xff000000 },
    { juce::TextButton::textColourOffId, 0xffffffff, 0xff000000 },
    { juce::ComboBox::buttonColourId, 0xffbbbbbb, 0xffbbbbbb },
    { juce::ComboBox::outlineColourId, 0x80808080, 0x80808080 },
    { juce::ToggleButton::textColourId, 0xff000000, 0xff000000 },
    { juce::TextEditor::backgroundColourId, 0xff202020, 0xff202020 },
    { juce::TextEditor::textColourId, 0xffffffff, 0xffffffff },
    { juce::TextEditor::highlightColourId, 0xffffffff, 0xffffffff },
    { juce::TextEditor::highlightedTextColourId, 0xff000000, 0xff000000 },
    { juce::TextEditor::outlineColourId, 0x00000000, 0x80808080 },
    { juce::TextEditor::focusedOutlineColourId, 0xffbbbbbb, 0xffbbbbbb },
    { juce::TextEditor::shadowColourId, 0x00000000, 0x38000000 },
    { juce::Label::backgroundColourId, 0x00000000, 0x00000000 },
    { juce::Label::textColourId, 0xffffffff, 0xffffffff },
    { juce::Label::outlineColourId, 0x00000000, 0x00000000 },
    { juce::ScrollBar::backgroundColourId, 0x00000000, 0x00000000 },
    { juce::ScrollBar::thumbColourId, 0xffffffff, 0xffffffff },
    { juce::ScrollBar::trackColourId, 0xff808080, 0xff808080 },
    { juce::TreeView::linesColourId, 0x4c000000, 0x4c000000 },
    { juce::TreeView::backgroundColourId, 0x00000000, 0x00000000 },
    { juce::TreeView::dragAndDropIndicatorColourId, 0x80ffffff, 0x80ffffff },
    { juce::PopupMenu::backgroundColourId, 0xff202020, 0xff202020 },
    { juce::PopupMenu::textColourId, 0xffffffff, 0xffffffff },
    { juce::PopupMenu::headerTextColourId, 0xff000000, 0xff000000 },
    { juce::PopupMenu::highlightedTextColourId, 0xffffffff, 0xffffffff },
    { juce::PopupMenu::highlightedBackgroundColourId, 0x99666666, 0x99444444 },
    { juce::ComboBox::textColourId, 0xffffffff, 0xffffffff },
    { juce::ComboBox::backgroundColourId, 0xff202020, 0xff202020 },
    { juce::ComboBox::arrowColourId, 0x99000000, 0x99000000 },
    { juce::ListBox::backgroundColourId, 0xff202020, 0xff202020 },
    { juce::ListBox::outlineColourId, 0x80808080, 0x80808080 },
    { juce::ListBox::textColourId, 0xffffffff, 0xffffffff },
    { juce::Slider::backgroundColourId, 0x00000000, 0x00000000 },
    { juce::Slider::thumbColourId, 0xff60b0e0, 0xffbbbbbb },
    { juce::Slider::trackColourId, 0x7fffffff, 0x7fffffff },
    { juce::Slider::rotarySliderFillColourId, 0x7f0000ff, 0x7f0000ff },
    { juce::Slider::rotarySliderOutlineColourId, 0x66000000, 0x66000000 },
    { juce::Slider::textBoxTextColourId, 0xff000000, 0xff000000 },
    { juce::Slider::textBoxBackgroundColourId, 0xffffffff, 0xffffffff },
    { juce::Slider::textBoxHighlightColourId, 0xff404040, 0xff404040 },
    { juce::Slider::textBoxOutlineColourId, 0x80808080, 0x80808080 },
    { juce::ResizableWindow::backgroundColourId, 0xff777777, 0xff777777 },
    { juce::AlertWindow::backgroundColourId, 0xff404040, 0xffededed },
    { juce::AlertWindow::textColourId, 0xff5cccff, 0xff000000 },
    { juce::ProgressBar::backgroundColourId, 0xff404040, 0xff404040 },
    { juce::ProgressBar::foregroundColourId, 0xff5cccff, 0xff9cf435 },
    { juce::AlertWindow::outlineColourId, 0xff404040, 0xff666666 },
    { juce::TooltipWindow::backgroundColourId, 0xff404040, 0xffeeeebb },
    { juce::TooltipWindow::textColourId, 0xffffffff, 0xff000000 },
    { juce::TooltipWindow::outlineColourId, 0xceffffff, 0x4c000000 },
    { juce::TabbedComponent::backgroundColourId, 0x00000000, 0x00000000 },
    { juce::TabbedComponent::outlineColourId, 0xff777777, 0xff777777 },
    { juce::TabbedButtonBar::tabOutlineColourId, 0x80000000, 0x80000000 },
    { juce::TabbedButtonBar::frontOutlineColourId, 0x90000000, 0x90000000 },
    { juce::Toolbar::backgroundColourId, 0xfff6f8f9, 0xfff6f8f9 },
    { juce::Toolbar::separatorColourId, 0x4c000000, 0x4c000000 },
    { juce::Toolbar::buttonMouseOverBackgroundColourId, 0x4c0000ff, 0x4c0000ff },
    { juce::Toolbar::buttonMouseDownBackgroundColourId, 0x800000ff, 0x800000ff },
    { juce::Toolbar::labelTextColourId, 0xff000000, 0xff000000 },
    { juce::Toolbar::editingModeOutlineColourId, 0xffff0000, 0xffff0000 },
    { juce::HyperlinkButton::textColourId, 0xcc606060, 0xcc606060 },
    { juce::GroupComponent::outlineColourId, 0x66000000, 0x66000000 },
    { juce::GroupComponent::textColourId, 0xff000000, 0xff000000 },
    { juce::DirectoryContentsDisplayComponent::highlightColourId, 0xff404040, 0xff404040 },
    // Both looks' lists are near-black: file names are drawn white.
    { juce::DirectoryContentsDisplayComponent::textColourId, 0xffffffff, 0xffffffff },
    { juce::DirectoryContentsDisplayComponent::highlightedTextColourId, 0xffffffff, 0xffffffff },
    { juce::LassoComponent<int>::lassoFillColourId, 0x66dddddd, 0x66dddddd },
    { juce::LassoComponent<int>::lassoOutlineColourId, 0x99111111, 0x99111111 },
    { juce::CodeEditorComponent::backgroundColourId, 0xffffffff, 0xffffffff },
    { juce::CodeEditorComponent::highlightColourId, 0xff404040, 0xff404040 },
    { juce::CodeEditorComponent::defaultTextColourId, 0xff000000, 0xff000000 },
    { juce::ColourSelector::backgroundColourId, 0xffe5e5e5, 0xffe5e5e5 },
    { juce::ColourSelector::labelTextColourId, 0xff000000, 0xff000000 },
    { juce::KeyMappingEditorComponent::backgroundColourId, 0x00000000, 0x00000000 },
    { juce::KeyMappingEditorComponent::textColourId, 0xff000000, 0xff000000 },
    { juce::FileSearchPathListComponent::backgroundColourId, 0xffffffff, 0xffffffff },
    // On the chooser's ground, the alert windows' colour.
    { juce::FileChooserDialogBox::titleTextColourId, 0xffffffff, 0xff000000 },
} };
// clang-format on

const juce::Colour kLedOnCentre (0xff40ff40), kLedOnEdge (0xff002000);
// These LED colours are fixed and not part of the colour table, so a toggle looks the same in both
// schemes.
const juce::Colour kLedOffCentre (0xffd3d3d3), kLedOffEdge (0xff000000);
const juce::Colour kLedDisabledCentre (0xff808080), kLedDisabledEdge (0xff000000);
// The outer stops of the title bar gradient; the middle stop is the window's own background
// colour.
const juce::Colour kTitleTop (0xff202020), kTitleBottom (0xff404040);
// A marker at the start of a toggle button's text. It is removed before drawing and moves the
// label to the left of the LED.
const juce::String kDrawOnLeft ("[drawonleft]");
} // namespace

// Copies one column of the table into the look, replacing colours already set there. IDs missing
// from the table keep the framework's defaults, and a colour set directly on a component still
// takes precedence over the look's.
void applyColours (juce::LookAndFeel& look, Scheme scheme)
{
    for (const auto& row : kColours)
        look.setColour (row.id, juce::Colour (scheme == Scheme::dark ? row.dark : row.light));
}

juce::Font findFont (const juce::String& typefaceName, int styleFlags, float height)
{
    // Listing the typefaces is slow, so it is done once, on the first call. A font installed while
    // the program runs is not noticed until the next start.
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    // The comparison is case-sensitive and needs the full name. The fallback name is not checked
    // against the list itself.
    const auto name = installed.contains (typefaceName) ? typefaceName : juce::String ("DejaVu Sans");
    return juce::Font (name, height, styleFlags);
}

// Popup menus, menu bars and window titles share this font, and widths are measured with it too.
// Changing it here keeps measuring and drawing in step.
juce::Font menuFont()
{
    return findFont ("Arial Unicode MS", juce::Font::bold, 16.0f);
}

// Draws the LED in a square as high as the button, at the left end or, with the marker, at the
// right end, and the label in the remaining space.
void drawLedToggle (juce::Graphics& g, juce::ToggleButton& button)
{
    const int w = button.getWidth(), h = button.getHeight();
    auto text = button.getButtonText();
    const bool onLeft = text.startsWith (kDrawOnLeft);

    if (onLeft)
        text = text.substring (kDrawOnLeft.length());

    // With the marker, a 120 x 24 button has its LED square at x = 96, flush with the right end.
    const float ledX = onLeft ? (float) (w - h) : 0.0f;
    const bool enabled = button.isEnabled();
    // The disabled colours are the starting values and are replaced only for an enabled button. A
    // disabled toggle therefore does not show whether it is on or off.
    juce::Colour centre = kLedDisabledCentre, edge = kLedDisabledEdge;

    if (enabled)
    {
        centre = button.getToggleState() ? kLedOnCentre : kLedOffCentre;
        edge = button.getToggleState() ? kLedOnEdge : kLedOffEdge;
    }

    const float half = (float) h / 2.0f;
    // A radial gradient from the square's centre. At height 24 it reaches the edge colour 10
    // pixels out, but the LED's radius is 7, so the rim is about 70% of the way to the edge colour
    // and never the full edge colour.
    g.setGradientFill (juce::ColourGradient (centre, ledX + half, half, edge, ledX + half, (float) h - 2.0f, true));
    const float diameter = (float) h - 10.0f;

    // Buttons 10 pixels high or less have no room for the LED inside its 5 pixel margins and get
    // the label alone.
    if (diameter > 0.0f)
        g.fillEllipse (ledX + 5.0f, 5.0f, diameter, diameter);

    // The text grows with the button up to 15: a height of 16 gives 12.48, while 24 would give
    // 18.72 and is held at 15.
    const float fontHeight = juce::jmin (0.78f * (float) h, 15.0f);
    g.setFont (g.getCurrentFont().withHeight (fontHeight));
    g.setColour (juce::Colours::white.withMultipliedAlpha (enabled ? 1.0f : 0.5f));

    // Leaves 4 pixels between label and LED. At 120 x 24 a label on the right starts at 28. With
    // the marker, a 40 wide text starts at 120 - 40 - 24 - 4 = 52 and ends at 92, just before the
    // LED square at 96.
    const int labelX = onLeft ? w - juce::roundToInt (juce::Font (fontHeight).getStringWidthFloat (text)) - h - 4 : h + 4;
    g.drawFittedText (text, labelX, 0, w - labelX - 2, h, juce::Justification::centredLeft, 10);
}

void drawPopupMenuBackground (juce::LookAndFeel& look, juce::Graphics& g, int width, int height)
{
    g.fillAll (look.findColour (juce::PopupMenu::backgroundColourId));
    // withAlpha replaces the colour's alpha instead of scaling it, so the border has 60% opacity
    // even if the text colour is translucent.
    g.setColour (look.findColour (juce::PopupMenu::textColourId).withAlpha (0.6f));
    g.drawRect (0, 0, width, height);
}

void drawMenuBarBackground (juce::Graphics& g, int, int, juce::MenuBarComponent& bar)
{
    // Fixed greys, darker when disabled, that do not come from the colour table. The size is not
    // needed because fillAll covers the whole clip region.
    g.fillAll (juce::Colour (bar.isEnabled() ? 0xff303030 : 0xff202020));
}

int getMenuBarItemWidth (juce::MenuBarComponent& bar, const juce::String& itemText)
{
    // The bar's height serves as padding. As the text is drawn centred, half goes to each side: in
    // a 20 high bar a 60 wide caption gets 80, with 10 on either side.
    return menuFont().getStringWidth (itemText) + bar.getHeight();
}

void drawMenuBarItem (juce::Graphics& g, int width, int height, const juce::String& itemText, bool isMouseOverItem,
                      bool isMenuOpen, juce::MenuBarComponent& bar)
{
    // Tested first, so a disabled bar shows no highlight when the mouse is over it.
    if (! bar.isEnabled())
    {
        g.setColour (bar.findColour (juce::PopupMenu::textColourId).withMultipliedAlpha (0.5f));
    }
    else if (isMenuOpen || isMouseOverItem)
    {
        // An item stays highlighted while its menu is open, even after the mouse has moved into
        // the menu. The table's highlight colour is translucent, so the bar's grey shows through.
        g.fillAll (bar.findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.setColour (bar.findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (bar.findColour (juce::PopupMenu::textColourId));
    }

    g.setFont (menuFont());
    g.drawFittedText (itemText, 0, 0, width, height, juce::Justification::centred, 1);
}

void drawDocumentWindowTitleBar (juce::LookAndFeel& look, juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                 int titleSpaceX, int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft)
{
    const bool isActive = window.isActiveWindow();
    juce::ColourGradient gradient (kTitleTop, 0.0f, 0.0f, kTitleBottom, 0.0f, (float) h, false);
    // The stop halfway down ties the bar to the window: dark grey at the top, the window's
    // background in the middle, a lighter grey at the bottom.
    gradient.addColour (0.5, window.getBackgroundColour());
    g.setGradientFill (gradient);
    g.fillAll();

    const auto font = menuFont();
    g.setFont (font);
    int textW = font.getStringWidth (window.getName());
    int iconW = 0, iconH = 0;

    // An invalid image has no height, so this check also protects the division below.
    if (icon != nullptr && icon->isValid())
    {
        iconH = (int) font.getHeight();
        // Scales the icon to the font's height and keeps its proportions, plus 4 pixels of
        // spacing. A 32 x 32 icon with the 16 high font gives 32 * 16 / 32 + 4 = 20.
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }

    // From here until the icon is drawn, textW covers icon and name together, so that they are
    // centred and limited as one block.
    textW = juce::jmin (titleSpaceW, textW + iconW);
    // Centres on the whole bar, not on the title space, then moves the block back if it would run
    // into the buttons. With w 400 and a title space from 30 to 330, a 100 wide block sits at 150.
    // A 280 wide one would sit at 60 and end at 340, so it is moved to 50.
    int textX = drawTitleTextOnLeft ? titleSpaceX : juce::jmax (titleSpaceX, (w - textW) / 2);

    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (iconW > 0)
    {
        g.setOpacity (isActive ? 1.0f : 0.6f);
        g.drawImageWithin (*icon, textX, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
        // Takes the icon's share off the block, leaving the area for the name.
        textX += iconW;
        textW -= iconW;
    }

    if (window.isColourSpecified (juce::DocumentWindow::textColourId) || look.isColourSpecified (juce::DocumentWindow::textColourId))
        g.setColour (look.findColour (juce::DocumentWindow::textColourId));
    else
        g.setColour (window.getBackgroundColour().contrasting (isActive ? 0.85f : 0.6f));

    g.drawText (window.getName(), textX, 0, textW, h, juce::Justification::centredLeft, true);
}

void positionDocumentWindowButtons (int titleBarX, int titleBarY, int titleBarW, int titleBarH, juce::Button* minimise,
                                    juce::Button* maximise, juce::Button* close, bool onLeft)
{
    // Seven eighths of the bar's height, in whole pixels: a 24 high bar gives 24 - 3 = 21.
    const int buttonW = titleBarH - titleBarH / 8;
    // The first button's position, next to the chosen edge. For a 400 wide bar at x 0 with 21 wide
    // buttons, the right-hand case gives 400 - 21 - 5 = 374.
    int x = onLeft ? titleBarX + 4 : titleBarX + titleBarW - buttonW - buttonW / 4;

    // Places one button and steps x inwards for the next. A window without a certain button passes
    // null, which does not move x, so no gap is left.
    const auto place = [&] (juce::Button* button)
    {
        if (button == nullptr)
            return;

        button->setBounds (x, titleBarY, buttonW, titleBarH);
        x += onLeft ? buttonW : -buttonW;
    };

    // The order of these calls sets the order on screen, from the edge inwards. Close comes first;
    // the other two swap so that minimise is left of maximise on both sides. On the right with the
    // numbers above, close is at 374, maximise at 353 and minimise at 332.
    place (close);
    place (onLeft ? minimise : maximise);
    place (onLeft ? maximise : minimise);
}

void drawTableHeaderColumn (juce::Graphics& g, const juce::String& columnName, int width, int height, bool isMouseOver,
                            bool isMouseDown, int columnFlags, juce::Colour textColour)
{
    // Pressed wins over hover, as the mouse is normally over a column while pressing it. Both
    // tints are translucent, so the header's own fill remains visible.
    if (isMouseDown)
        g.fillAll (juce::Colour (0x88bbbbbb));
    else if (isMouseOver)
        g.fillAll (juce::Colour (0x55bbbbbb));

    int rightOfText = width - 4;

    if ((columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0)
    {
        // Swapping top and bottom flips the arrow. At height 20, forwards gives a tip at 7 and a
        // base at 13, pointing up; backwards gives a tip at 13 and a base at 7, pointing down.
        const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
        const float top = (float) height * (forwards ? 0.35f : 0.65f);
        const float bottom = (float) height - top;
        const float aw = (float) height * 0.5f;
        // Reserves space for the arrow and shortens the name accordingly. In a 100 x 20 column the
        // arrow spans 83.5 to 93.5, and the name gets 83 - 4 = 79 pixels instead of 92.
        const float ax = (float) rightOfText - aw * 1.25f;
        rightOfText = (int) ax;

        juce::Path arrow;
        arrow.addTriangle (ax, bottom, ax + aw * 0.5f, top, ax + aw, bottom);
        g.setColour (juce::Colour (0x99000000));
        g.fillPath (arrow);
    }

    g.setColour (textColour);
    g.setFont (juce::Font ((float) height * 0.85f));
    g.drawFittedText (columnName, 4, 0, rightOfText - 4, height, juce::Justification::centredLeft, 1);
}

void drawTableHeaderColumnLines (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    // Counts visible columns only, to match getColumnPosition, which takes an index among the
    // visible ones. No colour is set here: the lines use the one the graphics context currently
    // has.
    for (int i = header.getNumColumns (true); --i >= 0;)
        g.fillRect (header.getColumnPosition (i).getRight() - 1, 0, 1, header.getHeight() - 1);
}

// Draws the background and the filled part, and tells the caller how wide the filled part is so
// that it can add its own finish. A negative result means that progress is indeterminate and only
// the background has been drawn.
float drawProgressBarBase (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress)
{
    const auto background = bar.findColour (juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);
    g.fillAll (background);

    // Written as a negated range test so that NaN, which fails both comparisons, also counts as
    // indeterminate.
    if (! (progress >= 0.0 && progress <= 1.0))
        return -1.0f;

    // The fill is scaled to width - 2: a 102 wide bar at 0.25 gives 25.
    const auto fw = (float) juce::jlimit (0.0, (double) width - 2.0, progress * ((double) width - 2.0));
    juce::ColourGradient gradient (background, 0.0f, 0.0f, background, 0.0f, (float) height, false);
    // The fill is brightest along the middle and fades to the background colour at the top and
    // bottom edges.
    gradient.addColour (0.5, foreground);
    g.setGradientFill (gradient);
    // The rectangle is cut to whole pixels while the exact width is returned, so 25.5 paints 25
    // pixels and returns 25.5.
    g.fillRect (0, 0, (int) fw, height);
    return fw;
}

void drawProgressBarText (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, const juce::String& text)
{
    if (text.isEmpty())
        return;

    // The text can lie across both the filled and the empty part, so its colour is chosen to stand
    // out against the two of them.
    g.setColour (juce::Colour::contrasting (bar.findColour (juce::ProgressBar::backgroundColourId),
                                            bar.findColour (juce::ProgressBar::foregroundColourId)));
    g.setFont ((float) height * 0.6f);
    g.drawText (text, 0, 0, width, height, juce::Justification::centred, false);
}
} // namespace KavelLook
