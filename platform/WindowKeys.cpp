// The window's key grab on Xlib, through a connection of its own, so that it
// never touches the framework's display; its events are read on the message
// thread when the connection has something to read.
#include "platform/WindowKeys.h"

#include <juce_events/juce_events.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/keysym.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace
{
// The event type's name is the framework's key class's too.
constexpr int kKeyPressEvent = KeyPress;
constexpr int kKeyReleaseEvent = KeyRelease;
#undef KeyPress

KeySym keySymOfKey (const juce::KeyPress& key)
{
    const std::pair<int, KeySym> named[] = {
        { juce::KeyPress::leftKey, XK_Left },   { juce::KeyPress::rightKey, XK_Right }, { juce::KeyPress::upKey, XK_Up },
        { juce::KeyPress::downKey, XK_Down },   { juce::KeyPress::homeKey, XK_Home },   { juce::KeyPress::endKey, XK_End },
        { juce::KeyPress::pageUpKey, XK_Page_Up }, { juce::KeyPress::pageDownKey, XK_Page_Down },
        { juce::KeyPress::spaceKey, XK_space }, { juce::KeyPress::returnKey, XK_Return }, { juce::KeyPress::tabKey, XK_Tab },
        { juce::KeyPress::backspaceKey, XK_BackSpace }, { juce::KeyPress::deleteKey, XK_Delete }, { juce::KeyPress::escapeKey, XK_Escape },
        { juce::KeyPress::F1Key, XK_F1 },       { juce::KeyPress::F2Key, XK_F2 },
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

namespace
{
// The window inside `window` that another program's XEmbed client put there: it
// carries the protocol's property, and its id is not of the program that made
// `window` (whose windows may carry the property too).
::Window embeddedWindowIn (Display* display, ::Window window, ::Window owners, Atom xembedInfo, int depth = 0)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int numChildren = 0;
    ::Window found = 0;
    // A client's windows share the id bits outside the server's resource mask.
    const auto mask = reinterpret_cast<struct _XDisplay*> (display)->resource_mask;

    if (depth < 4 && XQueryTree (display, window, &root, &parent, &children, &numChildren))
        for (unsigned int i = 0; i < numChildren && found == 0; ++i)
        {
            const auto child = children[i];
            Atom type = None;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;

            if ((child & ~mask) != (owners & ~mask)
                && XGetWindowProperty (display, child, xembedInfo, 0, 2, False, AnyPropertyType, &type, &format, &count, &left, &data) == Success)
            {
                if (data != nullptr)
                    XFree (data);

                if (type != None)
                    found = child;
            }

            if (found == 0)
                found = embeddedWindowIn (display, child, owners, xembedInfo, depth + 1);
        }

    if (children != nullptr)
        XFree (children);

    return found;
}

// The key symbol that types the key: its text character when it has one, which
// decides the case of a letter.
KeySym keySymToType (const juce::KeyPress& key)
{
    const auto text = key.getTextCharacter();

    if (text >= 0x20 && text != 0x7f && text < 0x100)
        return (KeySym) text;

    if (text > 0x100)
        return (KeySym) (0x01000000 | (unsigned long) text);

    return keySymOfKey (key);
}
} // namespace

bool passKeyToEmbeddedWindow (const juce::Component& view, const juce::KeyPress& key)
{
    auto* peer = view.getPeer();
    const auto sym = keySymToType (key);

    if (peer == nullptr || sym == NoSymbol)
        return false;

    const std::unique_ptr<Display, decltype (&XCloseDisplay)> display (XOpenDisplay (nullptr), &XCloseDisplay);

    if (display == nullptr)
        return false;

    const auto xembedInfo = XInternAtom (display.get(), "_XEMBED_INFO", True);
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto client = xembedInfo != None ? embeddedWindowIn (display.get(), window, window, xembedInfo) : 0;
    const auto code = XKeysymToKeycode (display.get(), sym);

    if (client == 0 || code == 0)
        return false;

    // The key's own level decides Shift: a capital letter is typed with it.
    const auto shift = XkbKeycodeToKeysym (display.get(), code, 0, 0) != sym && XkbKeycodeToKeysym (display.get(), code, 0, 1) == sym;
    XKeyEvent event {};
    event.display = display.get();
    event.window = client;
    event.root = DefaultRootWindow (display.get());
    event.time = CurrentTime;
    event.state = (shift || key.getModifiers().isShiftDown()) ? ShiftMask : 0u;
    event.keycode = code;
    event.same_screen = True;

    // Sent with no event mask, an event goes to the program that made the window
    // (the embedder's way of passing the client a key).
    for (const auto type : { kKeyPressEvent, kKeyReleaseEvent })
    {
        event.type = type;
        XSendEvent (display.get(), client, False, NoEventMask, reinterpret_cast<XEvent*> (&event));
    }

    XSync (display.get(), False);
    return true;
}
