// The window's key grab on Xlib, through a connection of its own, so that it
// never touches the framework's display; its events are read on the message
// thread when the connection has something to read.
#include "platform/WindowKeys.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <optional>
#include <utility>
#include <vector>

namespace
{
// The event type's name is the framework's key class's too.
constexpr int kKeyPressEvent = KeyPress;
#undef KeyPress

KeySym keySymOfKey (const juce::KeyPress& key)
{
    const std::pair<int, KeySym> named[] = {
        { juce::KeyPress::leftKey, XK_Left },   { juce::KeyPress::rightKey, XK_Right }, { juce::KeyPress::upKey, XK_Up },
        { juce::KeyPress::downKey, XK_Down },   { juce::KeyPress::homeKey, XK_Home },   { juce::KeyPress::endKey, XK_End },
        { juce::KeyPress::pageUpKey, XK_Page_Up }, { juce::KeyPress::pageDownKey, XK_Page_Down },
        { juce::KeyPress::spaceKey, XK_space }, { juce::KeyPress::F1Key, XK_F1 },       { juce::KeyPress::F2Key, XK_F2 },
        { juce::KeyPress::F3Key, XK_F3 },       { juce::KeyPress::F4Key, XK_F4 },       { juce::KeyPress::F5Key, XK_F5 },
        { juce::KeyPress::F6Key, XK_F6 },       { juce::KeyPress::F7Key, XK_F7 },       { juce::KeyPress::F8Key, XK_F8 },
        { juce::KeyPress::F9Key, XK_F9 },       { juce::KeyPress::F10Key, XK_F10 },     { juce::KeyPress::F11Key, XK_F11 },
        { juce::KeyPress::F12Key, XK_F12 },
    };

    const auto code = key.getKeyCode();

    for (const auto& [juceCode, sym] : named)
        if (code == juceCode)
            return sym;

    // Latin-1 characters are their own key symbols (letters in lower case).
    if (code > 0x20 && code < 0x7f)
        return (KeySym) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code);

    return NoSymbol;
}

unsigned int modifierMaskOf (const juce::ModifierKeys& modifiers)
{
    return (modifiers.isCtrlDown() ? ControlMask : 0u) | (modifiers.isShiftDown() ? ShiftMask : 0u)
           | (modifiers.isAltDown() ? Mod1Mask : 0u);
}

constexpr unsigned int kModifierMask = ControlMask | ShiftMask | Mod1Mask;

// A grab is made for each state of Caps Lock and Num Lock, which the server
// counts as modifiers of the key too.
constexpr unsigned int kLockStates[] = { 0u, LockMask, Mod2Mask, LockMask | Mod2Mask };
} // namespace

unsigned long WindowKeyClaim::keySymOf (const juce::KeyPress& key)
{
    return keySymOfKey (key);
}

struct WindowKeyClaim::Grab
{
    struct Key
    {
        KeyCode code;
        unsigned int modifiers;
        juce::KeyPress press;
    };

    Display* display = nullptr;
    ::Window window = 0;
    std::vector<Key> keys;
};

WindowKeyClaim::WindowKeyClaim (juce::Component& window, juce::Array<juce::KeyPress> keys)
    : m_window (&window), m_keys (std::move (keys))
{
    m_window->addComponentListener (this);
    grabOnCurrentWindow();
}

WindowKeyClaim::~WindowKeyClaim()
{
    if (m_window != nullptr)
        m_window->removeComponentListener (this);

    release();
}

void WindowKeyClaim::componentBeingDeleted (juce::Component& component)
{
    component.removeComponentListener (this);
    m_window = nullptr;
    release();
}

void WindowKeyClaim::release()
{
    m_held = false;

    if (m_grab == nullptr)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (m_grab->display));

    // The native window may be gone already; its grabs went with it, and the
    // server's answer to an ungrab of it is an error nobody waits for.
    for (const auto& key : m_grab->keys)
        for (auto lock : kLockStates)
            XUngrabKey (m_grab->display, key.code, key.modifiers | lock, m_grab->window);

    XCloseDisplay (m_grab->display);
    m_grab.reset();
}

void WindowKeyClaim::grabOnCurrentWindow()
{
    auto* peer = m_window != nullptr ? m_window->getPeer() : nullptr;
    const auto window = peer != nullptr ? (::Window) (juce::pointer_sized_uint) peer->getNativeHandle() : (::Window) 0;

    if (m_grab != nullptr && m_grab->window == window)
        return;

    release();

    if (window == 0)
        return;

    auto grab = std::make_unique<Grab>();
    grab->display = XOpenDisplay (nullptr);

    if (grab->display == nullptr)
        return;

    grab->window = window;

    for (const auto& press : m_keys)
    {
        const auto sym = keySymOfKey (press);
        const auto code = sym != NoSymbol ? XKeysymToKeycode (grab->display, sym) : (KeyCode) 0;

        if (code == 0)
            continue;

        const auto modifiers = modifierMaskOf (press.getModifiers());
        grab->keys.push_back ({ code, modifiers, press });

        for (auto lock : kLockStates)
            XGrabKey (grab->display, code, modifiers | lock, window, False, GrabModeAsync, GrabModeAsync);
    }

    // A key another program holds fails the grab with an error, which the
    // framework's error handler (installed with its own display) reports; the
    // other keys are held nevertheless.
    XSync (grab->display, False);

    m_grab = std::move (grab);
    m_held = ! m_grab->keys.empty();
    juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (m_grab->display), [this] (int) { readEvents(); });
}

void WindowKeyClaim::readEvents()
{
    while (m_grab != nullptr && XPending (m_grab->display) > 0)
    {
        XEvent event;
        XNextEvent (m_grab->display, &event);

        if (event.type != kKeyPressEvent)
            continue;

        const auto modifiers = event.xkey.state & kModifierMask;
        std::optional<juce::KeyPress> press;

        for (const auto& key : m_grab->keys)
            if (key.code == event.xkey.keycode && key.modifiers == modifiers)
                press = key.press;

        auto* peer = m_window != nullptr ? m_window->getPeer() : nullptr;

        if (press.has_value() && peer != nullptr)
        {
            ++m_delivered;
            // Handling the key may end this claim (a window that closes).
            const juce::Component::SafePointer<juce::Component> window (m_window);
            peer->handleKeyPress (*press);

            if (window == nullptr)
                return;
        }
    }
}
