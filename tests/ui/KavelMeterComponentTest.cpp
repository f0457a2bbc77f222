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

// Counts the meter's own requests to be repainted: the display server decides
// when (and how often) a window is painted, the meter only asks.
struct RepaintRequests : juce::CachedComponentImage
{
    explicit RepaintRequests (int& countTo) : count (countTo) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++count, true; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++count, true; }
    void releaseResources() override {}
    int& count;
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
        {
            EXPECT_NEAR (meter.getDisplayLevel(), expected, 1e-5);
        }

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

    // The meter's ticks are driven here, one by one.
    KavelMeterComponent meter (KavelMeterComponent::horizontal, 10, 1);
    meter.stopTimer();
    meter.setBounds (10, 10, 200, 10);
    meter.updateImage();
    meter.setVisible (true);
    int requests = 0;
    meter.setCachedComponentImage (new RepaintRequests (requests));

    const int before = requests;
    meter.setLevel (0.6f);
    meter.timerCallback();
    EXPECT_EQ (requests, before + 1) << "a new level repaints";

    // The held peak, then the fall to 0: a repaint for each step that shows.
    meter.setLevel (0.0f);
    for (int tick = 0; tick < 100 && meter.getDisplayLevel() > 0.0f; ++tick)
        meter.timerCallback();
    ASSERT_EQ (meter.getDisplayLevel(), 0.0f);
    const int settled = requests;
    EXPECT_GT (settled, 10);

    for (int i = 0; i < 10; ++i)
    {
        meter.setLevel (0.0f);
        meter.timerCallback();
    }

    EXPECT_EQ (requests, settled) << "a level that stays 0 repaints nothing";

    meter.setLevel (0.6f);
    meter.timerCallback();
    EXPECT_EQ (requests, settled + 1) << "a new level repaints";
}
