// Linked with --wrap=poll and --wrap=read, so the framework's calls come here.
#include "platform/WebViewThread.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

extern "C" int __real_poll (struct pollfd* fds, nfds_t count, int timeout);
extern "C" ssize_t __real_read (int fd, void* buffer, size_t size);

namespace
{
std::atomic<bool> anEngineEnded { false };

// The framework hosts the browser engine in a child: this same program, started
// again with this first argument. Nothing tells that child when the program is
// killed or crashes, so it would run on (with the engine's own processes) for
// as long as it likes; it is tied to the program's life instead.
constexpr const char* kWebViewChildArgument = "--juce-gtkwebkitfork-child";
constexpr const char* kProgramPidVariable = "ORVANE_WEBVIEW_PARENT";

bool startedAsWebViewChild()
{
    std::ifstream commandLine ("/proc/self/cmdline", std::ios::binary);
    std::string program, first;
    std::getline (commandLine, program, '\0');
    std::getline (commandLine, first, '\0');
    return first == kWebViewChildArgument;
}

// Runs while the program (or the child) loads, before any thread exists. The
// framework forks the child from the message thread, which lives as long as the
// program, so the signal comes when the program ends.
[[maybe_unused]] const bool tiedToTheProgram = []
{
    if (! startedAsWebViewChild())
    {
        ::setenv (kProgramPidVariable, std::to_string (::getpid()).c_str(), 1);
        return false;
    }

    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    // The program may have ended before the line above took effect.
    const char* programPid = std::getenv (kProgramPidVariable);
    if (programPid != nullptr && ::getppid() != (pid_t) std::atol (programPid))
        ::_exit (0);
    return true;
}();

// Never destroyed: the framework's thread can still read while the program's
// static objects are being destroyed at exit.
std::mutex& callbackLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

std::function<void()>& engineEndedCallback()
{
    static auto* callback = new std::function<void()>();
    return *callback;
}

// The pipes that reached their end on this thread; the framework keeps their
// descriptors open until the view goes.
thread_local std::vector<int> endedPipes;

// Whether the views' threads still take commands from their engines, and how
// many of them are taking one: from a read of the engine's pipe that gave data
// until the thread reads again, which it does once the command (if complete)
// has been handled. Guarded by deliveryLock.
bool deliveryStopped = false;
int commandsTaken = 0;

std::mutex& deliveryLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

// A view's thread that ends while taking a command (it read its wake-up byte
// before it first polled) is counted out as it ends.
struct TakingCommand
{
    ~TakingCommand()
    {
        if (! taking)
            return;

        std::lock_guard<std::mutex> hold (deliveryLock());
        --commandsTaken;
    }

    bool taking = false;
};

thread_local TakingCommand takingCommand;

// The framework's view thread polls its own wake-up pipe first, then the
// engine's pipe; the first is read only to learn whether to end.
thread_local int wakeUpPipe = -1;

// Called on the view's thread with deliveryLock held.
void commandTaken (bool taking)
{
    if (takingCommand.taking == taking)
        return;

    takingCommand.taking = taking;
    commandsTaken += taking ? 1 : -1;
}

bool isDeliveryStopped()
{
    std::lock_guard<std::mutex> hold (deliveryLock());
    return deliveryStopped;
}

bool isWebViewThread()
{
    // Worked out once per thread (the framework names its threads before they
    // run): every read asks, to follow the commands the view's thread takes.
    thread_local const bool isIt = []
    {
        char name[16] = {};
        return pthread_getname_np (pthread_self(), name, sizeof (name)) == 0 && std::strcmp (name, "Webview") == 0;
    }();
    return isIt;
}

bool hasEnded (int fd)
{
    for (auto ended : endedPipes)
        if (ended == fd)
            return true;

    return false;
}

void reportEngineEnded (int fd)
{
    if (hasEnded (fd))
        return;

    endedPipes.push_back (fd);
    anEngineEnded = true;

    // Called under the lock, so that once a new callback (or none) is set the
    // old one is no longer running.
    std::lock_guard<std::mutex> hold (callbackLock());

    if (engineEndedCallback())
        engineEndedCallback()();
}
} // namespace

extern "C" int __wrap_poll (struct pollfd* fds, nfds_t count, int timeout)
{
    if (timeout != 0 || ! isWebViewThread())
        return __real_poll (fds, count, timeout);

    if (count > 0)
        wakeUpPipe = fds[0].fd;

    // Once delivery has stopped, only the wake-up pipe is waited on: the engine's
    // commands stay unread.
    if (count > 1 && isDeliveryStopped())
    {
        for (nfds_t i = 0; i < count; ++i)
            fds[i].revents = 0;

        int result;

        do
            result = __real_poll (fds, 1, -1);
        while (result < 0 && errno == EINTR);

        return result;
    }

    // The framework's loop asks again at once whenever nothing is ready: wait
    // instead, leaving out pipes whose engine has gone (they are always
    // "ready", at their end).
    std::vector<pollfd> waited;
    waited.reserve (count);

    for (nfds_t i = 0; i < count; ++i)
    {
        fds[i].revents = 0;

        if (! hasEnded (fds[i].fd))
            waited.push_back (fds[i]);
    }

    int result;

    do
        result = __real_poll (waited.data(), waited.size(), -1);
    while (result < 0 && errno == EINTR);

    for (auto& answer : waited)
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].fd == answer.fd)
                fds[i].revents = answer.revents;

    return result;
}

extern "C" ssize_t __wrap_read (int fd, void* buffer, size_t size)
{
    const bool fromEngine = fd != wakeUpPipe && isWebViewThread();

    if (fromEngine)
    {
        // Reading again: the command taken before, if any, has been handled.
        std::lock_guard<std::mutex> hold (deliveryLock());
        commandTaken (false);

        if (deliveryStopped)
        {
            errno = EAGAIN;
            return -1;
        }

        commandTaken (true);
    }

    auto result = __real_read (fd, buffer, size);

    if (fromEngine && result <= 0)
    {
        std::lock_guard<std::mutex> hold (deliveryLock());
        commandTaken (false);
    }

    if (result == 0 && size > 0 && isWebViewThread())
    {
        // The engine's end of the pipe is closed: report it once, then read it
        // as empty so that the framework's read loop returns to its poll.
        reportEngineEnded (fd);
        errno = EAGAIN;
        return -1;
    }

    return result;
}

namespace WebViewThread
{
void setEngineEndedCallback (std::function<void()> onEngineEnded)
{
    std::lock_guard<std::mutex> hold (callbackLock());
    engineEndedCallback() = std::move (onEngineEnded);
}

bool hasAnEngineEnded()
{
    return anEngineEnded;
}

void stopDelivering (const std::function<void()>& handleMessages, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::unique_lock<std::mutex> hold (deliveryLock());
    deliveryStopped = true;

    while (commandsTaken > 0 && std::chrono::steady_clock::now() < deadline)
    {
        hold.unlock();
        handleMessages();
        hold.lock();
    }
}
} // namespace WebViewThread
