// The application's side of the remote coordinator's host.
#include "app/ApplicationCoordinatorHost.h"

#include "app/AppState.h"
#include "app/OrvaneForLyvoApplication.h"
#include "engine/CDeviceManager.h"
#include "ui/OFLMainWindow.h"

// Answers the coordinator's questions by forwarding each one to the application object, its main
// window or a global function, and keeps no state of its own. Calls that go through the
// application fetch its pointer first and test it, so a missing application yields null or false.
// Questions about the window add a second null test in the same chain.
GraphDocumentComponent* ApplicationCoordinatorHost::getGraphDocument()
{
    auto* app = OrvaneForLyvoApplication::getApp();
    return app != nullptr ? app->getGraphDocument() : nullptr;
}

OFPPlaylistManager* ApplicationCoordinatorHost::getPlaylistManager()
{
    auto* app = OrvaneForLyvoApplication::getApp();
    return app != nullptr ? &app->getPlaylistManager() : nullptr;
}

CDeviceManager* ApplicationCoordinatorHost::getDeviceManager()
{
    auto* app = OrvaneForLyvoApplication::getApp();
    return app != nullptr ? &app->getDeviceManager() : nullptr;
}

juce::AudioDeviceManager* ApplicationCoordinatorHost::getAudioDeviceManager()
{
    // The leading :: selects the global function; without it the name would find this method and
    // recurse without end.
    return ::getAudioDeviceManager();
}

bool ApplicationCoordinatorHost::isStartupComplete()
{
    auto* app = OrvaneForLyvoApplication::getApp();
    auto* window = app != nullptr ? app->getMainWindow() : nullptr;
    return window != nullptr && window->isStartupComplete();
}

bool ApplicationCoordinatorHost::isLibraryLoaded()
{
    auto* app = OrvaneForLyvoApplication::getApp();
    auto* window = app != nullptr ? app->getMainWindow() : nullptr;
    return window != nullptr && window->isLibraryLoaded();
}

bool ApplicationCoordinatorHost::isLibrarySkipped()
{
    auto* app = OrvaneForLyvoApplication::getApp();
    return app != nullptr && app->isLibrarySkipped();
}

bool ApplicationCoordinatorHost::isQuitInProgress()
{
    return AppState::isQuitting();
}

bool ApplicationCoordinatorHost::invokeCommand (int commandId)
{
    auto* app = OrvaneForLyvoApplication::getApp();
    // False covers both a missing application and a false result from its own invokeCommand;
    // callers cannot tell them apart.
    return app != nullptr && app->invokeCommand (commandId);
}
