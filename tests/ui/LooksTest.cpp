// The program's looks as pictures: LED toggles, captions, progress bars, title
// buttons, the editors' light buttons and the fonts that stand in for the
// Windows faces.
#include "processors/KavelEQ_2_LookAndFeel.h"
#include "processors/KavelLookAndFeel.h"
#include "processors/KavelLookDrawing.h"
#include "tests/ui/PanelTestSupport.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

using namespace PanelTest;

namespace
{
class Looks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        UiTest::prepareDisplay();
    }

    KavelLookAndFeel look;
};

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
    const auto plain = drawToggle (look, "x", true, true);
    EXPECT_GT (countBright (capital, { 28, 0, 90, 24 }, 120), 3 * countBright (plain, { 28, 0, 90, 24 }, 120));
}

TEST_F (Looks, ProgressBarIsFullAtOneAndStripesMoveOutsideTheRange)
{
    double progress = 0.0;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&look);
    bar.setSize (200, 20);

    const auto draw = [&] (double value) {
        juce::Image image (juce::Image::ARGB, 200, 20, true);
        juce::Graphics g (image);
        look.drawProgressBar (g, bar, 200, 20, value, {});
        return image;
    };

    // Background ff404040: the far end is lit at 1.0, dark at 0.5.
    const auto full = draw (1.0);
    const auto half = draw (0.5);
    EXPECT_FALSE (near (full.getPixelAt (194, 10), 0xff404040, 8));
    EXPECT_TRUE (pixelIs (half, 194, 10, 0xff404040, 2));

    // Indeterminate: stripes, and they move between renders.
    const auto first = draw (-1.0);
    EXPECT_GT (countBright (first, first.getBounds(), 120), 0);
    juce::Thread::sleep (50);
    const auto second = draw (-1.0);
    bool moved = false;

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

    int top = 40, bottom = -1;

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
    const int firstRight = 500 - buttonW - buttonW / 4;

    look.positionDocumentWindowButtons (window, 0, 0, 500, titleH, nullptr,
                                        &maximise, &close, false);
    EXPECT_EQ (close.getBounds(), juce::Rectangle<int> (firstRight, 0, buttonW, titleH));
    EXPECT_EQ (maximise.getBounds(), juce::Rectangle<int> (firstRight - buttonW, 0, buttonW, titleH));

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
        light.drawButtonBackground (g, button, juce::Colours::red, c.over, c.down);
        // Just below the outline the gradient is still at its base colour.
        EXPECT_TRUE (pixelIs (image, 20, 1, c.base, 2)) << c.over << c.down;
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
    EXPECT_TRUE (juce::Font::findAllTypefaceNames().contains (menu.getTypefaceName())) << menu.getTypefaceName();

    KavelLookAndFeelMeter meterLook;
    juce::Label label ("level", "-18 dB");
    label.setFont (juce::Font ("No Such Face", 30.0f, juce::Font::bold));
    label.setLookAndFeel (&meterLook);
    label.setSize (80, 20);
    const auto font = meterLook.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_FALSE (font.isBold());
    EXPECT_GT (countBright (snapshot (label), label.getLocalBounds(), 120), 10);
    label.setLookAndFeel (nullptr);
}
