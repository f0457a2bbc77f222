// The device window around the device settings panel.
#include "ui/KavelDeviceWindow.h"

#include "ui/MainWindowCommands.h"
#include "ui/PanelColour.h"

// Wraps a content component in a window that owns it and shows itself once placed; setContentOwned
// with true fits the window to the content, so the 1024 by 600 size set first is provisional.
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
