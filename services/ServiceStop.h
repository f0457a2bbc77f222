// The stop test a thread carries into the service clients: a caller that may
// have to give up a fetch (a remote request at quit) marks its thread, and every
// Tidal, Qobuz or live-concert transfer made on that thread ends once the mark's
// flag is set, as does a wait on that thread for the user's answer in a chooser.
#pragma once

#include <atomic>
#include <vector>

// Threads: a scope marks only the thread that made it; requested() reads the
// calling thread's marks.
namespace ServiceStop
{
// While it lives, fetches on this thread stop when `flag` becomes true. Scopes
// nest: an inner one adds its flag to those of the outer ones.
class Scope
{
public:
    explicit Scope (const std::atomic<bool>& flag) noexcept;
    ~Scope();

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

private:
    const std::atomic<bool>& flag;
    const Scope* outer;

    friend bool requested() noexcept;
    friend class Marks;
};

// True when a flag of a scope on the calling thread is set.
bool requested() noexcept;

// The calling thread's marks, to be tested from another thread: one that watches
// a transfer which blocks the marked thread. Valid while the scopes live.
class Marks
{
public:
    Marks();

    bool empty() const noexcept { return flags.empty(); }
    // True when one of the flags is set.
    bool requested() const noexcept;

private:
    std::vector<const std::atomic<bool>*> flags;
};
} // namespace ServiceStop
