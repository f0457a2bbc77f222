// The four-slot room-correction panel.
#include "processors/KavelZPHPanelComponent2.h"

#include "app/CAppSettings.h"
#include "engine/CParamSet.h"
#include "processors/EqualiserArtwork.h"
#include "processors/FilterSlotPanelParts.h"
#include "processors/KavelZPHAudioProcessor.h"
#include "processors/RoomCorrectionArtwork.h"

using namespace FilterSlotPanel;

namespace
{
// The hover picture is passed as the address of a local image, which is valid only until this
// function returns.
void setUpSlotMarker (juce::ImageButton& button)
{
    const auto blue = RoomCorrectionArtwork::slotMarker (true);
    setUpImageButton (button, RoomCorrectionArtwork::slotMarker (false), &blue, 0.989f, blue, true);
}

// The blue picture is passed on in both cases; blueHover just decides whether the hover picture is
// blue as well or stays white.
void setUpOpenButton (juce::ImageButton& button, bool blueHover)
{
    const auto white = EqualiserArtwork::roundButton ("OPEN", juce::Colours::white);
    const auto blue = EqualiserArtwork::roundButton ("OPEN", juce::Colour (0xff60b0e0));
    setUpImageButton (button, white, blueHover ? &blue : &white, 0.989f, blue, false);
}
} // namespace

KavelZPHPanelComponent2::KavelZPHPanelComponent2()
    : KavelZPHPanelBase ("-")
{
    makeNameButton (3, 0x00ffffff, 0xff61b1e0);
    makeNameButton (2, 0x00ffffff, 0xff60b0e0);
    makeBypassSwitch();
    setUpSlotMarker (makeSlotButton (1));
    makeGainBox (4);
    makeNameButton (1, 0xff808080, 0xff61b0e1);

    gainSlider = std::make_unique<juce::Slider> (juce::String());
    setUpGainSlider (*gainSlider, "zPH Gain");
    // Registering here is what brings drags of the slider to sliderValueChanged(), which stores
    // the gain.
    gainSlider->addListener (this);
    addAndMakeVisible (*gainSlider);

    setUpSlotMarker (makeSlotButton (2));
    setUpSlotMarker (makeSlotButton (3));
    makeNameButton (4, 0x00ffffff, 0xff61b1e0);
    makeGainBox (1);
    makeGainBox (2);
    makeGainBox (3);
    setUpSlotMarker (makeSlotButton (4));

    for (int slot = 1; slot <= kNumFilterSlots; ++slot)
    {
        auto& button = openButtons[(size_t) slot - 1];
        // All four buttons carry the same name, so buttonClicked() recognises them by address. The
        // array owns them; addAndMakeVisible only links them to the panel.
        button = std::make_unique<juce::ImageButton> ("new button");
        setUpOpenButton (*button, slot == 3);
        button->addListener (this);
        addAndMakeVisible (*button);
    }

    logoImage = RoomCorrectionArtwork::logo();
    pictogramImage = RoomCorrectionArtwork::pictogram();
    productLogoImage = RoomCorrectionArtwork::productLogo();

    // Needs the slider, the open buttons and all the slot controls in place, because it runs
    // resized() straight away and that dereferences them.
    setSize (340, 340);

    // setLookAndFeel stores a plain pointer, so lookAndFeel has to stay alive for as long as the
    // buttons use it.
    for (auto& button : nameButtons)
        button->setLookAndFeel (&lookAndFeel);
}

KavelZPHPanelComponent2::~KavelZPHPanelComponent2()
{
    // No null test is needed: the constructor creates the slider and nothing here resets it.
    gainSlider->removeListener (this);
}

// All four slots are treated alike, and the preset is stored without asking whether the filter
// file exists. Slot 3, for example, lights the third marker, stores preset 2 in the parameters and
// the application settings, and shows the gain held at kSlotParamFirstGain + 2.
void KavelZPHPanelComponent2::selectSlot (int slot)
{
    if (params == nullptr || slot < 1 || slot > kNumFilterSlots)
        return;

    for (int i = 1; i <= kNumFilterSlots; ++i)
        slotButtons[(size_t) i - 1]->setToggleState (i == slot, juce::dontSendNotification);

    colourSelection (nameButtonPointers(), gainBoxPointers(), slot - 1);
    // The preset has to be written before the slider moves. The slider's delayed callback gives
    // storeSliderGain no slot number, only the parameters, so these must already name the new
    // slot.
    write (*params, kSlotParamPreset, slot - 1);
    CAppSettings::getInstance()->setZPHPreset (slot - 1);
    gainSlider->setValue ((double) read (*params, kSlotParamFirstGain + slot - 1), juce::sendNotificationAsync);
}

// Gains of slots that aren't selected leave the slider alone. The slot counts from 1 and the
// preset from 0, so a change in slot 2 moves the slider while the preset is 1.
void KavelZPHPanelComponent2::gainValueChanged (int slot, double x)
{
    if (readPreset() == slot - 1)
        gainSlider->setValue (x, juce::sendNotificationAsync);
}

// An exact match is required: 2.0 selects slot 3, while -1 or 4 select nothing.
void KavelZPHPanelComponent2::presetValueChanged (double x)
{
    for (int slot = 1; slot <= kNumFilterSlots; ++slot)
        if (x == (double) (slot - 1))
            selectSlot (slot);
}

// A click on the name or on the marker selects the slot; the file chooser opens from the slot's
// open button alone.
void KavelZPHPanelComponent2::buttonClicked (juce::Button* button)
{
    for (int slot = 1; slot <= kNumFilterSlots; ++slot)
    {
        if (button == nameButtons[(size_t) slot - 1].get() || button == slotButtons[(size_t) slot - 1].get())
            selectSlot (slot);
        else if (button == openButtons[(size_t) slot - 1].get())
            chooseFilterFile (slot - 1);
    }

    if (button == bypassSwitch.get())
        toggleBypass();
}

void KavelZPHPanelComponent2::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (params == nullptr)
        return;

    // Every slot's box stores its edits; the slider follows the selected slot.
    for (int slot = 1; slot <= kNumFilterSlots; ++slot)
    {
        auto& box = *gainBoxes[(size_t) slot - 1];

        if (source != &box)
            continue;

        // Read once, so the parameter and the slider get the same number.
        const double x = box.getValue();
        write (*params, kSlotParamFirstGain + slot - 1, x);

        // The slider then reports back through sliderValueChanged(). This settles, because setting
        // a slider to the value it already has sends no message.
        if (readPreset() == slot - 1)
            gainSlider->setValue (x, juce::sendNotificationAsync);
    }
}

// Passes the slider's gain and the four boxes on to storeSliderGain. Without a parameter set there
// is nowhere to store it, so the movement is ignored.
void KavelZPHPanelComponent2::sliderValueChanged (juce::Slider* slider)
{
    if (slider == gainSlider.get() && params != nullptr)
        storeSliderGain (*params, gainBoxPointers(), gainSlider->getValue());
}

void KavelZPHPanelComponent2::paint (juce::Graphics& g)
{
    // The editor paints black behind the panel.
    g.setColour (juce::Colours::black);
    // Proportions are kept: the 200 x 77 logo is limited by the width of its 60 x 34 area and
    // comes out about 60 x 23.
    g.drawImageWithin (logoImage, 255, 304, 60, 34, juce::RectanglePlacement::centred);
    g.setColour (juce::Colours::black);
    g.drawImage (pictogramImage, 140, 28, 45, 24, 0, 0, pictogramImage.getWidth(), pictogramImage.getHeight());
    g.setColour (juce::Colours::black);
    g.drawImageWithin (productLogoImage, 5, 308, 100, 28, juce::RectanglePlacement::centred);
}

void KavelZPHPanelComponent2::resized()
{
    // The slots form rows 40 pixels apart, with markers at y 119, 159, 199 and 239. The order of
    // the calls has no effect on the layout.
    nameButtons[2]->setBounds (59, 199, 160, 26);
    nameButtons[1]->setBounds (59, 159, 160, 26);
    bypassSwitch->setBounds (42, 30, 80, 20);
    slotButtons[0]->setBounds (20, 119, 28, 28);
    gainBoxes[3]->setBounds (227, 242, 38, 20);
    nameButtons[0]->setBounds (59, 119, 160, 26);
    gainSlider->setBounds (30, 70, 270, 21);
    slotButtons[1]->setBounds (20, 159, 28, 28);
    slotButtons[2]->setBounds (20, 199, 28, 28);
    nameButtons[3]->setBounds (59, 237, 160, 26);
    gainBoxes[0]->setBounds (227, 122, 38, 20);
    gainBoxes[1]->setBounds (227, 162, 38, 20);
    gainBoxes[2]->setBounds (227, 202, 38, 20);
    slotButtons[3]->setBounds (20, 239, 28, 28);

    // Follows the same 40-pixel step: slot 1 gives y 117 and slot 4 gives 117 + 120 = 237.
    for (int slot = 1; slot <= kNumFilterSlots; ++slot)
        openButtons[(size_t) slot - 1]->setBounds (273, 117 + 40 * (slot - 1), 32, 32);
}
