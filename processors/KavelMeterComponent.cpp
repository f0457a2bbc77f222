// The level meter bar: peak hold and fall-back, a bar image drawn once per size.
#include "processors/KavelMeterComponent.h"

#include <cmath>

namespace
{
// The fall closes a fraction of the gap per tick and would creep on for a long time; below this
// distance it jumps to the target and repainting ends.
constexpr float kSnapDistance = 0.01f;
constexpr float kSegmentCorner = 8.0f;
} // namespace

KavelMeterComponent::KavelMeterComponent (int newStyle, int newNumSegments, int newSeparatorThickness)
    : juce::Component ("Meter Component"),
      style (newStyle),
      numSegments (newNumSegments),
      separatorThickness (newSeparatorThickness)
{
    // Tells JUCE not to paint what lies behind; paint keeps the promise by filling the whole area
    // first.
    setOpaque (true);
    startTimer (timerIntervalMs);
}

KavelMeterComponent::~KavelMeterComponent()
{
    stopTimer();
    barImage = {};
}

void KavelMeterComponent::setLevel (float level)
{
    // NaN and infinities count as silence.
    float x = std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f;

    // Raises the level to the power 1 / skew: with a skew of 2, a level of 0.25 shows as 0.5. Zero
    // is left out because it has no logarithm.
    if (skew != 1.0f && x > 0.0f)
        x = std::exp (std::log (x) / skew);

    // A rise shows at once and restarts the hold. An equal or lower level changes the target
    // alone, and the timer falls towards it once the hold is over.
    if (x > displayLevel)
    {
        holdCounter = holdTicks;
        displayLevel = x;
        dirty = true;
    }

    targetLevel = x;
}

void KavelMeterComponent::timerCallback()
{
    if (holdCounter > 0)
    {
        --holdCounter;
    }
    else
    {
        // Keeps the share `decay` of the remaining gap. With a decay of 0.5, a display of 0.8 over
        // a target of 0.4 goes to 0.6.
        displayLevel = (displayLevel - targetLevel) * decay + targetLevel;

        if (displayLevel - targetLevel > kSnapDistance)
        {
            dirty = true;
        }
        else if (displayLevel != targetLevel)
        {
            displayLevel = targetLevel;
            dirty = true;
        }
    }

    // Repaints are gathered here, so several setLevel calls between ticks cost one repaint.
    if (dirty)
    {
        dirty = false;
        repaint();
    }
}

void KavelMeterComponent::updateImage()
{
    const int w = getWidth(), h = getHeight();
    // Dropped before the size check, so an empty component is left with an invalid image, which
    // paint tests for.
    barImage = {};

    if (w <= 0 || h <= 0)
        return;

    barImage = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (barImage);
    const int t = separatorThickness;

    if (style == horizontal)
    {
        // The image shows the bar fully lit; paint copies the part it needs. At a width of 200 and
        // a split of 0.75, the low gradient covers 150 pixels.
        const int s = (int) ((float) w * splitPoint);
        g.setGradientFill (juce::ColourGradient (lowColour, 0.0f, 0.0f, midColour, (float) w * splitPoint, 0.0f, false));
        g.fillRect (0, 0, s, h);
        g.setGradientFill (juce::ColourGradient (midColour, (float) s, 0.0f, highColour, (float) w, 0.0f, false));
        // The rectangle runs past the right edge and is clipped to the image.
        g.fillRect (s, 0, w, h);

        if (numSegments > 0)
        {
            g.setColour (backgroundColour);
            g.fillRect (0, 0, w, t);
            g.fillRect (0, h - t, w, t);

            for (int i = 0; i <= numSegments; ++i)
                g.fillRect (i * (w / numSegments), 0, t, h);
        }
    }
    else
    {
        const int s = (int) ((float) h * splitPoint);
        // y grows downwards, so the low colours start at the bottom: a height of 200 with a split
        // of 0.75 puts the change of gradient at y = 50.
        const int top = h - s;
        g.setGradientFill (juce::ColourGradient (lowColour, 0.0f, (float) h, midColour, 0.0f, (float) top, false));
        g.fillRect (0, top, w, s);
        g.setGradientFill (juce::ColourGradient (midColour, 0.0f, (float) top, highColour, 0.0f, 0.0f, false));
        g.fillRect (0, 0, w, top);

        if (numSegments > 0)
        {
            g.setColour (backgroundColour);
            g.fillRect (0, 0, t, h);
            g.fillRect (w - t, 0, t, h);

            for (int i = 0; i <= numSegments; ++i)
                g.fillRoundedRectangle (0.0f, (float) (i * (h / numSegments)), (float) w, (float) t, kSegmentCorner);
        }
    }
}

int KavelMeterComponent::getLitLength() const noexcept
{
    const int length = style == horizontal ? getWidth() : getHeight();

    if (numSegments > 0)
    {
        // Rounds down to whole segments, so no segment is lit in part. With 10 segments over 200
        // pixels, a level of 0.55 gives k = 5 and 100 pixels; without segments it gives 110.
        const int k = (int) (displayLevel * (float) numSegments);
        return (int) (((float) k / (float) numSegments) * (float) length);
    }

    return (int) ((float) length * displayLevel);
}

void KavelMeterComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);

    if (! barImage.isValid())
        return;

    const int w = getWidth(), h = getHeight();
    const int lit = getLitLength();

    if (lit <= 0)
        return;

    // Source and destination are the same rectangle, so nothing is scaled and colours keep their
    // place as the level moves. The vertical bar grows up from the bottom edge.
    if (style == horizontal)
        g.drawImage (barImage, 0, 0, lit, h, 0, 0, lit, h);
    else
        g.drawImage (barImage, 0, h - lit, w, lit, 0, h - lit, w, lit);
}
