// The task-bar (system tray) icon with its menu.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

// Message thread only.
class OrvaneTaskBarComponent : public juce::SystemTrayIconComponent
{
public:
    OrvaneTaskBarComponent();

    void mouseDown (const juce::MouseEvent& event) override;

private:
    static juce::Image createIconImage();
};
