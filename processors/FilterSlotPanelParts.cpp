// The slot panels' shared set-up and helpers.
#include "processors/FilterSlotPanelParts.h"

#include "app/KavelConstants.h"
#include "engine/CParamSet.h"
#include "processors/TextBoxSlider.h"

namespace FilterSlotPanel
{
// Walks the same kFollowedParams list as stopFollowing, so registrations and removals pair up id
// by id. A listener has to call stopFollowing with the same pointer before it is destroyed.
void follow (CParamSet& params, juce::Value::Listener* listener)
{
    for (const int id : kFollowedParams)
        params.addValueListener ((unsigned int) id, listener);
}

void stopFollowing (CParamSet& params, juce::Value::Listener* listener)
{
    for (const int id : kFollowedParams)
        params.removeValueListener ((unsigned int) id, listener);
}

juce::var read (const CParamSet& params, int id)
{
    // An id the set does not hold reads as a void var, which becomes 0 in a numeric conversion. A
    // caller that must tell "absent" from a stored 0 has to test the var itself.
    auto* value = params.getParamValue ((unsigned int) id);
    return value != nullptr ? value->getValue() : juce::var();
}

void write (CParamSet& params, int id, const juce::var& value)
{
    // A write to an id the set does not hold is dropped silently.
    if (auto* parameter = params.getParamValue ((unsigned int) id))
        parameter->setValue (value);
}

// Compares the underlying source, not the content: two gains that both hold -3 are still told
// apart. This lets a value listener find out which id the Value it was handed belongs to.
bool refersTo (const CParamSet& params, int id, const juce::Value& value)
{
    auto* parameter = params.getParamValue ((unsigned int) id);
    return parameter != nullptr && parameter->refersToSameSourceAs (value);
}

void setUpGainBox (TextBoxSlider& box)
{
    box.setFont (juce::Font (14.0f, juce::Font::plain));
    box.setJustificationType (juce::Justification::centred);
    box.setEditable (false, false, false);
    box.setColour (juce::Label::textColourId, juce::Colour (0xffd3d3d3));
    box.setColour (juce::Label::backgroundColourId, juce::Colour (0x00aeaeae));
    // A starting range only: initGainBoxes replaces it with the range of the slot's own gain
    // value, in steps of 0.5.
    box.setRange (-20.0, 6.0, 1.0);
    box.interval = 0.01;
    box.defaultValue = 0.0;
    box.numDecimalPlaces = 1;
    box.lookAndFeel.numDecimalPlaces = 1;
    box.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffffffff));
    box.setColour (juce::TextEditor::textColourId, juce::Colour (0xffffffff));
}

void setUpNameButton (juce::TextButton& button, juce::uint32 onButtonColour, juce::uint32 offTextColour)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00ffffff));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (onButtonColour));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (kUnselectedColour));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (offTextColour));
}

void setUpGainSlider (juce::Slider& slider, const juce::String& tooltip)
{
    // The tooltip arrives untranslated and is looked up here; TRANS gives back the text itself
    // when there is no translation for it.
    slider.setTooltip (TRANS (tooltip));
    slider.setRange (-20.0, 6.0, 0.5);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 50, 24);
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xff60b0e0));
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xff60b0e0));
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff000000));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00808080));
}

void setUpImageButton (juce::ImageButton& button, const juce::Image& normal, const juce::Image* over, float overOpacity,
                       const juce::Image& down, bool togglesOnClick)
{
    // A default Colour is fully transparent, so no tint is laid over any of the three pictures.
    const juce::Colour none;
    button.setImages (false, true, true, normal, 1.0f, none, over != nullptr ? *over : normal, overOpacity, none, down,
                      1.0f, none);
    button.setClickingTogglesState (togglesOnClick);
}

void initGainBoxes (const CParamSet& params, const std::array<TextBoxSlider*, 4>& boxes)
{
    for (int slot = 0; slot < kNumFilterSlots; ++slot)
    {
        // Slots map to consecutive ids: slot 2 uses kSlotParamFirstGain + 2. The range is set
        // before the value, so that the value meets its own limits and not those left from
        // setUpGainBox.
        auto* gain = params.getParamValue ((unsigned int) (kSlotParamFirstGain + slot));
        boxes[(size_t) slot]->setRange (gain->getMinimum(), gain->getMaximum(), 0.5);
        boxes[(size_t) slot]->setValue ((double) gain->getValue(), true, false);
    }
}

void storeSliderGain (CParamSet& params, const std::array<TextBoxSlider*, 4>& boxes, double x)
{
    const int selected = (int) read (params, kSlotParamPreset);

    // "Preset" counts as a slot only from 0 to kNumFilterSlots - 1. With -1, for example, no box
    // and no gain is touched.
    if (juce::isPositiveAndBelow (selected, kNumFilterSlots))
    {
        boxes[(size_t) selected]->setValue (x, true, false);
        write (params, kSlotParamFirstGain + selected, x);
    }

    // Written last, after the gain is in place, and also when no slot is selected.
    write (params, kSlotParamSliderMoved, 1);
}

void colourSelection (const std::array<juce::TextButton*, 4>& names, const std::array<TextBoxSlider*, 4>& boxes,
                      int selectedIndex)
{
    // An index outside 0 to 3 matches no slot and so leaves all four grey.
    for (int i = 0; i < 4; ++i)
    {
        const bool selected = i == selectedIndex;

        if (auto* name = names[(size_t) i])
        {
            name->setColour (juce::TextButton::textColourOnId, juce::Colour (kUnselectedColour));
            // Only the "off" caption shows the selection; the "on" caption stays grey for each
            // slot.
            name->setColour (juce::TextButton::textColourOffId, juce::Colour (selected ? kSelectedColour : kUnselectedColour));
        }

        if (auto* box = boxes[(size_t) i])
            box->setColour (juce::Label::textColourId, juce::Colour (selected ? kSelectedColour : kUnselectedColour));
    }
}

juce::String fileNamePart (const juce::String& path)
{
    // With '/' as separator, "/a/b.wav" gives "b.wav", and a path that ends in its separator gives
    // an empty text.
    const int separator = path.lastIndexOfChar (juce::File::getSeparatorChar());
    return separator < 0 ? path : path.substring (separator + 1);
}

juce::String fileNameWithoutExtension (const juce::String& path)
{
    // The folder part goes first, so a dot in a folder name cannot be taken for the extension:
    // "/a.b/c" gives "c". "x.tar.gz" gives "x.tar", and ".hidden" stays whole because its dot is
    // at 0.
    const auto name = fileNamePart (path);
    const int dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

bool namesExistingFile (const juce::String& path)
{
    // A relative name (or one from the home folder's "~") would be resolved
    // against whatever folder the program runs in.
    return path.startsWithChar (juce::File::getSeparatorChar()) && juce::File (path).existsAsFile();
}
} // namespace FilterSlotPanel
