// The thread through which the framework's web view talks to its browser
// engine process, kept quiet while it waits and when the engine has gone.
#pragma once

#include <functional>

// The framework's "Webview" thread polls the engine's pipe without a timeout
// that ever blocks (so it takes a whole core while the view is idle), and once
// the engine process has ended it reads the closed pipe in an endless loop.
// Every program linked with the framework library gets its poll and read calls
// through this layer, which changes them for that one thread only: its poll
// waits until the engine writes or the view is closed, and the end of the
// engine's pipe reads as "nothing yet" after it has been reported once.
namespace WebViewThread
{
// Called on the "Webview" thread once the engine process has ended (crashed,
// killed, or quit on its own); replaces any earlier callback, and returns once
// that is no longer running. Set it on the message thread; set none before the
// program quits, when an engine can end with nobody left to tell.
void setEngineEndedCallback (std::function<void()> onEngineEnded);

// Whether an engine has ended since the program started.
bool hasAnEngineEnded();

// At quit, before the message loop ends: the views' threads take no further
// commands (page events) from their engines, so that none posts to a message
// loop that has ended, or whose message manager is being deleted. A command
// already taken is let through: until none is left, or timeoutMs have passed,
// this calls handleMessages (which runs the message loop for a few
// milliseconds), since such a thread waits for the message thread to handle its
// command. For the rest of the process the views show no page events.
void stopDelivering (const std::function<void()>& handleMessages, int timeoutMs);
} // namespace WebViewThread
