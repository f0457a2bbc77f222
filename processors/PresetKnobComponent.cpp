// The equaliser's rotary preset selector.
#include "processors/PresetKnobComponent.h"

#include "engine/CParamSet.h"
#include "processors/KWMEQAudioProcessor.h"

#include <cmath>

namespace
{
// A click area over a preset's name: draws nothing.
class HitArea : public juce::Button
{
public:
    HitArea() : juce::Button ("preset") {}
    void paintButton (juce::Graphics&, bool, bool) override {}
};

// Runs clockwise from the bottom: index 0 is at the bottom, 4 at the left, 8 at the top and 12 at
// the right. The index is the preset number counted from 0.
const juce::Rectangle<int> kLabelBounds[16] = {
    { 134, 286, 60, 16 }, { 52, 268, 70, 16 }, { 8, 237, 73, 16 },   { 0, 198, 60, 16 },
    { -5, 153, 57, 16 },  { 1, 107, 60, 16 },  { 12, 65, 80, 16 },   { 72, 37, 60, 16 },
    { 136, 23, 60, 16 },  { 198, 37, 80, 16 }, { 241, 65, 60, 16 },  { 268, 107, 60, 16 },
    { 271, 153, 59, 16 }, { 262, 198, 62, 16 }, { 247, 236, 60, 16 }, { 204, 266, 60, 16 },
};

// Click areas in the same order as kLabelBounds; entry i of both tables must describe the same
// preset.
const juce::Rectangle<int> kButtonBounds[16] = {
    { 141, 264, 50, 45 }, { 80, 246, 55, 36 }, { 31, 223, 70, 28 },  { 8, 190, 75, 30 },
    { 0, 149, 78, 30 },   { 10, 108, 75, 30 }, { 34, 68, 70, 34 },   { 92, 44, 50, 40 },
    { 140, 16, 50, 28 },  { 192, 32, 72, 22 }, { 225, 65, 60, 22 },  { 256, 104, 60, 22 },
    { 264, 152, 60, 22 }, { 256, 192, 65, 22 }, { 224, 224, 60, 22 }, { 197, 262, 60, 22 },
};

// The gradient is radial, from the centre at (160, 160) to a radius of 160. The corners outside
// the disc stay transparent.
juce::Image makeKnobBackground()
{
    juce::Image image (juce::Image::ARGB, 320, 320, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3a3a), 160.0f, 160.0f, juce::Colour (0xff151515), 160.0f, 0.0f, true));
    g.fillEllipse (10.0f, 10.0f, 300.0f, 300.0f);
    return image;
}
} // namespace

PresetKnobComponent::PresetKnobComponent (KWMEQAudioProcessor* eq, CParamSet* params)
    : equaliser (eq),
      paramSet (params),
      background (makeKnobBackground())
{
    knob = std::make_unique<juce::Slider> ("presetKnob");
    knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // With whole steps from 0 to 15 the slider limits what it is given: a value of 20 ends up as
    // 15.
    knob->setRange (0.0, numPresets - 1, 1.0);
    knob->addListener (this);
    // Added before the click areas on purpose: later children lie on top, and the knob's square
    // would otherwise cover them and take their clicks.
    addAndMakeVisible (*knob);

    for (int i = 0; i < numPresets; ++i)
    {
        // The numbers 1 to 16 are placeholders and stay wherever the equaliser has no preset to
        // name.
        auto label = std::make_unique<juce::Label> ("preset", juce::String (i + 1));
        label->setColour (juce::Label::textColourId, juce::Colours::white);
        label->setJustificationType (juce::Justification::centred);
        // Lets clicks on the text fall through to the click area or knob beneath.
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
        presetLabels[(size_t) i] = std::move (label);

        auto button = std::make_unique<HitArea>();
        button->addListener (this);
        addAndMakeVisible (*button);
        presetButtons[(size_t) i] = std::move (button);
    }

    if (equaliser != nullptr)
        for (int i = 0; i < juce::jmin (numPresets, equaliser->getNumPresets()); ++i)
            if (auto* preset = equaliser->getPreset (i))
                setPresetLabel (i, preset->getName());

    // Registered once the knob and labels exist, because valueChanged() uses both. The destructor
    // calls the parameter set again, so the set has to outlive this component.
    if (paramSet != nullptr)
        paramSet->addValueListener (kEQParamPreset, this);

    setSize (330, 330);
}

PresetKnobComponent::~PresetKnobComponent()
{
    if (paramSet != nullptr)
        paramSet->removeValueListener (kEQParamPreset, this);

    knob->removeListener (this);

    for (auto& button : presetButtons)
        button->removeListener (this);
}

void PresetKnobComponent::selectPreset (double index)
{
    // NaN and the infinities have no integer counterpart, so they are turned away before the
    // conversion below.
    if (! std::isfinite (index))
        return;

    const int n = (int) index;

    // The factory preset goes in as the picker applies it: ranges and Bypass kept.
    if (equaliser != nullptr && n >= 0 && n < equaliser->getNumPresets())
        equaliser->loadMenuPreset (n);

    // The knob's value changes now, but its listener is called later, after the preset has been
    // loaded. If the knob already stands there, no callback follows.
    knob->setValue (index, juce::sendNotificationAsync);
}

// The index must be below both 16 and the equaliser's own preset count; otherwise, or without an
// equaliser, the label keeps its text.
void PresetKnobComponent::setPresetLabel (int index, const juce::String& name)
{
    if (juce::isPositiveAndBelow (index, numPresets) && equaliser != nullptr && index < equaliser->getNumPresets())
        presetLabels[(size_t) index]->setText (name, juce::dontSendNotification);
}

void PresetKnobComponent::paint (juce::Graphics& g)
{
    g.setOpacity (fullOpacity ? 1.0f : 0.3f);
    g.setColour (juce::Colours::black);
    g.drawImage (background, 0, 0, 320, 320, 0, 0, background.getWidth(), background.getHeight());
}

void PresetKnobComponent::resized()
{
    for (size_t i = 0; i < (size_t) numPresets; ++i)
    {
        presetLabels[i]->setBounds (kLabelBounds[i]);
        presetButtons[i]->setBounds (kButtonBounds[i]);
    }

    // smallKnob is read here alone, so changing it takes effect at the next resized().
    knob->setBounds (4, 4, smallKnob ? 160 : 320, smallKnob ? 160 : 320);
}

void PresetKnobComponent::valueChanged (juce::Value& v)
{
    auto* preset = paramSet != nullptr ? paramSet->getParamValue (kEQParamPreset) : nullptr;

    // Compares the underlying sources, not addresses, because the Value handed to a listener need
    // not be the same object as the one stored in the parameter set.
    if (preset == nullptr || ! preset->refersToSameSourceAs (v))
        return;

    const double x = v.getValue();

    // -1 means no preset.
    if (! std::isfinite (x) || x < 0.0)
        return;

    selectPreset (x);

    // The parameter set's name replaces the label only if the knob landed exactly on x. With x =
    // 20 the knob stops at 15, and label 15 isn't renamed by mistake.
    if (knob->getValue() == x && paramSet->getName().isNotEmpty())
        setPresetLabel ((int) x, paramSet->getName());
}

void PresetKnobComponent::sliderValueChanged (juce::Slider* s)
{
    if (s != knob.get() || paramSet == nullptr)
        return;

    // Writing the number here can bring valueChanged() back, which is how turning the knob gets
    // the preset loaded. The circle ends there, as the knob already holds that value.
    if (auto* preset = paramSet->getParamValue (kEQParamPreset))
        preset->setValue (knob->getValue());

    // Keeps the bypass state but stores it as a plain bool.
    if (auto* bypass = paramSet->getParamValue (kEQParamBypass))
        bypass->setValue ((bool) bypass->getValue());

    if (auto* update = paramSet->getParamValue (kEQParamPresetUpdate))
        update->setValue (1);
}

void PresetKnobComponent::buttonClicked (juce::Button* b)
{
    // The click doesn't write the parameter itself; the knob's callback does. Clicking the preset
    // the knob already shows loads it again without that callback.
    for (int i = 0; i < numPresets; ++i)
        if (b == presetButtons[(size_t) i].get())
            selectPreset (i);
}
