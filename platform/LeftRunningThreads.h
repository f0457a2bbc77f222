// Threads whose owner gave up waiting for them: each ends on its own, and its
// object is kept for the rest of the process (a juce::Thread must not be deleted
// while it runs, and one killed by force takes the program down).
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace LeftRunningThreads
{
// Takes `thread`, still running, for the rest of the process. Any thread.
void keep (std::unique_ptr<juce::Thread> thread);
} // namespace LeftRunningThreads
