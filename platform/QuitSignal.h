// Termination requests from the system (SIGTERM, SIGINT, SIGHUP) turned into the
// application's orderly quit, as a session logoff is on other systems.
#pragma once

#include <functional>

// install and remove on the message thread; the callback runs there too.
namespace QuitSignal
{
// Replaces the handlers of the three signals; each signal then calls onQuit on
// the message thread. A second install replaces the callback.
void install (std::function<void()> onQuit);

// Restores the default handlers.
void remove();
} // namespace QuitSignal
