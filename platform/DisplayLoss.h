// The end of the program when its display goes away (a logout, a display server
// that crashed or was stopped): Xlib then calls exit() from inside whatever X call
// found the connection gone, and the exit handlers of the HTTP library wait for
// ever. The program instead saves what it can and ends itself, within a bound.
#pragma once

#include <functional>

// install on the message thread once the display is open. onLost runs on the
// thread whose X call found the display gone (the message thread, in practice):
// it must not use the display nor run the message loop.
namespace DisplayLoss
{
// Takes over Xlib's handler of a lost connection: onLost runs, then the process
// ends with status 1; if onLost has not returned within boundMs, it ends anyway.
// Nothing happens while the program has no connection to a display.
void install (std::function<void()> onLost, int boundMs);
} // namespace DisplayLoss
