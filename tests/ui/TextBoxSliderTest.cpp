// The numeric text box: clamping and snapping, its text, typing, drags, the
// wheel and the Alt-click reset, as the panels' owners see them.
#include "processors/TextBoxSlider.h"
#include "tests/ui/PanelTestSupport.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace PanelTest;

namespace
{
// Calls the box's mouse handlers directly with made-up events, so no test depends on the real
// pointer. Each test gets its own box, and the helpers pump messages after every event so that a
// ChangeCounter sees one notification per event.
class TextBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in the set-up also keeps the test's body from running.
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        UiTest::prepareDisplay();
        box.setSize (60, 20);
    }

    // Each event's change message is delivered before the next event (the
    // framework merges messages still pending).
    void drag (int fromY, int toY, juce::ModifierKeys mods = {})
    {
        box.mouseDrag (mouseAt (box, { 10.0f, (float) toY }, mods, 1, { 10.0f, (float) fromY }));
        pump (5);
    }

    void press (juce::ModifierKeys mods = {})
    {
        // The left button flag is added to whatever the test passes, so an Alt press arrives as
        // Alt plus left click.
        box.mouseDown (mouseAt (box, { 10.0f, 10.0f }, mods.withFlags (juce::ModifierKeys::leftButtonModifier)));
        pump (5);
    }

    void wheel (const juce::MouseWheelDetails& details, juce::ModifierKeys mods = {})
    {
        box.mouseWheelMove (mouseAt (box, { 5, 5 }, mods), details);
        pump (5);
    }

    TextBoxSlider box { "box" };
};
} // namespace

TEST_F (TextBox, ValuesClampAndSnapHalfUpFromTheMinimumWithDecimalsFromTheInterval)
{
    struct Case
    {
        double minimum, maximum, interval, input;
        double expected;
        const char* text;
    };

    // Values snap to whole steps counted from the minimum, not from zero: 1.3 in 0.5..100 by 0.5
    // lies 1.6 steps up, rounds to 2 steps and gives 1.5. Likewise 0.5 in 0..1 by 0.3 is 1.67
    // steps, so 0.6. The text has as many decimals as the interval needs, and two when the
    // interval is 0.
    const Case cases[] = {
        { -6, 6, 0.1, 2.46, 2.5, "2.5" },
        { 0, 127, 1, 3.5, 4, "4" },
        { 0, 127, 1, 3.14, 3, "3" },
        { 0.5, 100, 0.5, 1.3, 1.5, "1.5" },
        { 0.5, 100, 0.5, -20, 0.5, "0.5" },
        { 1, 4, 1, 99, 4, "4" },
        { -1, 1, 0.25, 0.3, 0.25, "0.25" },
        { 0, 1, 0.3, 0.5, 0.6, "0.6" },
        { 0.5, 100, 0.01, 1.2, 1.2, "1.20" }, // exactly 1.2: 0.5 + 70 x 0.01 is not
        { 0.5, 100, 0.01, 0.71, 0.71, "0.71" },
        { 20, 20000, 0, 1234.567, 1234.567, "1234.57" }, // interval 0: continuous
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        TextBoxSlider b ("b");
        b.setRange (c.minimum, c.maximum, c.interval);
        b.setValue (c.input, true, true);
        // Compared exactly, without a tolerance, so leftover rounding error from the step
        // arithmetic fails the case.
        EXPECT_EQ (b.getValue(), c.expected);
        EXPECT_EQ (b.getText(), c.text);
    }

    // A fresh box and values that are no number.
    EXPECT_EQ (box.getText(), "0");
    EXPECT_EQ (box.maximum, 127.0);
    // 12 differs from the fresh box's 0, which tells keeping the old value apart from falling back
    // to zero.
    box.setValue (12.0, true, true);
    box.setValue (std::numeric_limits<double>::quiet_NaN(), true, true);
    EXPECT_EQ (box.getValue(), 12.0);
    EXPECT_EQ (box.getText(), "12");
}

TEST_F (TextBox, TypedTextIsReadUpToItsNumberAndClamped)
{
    box.setRange (-10, 10, 0.5);

    struct Case
    {
        juce::String typed;
        double expected;
    };

    // Text without a leading number counts as 0, and reading stops at the first character that
    // does not fit: "1e999" gives 1, as the exponent is not read. Clamping and snapping follow:
    // 12.5 becomes 10, and 2.26 is 24.52 steps above -10, rounds to 25 and gives 2.5.
    const Case cases[] = {
        { "  -3", -3.0 },
        { "12.5 dB", 10.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "--3", 0.0 },
        { "1e999", 1.0 },
        { juce::String::repeatedString ("9", 10000), 10.0 },
        { "-" + juce::String::repeatedString ("9", 10000), -10.0 },
        { "2.26", 2.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.substring (0, 20));
        // No case expects 7, so every typed text really changes the value and must notify exactly
        // once.
        box.setValue (7.0, true, true);
        ChangeCounter changes (box);
        box.mouseDoubleClick (mouseAt (box, { 5.0f, 5.0f }, {}, 2));
        auto* editor = box.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr) << "a double-click opens the editor";
        editor->setText (c.typed, false);
        // The editor's callback is called directly, so the test needs no keyboard focus.
        box.textEditorReturnKeyPressed (*editor);
        pump (20);
        EXPECT_EQ (box.getValue(), c.expected);
        EXPECT_EQ (box.getText(), box.getTextFromValue (c.expected)) << "the box shows its value, not the typing";
        EXPECT_EQ (changes.count, 1);
    }

    // Escape throws the typing away.
    box.setValue (4.0, true, true);
    box.mouseDoubleClick (mouseAt (box, { 5.0f, 5.0f }, {}, 2));
    // 9 lies within the range and would be accepted on Return, so a value still at 4 shows that
    // the typing was dropped.
    box.getCurrentTextEditor()->setText ("9", false);
    box.textEditorEscapeKeyPressed (*box.getCurrentTextEditor());
    EXPECT_EQ (box.getValue(), 4.0);
    EXPECT_EQ (box.getText(), "4.0");
}

TEST_F (TextBox, DragsStepByHalfAnIntervalPerPixelAndTenTimesWithShift)
{
    box.setRange (0, 127, 1);
    box.setValue (60, true, true);
    ChangeCounter changes (box);

    press();
    drag (10, 9);
    drag (9, 8);
    // Two pixels at half a step each: 60 + 2 x 0.5 = 61.
    EXPECT_EQ (box.getValue(), 61.0);

    drag (8, 7, juce::ModifierKeys::shiftModifier);
    drag (7, 6, juce::ModifierKeys::shiftModifier);
    // With Shift a pixel is worth five steps: 61 + 2 x 5 = 71.
    EXPECT_EQ (box.getValue(), 71.0);

    // Down lowers; a fast move covers about half the range.
    drag (6, 6 + 66);
    // At the slow rate 66 pixels would take off only 33 and leave 38. The fast rate takes off
    // about half of 127, which ends near 7.
    EXPECT_NEAR (box.getValue(), 71.0 - 63.5 - 0.5, 1.0);
    pump (20);
    // Two plain drags, two with Shift and the fast one; the press itself moves nothing and does
    // not count.
    EXPECT_EQ (changes.count, 5) << "every drag event notifies";

    // A box with nothing to choose ignores the mouse.
    TextBoxSlider flat ("flat");
    flat.setRange (5, 5, 1);
    flat.mouseDown (mouseAt (flat, { 1, 1 }, {}));
    flat.mouseDrag (mouseAt (flat, { 1, -30 }, {}, 1, { 1, 1 }));
    EXPECT_EQ (flat.getValue(), 5.0);
}

TEST_F (TextBox, WheelFollowsItsDirectionAndNotifies)
{
    box.setRange (0, 127, 1);
    box.setValue (50, true, true);
    ChangeCounter changes (box);
    juce::MouseWheelDetails wheel {};

    wheel.deltaY = -0.2f;
    // The local variable hides the helper of the same name, hence the explicit this.
    this->wheel (wheel);
    // A delta of 0.2 is worth ten steps here, and a single step with Shift below.
    EXPECT_EQ (box.getValue(), 40.0);

    wheel.deltaY = 0.2f;
    this->wheel (wheel, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (box.getValue(), 41.0);

    // A reversed wheel (natural scrolling) turns the same way as the finger.
    wheel.isReversed = true;
    this->wheel (wheel);
    EXPECT_EQ (box.getValue(), 31.0);

    box.setValue (127, true, true);
    wheel.isReversed = false;
    // Already at the maximum, the box stays at 127 and sends nothing, which is why the count below
    // is 3 after four wheel events.
    this->wheel (wheel);
    EXPECT_EQ (box.getValue(), 127.0);
    pump (20);
    EXPECT_EQ (changes.count, 3) << "each step that moved the value notifies";
}

TEST_F (TextBox, AltClickResetsNotifiesOnceAndADragGoesOnFromTheDefault)
{
    box.setRange (-24, 24, 0.5);
    box.defaultValue = 0.1;
    box.setValue (12, true, true);
    ChangeCounter changes (box);

    press (juce::ModifierKeys::altModifier);
    EXPECT_NEAR (box.getValue(), 0.0, 1e-9); // 0.1 snaps to the 0.5 grid from -24
    EXPECT_EQ (box.getText(), "0.0");
    pump (20);
    EXPECT_EQ (changes.count, 1);

    drag (10, 9);
    drag (9, 8);
    // Two pixels of 0.25 each, counted from the reset value 0.0; a drag still based on the old 12
    // would end at 12.5.
    EXPECT_NEAR (box.getValue(), 0.5, 1e-9);

    // Disabled boxes ignore the mouse.
    box.setEnabled (false);
    // The value is 0.5 by now, so a reset that got through would show as 0.0.
    press (juce::ModifierKeys::altModifier);
    EXPECT_NEAR (box.getValue(), 0.5, 1e-9);
}
