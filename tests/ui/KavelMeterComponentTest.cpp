// The level meter: its skew, peak hold and fall, segmented lighting and that a
// steady level costs no repaints.
#include "processors/KavelMeterComponent.h"
#include "tests/ui/PanelTestSupport.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace PanelTest;

namespace
{
class Meter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        UiTest::prepareDisplay();
    }
};

// Counts its paints.
struct CountingMeter : KavelMeterComponent
{
    using KavelMeterComponent::KavelMeterComponent;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        KavelMeterComponent::paint (g);
    }
    int paints = 0;
};

// Lit columns of a horizontal meter's picture along its middle row.
int litColumns (KavelMeterComponent& meter)
{
    const auto image = snapshot (meter);
    int lit = 0;

    for (int x = 0; x < image.getWidth(); ++x)
        lit += image.getPixelAt (x, image.getHeight() / 2).getBrightness() > 0.15f ? 1 : 0;

    return lit;
}
} // namespace

TEST_F (Meter, SkewedLevelsLightTheirShareOfTheBar)
{
    struct Case
    {
        float level, skew, shown;
    };

    for (const auto& c : { Case { 0.125f, 3.0f, 0.5f }, Case { 0.001f, 3.0f, 0.1f }, Case { 0.5f, 1.0f, 0.5f },
                           Case { 2.0f, 3.0f, 1.0f }, Case { -1.0f, 3.0f, 0.0f },
                           Case { std::numeric_limits<float>::quiet_NaN(), 3.0f, 0.0f },
                           Case { std::numeric_limits<float>::infinity(), 1.0f, 0.0f } })
    {
        KavelMeterComponent meter (KavelMeterComponent::horizontal, 0, 1);
        meter.skew = c.skew;
        meter.setSize (200, 10);
        meter.updateImage();
        meter.setLevel (c.level);
        EXPECT_NEAR (meter.getDisplayLevel(), c.shown, 1e-4) << c.level;
        EXPECT_NEAR (litColumns (meter), 200 * c.shown, 1.0) << c.level;
    }
}

TEST_F (Meter, APeakIsHeldForFourTicksThenFallsAndSnaps)
{
    KavelMeterComponent meter (KavelMeterComponent::horizontal, 0, 1);
    meter.stopTimer(); // ticks are driven here
    meter.setLevel (1.0f);
    meter.setLevel (0.2f);

    for (int i = 0; i < 4; ++i)
    {
        meter.timerCallback();
        EXPECT_EQ (meter.getDisplayLevel(), 1.0f) << "tick " << i;
    }

    float expected = 1.0f;
    int ticks = 0;

    while (meter.getDisplayLevel() != 0.2f && ticks < 100)
    {
        meter.timerCallback();
        expected = (expected - 0.2f) * 0.907f + 0.2f;

        if (expected - 0.2f > 0.01f)
            EXPECT_NEAR (meter.getDisplayLevel(), expected, 1e-5);

        ++ticks;
    }

    // 0.8 falls below 0.01 after about 45 ticks of 9.3 %, then snaps.
    EXPECT_GT (ticks, 40);
    EXPECT_LT (ticks, 50);
}

TEST_F (Meter, SegmentsLightWholeAndASteadyLevelRepaintsNothing)
{
    KavelMeterComponent segmented (KavelMeterComponent::horizontal, 100, 1);
    segmented.setSize (400, 10);
    segmented.updateImage();
    segmented.setLevel (0.505f);
    EXPECT_EQ (segmented.getLitLength(), 200);

    juce::Component host;
    host.setSize (220, 30);
    CountingMeter meter (KavelMeterComponent::horizontal, 10, 1);
    meter.setBounds (10, 10, 200, 10);
    meter.updateImage();
    host.addAndMakeVisible (meter);
    host.addToDesktop (0);
    host.setVisible (true);

    meter.setLevel (0.0f);

    // The window's first exposures arrive late on a loaded machine: wait until
    // a quiet stretch shows none.
    for (int tries = 0, before = -1; tries < 20 && before != meter.paints; ++tries)
    {
        before = meter.paints;
        pump (300);
    }

    const int settled = meter.paints;

    for (int i = 0; i < 10; ++i)
    {
        meter.setLevel (0.0f);
        pump (70);
    }

    // A meter that repainted for each unchanged level would paint ten times
    // here; one late exposure of the window (a loaded machine's display can
    // send one after any quiet stretch) is not the meter's doing.
    EXPECT_LE (meter.paints - settled, 1) << "a level that stays 0 repaints nothing";

    meter.setLevel (0.6f);
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return meter.paints > settled; }, 3000)) << "a new level repaints";
    host.removeFromDesktop();
}
