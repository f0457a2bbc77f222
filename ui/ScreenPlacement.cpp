// Window positions from the settings can name a display that is gone (a second
// monitor unplugged, a smaller resolution): they are moved back on screen.
#include "ui/ScreenPlacement.h"

juce::Rectangle<int> ScreenPlacement::keepOnVisibleScreen (juce::Rectangle<int> bounds)
{
    if (bounds.isEmpty())
        return bounds;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);

    if (display == nullptr || display->userArea.isEmpty())
        return bounds;

    return bounds.constrainedWithin (display->userArea);
}

bool ScreenPlacement::restoreWindowState (juce::ResizableWindow& window, const juce::String& state)
{
    if (! window.restoreWindowStateFromString (state))
        return false;

    if (! window.isFullScreen())
        keepWindowOnVisibleScreen (window);

    return true;
}

void ScreenPlacement::keepWindowOnVisibleScreen (juce::Component& window)
{
    const auto bounds = window.getBounds();
    const auto visible = keepOnVisibleScreen (bounds);

    if (visible != bounds)
        window.setBounds (visible);
}
