// The headphone panel.
#include "processors/KavelVYKEPanelComponent.h"

#include "engine/CParamSet.h"
#include "processors/EqualiserArtwork.h"
#include "processors/FilterSlotPanelParts.h"
#include "processors/KavelLookDrawing.h"
#include "processors/KavelVYKEAudioProcessor.h"
#include "processors/KavelVYKEAudioProcessorEditor.h"
#include "processors/RoomCorrectionArtwork.h"

#include <cstdio>

using namespace FilterSlotPanel;

namespace
{
// Keeps the panel's controls, the slot parameters and the processor in step. A click, a gain edit
// or a preset choice is written to the parameter set, and valueChanged brings changes of the set
// back to the controls. setup has to come first, since the handlers do no work while m_params is
// null. The processor is switched through setActiveFilter: unforced when a slot is selected,
// forced when the active slot's gain or the selected slot's file changes. Lists indexed by slot
// number tie a slot's buttons, gain box and parameters together.
constexpr const char* kPresetItems[] = { "1-Acapella_Triolon",     "2-AIX_Studio",       "3-Focal_Scala_Speakers",
                                         "4-Genelec_Recording_Studio", "5-Home_Theater", "6-Italian_Speakers",
                                         "7-Magical_Speakers",     "8-Quad_ESL_Speakers", "9-Sasha_Speakers",
                                         "10-Technicolor_Studios" };
// Must equal the number of names above: makePresetBox indexes the list up to it, and
// loadFilterForSlot accepts ids up to it.
constexpr int kNumPresetItems = 10;

std::unique_ptr<juce::TextButton> makeFilterButton (juce::Button::Listener* listener, juce::uint32 onButtonColour,
                                                    juce::uint32 offTextColour)
{
    auto button = std::make_unique<juce::TextButton> ("new button");
    button->setButtonText (TRANS ("-"));
    setUpNameButton (*button, onButtonColour, offTextColour);
    button->addListener (listener);
    return button;
}

std::unique_ptr<juce::ImageButton> makeSelector (juce::Button::Listener* listener, int highlightKind, float overOpacity)
{
    auto button = std::make_unique<juce::ImageButton> ("new button");
    const auto highlighted = RoomCorrectionArtwork::headphoneSelector (highlightKind);
    setUpImageButton (*button, RoomCorrectionArtwork::headphoneSelector (0), &highlighted, overOpacity, highlighted, true);
    button->addListener (listener);
    return button;
}

std::unique_ptr<TextBoxSlider> makeGainBox (juce::ChangeListener* listener)
{
    auto box = std::make_unique<TextBoxSlider> ("Gain");
    setUpGainBox (*box);
    box->addChangeListener (listener);
    return box;
}

std::unique_ptr<juce::ComboBox> makePresetBox (juce::ComboBox::Listener* listener)
{
    auto box = std::make_unique<juce::ComboBox> ("new combo box");
    box->setEditableText (false);
    box->setJustificationType (juce::Justification::centredLeft);
    box->setTextWhenNothingSelected ({});
    box->setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));

    // Ids start at 1 because a ComboBox id of 0 means nothing is selected. The id is also the
    // number at the front of the name, which initFilterNames relies on: "3-Focal_Scala_Speakers"
    // has index 2 and id 3.
    for (int i = 0; i < kNumPresetItems; ++i)
        box->addItem (TRANS (kPresetItems[i]), i + 1);

    box->addListener (listener);
    return box;
}
} // namespace

KavelVYKEPanelComponent::KavelVYKEPanelComponent()
{
    m_filterButton3 = makeFilterButton (this, 0x00ffffff, 0xff61b1e0);
    addAndMakeVisible (*m_filterButton3);
    m_filterButton2 = makeFilterButton (this, 0x00ffffff, 0xff60b0e0);
    addAndMakeVisible (*m_filterButton2);

    m_enableButton = std::make_unique<juce::ImageButton> ("new button");
    setUpImageButton (*m_enableButton, EqualiserArtwork::slideSwitch (false), nullptr, 1.0f, EqualiserArtwork::slideSwitch (true), true);
    m_enableButton->addListener (this);
    addAndMakeVisible (*m_enableButton);

    m_slotButton1 = makeSelector (this, 1, 0.956f);
    addAndMakeVisible (*m_slotButton1);
    m_filterGain4 = makeGainBox (this);
    addAndMakeVisible (*m_filterGain4);
    m_filterButton1 = makeFilterButton (this, 0xff808080, 0xff61b0e1);
    addAndMakeVisible (*m_filterButton1);

    m_label = std::make_unique<juce::Label> ("m_label", TRANS ("Headphone Processor"));
    m_label->setFont (KavelLook::findFont ("Helvetica Neue LT Std", juce::Font::plain, 14.0f));
    m_label->setJustificationType (juce::Justification::centredLeft);
    m_label->setEditable (false, false, false);
    m_label->setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    m_label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    m_label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    addAndMakeVisible (*m_label);

    m_gainSlider = std::make_unique<juce::Slider>();
    setUpGainSlider (*m_gainSlider, "Gain");
    m_gainSlider->addListener (this);
    addAndMakeVisible (*m_gainSlider);

    m_slotButton2 = makeSelector (this, 1, 0.989f);
    addAndMakeVisible (*m_slotButton2);
    m_slotButton3 = makeSelector (this, 1, 0.989f);
    addAndMakeVisible (*m_slotButton3);
    m_filterButton4 = makeFilterButton (this, 0x00ffffff, 0xff61b1e0);
    addAndMakeVisible (*m_filterButton4);
    m_filterGain1 = makeGainBox (this);
    addAndMakeVisible (*m_filterGain1);
    m_filterGain2 = makeGainBox (this);
    addAndMakeVisible (*m_filterGain2);
    m_filterGain3 = makeGainBox (this);
    addAndMakeVisible (*m_filterGain3);
    m_slotButton4 = makeSelector (this, 2, 0.989f);
    addAndMakeVisible (*m_slotButton4);
    m_presetBox2 = makePresetBox (this);
    addAndMakeVisible (*m_presetBox2);
    m_presetBox3 = makePresetBox (this);
    addAndMakeVisible (*m_presetBox3);
    m_presetBox4 = makePresetBox (this);
    addAndMakeVisible (*m_presetBox4);

    m_logo = RoomCorrectionArtwork::headphoneLogo();
    // Runs resized() at once, which dereferences the child controls, so they must all exist by
    // now.
    setSize (380, 340);
    m_enableButton->setToggleState (true, juce::dontSendNotification);

    for (auto* button : filterButtons())
        button->setLookAndFeel (&m_lookAndFeel);
}

KavelVYKEPanelComponent::~KavelVYKEPanelComponent()
{
    if (m_params != nullptr)
        stopFollowing (*m_params, this);

    for (auto* box : gainBoxes())
        box->removeChangeListener (this);

    // The buttons only borrow m_lookAndFeel, so they let go of it before it is destroyed.
    for (auto* button : filterButtons())
        button->setLookAndFeel (nullptr);
}

// Only names the folder and does not create it; while it is missing, loadFilterForSlot finds no
// file and changes no parameter.
juce::File KavelVYKEPanelComponent::getPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kavelworks")
        .getChildFile ("HP Presets");
}

// The index is the slot number, whatever the order of creation in the constructor; the loops over
// slots rely on this here and in the lists of text buttons and gain boxes.
std::array<juce::ImageButton*, 4> KavelVYKEPanelComponent::slotButtons() const noexcept
{
    return { m_slotButton1.get(), m_slotButton2.get(), m_slotButton3.get(), m_slotButton4.get() };
}

std::array<juce::TextButton*, 4> KavelVYKEPanelComponent::filterButtons() const noexcept
{
    return { m_filterButton1.get(), m_filterButton2.get(), m_filterButton3.get(), m_filterButton4.get() };
}

std::array<TextBoxSlider*, 4> KavelVYKEPanelComponent::gainBoxes() const noexcept
{
    return { m_filterGain1.get(), m_filterGain2.get(), m_filterGain3.get(), m_filterGain4.get() };
}

// Slot 0 has no preset box, so index 0 belongs to slot 1; hence the slot - 1 and i + 1 where this
// list is used.
std::array<juce::ComboBox*, 3> KavelVYKEPanelComponent::presetBoxes() const noexcept
{
    return { m_presetBox2.get(), m_presetBox3.get(), m_presetBox4.get() };
}

// -1 stands for no parameter set and equals no slot number, so comparisons with a slot fail.
int KavelVYKEPanelComponent::readPreset() const
{
    return m_params != nullptr ? (int) read (*m_params, kSlotParamPreset) : -1;
}

KavelVYKEAudioProcessor* KavelVYKEPanelComponent::getProcessor() const
{
    return m_editor != nullptr ? dynamic_cast<KavelVYKEAudioProcessor*> (m_editor->getAudioProcessor()) : nullptr;
}

void KavelVYKEPanelComponent::setup (KavelVYKEAudioProcessorEditor* editor, CParamSet* params)
{
    if (m_params != nullptr)
        stopFollowing (*m_params, this);

    m_editor = editor;
    m_params = params;

    if (m_params == nullptr)
        return;

    follow (*m_params, this);
    initGainBoxes();
    initFilterNames();

    const int s = readPreset();

    // A stored number outside 0 to 3 selects nothing and leaves the processor as it is.
    if (juce::isPositiveAndBelow (s, kNumFilterSlots))
    {
        slotButtons()[(size_t) s]->setToggleState (true, juce::dontSendNotification);
        selectSlot (s);
    }

    // The switch shows "on" while the processor is not bypassed.
    m_enableButton->setToggleState ((int) read (*m_params, kSlotParamBypass) == 0, juce::dontSendNotification);
}

void KavelVYKEPanelComponent::initGainBoxes()
{
    if (m_params != nullptr)
        FilterSlotPanel::initGainBoxes (*m_params, gainBoxes());
}

void KavelVYKEPanelComponent::initFilterNames()
{
    if (m_params == nullptr)
        return;

    static constexpr const char* kLines[] = { "Init Filter: %s\n", "Init Filter 2: %s\n", "Init Filter 3: %s\n",
                                              "Init Filter 4: %s\n" };

    for (int slot = 0; slot < kNumFilterSlots; ++slot)
    {
        const auto name = read (*m_params, kSlotParamFirstName + slot).toString();

        // A name without this ending leaves the button at its former text, which is "-" in a new
        // panel.
        if (! name.endsWith ("cef"))
            continue;

        std::fprintf (stderr, kLines[slot], name.toRawUTF8());
        std::fflush (stderr);
        const auto fileName = fileNamePart (name);
        filterButtons()[(size_t) slot]->setButtonText (fileName);

        if (slot == 0)
            continue;

        // The preset item whose number the file name carries; the last hit wins.
        const int lastItem = slot == 1 ? 10 : 9;
        int item = 0;

        // "3-Focal_Scala_Speakers.cef" contains "3-" and no other number with a dash, so item
        // becomes 3; with no hit it stays 0 and the box is left alone.
        for (int n = 1; n <= lastItem; ++n)
            if (fileName.contains (juce::String (n) + "-"))
                item = n;

        // Notifies later, so a new selection goes through comboBoxChanged to loadFilterForSlot
        // once setup has returned, and the slot's name parameter then becomes the path in the
        // preset folder if that file exists.
        if (item > 0)
            presetBoxes()[(size_t) slot - 1]->setSelectedId (item, juce::sendNotificationAsync);
    }
}

void KavelVYKEPanelComponent::loadFilterForSlot (int slot, int itemId)
{
    if (m_params == nullptr || slot < 1 || slot >= kNumFilterSlots || itemId < 1 || itemId > kNumPresetItems)
        return;

    // The preset boxes are filled alike, so the first one serves for any slot; id 3 is index 2.
    const auto text = m_presetBox2->getItemText (itemId - 1);
    const auto file = getPresetFolder().getChildFile (text + ".cef");
    const auto path = file.getFullPathName();
    std::fprintf (stderr, "New Filter: %s\n", path.toRawUTF8());
    std::fflush (stderr);

    // Only the file's existence counts: its contents are never read here.
    if (! file.existsAsFile())
        return;

    write (*m_params, kSlotParamFirstName + slot, text + ".cef");
    filterButtons()[(size_t) slot]->setButtonText (file.getFileName());
    std::fprintf (stderr, "New Filter: %s\n", path.toRawUTF8());
    std::fflush (stderr);
    // The full path is written last and so is what stays in the parameter; it must be there before
    // setActiveFilter, which copies the name from it.
    write (*m_params, kSlotParamFirstName + slot, path);

    // Forced, because an unforced call ignores the slot that is already active. For a slot not
    // selected the parameter is enough: selectSlot reads it later.
    if (readPreset() == slot)
        if (auto* processor = getProcessor())
            processor->setActiveFilter (slot, true);
}

void KavelVYKEPanelComponent::selectSlot (int s)
{
    if (m_params == nullptr || ! juce::isPositiveAndBelow (s, kNumFilterSlots))
        return;

    for (int i = 0; i < kNumFilterSlots; ++i)
        slotButtons()[(size_t) i]->setToggleState (i == s, juce::dontSendNotification);

    colourSelection (filterButtons(), gainBoxes(), s);
    // Stored before the slider moves: the slider's change leads to storeSliderGain, which is given
    // no slot number, only the set, the boxes and the value.
    write (*m_params, kSlotParamPreset, s);
    m_gainSlider->setValue ((double) read (*m_params, kSlotParamFirstGain + s), juce::sendNotificationAsync);

    // Without an existing file the selection moves on screen and in the parameters while the
    // processor keeps its former slot, so the selected and the active slot can differ.
    if (namesExistingFile (read (*m_params, kSlotParamFirstName + s).toString()))
        if (auto* processor = getProcessor())
            processor->setActiveFilter (s, false);
}

void KavelVYKEPanelComponent::toggleBypass()
{
    // 0 becomes true and any other number becomes false. The switch itself is set by valueChanged
    // from the parameter.
    if (m_params != nullptr)
        write (*m_params, kSlotParamBypass, (int) read (*m_params, kSlotParamBypass) == 0);
}

void KavelVYKEPanelComponent::valueChanged (juce::Value& value)
{
    if (m_params == nullptr)
        return;

    const double v = (double) value.getValue();
    const int s = readPreset();

    if (refersTo (*m_params, kSlotParamBypass, value))
        m_enableButton->setToggleState ((int) read (*m_params, kSlotParamBypass) == 0, juce::dontSendNotification);

    for (int k = 0; k < kNumFilterSlots; ++k)
    {
        if (! refersTo (*m_params, kSlotParamFirstGain + k, value))
            continue;

        gainBoxes()[(size_t) k]->setValue (v, true, false);

        if (s == k)
            m_gainSlider->setValue (v, juce::sendNotificationAsync);

        // The active slot's gain takes effect at once.
        if (auto* processor = getProcessor(); processor != nullptr && processor->getActiveSlot() == k)
            processor->setActiveFilter (k, true);
    }

    // Only an exact slot number counts: 2 selects slot 2, while 1.5 or 7 selects nothing.
    if (refersTo (*m_params, kSlotParamPreset, value))
        for (int k = 0; k < kNumFilterSlots; ++k)
            if (v == (double) k)
                selectSlot (k);
}

void KavelVYKEPanelComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (m_params == nullptr)
        return;

    // Every slot's box stores its edits; the slider follows the selected slot.
    for (int k = 0; k < kNumFilterSlots; ++k)
    {
        auto* box = gainBoxes()[(size_t) k];

        if (source != box)
            continue;

        // The processor is not called here; it gets the new gain when this write comes back
        // through valueChanged.
        write (*m_params, kSlotParamFirstGain + k, box->getValue());

        if (readPreset() == k)
            m_gainSlider->setValue (box->getValue(), juce::sendNotificationAsync);
    }
}

void KavelVYKEPanelComponent::buttonClicked (juce::Button* button)
{
    if (button == m_enableButton.get())
        toggleBypass();

    for (int k = 0; k < kNumFilterSlots; ++k)
        if (button == slotButtons()[(size_t) k] || button == filterButtons()[(size_t) k])
            selectSlot (k);
}

void KavelVYKEPanelComponent::sliderValueChanged (juce::Slider* slider)
{
    // Runs for moves made by setValue with a notification too, not just for the user's drags.
    if (slider == m_gainSlider.get() && m_params != nullptr)
        storeSliderGain (*m_params, gainBoxes(), m_gainSlider->getValue());
}

void KavelVYKEPanelComponent::comboBoxChanged (juce::ComboBox* box)
{
    const auto boxes = presetBoxes();

    // Box index 0 to 2 becomes slot 1 to 3; an id of 0, left when nothing is selected, is refused
    // by loadFilterForSlot.
    for (int i = 0; i < 3; ++i)
        if (box == boxes[(size_t) i])
            loadFilterForSlot (i + 1, box->getSelectedId());
}

void KavelVYKEPanelComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    g.drawImage (m_logo, 110, 110, 50, 50, 0, 0, m_logo.getWidth(), m_logo.getHeight());
}

void KavelVYKEPanelComponent::resized()
{
    m_filterButton3->setBounds (59, 199, 140, 26);
    m_filterButton2->setBounds (59, 159, 140, 26);
    m_enableButton->setBounds (42, 32, 80, 20);
    m_slotButton1->setBounds (20, 119, 28, 28);
    m_filterGain4->setBounds (215, 242, 38, 20);
    m_filterButton1->setBounds (62, 118, 140, 26);
    m_label->setBounds (150, 36, 145, 16);
    m_gainSlider->setBounds (30, 71, 222, 21);
    m_slotButton2->setBounds (20, 159, 28, 28);
    m_slotButton3->setBounds (20, 199, 28, 28);
    // Lies wholly left of the panel, from -469 to -329, so it cannot be seen or clicked, but it
    // stays in the slot lists that the loops index.
    m_filterButton4->setBounds (-469, 251, 140, 26);
    m_filterGain1->setBounds (256, 72, 38, 20);
    m_filterGain2->setBounds (215, 162, 38, 20);
    m_filterGain3->setBounds (215, 202, 38, 20);
    m_slotButton4->setBounds (-508, 251, 28, 28);
    // Also out of sight, yet in use: initFilterNames selects items in these boxes, and their
    // change starts loadFilterForSlot.
    m_presetBox2->setBounds (-266, 172, 28, 24);
    m_presetBox3->setBounds (-266, 212, 28, 24);
    m_presetBox4->setBounds (-266, 252, 28, 24);

    // The constructor made these two visible; hidden, they leave slot 0 to be selected through the
    // preset parameter.
    m_filterButton1->setVisible (false);
    m_slotButton1->setVisible (false);
}
