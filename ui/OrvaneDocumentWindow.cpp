// The pairing panel's window.
#include "ui/OrvaneDocumentWindow.h"

#include "ui/MainWindowCommands.h"
#include "ui/PanelColour.h"

namespace
{
constexpr int kWidth = 840;
constexpr int kHeight = 470;
} // namespace

OrvaneDocumentWindow::OrvaneDocumentWindow (const juce::String& name)
    : juce::DocumentWindow (name, kPanelColour, juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);

    // With no display known, getPrimaryDisplay is null and a rectangle of the window's own size
    // stands in, which puts the window at 0, 0.
    auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
                    ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea
                    : juce::Rectangle<int> (0, 0, kWidth, kHeight);
    // A usable area of 1920 x 1080 at 0, 0 gives x = 960 - 420 = 540 and y = 540 - 235 = 305.
    setBounds (area.getCentreX() - kWidth / 2, area.getCentreY() - kHeight / 2, kWidth, kHeight);
}

void OrvaneDocumentWindow::paint (juce::Graphics& g)
{
    g.fillAll (kPanelColour);
}

bool OrvaneDocumentWindow::perform (const juce::ApplicationCommandTarget::InvocationInfo&)
{
    setVisible (false);
    // True reports the command as handled, whichever one it was.
    return true;
}
