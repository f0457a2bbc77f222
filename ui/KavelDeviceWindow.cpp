// The device window around the device settings panel.
#include "ui/KavelDeviceWindow.h"

#include "ui/MainWindowCommands.h"

namespace
{
const juce::Colour kPanelColour (0xff2b2b2b);
} // namespace

KavelDeviceWindow::KavelDeviceWindow (juce::Component* content)
    : juce::DocumentWindow (content != nullptr ? content->getName() : juce::String(), kPanelColour,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    setSize (1024, 600);
    MainWindowCommands::addKeyMappings (*this);
    setUsingNativeTitleBar (true);
    setContentOwned (content, true);
    setTopLeftPosition (100, 100);
    setVisible (true);
}

void KavelDeviceWindow::paint (juce::Graphics& g)
{
    g.fillAll (kPanelColour);
}
