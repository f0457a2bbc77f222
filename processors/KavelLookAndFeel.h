// The program's look-and-feel, set as the default for every window at start-up.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only.
class KavelLookAndFeel : public juce::LookAndFeel_V1
{
public:
    KavelLookAndFeel() = default;

    int getDefaultScrollbarWidth() override { return 12; }
    int getDefaultMenuBarHeight() override { return 20; }

    // The application-wide instance; null before start-up and after shutdown.
    static KavelLookAndFeel* getApplicationInstance() noexcept;
    static void setApplicationInstance (KavelLookAndFeel* instance) noexcept;
};
