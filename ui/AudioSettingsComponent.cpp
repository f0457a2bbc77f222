// The device window's content: the device type row and the panel with the
// output device, channel pairs, buffer size and reset of that type.
#include "ui/AudioSettingsComponent.h"

#include "app/CAppSettings.h"
#include "engine/CDeviceManager.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/Prompts.h"
#include "processors/KavelLookAndFeel.h"
#include "remote/OrvaneRemoteManager.h"
#include "ui/PanelColour.h"

#include <cstdio>

namespace
{
const juce::Colour kToggleTextColour (0xfff0f8ff);
const juce::Colour kDeviceVolumeButtonColour (0xffbebebe);
const juce::Colour kResetTextColour (0xfff0f8ff);
const juce::Colour kResetButtonColour (0xffadd8e6);
const juce::Colour kResetButtonOnColour (0xff0000ff);

// This constant does double duty. It caps the height of a channel list through getBestHeight, and
// resized also takes it as the margin cut from the right of the list's row, so raising it makes
// the lists taller and narrower at once.
constexpr int kMaxListBoxHeight = 100;
constexpr int kOutputRowRightMargin = 45;
constexpr int kBufferRowRightMargin = 100;
// The comparison in applyOutputDeviceChoice is strict: a device open at 16 bits brings up the
// warning, one at exactly 24 does not.
constexpr int kMinimumBitDepth = 24;

void useApplicationLook (juce::Component& component)
{
    component.setLookAndFeel (KavelLookAndFeel::getApplicationInstance());
}

std::unique_ptr<juce::Label> makeLabel (const juce::String& text)
{
    auto label = std::make_unique<juce::Label> (juce::String(), text);
    useApplicationLook (*label);
    return label;
}

// Boxes are posted, so that a choice made in an open drop-down list returns
// before anything waits for an answer.
void postWarning (const juce::String& title, const juce::String& text)
{
    // The lambda holds its own copies of both strings, because it runs from the message loop after
    // the caller and its locals are gone.
    juce::MessageManager::callAsync ([title, text] { Prompts::showWarning (title, text); });
}

// A choice that left no device open: the player goes on on the virtual device,
// as at start-up, and the user is told which device could not be opened and what
// plays instead. A named device stays the user's choice, stored for the next
// start while the virtual one stands in. False when a device is open (nothing to
// tell).
bool fallBackAndTell (juce::AudioDeviceManager& manager, const juce::String& typeName,
                      const juce::AudioDeviceManager::AudioDeviceSetup& chosenSetup, int numOutputChannels)
{
    // An open device ends the matter here, so callers can run this after each attempt to open one
    // without checking the outcome themselves.
    if (manager.getCurrentAudioDevice() != nullptr)
        return false;

    // This refers into the caller's copy of the set-up, not the manager's, so it still names the
    // device that failed after the fallback has changed what the manager has open.
    const auto& deviceName = chosenSetup.outputDeviceName;
    const auto fellBack = fallBackToVirtualOutput (manager, numOutputChannels);

    // An empty name means that only a type was chosen, as when AudioSettingsComponent passes an
    // empty set-up. There is then no particular device to try again at the next start.
    if (deviceName.isNotEmpty())
        rememberUnopenedDeviceChoice (manager, typeName, chosenSetup);

    const auto text = describeUnopenedDevice (typeName, deviceName, manager.getCurrentAudioDevice(), "here");
    // Only the first line of the text goes to the log, while the box shows all of it. The
    // temporary strings behind the raw pointers live until fprintf returns, and the name of the
    // current device is read only when the fallback reported success.
    std::fprintf (stderr, "Orvane: %s %s\n", text.upToFirstOccurrenceOf ("\n", false, false).toRawUTF8(),
                  fellBack ? ("Playing to \"" + manager.getCurrentAudioDevice()->getName() + "\" instead.").toRawUTF8()
                           : "No device is open.");
    postWarning ("The audio device could not be opened", text);
    return true;
}

// The device in use chosen again in its list: the user takes it, also in place
// of a device of theirs that could not be opened and that it stands in for, which
// is then no longer tried (nor told of) at the next start.
void keepOpenDevice (juce::AudioDeviceManager& manager)
{
    if (manager.getCurrentAudioDevice() == nullptr)
        return;

    // Opened again as the user's own choice: the framework's record of the
    // chosen set-up otherwise still names the device read at the start.
    auto setup = manager.getAudioDeviceSetup();
    const auto outputName = setup.outputDeviceName;
    // The manager returns early when it is given the set-up it already runs with a device open.
    // Clearing the output name first makes the two calls differ, so the second one really opens
    // the device and records it as chosen.
    setup.outputDeviceName.clear();
    manager.setAudioDeviceSetup (setup, true);
    setup.outputDeviceName = outputName;
    manager.setAudioDeviceSetup (setup, true);

    forgetUnopenedDeviceChoice();
    saveAudioDeviceState (manager);
}

// Tells the remote side that the settings page is showing. Without a remote manager instance the
// call does nothing, so callers need no check. applyOutputDeviceChoice calls it both before and
// after the device is changed.
void setRemoteNavigationToSettings()
{
    if (auto* remote = OrvaneRemoteManager::getInstance())
        remote->setNavigation ("settings", {});
}

void drawRowText (juce::Graphics& g, juce::Component& owner, const juce::String& text, juce::Rectangle<int> bounds,
                  bool enabled)
{
    // The colour is looked up through the parents as well, so a list without a colour of its own
    // takes the one set further up. A channel that is off is drawn at 60 percent of that colour's
    // opacity.
    const auto colour = owner.findColour (juce::ListBox::textColourId, true).withMultipliedAlpha (enabled ? 1.0f : 0.6f);

    juce::AttributedString attributed (text);
    attributed.setColour (colour);
    // The text scales with the row: a row 20 pixels high gets a font height of 12. Wrapping is off
    // because a row has room for one line.
    attributed.setFont ((float) bounds.getHeight() * 0.6f);
    attributed.setJustification (juce::Justification::centredLeft);
    attributed.setWordWrap (juce::AttributedString::WordWrap::none);

    juce::TextLayout layout;
    layout.createLayout (attributed, (float) bounds.getWidth(), (float) bounds.getHeight());
    layout.draw (g, bounds.toFloat());
}

// Switches one channel (or pair) on or off within the limits: at the maximum, the
// first active one makes way when the new one lies after it, else the highest.
void flipBit (juce::BigInteger& channels, int index, int minNumber, int maxNumber)
{
    // The count is taken before the change. An active channel goes off only while more than
    // minNumber are on, so a click at the minimum leaves everything as it was.
    const auto numActive = channels.countNumberOfSetBits();

    if (channels[index])
    {
        if (numActive > minNumber)
            channels.setBit (index, false);
    }
    else
    {
        if (numActive >= maxNumber)
        {
            const auto firstActive = channels.findNextSetBit (0);
            // With a maximum of 2 and channels 2 and 3 on, choosing 5 clears 2 and leaves 3 and 5.
            // Choosing 0 instead clears 3, the highest, and leaves 0 and 2. Clearing before
            // setting keeps the new channel from being picked as the one to go.
            channels.clearBit (index > firstActive ? firstActive : channels.getHighestBit());
        }

        channels.setBit (index, true);
    }
}
} // namespace

//==============================================================================
void DeviceChoiceBox::showPopup()
{
    // The framework's list, with the answer taken here: the entry shown, chosen
    // again, is told too.
    auto menu = *getRootMenu();
    // The menu above is a copy, so the ticks set below belong to this one showing and the box's
    // own list stays untouched. Separators and headings carry the ID 0 and are passed over.
    const auto selectedId = getSelectedId();

    if (menu.getNumItems() > 0)
    {
        for (juce::PopupMenu::MenuItemIterator iterator (menu, true); iterator.next();)
        {
            auto& item = iterator.getItem();

            if (item.itemID != 0)
                item.isTicked = item.itemID == selectedId;
        }
    }
    else
    {
        // A disabled line with the box's own text for an empty list, so that a click still opens
        // something. Being disabled, it cannot come back as a result.
        menu.addItem (1, getTextWhenNoChoicesAvailable(), false, false);
    }

    // The base class keeps its text label private, so it is fetched as the first child. If that
    // child is not a label, the plain options in the second branch place the menu by the box
    // alone.
    auto* label = dynamic_cast<juce::Label*> (getChildComponent (0));
    auto& look = getLookAndFeel();
    menu.setLookAndFeel (&look);

    const auto options = label != nullptr ? look.getOptionsForComboBoxPopupMenu (*this, *label)
                                          : juce::PopupMenu::Options().withTargetComponent (this).withInitiallySelectedItem (selectedId);
    // The menu answers later, and the box may be gone by then, for example when its panel was
    // rebuilt while the list was open. The safe pointer turns null in that case and the answer is
    // dropped.
    juce::Component::SafePointer<DeviceChoiceBox> box (this);

    menu.showMenuAsync (options, [box] (int result)
                        {
                            if (box == nullptr)
                                return;

                            // The base class marks the box as having an open list. Clearing that
                            // comes first, before any early return, so that a dismissed menu also
                            // leaves the box ready to open again.
                            box->hidePopup();

                            if (result == 0)
                                return;

                            // Selecting the ID already shown would notify nobody, so this case
                            // goes to onChosenAgain. A different ID goes through setSelectedId,
                            // which informs the listeners and so leads to their comboBoxChanged.
                            if (result == box->getSelectedId())
                            {
                                if (box->onChosenAgain)
                                    box->onChosenAgain();
                            }
                            else
                            {
                                box->setSelectedId (result);
                            }
                        });
}

//==============================================================================
AudioDeviceSettingsPanel::ChannelSelectorListBox::ChannelSelectorListBox (const DeviceSetupDetails& setup, BoxType type,
                                                                          const juce::String& noItemsText)
    : juce::ListBox ({}, nullptr), m_setup (setup), m_type (type), m_noItemsMessage (noItemsText)
{
    refresh();
    setModel (this);
    setOutlineThickness (1);
}

// Reads the channel names of the open device anew and, in pair mode, folds each two neighbours
// into one row. With no device the list is empty and paint shows the message instead. Row numbers
// are therefore pair numbers in pair mode, which isRowEnabled and flipEnablement rely on.
void AudioDeviceSettingsPanel::ChannelSelectorListBox::refresh()
{
    m_items.clear();

    if (auto* device = m_setup.manager->getCurrentAudioDevice())
    {
        m_items = m_type == audioInputType ? device->getInputChannelNames() : device->getOutputChannelNames();

        if (m_setup.useStereoPairs)
        {
            juce::StringArray pairs;

            // With an odd number of channels the last one has no partner and gets a row under its
            // own name: five channels give three rows.
            for (int i = 0; i < m_items.size(); i += 2)
                pairs.add (i + 1 < m_items.size() ? getNameForChannelPair (m_items[i], m_items[i + 1]) : m_items[i].trim());

            m_items = pairs;
        }
    }

    updateContent();
    repaint();
}

// Joins two channel names and leaves out of the second the beginning they share. "Out 1" and "Out
// 2" share "Out " and become "Out 1 + 2", while "Left" and "Right" share nothing and become "Left
// + Right".
juce::String AudioDeviceSettingsPanel::ChannelSelectorListBox::getNameForChannelPair (const juce::String& name1,
                                                                                      const juce::String& name2)
{
    juce::String commonBit;

    // The loop ends with the longest shared beginning that is shorter than the whole first name,
    // compared without regard to case.
    for (int j = 0; j < name1.length(); ++j)
        if (name1.substring (0, j).equalsIgnoreCase (name2.substring (0, j)))
            commonBit = name1.substring (0, j);

    // Split only at a blank, so that "Out 11" and "Out 12" do not become "Out 11 + 2".
    while (commonBit.isNotEmpty() && ! juce::CharacterFunctions::isWhitespace (commonBit.getLastCharacter()))
        commonBit = commonBit.dropLastCharacters (1);

    return name1.trim() + " + " + name2.substring (commonBit.length()).trim();
}

// Asks the manager for its current set-up on each call instead of keeping a copy, so the ticks
// show what is in force. A pair counts as on when either of its two channels is on: row 1 looks at
// channels 2 and 3.
bool AudioDeviceSettingsPanel::ChannelSelectorListBox::isRowEnabled (int row) const
{
    const auto config = m_setup.manager->getAudioDeviceSetup();
    const auto& channels = m_type == audioInputType ? config.inputChannels : config.outputChannels;

    if (m_setup.useStereoPairs)
        return channels[row * 2] || channels[row * 2 + 1];

    return channels[row];
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::paintListBoxItem (int row, juce::Graphics& g, int width, int height,
                                                                         bool rowIsSelected)
{
    // The base list may ask for rows past the last item in order to paint the empty area below it,
    // so the index is checked before use.
    if (! juce::isPositiveAndBelow (row, m_items.size()))
        return;

    if (rowIsSelected)
        g.fillAll (findColour (juce::TextEditor::highlightColourId).withMultipliedAlpha (0.3f));

    const auto enabled = isRowEnabled (row);
    const auto x = getTickX();
    // The tick box is three quarters of the row height and ends at the tick column's right edge.
    // The text starts 5 pixels after that edge, which keeps the two apart.
    const auto tickW = (float) height * 0.75f;

    getLookAndFeel().drawTickBox (g, *this, (float) x - tickW, ((float) height - tickW) * 0.5f, tickW, tickW, enabled, true,
                                  true, false);
    drawRowText (g, *this, m_items[row], { x + 5, 0, width - x - 5, height }, enabled);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    selectRow (row);

    // Only a click left of the text switches the channel. A click on the name just selects the
    // row, so the device is not reopened by accident.
    if (e.x < getTickX())
        flipEnablement (row);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::paint (juce::Graphics& g)
{
    juce::ListBox::paint (g);

    if (m_items.isEmpty())
    {
        g.setColour (juce::Colours::grey);
        g.setFont (13.0f);
        g.drawText (m_noItemsMessage, 0, 0, getWidth(), getHeight() / 2, juce::Justification::centred, true);
    }
}

// Height for the current rows, held between two rows and what fits in maxHeight, plus the outline
// at top and bottom. With rows of 22 pixels and a limit of 100, at most four rows count, giving 4
// * 22 + 2 = 90; further rows are reached by scrolling.
int AudioDeviceSettingsPanel::ChannelSelectorListBox::getBestHeight (int maxHeight)
{
    return getRowHeight() * juce::jlimit (2, juce::jmax (2, maxHeight / getRowHeight()), getNumRows())
         + getOutlineThickness() * 2;
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::flipEnablement (int row)
{
    if (! juce::isPositiveAndBelow (row, m_items.size()))
        return;

    // This is a copy of the manager's set-up, and "original" refers into that copy. Nothing takes
    // effect until the copy is handed back at the end.
    auto config = m_setup.manager->getAudioDeviceSetup();
    const auto isInput = m_type == audioInputType;
    auto& original = isInput ? config.inputChannels : config.outputChannels;
    const auto minNumber = isInput ? m_setup.minNumInputChannels : m_setup.minNumOutputChannels;
    const auto maxNumber = isInput ? m_setup.maxNumInputChannels : m_setup.maxNumOutputChannels;

    // While a default flag is set, the manager picks the channels itself and ignores the mask, so
    // the flag must be off for the user's choice to count.
    if (isInput)
        config.useDefaultInputChannels = false;
    else
        config.useDefaultOutputChannels = false;

    if (m_setup.useStereoPairs)
    {
        juce::BigInteger pairs;

        // The channel mask is folded into one bit per pair, changed by flipBit, then unfolded.
        // With channels 0 and 1 on and a maximum of 2, one pair is allowed. Clicking row 1 moves
        // the bit from pair 0 to pair 1, which turns channels 2 and 3 on. Both loops must cover
        // the same 256 channels.
        for (int i = 0; i < 256; i += 2)
            pairs.setBit (i / 2, original[i] || original[i + 1]);

        flipBit (pairs, row, minNumber / 2, maxNumber / 2);

        for (int i = 0; i < 256; ++i)
            original.setBit (i, pairs[i / 2]);
    }
    else
    {
        flipBit (original, row, minNumber, maxNumber);
    }

    m_setup.manager->setAudioDeviceSetup (config, true);
}

//==============================================================================
AudioDeviceSettingsPanel::AudioDeviceSettingsPanel (juce::AudioIODeviceType& type, const DeviceSetupDetails& setup)
    : m_type (type), m_setup (setup)
{
    // A device type has to be scanned before it can be asked for names, which addNamesToDeviceBox
    // does. No controls are made here: the owner first adds the panel to itself and then calls
    // updateAllControls, since the layout needs that parent.
    m_type.scanForDevices();
    m_setup.manager->addChangeListener (this);
}

AudioDeviceSettingsPanel::~AudioDeviceSettingsPanel()
{
    // The listener goes first, so no change message reaches a panel that is being taken down. The
    // state is then stored once more, if a device is still open.
    m_setup.manager->removeChangeListener (this);
    saveDeviceState();

    // The labels are attached to the controls; they go first.
    m_outputDeviceLabel.reset();
    m_bufferSizeLabel.reset();
    m_inputChanLabel.reset();
    m_outputChanLabel.reset();
}

juce::String AudioDeviceSettingsPanel::getAdviceText()
{
    return juce::String ("\n \n \n \n \n-----------------------------------") + "\nFor best sound:"
         + "\n   ALSA (Exclusive Mode)" + "\n   ALSA not Recommended" + "\n   JACK  not Recommended"
         + "\n   Virtual Output plays no sound" + "\n   Set None for Input" + "\n   Set 1024/512 buffer size if available"
         + "\n   MQA DAC sets DSP Bypass/Passthrough";
}

void AudioDeviceSettingsPanel::saveDeviceState()
{
    // A closed device (a reset closes it before it reopens; the shutdown closes
    // it before the window goes) has nothing to store, and storing would reopen it.
    if (m_setup.manager->getCurrentAudioDevice() != nullptr)
        saveAudioDeviceState (*m_setup.manager);
}

// Brings the controls in line with the open device. They are created on first need and otherwise
// refilled, and those that need a device are removed when none is open. The order matters little
// between the four updates, but the layout at the end must follow them, as it depends on which
// controls exist.
void AudioDeviceSettingsPanel::updateAllControls()
{
    updateOutputsComboBox();
    updateExclusiveModeButton();
    updateResetButton();
    updateDeviceVolumeButton();

    if (auto* device = m_setup.manager->getCurrentAudioDevice())
    {
        const auto updateList = [this] (std::unique_ptr<ChannelSelectorListBox>& list, std::unique_ptr<juce::Label>& label,
                                        ChannelSelectorListBox::BoxType type, int minChannels, int maxChannels,
                                        int numChannels, const juce::String& noItemsText, const juce::String& labelText)
        {
            // A list is offered only if there is something to choose. With a minimum of 2 a stereo
            // device gets none, because both channels must be on anyway, while a device with 4
            // channels gets one.
            if (maxChannels >= 1 && minChannels < numChannels)
            {
                if (list == nullptr)
                {
                    list = std::make_unique<ChannelSelectorListBox> (m_setup, type, noItemsText);
                    addAndMakeVisible (*list);
                    label = makeLabel (labelText);
                    label->setJustificationType (juce::Justification::centredRight);
                    label->attachToComponent (list.get(), true);
                }

                list->refresh();
            }
            else
            {
                // The label is attached to the list, so it is removed before it, as in the
                // destructor.
                label.reset();
                list.reset();
            }
        };

        updateList (m_outputChanList, m_outputChanLabel, ChannelSelectorListBox::audioOutputType,
                    m_setup.minNumOutputChannels, m_setup.maxNumOutputChannels, device->getOutputChannelNames().size(),
                    "(no audio output channels found)", "Output channels:");
        updateList (m_inputChanList, m_inputChanLabel, ChannelSelectorListBox::audioInputType, m_setup.minNumInputChannels,
                    m_setup.maxNumInputChannels, device->getInputChannelNames().size(), "(no audio input channels found)",
                    "Input channels:");
        updateBufferSizeComboBox (*device);
    }
    else
    {
        // Channels of a device that is not open cannot be chosen.
        m_outputChanLabel.reset();
        m_outputChanList.reset();
        m_inputChanLabel.reset();
        m_inputChanList.reset();
        m_bufferSizeLabel.reset();
        m_adviceLabel.reset();
        m_bufferSizeDropDown.reset();

        if (m_outputDeviceDropDown != nullptr)
            m_outputDeviceDropDown->setSelectedId (-1, juce::dontSendNotification);
    }

    sendLookAndFeelChange();
    resized();
    setSize (getWidth(), getLowestY() + 4);
}

void AudioDeviceSettingsPanel::updateOutputsComboBox()
{
    // A type whose devices serve both directions needs this box even if no outputs are wanted,
    // because it is then the only place to choose the device. Its label reads "Device:" in that
    // case.
    if (m_setup.maxNumOutputChannels > 0 || ! m_type.hasSeparateInputsAndOutputs())
    {
        if (m_outputDeviceDropDown == nullptr)
        {
            m_outputDeviceDropDown = std::make_unique<DeviceChoiceBox>();
            m_outputDeviceDropDown->addListener (this);
            m_outputDeviceDropDown->onChosenAgain = [this] { keepOpenDevice (*m_setup.manager); };
            addAndMakeVisible (*m_outputDeviceDropDown);

            m_outputDeviceLabel = makeLabel (m_type.hasSeparateInputsAndOutputs() ? "Output:" : "Device:");
            m_outputDeviceLabel->attachToComponent (m_outputDeviceDropDown.get(), true);

            if (m_setup.maxNumOutputChannels > 0)
            {
                // No test tone is offered; the button only keeps its place.
                m_testButton = std::make_unique<juce::TextButton> ("Test", "Test");
                addChildComponent (*m_testButton);
                m_testButton->addListener (this);
            }
        }

        // The names are read again on each update while the box itself is kept, so its listener is
        // registered once.
        addNamesToDeviceBox (*m_outputDeviceDropDown, false);
    }

    showCorrectDeviceName (m_outputDeviceDropDown.get(), false);
}

void AudioDeviceSettingsPanel::addNamesToDeviceBox (juce::ComboBox& combo, bool isInputs)
{
    const auto names = m_type.getDeviceNames (isInputs);

    combo.clear (juce::dontSendNotification);

    // Item IDs are the device index plus one, because a combo box reserves 0 for "nothing
    // selected". showCorrectDeviceName uses the same offset, so the two must change together.
    for (int i = 0; i < names.size(); ++i)
        combo.addItem (names[i], i + 1);

    combo.setSelectedId (-1, juce::dontSendNotification);
}

void AudioDeviceSettingsPanel::showCorrectDeviceName (juce::ComboBox* box, bool isInput)
{
    if (box == nullptr)
        return;

    const auto index = m_type.getIndexOfDevice (m_setup.manager->getCurrentAudioDevice(), isInput);
    // Quiet on purpose: this only shows the device in use. A notification would reach
    // comboBoxChanged as if the user had chosen it, and the device would be opened again.
    box->setSelectedId (index < 0 ? -1 : index + 1, juce::dontSendNotification);

    if (m_testButton != nullptr && ! isInput)
        m_testButton->setEnabled (index >= 0);
}

void AudioDeviceSettingsPanel::updateBufferSizeComboBox (juce::AudioIODevice& device)
{
    if (m_bufferSizeDropDown != nullptr)
    {
        // Cleared quietly: the size selected again below is no choice of the user's.
        m_bufferSizeDropDown->clear (juce::dontSendNotification);
        m_bufferSizeDropDown->removeListener (this);
    }
    else
    {
        m_bufferSizeDropDown = std::make_unique<juce::ComboBox>();
        addAndMakeVisible (*m_bufferSizeDropDown);
        m_bufferSizeLabel = makeLabel ("Buffer size:");
        m_bufferSizeLabel->attachToComponent (m_bufferSizeDropDown.get(), true);

        // Small enough for all its lines to fit the rows it is given.
        m_adviceLabel = makeLabel (getAdviceText());
        m_adviceLabel->setFont (juce::Font (13.0f));
        addAndMakeVisible (*m_adviceLabel);
    }

    auto rate = device.getCurrentSampleRate();

    if (rate == 0.0)
        rate = 48000.0;

    // The size itself is the item's ID, so comboBoxChanged gets the chosen size straight from
    // getSelectedId, with no table to keep in step.
    for (auto size : device.getAvailableBufferSizes())
        m_bufferSizeDropDown->addItem (juce::String (size) + " samples (" + juce::String (size * 1000.0 / rate, 1) + " ms)",
                                       size);

    m_bufferSizeDropDown->setSelectedId (device.getCurrentBufferSizeSamples(), juce::dontSendNotification);
    // The listener joins only after the box is filled and the current size selected. It was taken
    // off above for a box that already existed.
    m_bufferSizeDropDown->addListener (this);
}

void AudioDeviceSettingsPanel::updateResetButton()
{
    // The button exists only while a device is open, and updateAllControls calls this on each
    // change, so it goes and returns with the device.
    if (m_setup.manager->getCurrentAudioDevice() == nullptr)
    {
        m_resetDeviceButton.reset();
        return;
    }

    if (m_resetDeviceButton == nullptr)
    {
        m_resetDeviceButton = std::make_unique<juce::TextButton> (
            "Click to Reset device", "Resets the audio interface - Use as needed after changing a device's properties");
        addAndMakeVisible (*m_resetDeviceButton);
        m_resetDeviceButton->addListener (this);
        useApplicationLook (*m_resetDeviceButton);
        m_resetDeviceButton->setColour (juce::TextButton::textColourOffId, kResetTextColour);
        m_resetDeviceButton->setColour (juce::TextButton::textColourOnId, kResetTextColour);
        m_resetDeviceButton->setColour (juce::TextButton::buttonColourId, kResetButtonColour);
        m_resetDeviceButton->setColour (juce::TextButton::buttonOnColourId, kResetButtonOnColour);
    }

    resized();
}

void AudioDeviceSettingsPanel::updateToggle (std::unique_ptr<juce::ToggleButton>& toggle, const juce::String& text,
                                             const juce::String& tooltip, bool state)
{
    if (m_setup.manager->getCurrentAudioDevice() == nullptr)
    {
        toggle.reset();
        return;
    }

    if (toggle == nullptr)
    {
        // Laid out, but never shown: the settings they stand for are not chosen here.
        toggle = std::make_unique<juce::ToggleButton> (text);
        toggle->setTooltip (tooltip);
        addChildComponent (*toggle);
        toggle->addListener (this);
        useApplicationLook (*toggle);
        toggle->setColour (juce::ToggleButton::textColourId, kToggleTextColour);
    }

    toggle->setToggleState (state, juce::dontSendNotification);
    resized();
}

void AudioDeviceSettingsPanel::updateExclusiveModeButton()
{
    updateToggle (m_exclusiveModeButton, "Exclusive Access", "Exclusive mode access on Device",
                  CAppSettings::getInstance()->getExclusiveMode());
}

void AudioDeviceSettingsPanel::updateDeviceVolumeButton()
{
    updateToggle (m_deviceVolumeButton, "Use Device Volume", "Use Volume on Device (if available)",
                  CAppSettings::getInstance()->getDeviceVolume());

    if (m_deviceVolumeButton != nullptr)
        m_deviceVolumeButton->setColour (juce::TextButton::buttonColourId, kDeviceVolumeButtonColour);
}

void AudioDeviceSettingsPanel::applyOutputDeviceChoice (juce::AudioDeviceManager::AudioDeviceSetup& config,
                                                         juce::String& error)
{
    config.outputDeviceName = m_outputDeviceDropDown->getSelectedId() < 0 ? juce::String()
                                                                          : m_outputDeviceDropDown->getText();
    setRemoteNavigationToSettings();

    // A type that opens one device for both directions expects the same name on both sides.
    if (! m_type.hasSeparateInputsAndOutputs())
        config.inputDeviceName = config.outputDeviceName;

    // The channel mask in config belongs to the previous device. Going back to the defaults keeps
    // a choice such as channels 6 and 7 from being carried to a device that may not have them.
    config.useDefaultOutputChannels = true;
    error = m_setup.manager->setAudioDeviceSetup (config, true);

    if (auto* device = m_setup.manager->getCurrentAudioDevice(); device != nullptr && device->getCurrentBitDepth() < kMinimumBitDepth)
        postWarning ("Bit Depth set to less than 24 bits.", "Recommend changing in Audio MIDI Setup.");

    if (CAppSettings::getInstance()->getDeviceVolume())
    {
        // The output stage follows the device's own volume, in the device's steps.
        const auto percent = (int) (getSystemVolume() * getVolumeStepCount());

        if (auto* remote = OrvaneRemoteManager::getInstance())
            remote->setOutputVolumePercent (&percent);
    }

    // Opening may have failed or ended on something else, so the box is set back to what the
    // manager really has open.
    showCorrectDeviceName (m_outputDeviceDropDown.get(), false);
    updateExclusiveModeButton();
    resized();
    setRemoteNavigationToSettings();
}

void AudioDeviceSettingsPanel::comboBoxChanged (juce::ComboBox* box)
{
    if (box == nullptr)
        return;

    // One copy serves the whole call. The branch taken writes the user's choice into it, and
    // fallBackAndTell then uses it to name and remember the device, whatever the manager's own
    // set-up says by then.
    auto config = m_setup.manager->getAudioDeviceSetup();
    juce::String error;

    if (box == m_outputDeviceDropDown.get())
    {
        applyOutputDeviceChoice (config, error);
    }
    else if (box == m_bufferSizeDropDown.get())
    {
        const auto size = m_bufferSizeDropDown->getSelectedId();

        // Choosing the size already in use would gain nothing, and a call to the manager can
        // interrupt playback, so it is skipped.
        if (size > 0 && size != config.bufferSize)
        {
            config.bufferSize = size;
            error = m_setup.manager->setAudioDeviceSetup (config, true);
        }
    }

    // If no device is open, the user has now been told in full, and the return keeps the general
    // error box below from following. That box is for the case where a device is open although the
    // call reported an error.
    if (fallBackAndTell (*m_setup.manager, m_type.getTypeName(), config, m_setup.maxNumOutputChannels))
        return;

    // A device the user chose opened: an earlier choice that did not is dropped.
    if (box == m_outputDeviceDropDown.get() && error.isEmpty())
        forgetUnopenedDeviceChoice();

    // The framework's own text names the driver call that failed; the user is told
    // what to do instead.
    if (error.isNotEmpty())
        postWarning ("Error when trying to open audio device.", "Check if device is being used in another application");
}

void AudioDeviceSettingsPanel::buttonClicked (juce::Button* button)
{
    if (button != nullptr && button == m_resetDeviceButton.get())
    {
        // Taken before closing, so that the device can still be named and remembered if it does
        // not open again.
        const auto setup = m_setup.manager->getAudioDeviceSetup();
        m_setup.manager->closeAudioDevice();
        m_setup.manager->restartLastAudioDevice();
        fallBackAndTell (*m_setup.manager, m_type.getTypeName(), setup, m_setup.maxNumOutputChannels);
    }
}

void AudioDeviceSettingsPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only storing happens here. The controls are refreshed by AudioSettingsComponent, which
    // listens to the same manager and calls updateAllControls on the panel.
    saveDeviceState();
}

int AudioDeviceSettingsPanel::getLowestY() const
{
    // Hidden children count too, so the button and toggles that are never shown still take part in
    // the result.
    int y = 0;

    for (auto* child : getChildren())
        y = juce::jmax (y, child->getBottom());

    return y;
}

void AudioDeviceSettingsPanel::resized()
{
    auto* parent = findParentComponentOfClass<AudioSettingsComponent>();

    // Row height comes from the enclosing component. Before the panel has been added to it there
    // is nothing to lay out by, so early calls end here.
    if (parent == nullptr)
        return;

    const auto h = parent->getItemHeight();
    const auto space = h / 4;
    // The rectangle is a column that is used up from the top, and its height of 3000 only has to
    // exceed what the rows need. The 35 percent to its left hold the labels.
    juce::Rectangle<int> r (proportionOfWidth (0.35f), 0, proportionOfWidth (0.6f), 3000);

    r.removeFromTop (space);

    if (m_outputDeviceDropDown != nullptr)
    {
        auto row = r.removeFromTop (h);

        if (m_testButton != nullptr)
        {
            m_testButton->changeWidthToFitText (h);
            m_testButton->setBounds (row.removeFromRight (m_testButton->getWidth()));
            row.removeFromRight (space);
        }

        row.removeFromRight (kOutputRowRightMargin);
        m_outputDeviceDropDown->setBounds (row);
        r.removeFromTop (space);
    }

    for (auto [list, label] : { std::pair { m_outputChanList.get(), m_outputChanLabel.get() },
                                std::pair { m_inputChanList.get(), m_inputChanLabel.get() } })
    {
        if (list == nullptr)
            continue;

        auto row = r.removeFromTop (list->getBestHeight (kMaxListBoxHeight));
        row.removeFromRight (kMaxListBoxHeight);
        list->setBounds (row);

        // An attached label places itself whenever its control moves, so this must come after the
        // list's setBounds or it would be overwritten. It centres the label on the list and gives
        // it the whole left column.
        if (label != nullptr)
            label->setBounds (0, list->getBounds().getCentreY() - h / 2, r.getX(), h);

        r.removeFromTop (space);
    }

    r.removeFromTop (space * 2);

    if (m_bufferSizeDropDown != nullptr)
    {
        auto row = r.removeFromTop (h);
        row.removeFromRight (kBufferRowRightMargin);
        m_bufferSizeDropDown->setBounds (row);

        if (m_adviceLabel != nullptr)
            m_adviceLabel->setBounds (r.removeFromTop (space + 5 * h));
    }

    r.removeFromTop (space);

    if (m_resetDeviceButton != nullptr || m_exclusiveModeButton != nullptr || m_deviceVolumeButton != nullptr)
    {
        // Two rows are reserved for the reset button, which uses the upper part of the first. The
        // toggles below take their rows from what remains under this block, not from the block
        // itself.
        auto block = r.removeFromTop (2 * h);

        if (m_resetDeviceButton != nullptr)
        {
            m_resetDeviceButton->changeWidthToFitText (h);
            m_resetDeviceButton->setBounds (block.removeFromLeft (m_resetDeviceButton->getWidth()));
        }

        // The toggles keep their rows although they stay hidden.
        for (auto* toggle : { m_deviceVolumeButton.get(), m_exclusiveModeButton.get() })
        {
            if (toggle == nullptr)
                continue;

            toggle->setBounds (r.removeFromTop (h));
            toggle->changeWidthToFitText();
            r.removeFromTop (space);
            toggle->setVisible (false);
        }

        r.removeFromTop (space);
    }

    // The height is where the rows ended, and it does not depend on the height before. The further
    // call of resized that a new size triggers therefore arrives at the same value and goes no
    // deeper.
    setSize (getWidth(), r.getY());
}

//==============================================================================
AudioSettingsComponent::AudioSettingsComponent (juce::AudioDeviceManager& deviceManager) : m_deviceManager (deviceManager)
{
    setName ("Device Settings");
    const auto& types = m_deviceManager.getAvailableDeviceTypes();

    // With a single type there is nothing to choose, so no box is made and updateAllControls takes
    // the type at index 0.
    if (types.size() > 1)
    {
        m_deviceTypeDropDown = std::make_unique<DeviceChoiceBox>();
        m_deviceTypeDropDown->onChosenAgain = [this] { keepOpenDevice (m_deviceManager); };

        for (int i = 0; i < types.size(); ++i)
            m_deviceTypeDropDown->addItem (types.getUnchecked (i)->getTypeName(), i + 1);

        addAndMakeVisible (*m_deviceTypeDropDown);
        m_deviceTypeDropDown->addListener (this);

        m_deviceTypeDropDownLabel = makeLabel ("Audio device type:");
        m_deviceTypeDropDownLabel->setJustificationType (juce::Justification::centredRight);
        m_deviceTypeDropDownLabel->attachToComponent (m_deviceTypeDropDown.get(), true);
    }

    // Registered last, just before the first update, when the type box that the callback works
    // with is in place.
    m_deviceManager.addChangeListener (this);
    updateAllControls();
}

AudioSettingsComponent::~AudioSettingsComponent()
{
    m_deviceManager.removeChangeListener (this);
    // m_currentPanel only points at the panel that m_audioDeviceSettingsComp owns, so it is
    // cleared before the owner lets go. The same order is kept wherever the panel is replaced.
    m_currentPanel = nullptr;
    m_audioDeviceSettingsComp.reset();
    m_deviceTypeDropDownLabel.reset();
}

void AudioSettingsComponent::updateAllControls()
{
    // Setting the text also selects the item of that name, and the index further down is read from
    // that selection, so this has to come first. It is quiet, since nothing was chosen by the
    // user.
    if (m_deviceTypeDropDown != nullptr)
        m_deviceTypeDropDown->setText (m_deviceManager.getCurrentAudioDeviceType(), juce::dontSendNotification);

    // A panel holds a reference to one device type for its whole life, so a change of type needs a
    // new panel. For the same type the existing one is kept and only updated.
    if (m_audioDeviceSettingsComp == nullptr || m_audioDeviceSettingsCompType != m_deviceManager.getCurrentAudioDeviceType())
    {
        m_audioDeviceSettingsCompType = m_deviceManager.getCurrentAudioDeviceType();
        m_currentPanel = nullptr;
        m_audioDeviceSettingsComp.reset();

        const auto index = m_deviceTypeDropDown != nullptr ? m_deviceTypeDropDown->getSelectedId() - 1 : 0;

        // An index out of range gives null here, for instance -1 when the current type matches no
        // item. In that case no panel is shown.
        if (auto* type = m_deviceManager.getAvailableDeviceTypes()[index])
        {
            const DeviceSetupDetails details { &m_deviceManager, m_minInputChannels, m_maxInputChannels,
                                               m_minOutputChannels, m_maxOutputChannels, m_showChannelsAsStereoPairs };
            m_audioDeviceSettingsComp = std::make_unique<AudioDeviceSettingsPanel> (*type, details);
            addAndMakeVisible (*m_audioDeviceSettingsComp);
            m_currentPanel = m_audioDeviceSettingsComp.get();
            m_currentPanel->updateAllControls();
        }
    }

    if (m_currentPanel != nullptr)
        m_currentPanel->updateAllControls();

    resized();
    // Rows move when the panel changes; the space between them is painted anew
    // too (a closing drop-down list left its picture there).
    repaint();
}

void AudioSettingsComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == nullptr || box != m_deviceTypeDropDown.get())
        return;

    if (auto* type = m_deviceManager.getAvailableDeviceTypes()[box->getSelectedId() - 1])
    {
        // The old panel goes before the type changes, so its destructor stores the state while the
        // previous device is still open, and no control for the old type is left during the
        // switch.
        m_currentPanel = nullptr;
        m_audioDeviceSettingsComp.reset();
        m_deviceManager.setCurrentAudioDeviceType (type->getTypeName(), true);
        // The empty set-up says that no device was named, so nothing is remembered for the next
        // start.
        fallBackAndTell (m_deviceManager, type->getTypeName(), {}, m_maxOutputChannels);
        // Runs after any fallback, so that the box and the new panel show the type the manager
        // ended on, which need not be the one picked.
        updateAllControls();
    }
}

void AudioSettingsComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateAllControls();
}

void AudioSettingsComponent::resized()
{
    const auto width = getWidth();
    const auto space = m_itemHeight / 4;
    juce::Rectangle<int> r (proportionOfWidth (0.35f), 15, proportionOfWidth (0.6f), 3000);

    if (m_deviceTypeDropDown != nullptr)
    {
        m_deviceTypeDropDown->setBounds (r.removeFromTop (m_itemHeight));
        r.removeFromTop (space * 3);
    }

    if (m_audioDeviceSettingsComp != nullptr)
    {
        // The panel works out its own height in resized, so that runs first and getHeight is read
        // afterwards. It is given the full width from x 0 because it applies the same 35 and 60
        // percent itself, which lines its rows up with the type box.
        m_audioDeviceSettingsComp->resized();
        m_audioDeviceSettingsComp->setBounds (r.removeFromTop (m_audioDeviceSettingsComp->getHeight()).withX (0).withWidth (width));
        r.removeFromTop (space);
    }
}

void AudioSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (kPanelColour);
}
