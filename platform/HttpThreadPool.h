// The HTTP library's shared pool of threads: it runs the REST server's requests
// and replies and the service clients' requests.
#pragma once

#include <cstddef>

// prepare is called from any thread, before the first use of the pool by ours.
namespace HttpThreadPool
{
// Every REST request runs on one of these threads, several at once, and a status
// poll parks one for up to a second.
constexpr std::size_t kThreads = 128;

// Sizes the pool once, which starts its threads; what comes later finds it
// ready. Called by whatever is about to use the pool first (the REST server when
// it starts, a service client before its request), not while the program is
// loaded: a program that never serves or asks a service starts no pool.
void prepare();
} // namespace HttpThreadPool
