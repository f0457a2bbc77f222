// Key presses and clicks as a user's keyboard and mouse make them, through the X
// server's test extension: the server delivers each to the window that has the
// focus (or lies under the pointer), or to the program that holds the key,
// whichever process that is.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace XInput
{
// Makes the calls below go to that display (":N"); empty, the default, is the one
// DISPLAY names. Test thread only.
void useDisplay (const juce::String& name);

// Presses the modifiers of the key, then the key, and lets them all go; false
// without a display, without the extension, or for a key without an X symbol.
bool press (const juce::KeyPress& key);

// Moves the pointer to the screen position and clicks the left button there;
// false without a display or the extension.
bool clickAt (juce::Point<int> screenPosition);

// Presses the left button at `from`, moves the pointer to `to` in small steps at
// a hand's pace and lets the button go there; false without a display or the
// extension.
bool drag (juce::Point<int> from, juce::Point<int> to);

// The text of the display's primary selection (the text last marked, in any
// program), as its owner hands it over; empty when nothing is marked or no
// answer came within the time.
juce::String primarySelection (int timeoutMs);

// Puts the top-level X window above its siblings, so that a click at its place
// reaches it; false without a display. On a display without a window manager
// (a test's virtual screen) a window shown later covers the earlier ones.
bool raise (unsigned long window);

// The X window that has the keyboard focus; 0 without a display or focus.
unsigned long focusWindow();

// Whether `window` is `ancestor` or lies inside it.
bool isInside (unsigned long window, unsigned long ancestor);

// Gives the keyboard focus to the screen's root window, as a click into another
// program's window does: the windows that had it lose it. False without a display.
bool focusTheScreen();

// Clicks at `first`, waits until the keyboard focus is on a window inside
// `ancestor` that does not hold the window there (so that a key pressed then
// reaches that window, not the one clicked) and then, before anybody may move
// the focus on (the display serving this caller alone), clicks at `second` and
// presses the key; false when `timeoutMs` passed first, or without a display or
// the extension.
bool clickAndPressWhileKeysMiss (unsigned long ancestor, juce::Point<int> first, juce::Point<int> second, const juce::KeyPress& key,
                                 int timeoutMs);
} // namespace XInput
