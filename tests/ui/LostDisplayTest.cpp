// The program under a display of its own that then goes away, as at a logout or
// when the display server crashes: the program ends within seconds, giving back
// its single-instance lock and its REST port, and a new start succeeds.
#include "tests/support/ProgramRun.h"
#include "tests/support/TestEnvironment.h"

// GoogleTest before the HTTP library, whose U() macro would rewrite GoogleTest's
// templates.
#include <gtest/gtest.h>
#include <cpprest/http_client.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr int kLostDisplayStartMs = 90000;
// The program's save after the display went has a bound of its own (8 s); the
// rest is room for a loaded machine.
constexpr int kLostDisplayEndMs = 30000;
const juce::String kLostDisplayGraphReady = "Orvane: Processing graph on \"Virtual Output\": ";
// The REST server takes the first free port from this one.
constexpr int kFirstRestPort = 35699;

// A virtual display server on the first free display number, which the test can
// end at any moment.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        int fds[2];
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = { "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr };
        const bool spawned = posix_spawnp (&m_pid, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        // The server writes its display number once it accepts clients.
        std::string number;
        pollfd ready { fds[0], POLLIN, 0 };
        while (spawned && number.find ('\n') == std::string::npos && ::poll (&ready, 1, 60000) == 1)
        {
            char buffer[16];
            const auto got = ::read (fds[0], buffer, sizeof (buffer));
            if (got <= 0)
                break;
            number.append (buffer, (size_t) got);
        }
        ::close (fds[0]);

        if (! spawned)
            m_pid = 0;
        else if (number.find ('\n') != std::string::npos)
            m_name = ":" + juce::String (number).trim();
    }

    ~PrivateDisplay() { end(); }

    // Empty when the server did not start.
    juce::String name() const { return m_name; }

    // As a crash would: the program's connection breaks without a word.
    void end()
    {
        if (m_pid > 0)
        {
            ::kill (m_pid, SIGKILL);
            ::waitpid (m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

private:
    pid_t m_pid = 0;
    juce::String m_name;
};

// The listening TCP sockets of the system: inode and port of each.
std::map<juce::String, int> tcpListeners()
{
    std::map<juce::String, int> sockets;
    for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        // The kernel's tables tell no length: read to the end.
        std::ifstream in (table);
        for (std::string line; std::getline (in, line);)
        {
            // sl, local address:port, remote, state (0A: listening), queues, timer, retransmits, uid, timeout, inode
            std::istringstream fields (line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if ((fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode) && state == "0A")
                sockets[juce::String (inode)] = (int) std::stoul (local.substr (local.rfind (':') + 1), nullptr, 16);
        }
    }
    return sockets;
}

// The port of every TCP socket that process `pid` listens on, by the socket's inode.
std::map<juce::String, int> tcpListenersOf (pid_t pid)
{
    const auto all = tcpListeners();
    std::map<juce::String, int> own;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd", error))
    {
        const juce::String target (std::filesystem::read_symlink (fd.path(), error).string());
        const auto inode = target.fromFirstOccurrenceOf ("socket:[", false, false).upToFirstOccurrenceOf ("]", false, false);
        if (const auto found = all.find (inode); inode.isNotEmpty() && found != all.end())
            own.insert (*found);
    }
    return own;
}

TEST (LostDisplayTest, TheProgramEndsWhenItsDisplayGoesAndANewStartSucceeds)
{
    const auto home = TestEnvironment::home().getChildFile ("lost-display-home");
    home.deleteRecursively();
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    const juce::File program (ORVANE_PROGRAM_FILE);

    PrivateDisplay display;
    ASSERT_TRUE (display.name().isNotEmpty()) << "no virtual display server (Xvfb) could be started";
    ProgramRun first (program, home, "first.log", { "DISPLAY=" + display.name() });
    ASSERT_TRUE (first.started());
    ASSERT_TRUE (first.waitForLog (kLostDisplayGraphReady, kLostDisplayStartMs)) << first.log();
    // The REST server listens once the start-up is through.
    std::map<juce::String, int> served;
    int port = 0;
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] {
        served = tcpListenersOf (first.pid());
        for (const auto& socket : served)
            if (socket.second >= kFirstRestPort && socket.second < kFirstRestPort + 100)
                port = socket.second;
        return port != 0;
    }, kLostDisplayStartMs)) << first.log();

    // The interface waits on the status all the time: the display goes while
    // its polls are in flight, which is what kept the old program from ending.
    std::atomic<bool> polling { true };
    std::atomic<int> polls { 0 };
    std::thread poller ([&] {
        web::http::client::http_client_config config;
        config.set_timeout (std::chrono::seconds (5));
        web::http::client::http_client client ("http://127.0.0.1:" + std::to_string (port), config);
        while (polling)
        {
            try
            {
                client.request (web::http::methods::GET, "/status").get();
            }
            catch (const std::exception&)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }
            ++polls;
        }
    });
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return polls > 0; }, kLostDisplayStartMs));

    display.end();
    const auto status = first.waitForExit (kLostDisplayEndMs);
    polling = false;
    poller.join();
    ASSERT_TRUE (status.has_value()) << "the program still runs after its display went away\n" << first.log();
    EXPECT_EQ (*status, 1) << first.log();
    EXPECT_TRUE (first.log().contains ("Orvane: the display has gone; saving the library and quitting")) << first.log();
    // No process kept the program's sockets (no child inherited them).
    const auto left = tcpListeners();
    for (const auto& [inode, port] : served)
        EXPECT_EQ (left.count (inode), 0u) << "port " << port << " is still held";

    PrivateDisplay again;
    ASSERT_TRUE (again.name().isNotEmpty());
    ProgramRun second (program, home, "second.log", { "DISPLAY=" + again.name() });
    ASSERT_TRUE (second.started());
    EXPECT_TRUE (second.waitForLog (kLostDisplayGraphReady, kLostDisplayStartMs)) << second.log();
    EXPECT_FALSE (second.log().contains ("Only one instance is allowed.")) << second.log();

    second.requestQuit();
    const auto secondStatus = second.waitForExit (kLostDisplayEndMs);
    ASSERT_TRUE (secondStatus.has_value()) << second.log();
    EXPECT_EQ (*secondStatus, 0) << second.log();
}
} // namespace
