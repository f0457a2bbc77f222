// A level-meter bar: one level between 0 and 1 as the lit part of a cached
// gradient bar, falling back smoothly after a held peak.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Message thread only (the owner's timer, paint and this meter's own timer).
class KavelMeterComponent : public juce::Component,
                            public juce::Timer
{
public:
    enum Style
    {
        vertical = 0,
        horizontal = 1
    };

    KavelMeterComponent (int style, int numSegments, int separatorThickness);
    ~KavelMeterComponent() override;

    // A level outside 0..1 shows as its bound; one that is not a number as 0.
    void setLevel (float level);
    // Redraws the cached bar for the current size; the owner calls it after
    // every change of the meter's bounds.
    void updateImage();

    void paint (juce::Graphics& g) override;
    // Every 60 ms: the hold, then the fall towards the last level received.
    void timerCallback() override;

    float getDisplayLevel() const noexcept { return displayLevel; }
    // The lit length in pixels along the bar for the shown level.
    int getLitLength() const noexcept;

    bool dirty = true;
    juce::Image barImage;
    float displayLevel = 0.0f;
    float skew = 1.0f;
    float splitPoint = 0.707f;
    int style = horizontal;
    int numSegments = 0;
    int separatorThickness = 1;
    juce::Colour lowColour { 0xff008000 };
    juce::Colour midColour { 0xffffff00 };
    juce::Colour highColour { 0xffff0000 };
    juce::Colour backgroundColour { 0xff000000 };
    int timerIntervalMs = 60;
    float decay = 0.907f;
    float targetLevel = 0.0f;
    int holdTicks = 4;
    int holdCounter = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavelMeterComponent)
};
