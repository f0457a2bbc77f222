// The pictures of the output-stage panels, drawn once and kept in the
// framework's image cache.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Message thread only.
namespace PanelArtwork
{
// The image cached under `key`, drawn by `draw` the first time it is asked for.
juce::Image cached (juce::int64 key, const std::function<juce::Image()>& draw);

// The meter frame of the compact panel: a black rounded rectangle with a grey
// rim, 688 x 137.
juce::Image meterFrame();
// The tall panel's background: a dark blue-grey texture with a slider track and
// ticks on the left and two meter wells with a printed dB scale, 660 x 1683.
juce::Image meterPanelBackground();
} // namespace PanelArtwork
