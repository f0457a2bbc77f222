// The pictures of the equaliser editor: the enable switch, the round buttons,
// the preset picker's disc and ring and the plot's backdrop.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only.
namespace EqualiserArtwork
{
// A 240 x 60 slide switch, off (knob left, dark track) or on (knob right, blue).
juce::Image slideSwitch (bool on);
// A 96 x 96 round black button with a white ring, lettered in `textColour`.
juce::Image roundButton (const juce::String& word, juce::Colour textColour);
// The picker's 96 x 96 filled disc with a white rim, or the open ring.
juce::Image presetDisc (bool ring);
// The panel's 1113 x 526 backdrop.
juce::Image panelBackdrop();
} // namespace EqualiserArtwork
