// The remote sessions of the REST server, in creation order, capped in number.
#pragma once

#include "remote/ConnectionDataEx.h"

#include <memory>
#include <string>
#include <vector>

// Threads: the caller holds the server's session mutex for every call.
class RemoteSessionList
{
public:
    explicit RemoteSessionList (size_t capacity) : m_capacity (capacity) {}

    std::shared_ptr<ConnectionDataEx> find (int code) const;
    std::shared_ptr<ConnectionDataEx> findByToken (const std::string& token) const;

    // Appends a new session with a fresh token. When the list is full the oldest
    // session that is not authorized, or else the oldest session, is dropped.
    std::shared_ptr<ConnectionDataEx> create (int code, const std::string& name, int version);

    std::vector<std::shared_ptr<ConnectionDataEx>> all() const { return m_sessions; }
    size_t size() const { return m_sessions.size(); }

    // Copies UTF-8 text into a session field, cut to 39 bytes at a character
    // boundary.
    static void copyText (char (&field)[ConnectionDataEx::kTextSize], const std::string& text);

private:
    size_t m_capacity;
    std::vector<std::shared_ptr<ConnectionDataEx>> m_sessions;
};
