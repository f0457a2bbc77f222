// How the secondary windows reach the main window's commands, so that its
// shortcuts work while any of them has the focus.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only.
namespace MainWindowCommands
{
// The main window's command target; null without a main window.
juce::ApplicationCommandTarget* getMainTarget();

// Runs the command through the application (invokeCommand); false without a
// main window.
bool perform (juce::CommandID commandID);

// Adds the application's key mappings as a key listener of the window.
void addKeyMappings (juce::Component& window);
} // namespace MainWindowCommands

// The command target of a secondary window: the next target is the enclosing
// component that is one; the commands and their descriptions are the main
// window's, and performing one runs it through the application.
class MainWindowCommandForwarder : public juce::ApplicationCommandTarget
{
public:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return findFirstTargetParentComponent(); }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;
};
