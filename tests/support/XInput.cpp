// The test extension's key presses and clicks on a display connection of their own.
#include "tests/support/XInput.h"

#include "platform/WindowKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// The event type's name is the framework's key class's too.
#undef KeyPress

namespace
{
struct DisplayCloser
{
    // unique_ptr does not call its deleter for null, so a display that failed to open needs no
    // check here.
    void operator() (Display* display) const { XCloseDisplay (display); }
};

using OwnDisplay = std::unique_ptr<Display, DisplayCloser>;

juce::String& chosenDisplay()
{
    static juce::String name;
    return name;
}

OwnDisplay openDisplay()
{
    // A null name makes Xlib take the display from the DISPLAY variable.
    return OwnDisplay (XOpenDisplay (chosenDisplay().isEmpty() ? nullptr : chosenDisplay().toRawUTF8()));
}

// A display with the test extension, or null.
OwnDisplay openTestDisplay()
{
    auto display = openDisplay();
    int event = 0, error = 0, major = 0, minor = 0;

    if (display != nullptr && ! XTestQueryExtension (display.get(), &event, &error, &major, &minor))
        display.reset();

    return display;
}

// Whether `window` is `ancestor` or lies inside it.
bool isInsideOn (Display* display, ::Window window, ::Window ancestor)
{
    // Climbs from the window through its parents. The window itself is compared first, so a window
    // counts as inside itself.
    for (auto current = window; current != 0;)
    {
        if (current == ancestor)
            return true;

        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        if (! XQueryTree (display, current, &root, &parent, &children, &count))
            return false;

        // Only the parent is wanted, but Xlib allocates the list of children as well and leaves it
        // to the caller to free.
        if (children != nullptr)
            XFree (children);

        // The climb ends below the root window, so the root is not found as the ancestor of
        // another window.
        current = parent == root ? 0 : parent;
    }

    return false;
}

// The innermost window at the screen position.
::Window windowAt (Display* display, juce::Point<int> screenPosition)
{
    const auto root = DefaultRootWindow (display);
    ::Window current = root, child = 0;
    int x = 0, y = 0;

    // Each round asks for the child of the current window that holds the point and goes down into
    // it, until there is none. The position stays relative to the root throughout, so x and y are
    // not needed.
    while (XTranslateCoordinates (display, root, current, screenPosition.x, screenPosition.y, &x, &y, &child) && child != 0)
        current = child;

    // Over the bare screen no child was found, and the answer is 0 rather than the root window.
    return current == root ? 0 : current;
}

// Presses the modifiers of the key, then the key, and lets them all go; false
// for a key without an X symbol.
bool fakeKey (Display* display, const juce::KeyPress& key)
{
    const auto sym = WindowKeyClaim::keySymOf (key);

    if (sym == NoSymbol)
        return false;

    // The order matters: Ctrl+Shift+A presses Control, Shift, A and lets go A, Shift, Control, so
    // the modifiers are down for as long as the key is.
    std::vector<KeySym> held;
    const auto modifiers = key.getModifiers();

    if (modifiers.isCtrlDown())
        held.push_back (XK_Control_L);

    if (modifiers.isShiftDown())
        held.push_back (XK_Shift_L);

    if (modifiers.isAltDown())
        held.push_back (XK_Alt_L);

    held.push_back (sym);

    // The extension takes key codes, not symbols, so each symbol is looked up in the display's
    // current keyboard map.
    for (auto k : held)
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, k), True, CurrentTime);

    for (auto k = held.rbegin(); k != held.rend(); ++k)
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, *k), False, CurrentTime);

    // Waits until the server has processed the requests, which would otherwise sit in Xlib's
    // buffer.
    XSync (display, False);
    return true;
}

void fakeClick (Display* display, juce::Point<int> screenPosition)
{
    // Screen -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime);
    XTestFakeButtonEvent (display, Button1, True, CurrentTime);
    XTestFakeButtonEvent (display, Button1, False, CurrentTime);
    XSync (display, False);
}
} // namespace

void XInput::useDisplay (const juce::String& name)
{
    // Takes effect with the next call, as each one opens a connection of its own.
    chosenDisplay() = name;
}

bool XInput::press (const juce::KeyPress& key)
{
    const auto display = openTestDisplay();
    // True says that the key was sent, not that a window received it.
    return display != nullptr && fakeKey (display.get(), key);
}

bool XInput::clickAt (juce::Point<int> screenPosition)
{
    const auto display = openTestDisplay();

    if (display == nullptr)
        return false;

    fakeClick (display.get(), screenPosition);
    return true;
}

bool XInput::drag (juce::Point<int> from, juce::Point<int> to)
{
    const auto display = openTestDisplay();

    if (display == nullptr)
        return false;

    // The sync and the pause after each move spread the drag over time, so the pointer travels
    // instead of jumping.
    const auto moveTo = [&display] (juce::Point<int> p)
    {
        XTestFakeMotionEvent (display.get(), -1, p.x, p.y, CurrentTime);
        XSync (display.get(), False);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
    };

    moveTo (from);
    XTestFakeButtonEvent (display.get(), Button1, True, CurrentTime);
    XSync (display.get(), False);
    constexpr int kSteps = 12;

    // Multiplying before dividing keeps the rounding from adding up: over 30 pixels the steps land
    // at 2, 5, 7 and so on up to exactly 30, where dividing first would stop at 24.
    for (int step = 1; step <= kSteps; ++step)
        moveTo (from + (to - from) * step / kSteps);

    // The twelfth step already reached this point; the repeat adds another pause before the button
    // is let go.
    moveTo (to);
    XTestFakeButtonEvent (display.get(), Button1, False, CurrentTime);
    XSync (display.get(), False);
    return true;
}

juce::String XInput::primarySelection (int timeoutMs)
{
    const auto display = openDisplay();

    if (display == nullptr)
        return {};

    auto* d = display.get();
    // This window is never shown. It only gives the selection's owner a place to put the text and
    // the server an address for the notification.
    const auto window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, 1, 1, 0, 0, 0);
    const auto utf8 = XInternAtom (d, "UTF8_STRING", False);
    const auto property = XInternAtom (d, "ORVANE_TEST_SELECTION", False);
    // Asks the owner to write the text as UTF-8 into the property. The owner answers from its own
    // event loop, so an owner that lives on the calling thread cannot answer during the wait.
    XConvertSelection (d, XA_PRIMARY, utf8, property, window, CurrentTime);
    XFlush (d);

    juce::String text;
    XEvent event;

    // The unsigned difference stays right when the millisecond counter wraps round to 0.
    for (const auto began = juce::Time::getMillisecondCounter(); juce::Time::getMillisecondCounter() - began < (juce::uint32) timeoutMs;)
    {
        if (! XCheckTypedWindowEvent (d, window, SelectionNotify, &event))
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            continue;
        }

        // None means that nobody owns the selection or that the owner cannot give it as UTF-8; the
        // text then stays empty.
        if (event.xselection.property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;

            // The length counts units of four bytes, so at most 262144 bytes are read and a longer
            // text comes back cut.
            if (XGetWindowProperty (d, window, property, 0, 65536, False, AnyPropertyType, &type, &format, &count,
                                    &remaining, &data) == Success && data != nullptr)
            {
                text = juce::String::fromUTF8 ((const char*) data, (int) count);
                XFree (data);
            }
        }

        break;
    }

    XDestroyWindow (d, window);
    return text;
}

bool XInput::raise (unsigned long window)
{
    const auto display = openDisplay();

    if (display == nullptr || window == 0)
        return false;

    XRaiseWindow (display.get(), (::Window) window);
    XSync (display.get(), False);
    return true;
}

unsigned long XInput::focusWindow()
{
    const auto display = openDisplay();

    if (display == nullptr)
        return 0;

    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (display.get(), &focus, &revert);
    // With PointerRoot the keys follow the pointer and no single window has the focus, so it is
    // reported as 0, just like no focus at all.
    return focus == PointerRoot ? 0 : focus;
}

bool XInput::isInside (unsigned long window, unsigned long ancestor)
{
    const auto display = openDisplay();
    return display != nullptr && window != 0 && isInsideOn (display.get(), (::Window) window, (::Window) ancestor);
}

bool XInput::focusTheScreen()
{
    const auto display = openDisplay();

    if (display == nullptr)
        return false;

    // With the focus on the root window, no window of a program holds it any longer.
    XSetInputFocus (display.get(), DefaultRootWindow (display.get()), RevertToPointerRoot, CurrentTime);
    XSync (display.get(), False);
    return true;
}

// The first click should move the focus into the ancestor. The second click and the key follow
// only once the focus is there while the window under the first point lies outside the focused
// one. False means that this state was not seen in time, or that there is no test display.
bool XInput::clickAndPressWhileKeysMiss (unsigned long ancestor, juce::Point<int> first, juce::Point<int> second, const juce::KeyPress& key,
                                         int timeoutMs)
{
    const auto display = openTestDisplay();

    if (display == nullptr)
        return false;

    fakeClick (display.get(), first);

    // The focus is looked at, and the click and key made, while the server
    // serves this connection alone: nobody moves the focus in between. It is
    // let go between two looks, so that the others' requests are served.
    for (const auto began = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - began < std::chrono::milliseconds (timeoutMs);)
    {
        XGrabServer (display.get());
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus (display.get(), &focus, &revert);

        if (focus != None && focus != PointerRoot && isInsideOn (display.get(), focus, (::Window) ancestor))
        {
            // Looked up anew in each round, since the windows under the point may change between
            // two looks.
            const auto target = windowAt (display.get(), first);

            if (target != 0 && ! isInsideOn (display.get(), target, focus))
            {
                fakeClick (display.get(), second);
                fakeKey (display.get(), key);
                // fakeClick and fakeKey have each waited for the server, so the input is already
                // made when the others are served again.
                XUngrabServer (display.get());
                XSync (display.get(), False);
                return true;
            }
        }

        XUngrabServer (display.get());
        // Sends the release at once; left in the buffer, it would go out only together with the
        // next grab.
        XSync (display.get(), False);
    }

    return false;
}
