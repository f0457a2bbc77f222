// The default browser through the desktop's opener (xdg-open), started without a
// shell and reaped on a thread of its own.
#include "platform/Browser.h"

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
std::mutex handlerLock;

Browser::Handler& browserHandler()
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

// Starts a program (found through PATH) with its arguments, without a shell and
// with no descriptor but the standard three; its pid, or 0 when it did not start.
pid_t spawnProgram (const std::vector<std::string>& arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    std::vector<char*> argv;

    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);
    pid_t pid = 0;
    const auto started = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    return started ? pid : 0;
}

// The exit status of a program that ends within `timeoutMs`; -1 when it did not
// (it is then stopped and reaped elsewhere).
int waitForExit (pid_t pid, int timeoutMs)
{
    for (int waited = 0;; waited += 20)
    {
        int status = 0;
        const auto done = ::waitpid (pid, &status, WNOHANG);

        if (done == pid)
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;

        if (done < 0 || waited >= timeoutMs)
            break;

        ::usleep (20 * 1000);
    }

    ::kill (pid, SIGKILL);
    std::thread ([pid] { ::waitpid (pid, nullptr, 0); }).detach();
    return -1;
}

std::mutex revealLock;

Browser::RevealHandler& revealHandler()
{
    static Browser::RevealHandler instance;
    return instance;
}

// A file address for the file manager: the path's bytes percent-encoded, so
// that no character of a name can end the quoted text it is sent in.
juce::String fileUri (const juce::File& file)
{
    juce::String uri ("file://");
    const auto path = file.getFullPathName().toStdString();

    for (const auto byte : path)
    {
        const auto c = (unsigned char) byte;

        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            uri << (char) c;
        else
            uri << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }

    return uri;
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

        if (browserHandler())
            return browserHandler() (url);
    }

    for (const auto* opener : kOpeners)
        if (findOnPath (opener))
            return spawnOpener (opener, address);

    return false;
}

void Browser::setHandler (Handler newHandler)
{
    const std::lock_guard<std::mutex> lock (handlerLock);
    browserHandler() = std::move (newHandler);
}

bool Browser::revealInFileManager (const juce::File& file)
{
    {
        const std::lock_guard<std::mutex> lock (revealLock);

        if (revealHandler())
            return revealHandler() (file);
    }

    // The file manager selects the file when it offers the freedesktop interface.
    if (findOnPath ("gdbus"))
    {
        const std::vector<std::string> call { "gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                              "--object-path", "/org/freedesktop/FileManager1", "--method",
                                              "org.freedesktop.FileManager1.ShowItems",
                                              "['" + fileUri (file).toStdString() + "']", "" };

        if (const auto pid = spawnProgram (call); pid != 0 && waitForExit (pid, 3000) == 0)
            return true;
    }

    return openInDefaultBrowser (juce::URL (file.getParentDirectory()));
}

void Browser::setRevealHandler (RevealHandler newHandler)
{
    const std::lock_guard<std::mutex> lock (revealLock);
    revealHandler() = std::move (newHandler);
}
