// Keys that a window keeps for itself while a window of another process that is
// embedded in it (the web view's browser engine) has the keyboard.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Message thread only. On X11 the keys pressed while an embedded window of
// another process has the focus go to that process alone, so a window's own keys
// (its menus' shortcuts) would do nothing there. A claim grabs the given key
// presses on the window's native window through a display connection of its own:
// pressed while the focus is anywhere inside that window, each is handed to the
// window's own key handling (from its focused component up, key listeners
// included) and never reaches the embedded window. The claim follows the window
// to a new native window and ends with the object.
class WindowKeyClaim : private juce::ComponentListener
{
public:
    WindowKeyClaim (juce::Component& window, juce::Array<juce::KeyPress> keys);
    ~WindowKeyClaim() override;

    // Whether the keys are grabbed on the window's current native window (false
    // without a display, before the window is on the desktop, or when another
    // program holds one of the keys).
    bool isHeld() const noexcept { return m_held; }

    // The key presses that were handed to the window, for diagnostics and tests.
    int getNumDelivered() const noexcept { return m_delivered; }

    // The X key symbol of a key this class can claim: the arrows, Home, End, the
    // page keys, Space, Return, Tab, Backspace, Delete, Escape, F1-F12 and
    // printable ASCII characters; 0 for any other.
    static unsigned long keySymOf (const juce::KeyPress& key);

private:
    struct Grab;

    void componentParentHierarchyChanged (juce::Component&) override { grabOnCurrentWindow(); }
    void componentBeingDeleted (juce::Component&) override;
    void grabOnCurrentWindow();
    void release();
    void readEvents();

    juce::Component* m_window;
    const juce::Array<juce::KeyPress> m_keys;
    std::unique_ptr<Grab> m_grab;
    bool m_held = false;
    int m_delivered = 0;
};

// The framework moves the keyboard into an embedded window in two steps: on the
// window's own first (its key window), and only once the server has told it so,
// into the embedded window. A key pressed between the two reaches the window
// instead of the embedded window that has the keyboard by then. This hands such
// a key press (and its release) to the window of another process embedded in
// `view`'s area (an XEmbed client: the web view's engine), as the server hands
// it a key, the key's text character deciding Shift. False, and nothing sent,
// without a display, without such a window, or for a key the display's keyboard
// cannot type. Message thread only.
bool passKeyToEmbeddedWindow (const juce::Component& view, const juce::KeyPress& key);
