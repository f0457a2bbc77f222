// The room-correction and headphone panels' pictures.
#include "processors/RoomCorrectionArtwork.h"

#include "processors/KavelLookDrawing.h"
#include "processors/PanelArtwork.h"

namespace
{
// Cache keys: "KavZ" followed by a picture number.
constexpr juce::int64 keyOf (int picture) noexcept { return 0x4b61765a00000000LL + picture; }

// Used for the logo's tile, the selected slot marker and the blue headphone pictures.
const juce::Colour kBlue (0xff60b0e0);

// Keeps the typeface in one place for all the lettering in these pictures.
juce::Font font (int style, float height)
{
    return KavelLook::findFont ("Helvetica Neue LT Std", style, height);
}
} // namespace

namespace RoomCorrectionArtwork
{
// Picture numbers in use: 1 to 3 for logo, pictogram and product logo, 4 and 5 for markers, 6 and
// 7 for plates, 8 to 10 for headphone selectors, 11 for the headphone logo, and from 16 up for
// number keys. A new picture needs a free one.
juce::Image logo()
{
    return PanelArtwork::cached (keyOf (1), [] {
        juce::Image image (juce::Image::ARGB, 200, 77, true);
        juce::Graphics g (image);
        g.setColour (kBlue);
        g.fillRoundedRectangle (4.0f, 8.0f, 60.0f, 60.0f, 6.0f);
        g.setColour (juce::Colours::white);
        g.setFont (font (juce::Font::bold, 40.0f));
        g.drawText ("K", 4, 8, 60, 60, juce::Justification::centred, false);
        g.setFont (font (juce::Font::bold, 26.0f));
        g.drawText ("kavel", 72, 8, 124, 60, juce::Justification::centredLeft, false);
        return image;
    });
}

juce::Image pictogram()
{
    return PanelArtwork::cached (keyOf (2), [] {
        juce::Image image (juce::Image::ARGB, 500, 240, true);
        juce::Graphics g (image);
        g.setColour (juce::Colour (0xff8a8a8a));
        // The room, a loudspeaker at the left and a microphone at the right.
        g.drawRect (10, 10, 480, 220, 10);
        // The loudspeaker's box; the two dark discs drawn next are its cones.
        g.fillRect (60, 70, 70, 110);
        g.setColour (juce::Colour (0xff3a3a3a));
        g.fillEllipse (75.0f, 85.0f, 40.0f, 40.0f);
        g.fillEllipse (83.0f, 135.0f, 24.0f, 24.0f);
        g.setColour (juce::Colour (0xff8a8a8a));
        g.fillEllipse (390.0f, 90.0f, 40.0f, 40.0f);
        g.fillRect (405, 130, 10, 70);

        // Three sound waves, all centred on y 125. Their width stays 120 while the heights grow
        // from 80 to 160 and 240, and the centres move right from x 170 to 210 and 250.
        for (int r = 1; r <= 3; ++r)
            g.drawEllipse (130.0f + 40.0f * (float) r - 60.0f, 125.0f - 40.0f * (float) r, 120.0f, 80.0f * (float) r, 6.0f);

        return image;
    });
}

juce::Image productLogo()
{
    return PanelArtwork::cached (keyOf (3), [] {
        juce::Image image (juce::Image::ARGB, 300, 100, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font (juce::Font::italic | juce::Font::bold, 72.0f));
        g.drawText ("zPH", 0, 0, 300, 100, juce::Justification::centred, false);
        return image;
    });
}

// The state is part of the key as well as of the drawing. If it were missing from the key, both
// states would show whichever picture was drawn first.
juce::Image slotMarker (bool selected)
{
    return PanelArtwork::cached (keyOf (selected ? 5 : 4), [selected] {
        juce::Image image (juce::Image::ARGB, 96, 96, true);
        juce::Graphics g (image);

        if (selected)
        {
            g.setColour (kBlue);
            g.fillEllipse (6.0f, 6.0f, 84.0f, 84.0f);
            g.setColour (juce::Colours::black);
            // The 8-pixel line covers radius 34 to 42, right up to the disc's edge, so a blue disc
            // of radius 34 remains inside a black ring.
            g.drawEllipse (10.0f, 10.0f, 76.0f, 76.0f, 8.0f);
        }
        else
        {
            g.setColour (juce::Colours::black);
            g.fillEllipse (6.0f, 6.0f, 84.0f, 84.0f);
            g.setColour (juce::Colours::white);
            g.drawEllipse (8.0f, 8.0f, 80.0f, 80.0f, 5.0f);
        }

        return image;
    });
}

// Each digit takes two neighbouring numbers, dark then lit: digit 1 uses 18 and 19, digit 3 uses
// 22 and 23. Digits must not be negative, since -3 would give 10 and 11, which belong to the
// headphone pictures.
juce::Image numberKey (int digit, bool lit)
{
    return PanelArtwork::cached (keyOf (16 + 2 * digit + (lit ? 1 : 0)), [digit, lit] {
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        juce::Graphics g (image);
        g.setColour (lit ? juce::Colour (0xff3fb24a) : juce::Colour (0xff5a5a5a));
        g.fillRoundedRectangle (2.0f, 2.0f, 36.0f, 36.0f, 5.0f);
        g.setColour (lit ? juce::Colours::black : juce::Colour (0xffdddddd));
        g.setFont (font (juce::Font::bold, 24.0f));
        g.drawText (juce::String (digit), 0, 0, 40, 40, juce::Justification::centred, false);
        return image;
    });
}

juce::Image plate (bool wide)
{
    return PanelArtwork::cached (keyOf (wide ? 7 : 6), [wide] {
        juce::Image image (juce::Image::ARGB, wide ? 420 : 219, 116, true);
        juce::Graphics g (image);
        g.setColour (juce::Colour (0xff1c1c1c));
        g.fillRoundedRectangle (image.getBounds().toFloat().reduced (4.0f), 30.0f);
        g.setColour (juce::Colour (0xff3c3c3c));
        // The 4-pixel outline is centred on the shape's edge and so reaches 2 pixels outwards,
        // which the 4-pixel margin leaves room for.
        g.drawRoundedRectangle (image.getBounds().toFloat().reduced (4.0f), 30.0f, 4.0f);
        return image;
    });
}

// The kind has to be 0, 1 or 2, giving picture numbers 8 to 10; a 3 would land on 11, the
// headphone logo. Kind 0 is a dark disc with a grey rim, 1 a dark ring on a blue tile and 2 a dark
// disc on that tile.
juce::Image headphoneSelector (int kind)
{
    return PanelArtwork::cached (keyOf (8 + kind), [kind] {
        juce::Image image (juce::Image::ARGB, 96, 96, true);
        juce::Graphics g (image);

        if (kind == 0)
        {
            g.setColour (juce::Colour (0xff202020));
            g.fillEllipse (8.0f, 8.0f, 80.0f, 80.0f);
            g.setColour (juce::Colour (0xffc8c8c8));
            g.drawEllipse (8.0f, 8.0f, 80.0f, 80.0f, 5.0f);
            // Leaves the drawing function early, and the finished picture still goes into the
            // cache.
            return image;
        }

        g.setColour (kBlue);
        g.fillRoundedRectangle (4.0f, 4.0f, 88.0f, 88.0f, 10.0f);
        g.setColour (juce::Colour (0xff202020));

        if (kind == 1)
            g.drawEllipse (14.0f, 14.0f, 68.0f, 68.0f, 8.0f);
        else
            g.fillEllipse (14.0f, 14.0f, 68.0f, 68.0f);

        return image;
    });
}

juce::Image headphoneLogo()
{
    return PanelArtwork::cached (keyOf (11), [] {
        juce::Image image (juce::Image::ARGB, 175, 175, true);
        juce::Graphics g (image);
        g.setColour (juce::Colour (0xff303840));
        juce::Path band;
        // Angles run clockwise from the top, so minus to plus a quarter turn draws the upper half
        // circle, from (27.5, 95) to (147.5, 95).
        band.addCentredArc (87.5f, 95.0f, 60.0f, 60.0f, 0.0f, -juce::MathConstants<float>::halfPi,
                            juce::MathConstants<float>::halfPi, true);
        g.strokePath (band, juce::PathStrokeType (10.0f));
        // The ear pieces start at y 95, where the band ends, and are wide enough to cover its
        // 10-pixel stroke: the left one spans x 18 to 44, the band's end 22.5 to 32.5.
        g.fillRoundedRectangle (18.0f, 95.0f, 26.0f, 50.0f, 8.0f);
        g.fillRoundedRectangle (131.0f, 95.0f, 26.0f, 50.0f, 8.0f);
        return image;
    });
}
} // namespace RoomCorrectionArtwork
