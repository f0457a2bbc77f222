// The remote-control HTTP server: one process-wide object, created while the
// program is loaded and released at exit; the remote coordinator starts it and
// stops it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

// Threads: start and stop on the message thread; the state is read anywhere.
class OrvaneRestService
{
public:
    OrvaneRestService() = default;
    virtual ~OrvaneRestService();

    OrvaneRestService (const OrvaneRestService&) = delete;
    OrvaneRestService& operator= (const OrvaneRestService&) = delete;

    // Wakes waiting status polls and closes the listener; any number of calls.
    virtual void stop();

    // Opens the listener; true when it runs.
    bool start();

    bool isRunning() const noexcept { return m_running.load(); }

    // The process-wide instance.
    static std::shared_ptr<OrvaneRestService> getSharedInstance();

private:
    std::mutex m_lifecycleLock;
    std::atomic<bool> m_running { false };
};
