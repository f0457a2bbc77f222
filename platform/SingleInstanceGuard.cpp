// The single-instance lock (flock on a file, so that it dies with the process)
// and the hand-over socket: a socket file named after the lock file, in a 0700
// folder of the user's, whose peers must run as the user.
#include "platform/SingleInstanceGuard.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr int kMaxMessageBytes = 64 * 1024;
constexpr int kPollIntervalMs = 100;
constexpr int kReadTimeoutMs = 2000;

const char* const kSocketFolderName = "orvane-vell";

// False when the path does not fit a local socket address.
bool makeAddress (const juce::File& socketFile, sockaddr_un& address, socklen_t& length)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    const auto path = socketFile.getFullPathName();
    const auto bytes = path.getNumBytesAsUTF8();

    if (bytes >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.toRawUTF8(), bytes);
    length = (socklen_t) (offsetof (sockaddr_un, sun_path) + bytes + 1);
    return true;
}

// The folder exists, is a real folder of ours and only we can enter it; a
// folder of ours that others could enter is closed first.
bool makePrivateFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    folder.getParentDirectory().createDirectory();

    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;

    struct stat st {};
    if (::lstat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != ::geteuid())
        return false;

    if ((st.st_mode & 0777) != 0700 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return false;

    return true;
}

bool peerIs (int fd, uid_t uid)
{
    ucred credentials {};
    socklen_t size = sizeof (credentials);
    return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == uid;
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
    Listener (int socketFd, uid_t peerUid, MessageCallback callback)
        : juce::Thread ("Instance Guard"),
          m_socketFd (socketFd),
          m_peerUid (peerUid),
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

            if (! peerIs (client, m_peerUid))
            {
                std::fputs ("Orvane: refused a command line from another user\n", stderr);
                ::close (client);
                continue;
            }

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
    const uid_t m_peerUid;
    std::shared_ptr<State> m_state;
};

//==============================================================================
SingleInstanceGuard::SingleInstanceGuard (const juce::File& lockFile) : SingleInstanceGuard (lockFile, ::geteuid()) {}

SingleInstanceGuard::SingleInstanceGuard (const juce::File& lockFile, uid_t peerUid)
    : m_lockFile (lockFile), m_peerUid (peerUid)
{
}

juce::File SingleInstanceGuard::getSocketFile() const
{
    const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
    const juce::String runtimePath = runtime != nullptr ? juce::String::fromUTF8 (runtime) : juce::String();
    const auto base = juce::File::isAbsolutePath (runtimePath) && juce::File (runtimePath).isDirectory()
                          ? juce::File (runtimePath)
                          : m_lockFile.getParentDirectory();

    // Named after the lock file: every guard over the same file meets here.
    return base.getChildFile (kSocketFolderName)
               .getChildFile ("instance-" + juce::String::toHexString (m_lockFile.getFullPathName().hashCode64()));
}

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

    // Without a private folder or a socket the program runs, but no later
    // instance can hand over to it.
    const auto socketFile = getSocketFile();
    sockaddr_un address;
    socklen_t length = 0;

    if (! makePrivateFolder (socketFile.getParentDirectory()) || ! makeAddress (socketFile, address, length))
    {
        std::fputs ("Orvane: no private folder for the instance socket\n", stderr);
        return true;
    }

    const auto socketFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (socketFd >= 0)
    {
        // Holding the lock, we know a socket file left here belongs to no one.
        ::unlink (address.sun_path);

        if (::bind (socketFd, reinterpret_cast<sockaddr*> (&address), length) == 0)
        {
            m_boundSocket = true;
            ::chmod (address.sun_path, 0600);
        }

        if (m_boundSocket && ::listen (socketFd, 4) == 0)
            m_listener = std::make_unique<Listener> (socketFd, m_peerUid, std::move (onMessage));
        else
            ::close (socketFd);
    }

    return true;
}

bool SingleInstanceGuard::sendToRunningInstance (const juce::String& text, int timeoutMs) const
{
    sockaddr_un address;
    socklen_t length = 0;

    if (! makeAddress (getSocketFile(), address, length))
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    // The running instance may have taken the lock a moment before it listens.
    for (;;)
    {
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), length) == 0)
        {
            // The command line goes only to a player of the user's own.
            if (! peerIs (fd, m_peerUid))
            {
                ::close (fd);
                return false;
            }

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

    // Removed while the lock is still held, so that it cannot be another's.
    if (m_boundSocket)
        ::unlink (getSocketFile().getFullPathName().toRawUTF8());
    m_boundSocket = false;

    if (m_lockFd >= 0)
    {
        ::flock (m_lockFd, LOCK_UN);
        ::close (m_lockFd);
        m_lockFd = -1;
    }
}
