// Who may talk to the REST server: the checks that keep web pages in the user's
// browser and other machines from driving the player.
//  - Host must be an IP address, "localhost", a ".local" name or this machine's
//    name (a page that rebinds its own name to 127.0.0.1 is refused).
//  - Origin, when sent, must be the server's own: http on its port at localhost,
//    127.0.0.1, this machine's name or ".local" name, or one of its addresses
//    ("null", which sandboxed frames of any site send, is refused).
//  - Sec-Fetch-Site "cross-site" or "same-site" is refused (an <img> or a form of
//    another page, other local ports included, carries no Origin), except for a
//    page of the web root opened as a whole window.
//  - These rules hold for every route: the API, the pages and the library's files.
//  - Peers other than loopback need an authorized session's token.
#pragma once

#include <string>
#include <vector>

// Threads: any once constructed; setPort is called by start before requests arrive.
class RestAccessPolicy
{
public:
    // Reads this machine's name and addresses.
    RestAccessPolicy();
    // Tests: a given machine name and addresses.
    RestAccessPolicy (std::string machineName, std::vector<std::string> addresses);

    void setPort (int port) { m_port = port; }

    static bool isLoopbackPeer (const std::string& peerAddress);
    // An empty header (HTTP/1.0 clients) is allowed.
    bool isHostAllowed (const std::string& host) const;
    // An empty header (native clients send none) is allowed.
    bool isOriginAllowed (const std::string& origin) const;
    static bool isFetchSiteAllowed (const std::string& secFetchSite);
    // Sec-Fetch-Mode "navigate" with Sec-Fetch-Dest "document": the page is opened
    // as a whole window (not in a frame, an image or a script of another page).
    static bool isTopLevelNavigation (const std::string& secFetchMode, const std::string& secFetchDest);

private:
    bool isOwnHostName (const std::string& lowerHost) const;

    std::string m_machineName;              // lower case
    std::vector<std::string> m_addresses;   // textual, IPv6 without brackets
    int m_port = 0;
};
