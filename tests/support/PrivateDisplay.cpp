// Xvfb started with -displayfd, which writes the display number once the server
// accepts clients.
#include "tests/support/PrivateDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PrivateDisplay::PrivateDisplay()
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of any program started meanwhile. The copy that the
    // child makes at descriptor 3 does not inherit the flag, so the server can still write to it.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = { "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr };
    const bool spawned = posix_spawnp (&m_pid, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    std::string number;
    pollfd ready { fds[0], POLLIN, 0 };
    // Reads until the newline, as the number may come in pieces. The write end is closed on this
    // side, so a server that exits early gives end of file and ends the loop. The 60 s limit
    // applies to each wait, not to the whole loop.
    while (spawned && number.find ('\n') == std::string::npos && ::poll (&ready, 1, 60000) == 1)
    {
        char buffer[16];
        const auto got = ::read (fds[0], buffer, sizeof (buffer));
        if (got <= 0)
            break;
        number.append (buffer, (size_t) got);
    }
    ::close (fds[0]);

    // After a failed spawn the pid has no defined value; 0 keeps end() from killing some other
    // process. A server that started but gave no number keeps its pid, so that it is still ended,
    // while the name stays empty.
    if (! spawned)
        m_pid = 0;
    else if (number.find ('\n') != std::string::npos)
        m_name = ":" + juce::String (number).trim();
}

PrivateDisplay::~PrivateDisplay()
{
    end();
}

// Waiting after the kill reaps the child, and the zeroed pid makes a second call, such as the
// destructor's, do nothing. The name stays set: later queries then fail to connect and return
// their empty results.
void PrivateDisplay::end()
{
    if (m_pid > 0)
    {
        ::kill (m_pid, SIGKILL);
        ::waitpid (m_pid, nullptr, 0);
        m_pid = 0;
    }
}

namespace
{
struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

// The first mapped window of that title in the tree under `window`, or 0.
Window mappedWindowNamed (Display* display, Window window, const juce::String& title)
{
    XWindowAttributes attributes {};
    // IsViewable means that the window and all its ancestors are mapped; a mapped window inside a
    // hidden one does not count.
    if (XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable)
    {
        // The framework names its windows in UTF-8, which XFetchName does not give.
        XTextProperty name {};
        // Only with format 8 are the items bytes, so that `nitems` is the length of the text. The
        // match is exact, not by prefix.
        const bool matches = XGetWMName (display, window, &name) != 0 && name.value != nullptr && name.format == 8
                          && juce::String::fromUTF8 ((const char*) name.value, (int) name.nitems) == title;
        if (name.value != nullptr)
            XFree (name.value);
        if (matches)
            return window;
    }

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Goes depth first: a window is tested before its children, and the search stops at the first
    // match. A window that closed meanwhile makes the query fail, which counts as not found in
    // this branch only.
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = mappedWindowNamed (display, children[i], title);

    if (children != nullptr)
        XFree (children);

    return found;
}

using OwnPrivateDisplay = std::unique_ptr<Display, DisplayCloser>;

// Runs `look` on a connection of its own; a window that closes meanwhile is an
// error for that request only (Xlib's default handler would end the test program).
template <typename Result, typename Look>
Result lookAtDisplay (const juce::String& name, Result none, Look&& look)
{
    if (name.isEmpty())
        return none;

    // Closed on every way out, after `result` has been computed, so `look` must not return
    // anything that still needs the connection.
    const OwnPrivateDisplay display (XOpenDisplay (name.toRawUTF8()));
    if (display == nullptr)
        return none;

    // The handler is shared by the whole process, so the previous one is kept and put back
    // afterwards.
    const auto previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    auto result = look (display.get());
    // Waits until the server has answered everything sent so far, so that a late error still meets
    // the ignoring handler and not the restored one.
    XSync (display.get(), False);
    XSetErrorHandler (previous);
    return result;
}
} // namespace

bool PrivateDisplay::showsWindowNamed (const juce::String& title) const
{
    return lookAtDisplay (m_name, false, [&title] (Display* display)
                          { return mappedWindowNamed (display, DefaultRootWindow (display), title) != 0; });
}

unsigned long PrivateDisplay::windowNamed (const juce::String& title) const
{
    // The cast gives the lambda the type of `0ul`, since both have to agree on Result.
    return lookAtDisplay (m_name, 0ul, [&title] (Display* display)
                          { return (unsigned long) mappedWindowNamed (display, DefaultRootWindow (display), title); });
}

juce::Rectangle<int> PrivateDisplay::boundsOfWindowNamed (const juce::String& title) const
{
    return lookAtDisplay (m_name, juce::Rectangle<int>(), [&title] (Display* display)
                          {
                              const auto root = DefaultRootWindow (display);
                              const auto window = mappedWindowNamed (display, root, title);
                              XWindowAttributes attributes {};
                              Window child = 0;
                              int x = 0, y = 0;
                              // A window's own x and y are relative to its parent, which may be a
                              // window manager's frame. Translating its corner (0, 0) to the root
                              // gives the place on the screen. A window that vanishes between the
                              // calls gives an empty rectangle.
                              if (window == 0 || XGetWindowAttributes (display, window, &attributes) == 0
                                  || ! XTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child))
                                  return juce::Rectangle<int>();
                              return juce::Rectangle<int> (x, y, attributes.width, attributes.height);
                          });
}

juce::Image PrivateDisplay::screenshot() const
{
    return lookAtDisplay (m_name, juce::Image(), [] (Display* display)
                          {
                              const auto root = DefaultRootWindow (display);
                              const auto width = DisplayWidth (display, DefaultScreen (display));
                              const auto height = DisplayHeight (display, DefaultScreen (display));
                              // An image of the root window includes the visible windows on top of
                              // it, so one request captures the whole screen.
                              auto* shot = XGetImage (display, root, 0, 0, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap);
                              if (shot == nullptr)
                                  return juce::Image();

                              juce::Image image (juce::Image::RGB, width, height, false);
                              const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
                              for (int y = 0; y < height; ++y)
                                  for (int x = 0; x < width; ++x)
                                  {
                                      const auto value = XGetPixel (shot, x, y);
                                      // The shifts fit the usual 24-bit layout, red in bits 16 to
                                      // 23, green in 8 to 15 and blue in 0 to 7: the value
                                      // 0x336699 gives red 0x33, green 0x66 and blue 0x99.
                                      pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((value & shot->red_mask) >> 16),
                                                                                 (juce::uint8) ((value & shot->green_mask) >> 8),
                                                                                 (juce::uint8) (value & shot->blue_mask)));
                                  }
                              XDestroyImage (shot);
                              return image;
                          });
}
