// DNS-SD publication through a real avahi daemon of the test's own: a system bus
// on a socket in the test's home, and the daemon in a mount namespace (its
// /run/avahi-daemon is private) and a network namespace whose only interface is
// its own loopback, so nothing is announced beyond the test and nothing clashes
// with a daemon of the machine or of another test. Skipped where namespaces or
// the daemons are not available.
#include "remote/BonjourNotifier.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RestTestServer.h"
#include "tests/support/ShellCommand.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using ShellCommand::succeeds;

// Points this process's system-bus address elsewhere for the scope.
class SystemBusAddress
{
public:
    explicit SystemBusAddress (const std::string& address)
    {
        if (const char* old = std::getenv ("DBUS_SYSTEM_BUS_ADDRESS"))
            m_old = old;
        ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }

    ~SystemBusAddress()
    {
        if (m_old.empty())
            ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
        else
            ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

class PrivateAvahi
{
public:
    PrivateAvahi() : m_folder (TestEnvironment::home().getChildFile ("private-avahi"))
    {
        for (const auto* tool : {"dbus-daemon", "avahi-daemon", "avahi-browse", "unshare"})
            if (!succeeds (std::string ("command -v ") + tool))
            {
                skipReason = std::string (tool) + " is not installed";
                return;
            }
        if (!succeeds ("unshare --mount --net true"))
        {
            skipReason = "this machine does not allow mount and network namespaces";
            return;
        }

        m_folder.createDirectory();
        const auto socket = m_folder.getChildFile ("system_bus_socket");
        busAddress = "unix:path=" + socket.getFullPathName().toStdString();
        const auto busConfig = m_folder.getChildFile ("bus.conf");
        busConfig.replaceWithText (
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>" +
            juce::String (busAddress) +
            "</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
            "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
        m_bus = std::make_unique<ProgramRun> (
            juce::File ("/usr/bin/dbus-daemon"), m_folder, "bus.log", juce::StringArray{},
            juce::StringArray{"--config-file=" + busConfig.getFullPathName(), "--nofork", "--nopidfile"});
        if (!waitFor ([&] { return socket.exists(); }))
        {
            skipReason = "the private system bus did not start: " + m_bus->log().toStdString();
            return;
        }

        const auto daemonConfig = m_folder.getChildFile ("avahi-daemon.conf");
        daemonConfig.replaceWithText ("[server]\nallow-interfaces=lo\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
                                      "[wide-area]\nenable-wide-area=no\n"
                                      "[publish]\npublish-workstation=no\npublish-hinfo=no\n");
        // mDNS needs a multicast interface: the namespace's own loopback is made one.
        const auto script = "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon"
                            " && ip link set lo up && ip link set lo multicast on"
                            " && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f '" +
                            daemonConfig.getFullPathName() + "'";
        m_daemon = std::make_unique<ProgramRun> (
            juce::File ("/usr/bin/unshare"), m_folder, "avahi.log",
            juce::StringArray{juce::String ("DBUS_SYSTEM_BUS_ADDRESS=") + busAddress},
            juce::StringArray{"--mount", "--net", "--fork", "--kill-child=SIGTERM", "sh", "-c", script});
        if (!m_daemon->waitForLog ("Server startup complete", 10000))
            skipReason = "the private avahi daemon did not start: " + m_daemon->log().toStdString();
    }

    // The daemon first, so that it leaves the bus cleanly.
    ~PrivateAvahi()
    {
        m_daemon.reset();
        m_bus.reset();
    }

    // The browse's resolved lines ("=;interface;protocol;name;type;domain;host;
    // address;port;txt"), asked until one names the port or the time is up.
    juce::StringArray browse (int port) const
    {
        juce::StringArray resolved;
        waitFor (
            [&]
            {
                resolved.clear();
                const auto lines = juce::StringArray::fromLines (
                    ShellCommand::output ("timeout 5 avahi-browse --resolve --terminate --parsable "
                                          "--no-db-lookup _orvaneplayer._tcp"));
                for (auto& line : lines)
                    if (line.startsWith ("="))
                        resolved.add (line);
                return resolved.joinIntoString ("\n").contains (";" + juce::String (port) + ";");
            });
        return resolved;
    }

    std::string skipReason;
    std::string busAddress;

private:
    static bool waitFor (const std::function<bool()>& done)
    {
        for (int i = 0; i < 300; ++i)
        {
            if (done())
                return true;
            juce::Thread::sleep (100);
        }
        return done();
    }

    juce::File m_folder;
    std::unique_ptr<ProgramRun> m_bus;
    std::unique_ptr<ProgramRun> m_daemon;
};
// The server with the real advertiser and the recording coordinator, started
// with its standard output captured.
struct AdvertisedServer
{
    AdvertisedServer() : server (base, std::make_shared<BonjourNotifier>())
    {
        coordinator.registerWith (server);
        log =
            StderrCapture::outputOf (TestEnvironment::home().getChildFile ("dnssd-start.log"), [&] { server.start(); });
    }

    ~AdvertisedServer()
    {
        server.stop();
        coordinator.unregisterFrom (server);
    }

    const int base = RestTestServer::findFreePortRange();
    OrvaneRestService server;
    RecordingRemoteCoordinator coordinator;
    juce::String log;
};
} // namespace

TEST (DnsSdAdvertiser, ABrowseFindsTheComputersNameOnTheBoundPort)
{
    PrivateAvahi avahi;
    if (!avahi.skipReason.empty())
        GTEST_SKIP() << avahi.skipReason;
    const SystemBusAddress bus (avahi.busAddress);

    AdvertisedServer rest;
    ASSERT_TRUE (rest.server.isRunning());
    EXPECT_TRUE (rest.log.contains ("Service published on port" + juce::String (rest.base) + " with status 0"))
        << rest.log;
    const auto started = rest.coordinator.callsOf ("onServiceStarted");
    ASSERT_EQ (started.size(), 1u);
    EXPECT_EQ (started[0].args, (std::vector<std::string>{std::to_string (rest.base)}));

    const auto resolved = avahi.browse (rest.server.getPort());
    ASSERT_EQ (resolved.size(), 1) << resolved.joinIntoString ("\n");
    juce::StringArray fields;
    fields.addTokens (resolved[0], ";", "");
    ASSERT_EQ (fields.size(), 10) << resolved[0];
    EXPECT_EQ (fields[3], juce::SystemStats::getComputerName().upToFirstOccurrenceOf (".", false, false));
    EXPECT_EQ (fields[4], "_orvaneplayer._tcp");
    EXPECT_EQ (fields[5], "local");
    EXPECT_EQ (fields[7], "127.0.0.1");
    EXPECT_EQ (fields[8], juce::String (rest.server.getPort()));
    EXPECT_EQ (fields[9], ""); // no TXT data
}

TEST (DnsSdAdvertiser, WithoutADaemonTheServerStillAnswersAndLogsTheErrorOnce)
{
    // A bus address where nothing listens: no daemon, whatever runs on the machine.
    const SystemBusAddress bus ("unix:path=" +
                                TestEnvironment::home().getChildFile ("no-bus").getFullPathName().toStdString());
    AdvertisedServer rest;
    ASSERT_TRUE (rest.server.isRunning());

    // Said in words a user can act on, once, and never as a publication.
    EXPECT_FALSE (rest.log.contains ("Service published")) << rest.log;
    EXPECT_EQ (rest.log.indexOf ("DNS-SD: no avahi daemon; the player is not advertised"),
               rest.log.lastIndexOf ("DNS-SD: no avahi daemon; the player is not advertised")) << rest.log;
    EXPECT_TRUE (rest.log.contains ("DNS-SD: no avahi daemon; the player is not advertised")) << rest.log;
    EXPECT_TRUE (rest.coordinator.callsOf ("onServiceStarted").empty());

    web::http::client::http_client client ("http://127.0.0.1:" + std::to_string (rest.base));
    auto response = client.request (web::http::methods::GET, "/ping").get();
    EXPECT_EQ (response.status_code(), 200);
    // The body is read to its end, so the client has nothing left in flight.
    response.extract_utf8string (true).get();
}
