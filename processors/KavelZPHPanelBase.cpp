// The room-correction panels' shared controls and parameter traffic.
#include "processors/KavelZPHPanelBase.h"

#include "engine/CParamSet.h"
#include "platform/FileChoosers.h"
#include "processors/EqualiserArtwork.h"
#include "processors/FilterSlotPanelParts.h"
#include "processors/KavelZPHAudioProcessor.h"

using namespace FilterSlotPanel;

// Keeps the controls of a room-correction panel and the processor's parameter set in step. A
// derived panel first creates its controls with the make functions; setParameters then follows the
// set and copies its state into them, so the controls must exist by that time. Afterwards changes
// in the set arrive in valueChanged, which updates the control and passes gains and "Preset" on to
// the derived panel. Slots count from 1 in most functions but from 0 in "Preset", the arrays and
// chooseFilterFile.
KavelZPHPanelBase::KavelZPHPanelBase (const juce::String& emptyNameText)
    : emptyName (emptyNameText)
{
}

KavelZPHPanelBase::~KavelZPHPanelBase()
{
    // Still null when setParameters never received a set; there is nothing to stop following then.
    if (params != nullptr)
        stopFollowing (*params, this);

    for (auto& box : gainBoxes)
        if (box != nullptr)
            box->removeChangeListener (this);

    // JUCE expects no component to refer to a look-and-feel that is being destroyed, so the
    // buttons let go of theirs here.
    for (auto& button : nameButtons)
        if (button != nullptr)
            button->setLookAndFeel (nullptr);
}

juce::File KavelZPHPanelBase::getDefaultFilterFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("zPH Measure")
        .getChildFile ("Filters");
}

juce::TextButton& KavelZPHPanelBase::makeNameButton (int slot, juce::uint32 onButtonColour, juce::uint32 offTextColour)
{
    // `slot` is 1..4 and the array starts at 0; a slot of 0 would index outside it. A second call
    // for the same slot replaces the earlier button.
    auto& button = nameButtons[(size_t) slot - 1];
    button = std::make_unique<juce::TextButton> ("new button");
    button->setButtonText (TRANS (emptyName));
    setUpNameButton (*button, onButtonColour, offTextColour);
    button->addListener (this);
    addAndMakeVisible (*button);
    return *button;
}

juce::ImageButton& KavelZPHPanelBase::makeBypassSwitch()
{
    bypassSwitch = std::make_unique<juce::ImageButton> ("new button");
    setUpImageButton (*bypassSwitch, EqualiserArtwork::slideSwitch (false), nullptr, 1.0f,
                      EqualiserArtwork::slideSwitch (true), true);
    // Starts as on, meaning not bypassed, until setParameters shows the stored state.
    bypassSwitch->setToggleState (true, juce::dontSendNotification);
    bypassSwitch->addListener (this);
    addAndMakeVisible (*bypassSwitch);
    return *bypassSwitch;
}

juce::ImageButton& KavelZPHPanelBase::makeSlotButton (int slot)
{
    auto& button = slotButtons[(size_t) slot - 1];
    button = std::make_unique<juce::ImageButton> ("new button");
    button->setClickingTogglesState (true);
    button->addListener (this);
    addAndMakeVisible (*button);
    return *button;
}

TextBoxSlider& KavelZPHPanelBase::makeGainBox (int slot)
{
    auto& box = gainBoxes[(size_t) slot - 1];
    box = std::make_unique<TextBoxSlider> ("Gain");
    setUpGainBox (*box);
    box->addChangeListener (this);
    addAndMakeVisible (*box);
    return *box;
}

std::array<juce::TextButton*, 4> KavelZPHPanelBase::nameButtonPointers() const noexcept
{
    // An entry is null for a slot whose button was not made.
    return { nameButtons[0].get(), nameButtons[1].get(), nameButtons[2].get(), nameButtons[3].get() };
}

std::array<TextBoxSlider*, 4> KavelZPHPanelBase::gainBoxPointers() const noexcept
{
    return { gainBoxes[0].get(), gainBoxes[1].get(), gainBoxes[2].get(), gainBoxes[3].get() };
}

int KavelZPHPanelBase::readPreset() const
{
    // -1 stands for no set; selectStoredSlot rejects it as out of range.
    return params != nullptr ? (int) read (*params, kSlotParamPreset) : -1;
}

void KavelZPHPanelBase::setParameters (KavelZPHAudioProcessorEditor* newEditor, CParamSet* newParams)
{
    // The old set is left before the pointer changes, since afterwards the panel could no longer
    // reach it to end the registrations.
    if (params != nullptr)
        stopFollowing (*params, this);

    editor = newEditor;
    params = newParams;

    // With no set the panel stays detached, and its controls keep what they last showed.
    if (params == nullptr)
        return;

    follow (*params, this);
    initGainBoxes();
    updateFilterNames();
    selectStoredSlot (readPreset());

    // A bool that the switch stored reads as 0 or 1 again; the switch shows
    // "on" while the processor is not bypassed.
    const int b = (int) read (*params, kSlotParamBypass);
    write (*params, kSlotParamBypass, b);
    bypassSwitch->setToggleState (b == 0, juce::dontSendNotification);
}

void KavelZPHPanelBase::initGainBoxes()
{
    if (params != nullptr)
        FilterSlotPanel::initGainBoxes (*params, gainBoxPointers());
}

void KavelZPHPanelBase::selectStoredSlot (int preset)
{
    // Anything outside 0..3 selects nothing and leaves the keys as they are.
    if (! juce::isPositiveAndBelow (preset, kNumFilterSlots))
        return;

    // Lit without notification, so the key's listener doesn't take this for a click. The array
    // takes the stored index and selectSlot the number one higher: a preset of 2 lights
    // slotButtons[2] and selects slot 3.
    slotButtons[(size_t) preset]->setToggleState (true, juce::dontSendNotification);
    selectSlot (preset + 1);
}

void KavelZPHPanelBase::updateFilterNames()
{
    if (params == nullptr)
        return;

    for (int slot = 1; slot <= kNumFilterSlots; ++slot)
    {
        const auto name = read (*params, kSlotParamFirstName + slot - 1).toString();

        // The test is case-sensitive. A name that fails it, an empty one included, leaves the
        // button's present text alone instead of restoring the empty-slot caption.
        if (name.endsWith ("filter"))
            nameButtons[(size_t) slot - 1]->setButtonText (fileNameWithoutExtension (name));
    }
}

void KavelZPHPanelBase::chooseFilterFile (int slotIndex)
{
    if (params == nullptr || ! juce::isPositiveAndBelow (slotIndex, kNumFilterSlots))
        return;

    const auto stored = read (*params, kSlotParamFirstName + slotIndex).toString();
    auto start = getDefaultFilterFolder();

    // The stored path is used only while its file exists; otherwise the search starts from the
    // default folder.
    if (namesExistingFile (stored))
        start = juce::File (stored);

    // One dialog whatever the start: where the default folder is missing, it
    // opens at the nearest folder that exists.
    while (! start.exists() && start.getParentDirectory() != start)
        start = start.getParentDirectory();

    // The panel may be deleted while the dialog is open, for instance when the editor switches
    // panels; the safe pointer then reads as null.
    juce::Component::SafePointer<KavelZPHPanelBase> self (this);

    FileChoosers::show ({ TRANS ("Please select your ZPH Filter"), start, "*.filter;", FileChoosers::Pick::file },
                        [self, slotIndex] (const juce::String& chosen) {
                            // An empty string means no file was chosen, and the stored name stays.
                            if (self == nullptr || self->params == nullptr || chosen.isEmpty())
                                return;

                            write (*self->params, kSlotParamFirstName + slotIndex, chosen);
                            // Set here directly, because valueChanged has no branch for the name
                            // parameters.
                            self->nameButtons[(size_t) slotIndex]->setButtonText (fileNameWithoutExtension (chosen));
                        });
}

void KavelZPHPanelBase::toggleBypass()
{
    // Comparing with 0 gives the opposite state as a bool: 0 becomes true, 1 becomes false. The
    // switch isn't touched here; it follows through valueChanged.
    if (params != nullptr)
        write (*params, kSlotParamBypass, (int) read (*params, kSlotParamBypass) == 0);
}

void KavelZPHPanelBase::setControlValue (int index, double value)
{
    // `value` is the switch position, the inverse of the parameter: 1.0 shows on, which
    // corresponds to a stored "Bypass" of 0. Only the control changes here, not the set.
    if (index == kSlotParamBypass)
        bypassSwitch->setToggleState (value != 0.0, juce::dontSendNotification);
    else if (index >= kSlotParamFirstGain && index < kSlotParamPreset)
        gainBoxes[(size_t) (index - kSlotParamFirstGain)]->setValue (value, true, false);
}

double KavelZPHPanelBase::getControlValue (int index) const
{
    if (index == kSlotParamBypass)
        return bypassSwitch->getToggleState() ? 1.0 : 0.0;

    // Gain indexes map to boxes by their distance from the first gain, so 6 reads gainBoxes[1],
    // the box of slot 2.
    if (index >= kSlotParamFirstGain && index < kSlotParamPreset)
        return gainBoxes[(size_t) (index - kSlotParamFirstGain)]->getValue();

    return 0.0;
}

void KavelZPHPanelBase::valueChanged (juce::Value& value)
{
    if (params == nullptr)
        return;

    const double x = (double) value.getValue();

    // Reads the parameter afresh as an int and inverts it, as setParameters does, so a stored true
    // turns the switch off.
    if (refersTo (*params, kSlotParamBypass, value))
        bypassSwitch->setToggleState ((int) read (*params, kSlotParamBypass) == 0, juce::dontSendNotification);

    for (int slot = 1; slot <= kNumFilterSlots; ++slot)
        if (refersTo (*params, kSlotParamFirstGain + slot - 1, value))
        {
            // The box is updated before the derived panel is told, since gainValueChanged may rely
            // on the box already showing `x`.
            setControlValue (kSlotParamFirstGain + slot - 1, x);
            gainValueChanged (slot, x);
        }

    // Passes the stored 0..3 on unchanged; the derived panel has to add 1 before using it as a
    // slot number.
    if (refersTo (*params, kSlotParamPreset, value))
        presetValueChanged (x);
}
