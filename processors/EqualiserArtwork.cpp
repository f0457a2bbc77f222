// The equaliser editor's pictures, drawn in code at their stored sizes.
#include "processors/EqualiserArtwork.h"

#include "processors/KavelLookDrawing.h"

namespace EqualiserArtwork
{
juce::Image slideSwitch (bool on)
{
    // The image starts fully transparent, so whatever lies behind shows around the track and the
    // words.
    juce::Image image (juce::Image::ARGB, 240, 60, true);
    juce::Graphics g (image);
    g.setColour (on ? juce::Colour (0xff1f6fb2) : juce::Colour (0xff2a2a2a));
    // The corner radius is half the height, which makes both ends of the track semicircles.
    g.fillRoundedRectangle (60.0f, 10.0f, 120.0f, 40.0f, 20.0f);
    g.setColour (juce::Colour (0xffd0d0d0));
    // The track spans x 60 to 180. The knob covers 62 to 98 when off and 142 to 178 when on, which
    // leaves a margin of 2 at either end.
    g.fillEllipse (on ? 142.0f : 62.0f, 12.0f, 36.0f, 36.0f);
    g.setFont (KavelLook::findFont ("Helvetica Neue LT Std", juce::Font::bold, 24.0f));
    // The word for the current state is white and the other one grey.
    g.setColour (on ? juce::Colour (0xff808080) : juce::Colours::white);
    g.drawText ("OFF", 0, 0, 58, 60, juce::Justification::centred, false);
    g.setColour (on ? juce::Colours::white : juce::Colour (0xff808080));
    g.drawText ("ON", 182, 0, 58, 60, juce::Justification::centred, false);
    return image;
}

juce::Image roundButton (const juce::String& word, juce::Colour textColour)
{
    juce::Image image (juce::Image::ARGB, 96, 96, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::black);
    g.fillEllipse (2.0f, 2.0f, 92.0f, 92.0f);
    g.setColour (juce::Colours::white);
    // The stroke is centred on its outline, so the ring runs from 2.5 to 5.5 and a thin black edge
    // stays outside it.
    g.drawEllipse (4.0f, 4.0f, 88.0f, 88.0f, 3.0f);
    g.setColour (textColour);
    g.setFont (KavelLook::findFont ("Helvetica Neue LT Std", juce::Font::bold, 24.0f));
    g.drawText (word, 0, 0, 96, 96, juce::Justification::centred, false);
    return image;
}

juce::Image presetDisc (bool ring)
{
    juce::Image image (juce::Image::ARGB, 96, 96, true);
    juce::Graphics g (image);

    if (ring)
    {
        g.setColour (juce::Colours::black);
        // At the left edge this stroke covers x 1 to 15 and the blue one 14 to 18. They overlap by
        // 1, so no gap shows, and the middle stays transparent.
        g.drawEllipse (8.0f, 8.0f, 80.0f, 80.0f, 14.0f);
        g.setColour (juce::Colour (0xff60b0e0));
        g.drawEllipse (16.0f, 16.0f, 64.0f, 64.0f, 4.0f);
    }
    else
    {
        g.setColour (juce::Colours::black);
        g.fillEllipse (4.0f, 4.0f, 88.0f, 88.0f);
        g.setColour (juce::Colours::white);
        g.drawEllipse (4.0f, 4.0f, 88.0f, 88.0f, 2.0f);
    }

    return image;
}

juce::Image panelBackdrop()
{
    constexpr int w = 1113, h = 526;
    // The image has no alpha and is not cleared, because the gradient fills all of it.
    juce::Image image (juce::Image::RGB, w, h, false);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1c1c1c), 0.0f, 0.0f, juce::Colour (0xff333333), 0.0f, (float) h, false));
    g.fillAll();
    g.setColour (juce::Colour (0xffb0b0b0));
    g.drawRect (0, 0, w, h, 4);

    // Each share of the width is cut to a whole pixel: 0.25 of 1113 is 278.25, so that line starts
    // at x 278. The lines run from y 4 to 522, just inside the frame.
    for (const float share : { 0.13f, 0.25f, 0.38f, 0.58f, 0.85f })
        g.fillRect ((int) (share * (float) w), 4, 2, h - 8);

    return image;
}
} // namespace EqualiserArtwork
