// The equaliser's response plot: band curves, their dashed sum and a draggable
// handle per band, bound to the equaliser's twenty band values.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

class CParamSet;
class KWDragPanelController;
class KWMEQAudioProcessor;

// The plot: background, curves and the four handles. Message thread only.
class KWDragPanelComponent : public juce::Component,
                             public juce::Button::Listener
{
public:
    static constexpr int numPoints = 156;
    static constexpr int handleSize = 15;

    explicit KWDragPanelComponent (KWDragPanelController* controller);
    ~KWDragPanelComponent() override;

    // A handle for `band` whose centre pixel is (x, y).
    void addHandle (double x, double y, int band);
    void setHandleX (int band, double x);
    void setHandleY (int band, double y);
    juce::Button* getHandle (int band) const;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button*) override {}

private:
    CParamSet* paramSet;
    KWDragPanelController* controller;
    std::vector<std::unique_ptr<juce::ImageButton>> handles;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
    std::array<float, numPoints> pointX {}, pointCos {}, pointMinusSin {};
    juce::Image background;
};

// Binds the plot to the equaliser's parameters and holds the axis mappings.
// Message thread only.
class KWDragPanelController : public juce::Value::Listener,
                              public juce::MouseListener
{
public:
    // Band colours, band 1 to 4.
    static const std::array<juce::Colour, 4> bandColours;

    KWDragPanelController (KWMEQAudioProcessor* processor, CParamSet* paramSet);
    ~KWDragPanelController() override;

    void startListening();
    // Places the plot at (353, 53), 445 x 225, and adds the four handles.
    void setUp();
    KWDragPanelComponent* getPanel() const noexcept { return panel.get(); }
    CParamSet* getParamSet() const noexcept { return paramSet; }
    KWMEQAudioProcessor* getProcessor() const noexcept { return processor; }

    void valueChanged (juce::Value& v) override;

    // A handle's new top-left corner in plot pixels, turned into the band's
    // values within their ranges; the handle stops where a range ends.
    void handleDragged (int band, const juce::MouseEvent& e, double handleY, double handleX);

    // The equaliser's rate (the device's while it has none) and the top of the
    // frequency axis for it.
    double getSampleRate() const;
    double getTopFrequency() const;

    double frequencyToX (double hz) const;
    double xToFrequency (double x) const;
    double gainToY (double dB) const;
    double yToGain (double y) const;
    double yToQ (double y) const;

    double plotWidth = 0.0, plotHeight = 0.0, plotX = 0.0, plotY = 0.0;

private:
    double width() const;
    double height() const;
    double readValue (int index) const;
    void writeValue (int index, double v);

    KWMEQAudioProcessor* processor;
    CParamSet* paramSet;
    std::unique_ptr<KWDragPanelComponent> panel;
};
