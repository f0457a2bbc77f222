// The program's look-and-feel, set as the default for every window at start-up,
// and its three variants for the preset picker, the output-stage panel and the
// room-correction and headphone panels.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only.
class KavelLookAndFeel : public juce::LookAndFeel_V1
{
public:
    KavelLookAndFeel();

    // Placement of text-button captions (framework justification flags).
    int buttonTextJustification = juce::Justification::centred;

    int getDefaultScrollbarWidth() override { return 12; }
    // Nothing sounds where the framework would play the system's alert.
    void playAlertSound() override {}

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar, juce::MenuBarComponent&) override;
    int getDefaultMenuBarHeight() override { return 20; }
    int getMenuBarItemWidth (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                          bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;

    juce::Font getLabelFont (juce::Label& label) override { return label.getFont(); }

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW, int titleBarH,
                                        juce::Button* minimiseButton, juce::Button* maximiseButton,
                                        juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    // The box's icon whole within its left margin (the framework's draws a large
    // disc cut off at the box's corner).
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;

    void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File& file, const juce::String& filename,
                             juce::Image* icon, const juce::String& fileSizeDescription, const juce::String& fileTimeDescription,
                             bool isDirectory, bool isItemSelected, int itemIndex, juce::DirectoryContentsDisplayComponent&) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName, int columnId,
                                int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;

    // The application-wide instance; null before start-up and after shutdown.
    static KavelLookAndFeel* getApplicationInstance() noexcept;
    static void setApplicationInstance (KavelLookAndFeel* instance) noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE (KavelLookAndFeel)
};

// The preset picker's look: captions centred on the left.
class KavelLookAndFeelEQ : public KavelLookAndFeel
{
public:
    KavelLookAndFeelEQ() { buttonTextJustification = juce::Justification::centredLeft; }
};

// The output-stage panel's look: every label in "Helvetica Neue LT Std", 12.
class KavelLookAndFeelMeter : public KavelLookAndFeel
{
public:
    juce::Font getLabelFont (juce::Label&) override;
};

// The room-correction and headphone panels' filter buttons: captions centred on
// the left.
class KavelLookAndFeelZPH : public KavelLookAndFeel
{
public:
    KavelLookAndFeelZPH() { buttonTextJustification = juce::Justification::centredLeft; }
};
