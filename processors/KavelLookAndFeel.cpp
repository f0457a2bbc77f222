// The program's own look: dark grey with white text, LED toggles, caption-only
// buttons, dark menus and title bars.
#include "processors/KavelLookAndFeel.h"

#include "processors/KavelLookDrawing.h"

namespace
{
// Plain non-owning pointer. It starts null, and nothing here deletes the object it points to, so
// whoever registers an instance must keep it alive until it is replaced or reset to null.
KavelLookAndFeel* g_applicationInstance = nullptr;

// In pixels. Sphere thumbs and pointer thumbs are both drawn at twice this, 18 across, whatever
// the size of the slider.
constexpr float kThumbRadius = 9.0f;
// The disc behind the info and question icons in drawAlertBox repeats this value as a literal, so
// a change of accent colour has to be made in both places.
const juce::Colour kThumbColour (0xff0b6986);
// Used in place of the colour table's TooltipWindow background, so editing that table entry does
// not change the tooltips this class draws.
const juce::Colour kTooltipBackground (0xff303030);
const juce::Colour kTableHeaderFill (0xff808080);
} // namespace

// The variants derived from this class run this constructor first, so they start with the same
// dark colours and then change just what sets them apart.
KavelLookAndFeel::KavelLookAndFeel()
{
    KavelLook::applyColours (*this, KavelLook::Scheme::dark);
}

KavelLookAndFeel* KavelLookAndFeel::getApplicationInstance() noexcept
{
    return g_applicationInstance;
}

// Stores the pointer without taking ownership. Pass null before the registered object is
// destroyed, or getApplicationInstance() would hand out a dangling pointer.
void KavelLookAndFeel::setApplicationInstance (KavelLookAndFeel* instance) noexcept
{
    g_applicationInstance = instance;
}

void KavelLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File& file,
                                           const juce::String& filename, juce::Image* icon, const juce::String& fileSizeDescription,
                                           const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                                           int itemIndex, juce::DirectoryContentsDisplayComponent& list)
{
    // The framework draws a file's size and date in dark grey, which vanishes on
    // this look's near-black list: it draws the rest, the details are drawn here
    // in the names' colour, dimmed, in its columns.
    LookAndFeel_V1::drawFileBrowserRow (g, width, height, file, filename, icon, {}, {}, isDirectory, isItemSelected, itemIndex,
                                        list);

    // The same test the framework uses to decide whether a row has detail columns. On narrower
    // rows and on folders it lets the name run across the full width, so details drawn there would
    // land on top of it.
    if (width <= 450 || isDirectory)
        return;

    // The list interface is not itself a Component, hence the cast across to the concrete object.
    // When it succeeds, colours set on that particular list are respected; otherwise this look's
    // own colours are used.
    const auto* component = dynamic_cast<juce::Component*> (&list);
    const int colourId = isItemSelected ? juce::DirectoryContentsDisplayComponent::highlightedTextColourId
                                        : juce::DirectoryContentsDisplayComponent::textColourId;
    // Columns start at 70% and 80% of the row. At width 600 the size column starts at 420 and is
    // 480 - 420 - 8 = 52 wide, and the date starts at 480 and is 600 - 8 - 480 = 112 wide. The 8
    // pixels keep the two right-aligned texts apart and off the row's edge.
    const int sizeX = juce::roundToInt ((float) width * 0.7f), dateX = juce::roundToInt ((float) width * 0.8f);
    g.setColour ((component != nullptr ? component->findColour (colourId) : findColour (colourId)).withMultipliedAlpha (0.7f));
    g.setFont ((float) height * 0.5f);
    g.drawFittedText (fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight, 1);
    g.drawFittedText (fileTimeDescription, dateX, 0, width - 8 - dateX, height, juce::Justification::centredRight, 1);
}

// The button background is overridden to draw nothing, so the caption is all that shows. The hover
// and pressed flags are ignored, which means a button does not change its look under the mouse.
void KavelLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    // The toggled and untoggled colours are both white in the dark table, so the two states look
    // alike unless the button sets its own colours. A disabled button gets half the opacity.
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    const int w = button.getWidth(), h = button.getHeight();
    // Insets for the caption. For a 100 x 24 button with a 15 high font: yIndent is min(4, 7) = 4,
    // cornerSize is 12, fontHeight is 9, and each side indent is min(9, 2 + 12 / 2) = 8, leaving
    // 84 x 16 for text. A side joined to a neighbouring button divides by 4 instead, giving min(9,
    // 5) = 5.
    const int yIndent = juce::jmin (4, juce::roundToInt (0.3 * h));
    const int cornerSize = juce::jmin (w, h) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));

    // The justification is a public member that the variants change in their constructors. The
    // final argument ends a caption that is too long with an ellipsis.
    g.drawText (button.getButtonText(), leftIndent, yIndent, w - leftIndent - rightIndent, h - 2 * yIndent,
                juce::Justification (buttonTextJustification), true);
}

void KavelLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    KavelLook::drawLedToggle (g, button);
}

// Passes itself along so that the shared routine reads the colours of this look, including later
// changes made with setColour.
void KavelLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    KavelLook::drawPopupMenuBackground (*this, g, width, height);
}

juce::Font KavelLookAndFeel::getPopupMenuFont()
{
    return KavelLook::menuFont();
}

void KavelLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent& bar)
{
    KavelLook::drawMenuBarBackground (g, width, height, bar);
}

// The width is measured with the same menuFont() that the item is later drawn in. If the two fonts
// differed, captions would be squeezed or unevenly padded.
int KavelLookAndFeel::getMenuBarItemWidth (juce::MenuBarComponent& bar, int, const juce::String& itemText)
{
    return KavelLook::getMenuBarItemWidth (bar, itemText);
}

juce::Font KavelLookAndFeel::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&)
{
    return KavelLook::menuFont();
}

void KavelLookAndFeel::drawMenuBarItem (juce::Graphics& g, int width, int height, int, const juce::String& itemText,
                                        bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& bar)
{
    KavelLook::drawMenuBarItem (g, width, height, itemText, isMouseOverItem, isMenuOpen, bar);
}

// Draws from back to front: background fill, the framework's track, then the thumb override below,
// so that the thumb covers the track. The fill is fully transparent in the colour table and shows
// only when a slider sets its own background colour.
void KavelLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    g.fillAll (slider.findColour (juce::Slider::backgroundColourId));
    drawLinearSliderBackground (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
    drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

// The three positions are pixel coordinates along the slider's axis, not slider values. Styles not
// named in the tests below get no thumb.
void KavelLookAndFeel::drawLinearSliderThumb (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                              float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                              juce::Slider& slider)
{
    // Outline thickness. It is the one thing that marks a disabled slider here, as the thumb
    // colour stays the same.
    const float outline = slider.isEnabled() ? 0.8f : 0.3f;
    const float r = kThumbRadius, d = 2.0f * kThumbRadius;
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    // The glass helpers take a top-left corner, so the radius is subtracted from the centre: with
    // sliderPos 50 in a 20 high slider the sphere starts at (41, 1). The three-value styles match
    // both here and in the second test, getting a sphere and two pointers, while the two-value
    // styles get the pointers alone.
    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::ThreeValueHorizontal)
        drawGlassSphere (g, sliderPos - r, fy + fh * 0.5f - r, d, kThumbColour, outline);
    else if (style == juce::Slider::LinearVertical || style == juce::Slider::ThreeValueVertical)
        drawGlassSphere (g, fx + fw * 0.5f - r, sliderPos - r, d, kThumbColour, outline);

    // The two- and three-value styles' pointers, where the framework puts them.
    if (style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical)
    {
        const float sr = juce::jmin (r, fw * 0.4f);
        // The minimum's pointer sits left of the centre line and the maximum's right of it. In a
        // 40 wide slider at x 0 they start at 2 and 20. The jmax and jmin hold them inside narrow
        // sliders: at width 20 they start at 0 and 2. The last argument turns the pointer in
        // quarter turns from pointing up, so 1 points right and 3 points left, both towards the
        // track.
        drawGlassPointer (g, juce::jmax (0.0f, fx + fw * 0.5f - d), minSliderPos - r, d, kThumbColour, outline, 1);
        drawGlassPointer (g, juce::jmin (fx + fw - d, fx + fw * 0.5f), maxSliderPos - sr, d, kThumbColour, outline, 3);
    }
    else if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal)
    {
        const float sr = juce::jmin (r, fh * 0.4f);
        // The same layout turned on its side: the minimum's pointer lies above the track pointing
        // down (2), the maximum's below it pointing up (4, a full turn).
        drawGlassPointer (g, minSliderPos - sr, juce::jmax (0.0f, fy + fh * 0.5f - d), d, kThumbColour, outline, 2);
        drawGlassPointer (g, maxSliderPos - r, juce::jmin (fy + fh - d, fy + fh * 0.5f), d, kThumbColour, outline, 4);
    }
}

void KavelLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                     juce::TextLayout& textLayout)
{
    g.fillAll (alert.findColour (juce::AlertWindow::backgroundColourId));

    // The framework's layout leaves this much room left of the text for an icon.
    constexpr int iconSpace = 80;
    // Stays 0 for a box without an icon, so its text then uses the whole text area.
    auto iconSpaceUsed = 0;
    const auto type = alert.getAlertType();

    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // The icon follows the height of the text, held between 24 and 48. Its right edge falls at
        // x = 80 - 16 = 64 for every size: a 30 high text gives an icon from 34 to 64, a 100 high
        // text one from 16 to 64.
        const auto size = (float) juce::jmin (48, juce::jmax (24, textArea.getHeight()));
        const juce::Rectangle<float> icon ((float) iconSpace - size - 16.0f, (float) textArea.getY(), size, size);
        const auto warning = type == juce::MessageBoxIconType::WarningIcon;

        juce::Path shape;

        if (warning)
            shape.addTriangle (icon.getCentreX(), icon.getY(), icon.getRight(), icon.getBottom(), icon.getX(), icon.getBottom());
        else
            shape.addEllipse (icon);

        g.setColour (warning ? juce::Colour (0xffe0a020) : juce::Colour (0xff0b6986));
        // The rounding softens the triangle's corners.
        g.fillPath (shape.createPathWithRoundedCorners (3.0f));

        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (size * 0.6f, juce::Font::bold));
        // Types other than warning and info get the question mark. A triangle is narrow at the
        // top, so the upper fifth is cut from the warning's text box: at size 48 the "!" is
        // centred at 28.8 instead of 24, in the wider part.
        g.drawText (warning ? "!" : type == juce::MessageBoxIconType::InfoIcon ? "i" : "?",
                    icon.withTrimmedTop (warning ? size * 0.2f : 0.0f), juce::Justification::centred, false);
        iconSpaceUsed = iconSpace;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, textArea.withTrimmedLeft (iconSpaceUsed).toFloat());

    // Drawn last so that nothing covers the border. In the dark table the outline equals the
    // background, so the border shows only where one of the two has been set differently.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRect (alert.getLocalBounds());
}

// Both this look and the window are handed on, because the title bar takes colours from each of
// them.
void KavelLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                   int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                   bool drawTitleTextOnLeft)
{
    KavelLook::drawDocumentWindowTitleBar (*this, window, g, w, h, titleSpaceX, titleSpaceW, icon, drawTitleTextOnLeft);
}

void KavelLookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                                      int titleBarH, juce::Button* minimiseButton,
                                                      juce::Button* maximiseButton, juce::Button* closeButton,
                                                      bool positionTitleBarButtonsOnLeft)
{
    KavelLook::positionDocumentWindowButtons (titleBarX, titleBarY, titleBarW, titleBarH, minimiseButton, maximiseButton,
                                              closeButton, positionTitleBarButtonsOnLeft);
}

void KavelLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (kTooltipBackground);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.0f, 1.0f);

    juce::AttributedString s;
    // The framework sizes the tooltip window from a layout with the same 13 point bold font and
    // 400 pixel limit. Changing either here without overriding that sizing too could make the text
    // wrap differently and overflow the window.
    s.setJustification (juce::Justification::centred);
    s.append (text, juce::Font (13.0f, juce::Font::bold), findColour (juce::TooltipWindow::textColourId));
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    layout.draw (g, { (float) width, (float) height });
}

void KavelLookAndFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    // Must come before the column lines, which the fill would otherwise cover.
    g.fillAll (kTableHeaderFill);
    KavelLook::drawTableHeaderColumnLines (g, header);
}

void KavelLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                              int, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    KavelLook::drawTableHeaderColumn (g, columnName, width, height, isMouseOver, isMouseDown, columnFlags, juce::Colours::white);
}

void KavelLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                                        const juce::String& textToShow)
{
    const auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);
    // Returns the filled width in pixels, or -1 when progress lies outside 0 to 1. Zero progress
    // returns 0 and so takes the first branch, not the striped one.
    const float filled = KavelLook::drawProgressBarBase (g, bar, width, height, progress);

    if (filled >= 0.0f)
    {
        // Corner size 0 and all four sides flat make the lozenge a plain glossy rectangle. It
        // starts 1 pixel in, and the filled width is at most width - 2, so a full bar keeps a 1
        // pixel margin on both sides.
        drawGlassLozenge (g, 1.0f, 1.0f, filled, (float) height - 2.0f, foreground, 0.5f, 0.0f, true, true, true, true);
    }
    else
    {
        // An indeterminate task: stripes that move with the clock; the bar
        // repaints itself periodically.
        const int stripeWidth = juce::jmax (1, height * 2);
        // The stripes move left one pixel every 15 ms. For a 10 high bar stripeWidth is 20, so the
        // pattern repeats every 300 ms; a counter of 3100 gives 206 % 20 = 6, and the first stripe
        // starts at x = -6.
        const int position = (int) (juce::Time::getMillisecondCounter() / 15) % stripeWidth;
        juce::Path stripes;

        // Each stripe leans: its lower edge lies half a stripe width left of its upper edge. The
        // loop therefore runs one stripe width past the right end, so that the bottom right corner
        // is covered too.
        for (float x = (float) -position; x < (float) (width + stripeWidth); x += (float) stripeWidth)
            stripes.addQuadrilateral (x, 0.0f, x + (float) stripeWidth * 0.5f, 0.0f, x, (float) height,
                                      x - (float) stripeWidth * 0.5f, (float) height);

        // Both sides are at least 1, as an image needs a non-empty size.
        juce::Image tile (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
        {
            // The inner scope ends this drawing context before the image is used as a fill below.
            juce::Graphics tileGraphics (tile);
            drawGlassLozenge (tileGraphics, 1.0f, 1.0f, (float) (width - 2), (float) (height - 2), foreground, 0.5f,
                              0.0f, true, true, true, true);
        }
        // The glossy bar is used as a paint, so it appears only where the stripes are, at 85%
        // opacity, with the background showing between them.
        g.setTiledImageFill (tile, 0, 0, 0.85f);
        g.fillPath (stripes);
    }

    KavelLook::drawProgressBarText (g, bar, width, height, textToShow);
}

// Ignores the font set on the label itself, unlike the base class, which returns it. If the
// typeface is not installed, findFont substitutes its fallback at the same size.
juce::Font KavelLookAndFeelMeter::getLabelFont (juce::Label&)
{
    return KavelLook::findFont ("Helvetica Neue LT Std", juce::Font::plain, 12.0f);
}
