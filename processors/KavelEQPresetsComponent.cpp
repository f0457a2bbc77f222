// The equaliser's preset picker.
#include "processors/KavelEQPresetsComponent.h"

#include "app/CAppSettings.h"
#include "engine/CParamSet.h"
#include "processors/EqualiserArtwork.h"
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KavelLookDrawing.h"

// Builds sixteen round buttons with labels and keeps them in step with the equaliser's Preset
// value and bands. setUp binds the picker; until then no slot is lit. A click, a change of the
// Preset value or selectPresetIfChanged leads to selectPreset, which loads the preset, moves the
// light and stores the slot in the settings. A change message from the equaliser leads to
// showWhetherEdited, which compares the bands with the preset and redraws light and label.
// selectedPreset is shared by these paths and tells a new choice from a report of the current one.
KavelEQPresetsComponent::KavelEQPresetsComponent()
{
    const auto disc = EqualiserArtwork::presetDisc (false);
    const auto ring = EqualiserArtwork::presetDisc (true);

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto button = std::make_unique<juce::ImageButton> ("new button");
        addAndMakeVisible (*button);
        button->addListener (this);
        button->setClickingTogglesState (true);
        button->setImages (false, true, true, disc, 1.0f, {}, ring, 0.989f, {}, ring, 1.0f, {});
        presetButtons[(size_t) slot] = std::move (button);

        // Slots 1 to 14 hold a placeholder until setUp fills in the presets' names.
        const auto text = slot == 0 ? "Flat" : slot == numSlots - 1 ? "Custom" : "EQUALIZER";
        auto label = std::make_unique<juce::Label> ("m_label", TRANS (text));
        label->setFont (KavelLook::findFont ("Helvetica Neue LT Std", juce::Font::plain, 14.0f));
        label->setJustificationType (juce::Justification::centredLeft);
        label->setEditable (false, false, false);
        label->setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
        label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
        label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        addAndMakeVisible (*label);
        presetLabels[(size_t) slot] = std::move (label);
    }

    setSize (340, 520);
}

KavelEQPresetsComponent::~KavelEQPresetsComponent()
{
    stopListening();

    for (auto& button : presetButtons)
        button->removeListener (this);
}

void KavelEQPresetsComponent::resized()
{
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const bool right = slot >= 8;
        // Slots 0-7 fill the left column and 8-15 the right. Slot 12 is row 4 on the right: its
        // button is at 177, 205 and its label at 216, 212, 15 pixels high.
        const int row = slot % 8;
        const int y = 45 + 40 * row;
        presetButtons[(size_t) slot]->setBounds (right ? 177 : 15, y, 28, 28);
        // Two rows sit a pixel lower (and one label is a pixel shorter), as drawn.
        const int labelY = row == 4 ? y + 7 : (slot == 15 ? y + 7 : y + 6);
        presetLabels[(size_t) slot]->setBounds (right ? 216 : 50, labelY, 120, row == 4 ? 15 : 16);
    }
}

// Works on the pointers currently held, so it has to run before they are replaced. The picker owns
// neither object: both must still exist when this runs, from the destructor or from the next
// setUp.
void KavelEQPresetsComponent::stopListening()
{
    if (params != nullptr)
        params->removeValueListener (kEQParamPreset, this);

    if (equaliser != nullptr)
        equaliser->removeChangeListener (this);
}

void KavelEQPresetsComponent::setUp (KWMEQAudioProcessor* newEqualiser, CParamSet* newParams)
{
    // A second setUp would otherwise leave the picker registered with the previous equaliser and
    // set, whose pointers are lost in the next two lines.
    stopListening();
    equaliser = newEqualiser;
    params = newParams;

    // Without a set the picker stays unbound: no listener is added and the slots keep their look.
    if (params == nullptr)
        return;

    params->addValueListener (kEQParamPreset, this);

    if (equaliser == nullptr)
        return;

    equaliser->addChangeListener (this);
    equaliser->loadEQPresets();
    const int n = equaliser->getNumPresets();

    // The names are taken over only when the whole list fits the sixteen slots; with 0 or 17
    // presets the labels keep their text.
    if (n >= 1 && n <= numSlots)
        for (int i = 0; i < n; ++i)
            if (auto* preset = equaliser->getPreset (i))
                setPresetLabel (i, preset->getName());

    // The preset the equaliser holds is lit, not applied again: the values may
    // have been edited since it was.
    auto* presetValue = params->getParamValue (kEQParamPreset);
    // With no Preset value the slot is -1, which turns all buttons off and leaves the labels
    // alone.
    const int current = presetValue != nullptr ? (int) presetValue->getValue() : -1;
    lightSlot (current);
    showWhetherEdited();
}

void KavelEQPresetsComponent::lightSlot (int slot)
{
    // Stored even when out of range, so that -1 can stand for no lit slot.
    selectedPreset = slot;

    for (auto& button : presetButtons)
        button->setToggleState (false, juce::dontSendNotification);

    if (juce::isPositiveAndBelow (slot, numSlots))
        presetButtons[(size_t) slot]->setToggleState (true, juce::dontSendNotification);
}

// A slot for which the equaliser has no preset skips the loading, but it is still made the
// selected one and stored in the settings.
void KavelEQPresetsComponent::selectPreset (int slot)
{
    if (equaliser != nullptr && juce::isPositiveAndBelow (slot, equaliser->getNumPresets()))
    {
        equaliser->loadMenuPreset (slot);

        if (auto* preset = equaliser->getPreset (slot))
            setPresetLabel (slot, preset->getName());
    }

    lightSlot (slot);
    // Follows lightSlot because it reads selectedPreset and may switch the light off again.
    showWhetherEdited();
    auto* settings = CAppSettings::getInstance();
    settings->setEQPreset (slot);
    settings->save();
}

// Three outcomes: bands as in the preset give a lit button and the preset's name; bands equal to
// the last saved values give an unlit button and the saved name; other bands give an unlit button
// and the name with "(edited)".
void KavelEQPresetsComponent::showWhetherEdited()
{
    auto* preset = equaliser != nullptr ? equaliser->getPreset (selectedPreset) : nullptr;

    if (preset == nullptr || ! juce::isPositiveAndBelow (selectedPreset, numSlots))
        return;

    const bool edited = equaliser->bandsDifferFromPreset (selectedPreset);
    // The saved values count only once the bands differ from the preset, so a saved copy of an
    // unchanged preset still shows the preset's own name.
    const bool asSaved = edited && savedValues != nullptr && ! equaliser->bandsDifferFrom (*savedValues);
    presetButtons[(size_t) selectedPreset]->setToggleState (! edited, juce::dontSendNotification);
    setPresetLabel (selectedPreset, asSaved  ? savedValues->getName()
                                    : edited ? preset->getName() + " " + TRANS ("(edited)")
                                             : preset->getName());
}

void KavelEQPresetsComponent::showSaved()
{
    if (equaliser == nullptr || params == nullptr)
        return;

    // Going through XML text gives a separate snapshot, so later edits of the live set don't alter
    // the values they are compared with.
    juce::String text;
    params->writeXml (text);
    auto saved = std::make_unique<CParamSet> (static_cast<CKavelProcessor*> (equaliser));

    // If the text can't be read back, the previous snapshot stays in place.
    if (saved->readXml (text).code == CKavelError::kSuccess)
        savedValues = std::move (saved);

    showWhetherEdited();
}

// Here n counts from 1: 3 means slot 2. If slot 2 is already selected nothing is loaded, so its
// edits survive.
void KavelEQPresetsComponent::selectPresetIfChanged (int n)
{
    if (n - 1 != selectedPreset)
        selectPreset (n - 1);
}

void KavelEQPresetsComponent::setPresetLabel (int slot, const juce::String& text)
{
    if (juce::isPositiveAndBelow (slot, numSlots))
        presetLabels[(size_t) slot]->setText (text, juce::dontSendNotification);
}

void KavelEQPresetsComponent::valueChanged (juce::Value& value)
{
    auto* preset = params != nullptr ? params->getParamValue (kEQParamPreset) : nullptr;

    // The Value handed to a listener need not be the same object as the set's, so the two are
    // matched by their source.
    if (preset == nullptr || ! preset->refersToSameSourceAs (value))
        return;

    const int v = (int) value.getValue();

    // Ends the round trip: a notification that merely repeats the selected slot doesn't load the
    // preset again over edited bands.
    if (v != selectedPreset)
        selectPreset (v);
}

void KavelEQPresetsComponent::buttonClicked (juce::Button* button)
{
    for (int slot = 0; slot < numSlots; ++slot)
        if (button == presetButtons[(size_t) slot].get())
        {
            // The chosen preset again, after its bands were changed: its values
            // come back.
            if (slot != selectedPreset || (equaliser != nullptr && equaliser->bandsDifferFromPreset (slot)))
                selectPreset (slot);

            return;
        }
}
