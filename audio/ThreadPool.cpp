// Worker threads of the pool.
#include "audio/ThreadPool.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

namespace Threading
{
namespace
{
// Worker stacks not in use, each with an inaccessible page below it that stops
// an overflow. A machine's worth of pools at once is the most ever kept.
class StackCache
{
public:
    // Never destroyed: a pool may still end while the program's statics go.
    static StackCache& instance()
    {
        static auto* const cache = new StackCache();
        return *cache;
    }

    // The lowest usable address of a stack of WorkerThread::stackBytes, or null
    // when the system has no memory for one.
    void* take()
    {
        {
            const std::lock_guard<std::mutex> lock (m_lock);
            if (! m_free.empty())
            {
                auto* stack = m_free.back();
                m_free.pop_back();
                return stack;
            }
        }

        auto* block = static_cast<char*> (mmap (nullptr, guardBytes() + WorkerThread::stackBytes, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0));
        if (block == MAP_FAILED)
            return nullptr;

        if (mprotect (block, guardBytes(), PROT_NONE) != 0)
        {
            munmap (block, guardBytes() + WorkerThread::stackBytes);
            return nullptr;
        }

        return block + guardBytes();
    }

    // Takes back the stack of a thread that has been joined.
    void give (void* stack)
    {
        {
            const std::lock_guard<std::mutex> lock (m_lock);
            if (m_free.size() < maxKept())
            {
                m_free.push_back (stack);
                return;
            }
        }

        munmap (static_cast<char*> (stack) - guardBytes(), guardBytes() + WorkerThread::stackBytes);
    }

private:
    static size_t guardBytes() { return (size_t) sysconf (_SC_PAGESIZE); }
    static size_t maxKept()
    {
        // Asking the system reads a file each time.
        static const size_t count = 4 * (size_t) std::max (1u, std::thread::hardware_concurrency());
        return count;
    }

    std::mutex m_lock;
    std::vector<void*> m_free;
};
} // namespace

WorkerThread::WorkerThread (std::function<void()> body) : m_body (std::move (body))
{
    m_stack = StackCache::instance().take();
    int result = m_stack != nullptr ? 0 : ENOMEM;

    pthread_attr_t attributes;
    if (result == 0)
        result = pthread_attr_init (&attributes);
    if (result == 0)
    {
        result = pthread_attr_setstack (&attributes, m_stack, stackBytes);
        if (result == 0)
            result = pthread_create (&m_thread, &attributes, &WorkerThread::entry, this);
        pthread_attr_destroy (&attributes);
    }

    if (result != 0)
    {
        if (m_stack != nullptr)
            StackCache::instance().give (m_stack);
        m_joined = true;
        throw std::system_error (result, std::generic_category(), "worker thread not started");
    }
}

WorkerThread::~WorkerThread()
{
    // Like a standard thread, a worker must be joined before it goes.
    if (joinable())
        std::terminate();
}

void WorkerThread::join()
{
    if (m_joined)
        return;
    pthread_join (m_thread, nullptr);
    m_joined = true;
    // The thread has ended: nothing runs on its stack any more.
    StackCache::instance().give (m_stack);
    m_stack = nullptr;
}

void* WorkerThread::entry (void* self)
{
    static_cast<WorkerThread*> (self)->m_body();
    return nullptr;
}

unsigned int ThreadPool::defaultWorkerCount (unsigned int hardwareThreads) noexcept
{
    return std::max (hardwareThreads, 2u) - 1u;
}

unsigned int ThreadPool::defaultWorkerCount() noexcept
{
    // Asking the system reads a file each time; the scanner asks for every batch.
    static const unsigned int count = defaultWorkerCount (std::thread::hardware_concurrency());
    return count;
}

ThreadPool::ThreadPool (unsigned int numWorkers)
{
    // A pool without workers would leave every handle waiting forever.
    numWorkers = std::max (numWorkers, 1u);

    try
    {
        for (unsigned int i = 0; i < numWorkers; ++i)
            m_workers.push_back (std::make_unique<WorkerThread> ([this] { workerLoop(); }));
    }
    catch (...)
    {
        shutdown();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    shutdown();
}

void ThreadPool::workerLoop()
{
    while (! m_done.load())
    {
        std::unique_ptr<IThreadTask> task;

        if (m_workQueue.take (task))
            task->perform(); // a packaged task keeps the callable's failure for its handle
    }
}

void ThreadPool::shutdown()
{
    m_done.store (true);
    m_workQueue.close();

    for (auto& worker : m_workers)
        if (worker->joinable())
            worker->join();

    m_workQueue.clear();
}
} // namespace Threading
