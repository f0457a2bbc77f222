// The plain dark window that carries a native panel (the pairing panel).
#pragma once

#include "ui/MainWindowCommands.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only. Its close button and its commands only hide it.
class OrvaneDocumentWindow : public juce::DocumentWindow,
                             public MainWindowCommandForwarder
{
public:
    // 840 x 470, centred on the display that holds it; not yet visible.
    explicit OrvaneDocumentWindow (const juce::String& name);

    void paint (juce::Graphics& g) override;
    void closeButtonPressed() override { setVisible (false); }

    bool perform (const juce::ApplicationCommandTarget::InvocationInfo&) override;
};
