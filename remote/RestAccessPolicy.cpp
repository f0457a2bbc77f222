// Access checks of the REST server.
#include "remote/RestAccessPolicy.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <arpa/inet.h>

namespace
{
// Header values and the stored names and addresses all pass through here, so the comparisons below
// can be exact. The lambda takes unsigned char because tolower is undefined for negative values.
std::string lowerAscii (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

bool isIPv4Literal (const std::string& text)
{
    in_addr address {};
    return inet_pton (AF_INET, text.c_str(), &address) == 1;
}

bool isIPv6Literal (const std::string& text)
{
    in6_addr address {};
    return inet_pton (AF_INET6, text.c_str(), &address) == 1;
}

// The size check comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool endsWith (const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare (text.size() - tail.size(), tail.size(), tail) == 0;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; false when malformed.
bool splitHostAndPort (const std::string& authority, std::string& host, std::string& port)
{
    if (authority.empty())
        return false;

    if (authority[0] == '[')
    {
        const auto close = authority.find (']');
        if (close == std::string::npos)
            return false;
        // For "[::1]:8080" close is 4, so the host becomes "::1" without brackets and the port
        // "8080".
        host = authority.substr (1, close - 1);
        const auto rest = authority.substr (close + 1);
        if (rest.empty())
            port.clear();
        else if (rest[0] == ':')
            port = rest.substr (1);
        else
            return false;
        return true;
    }

    const auto colon = authority.find (':');
    if (colon == std::string::npos)
    {
        host = authority;
        port.clear();
        return true;
    }
    if (authority.find (':', colon + 1) != std::string::npos)
        return false;   // a bare IPv6 address is no valid Host or Origin authority
    host = authority.substr (0, colon);
    port = authority.substr (colon + 1);
    return true;
}

bool isDecimal (const std::string& text)
{
    // Empty text is refused explicitly, since all_of is true for an empty range.
    return ! text.empty() && text.size() <= 5 && std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isdigit (c); });
}
} // namespace

RestAccessPolicy::RestAccessPolicy()
{
    m_machineName = lowerAscii (juce::SystemStats::getComputerName().toStdString());
    juce::Array<juce::IPAddress> addresses;
    // The addresses are read once, at construction; one the machine gains later is not in the
    // list. The second argument includes IPv6.
    juce::IPAddress::findAllAddresses (addresses, true);
    for (const auto& address : addresses)
        m_addresses.push_back (lowerAscii (address.toString().toStdString()));
}

RestAccessPolicy::RestAccessPolicy (std::string machineName, std::vector<std::string> addresses)
    : m_machineName (lowerAscii (std::move (machineName)))
{
    for (auto& address : addresses)
        m_addresses.push_back (lowerAscii (address));
}

bool RestAccessPolicy::isLoopbackPeer (const std::string& peerAddress)
{
    auto address = peerAddress;
    if (address.rfind ("::ffff:", 0) == 0)
        address = address.substr (7);

    in_addr v4 {};
    if (inet_pton (AF_INET, address.c_str(), &v4) == 1)
        return (ntohl (v4.s_addr) >> 24) == 127;

    in6_addr v6 {};
    return inet_pton (AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK (&v6);
}

bool RestAccessPolicy::isOwnHostName (const std::string& lowerHost) const
{
    if (lowerHost.empty() || m_machineName.empty())
        return false;
    // "studio.lan" gives "studio". Without a dot, find returns npos and substr keeps the whole
    // name.
    const auto shortName = m_machineName.substr (0, m_machineName.find ('.'));
    return lowerHost == m_machineName || lowerHost == shortName;
}

bool RestAccessPolicy::isHostAllowed (const std::string& hostHeader) const
{
    if (hostHeader.empty())
        return true;

    std::string host, port;
    // The port need only be digits here and is not compared with m_port, unlike in
    // isOriginAllowed.
    if (! splitHostAndPort (lowerAscii (hostHeader), host, port) || (! port.empty() && ! isDecimal (port)))
        return false;

    // A literal address needs no name lookup, so there is no name a page could rebind.
    if (isIPv4Literal (host) || isIPv6Literal (host) || host == "localhost")
        return true;

    // ".local" is 6 characters long, so the size check demands a name in front of it.
    if (endsWith (host, ".local") && host.size() > 6)
        return true;

    return isOwnHostName (host);
}

bool RestAccessPolicy::isOriginAllowed (const std::string& originHeader) const
{
    if (originHeader.empty())
        return true;

    const auto origin = lowerAscii (originHeader);
    const std::string scheme = "http://";
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (origin.rfind (scheme, 0) != 0)
        return false;   // "null", https and every other scheme

    std::string host, port;
    if (! splitHostAndPort (origin.substr (scheme.size()), host, port) || port != std::to_string (m_port))
        return false;

    if (host == "localhost" || host == "127.0.0.1" || isOwnHostName (host))
        return true;

    if (! m_machineName.empty())
    {
        const auto shortName = m_machineName.substr (0, m_machineName.find ('.'));
        // Only this machine's own ".local" name passes, whereas isHostAllowed takes any.
        if (host == shortName + ".local")
            return true;
    }

    // This compares text, not parsed addresses, so an IPv6 host must be spelled as in m_addresses;
    // splitHostAndPort has already removed its brackets.
    return std::find (m_addresses.begin(), m_addresses.end(), host) != m_addresses.end();
}

bool RestAccessPolicy::isFetchSiteAllowed (const std::string& secFetchSite)
{
    // Only these two values are refused, so an empty header passes, as do "same-origin" and
    // "none".
    const auto site = lowerAscii (secFetchSite);
    return site != "cross-site" && site != "same-site";
}

bool RestAccessPolicy::isTopLevelNavigation (const std::string& secFetchMode, const std::string& secFetchDest)
{
    // Both headers must match, so a request lacking either is not taken for a navigation.
    return lowerAscii (secFetchMode) == "navigate" && lowerAscii (secFetchDest) == "document";
}
