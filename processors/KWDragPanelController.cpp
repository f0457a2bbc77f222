// The equaliser's response plot and its binding to the band values.
#include "processors/KWDragPanelController.h"

#include "engine/CDeviceManager.h"
#include "engine/CParamSet.h"
#include "processors/KWMEQAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
// The left end of the logarithmic frequency axis, in Hz, and the lowest value xToFrequency
// returns.
constexpr double kBottomFrequency = 15.0;
// The plot spans -8 to 8 dB, a little more than the outermost level marks at -6 and 6.
constexpr double kGainRange = 8.0;
// frequencyToX and gainToY subtract this half handle, and xToFrequency, yToGain and yToQ add it
// back. Changing it on one side only would shift every value read from a handle.
constexpr double kHalfHandle = 7.5;
// The centre pixel of a 15 pixel handle, counted from its left or top edge; it turns a handle's
// corner into the point it marks and back.
constexpr int kHandleOffset = 7;
// 10 / ln 10: ln |H|^2 in dB.
constexpr double kPowerToDb = 4.3429448190325175;
const juce::String kHandleTooltip ("Drag to adjust frequency and boost.\nOption-click to adjust filter width.");

// Halves go upwards for negative values too: 0.25 becomes 0.3 and -0.25 becomes -0.2.
double roundToTenth (double v)
{
    return std::floor (v * 10.0 + 0.5) / 10.0;
}

juce::Image makeDot (juce::Colour colour)
{
    // Drawn at 36 pixels and scaled down to the 15 pixel handle: the solid core of 18 pixels ends
    // up 7.5 wide, and the glow around it fades to clear at a radius of 17.
    juce::Image image (juce::Image::ARGB, 36, 36, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (colour.brighter (0.6f), 18.0f, 18.0f, colour.withAlpha (0.0f), 18.0f, 1.0f, true));
    g.fillEllipse (1.0f, 1.0f, 34.0f, 34.0f);
    g.setColour (colour);
    g.fillEllipse (9.0f, 9.0f, 18.0f, 18.0f);
    return image;
}

juce::Image makeBackground()
{
    constexpr int w = 1100, h = 510;
    juce::Image image (juce::Image::RGB, w, h, false);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff252525), 0.0f, 0.0f, juce::Colour (0xff393939), 0.0f, (float) h, false));
    g.fillAll();
    // The fixed seed gives the same faint streaks each time the picture is made.
    juce::Random random (11);

    for (int y = 0; y < h; y += 2)
    {
        g.setColour (juce::Colours::white.withAlpha (0.01f + 0.015f * random.nextFloat()));
        g.fillRect (0, y, w, 1);
    }

    // The vertical lines are drawn at the marked frequencies, which move with the rate.
    return image;
}
} // namespace

const std::array<juce::Colour, 4> KWDragPanelController::bandColours { juce::Colour (0xffff2600), juce::Colour (0xffcac800),
                                                                       juce::Colour (0xff00d100), juce::Colour (0xff3eabff) };

//==============================================================================
KWDragPanelComponent::KWDragPanelComponent (KWDragPanelController* owner)
    : paramSet (owner != nullptr ? owner->getParamSet() : nullptr),
      controller (owner),
      background (makeBackground())
{
    // This calls resized, which asks the controller for its rate and axis while the controller is
    // itself still being constructed. It works because the controller has set its processor and
    // parameter set by then, and width() has a fallback for the plot width that is not yet known.
    setSize (450, 225);
}

KWDragPanelComponent::~KWDragPanelComponent()
{
    // The handles are destroyed only after this body, as members, so they are detached from the
    // panel first.
    for (auto& handle : handles)
    {
        handle->removeListener (this);
        handle->removeMouseListener (this);
    }
}

void KWDragPanelComponent::addHandle (double x, double y, int band)
{
    // The band number serves as the button's name, and the mouse callbacks read it back from
    // there. getHandle looks handles up by position, so they have to be added in band order from
    // 0.
    auto handle = std::make_unique<juce::ImageButton> (juce::String (band));
    addAndMakeVisible (*handle);
    handle->setTooltip (kHandleTooltip);
    const auto dot = makeDot (KWDragPanelController::bandColours[(size_t) juce::jlimit (0, 3, band)]);
    // The last argument, an alpha threshold of 0, lets the whole 15 by 15 square take the mouse,
    // including the clear corners around the dot.
    handle->setImages (false, true, true, dot, 1.0f, {}, {}, 1.0f, {}, dot, 1.0f, {}, 0.0f);
    handle->addListener (this);
    // Presses and drags on a handle reach this panel's mouseDown and mouseDrag with the handle as
    // eventComponent; events on the plot itself carry the panel.
    handle->addMouseListener (this, false);
    handle->setBounds ((int) (x - kHandleOffset), (int) (y - kHandleOffset), handleSize, handleSize);
    handles.push_back (std::move (handle));
}

juce::Button* KWDragPanelComponent::getHandle (int band) const
{
    return juce::isPositiveAndBelow (band, (int) handles.size()) ? handles[(size_t) band].get() : nullptr;
}

void KWDragPanelComponent::setHandleX (int band, double x)
{
    if (auto* handle = getHandle (band))
        handle->setTopLeftPosition ((int) x, handle->getY());
}

void KWDragPanelComponent::setHandleY (int band, double y)
{
    if (auto* handle = getHandle (band))
        handle->setTopLeftPosition (handle->getX(), (int) y);
}

void KWDragPanelComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    if (e.eventComponent != this && e.eventComponent != nullptr && controller != nullptr)
    {
        // A drag starts from handles where the axis says their values lie.
        controller->followSampleRate();
        // Comes after followSampleRate and before the first drag, so that the kept values are
        // those the band has at the press.
        controller->handlePressed (e.eventComponent->getName().getIntValue());
    }

    dragger.startDraggingComponent (e.eventComponent, e);
}

void KWDragPanelComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent != this && e.eventComponent != nullptr && controller != nullptr)
    {
        auto* handle = e.eventComponent;
        // The dragger moves the handle first, and handleDragged then reads values from the new
        // corner. No limits are set on the constrainer here, so the corner may lie outside the
        // plot until keepHandleInside brings it back.
        dragger.dragComponent (handle, e, &constrainer);
        controller->handleDragged (handle->getName().getIntValue(), e, handle->getY(), handle->getX());
    }

    repaint();
}

// Also called directly by the controller when the axis changed but the size did not, since the
// tables depend on both.
void KWDragPanelComponent::resized()
{
    if (controller != nullptr)
        computePointTables (controller->getSampleRate());
}

void KWDragPanelComponent::computePointTables (double sr)
{
    if (controller == nullptr || getWidth() <= 0)
        return;

    // Each point stands for the frequency the axis puts at its column, at the
    // angle that frequency has for the kernels' rate.
    pointTablesRate = sr;
    // pointTablesRate keeps the rate as it was passed, before this fallback, because paint
    // compares it with getSampleRate to decide whether the tables are out of date.
    sr = sr > 0.0 ? sr : 44100.0;
    const double step = (double) getWidth() / (numPoints - 1);
    double p = 0.0;

    for (size_t i = 0; i < (size_t) numPoints; ++i, p += step)
    {
        pointX[i] = (float) p;
        // Capped at pi, half the kernels' rate. At 88,200 Hz the axis runs to 48,000 Hz, and the
        // columns above 44,100 Hz show the response at 44,100 Hz.
        const double omega = juce::jmin (juce::MathConstants<double>::twoPi * controller->xToFrequency (p) / sr,
                                         juce::MathConstants<double>::pi);
        pointCos[i] = (float) std::cos (omega);
        pointMinusSin[i] = (float) -std::sin (omega);
    }
}

int KWDragPanelComponent::collectCurvePoints (std::array<CurvePoint, maxCurvePoints>& points) const
{
    int n = 0;

    for (size_t i = 0; i < (size_t) numPoints; ++i)
        points[(size_t) n++] = { pointX[i], pointCos[i], pointMinusSin[i] };

    // A narrow band's peak (a Q of 100 is a few hertz wide) falls between the
    // columns: each band's centre and the edges of its peak are drawn too.
    auto* processor = controller->getProcessor();
    // Has to be the same rate and fallback as in computePointTables, or the added points would not
    // lie on the same curve as the columns.
    const double sr = pointTablesRate > 0.0 ? pointTablesRate : 44100.0;

    for (int band = 0; band < 4 && processor != nullptr; ++band)
    {
        const double centre = processor->getDesignedFrequency (band);
        const double q = processor->getDesignedQ (band);

        if (centre <= 0.0)
            continue;

        // Half the bandwidth as a share of the centre: a Q of 100 at 1000 Hz gives 0.005, so
        // points at 995, 1000 and 1005 Hz. A Q of 0.5 gives 1, and its lower edge of 0 Hz falls
        // off the plot and is skipped below.
        const double halfWidth = q > 0.0 ? 0.5 / q : 0.0;

        for (const double f : { centre * (1.0 - halfWidth), centre, centre * (1.0 + halfWidth) })
        {
            const double x = controller->frequencyToX (f);

            // The negated form also drops a position that is not a number, which would break the
            // ordering std::sort relies on.
            if (! (x > 0.0 && x < (double) getWidth()) || n >= maxCurvePoints)
                continue;

            const double omega = juce::jmin (juce::MathConstants<double>::twoPi * f / sr, juce::MathConstants<double>::pi);
            points[(size_t) n++] = { (float) x, (float) std::cos (omega), (float) -std::sin (omega) };
        }
    }

    // The peak points were appended behind the columns, while drawCurve joins each point to its
    // neighbour in the array. Only the first n entries are filled.
    std::sort (points.begin(), points.begin() + n, [] (const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    return n;
}

void KWDragPanelComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    g.drawImage (background, 0, 0, 450, 225, 0, 0, background.getWidth(), background.getHeight());

    if (controller == nullptr)
        return;

    g.setColour (juce::Colour (0xff4a4a4a));

    for (const double hz : KWDragPanelController::frequencyMarks)
        g.fillRect ((float) controller->frequencyToX (hz) - 1.0f, 0.0f, 2.0f, (float) getHeight());

    // The kernels may already run at a new rate that the axis follows shortly.
    if (controller->getSampleRate() != pointTablesRate)
        computePointTables (controller->getSampleRate());

    std::array<CurvePoint, maxCurvePoints> points;
    const int n = collectCurvePoints (points);
    std::array<float, maxCurvePoints> bandValues {}, sum {};
    auto* processor = controller->getProcessor();

    const auto drawCurve = [&] (const std::array<float, maxCurvePoints>& values, bool dashed) {
        for (size_t i = 1; i < (size_t) n; ++i)
        {
            const juce::Line<float> segment (points[i - 1].x, (float) controller->gainToY (values[i - 1]), points[i].x,
                                             (float) controller->gainToY (values[i]));

            if (dashed)
            {
                const float dashes[] = { 4.0f, 8.0f };
                g.drawDashedLine (segment, dashes, 2, 1.0f);
            }
            else
            {
                g.drawLine (segment, 1.0f);
            }
        }
    };

    for (int band = 0; band < 4; ++band)
    {
        // Cleared for each band, while sum goes on collecting across all four. A band without
        // coefficients, or with no active section, is drawn as a flat line at 0 dB.
        bandValues.fill (0.0f);
        EQSectionRecord records[kEQSectionsPerBand];

        if (processor != nullptr && processor->getBandCoefficients (band, records))
        {
            for (const auto& r : records)
            {
                if (r.active == 0)
                    continue;

                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    // H(z^-1) with z^-1 = cos w - j sin w.
                    const std::complex<double> z1 (points[i].cos, points[i].minusSin);
                    const auto z2 = z1 * z1;
                    const auto h = ((double) r.b0 + (double) r.b1 * z1 + (double) r.b2 * z2)
                                 / (1.0 + (double) r.a1 * z1 + (double) r.a2 * z2);
                    // std::norm is the squared magnitude, so this equals 20 log10 |H|: a magnitude
                    // of 2 gives ln 4 * 4.343 = 6.02 dB. Sections in series multiply, so their dB
                    // values can simply be added.
                    const auto db = (float) (kPowerToDb * std::log (std::norm (h)));
                    bandValues[i] += db;
                    sum[i] += db;
                }
            }
        }

        g.setColour (KWDragPanelController::bandColours[(size_t) band]);
        drawCurve (bandValues, false);
    }

    g.setColour (juce::Colour (0xff61b0e1));
    drawCurve (sum, true);
}

//==============================================================================
KWDragPanelController::KWDragPanelController (KWMEQAudioProcessor* eq, CParamSet* set)
    : processor (eq),
      paramSet (set)
{
    // plotWidth and plotHeight are still 0 while the panel builds its first tables, so the
    // mappings use the fallbacks of width() and height(). setUp replaces both the size and the
    // tables.
    panel = std::make_unique<KWDragPanelComponent> (this);
    plotWidth = panel->getWidth();
    plotHeight = panel->getHeight();
}

KWDragPanelController::~KWDragPanelController()
{
    // The panel holds a plain pointer to this controller, so it goes first, while the controller
    // is still whole.
    panel.reset();

    if (paramSet == nullptr)
        return;

    for (int band = 0; band < 4; ++band)
        for (const auto field : { kEQFieldFreq, kEQFieldBoost, kEQFieldOrder, kEQFieldQ, kEQFieldFilter })
            paramSet->removeValueListener ((unsigned int) equalizerBandParam (band, field), this);
}

void KWDragPanelController::startListening()
{
    if (paramSet == nullptr)
        return;

    // Four bands with five fields each make twenty registrations. The destructor walks the same
    // two lists, so a field added here has to be added there as well.
    for (int band = 0; band < 4; ++band)
        for (const auto field : { kEQFieldFreq, kEQFieldBoost, kEQFieldOrder, kEQFieldQ, kEQFieldFilter })
            paramSet->addValueListener ((unsigned int) equalizerBandParam (band, field), this);
}

void KWDragPanelController::setUp()
{
    plotWidth = 445.0;
    plotHeight = 225.0;
    plotX = 353.0;
    plotY = 53.0;
    // Set before the panel is resized: the point tables read their frequencies from the axis,
    // whose top depends on this rate.
    axisSampleRate = getSampleRate();
    panel->setBounds (353, 53, 445, 225);
    panel->resized();

    for (int band = 0; band < 4; ++band)
        panel->addHandle (frequencyToX (readValue (equalizerBandParam (band, kEQFieldFreq))),
                          gainToY (readValue (equalizerBandParam (band, kEQFieldBoost))), band);

    // addHandle places a handle without limits, so a band at 15 Hz would start 14 pixels left of
    // the plot; this second pass brings such handles to the edge.
    placeHandles();
}

bool KWDragPanelController::followSampleRate()
{
    const double rate = getSampleRate();

    if (rate == axisSampleRate)
        return false;

    // The new rate has to be in place before the tables and handles are worked out, as both go
    // through getTopFrequency.
    axisSampleRate = rate;
    panel->resized();
    placeHandles();
    panel->repaint();
    return true;
}

void KWDragPanelController::placeHandles()
{
    for (int band = 0; band < 4; ++band)
    {
        panel->setHandleX (band, handleLeftFor (readValue (equalizerBandParam (band, kEQFieldFreq))));
        panel->setHandleY (band, handleTopFor (readValue (equalizerBandParam (band, kEQFieldBoost))));
    }
}

// A band beyond the axis (15 Hz lies half a handle left of it, 44,050 Hz right
// of it at most rates) keeps its handle at the plot's edge, where it can be
// grabbed.
double KWDragPanelController::handleLeftFor (double hz) const
{
    // At a width of 445 the left edge stays within 0 to 430. A band at 15 Hz works out at trunc
    // (-7.5 - 7) = -14 and is held at 0.
    return juce::jlimit (0.0, (double) (panel->getWidth() - KWDragPanelComponent::handleSize),
                         std::trunc (frequencyToX (hz) - kHandleOffset));
}

double KWDragPanelController::handleTopFor (double dB) const
{
    return juce::jlimit (0.0, (double) (panel->getHeight() - KWDragPanelComponent::handleSize),
                         std::trunc (gainToY (dB) - kHandleOffset));
}

void KWDragPanelController::keepHandleInside (int band)
{
    // Works on the handle's position alone and leaves the band's values as they are.
    if (auto* handle = panel->getHandle (band))
    {
        const int right = panel->getWidth() - KWDragPanelComponent::handleSize;
        const int bottom = panel->getHeight() - KWDragPanelComponent::handleSize;
        handle->setTopLeftPosition (juce::jlimit (0, juce::jmax (0, right), handle->getX()),
                                    juce::jlimit (0, juce::jmax (0, bottom), handle->getY()));
    }
}

double KWDragPanelController::readValue (int index) const
{
    auto* value = paramSet != nullptr ? paramSet->getParamValue ((unsigned int) index) : nullptr;

    if (value == nullptr)
        return 0.0;

    const double v = value->getValue();
    // A missing or non-finite value counts as 0. As a frequency, 0 puts the handle at the left
    // edge, because frequencyToX raises it to 0.001 Hz before taking the logarithm.
    return std::isfinite (v) ? v : 0.0;
}

void KWDragPanelController::writeValue (int index, double v)
{
    if (auto* value = paramSet != nullptr ? paramSet->getParamValue ((unsigned int) index) : nullptr)
        value->setValue (v);
}

void KWDragPanelController::valueChanged (juce::Value& v)
{
    const double value = v.getValue();

    // A value that is not finite moves no handle, but the plot is still repainted.
    for (int band = 0; band < 4 && paramSet != nullptr && std::isfinite (value); ++band)
    {
        auto* freq = paramSet->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldFreq));
        auto* boost = paramSet->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldBoost));

        // The callback gets a Value without its id, so the band is found by comparing sources.
        // Order, Q and filter match neither test and need only the repaint.
        if (freq != nullptr && freq->refersToSameSourceAs (v))
            panel->setHandleX (band, handleLeftFor (value));
        else if (boost != nullptr && boost->refersToSameSourceAs (v))
            panel->setHandleY (band, handleTopFor (value));
    }

    panel->repaint();
}

void KWDragPanelController::handlePressed (int band)
{
    // handleDragged uses the kept values only for this band and reads the current ones for any
    // other.
    pressedBand = band;
    pressedFrequency = readValue (equalizerBandParam (band, kEQFieldFreq));
    pressedBoost = readValue (equalizerBandParam (band, kEQFieldBoost));
}

void KWDragPanelController::handleDragged (int band, const juce::MouseEvent& e, double handleY, double handleX)
{
    // A handle's pixel stands for a range of values: reading a value back from
    // a coordinate the mouse has not moved along would change it.
    const bool movedSideways = e.getDistanceFromDragStartX() != 0;
    const bool movedUpOrDown = e.getDistanceFromDragStartY() != 0;

    if (juce::isPositiveAndBelow (band, 4) && paramSet != nullptr)
    {
        auto* freq = paramSet->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldFreq));
        auto* boost = paramSet->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldBoost));
        auto* q = paramSet->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldQ));

        if (freq != nullptr && q != nullptr)
        {
            const int freqIndex = equalizerBandParam (band, kEQFieldFreq);
            const int boostIndex = equalizerBandParam (band, kEQFieldBoost);

            if (! e.mods.isAltDown())
            {
                if (e.mods.isCtrlDown())
                {
                    // Ctrl holds the frequency: nothing is written, and the handle goes back to
                    // the column of the value.
                    panel->setHandleX (band, handleLeftFor (readValue (freqIndex)));
                }
                else if (! movedSideways)
                {
                    // Writes the value from the press, not the current one, so dragging sideways
                    // and back to the starting column restores the exact frequency.
                    const double f = band == pressedBand ? pressedFrequency : readValue (freqIndex);
                    writeValue (freqIndex, f);
                    panel->setHandleX (band, handleLeftFor (f));
                }
                else
                {
                    // Within the value's range: the equaliser refuses frequencies
                    // above its maximum in stored sets.
                    const double f = juce::jlimit (juce::jmax (kBottomFrequency, freq->getMinimum()),
                                                   freq->getMaximum() > 0.0 ? freq->getMaximum() : getTopFrequency(),
                                                   xToFrequency (handleX + kHandleOffset));
                    writeValue (freqIndex, f);

                    // The two differ only when the value's range cut the frequency; then the
                    // handle moves back to where that range ends. Otherwise it stays where the
                    // mouse put it.
                    if (f != xToFrequency (handleX + kHandleOffset))
                        panel->setHandleX (band, handleLeftFor (f));
                }
            }

            if (boost != nullptr)
            {
                if (e.mods.isAltDown())
                {
                    // With Alt the height sets the Q and nothing else. The handle then returns to
                    // its frequency and boost, since its position does not show the Q.
                    writeValue (equalizerBandParam (band, kEQFieldQ), yToQ (handleY));
                    panel->setHandleX (band, handleLeftFor (readValue (freqIndex)));
                    panel->setHandleY (band, handleTopFor (readValue (boostIndex)));
                }
                else if (e.mods.isShiftDown())
                {
                    // Shift holds the boost in the same way as Ctrl holds the frequency.
                    panel->setHandleY (band, handleTopFor (readValue (boostIndex)));
                }
                else if (! movedUpOrDown)
                {
                    const double g = band == pressedBand ? pressedBoost : readValue (boostIndex);
                    writeValue (boostIndex, g);
                    panel->setHandleY (band, handleTopFor (g));
                }
                else
                {
                    // A range that does not reach below (above) zero is not used, and -6 (6) dB
                    // takes its place. With 6 as the limit, a handle at the plot's top reads 7.0
                    // dB, is cut to 6 and moves down to pixel 13.
                    const double lowest = boost->getMinimum() < 0.0 ? boost->getMinimum() : -6.0;
                    const double highest = boost->getMaximum() > 0.0 ? boost->getMaximum() : 6.0;
                    const double g = juce::jlimit (lowest, highest, yToGain (handleY + kHandleOffset));
                    writeValue (boostIndex, g);

                    if (g >= highest || g <= lowest)
                        panel->setHandleY (band, handleTopFor (g));
                }
            }

            keepHandleInside (band);
        }
    }

    // Set after the band's values, on each call, also when a modifier key held one of them.
    if (auto* update = paramSet != nullptr ? paramSet->getParamValue (kEQParamPresetUpdate) : nullptr)
        update->setValue (1);
}

//==============================================================================
double KWDragPanelController::getSampleRate() const
{
    // The rate the kernels were made for, which the curves must be read at.
    if (processor != nullptr && processor->getPreparedSampleRate() > 0.0)
        return processor->getPreparedSampleRate();

    if (auto* device = getAudioDeviceManager()->getCurrentAudioDevice())
        return device->getCurrentSampleRate();

    return 44100.0;
}

double KWDragPanelController::getAxisSampleRate() const
{
    // Before setUp there is no axis rate yet, so the kernels' rate stands in.
    return axisSampleRate > 0.0 ? axisSampleRate : getSampleRate();
}

double KWDragPanelController::getTopFrequency() const
{
    // The top moves in steps and is not half the rate: 88,200 Hz and 96,000 Hz both give 48,000
    // Hz, so the marks and handles lie in the same places for both.
    const double sr = getAxisSampleRate();

    if (sr <= 44100.0)
        return 22050.0;

    if (sr <= 48000.0)
        return 24000.0;

    if (sr <= 96000.0)
        return 48000.0;

    return 22025.0;
}

double KWDragPanelController::width() const
{
    // The fallback serves the panel's first resize, which happens before the constructor has
    // stored the plot's size.
    return plotWidth != 0.0 ? plotWidth : 310.0;
}

double KWDragPanelController::height() const
{
    return plotHeight != 0.0 ? plotHeight : 160.0;
}

double KWDragPanelController::frequencyToX (double hz) const
{
    // Equal ratios take equal widths. At 44,100 Hz and a width of 445, 1100 Hz lies at 445 * 1.865
    // / 3.167 - 7.5, about 254.6; 15 Hz lies at -7.5 and 22,050 Hz at 437.5.
    const double span = std::log10 (getTopFrequency()) - std::log10 (kBottomFrequency);
    return width() * (std::log10 (juce::jmax (hz, 1.0e-3)) - std::log10 (kBottomFrequency)) / span - kHalfHandle;
}

double KWDragPanelController::xToFrequency (double x) const
{
    const double top = getTopFrequency();
    const double span = std::log10 (top) - std::log10 (kBottomFrequency);
    const double f = std::pow (10.0, std::log10 (kBottomFrequency) + span * (x + kHalfHandle) / width());
    // Gives whole hertz within the axis, so it undoes frequencyToX only up to that rounding.
    return std::floor (juce::jlimit (kBottomFrequency, top, f) + 0.5);
}

double KWDragPanelController::gainToY (double dB) const
{
    const double h = height();
    // The top of the plot is the highest level. At a height of 225, 0 dB lies at 225 - 112.5 - 7.5
    // = 105 and 6 dB at 20.6.
    return h - h * (dB + kGainRange) / (2.0 * kGainRange) - kHalfHandle;
}

double KWDragPanelController::yToGain (double y) const
{
    const double h = height();
    // One pixel is 16 / 225, about 0.07 dB, at a height of 225, which is finer than the tenths
    // returned: y = 105 gives 0 and y = 106 gives -0.1.
    return roundToTenth (juce::jlimit (-kGainRange, kGainRange, 2.0 * kGainRange * (h - (y + kHalfHandle)) / h - kGainRange));
}

double KWDragPanelController::yToQ (double y) const
{
    const double h = height();
    // handleDragged passes the handle's top edge here, without kHandleOffset. At a height of 225,
    // 0 gives 4.8, 98 gives 2.4 and 210 is held at 0.5; the full 5.0 needs a handle pulled above
    // the plot.
    return roundToTenth (juce::jlimit (0.5, 5.0, 5.5 * (h - (y + kHalfHandle)) / h - 0.5));
}
