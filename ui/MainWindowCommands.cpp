// Command forwarding from the secondary windows to the main window.
#include "ui/MainWindowCommands.h"

#include "app/OrvaneForLyvoApplication.h"
#include "ui/OFLMainWindow.h"

// Lets secondary windows offer and run the main window's commands. The forwarder fetches lists and
// descriptions from the target found here, but runs a command through the application. The main
// window is looked up on each call, so no pointer to it is kept.
juce::ApplicationCommandTarget* MainWindowCommands::getMainTarget()
{
    auto* app = OrvaneForLyvoApplication::getApp();
    return app != nullptr ? app->getMainWindow() : nullptr;
}

bool MainWindowCommands::perform (juce::CommandID commandID)
{
    auto* app = OrvaneForLyvoApplication::getApp();
    return app != nullptr && app->invokeCommand (commandID);
}

void MainWindowCommands::addKeyMappings (juce::Component& window)
{
    // The window holds only a pointer to the mappings, which the command manager owns.
    if (auto* manager = OrvaneForLyvoApplication::getCommandManager())
        window.addKeyListener (manager->getKeyMappings());
}

void MainWindowCommandForwarder::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    if (auto* target = MainWindowCommands::getMainTarget())
        target->getAllCommands (commands);
}

void MainWindowCommandForwarder::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    // Without a main window, result keeps what the caller put in it.
    if (auto* target = MainWindowCommands::getMainTarget())
        target->getCommandInfo (commandID, result);
}

bool MainWindowCommandForwarder::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    return MainWindowCommands::perform (info.commandID);
}
