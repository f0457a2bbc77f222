// The window of the audio device settings.
#pragma once

#include "ui/MainWindowCommands.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only. Its close button only hides it; the main window's
// shortcuts work while it has the focus.
class KavelDeviceWindow : public juce::DocumentWindow,
                          public MainWindowCommandForwarder
{
public:
    // Takes the content (named after it), places itself at (100, 100) and shows.
    explicit KavelDeviceWindow (juce::Component* content);

    void paint (juce::Graphics& g) override;
    void moved() override {}
    void closeButtonPressed() override { setVisible (false); }
};
