// Helpers of the panel tests: pictures of components, pixel colours, synthetic
// mouse events and change-message counting.
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace PanelTest
{
inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Keeps a picture as `name` in the folder ORVANE_TEST_PICTURES names, if any,
// for a person to look at.
inline void keepPicture (const juce::Image& picture, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("ORVANE_TEST_PICTURES", {});

    if (dir.isEmpty())
        return;

    juce::FileOutputStream out (juce::File (dir).getChildFile (name));
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (picture, out);
}

// Whether two colours agree within `tolerance` per channel (alpha included).
inline bool near (juce::Colour a, juce::uint32 expected, int tolerance = 3)
{
    const juce::Colour b (expected);
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::uint32 expected, int tolerance = 3)
{
    const auto c = image.getPixelAt (x, y);

    if (near (c, expected, tolerance))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << c.toString() << ", expected "
                                         << juce::String::toHexString ((int) expected);
}

// Pixels in the area whose red, green and blue are all above `level`.
inline int countBright (const juce::Image& image, juce::Rectangle<int> area, int level = 200)
{
    int n = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += (c.getRed() > level && c.getGreen() > level && c.getBlue() > level) ? 1 : 0;
        }

    return n;
}

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods,
                                 int clicks = 1, juce::Point<float> downAt = {})
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(),
                             downAt, juce::Time::getCurrentTime(), clicks, false);
}

// Runs the message loop for `ms`, then until every message posted before (and
// those they post in turn, a few hand-overs deep) has been handled: a value's
// change reaches its listeners through a message, which a loaded machine delivers
// late. What a timer does still needs a wait for its result (pumpUntil).
inline void pump (int ms)
{
    auto* messages = juce::MessageManager::getInstance();
    messages->runDispatchLoopUntil (ms);

    for (int handOver = 0; handOver < 3; ++handOver)
    {
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        const auto giveUp = juce::Time::getMillisecondCounter() + 60000;
        while (! *delivered && juce::Time::getMillisecondCounter() < giveUp)
            messages->runDispatchLoopUntil (5);
    }
}

// Counts change messages of one broadcaster.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};
} // namespace PanelTest
