// The signal handler only writes a byte to a pipe (all it may safely do); the
// message loop watches the pipe's other end and runs the quit there.
#include "platform/QuitSignal.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int kSignals[] = { SIGTERM, SIGINT, SIGHUP };

int g_pipe[2] = { -1, -1 };
std::function<void()> g_onQuit;

extern "C" void onQuitSignal (int)
{
    // write() may change errno, and the interrupted code may be about to read its own value, so it
    // is put back before returning.
    const auto savedErrno = errno;
    const char byte = 'q';
    [[maybe_unused]] const auto written = ::write (g_pipe[1], &byte, 1);
    errno = savedErrno;
}

void drainAndQuit (int fd)
{
    char buffer[64];

    // The pipe is non-blocking, so read() fails once it is empty and ends the loop. Signals that
    // arrive close together are drained here and lead to one call of g_onQuit.
    while (::read (fd, buffer, sizeof (buffer)) > 0)
    {
    }

    if (g_onQuit)
        g_onQuit();
}
} // namespace

void QuitSignal::install (std::function<void()> onQuit)
{
    g_onQuit = std::move (onQuit);

    // The pipe and handlers of an earlier install stay in use.
    if (g_pipe[0] >= 0)
        return;

    if (::pipe2 (g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }

    juce::LinuxEventLoop::registerFdCallback (g_pipe[0], drainAndQuit);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (const auto signalNumber : kSignals)
        ::sigaction (signalNumber, &action, nullptr);
}

void QuitSignal::remove()
{
    if (g_pipe[0] < 0)
        return;

    // Default handling returns before the pipe closes, so a later signal ends the process instead
    // of writing to a closed descriptor.
    for (const auto signalNumber : kSignals)
        ::signal (signalNumber, SIG_DFL);

    juce::LinuxEventLoop::unregisterFdCallback (g_pipe[0]);
    ::close (g_pipe[0]);
    ::close (g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_onQuit = nullptr;
}
