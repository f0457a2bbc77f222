// A request from another machine, made real: a network namespace joined to this
// one by a veth pair, with curl inside it talking to the server's address on the
// pair. Skipped where the machine does not allow namespaces.
#include "tests/support/RestTestServer.h"
#include "tests/support/ShellCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using ShellCommand::succeeds;

class PeerNamespace
{
public:
    PeerNamespace()
    {
        const auto id = std::to_string (::getpid() % 100000);
        const auto subnet = "10.231." + std::to_string (::getpid() % 250) + ".";
        m_name = "orvrest" + id;
        m_host = "orvh" + id;
        m_peer = "orvp" + id;
        hostAddress = subnet + "1";

        m_ready = succeeds ("ip netns add " + m_name)
               && succeeds ("ip link add " + m_host + " type veth peer name " + m_peer)
               && succeeds ("ip link set " + m_peer + " netns " + m_name)
               && succeeds ("ip addr add " + hostAddress + "/30 dev " + m_host)
               && succeeds ("ip link set " + m_host + " up")
               && succeeds ("ip netns exec " + m_name + " ip addr add " + subnet + "2/30 dev " + m_peer)
               && succeeds ("ip netns exec " + m_name + " ip link set " + m_peer + " up")
               && succeeds ("ip netns exec " + m_name + " ip link set lo up");
    }

    ~PeerNamespace()
    {
        succeeds ("ip link del " + m_host);
        succeeds ("ip netns del " + m_name);
    }

    bool ready() const { return m_ready; }

    // The status code of a GET made from inside the namespace.
    int get (int port, const std::string& pathAndQuery) const
    {
        const auto code = ShellCommand::output ("ip netns exec " + m_name + " curl -s -o /dev/null -m 5 -w '%{http_code}' 'http://"
                               + hostAddress + ":" + std::to_string (port) + pathAndQuery + "'");
        return std::atoi (code.c_str());
    }

    std::string hostAddress;

private:
    std::string m_name, m_host, m_peer;
    bool m_ready = false;
};
} // namespace

TEST (RemotePeer, OtherMachinesNeedAPairedToken)
{
    PeerNamespace peer;
    if (! peer.ready())
        GTEST_SKIP() << "network namespaces are not available here";

    RestTestServer rest;
    const auto token = rest.pairRemote (31);

    EXPECT_EQ (peer.get (rest.port(), "/playback?volume=5"), 401);
    EXPECT_EQ (peer.get (rest.port(), "/playback?volume=5&token=not-a-token"), 401);
    EXPECT_EQ (peer.get (rest.port(), "/playback?volume=5&token=" + token), 200);
    EXPECT_EQ (peer.get (rest.port(), "/authenticate?code=32&name=New&version=1"), 200);
    EXPECT_EQ (rest.coordinator().callsOf ("setVolume").size(), 1u);
}
