// The output stage's three panels.
#include "processors/KavelMeterPanels.h"

#include "app/CAppSettings.h"
#include "engine/CParamSet.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "processors/PanelArtwork.h"

#include <cmath>

namespace
{
// Links a gain slider and two level meters to the output stage. After setUp, a slider move goes
// through sliderValueChanged to "Gain" and the main gain setting, while a change of "Gain" arrives
// through valueChanged, which moves the slider silently so that the two do not chase each other.
// Each derived constructor prepares the slider, calls setSize, which runs its resized() and lays
// out the meters, and then starts the timer that feeds them. Before setUp the pointers are null,
// and ticks and slider moves do nothing.
constexpr double kSliderSkew = 4.0;
constexpr float kMeterSkew = 3.0f;

void setSliderColours (juce::Slider& slider, juce::uint32 thumb)
{
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (thumb));
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xff60b0e0));
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff000000));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00808080));
}

// The compact panels' slider: -100 to 0 dB, most of its track for the top
// 20 dB, its number to the right; 0 until "Gain" is known.
void setUpHorizontalGainSlider (juce::Slider& slider)
{
    slider.setRange (-100.0, 0.0, 1.0);
    // The slider's position is the linear proportion raised to the skew: -20 dB lies 0.8 of the
    // way up the range, and 0.8 to the 4th power is about 0.41, so the top 20 dB take about 59 %
    // of the track.
    slider.setSkewFactor (kSliderSkew);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 24);
    setSliderColours (slider, 0xff60b0e0);
    slider.setValue (0.0, juce::dontSendNotification);
}

// A parameter value the slider may show: a number, and a finite one.
bool readGain (const juce::var& v, double& gain)
{
    // Text must be refused before the cast, which would turn a word into 0, the loudest setting of
    // the slider.
    if (! (v.isDouble() || v.isInt() || v.isInt64()))
        return false;

    gain = (double) v;
    return std::isfinite (gain);
}
} // namespace

KavelMeterPanelBase::KavelMeterPanelBase (const juce::String& sliderName, const juce::String& tooltip,
                                          juce::Slider::SliderStyle style, int meterStyle, int numSegments,
                                          int separatorThickness)
    : slider (sliderName),
      meter1 (meterStyle, numSegments, separatorThickness),
      meter2 (meterStyle, numSegments, separatorThickness)
{
    slider.setSliderStyle (style);
    slider.setTooltip (TRANS (tooltip));
    slider.addListener (this);
    addAndMakeVisible (slider);

    for (auto* meter : { &meter1, &meter2 })
    {
        meter->skew = kMeterSkew;
        addAndMakeVisible (meter);
    }
}

KavelMeterPanelBase::~KavelMeterPanelBase()
{
    stopTimer();
    // Calls into the parameter set, so the set must outlive the panel or be dropped first by setUp
    // with a null set.
    stopFollowing();
    slider.removeListener (this);
}

void KavelMeterPanelBase::stopFollowing()
{
    if (params != nullptr)
        params->removeValueListener (kMeterParamGain, this);

    params = nullptr;
}

void KavelMeterPanelBase::setUp (KavelMeterAudioProcessorEditor* newEditor, KavelMeterAudioProcessor* newProcessor,
                                 CParamSet* newParams)
{
    // The old set must be left while params still points to it; this also keeps a repeated setUp
    // with the same set from registering twice.
    stopFollowing();
    editor = newEditor;
    processor = newProcessor;
    params = newParams;

    if (params == nullptr)
        return;

    params->addValueListener (kMeterParamGain, this);

    if (auto* gain = params->getParamValue (kMeterParamGain))
        valueChanged (gain->getValueObject());
}

void KavelMeterPanelBase::timerCallback()
{
    if (processor == nullptr)
        return;

    const auto first = processor->getChannelLevel (0);
    const auto second = processor->getChannelLevel (1);

    // Both readings or neither: if one channel has none, both meters keep the last level they were
    // given.
    if (first.has_value() && second.has_value())
    {
        meter1.setLevel (first->level);
        meter2.setLevel (second->level);
    }
}

void KavelMeterPanelBase::valueChanged (juce::Value& value)
{
    // JUCE hands listeners a copy of the Value, so the source is compared rather than the address.
    auto* gain = params != nullptr ? params->getParamValue (kMeterParamGain) : nullptr;
    double v = 0.0;

    // The slider snaps to whole dB: a "Gain" of -12.4 shows as -12, and the parameter keeps -12.4
    // since nothing is written back.
    if (gain != nullptr && gain->refersToSameSourceAs (value) && readGain (value.getValue(), v))
        slider.setValue (v, juce::dontSendNotification);
}

void KavelMeterPanelBase::sliderValueChanged (juce::Slider* moved)
{
    if (moved != &slider || params == nullptr)
        return;

    const double v = slider.getValue();

    if (auto* gain = params->getParamValue (kMeterParamGain))
        gain->setValue (v);

    // Written even when the set holds no "Gain"; a change that arrives through valueChanged does
    // not reach this setting.
    CAppSettings::getInstance()->setMainGain ((float) v);
}

// The first rectangle goes to meter1 and so to channel 0, the second to channel 1.
void KavelMeterPanelBase::placeMeters (juce::Rectangle<int> first, juce::Rectangle<int> second)
{
    meter1.setBounds (first);
    meter1.updateImage();
    meter2.setBounds (second);
    meter2.updateImage();
}

//==============================================================================
KavelMeterPanelComponent::KavelMeterPanelComponent()
    : KavelMeterPanelBase ("gainSlider", "Main Gain", juce::Slider::LinearHorizontal, KavelMeterComponent::horizontal, 100, 1),
      frameImage (PanelArtwork::meterFrame())
{
    setUpHorizontalGainSlider (slider);
    // Runs resized() at once, which needs the slider and meters of the base; from the base
    // constructor the call would not reach this class's override.
    setSize (280, 100);
    startTimer (40);
}

KavelMeterPanelComponent::~KavelMeterPanelComponent()
{
    stopTimer();
}

void KavelMeterPanelComponent::resized()
{
    slider.setBounds (11, 65, 260, 20);
    placeMeters ({ 22, 18, 240, 15 }, { 22, 35, 240, 15 });
}

void KavelMeterPanelComponent::paint (juce::Graphics& g)
{
    g.setOpacity (1.0f);
    g.drawImage (frameImage, 14, 14, 255, 40, 0, 0, frameImage.getWidth(), frameImage.getHeight());
}

//==============================================================================
KavelMeterPanelComponent1::KavelMeterPanelComponent1()
    : KavelMeterPanelBase ("volumeSlider", "Main Volume", juce::Slider::LinearVertical, KavelMeterComponent::vertical, 48, 2)
{
    slider.setRange (-100.0, 0.0, 1.0);
    slider.setSkewFactor (kSliderSkew);
    slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false, 50, 26);
    setSliderColours (slider, 0xff0b6986);
    setSize (90, 500);
    startTimer (32);
}

KavelMeterPanelComponent1::~KavelMeterPanelComponent1()
{
    stopTimer();
}

void KavelMeterPanelComponent1::resized()
{
    slider.setBounds (0, 4, 40, 340);
    placeMeters ({ 47, 4, 17, 335 }, { 72, 4, 17, 335 });
}

//==============================================================================
KavelMeterPanelComponent2::KavelMeterPanelComponent2()
    : KavelMeterPanelBase ("gainSlider", "Main Gain", juce::Slider::LinearVertical, KavelMeterComponent::vertical, 100, 1),
      backgroundImage (PanelArtwork::meterPanelBackground())
{
    // No skew here, so -72 dB sits in the middle; a "Gain" of -120 shows as such, where the panels
    // that start at -100 would show -100.
    slider.setRange (-144.0, 0.0, 1.0);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setValue (0.0, juce::dontSendNotification);
    setSize (198, 505);
    startTimer (24);
}

KavelMeterPanelComponent2::~KavelMeterPanelComponent2()
{
    stopTimer();
}

void KavelMeterPanelComponent2::resized()
{
    slider.setBounds (32, 8, 24, 496);
    placeMeters ({ 104, 8, 24, 488 }, { 164, 8, 24, 488 });
}

void KavelMeterPanelComponent2::paint (juce::Graphics& g)
{
    g.drawImage (backgroundImage, 0, 0, 198, 505, 0, 0, backgroundImage.getWidth(), backgroundImage.getHeight());
}

//==============================================================================
KavelMeterPanelComponent3::KavelMeterPanelComponent3 (bool vertical)
    : KavelMeterPanelBase ("gainSlider", "Main Gain", juce::Slider::LinearHorizontal,
                           vertical ? KavelMeterComponent::vertical : KavelMeterComponent::horizontal, 100, 1),
      verticalMeters (vertical),
      frameImage (PanelArtwork::meterFrame())
{
    setUpHorizontalGainSlider (slider);
    // verticalMeters already has its value when this runs resized(), which picks the layout by it;
    // it must match the meter style passed to the base.
    setSize (vertical ? 345 : 270, vertical ? 190 : 80);
    startTimer (40);
}

KavelMeterPanelComponent3::~KavelMeterPanelComponent3()
{
    stopTimer();
}

void KavelMeterPanelComponent3::resized()
{
    slider.setBounds (24, 50, 220, 20);

    if (verticalMeters)
        placeMeters ({ 300, 5, 15, 180 }, { 325, 5, 15, 180 });
    else
        placeMeters ({ 50, 13, 200, 12 }, { 50, 25, 200, 12 });
}

void KavelMeterPanelComponent3::paint (juce::Graphics& g)
{
    g.setOpacity (1.0f);
    g.drawImage (frameImage, 29, 10, 215, 30, 0, 0, frameImage.getWidth(), frameImage.getHeight());
}
