// A small pool of standard threads with one first-in-first-out queue; the folder
// scanner posts one task per file and waits for every handle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Threading
{
// The future of one posted task. Movable, not copyable.
template <typename R>
class TaskHandle
{
public:
    explicit TaskHandle (std::future<R>&& future) : m_future (std::move (future)) {}
    TaskHandle (TaskHandle&&) noexcept = default;
    TaskHandle& operator= (TaskHandle&&) noexcept = default;
    TaskHandle (const TaskHandle&) = delete;
    TaskHandle& operator= (const TaskHandle&) = delete;

    // A result nobody collected is still waited for, so the task never outlives
    // what it was given; its failure is not raised here.
    ~TaskHandle()
    {
        if (m_future.valid())
        {
            std::printf ("deleting \n");
            m_future.wait();
        }
    }

    // Waits for the task; returns its result or raises its failure (a broken
    // promise for a task that was discarded unperformed).
    R result() { return m_future.get(); }

private:
    std::future<R> m_future;
};

// Thread-safe queue on which idle workers wait.
template <typename T>
class WorkQueue
{
public:
    WorkQueue() = default;
    ~WorkQueue() { close(); }

    // Appends and wakes one waiting worker. A closed queue refuses the item and
    // drops it at once (a task's handle then reports a broken promise).
    bool put (T item)
    {
        {
            std::lock_guard<std::mutex> lock (m_mutex);

            if (m_open.load())
            {
                m_queue.push_back (std::move (item));
                m_condition.notify_one();
                return true;
            }
        }

        return false;
    }

    // Waits for an item while the queue is open; false once it is closed, even
    // with items left.
    bool take (T& out)
    {
        std::unique_lock<std::mutex> lock (m_mutex);
        m_condition.wait (lock, [this] { return ! m_queue.empty() || ! m_open.load(); });

        if (! m_open.load())
            return false;

        out = std::move (m_queue.front());
        m_queue.pop_front();
        return true;
    }

    void close()
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        m_open.store (false);
        m_condition.notify_all();
    }

    // Drops every queued item (outside the lock: dropping a task wakes its waiters).
    void clear()
    {
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            dropped.swap (m_queue);
        }
    }

private:
    std::atomic<bool> m_open { true };
    std::mutex m_mutex;
    std::deque<T> m_queue;
    std::condition_variable m_condition;
};

// One worker thread of a pool, started on a stack of a fixed, modest size that
// the pool's threads pass on to each other. A pool lives for one batch of the
// folder scanner, so its threads are started and joined again and again. Left
// to the C library, every ending thread hands its stack's pages back to the
// system (which makes every other running thread of the program drop its
// address translations) and the next thread faults them in again; a stack of
// our own is kept as it is from one worker to the next.
class WorkerThread
{
public:
    static constexpr size_t stackBytes = (size_t) 2 << 20;

    // Starts `body`; raises std::system_error when no thread can be started.
    explicit WorkerThread (std::function<void()> body);
    ~WorkerThread();

    WorkerThread (const WorkerThread&) = delete;
    WorkerThread& operator= (const WorkerThread&) = delete;

    bool joinable() const noexcept { return ! m_joined; }
    void join();

private:
    static void* entry (void* self);

    std::function<void()> m_body;
    pthread_t m_thread {};
    void* m_stack = nullptr;
    bool m_joined = false;
};

// Threads: post from any thread; construction, shutdown and destruction by the owner.
class ThreadPool
{
public:
    class IThreadTask
    {
    public:
        virtual ~IThreadTask() = default;
        virtual void perform() = 0;
    };

    template <typename Callable>
    class ThreadTask : public IThreadTask
    {
    public:
        explicit ThreadTask (Callable&& callable) : m_callable (std::move (callable)) {}
        void perform() override { m_callable(); }

    private:
        Callable m_callable;
    };

    // max(hardwareThreads, 2) - 1: one worker fewer than the machine's threads,
    // and at least one.
    static unsigned int defaultWorkerCount (unsigned int hardwareThreads) noexcept;
    static unsigned int defaultWorkerCount() noexcept;

    explicit ThreadPool (unsigned int numWorkers = defaultWorkerCount());
    ~ThreadPool();

    ThreadPool (const ThreadPool&) = delete;
    ThreadPool& operator= (const ThreadPool&) = delete;

    // Queues callable(args...) and returns its handle. After shutdown the task is
    // dropped at once and the handle reports a broken promise instead of waiting.
    template <typename Func, typename... Args>
    auto post (Func&& func, Args&&... args)
    {
        auto bound = std::bind (std::forward<Func> (func), std::forward<Args> (args)...);
        using Result = std::invoke_result_t<decltype (bound)&>;
        using PackagedTask = std::packaged_task<Result()>;

        PackagedTask task (std::move (bound));
        TaskHandle<Result> handle (task.get_future());
        m_workQueue.put (std::make_unique<ThreadTask<PackagedTask>> (std::move (task)));
        return handle;
    }

    // Stops the workers (a running task completes), joins them and drops the
    // tasks still queued, whose handles then report a broken promise.
    void shutdown();

    unsigned int getNumWorkers() const noexcept { return (unsigned int) m_workers.size(); }

private:
    void workerLoop();

    std::atomic<bool> m_done { false };
    WorkQueue<std::unique_ptr<IThreadTask>> m_workQueue;
    std::vector<std::unique_ptr<WorkerThread>> m_workers;
};
} // namespace Threading
