// Xlib is loaded by the framework at run time: its handler is set through the
// same library, found among the loaded ones.
#include "platform/DisplayLoss.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

namespace
{
using IOErrorHandler = int (*) (void* display);
using SetIOErrorHandler = IOErrorHandler (*) (IOErrorHandler);

std::function<void()> g_onLost;
std::atomic<int> g_boundMs { 5000 };
std::atomic<bool> g_lost { false };

void say (const char* text)
{
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, std::strlen (text));
}

// Xlib ends the process when this returns: it never does.
int onDisplayGone (void*)
{
    // A second X call that met the lost connection (another thread, or the
    // save reaching the display) waits for the first one to end the process.
    if (g_lost.exchange (true))
        for (;;)
            ::pause();

    say ("Orvane: the display has gone; saving the library and quitting\n");

    std::thread ([]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (g_boundMs.load()));
        say ("Orvane: the save after the display went did not end in time; quitting without it\n");
        ::_exit (1);
    }).detach();

    if (g_onLost)
        g_onLost();

    std::fflush (nullptr);
    ::_exit (1);
}
} // namespace

void DisplayLoss::install (std::function<void()> onLost, int boundMs)
{
    auto* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr)
        return;

    if (auto* setHandler = reinterpret_cast<SetIOErrorHandler> (::dlsym (xlib, "XSetIOErrorHandler")))
    {
        g_onLost = std::move (onLost);
        g_boundMs = boundMs;
        setHandler (onDisplayGone);
    }

    ::dlclose (xlib);
}
