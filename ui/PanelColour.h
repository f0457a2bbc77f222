// The background colour of the native windows' panels.
#pragma once

#include <juce_graphics/juce_graphics.h>

inline const juce::Colour kPanelColour { 0xff2b2b2b };
