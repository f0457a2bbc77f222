// The thread that runs the coordinator's deferred requests: jobs one at a time
// in order, and a job still running when its owner goes is left to end on its
// own rather than killed (a killed thread takes the program down).
#include "remote/DeferredJobThread.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace
{
bool waitUntil (const std::function<bool()>& done)
{
    return TestEnvironment::runMessageLoopUntil (done, 20000);
}
} // namespace

TEST (DeferredJobThreadTest, RunsJobsOneAtATimeInTheOrderQueued)
{
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> running { 0 }, overlaps { 0 };
    DeferredJobThread thread ("Deferred test");

    for (int i = 0; i < 20; ++i)
        thread.addJob ([&, i]
        {
            if (++running > 1)
                ++overlaps;

            {
                const std::lock_guard<std::mutex> l (lock);
                order.push_back (i);
            }

            --running;
        });

    ASSERT_TRUE (waitUntil ([&] { const std::lock_guard<std::mutex> l (lock); return order.size() == 20; }));
    EXPECT_TRUE (thread.removeAllJobs (20000));
    EXPECT_EQ (overlaps.load(), 0);

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (order[(size_t) i], i);
}

TEST (DeferredJobThreadTest, AJobStillRunningWhenTheOwnerGoesEndsOnItsOwnAndTheQueuedOnesAreDropped)
{
    // The owner gives up waiting for the running job; the job then finishes
    // whenever it can, and nothing kills its thread (with a pool that stops its
    // threads within a short bound this aborts the program).
    auto release = std::make_shared<juce::WaitableEvent> (true);
    auto started = std::make_shared<std::atomic<bool>> (false);
    auto finished = std::make_shared<std::atomic<bool>> (false);
    auto dropped = std::make_shared<std::atomic<bool>> (false);

    {
        DeferredJobThread thread ("Deferred test");
        thread.addJob ([=]
        {
            *started = true;
            release->wait (60000);
            *finished = true;
        });
        thread.addJob ([=] { *dropped = true; });
        ASSERT_TRUE (waitUntil ([&] { return started->load(); }));

        EXPECT_FALSE (thread.removeAllJobs (50));
    }

    release->signal();
    EXPECT_TRUE (waitUntil ([&] { return finished->load(); }));
    EXPECT_FALSE (dropped->load()) << "the queued job was dropped before the running one ended";
}
