// Work that a request thread hands to the message thread and waits for, with a
// bound: a request thread never waits without limit on the message thread, so
// the coordinator can always be shut down.
#pragma once

#include <atomic>
#include <functional>

// Runs `work` on the message thread (at once when called there) and waits for it
// at most `timeoutMs`, or until `giveUp` (may be null) becomes true. Returns
// whether the work ran to its end. Work that has not started when the wait ends
// is skipped; work that has started is waited for to its end, so it may use what
// the caller holds. Any thread.
bool callOnMessageThreadAndWait (std::function<void()> work, int timeoutMs, const std::atomic<bool>* giveUp = nullptr);
