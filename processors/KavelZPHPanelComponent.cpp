// The three-slot room-correction panel.
#include "processors/KavelZPHPanelComponent.h"

#include "engine/CParamSet.h"
#include "processors/EqualiserArtwork.h"
#include "processors/FilterSlotPanelParts.h"
#include "processors/KavelLookDrawing.h"
#include "processors/KavelZPHAudioProcessor.h"
#include "processors/RoomCorrectionArtwork.h"

using namespace FilterSlotPanel;

namespace
{
// Where the controls of the fourth slot wait, out of sight and reach.
constexpr int kOffPanelX = -1170;

// Returns a caption the user can't edit, its text passed through TRANS for translation. The caller
// has to keep the pointer as well as add the label, because addAndMakeVisible doesn't take
// ownership.
std::unique_ptr<juce::Label> makePanelLabel (const juce::String& name, const juce::String& text, const juce::Font& font,
                                        juce::Justification justification, juce::uint32 colour)
{
    auto label = std::make_unique<juce::Label> (name, TRANS (text));
    label->setFont (font);
    label->setJustificationType (justification);
    label->setEditable (false, false, false);
    label->setColour (juce::Label::textColourId, juce::Colour (colour));
    label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    return label;
}

// Pairs the dark and the lit picture of one digit for a slot key. Both come from the shared image
// cache, so setting up a key again normally costs no new drawing.
void setUpKey (juce::ImageButton& button, int digit, float overOpacity)
{
    setUpImageButton (button, RoomCorrectionArtwork::numberKey (digit, false), nullptr, overOpacity,
                      RoomCorrectionArtwork::numberKey (digit, true), true);
}
} // namespace

KavelZPHPanelComponent::KavelZPHPanelComponent()
    : KavelZPHPanelBase ("click-to-set")
{
    makeNameButton (3, 0x00ffffff, 0xff61b1e0);
    makeNameButton (2, 0x00ffffff, 0xff60b0e0);
    makeBypassSwitch();

    versionLabel = makePanelLabel ({}, "1.2.0", juce::Font (10.0f, juce::Font::plain), juce::Justification::centred, 0xffeeeeee);
    addAndMakeVisible (*versionLabel);

    setUpKey (makeSlotButton (1), 1, 0.989f);
    setUpKey (makeSlotButton (3), 3, 1.0f);
    setUpKey (makeSlotButton (2), 2, 0.989f);
    // Slot 4's key gets no pictures because it is parked off the panel, but it still has to exist:
    // resized() dereferences all four slot buttons.
    makeSlotButton (4);

    slotLabel4 = makePanelLabel ("m_label", "4", KavelLook::findFont ("Helvetica Neue LT Std", juce::Font::plain, 12.0f),
                            juce::Justification::centredLeft, 0xffffffff);
    slotLabel4->setTooltip (TRANS ("Use for internet voice like Skype."));
    addAndMakeVisible (*slotLabel4);

    // The fourth box is made too, although it lies out of reach, since resized() positions it
    // without a null test.
    for (int slot = 1; slot <= kNumFilterSlots; ++slot)
        makeGainBox (slot);

    makeNameButton (1, 0xff808080, 0xff61b0e1);
    makeNameButton (4, 0x00ffffff, 0xffffffff);

    titleLabel = makePanelLabel ("m_label", "ROOM CORRECTION", KavelLook::findFont ("Helvetica Neue LT Std", juce::Font::plain, 14.0f),
                            juce::Justification::centredLeft, 0xffffffff);
    addAndMakeVisible (*titleLabel);

    // The pictures are fetched once and held here, so paint() needs no cache lookup and the cached
    // pixels stay in use while the panel lives.
    gainPlateImage = RoomCorrectionArtwork::plate (false);
    namePlateImage = RoomCorrectionArtwork::plate (true);
    pictogramImage = RoomCorrectionArtwork::pictogram();
    logoImage = RoomCorrectionArtwork::logo();

    // Must stay last. The size change calls resized() at once, and that dereferences every button,
    // box and label made above.
    setSize (340, 110);
}

KavelZPHPanelComponent::~KavelZPHPanelComponent() = default;

// Takes a slot number from 1 to 4, while the arrays, parameter offsets and the stored preset count
// from 0. A missing parameter set or a number outside the range changes nothing. Slot 4 passes the
// guard and puts keys 1 to 3 out.
void KavelZPHPanelComponent::selectSlot (int slot)
{
    if (params == nullptr || slot < 1 || slot > kNumFilterSlots)
        return;

    // Slot 4's key keeps the state its own click gave it.
    for (int i = 1; i <= 3; ++i)
        slotButtons[(size_t) i - 1]->setToggleState (i == slot, juce::dontSendNotification);

    // Slot 2, for example, goes to colourSelection as index 1. Slot 4 skips this step, so the
    // captions keep the colours they had.
    if (slot <= 3)
    {
        // The fourth name is blanked in this local array of pointers; the button itself isn't
        // touched. The four null box pointers leave the gain boxes out of the colouring as well.
        auto names = nameButtonPointers();
        names[3] = nullptr; // never recoloured
        colourSelection (names, { nullptr, nullptr, nullptr, nullptr }, slot - 1);
    }

    // By now the key and caption have changed; just the preset depends on the file. For slot 3 the
    // name is read at kSlotParamFirstName + 2, and if that file exists the preset becomes 2.
    if (namesExistingFile (read (*params, kSlotParamFirstName + slot - 1).toString()))
        write (*params, kSlotParamPreset, slot - 1);
}

// The preset counts from 0 and must match exactly: 1.0 selects slot 2, while -1, 1.5 or 3 match no
// key and leave the panel as it is.
void KavelZPHPanelComponent::presetValueChanged (double x)
{
    // Slot 4 has no key to light.
    for (int slot = 1; slot <= 3; ++slot)
        if (x == (double) (slot - 1))
            selectSlot (slot);
}

// Buttons are told apart by address. A name opens the file chooser and wants the index from 0; a
// numbered key selects and wants the slot from 1.
void KavelZPHPanelComponent::buttonClicked (juce::Button* button)
{
    for (int slot = 1; slot <= kNumFilterSlots; ++slot)
    {
        if (button == nameButtons[(size_t) slot - 1].get())
            chooseFilterFile (slot - 1);
        else if (button == slotButtons[(size_t) slot - 1].get())
            selectSlot (slot);
    }

    if (button == bypassSwitch.get())
        toggleBypass();
}

// The value is read from the box when the message arrives, so if several quick changes are merged
// into one message, the last value is the one stored. The selection plays no part: each of the
// three boxes writes its own slot's gain.
void KavelZPHPanelComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (params == nullptr)
        return;

    // The fourth box is out of reach; its messages change nothing.
    for (int slot = 1; slot <= 3; ++slot)
        if (source == gainBoxes[(size_t) slot - 1].get())
            write (*params, kSlotParamFirstGain + slot - 1, gainBoxes[(size_t) slot - 1]->getValue());
}

void KavelZPHPanelComponent::paint (juce::Graphics& g)
{
    // Fills the target exactly and ignores the picture's proportions. The opaque colour matters
    // although no black shows, because images are drawn with the alpha of the current colour.
    const auto stretched = [&g] (const juce::Image& image, int x, int y, int w, int h) {
        g.setColour (juce::Colours::black);
        g.drawImage (image, x, y, w, h, 0, 0, image.getWidth(), image.getHeight());
    };
    // Keeps the proportions and centres what is left over. The 420 x 116 name plate in a 110 x 24
    // area is limited by its height: the scale is 24 / 116, which gives about 87 x 24.
    const auto fitted = [&g] (const juce::Image& image, int x, int y, int w, int h, juce::RectanglePlacement placement) {
        g.setColour (juce::Colours::black);
        g.drawImageWithin (image, x, y, w, h, placement);
    };

    stretched (gainPlateImage, 58, 30, 45, 24);
    stretched (gainPlateImage, 173, 28, 45, 24);
    fitted (namePlateImage, 5, 63, 110, 24, juce::RectanglePlacement::centred);
    fitted (namePlateImage, 120, 63, 110, 24, juce::RectanglePlacement::centred);
    fitted (namePlateImage, 232, 63, 110, 24, juce::RectanglePlacement::centred);
    stretched (pictogramImage, 10, 90, 45, 24);
    fitted (gainPlateImage, 282, 30, 45, 24, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    fitted (logoImage, 59, 89, 45, 24, juce::RectanglePlacement::centred);
}

void KavelZPHPanelComponent::resized()
{
    // These positions belong with the plates in paint() and have to move together with them. The
    // first gain box at (63, 32), for instance, lies inside the plate drawn at (58, 30) with size
    // 45 x 24.
    nameButtons[2]->setBounds (240, 66, 95, 18);
    nameButtons[1]->setBounds (126, 66, 95, 18);
    bypassSwitch->setBounds (8, -3, 80, 20);
    versionLabel->setBounds (kOffPanelX, 42, 30, 13);
    slotButtons[0]->setBounds (13, 29, 28, 28);
    slotButtons[2]->setBounds (242, 29, 28, 28);
    slotButtons[1]->setBounds (129, 29, 28, 28);
    slotButtons[3]->setBounds (kOffPanelX, 42, 24, 24);
    slotLabel4->setBounds (kOffPanelX, 42, 20, 16);
    gainBoxes[0]->setBounds (63, 32, 38, 20);
    gainBoxes[1]->setBounds (178, 32, 38, 20);
    gainBoxes[2]->setBounds (286, 32, 38, 20);
    gainBoxes[3]->setBounds (kOffPanelX, 42, 38, 20);
    nameButtons[0]->setBounds (10, 66, 95, 18);
    nameButtons[3]->setBounds (kOffPanelX, 42, 80, 18);
    titleLabel->setBounds (116, 1, 140, 16);
}
