// The pictures of the room-correction and headphone panels, drawn once in code
// at their stored sizes and kept in the framework's image cache.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only.
namespace RoomCorrectionArtwork
{
// The maker's mark: a blue square with the word beside it, 200 x 77.
juce::Image logo();
// A grey pictogram of a room with a loudspeaker and a microphone, 500 x 240.
juce::Image pictogram();
// The product's script logo in white, 300 x 100.
juce::Image productLogo();
// A 96 x 96 slot marker: a black disc with a white rim, or (selected) a blue
// disc with a black ring.
juce::Image slotMarker (bool selected);
// A 40 x 40 square key with a digit: grey, or (lit) green.
juce::Image numberKey (int digit, bool lit);
// The dark rounded plate behind a gain box (219 x 116) or a name (420 x 116).
juce::Image plate (bool wide);
// The headphone panel's 96 x 96 selectors: a dark disc with a light-grey ring
// (0), a dark ring on a blue square (1), a dark disc on a blue square (2).
juce::Image headphoneSelector (int kind);
// The headphone panel's 175 x 175 logo: a headphone outline.
juce::Image headphoneLogo();
} // namespace RoomCorrectionArtwork
