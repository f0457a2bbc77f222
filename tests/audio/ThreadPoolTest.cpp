#include "audio/ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using Threading::TaskHandle;
using Threading::ThreadPool;
using namespace std::chrono_literals;

namespace
{
// Waits for `done`, with room for a sanitizer build on a loaded machine.
template <typename Predicate>
bool waitFor (Predicate done)
{
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (1ms);
    }
    return true;
}

bool reportsBrokenPromise (TaskHandle<void>& handle)
{
    try
    {
        handle.result();
    }
    catch (const std::future_error& e)
    {
        return e.code() == std::future_errc::broken_promise;
    }
    return false;
}
} // namespace

TEST (ThreadPool, WorkerCountIsOneFewerThanHardwareThreadsAndAtLeastOne)
{
    const std::pair<unsigned int, unsigned int> cases[] = { { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 2 }, { 8, 7 } };
    for (auto [hardware, workers] : cases)
        EXPECT_EQ (ThreadPool::defaultWorkerCount (hardware), workers) << hardware;

    ThreadPool pool;
    EXPECT_EQ (pool.getNumWorkers(), ThreadPool::defaultWorkerCount());
}

TEST (ThreadPool, TwoHundredTasksOnThreeWorkersAllCompleteAndAreDeletedAfterRunning)
{
    ThreadPool pool (3);
    auto token = std::make_shared<int> (0); // every queued task holds a copy
    std::vector<TaskHandle<int>> handles;

    for (int i = 0; i < 200; ++i)
        handles.push_back (pool.post ([token] (int a, int b) { return a * b; }, i, 3));

    for (int i = 0; i < 200; ++i)
        EXPECT_EQ (handles[(size_t) i].result(), i * 3);

    EXPECT_TRUE (waitFor ([&] { return token.use_count() == 1; }));
}

namespace
{
// Fills `bytes` of the calling thread's stack, a page at a time, and returns
// the size of that stack.
size_t useStack (size_t bytes)
{
    if (bytes > 0)
    {
        volatile char page[4096];
        page[0] = 1;
        page[sizeof (page) - 1] = page[0];
        return useStack (bytes > sizeof (page) ? bytes - sizeof (page) : 0) + (size_t) page[0] - 1;
    }

    pthread_attr_t attributes;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np (pthread_self(), &attributes) == 0)
    {
        pthread_attr_getstack (&attributes, &base, &size);
        pthread_attr_destroy (&attributes);
    }
    return size;
}
} // namespace

TEST (ThreadPool, EveryWorkerOfPoolAfterPoolHasItsWholeStack)
{
    // Workers of later pools run on the stacks of earlier ones: each must still be
    // whole and usable (half of it here: instrumented builds keep their own
    // per-thread state at its top).
    for (int round = 0; round < 3; ++round)
    {
        ThreadPool pool (3);
        std::vector<TaskHandle<size_t>> handles;
        for (int i = 0; i < 6; ++i)
            handles.push_back (pool.post (useStack, Threading::WorkerThread::stackBytes / 2));
        for (auto& handle : handles)
            EXPECT_EQ (handle.result(), Threading::WorkerThread::stackBytes) << "round " << round;
        pool.shutdown();
    }
}

TEST (ThreadPool, OneWorkerRunsTasksInPostingOrder)
{
    ThreadPool pool (1);
    std::vector<int> order; // touched by the single worker only
    std::vector<TaskHandle<void>> handles;

    for (int i = 0; i < 20; ++i)
        handles.push_back (pool.post ([&order, i] { order.push_back (i); }));
    for (auto& h : handles)
        h.result();

    ASSERT_EQ (order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (order[(size_t) i], i);
}

TEST (ThreadPool, AFailureInATaskReachesItsHandle)
{
    // One worker, and the later task collected first: the failing task has then
    // been performed and deleted, so the failure is read on this thread only.
    ThreadPool pool (1);
    auto failing = pool.post ([] () -> int { throw std::runtime_error ("unreadable file"); });
    auto fine = pool.post ([] { return 5; });
    EXPECT_EQ (fine.result(), 5);

    try
    {
        failing.result();
        FAIL() << "the failure was not raised";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "unreadable file");
    }
}

TEST (ThreadPool, ShutdownFinishesTheRunningTaskAndBreaksQueuedOnesAndLaterPostsFailAtOnce)
{
    ThreadPool pool (1);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> queuedRuns { 0 };

    std::promise<void> started;
    auto running = pool.post ([released, &started] {
        started.set_value();
        released.wait_for (5s);
        return 1;
    });
    ASSERT_EQ (started.get_future().wait_for (2s), std::future_status::ready);
    std::vector<TaskHandle<void>> queued;
    for (int i = 0; i < 10; ++i)
        queued.push_back (pool.post ([&queuedRuns] { ++queuedRuns; }));

    std::thread stopper ([&pool] { pool.shutdown(); });

    // Once the pool is closed, a post's handle is broken at once; before that the
    // probe stays queued behind the running task and its check does not finish.
    bool refused = false;
    std::vector<std::future<bool>> queuedProbeChecks;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (! refused && std::chrono::steady_clock::now() < end)
    {
        auto probe = std::make_shared<TaskHandle<void>> (pool.post ([] {}));
        auto check = std::async (std::launch::async, [probe] { return reportsBrokenPromise (*probe); });
        if (check.wait_for (20ms) == std::future_status::ready)
            refused = check.get();
        else
            queuedProbeChecks.push_back (std::move (check));
    }
    ASSERT_TRUE (refused);

    release.set_value();
    stopper.join();

    EXPECT_EQ (running.result(), 1);
    for (auto& h : queued)
        EXPECT_TRUE (reportsBrokenPromise (h));
    EXPECT_EQ (queuedRuns.load(), 0);

    for (auto& check : queuedProbeChecks)
        EXPECT_TRUE (check.get());

    auto afterJoin = pool.post ([] {});
    EXPECT_TRUE (reportsBrokenPromise (afterJoin));
}

TEST (ThreadPool, AHandleDroppedWithoutItsResultSaysSoOnceAndWaits)
{
    ThreadPool pool (1);
    std::atomic<bool> finished { false };

    testing::internal::CaptureStdout();
    {
        auto handle = pool.post ([&finished] {
            std::this_thread::sleep_for (20ms);
            finished = true;
        });
    }
    EXPECT_TRUE (finished.load()); // the destructor waited for the task
    {
        auto collected = pool.post ([] { return 2; });
        EXPECT_EQ (collected.result(), 2);
    }
    std::fflush (stdout);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "deleting \n");
}

TEST (WorkQueue, TakeFailsOnceClosedEvenWithItemsLeftAndPutIsRefused)
{
    Threading::WorkQueue<int> queue;
    EXPECT_TRUE (queue.put (1));
    EXPECT_TRUE (queue.put (2));

    int item = 0;
    ASSERT_TRUE (queue.take (item));
    EXPECT_EQ (item, 1);

    queue.close();
    EXPECT_FALSE (queue.take (item));
    EXPECT_FALSE (queue.put (3));
}
