// One thread that runs queued jobs one at a time. It is never killed: a thread
// cancelled by force while it holds a catch-all frame (every juce::Thread's
// does) takes the whole program down, which a pool's short stop bound does when
// its thread is slow to be scheduled on a loaded machine or a job is slow to
// leave. A job still running when its owner goes is left to end on its own.
#pragma once

#include "platform/LeftRunningThreads.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class DeferredJobThread
{
public:
    explicit DeferredJobThread (const juce::String& name) : m_state (std::make_shared<State>())
    {
        m_thread = std::make_unique<Worker> (name, m_state);
        m_thread->startThread();
    }

    // An idle thread is joined; a job still running keeps the thread, which ends
    // with it (the thread's object is kept for the rest of the process).
    ~DeferredJobThread()
    {
        {
            const std::lock_guard<std::mutex> lock (m_state->lock);
            m_state->closed = true;
            m_state->queue.clear();
            m_state->condition.notify_all();
        }

        if (waitUntilIdle (0))
        {
            m_thread->stopThread (-1); // idle and told to leave: only scheduling remains
            return;
        }

        std::fprintf (stderr, "%s: a job still running is left to end on its own\n", m_thread->getThreadName().toRawUTF8());
        LeftRunningThreads::keep (std::move (m_thread));
    }

    DeferredJobThread (const DeferredJobThread&) = delete;
    DeferredJobThread& operator= (const DeferredJobThread&) = delete;

    // Queues `job` (refused once the owner has begun to go).
    bool addJob (std::function<void()> job)
    {
        const std::lock_guard<std::mutex> lock (m_state->lock);

        if (m_state->closed)
            return false;

        m_state->queue.push_back (std::move (job));
        m_state->condition.notify_all();
        return true;
    }

    // Drops the queued jobs and waits up to `timeoutMs` for the running one:
    // true once none runs.
    bool removeAllJobs (int timeoutMs)
    {
        {
            const std::lock_guard<std::mutex> lock (m_state->lock);
            m_state->queue.clear();
        }

        return waitUntilIdle (timeoutMs);
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable condition;
        std::deque<std::function<void()>> queue;
        bool running = false;
        bool closed = false;
    };

    class Worker : public juce::Thread
    {
    public:
        Worker (const juce::String& name, std::shared_ptr<State> state) : juce::Thread (name), m_state (std::move (state)) {}

        void run() override
        {
            auto& s = *m_state;
            std::unique_lock<std::mutex> lock (s.lock);

            for (;;)
            {
                s.condition.wait (lock, [&] { return s.closed || ! s.queue.empty(); });

                if (s.closed)
                    return;

                auto job = std::move (s.queue.front());
                s.queue.pop_front();
                s.running = true;
                lock.unlock();
                job();
                job = nullptr;
                lock.lock();
                s.running = false;
                s.condition.notify_all();
            }
        }

    private:
        std::shared_ptr<State> m_state;
    };

    bool waitUntilIdle (int timeoutMs)
    {
        std::unique_lock<std::mutex> lock (m_state->lock);
        return m_state->condition.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                            [this] { return ! m_state->running && m_state->queue.empty(); });
    }

    std::shared_ptr<State> m_state;
    std::unique_ptr<juce::Thread> m_thread;
};
