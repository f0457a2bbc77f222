#include "platform/LeftRunningThreads.h"

#include <mutex>
#include <vector>

void LeftRunningThreads::keep (std::unique_ptr<juce::Thread> thread)
{
    // Never freed: the process's end must not delete a thread that still runs.
    static auto* lock = new std::mutex();
    static auto* threads = new std::vector<std::unique_ptr<juce::Thread>>();
    const std::lock_guard<std::mutex> guard (*lock);
    threads->push_back (std::move (thread));
}
