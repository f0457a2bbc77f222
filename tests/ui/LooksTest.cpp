// The program's looks as pictures: LED toggles, captions, progress bars, title
// buttons, the editors' light buttons, the fonts that stand in for the Windows
// faces and the file chooser.
#include "processors/KavelEQ_2_LookAndFeel.h"
#include "processors/KavelLookAndFeel.h"
#include "processors/KavelLookDrawing.h"
#include "tests/ui/PanelTestSupport.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

using namespace PanelTest;

namespace
{
// Draws single components with the program's look into images and checks chosen pixels. Without a
// display the skip in `SetUp` keeps the test body from running.
class Looks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        UiTest::prepareDisplay();
    }

    // A member, so it outlives the components that a test body creates and hands it to.
    KavelLookAndFeel look;
};

// Renders a 120 x 24 toggle in the given state. The look is detached before the button goes, and
// the returned image no longer depends on either.
juce::Image drawToggle (juce::LookAndFeel& look, const juce::String& text, bool on, bool enabled)
{
    juce::ToggleButton button (text);
    button.setLookAndFeel (&look);
    button.setSize (120, 24);
    button.setToggleState (on, juce::dontSendNotification);
    button.setEnabled (enabled);
    auto image = snapshot (button);
    button.setLookAndFeel (nullptr);
    return image;
}

// Pixels of the area that stand out from `ground` as text must: a difference
// of luminance a reader sees at a glance.
int countLegible (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ground)
{
    // The weights add up to 1, so luminance runs from 0 for black to 1 for white. On the grey
    // ff404040, about 0.25, a pixel must exceed roughly 0.65 to count, so faint antialiased edges
    // are left out.
    const auto luminance = [] (juce::Colour c) {
        return 0.2126f * c.getFloatRed() + 0.7152f * c.getFloatGreen() + 0.0722f * c.getFloatBlue();
    };
    int n = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += std::abs (luminance (image.getPixelAt (x, y)) - luminance (ground)) > 0.4f ? 1 : 0;

    return n;
}

// Writes the picture only when ORVANE_TEST_PICTURES names a folder, so an ordinary run leaves no
// files behind.
void savePicture (const juce::Image& picture, const juce::String& name)
{
    if (const auto dir = juce::SystemStats::getEnvironmentVariable ("ORVANE_TEST_PICTURES", {}); dir.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (dir).getChildFile (name));
        // A `FileOutputStream` on an existing file starts at its end. Going back to 0 and
        // truncating replaces an earlier picture instead of appending to it.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }
}
} // namespace

TEST_F (Looks, LedTogglesShowTheirStateAndDrawOnLeftOnlyForTheExactPrefix)
{
    struct Case
    {
        const char* text;
        bool on, enabled;
        int ledCentreX;      // where the LED's centre colour shows
        juce::uint32 centre; // its colour
        bool labelShown;     // white text beside the LED
    };

    // The button is 120 wide and 24 high, so the LED's centre lies 12 pixels from its side: x 12
    // on the left, 120 - 12 = 108 in "[drawonleft]" mode. A disabled toggle shows grey even when
    // it is on, and the prefix in capitals is not recognised.
    const Case cases[] = {
        { "Bypass", true, true, 12, 0xff40ff40, true },
        { "Bypass", false, true, 12, 0xffd3d3d3, true },
        { "Bypass", true, false, 12, 0xff808080, true },
        { "[drawonleft]", true, true, 120 - 12, 0xff40ff40, false },
        { "[drawonleft]Left", false, true, 120 - 12, 0xffd3d3d3, true },
        { "[DRAWONLEFT]x", true, true, 12, 0xff40ff40, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto image = drawToggle (look, c.text, c.on, c.enabled);
        EXPECT_TRUE (pixelIs (image, c.ledCentreX, 12, c.centre, 24));

        // The label sits beside the LED: right of it normally, left of it in
        // "[drawonleft]" mode; nothing at all for the bare prefix.
        const auto labelArea = c.ledCentreX < 60 ? juce::Rectangle<int> (28, 0, 90, 24) : juce::Rectangle<int> (0, 0, 92, 24);
        EXPECT_EQ (countBright (image, labelArea, 120) > 0, c.labelShown);
    }

    // The capital prefix is drawn as text, prefix included: a long label.
    const auto capital = drawToggle (look, "[DRAWONLEFT]x", true, true);
    // The single "x" serves as the measure. If the capital prefix were stripped, both pictures
    // would hold the same one letter and the count could not be three times as large.
    const auto plain = drawToggle (look, "x", true, true);
    EXPECT_GT (countBright (capital, { 28, 0, 90, 24 }, 120), 3 * countBright (plain, { 28, 0, 90, 24 }, 120));
}

TEST_F (Looks, ProgressBarIsFullAtOneAndStripesMoveOutsideTheRange)
{
    // `juce::ProgressBar` keeps a reference to this variable, so it has to be declared before the
    // bar and outlive it.
    double progress = 0.0;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&look);
    bar.setSize (200, 20);

    // Calls the look directly with the value to draw, so the picture depends on `value` and not on
    // what the bar itself currently shows. Each call starts from a clear image.
    const auto draw = [&] (double value) {
        juce::Image image (juce::Image::ARGB, 200, 20, true);
        juce::Graphics g (image);
        look.drawProgressBar (g, bar, 200, 20, value, {});
        return image;
    };

    // Background ff404040: the far end is lit at 1.0, dark at 0.5.
    const auto full = draw (1.0);
    const auto half = draw (0.5);
    // x 194 is close to the right end of the 200 pixel bar. At 0.5 the filled part ends near x
    // 100, so this point still shows the background; at 1.0 it must not.
    EXPECT_FALSE (near (full.getPixelAt (194, 10), 0xff404040, 8));
    EXPECT_TRUE (pixelIs (half, 194, 10, 0xff404040, 2));

    // Indeterminate: stripes, and they move between renders.
    const auto first = draw (-1.0);
    EXPECT_GT (countBright (first, first.getBounds(), 120), 0);
    // Both renders get the same arguments, so the pause is there to let stripes that follow the
    // clock shift visibly.
    juce::Thread::sleep (50);
    const auto second = draw (-1.0);
    bool moved = false;

    // One differing pixel along the middle row is enough, and the loop stops there.
    for (int x = 0; x < 200 && ! moved; ++x)
        moved = first.getPixelAt (x, 10) != second.getPixelAt (x, 10);

    EXPECT_TRUE (moved);
    bar.setLookAndFeel (nullptr);
}

TEST_F (Looks, LongCaptionStaysOnOneLineAndButtonsHaveNoBackground)
{
    juce::TextButton button ("caption");
    button.setButtonText ("A caption much wider than its button");
    button.setLookAndFeel (&look);
    button.setSize (90, 40);
    const auto image = snapshot (button);
    button.setLookAndFeel (nullptr);

    // Starting values that no row can produce: if no bright pixel is found, `bottom` stays -1 and
    // the assertion after the loop fails before a height is worked out.
    int top = 40, bottom = -1;

    // Scans strips one pixel high from top to bottom, so `top` keeps the first row with caption
    // pixels and `bottom` ends on the last. Text wrapped onto a second line would stretch that
    // span beyond the limit.
    for (int y = 0; y < 40; ++y)
        if (countBright (image, { 0, y, 90, 1 }, 120) > 0)
        {
            top = juce::jmin (top, y);
            bottom = y;
        }

    ASSERT_GE (bottom, 0) << "no caption drawn";
    // One line of the button font (at most 15 pixels), not two.
    EXPECT_LE (bottom - top + 1, 17);
    // No drawn background: the corners stay transparent.
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
}

TEST_F (Looks, TitleButtonsSitOneButtonWidthApartWhateverIsMissing)
{
    juce::TextButton minimise, maximise, close;
    juce::DocumentWindow window ("title", juce::Colours::black, 0, false);
    const int titleH = 24, buttonW = titleH - titleH / 8; // 21
    // 500 - 21 - 21 / 4 = 500 - 21 - 5 = 474, with integer division. Maximise then belongs at 474
    // - 21 = 453.
    const int firstRight = 500 - buttonW - buttonW / 4;

    // A null minimise button must leave no gap, so maximise sits directly beside close.
    look.positionDocumentWindowButtons (window, 0, 0, 500, titleH, nullptr,
                                        &maximise, &close, false);
    EXPECT_EQ (close.getBounds(), juce::Rectangle<int> (firstRight, 0, buttonW, titleH));
    EXPECT_EQ (maximise.getBounds(), juce::Rectangle<int> (firstRight - buttonW, 0, buttonW, titleH));

    // With the buttons on the left the row starts at 4 and runs close, minimise, maximise, at x 4,
    // 25 and 46.
    look.positionDocumentWindowButtons (window, 0, 0, 500, titleH, &minimise,
                                        &maximise, &close, true);
    EXPECT_EQ (close.getX(), 4);
    EXPECT_EQ (minimise.getX(), 4 + buttonW);
    EXPECT_EQ (maximise.getX(), 4 + 2 * buttonW);
}

TEST_F (Looks, EditorsLightButtonsDarkenWhenPressedAndAgainUnderTheMouse)
{
    KavelEQ_2_LookAndFeel light;
    juce::TextButton button;
    // Made very tall so that the gradient changes little from one row to the next. At y 1 the
    // colour is then still within 2 of the base colour.
    button.setSize (40, 400);

    struct Case
    {
        bool over, down;
        juce::uint32 base;
    };

    for (const auto& c : { Case { false, false, 0xff606060 }, Case { false, true, 0xff444444 }, Case { true, true, 0xff303030 } })
    {
        juce::Image image (juce::Image::ARGB, 40, 400, true);
        juce::Graphics g (image);
        // Red is passed as the button's colour while the checks expect greys, so they also show
        // that this look does not paint with the colour it is given.
        light.drawButtonBackground (g, button, juce::Colours::red, c.over, c.down);
        // Just below the outline the gradient is still at its base colour.
        EXPECT_TRUE (pixelIs (image, 20, 1, c.base, 2)) << c.over << c.down;
        // The outline and the middle of the gradient are the same in all three states; only the
        // base colour at the top changes.
        EXPECT_TRUE (pixelIs (image, 0, 200, 0xff303030, 0));
        EXPECT_TRUE (pixelIs (image, 20, 200, 0xffc0c0c0, 3));
    }

    // The light scheme's own colours.
    EXPECT_EQ (light.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff000000));
    EXPECT_EQ (light.findColour (juce::TooltipWindow::backgroundColourId), juce::Colour (0xffeeeebb));
    EXPECT_EQ (look.findColour (juce::TooltipWindow::backgroundColourId), juce::Colour (0xff404040));
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff777777));
}

TEST_F (Looks, MissingWindowsFacesFallBackToAnInstalledFontThatDraws)
{
    const auto menu = KavelLook::menuFont();
    EXPECT_TRUE (menu.isBold());
    EXPECT_FLOAT_EQ (menu.getHeight(), 16.0f);
    // The typeface name must be one the system really lists, not merely the name that was asked
    // for.
    EXPECT_TRUE (juce::Font::findAllTypefaceNames().contains (menu.getTypefaceName())) << menu.getTypefaceName();

    KavelLookAndFeelMeter meterLook;
    juce::Label label ("level", "-18 dB");
    // The label asks for a missing face, 30 high and bold, in a box only 20 high. The meter look
    // is expected to put its own plain font of height 12 in its place, whatever the label
    // requests.
    label.setFont (juce::Font ("No Such Face", 30.0f, juce::Font::bold));
    label.setLookAndFeel (&meterLook);
    label.setSize (80, 20);
    const auto font = meterLook.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_FALSE (font.isBold());
    EXPECT_GT (countBright (snapshot (label), label.getLocalBounds(), 120), 10);
    label.setLookAndFeel (nullptr);
}

TEST_F (Looks, FileChooserShowsItsTitleNamesAndDetailsReadably)
{
    // The program's own chooser, drawn with the look the program sets for every window.
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    // Guards run in reverse order of declaration. The dialog and browser, declared later, go
    // first, then the folder is deleted, and the default look is reset last, while `look` still
    // exists as a fixture member.
    const juce::ScopeGuard restoreLook { [] { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); } };

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("chooser", {});
    ASSERT_TRUE (folder.getChildFile ("Albums").createDirectory());
    // 5000 bytes give the details column of this row a real size to show.
    ASSERT_TRUE (folder.getChildFile ("Concert.eqp").replaceWithText (juce::String::repeatedString ("x", 5000)));
    ASSERT_TRUE (folder.getChildFile ("Live.eqp").replaceWithText ("x"));
    const juce::ScopeGuard removeFolder { [folder] { folder.deleteRecursively(); } };

    juce::WildcardFileFilter filter ("*.eqp", "*", "presets");
    juce::FileBrowserComponent browser (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, folder,
                                        &filter, nullptr);
    juce::FileChooserDialogBox dialog ("Select Preset File", {}, browser, false,
                                       browser.findColour (juce::AlertWindow::backgroundColourId));
    dialog.setSize (700, 500);
    auto* list = dynamic_cast<juce::ListBox*> (browser.getDisplayComponent());
    ASSERT_NE (list, nullptr);
    // The folder is read on a background thread, so its rows appear some time after the browser is
    // built. Waiting for all three keeps the row numbers used below from shifting.
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return list->getModel()->getNumRows() == 3; }, 10000));
    // Makes the list box take in the new row count before a row is selected.
    list->updateContent();
    list->selectRow (2); // "Live.eqp"; the folder comes first
    ASSERT_EQ (browser.getSelectedFile (0).getFileName(), "Live.eqp");
    pump (100);

    const auto picture = snapshot (*list);
    const auto whole = snapshot (dialog);
    savePicture (whole, "file-chooser.png");

    const int rowHeight = list->getRowHeight(), width = list->getVisibleRowWidth();
    // A row's rectangle in the list's own coordinates. It matches `picture`, a snapshot of the
    // list alone, and assumes that the list is scrolled to the top.
    const auto row = [&] (int r) { return juce::Rectangle<int> (0, r * rowHeight, width, rowHeight); };
    const auto listGround = list->findColour (juce::ListBox::backgroundColourId);
    const auto selectedGround = list->findColour (juce::DirectoryContentsDisplayComponent::highlightColourId);
    // Splits a row into name and details at 70 % of its width, so that legible text in one part
    // cannot make up for missing text in the other.
    const int detailsX = juce::roundToInt ((float) width * 0.7f);

    struct Case
    {
        const char* what;
        juce::Rectangle<int> area;
        juce::Colour ground;
    };

    // Each area is measured against the ground behind it, and the selected row has the highlight
    // colour instead of the list's. Starting at x 32 keeps the icon from being counted as text.
    const Case cases[] = {
        { "a folder's name", row (0).withLeft (32), listGround },
        { "a file's name", row (1).withLeft (32).withRight (detailsX), listGround },
        { "a file's size and date", row (1).withLeft (detailsX), listGround },
        { "the chosen file's name", row (2).withLeft (32).withRight (detailsX), selectedGround },
    };

    for (const auto& c : cases)
        EXPECT_GT (countLegible (picture, c.area, c.ground), 20) << c.what;

    // The title above the browser, on the dialog's own ground.
    const int browserTop = dialog.getLocalArea (&browser, browser.getLocalBounds()).getY();
    // The strip above the browser must have some height, or the title count below would have next
    // to nothing to look at.
    ASSERT_GT (browserTop, 10);
    EXPECT_GT (countLegible (whole, { 0, 0, whole.getWidth(), browserTop }, dialog.getBackgroundColour()), 50) << "the title";
}

// Every message box's icon lies whole inside the box, left of its text: the
// left edge and the top-left corner show the box's own colour.
TEST_F (Looks, MessageBoxIconsLieWholeInsideTheBox)
{
    for (const auto type : { juce::MessageBoxIconType::InfoIcon, juce::MessageBoxIconType::QuestionIcon,
                             juce::MessageBoxIconType::WarningIcon })
    {
        SCOPED_TRACE ((int) type);
        juce::AlertWindow box ("Can not locate Music Library", "Drive disconnected; please connect your drive.", type);
        box.setLookAndFeel (&look);
        box.addButton ("OK", 1);
        box.setSize (400, 160);
        const auto image = snapshot (box);
        const auto background = look.findColour (juce::AlertWindow::backgroundColourId);

        // Follows column 2 over the whole height, leaving out two rows at the top and bottom. An
        // icon pushed partly out of the box on the left would cross this column. The assertion
        // stops at the first bad row instead of reporting up to 156 of them.
        for (int y = 2; y < image.getHeight() - 2; ++y)
            ASSERT_EQ (image.getPixelAt (2, y).getARGB(), background.getARGB()) << "the icon reaches the left edge at y " << y;

        EXPECT_EQ (image.getPixelAt (4, 4).getARGB(), background.getARGB());

        // Drawn at all: some pixel left of the text differs from the box.
        int marked = 0;
        // The edge checks alone would also pass with no icon at all. Columns 8 to 79 must
        // therefore hold more than 100 pixels that differ from the box's colour.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 8; x < 80; ++x)
                marked += image.getPixelAt (x, y).getARGB() != background.getARGB() ? 1 : 0;

        EXPECT_GT (marked, 100) << "no icon drawn";
        box.setLookAndFeel (nullptr);
    }
}
