// The tray host check on Xlib, through a connection of its own, so that it never
// touches the framework's display or its atoms.
#include "platform/SystemTray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

bool SystemTray::hasTrayHost()
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
    // Only an atom some client made can name a tray the host owns.
    const Atom atom = XInternAtom (display, selection.c_str(), True);
    const bool owned = atom != None && XGetSelectionOwner (display, atom) != None;
    XCloseDisplay (display);
    return owned;
}
