// The single-instance lock (flock on a file, so that it dies with the process)
// and the hand-over socket (an abstract local socket named after the lock file,
// so that nothing is left on disk).
#include "platform/SingleInstanceGuard.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr int kMaxMessageBytes = 64 * 1024;
constexpr int kPollIntervalMs = 100;
constexpr int kReadTimeoutMs = 2000;

// Abstract names start with a zero byte; the rest is the lock file's hash.
socklen_t makeAddress (const juce::File& lockFile, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    const auto name = "orvane-instance-" + juce::String::toHexString (lockFile.getFullPathName().hashCode64());
    const auto length = juce::jmin ((size_t) name.getNumBytesAsUTF8(), sizeof (address.sun_path) - 1);
    std::memcpy (address.sun_path + 1, name.toRawUTF8(), length);
    return (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + length);
}

bool waitFor (int fd, short events, int timeoutMs)
{
    pollfd p { fd, events, 0 };

    for (;;)
    {
        const auto result = ::poll (&p, 1, timeoutMs);

        if (result < 0 && errno == EINTR)
            continue;

        return result > 0;
    }
}

// The whole text a client sends before it closes, within the time limit.
juce::String readMessage (int fd)
{
    juce::MemoryBlock data;
    char buffer[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kReadTimeoutMs;

    while ((int) data.getSize() < kMaxMessageBytes)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline || ! waitFor (fd, POLLIN, (int) (deadline - now)))
            break;

        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        data.append (buffer, (size_t) n);
    }

    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
}
} // namespace

//==============================================================================
// Accepts the later instances' connections on its own thread and posts each text
// to the message thread.
class SingleInstanceGuard::Listener : private juce::Thread
{
public:
    Listener (int socketFd, MessageCallback callback)
        : juce::Thread ("Instance Guard"),
          m_socketFd (socketFd),
          m_state (std::make_shared<State>())
    {
        m_state->callback = std::move (callback);
        startThread();
    }

    ~Listener() override
    {
        {
            const std::lock_guard<std::mutex> lock (m_state->mutex);
            m_state->callback = nullptr;
        }

        stopThread (2 * kPollIntervalMs + kReadTimeoutMs);
        ::close (m_socketFd);
    }

private:
    // Outlives the listener while texts are queued for the message thread.
    struct State
    {
        std::mutex mutex;
        MessageCallback callback;
    };

    void run() override
    {
        while (! threadShouldExit())
        {
            if (! waitFor (m_socketFd, POLLIN, kPollIntervalMs))
                continue;

            const auto client = ::accept4 (m_socketFd, nullptr, nullptr, SOCK_CLOEXEC);

            if (client < 0)
                continue;

            const auto text = readMessage (client);
            ::close (client);

            juce::MessageManager::callAsync ([state = m_state, text]
                                             {
                                                 MessageCallback callback;
                                                 {
                                                     const std::lock_guard<std::mutex> lock (state->mutex);
                                                     callback = state->callback;
                                                 }

                                                 if (callback)
                                                     callback (text);
                                             });
        }
    }

    const int m_socketFd;
    std::shared_ptr<State> m_state;
};

//==============================================================================
SingleInstanceGuard::SingleInstanceGuard (const juce::File& lockFile) : m_lockFile (lockFile) {}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

bool SingleInstanceGuard::acquire (MessageCallback onMessage)
{
    if (isHolding())
        return true;

    m_lockFile.getParentDirectory().createDirectory();

    // Close-on-exec: a child process must not keep the lock alive after we end.
    const auto fd = ::open (m_lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
    {
        // Without a lock file nothing can tell instances apart: run.
        return true;
    }

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return false;
    }

    m_lockFd = fd;

    const auto socketFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (socketFd >= 0)
    {
        sockaddr_un address;
        const auto length = makeAddress (m_lockFile, address);

        if (::bind (socketFd, reinterpret_cast<sockaddr*> (&address), length) == 0 && ::listen (socketFd, 4) == 0)
            m_listener = std::make_unique<Listener> (socketFd, std::move (onMessage));
        else
            ::close (socketFd);
    }

    return true;
}

bool SingleInstanceGuard::sendToRunningInstance (const juce::String& text, int timeoutMs) const
{
    sockaddr_un address;
    const auto length = makeAddress (m_lockFile, address);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    // The running instance may have taken the lock a moment before it listens.
    for (;;)
    {
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), length) == 0)
        {
            const auto* bytes = text.toRawUTF8();
            auto remaining = text.getNumBytesAsUTF8();
            auto ok = true;

            while (remaining > 0 && ok)
            {
                const auto n = ::send (fd, bytes, remaining, MSG_NOSIGNAL);

                if (n < 0 && errno == EINTR)
                    continue;

                ok = n > 0;

                if (ok)
                {
                    bytes += n;
                    remaining -= (size_t) n;
                }
            }

            ::close (fd);
            return ok;
        }

        ::close (fd);

        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (20);
    }
}

void SingleInstanceGuard::release()
{
    m_listener.reset();

    if (m_lockFd >= 0)
    {
        ::flock (m_lockFd, LOCK_UN);
        ::close (m_lockFd);
        m_lockFd = -1;
    }
}
