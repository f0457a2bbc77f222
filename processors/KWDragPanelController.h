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
    // The columns' points and, per band, three more around its peak.
    static constexpr int maxCurvePoints = numPoints + 12;

    struct CurvePoint
    {
        float x, cos, minusSin;
    };

    // Angles of the plotted points for the rate the equaliser's kernels run at.
    void computePointTables (double sampleRate);
    // The points the curves are drawn through, left to right; their count.
    int collectCurvePoints (std::array<CurvePoint, maxCurvePoints>& points) const;

    CParamSet* paramSet;
    KWDragPanelController* controller;
    std::vector<std::unique_ptr<juce::ImageButton>> handles;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
    std::array<float, numPoints> pointX {}, pointCos {}, pointMinusSin {};
    double pointTablesRate = 0.0;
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
    // The scales' marks: frequencies in Hz (the plot draws a line at each, the
    // panel names them) and levels in dB, all within the plotted range.
    static constexpr std::array<double, 6> frequencyMarks { 32.0, 100.0, 300.0, 1100.0, 4400.0, 13500.0 };
    static constexpr std::array<double, 5> levelMarks { 6.0, 3.0, 0.0, -3.0, -6.0 };

    KWDragPanelController (KWMEQAudioProcessor* processor, CParamSet* paramSet);
    ~KWDragPanelController() override;

    void startListening();
    // Places the plot at (353, 53), 445 x 225, and adds the four handles.
    void setUp();
    // After the equaliser's rate changed: the frequency axis, the curves' point
    // tables and the handles follow it together. True when the axis changed.
    bool followSampleRate();
    KWDragPanelComponent* getPanel() const noexcept { return panel.get(); }
    CParamSet* getParamSet() const noexcept { return paramSet; }
    KWMEQAudioProcessor* getProcessor() const noexcept { return processor; }

    void valueChanged (juce::Value& v) override;

    // A press on band's handle: the values a drag keeps along the direction
    // the mouse has not moved in.
    void handlePressed (int band);
    // A handle's new top-left corner in plot pixels, turned into the band's
    // values within their ranges; the handle stops where a range ends. A drag
    // that has not moved sideways (up or down) since the press keeps the
    // frequency (boost) the band had then.
    void handleDragged (int band, const juce::MouseEvent& e, double handleY, double handleX);

    // The rate the equaliser's kernels run at (the device's while there is no
    // equaliser), and the rate and top frequency the axis is drawn for, which
    // follow it through followSampleRate.
    double getSampleRate() const;
    double getAxisSampleRate() const;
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
    void placeHandles();
    // A handle's left (top) edge for a frequency (boost), within the plot.
    double handleLeftFor (double hz) const;
    double handleTopFor (double dB) const;
    void keepHandleInside (int band);

    KWMEQAudioProcessor* processor;
    CParamSet* paramSet;
    std::unique_ptr<KWDragPanelComponent> panel;
    double axisSampleRate = 0.0;
    int pressedBand = -1;
    double pressedFrequency = 0.0, pressedBoost = 0.0;
};
