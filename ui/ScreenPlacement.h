// Keeping restored windows where the user can see and reach them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only.
namespace ScreenPlacement
{
// The bounds moved (and shrunk where they are larger) into the usable area of
// the display nearest to them; empty bounds come back unchanged.
juce::Rectangle<int> keepOnVisibleScreen (juce::Rectangle<int> bounds);

// Restores the framework's window-state string and then keeps the window on a
// visible screen; false (window unchanged) when the string holds no position.
bool restoreWindowState (juce::ResizableWindow& window, const juce::String& state);

// Moves a top-level window back onto a visible screen.
void keepWindowOnVisibleScreen (juce::Component& window);
} // namespace ScreenPlacement
