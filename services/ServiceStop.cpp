// The per-thread stop marks of the service clients' fetches.
#include "services/ServiceStop.h"

namespace
{
// Heads a linked list of this thread's live scopes, joined through `outer`; null when nothing is
// marked.
thread_local const ServiceStop::Scope* innermostServiceStop = nullptr;
} // namespace

namespace ServiceStop
{
Scope::Scope (const std::atomic<bool>& flagToWatch) noexcept : flag (flagToWatch), outer (innermostServiceStop)
{
    innermostServiceStop = this;
}

Scope::~Scope()
{
    // Correct only if scopes end innermost first, on the thread that made them.
    innermostServiceStop = outer;
}

bool requested() noexcept
{
    for (auto* scope = innermostServiceStop; scope != nullptr; scope = scope->outer)
        if (scope->flag.load())
            return true;

    return false;
}

Marks::Marks()
{
    // Keeps flag addresses, since another thread would see its own list here; scopes opened later
    // are not included.
    for (auto* scope = innermostServiceStop; scope != nullptr; scope = scope->outer)
        flags.push_back (&scope->flag);
}

bool Marks::requested() const noexcept
{
    for (auto* flag : flags)
        if (flag->load())
            return true;

    return false;
}
} // namespace ServiceStop
