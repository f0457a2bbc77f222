// The output-stage panels' pictures, drawn in code at their stored sizes.
#include "processors/PanelArtwork.h"

#include "processors/KavelLookDrawing.h"

namespace
{
// Cache keys of the pictures.
constexpr juce::int64 kFrameKey = 0x4b61764d46726d31;
// The image cache is shared by the whole process, so a key must belong to one picture only; a
// second picture under the same key would get the first one's pixels.
constexpr juce::int64 kBackgroundKey = 0x4b61764d42673231;

// The rim is what remains of the grey shape after a black one, 9 pixels smaller on each side, is
// painted over it: 682 x 131 grey, 664 x 113 black.
juce::Image drawFrame()
{
    juce::Image image (juce::Image::ARGB, 688, 137, true);
    juce::Graphics g (image);
    const auto area = image.getBounds().toFloat().reduced (3.0f);
    g.setColour (juce::Colour (0xff8a8a8a));
    g.fillRoundedRectangle (area, 24.0f);
    g.setColour (juce::Colour (0xff000000));
    g.fillRoundedRectangle (area.reduced (9.0f), 18.0f);
    return image;
}

juce::Image drawBackground()
{
    constexpr int w = 660, h = 1683;
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2c3440), 0.0f, 0.0f, juce::Colour (0xff1b2028), 0.0f, (float) h, false));
    g.fillAll();

    // A faint brushed texture.
    juce::Random random (7);

    // The fixed seed gives the same streaks on each drawing. One row in three gets a white line
    // with an alpha between 0.015 and 0.035.
    for (int y = 0; y < h; y += 3)
    {
        g.setColour (juce::Colours::white.withAlpha (0.015f + 0.02f * random.nextFloat()));
        g.fillRect (0, y, w, 1);
    }

    // The slider track (the panel's slider sits at x 32..56 of 198).
    const float scale = (float) w / 198.0f;
    const float trackX = 44.0f * scale, top = 8.0f * (float) h / 505.0f, bottom = (float) h - top;
    g.setColour (juce::Colour (0xff0d1015));
    g.fillRoundedRectangle (trackX - 6.0f, top, 12.0f, bottom - top, 6.0f);

    // Two meter wells (meters at x 104 and 164, 24 wide, y 8..496).
    const float wellTop = 8.0f * (float) h / 505.0f, wellBottom = 496.0f * (float) h / 505.0f;

    // Each well reaches 8 pixels beyond its meter on all sides: the meter at 104 starts at pixel
    // 346.7, its well at 338.7.
    for (const float meterX : { 104.0f, 164.0f })
    {
        g.setColour (juce::Colour (0xff05070a));
        g.fillRoundedRectangle (meterX * scale - 8.0f, wellTop - 8.0f, 24.0f * scale + 16.0f, wellBottom - wellTop + 16.0f, 10.0f);
    }

    // The dB scale between the wells, on the meters' skew of 3 (level^(1/3)).
    g.setFont (KavelLook::findFont ("Helvetica Neue LT Std", juce::Font::plain, 30.0f));
    const float scaleX = 128.0f * scale, scaleW = 36.0f * scale;

    for (const int db : { 3, 0, -3, -6, -9, -12, -18, -24, -30, -36, -48, -60 })
    {
        // Turns decibels into a level and takes its cube root; the next step divides by the same
        // figure for +3 dB, the top of the scale. For -18 dB that is 0.501 / 1.122, so the mark
        // sits about 45 % of the way up.
        const float shown = std::pow (std::pow (10.0f, (float) db / 20.0f), 1.0f / 3.0f);
        const float y = wellBottom - juce::jmin (1.0f, shown / std::pow (std::pow (10.0f, 3.0f / 20.0f), 1.0f / 3.0f))
                                         * (wellBottom - wellTop);
        g.setColour (juce::Colour (0xffb8c4d0));
        g.drawText (juce::String (db > 0 ? "+" : "") + juce::String (db), (int) scaleX, (int) y - 16, (int) scaleW, 32,
                    juce::Justification::centred, false);
        // A tick beside the slider track at the same height as the printed number.
        g.fillRect (trackX + 14.0f, y - 1.0f, 28.0f, 2.0f);
    }

    return image;
}
} // namespace

juce::Image PanelArtwork::meterFrame()
{
    return cached (kFrameKey, drawFrame);
}

juce::Image PanelArtwork::meterPanelBackground()
{
    return cached (kBackgroundKey, drawBackground);
}

// The result shares its pixels with the cache, so callers must not draw into it. The framework may
// drop an entry nobody holds any more, after which the picture is drawn again; `draw` must
// therefore give the same result for the same key.
juce::Image PanelArtwork::cached (juce::int64 key, const std::function<juce::Image()>& draw)
{
    auto image = juce::ImageCache::getFromHashCode (key);

    if (! image.isValid())
    {
        image = draw();
        juce::ImageCache::addImageToCache (image, key);
    }

    return image;
}
