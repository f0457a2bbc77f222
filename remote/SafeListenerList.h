// The REST server's listener lists: non-owning, ordered, thread-safe lists of
// the objects that answer its requests, notified without holding a lock.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

// Result of adding a listener to a list or removing one from it.
enum ListenerResult : int
{
    ListenerInvalid = 0,            // null listener; nothing changed
    ListenerNotRegistered = 1,      // remove found no such listener
    ListenerAlreadyRegistered = 2,  // add found it already in the list
    ListenerDone = 4                // added or removed
};

// Threads: any. The mutex is held only while the vector is copied, searched or
// changed, never while a listener runs, so a listener may add, remove or call
// the server back. Whoever removes a listener must not destroy it while a
// notification may still be calling it.
template <typename Listener>
class SafeListenerList
{
public:
    ListenerResult add (Listener* listener)
    {
        if (listener == nullptr)
            return ListenerInvalid;

        const std::lock_guard<std::mutex> lock (m_mutex);
        if (std::find (m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            return ListenerAlreadyRegistered;

        m_listeners.push_back (listener);
        return ListenerDone;
    }

    ListenerResult remove (Listener* listener)
    {
        if (listener == nullptr)
            return ListenerInvalid;

        const std::lock_guard<std::mutex> lock (m_mutex);
        const auto found = std::find (m_listeners.begin(), m_listeners.end(), listener);
        if (found == m_listeners.end())
            return ListenerNotRegistered;

        m_listeners.erase (found);
        return ListenerDone;
    }

    // Calls `operation` with the same argument references on every listener
    // registered when the call began and still registered when its turn comes.
    // Out arguments (status, flags) are shared: the last listener's write wins.
    template <typename... Params, typename... Args>
    void notify (void (Listener::*operation) (Params...), Args&&... args)
    {
        for (auto* listener : snapshot())
            if (isRegistered (listener))
                (listener->*operation) (args...);
    }

    size_t size() const
    {
        const std::lock_guard<std::mutex> lock (m_mutex);
        return m_listeners.size();
    }

private:
    std::vector<Listener*> snapshot() const
    {
        const std::lock_guard<std::mutex> lock (m_mutex);
        return m_listeners;
    }

    bool isRegistered (Listener* listener) const
    {
        const std::lock_guard<std::mutex> lock (m_mutex);
        return std::find (m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
    }

    mutable std::mutex m_mutex;
    std::vector<Listener*> m_listeners;
};
