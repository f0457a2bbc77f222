// Plain sockets on this machine for the REST server's tests and benchmark: a
// free range of ports for a server, and client connections to loopback.
#pragma once

namespace LoopbackSockets
{
// True when a TCP socket could bind `port` on every IPv4 interface just now.
bool portIsFree (int port);

// A base port between 20000 and 32000 (below the ephemeral range, whose ports
// clients hold) whose `count` ports were all free a moment ago; 0 when none was
// found.
int findFreePortRange (int count);

// A TCP connection to 127.0.0.1:`port` (small writes sent at once when
// `noDelay`), or -1 when it was refused. The caller closes it.
int connectTo (int port, bool noDelay = false);
} // namespace LoopbackSockets
