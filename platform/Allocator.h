// How the C library's allocator gives memory back to the system.
#pragma once

// Threads: the message thread, once, before the other threads start.
namespace Allocator
{
// Large blocks are mapped on their own and unmapped when freed, and the free
// space at the top of each thread's heap goes back to the system, at fixed
// sizes. Left to itself the allocator raises both sizes with every large block
// freed, so that after a large import or a long list the freed megabytes stay
// with the program's threads for the rest of the run.
void giveBackFreedMemory() noexcept;

// Threads: any but the audio thread (it walks every thread's heap under its lock).
// Gives the whole free pages inside the heaps back to the system at once: after
// a large piece of work, what it made and kept sits scattered through what it
// freed, which the sizes above alone never give back.
void giveBackFreePagesNow() noexcept;
} // namespace Allocator
