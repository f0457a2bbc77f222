// Process-wide application state flags.
#include "app/AppState.h"

#include <atomic>

namespace
{
// Holds the quit flag in one atomic; each release store pairs with the acquire loads that read it.
std::atomic<bool> quitting { false };
} // namespace

bool AppState::isQuitting() noexcept
{
    return quitting.load (std::memory_order_acquire);
}

void AppState::setQuitting (bool newValue) noexcept
{
    quitting.store (newValue, std::memory_order_release);
}
