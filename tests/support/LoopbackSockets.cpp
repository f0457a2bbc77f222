// Plain loopback sockets for the REST server's tests and benchmark.
#include "tests/support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <random>

namespace LoopbackSockets
{
bool portIsFree (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    // Binds without listening, so no client can connect during the probe. SO_REUSEADDR is not set,
    // so a port with connections still in TIME_WAIT counts as taken too.
    const bool free = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    ::close (fd);
    return free;
}

int findFreePortRange (int count)
{
    static std::mutex randomMutex;
    // Seeded from the system, so that test programs running at once are unlikely to try the same
    // bases. The engine is shared by all callers and is not thread-safe, hence the mutex around
    // the draw.
    static std::mt19937 random (std::random_device {}());
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        int base;
        {
            const std::lock_guard<std::mutex> lock (randomMutex);
            base = std::uniform_int_distribution<int> (20000, 32000) (random);
        }
        bool free = true;
        // Stops at the first taken port: with base 25000 and count 3 it probes 25000 to 25002, and
        // if 25001 is taken it draws a new base without probing 25002.
        for (int port = base; port < base + count && free; ++port)
            free = portIsFree (port);
        if (free)
            return base;
    }
    return 0;
}

int connectTo (int port, bool noDelay)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    if (noDelay)
    {
        const int yes = 1;
        ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof (yes));
    }
    return fd;
}
} // namespace LoopbackSockets
