// The HTTP library's shared pool of threads, sized before its first use.
#include "platform/HttpThreadPool.h"

#include <pplx/threadpool.h>

#include <mutex>
#include <stdexcept>

void HttpThreadPool::prepare()
{
    static std::once_flag once;
    std::call_once (once, [] {
        try
        {
            crossplat::threadpool::initialize_with_threads (kThreads);
        }
        catch (const std::exception&)
        {
            // Already in use: keep the library's own size.
        }
    });
}
