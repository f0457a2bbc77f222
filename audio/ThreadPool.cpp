// Worker threads of the pool.
#include "audio/ThreadPool.h"

#include <algorithm>

namespace Threading
{
unsigned int ThreadPool::defaultWorkerCount (unsigned int hardwareThreads) noexcept
{
    return std::max (hardwareThreads, 2u) - 1u;
}

unsigned int ThreadPool::defaultWorkerCount() noexcept
{
    return defaultWorkerCount (std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool (unsigned int numWorkers)
{
    // A pool without workers would leave every handle waiting forever.
    numWorkers = std::max (numWorkers, 1u);

    try
    {
        for (unsigned int i = 0; i < numWorkers; ++i)
            m_workers.emplace_back (&ThreadPool::workerLoop, this);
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
        if (worker.joinable())
            worker.join();

    m_workQueue.clear();
}
} // namespace Threading
