// The default browser through the desktop's opener (xdg-open), started without a
// shell and reaped on a thread of its own.
#include "platform/Browser.h"

#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
std::mutex handlerLock;

Browser::Handler& handler()
{
    static Browser::Handler instance;
    return instance;
}

// Openers tried in order, each found through PATH.
constexpr const char* kOpeners[] = { "xdg-open", "x-www-browser", "sensible-browser" };

bool findOnPath (const char* name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
        if (folder.isNotEmpty() && juce::File (folder).getChildFile (name).existsAsFile())
            return true;

    return false;
}

bool spawnOpener (const char* opener, const juce::String& address)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

    const std::string text = address.toStdString();
    char* argv[] = { const_cast<char*> (opener), const_cast<char*> (text.c_str()), nullptr };
    pid_t pid = 0;
    const auto started = posix_spawnp (&pid, opener, &actions, &attributes, argv, environ) == 0;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (started)
        std::thread ([pid] { ::waitpid (pid, nullptr, 0); }).detach();

    return started;
}
} // namespace

bool Browser::isOpenableAddress (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf (":", false, false).toLowerCase();
    return address.containsChar (':') && (scheme == "http" || scheme == "https" || scheme == "file");
}

bool Browser::openInDefaultBrowser (const juce::URL& url)
{
    const auto address = url.toString (true);

    if (! isOpenableAddress (address))
        return false;

    {
        const std::lock_guard<std::mutex> lock (handlerLock);

        if (handler())
            return handler() (url);
    }

    for (const auto* opener : kOpeners)
        if (findOnPath (opener))
            return spawnOpener (opener, address);

    return false;
}

void Browser::setHandler (Handler newHandler)
{
    const std::lock_guard<std::mutex> lock (handlerLock);
    handler() = std::move (newHandler);
}
