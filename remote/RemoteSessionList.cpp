// Remote sessions of the REST server.
#include "remote/RemoteSessionList.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

// Keeps the sessions in one vector in creation order. create appends to it and, at capacity,
// erases one entry first, while the two lookups scan from the front and return null when nothing
// matches. Ownership is shared, so a session dropped from the list lives on while a caller still
// holds its pointer.
std::shared_ptr<ConnectionDataEx> RemoteSessionList::find (int code) const
{
    for (const auto& session : m_sessions)
        if (session->code == code)
            return session;
    return nullptr;
}

std::shared_ptr<ConnectionDataEx> RemoteSessionList::findByToken (const std::string& token) const
{
    // Without this check an empty token would match a session whose token field is empty.
    if (token.empty())
        return nullptr;
    for (const auto& session : m_sessions)
        if (token == session->token)
            return session;
    return nullptr;
}

std::shared_ptr<ConnectionDataEx> RemoteSessionList::create (int code, const std::string& name, int version)
{
    // A capacity of 0 means no limit.
    if (m_capacity > 0 && m_sessions.size() >= m_capacity)
    {
        auto victim = std::find_if (m_sessions.begin(), m_sessions.end(), [] (const auto& s) { return ! s->authorized; });
        if (victim == m_sessions.end())
            victim = m_sessions.begin();
        m_sessions.erase (victim);
    }

    auto session = std::make_shared<ConnectionDataEx>();
    session->code = code;
    copyText (session->name, name);
    session->version = version;
    copyText (session->token, juce::Uuid().toDashedString().toLowerCase().toStdString());
    session->capabilities = ConnectionDataEx::kInitialCapabilities;
    m_sessions.push_back (session);
    return session;
}

void RemoteSessionList::copyText (char (&field)[ConnectionDataEx::kTextSize], const std::string& text)
{
    // One byte stays free for the terminating zero. With 38 ASCII bytes and then a two-byte
    // character, length starts at 39, text[39] is a continuation byte, and the cut moves back to
    // 38.
    size_t length = std::min (text.size(), (size_t) ConnectionDataEx::kTextSize - 1);
    // Step back over continuation bytes so that no character is cut in half.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char> (text[length]) & 0xC0) == 0x80)
            --length;

    std::memset (field, 0, sizeof (field));
    std::memcpy (field, text.data(), length);
}
