// The equaliser editor's panel.
#include "processors/KWMEQPanelComponent.h"

#include "app/CAppSettings.h"
#include "engine/CParamSet.h"
#include "processors/EqualiserArtwork.h"
#include "processors/KWDragPanelController.h"
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KWMEQAudioProcessorEditor.h"
#include "processors/KavelLookDrawing.h"

#include <cmath>

namespace
{
// First index of the boxes array, and the order boxNames follows in the constructor. It differs
// from the order of the control ids (order, frequency, boost, Q) and from that of the parameter
// fields, so kindOfControl and fieldOfKind translate between them; reordering one of the three
// means checking both functions.
enum BoxKind
{
    kOrderBox = 0,
    kQBox = 1,
    kFreqBox = 2,
    kBoostBox = 3
};

// Period of the timer that polls for changes no listener reports, such as the DSD and bypass mode
// settings and the sample rate.
constexpr int kRefreshMs = 250;
// In Hz, one per band; each becomes the defaultValue of that band's frequency box.
const double kFrequencyDefaults[4] = { 20.0, 1440.0, 4080.0, 12250.0 };

// Bounds per band (x, y, w, h).
struct BandLayout
{
    juce::Rectangle<int> typeBox, typeCaption, freqBox, boostBox, freqCaption, boostCaption, orderBox, qBox, orderCaption, qCaption;
};

// One row per band, in panel coordinates. The values are matched to BandLayout's members by
// position, so a member added or moved there must be added or moved in all four rows. In the first
// row, for example, the third rectangle puts band 0's frequency box at (356, 336), 48 wide and 20
// high.
const BandLayout kBandLayouts[4] = {
    { { 356, 290, 99, 20 }, { 371, 315, 65, 16 }, { 356, 336, 48, 20 }, { 408, 336, 48, 20 }, { 356, 361, 40, 16 },
      { 412, 361, 40, 16 }, { 355, 383, 48, 20 }, { 408, 383, 48, 20 }, { 358, 409, 40, 16 }, { 412, 409, 40, 16 } },
    { { 471, 290, 99, 20 }, { 487, 315, 65, 16 }, { 471, 335, 48, 20 }, { 523, 335, 48, 20 }, { 475, 361, 40, 16 },
      { 528, 361, 40, 16 }, { 471, 383, 48, 20 }, { 523, 383, 48, 20 }, { 475, 409, 40, 16 }, { 527, 409, 40, 16 } },
    { { 586, 290, 99, 20 }, { 601, 315, 65, 16 }, { 585, 335, 48, 20 }, { 638, 335, 48, 20 }, { 589, 361, 40, 16 },
      { 641, 361, 40, 16 }, { 585, 383, 48, 20 }, { 638, 383, 48, 20 }, { 589, 409, 40, 16 }, { 641, 409, 40, 16 } },
    { { 702, 290, 99, 20 }, { 717, 315, 65, 16 }, { 701, 335, 48, 20 }, { 754, 335, 48, 20 }, { 703, 361, 40, 16 },
      { 749, 360, 42, 17 }, { 701, 383, 48, 20 }, { 754, 383, 48, 20 }, { 703, 409, 40, 16 }, { 755, 408, 42, 17 } },
};

// Expects a control id the caller has already checked to be one of the boxes: anything below the
// first frequency id counts as order, and anything from the first Q id upwards as Q. The
// comparisons rely on the id blocks rising as order, frequency, boost, Q.
BoxKind kindOfControl (int control)
{
    if (control < KWMEQPanelComponent::kFirstFreqControl)
        return kOrderBox;

    if (control < KWMEQPanelComponent::kFirstBoostControl)
        return kFreqBox;

    if (control < KWMEQPanelComponent::kFirstQControl)
        return kBoostBox;

    return kQBox;
}

// Gives the field that equalizerBandParam needs. For band 2's Q box, kind 1 becomes field 3, and
// the parameter id is 5 * 2 + 3 + 1 = 14. Boost is the default case, so a kind outside the enum
// would also be treated as boost.
EqualizerBandField fieldOfKind (int kind)
{
    switch (kind)
    {
        case kOrderBox: return kEQFieldOrder;
        case kQBox: return kEQFieldQ;
        case kFreqBox: return kEQFieldFreq;
        default: return kEQFieldBoost;
    }
}

// The word is white at rest and blue under the mouse or when pressed; callers choose only the
// mouse-over opacity. The images do not resize the button but are scaled to the bounds that
// resized gives it.
void setRoundButtonImages (juce::ImageButton& button, const juce::String& word, float overOpacity)
{
    const auto blue = juce::Colour (0xff60b0e0);
    button.setImages (false, true, true, EqualiserArtwork::roundButton (word, juce::Colours::white), 1.0f, {},
                      EqualiserArtwork::roundButton (word, blue), overOpacity, {}, EqualiserArtwork::roundButton (word, blue),
                      1.0f, {});
}
} // namespace

const std::array<juce::Colour, 4> KWMEQPanelComponent::bandColours { juce::Colour (0xffcd5c5c), juce::Colour (0xccffff55),
                                                                     juce::Colour (0xff90ee90), juce::Colour (0xff60b0e0) };

// Text and tooltip are looked up through TRANS, so callers pass the untranslated strings. An empty
// tooltip sets none.
juce::Label& KWMEQPanelComponent::addLabel (const juce::String& text, const juce::String& typeface, float height,
                                            juce::Justification justification, const juce::String& tooltip)
{
    auto label = std::make_unique<juce::Label> ("m_label", TRANS (text));
    label->setFont (KavelLook::findFont (typeface, juce::Font::plain, height));
    label->setJustificationType (justification);
    label->setEditable (false, false, false);
    label->setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));

    if (tooltip.isNotEmpty())
        label->setTooltip (TRANS (tooltip));

    addAndMakeVisible (*label);
    // The vector owns the label. Growing it moves the pointers but not the labels, so the
    // references returned here, kept as plain pointers in captions, frequencyMarks and the like,
    // remain valid while the vector holds them.
    labels.push_back (std::move (label));
    return *labels.back();
}

// Builds the controls without any parameter values; ranges, filter lists and current values come
// later from initialise, because the parameter set is not known yet.
KWMEQPanelComponent::KWMEQPanelComponent()
    : backgroundImage (EqualiserArtwork::panelBackdrop())
{
    const juce::String helvetica ("Helvetica Neue LT Std");

    presetPicker = std::make_unique<KavelEQPresetsComponent>();
    addAndMakeVisible (*presetPicker);

    enableButton = std::make_unique<juce::ImageButton> ("new button");
    enableButton->setTooltip (TRANS ("Enable EQ"));
    // ImageButton draws its down image while the button is toggled on, so the switched-on picture
    // goes into that slot and the switched-off one into the normal slot.
    enableButton->setImages (false, true, false, EqualiserArtwork::slideSwitch (false), 1.0f, {}, {}, 1.0f, {},
                             EqualiserArtwork::slideSwitch (true), 1.0f, {});
    enableButton->addListener (this);
    addAndMakeVisible (*enableButton);

    for (size_t band = 0; band < 4; ++band)
    {
        auto box = std::make_unique<juce::ComboBox> ("new combo box");
        box->setTooltip (TRANS ("Filter Type"));
        box->setEditableText (false);
        box->setJustificationType (juce::Justification::centredLeft);
        box->setTextWhenNothingSelected ({});
        box->setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));
        box->addListener (this);
        box->setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff000000));
        box->setColour (juce::ComboBox::textColourId, bandColours[band]);
        box->setColour (juce::ComboBox::arrowColourId, bandColours[band]);
        box->setColour (juce::ComboBox::outlineColourId, bandColours[band]);
        addAndMakeVisible (*box);
        filterTypeBoxes[band] = std::move (box);
    }

    for (auto* button : { &presetButtonFour, &presetButtonFive })
    {
        *button = std::make_unique<juce::ImageButton> ("new button");
        (*button)->addListener (this);
        addAndMakeVisible (**button);
    }

    for (size_t band = 0; band < 4; ++band)
    {
        captions[band][0] = &addLabel ("Freq", helvetica, 12.0f, juce::Justification::centred, "Frequency for Filter");
        captions[band][1] = &addLabel ("Boost", helvetica, 12.0f, juce::Justification::centred, "Adusts the Gain setting");
        captions[band][2] = &addLabel ("Order", helvetica, 12.0f, juce::Justification::centred,
                                       "Adusts the Order setting. Order determines slope of filter curve.");
        captions[band][3] = &addLabel ("Q", helvetica, 12.0f, juce::Justification::centred,
                                       "Adusts the Q setting. Order determines witdh of filter.");
    }

    for (size_t i = 0; i < frequencyMarks.size(); ++i)
    {
        const auto hz = juce::String (juce::roundToInt (KWDragPanelController::frequencyMarks[i]));
        frequencyMarks[i] = &addLabel (i == 0 ? hz + " HZ" : hz, helvetica, 12.0f, juce::Justification::centred);
    }

    for (size_t i = 0; i < levelMarks.size(); ++i)
        levelMarks[i] = &addLabel (juce::String (juce::roundToInt (KWDragPanelController::levelMarks[i])), helvetica, 12.0f,
                                   juce::Justification::centredLeft);

    detailsButton = std::make_unique<juce::ImageButton> (juce::String());
    detailsButton->setTooltip (TRANS ("Show Details"));
    // The same use of the down slot: HIDE appears while the toggle state is on, which is while the
    // details are visible.
    detailsButton->setImages (false, true, true, EqualiserArtwork::roundButton ("SHOW", juce::Colour (0xff60b0e0)), 1.0f, {},
                              {}, 1.0f, {}, EqualiserArtwork::roundButton ("HIDE", juce::Colour (0xff808080)), 1.0f, {});
    detailsButton->addListener (this);
    addAndMakeVisible (*detailsButton);

    saveButton = std::make_unique<juce::ImageButton> ("new button");
    saveButton->setTooltip (TRANS ("Save Preset to File"));
    setRoundButtonImages (*saveButton, "SAVE", 0.862f);
    saveButton->addListener (this);
    addAndMakeVisible (*saveButton);

    openButton = std::make_unique<juce::ImageButton> ("new button");
    openButton->setTooltip (TRANS ("Open a Custom Preset"));
    setRoundButtonImages (*openButton, "OPEN", 1.0f);
    openButton->addListener (this);
    addAndMakeVisible (*openButton);

    customLabel = &addLabel ("CUSTOM", "Arial Unicode MS", 15.0f, juce::Justification::centred);

    const char* boxNames[] = { "Order", "Q", "Freq", "Boost" };

    for (size_t kind = 0; kind < 4; ++kind)
        for (size_t band = 0; band < 4; ++band)
        {
            auto box = std::make_unique<TextBoxSlider> (boxNames[kind]);
            box->setFont (juce::Font (14.0f, juce::Font::plain));
            box->setJustificationType (juce::Justification::centred);
            box->setColour (juce::Label::textColourId, bandColours[band]);
            box->setColour (juce::Label::backgroundColourId, juce::Colour (0xff000000));
            box->setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffffffff));
            box->setColour (juce::TextEditor::textColourId, juce::Colour (0xffffffff));
            // Alt-click goes back to the band's default; a flat boost is 0 dB.
            box->defaultValue = kind == kFreqBox ? kFrequencyDefaults[band] : kind == kBoostBox ? 0.0 : 1.0;
            // The box reports user edits to changeListenerCallback; the destructor removes this
            // registration again.
            box->addChangeListener (this);
            addAndMakeVisible (*box);
            boxes[kind][band] = std::move (box);
        }

    viewport.setScrollBarsShown (false, false, false, false);
    viewport.setScrollBarThickness (12);
    addAndMakeVisible (viewport);

    titleLabel = &addLabel ("MASTERING EQUALIZER", helvetica, 14.0f, juce::Justification::centredLeft);

    for (auto& caption : typeCaptions)
        caption = &addLabel ("Filter  Type", helvetica, 12.0f, juce::Justification::centred);

    // Must follow the creation of the controls: the size change calls resized, which dereferences
    // the boxes, captions, buttons and picker. The plot marks are skipped in that first pass
    // because there is no plot controller yet.
    setSize (1024, 800);
    // With this set, a click flips the toggle state before buttonClicked runs, so the handler
    // reads the new state. The details button is left out because setDetailsHidden sets its state.
    enableButton->setClickingTogglesState (true);
    presetButtonFour->setClickingTogglesState (true);
    presetButtonFive->setClickingTogglesState (true);
    enableButton->setToggleState (true, juce::dontSendNotification);
    detailsButton->setToggleState (! detailsHidden, juce::dontSendNotification);
}

// Undoes the registrations made in the constructor and in initialise. The parameter set given to
// initialise must still exist at this point, since the listeners are removed through the stored
// pointer.
KWMEQPanelComponent::~KWMEQPanelComponent()
{
    // Stopped first so that no timer callback can reach the plot controller or the boxes while
    // they are being taken down.
    stopTimer();
    plotController.reset();

    for (auto& kind : boxes)
        for (auto& box : kind)
            box->removeChangeListener (this);

    // A panel that was never given a parameter set has no value listeners to remove.
    if (params != nullptr)
    {
        // The same ids as in initialise, 1 to 20, with Bypass handled separately; the two places
        // must be kept in step, or a listener would be left pointing at a destroyed panel.
        for (unsigned int id = kEQParamFirstBand; id <= kEQParamLastBand; ++id)
            params->removeValueListener (id, this);

        params->removeValueListener (kEQParamBypass, this);
    }
}

// Connects the panel to the equaliser: first the plot, then the value listeners, the ranges and
// lists, the current values, the picker and finally the timer. Without a parameter set it stops
// after the plot, so no listener is added and no timer runs.
void KWMEQPanelComponent::initialise (KWMEQAudioProcessorEditor* newEditor, CParamSet* newParams)
{
    editor = newEditor;
    params = newParams;

    plotController = std::make_unique<KWDragPanelController> (editor != nullptr ? &editor->getEqualiser() : nullptr, params);
    plotController->startListening();
    plotController->setUp();
    addAndMakeVisible (plotController->getPanel());
    // The resized calls before this one had no plot to measure against, so the marks get their
    // first positions here.
    placeMarks();

    if (params == nullptr)
        return;

    params->addValueListener (kEQParamBypass, this);

    for (unsigned int id = kEQParamFirstBand; id <= kEQParamLastBand; ++id)
        params->addValueListener (id, this);

    // paint leaves the backdrop out until resized runs again and sets this back to true.
    laidOut = false;
    // Ranges are set before the values below, so each value arrives in a box that already has its
    // parameter's limits and step.
    updateRanges();
    fillFilterLists();

    // Fills the sixteen number boxes from the parameters; fillFilterLists has already selected the
    // filter types.
    for (int band = 0; band < 4; ++band)
    {
        for (int kind = 0; kind < 4; ++kind)
            if (auto* value = params->getParamValue ((unsigned int) equalizerBandParam (band, fieldOfKind (kind))))
                boxes[(size_t) kind][(size_t) band]->setValue ((double) value->getValue(), true, false);
    }

    showSwitch();
    presetPicker->setUp (editor != nullptr ? &editor->getEqualiser() : nullptr, params);
    startTimer (kRefreshMs);
}

// Copies the limits of the parameters into the boxes. It runs from initialise and again from
// timerCallback when the frequency maximum has moved. A parameter that is not in the set leaves
// its box as it was.
void KWMEQPanelComponent::updateRanges()
{
    if (params == nullptr)
        return;

    for (int kind = 0; kind < 4; ++kind)
        for (int band = 0; band < 4; ++band)
        {
            auto* value = params->getParamValue ((unsigned int) equalizerBandParam (band, fieldOfKind (kind)));

            if (value == nullptr)
                continue;

            auto& box = *boxes[(size_t) kind][(size_t) band];
            // Q in hundredths: presets hold values such as 0.71.
            const double interval = kind == kBoostBox ? 0.1 : kind == kQBox ? 0.01 : 1.0;
            // Boost moves in tenths, order and frequency in whole steps.
            box.setRange (value->getMinimum(), value->getMaximum(), interval);

            if (kind == kBoostBox)
            {
                box.numDecimalPlaces = 1;
                box.lookAndFeel.numDecimalPlaces = 1;
                box.updateText();
            }

            box.setEditable (true, false, false);
        }

    // Band 0's maximum stands for the four bands here; timerCallback compares against this
    // remembered value to notice a change of rate.
    if (auto* freq = params->getParamValue ((unsigned int) equalizerBandParam (0, kEQFieldFreq)))
        freqMaximum = freq->getMaximum();
}

// Band 0's filter parameter supplies the range of types for the four lists, while the selection
// comes from each band's own value.
void KWMEQPanelComponent::fillFilterLists()
{
    auto* filter = params != nullptr ? params->getParamValue ((unsigned int) equalizerBandParam (0, kEQFieldFilter)) : nullptr;

    if (filter == nullptr)
        return;

    for (size_t band = 0; band < 4; ++band)
    {
        auto& box = *filterTypeBoxes[band];
        // Cleared silently, so comboBoxChanged is not called for the moment when the list is
        // empty.
        box.clear (juce::dontSendNotification);

        // ComboBox reserves item id 0 for "nothing selected", hence type + 1: type 0 gets id 1.
        // Selection elsewhere goes by index, not by id, and the index equals the type number when
        // the list starts at type 0.
        for (int type = (int) filter->getMinimum(); type <= (int) filter->getMaximum(); ++type)
            box.addItem (KWMEQAudioProcessor::getFilterTypeName (type), type + 1);

        // The notification arrives later in comboBoxChanged, which then writes the index the box
        // shows at that time to the same parameter.
        if (auto* value = params->getParamValue ((unsigned int) equalizerBandParam ((int) band, kEQFieldFilter)))
            box.setSelectedItemIndex ((int) value->getValue(), juce::sendNotificationAsync);
    }
}

// Returns null for the enable control and for ids outside the sixteen boxes, so callers must
// check. The band is the offset within blocks of four: offset 6 from the first order id gives 6 %
// 4 = 2, so band 2.
TextBoxSlider* KWMEQPanelComponent::getBox (int control) const
{
    if (control < kFirstOrderControl || control >= kFirstQControl + 4)
        return nullptr;

    return boxes[(size_t) kindOfControl (control)][(size_t) ((control - kFirstOrderControl) % 4)].get();
}

// Returns -1 for a control without a band parameter, the enable control included. For band 2's
// frequency box the result is 5 * 2 + 1 + 1 = 12.
int KWMEQPanelComponent::parameterOfControl (int control)
{
    if (control < kFirstOrderControl || control >= kFirstQControl + 4)
        return -1;

    return equalizerBandParam ((control - kFirstOrderControl) % 4, fieldOfKind (kindOfControl (control)));
}

// For the enable control, any value other than 0 shows the switch as on. That changes the picture
// alone: the silent toggle does not reach buttonClicked, so Bypass is not written. An id without a
// box is ignored.
void KWMEQPanelComponent::setControlValue (int control, double value)
{
    if (control == kEnableControl)
        enableButton->setToggleState (value != 0.0, juce::dontSendNotification);
    else if (auto* box = getBox (control))
        box->setValue (value, true, false);
}

// An unknown id gives 0.0, which a caller cannot tell from a switch that is off or a box that
// stands at zero.
double KWMEQPanelComponent::getControlValue (int control) const
{
    if (control == kEnableControl)
        return enableButton->getToggleState() ? 1.0 : 0.0;

    if (auto* box = getBox (control))
        return box->getValue();

    return 0.0;
}

// Reads the settings afresh on each call, so the timer's next showSwitch picks up a change made
// elsewhere.
bool KWMEQPanelComponent::isHeldOff()
{
    auto* settings = CAppSettings::getInstance();
    return settings->getDsdEnabled() || settings->getBypassMode();
}

// The switch is the inverse of Bypass: a Bypass of 0 shows as on. It also shows off when there is
// no parameter set or no Bypass value.
void KWMEQPanelComponent::showSwitch()
{
    // While DSD over PCM or bypass mode hold the equaliser off, the switch shows
    // off and takes no clicks; Bypass itself keeps its value.
    const bool heldOff = isHeldOff();
    auto* bypass = params != nullptr ? params->getParamValue (kEQParamBypass) : nullptr;
    const bool on = ! heldOff && bypass != nullptr && (int) bypass->getValue() == 0;
    // Set silently, because a notification would reach buttonClicked and could write Bypass merely
    // from refreshing the display.
    enableButton->setToggleState (on, juce::dontSendNotification);
    enableButton->setEnabled (! heldOff);
}

// Polls for what arrives without a notification: the settings that hold the equaliser off, the
// sample rate and the frequency limit that depends on it.
void KWMEQPanelComponent::timerCallback()
{
    showSwitch();

    // The equaliser's rate follows the playing track's and tells nobody.
    if (plotController != nullptr && plotController->followSampleRate())
        placeMarks();

    // A new rate changes the frequencies' maximum without a notification.
    if (auto* freq = params != nullptr ? params->getParamValue ((unsigned int) equalizerBandParam (0, kEQFieldFreq)) : nullptr;
        freq != nullptr && freq->getMaximum() != freqMaximum)
    {
        // Also stores the new maximum in freqMaximum, so this branch runs once per change rather
        // than on every tick.
        updateRanges();

        // Only the frequency boxes are refilled, from the parameters and not from the boxes' own
        // numbers, since it is their limit that has moved.
        for (int band = 0; band < 4; ++band)
            if (auto* value = params->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldFreq)))
                boxes[kFreqBox][(size_t) band]->setValue ((double) value->getValue(), true, false);
    }
}

void KWMEQPanelComponent::openUserPreset()
{
    if (editor == nullptr)
        return;

    // The answer may come after the panel has been deleted; the safe pointer then reads as null
    // and the callback does nothing.
    juce::Component::SafePointer<KWMEQPanelComponent> self (this);
    editor->loadCustomPresetFromFile ([self] (bool loaded) {
        // Presets are counted from 0 here, so 15 is the custom slot, whose file is
        // MenuPreset16.eqp. A cancelled or rejected file leaves the picker's selection alone.
        if (self != nullptr && loaded)
            self->presetPicker->selectPreset (15);
    });
}

void KWMEQPanelComponent::saveUserPreset()
{
    if (editor == nullptr)
        return;

    // The picker then names the values by the name they were saved under.
    juce::Component::SafePointer<KWMEQPanelComponent> self (this);
    // The callback is called for a file that was written, so the picker keeps what it shows when
    // saving is cancelled; the null check covers a panel closed in the meantime.
    editor->savePresetToFile ([self] {
        if (self != nullptr)
            self->presetPicker->showSaved();
    });
}

// The one place that changes detailsHidden after construction, keeping the flag, the button and
// the painted backdrop in agreement. Setting the same state again returns early without a repaint.
void KWMEQPanelComponent::setDetailsHidden (bool hidden)
{
    if (hidden == detailsHidden)
        return;

    detailsHidden = hidden;
    // The flag and the button are opposites: details visible means toggle on, which shows HIDE.
    detailsButton->setToggleState (! hidden, juce::dontSendNotification);
    repaint();
}

void KWMEQPanelComponent::paint (juce::Graphics& g)
{
    // Nothing is painted until resized has run after the latest initialise, nor while the details
    // are hidden.
    if (laidOut && ! detailsHidden)
    {
        g.fillAll (juce::Colour (0xff000000));
        g.setColour (juce::Colour (0xff000000));
        // The whole image is stretched to 456 by 232 pixels behind the plot area, whatever its own
        // size.
        g.drawImage (backgroundImage, 350, 50, 456, 232, 0, 0, backgroundImage.getWidth(), backgroundImage.getHeight());
    }
}

// Positions are fixed and do not scale with the panel's size; only the plot marks are computed,
// from the plot's geometry.
void KWMEQPanelComponent::resized()
{
    for (size_t band = 0; band < 4; ++band)
    {
        const auto& l = kBandLayouts[band];
        filterTypeBoxes[band]->setBounds (l.typeBox);
        typeCaptions[band]->setBounds (l.typeCaption);
        boxes[kFreqBox][band]->setBounds (l.freqBox);
        boxes[kBoostBox][band]->setBounds (l.boostBox);
        captions[band][0]->setBounds (l.freqCaption);
        captions[band][1]->setBounds (l.boostCaption);
        boxes[kOrderBox][band]->setBounds (l.orderBox);
        boxes[kQBox][band]->setBounds (l.qBox);
        captions[band][2]->setBounds (l.orderCaption);
        captions[band][3]->setBounds (l.qCaption);
    }

    presetPicker->setBounds (0, 23, 340, 420);
    enableButton->setBounds (42, 20, 80, 20);
    titleLabel->setBounds (166, 24, 330, 16);
    // Called here as well as after a change of rate, so the marks are set again along with the
    // rest of the layout.
    placeMarks();
    customLabel->setBounds (162, 399, 60, 16);
    openButton->setBounds (227, 391, 32, 32);
    saveButton->setBounds (264, 391, 32, 32);
    viewport.setBounds (360, 461, 340, 110);
    detailsButton->setBounds (-1048, 587, 40, 40);
    presetButtonFour->setBounds (580, 737, 40, 22);
    presetButtonFive->setBounds (706, 685, 60, 22);
    // From here on paint may draw the backdrop.
    laidOut = true;
}

void KWMEQPanelComponent::placeMarks()
{
    // Each mark centred on the plot's point for the value it names; without a
    // plot they wait for initialise.
    if (plotController == nullptr)
        return;

    const auto& plot = *plotController;

    for (size_t i = 0; i < frequencyMarks.size(); ++i)
    {
        // frequencyToX counts from the plot's left edge, so plotX is added to get panel
        // coordinates.
        const double x = plot.plotX + plot.frequencyToX (KWDragPanelController::frequencyMarks[i]);
        // Half the label's width of 40 is subtracted to centre it: an x of 400.4 rounds to 400,
        // and the label spans 380 to 420.
        frequencyMarks[i]->setBounds (juce::roundToInt (x) - 20, 25, 40, 16);
    }

    for (size_t i = 0; i < levelMarks.size(); ++i)
    {
        const double y = plot.plotY + plot.gainToY (KWDragPanelController::levelMarks[i]);
        // Centred vertically in the same way with half of the height of 16: a y of 166 gives a
        // label from 158 to 174.
        levelMarks[i]->setBounds (806, juce::roundToInt (y) - 8, 24, 16);
    }
}

// The callback receives a Value but no parameter id, so the parameter is found by comparing the
// underlying source with Bypass first, then with each band's four numbers and its filter type. The
// first match ends the search.
void KWMEQPanelComponent::valueChanged (juce::Value& value)
{
    if (params == nullptr)
        return;

    if (auto* bypass = params->getParamValue (kEQParamBypass); bypass != nullptr && bypass->refersToSameSourceAs (value))
    {
        showSwitch();
        return;
    }

    for (int band = 0; band < 4; ++band)
    {
        for (int kind = 0; kind < 4; ++kind)
            if (auto* p = params->getParamValue ((unsigned int) equalizerBandParam (band, fieldOfKind (kind)));
                p != nullptr && p->refersToSameSourceAs (value))
            {
                boxes[(size_t) kind][(size_t) band]->setValue ((double) value.getValue(), true, false);
                return;
            }

        if (auto* filter = params->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldFilter));
            filter != nullptr && filter->refersToSameSourceAs (value))
        {
            // As in fillFilterLists, the selection is reported later to comboBoxChanged, not from
            // within this callback.
            filterTypeBoxes[(size_t) band]->setSelectedItemIndex ((int) value.getValue(), juce::sendNotificationAsync);
            return;
        }
    }
}

// Carries an edit from a box to its parameter. Control ids are walked until getBox returns the
// sender, and parameterOfControl then names the parameter for that same id; a sender that is not
// one of the boxes changes nothing.
void KWMEQPanelComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    for (int control = kFirstOrderControl; control < kFirstQControl + 4 && params != nullptr; ++control)
        if (getBox (control) == source)
        {
            if (auto* value = params->getParamValue ((unsigned int) parameterOfControl (control)))
                value->setValue (getBox (control)->getValue());

            return;
        }
}

// Carries a chosen filter type to the parameter of the band the box belongs to. The item's index
// is written directly as the type number.
void KWMEQPanelComponent::comboBoxChanged (juce::ComboBox* box)
{
    for (int band = 0; band < 4 && params != nullptr; ++band)
        if (box == filterTypeBoxes[(size_t) band].get())
        {
            // A box that shows no choice has nothing to write.
            const int index = box->getSelectedItemIndex();

            if (index >= 0)
                if (auto* filter = params->getParamValue ((unsigned int) equalizerBandParam (band, kEQFieldFilter)))
                    filter->setValue (index);

            return;
        }
}

void KWMEQPanelComponent::buttonClicked (juce::Button* button)
{
    if (button == enableButton.get())
    {
        // Already the state after the click, as the button toggles itself before this handler is
        // called.
        const bool on = enableButton->getToggleState();

        // The click has flipped the picture although the equaliser is held off, so showSwitch puts
        // it back and Bypass is left unwritten.
        if (isHeldOff())
            showSwitch();
        else if (auto* bypass = params != nullptr ? params->getParamValue (kEQParamBypass) : nullptr)
            bypass->setValue (! on);
    }
    else if (button == presetButtonFour.get() || button == presetButtonFive.get())
    {
        // The two buttons work as a pair: pressing one releases the other, silently, so that the
        // release does not come back here as a click and write its own preset number.
        auto* other = button == presetButtonFour.get() ? presetButtonFive.get() : presetButtonFour.get();
        other->setToggleState (false, juce::dontSendNotification);

        // Only the parameter is written here; the processor loads a factory preset when it sees a
        // new Preset value, and the boxes then follow through valueChanged.
        if (auto* preset = params != nullptr ? params->getParamValue (kEQParamPreset) : nullptr)
            preset->setValue (button == presetButtonFour.get() ? 4 : 5);
    }
    else if (button == detailsButton.get())
    {
        setDetailsHidden (! detailsHidden);
    }
    else if (button == saveButton.get())
    {
        saveUserPreset();
    }
    else if (button == openButton.get())
    {
        openUserPreset();
    }
}
