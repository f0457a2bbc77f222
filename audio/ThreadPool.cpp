// Worker threads of the pool.
#include "audio/ThreadPool.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace Threading
{
WorkerThread::WorkerThread (std::function<void()> body) : m_body (std::move (body))
{
    pthread_attr_t attributes;
    int result = pthread_attr_init (&attributes);
    if (result == 0)
    {
        result = pthread_attr_setstacksize (&attributes, stackBytes);
        if (result == 0)
            result = pthread_create (&m_thread, &attributes, &WorkerThread::entry, this);
        pthread_attr_destroy (&attributes);
    }

    if (result != 0)
    {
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
