// Per-process test environment under a temporary folder.
#include "tests/support/TestEnvironment.h"

#include "app/CAppSettings.h"
#include "engine/CDeviceManager.h"

#include <juce_events/juce_events.h>

#include <sys/stat.h>

#include <atomic>
#include <memory>

namespace TestEnvironment
{
namespace
{
juce::File makeRoot()
{
    // A name of its own: test programs run side by side, and two of them probing
    // for the next free number at the same moment would share one home.
    auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("orvane-test-" + juce::Uuid().toString(), "", false);
    root.createDirectory();
    return root;
}

const juce::File& root()
{
    static const juce::File folder = makeRoot();
    return folder;
}
} // namespace

juce::File home() { return root().getChildFile ("home"); }
juce::File commonConfig() { return root().getChildFile ("etc-xdg"); }

// The settings every test program's players start from, for all users: no
// update site, so that no test (nor a program a test starts) asks the internet.
void writeCommonSettings()
{
    const auto file = commonConfig().getChildFile ("Kavelworks").getChildFile ("Orvane Vell.settings");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<PROPERTIES><VALUE name=\"kUpdateBaseUrl\" val=\"\"/></PROPERTIES>\n");
}

void resetUserFiles()
{
    CAppSettings::deleteInstance();
    // A device choice kept in place of the one open belongs to the settings.
    forgetUnopenedDeviceChoice();
    home().deleteRecursively();
    commonConfig().deleteRecursively();
    home().getChildFile (".config").createDirectory();
    commonConfig().createDirectory();
    writeCommonSettings();
}

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    return true;
}

bool runMessagesPostedSoFar (int timeoutMs)
{
    // Messages are delivered in the order they were posted: once a marker posted
    // now has run, everything posted before it has run too.
    auto ran = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([ran] { *ran = true; });
    return runMessageLoopUntil ([ran] { return ran->load(); }, timeoutMs);
}

void install()
{
    const auto h = home();
    h.getChildFile (".config").createDirectory();
    commonConfig().createDirectory();
    writeCommonSettings();
    ::setenv ("HOME", h.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", h.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_DIRS", commonConfig().getFullPathName().toRawUTF8(), 1);
    // The user's runtime folder (sockets) is the test's own too.
    const auto runtime = root().getChildFile ("run");
    runtime.createDirectory();
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
    ::setenv ("AVAHI_COMPAT_NOWARN", "1", 1);
}

void remove()
{
    CAppSettings::deleteInstance();
    root().deleteRecursively();
}
} // namespace TestEnvironment
