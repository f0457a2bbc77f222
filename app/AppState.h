// Process-wide state of the application that long-running work elsewhere tests,
// so it can stop early while the program quits.
#pragma once

// Threads: set by the application object on the message thread; read from any
// thread without a lock.
namespace AppState
{
// True while the quit sequence runs.
bool isQuitting() noexcept;
void setQuitting (bool quitting) noexcept;
} // namespace AppState
