// Opening addresses in the user's default browser, replaceable for tests.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Any thread.
namespace Browser
{
// Opens an http, https or file address in the desktop's default browser; false
// for any other scheme or when no browser could be started. The address is
// handed to the opener as one argument, never through a shell, and the opener
// inherits no descriptor but the standard three (the player's listening socket
// stays the player's).
bool openInDefaultBrowser (const juce::URL& url);

// Whether an address is one the browser may be asked to open.
bool isOpenableAddress (const juce::String& address);

// Replaces the browser for every later call (tests); empty restores it.
using Handler = std::function<bool (const juce::URL&)>;
void setHandler (Handler handler);

// Shows a file in the desktop's file manager: selected where the file manager
// offers that (the freedesktop FileManager1 service on the session bus), else
// its folder is opened. False when neither could be started. Waits at most a
// few seconds for the file manager's answer.
bool revealInFileManager (const juce::File& file);

// Replaces the file manager for every later reveal (tests); empty restores it.
using RevealHandler = std::function<bool (const juce::File&)>;
void setRevealHandler (RevealHandler handler);
} // namespace Browser
