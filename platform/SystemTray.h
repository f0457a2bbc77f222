// Whether the desktop has a system tray that can hold the player's icon: many
// Linux desktops (and every display without a window manager) have none, and an
// icon made there would be a stray window instead.
#pragma once

namespace SystemTray
{
// Any thread: asks the display named by DISPLAY whether a tray host owns the
// tray selection of its default screen; false without a display.
bool hasTrayHost();
} // namespace SystemTray
