// The pairing panel: each connected remote by name with its own Disconnect, and
// the code field of the remote that waits to pair. The user types the code the
// phone shows into that field, which has the keyboard focus; Return (or a fourth
// typed character) pairs it. The field starts empty for each pairing: the code
// the remote sent is never filled in for the user, or any device on the network
// could pair with a press of Return.
#include "ui/OFPPairingComponent.h"

#include "app/CAppSettings.h"
#include "remote/OrvaneRemoteManager.h"
#include "ui/OFLMainComponent.h"
#include "ui/PanelColour.h"

#include <vector>

namespace
{
const juce::Colour kStatusColour (0xff60b0e1);
constexpr int kCodeLength = 4;
constexpr const char* kConnectedText = "Click on Disconnect to close connection";
constexpr const char* kLaunchRemoteText = "Enable and Launch Remote after Orvane";
constexpr const char* kTypeCodeText = "Launch Remote after Orvane, then type here the code it shows.";

void styleLabel (juce::Label& label)
{
    label.setFont (juce::Font (15.0f, juce::Font::plain));
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, kStatusColour);
}

enum class Art
{
    pair,
    disconnect,
    back
};

// The program's own button art: a round button with a sign, light or pressed.
juce::Image drawArt (Art art, bool pressed)
{
    juce::Image image (juce::Image::ARGB, 64, 64, true);
    juce::Graphics g (image);
    const auto circle = juce::Rectangle<float> (4.0f, 4.0f, 56.0f, 56.0f);
    g.setColour (pressed ? juce::Colour (0xff3d7fa6) : juce::Colour (0xff60b0e1));
    g.fillEllipse (circle);
    g.setColour (juce::Colours::white);
    juce::Path sign;

    switch (art)
    {
        case Art::pair:
            sign.startNewSubPath (20.0f, 33.0f);
            sign.lineTo (29.0f, 42.0f);
            sign.lineTo (45.0f, 23.0f);
            break;
        case Art::disconnect:
            sign.startNewSubPath (22.0f, 22.0f);
            sign.lineTo (42.0f, 42.0f);
            sign.startNewSubPath (42.0f, 22.0f);
            sign.lineTo (22.0f, 42.0f);
            break;
        case Art::back:
            sign.startNewSubPath (38.0f, 20.0f);
            sign.lineTo (26.0f, 32.0f);
            sign.lineTo (38.0f, 44.0f);
            break;
    }

    g.strokePath (sign, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}

void setArt (juce::ImageButton& button, Art art)
{
    const auto normal = drawArt (art, false);
    button.setImages (false, true, true, normal, 1.0f, {}, normal, 0.959f, {}, drawArt (art, true), 1.0f, {});
}

// The leading decimal digits of a text as a number; 0 when there are none.
int leadingCode (const juce::String& text)
{
    int code = 0;

    for (auto c : text)
    {
        if (! juce::CharacterFunctions::isDigit (c) || code > 99999999)
            break;

        code = code * 10 + (int) (c - '0');
    }

    return code;
}
} // namespace

OFPPairingComponent::OFPPairingComponent (OrvaneRemoteManager* remoteManager) : m_remoteManager (remoteManager)
{
    for (auto* button : { &m_disconnectFirstButton, &m_disconnectSecondButton })
    {
        setArt (*button, Art::disconnect);
        button->setTooltip ("Disconnect from Remote");
    }

    setArt (m_pairButton, Art::pair);
    m_pairButton.setTooltip ("Pair");
    setArt (m_backButton, Art::back);
    m_backButton.setButtonText ("new button");

    m_pairGroup.setColour (juce::GroupComponent::outlineColourId, juce::Colour (0x66cdcdcd));
    m_pairGroup.setColour (juce::GroupComponent::textColourId, juce::Colours::white);
    styleLabel (m_connectionLabel);
    styleLabel (m_statusLabel);

    for (auto& label : m_nameLabels)
    {
        styleLabel (label);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setMinimumHorizontalScale (0.7f);
        addChildComponent (label);
    }
    m_connectionLabel.setColour (juce::Label::textColourId, juce::Colours::white);

    m_codeEditor.setMultiLine (false);
    m_codeEditor.setReturnKeyStartsNewLine (false);
    m_codeEditor.setScrollbarsShown (false);
    m_codeEditor.setPopupMenuEnabled (false);
    m_codeEditor.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    m_codeEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
    m_codeEditor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x40e5e5f3));
    m_codeEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00050505));
    m_codeEditor.setColour (juce::TextEditor::shadowColourId, juce::Colours::black);

    m_titleLabel.setFont (juce::Font ("Helvetica Neue LT Std", 14.0f, juce::Font::plain));
    m_titleLabel.setJustificationType (juce::Justification::centredLeft);
    m_titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    m_autoConnectToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffbcbcbc));
    m_enableRemoteToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffcecece));

    m_disconnectSecondButton.setExplicitFocusOrder (1);
    m_pairGroup.setExplicitFocusOrder (2);
    m_pairButton.setExplicitFocusOrder (1);
    m_connectionLabel.setExplicitFocusOrder (3);
    m_statusLabel.setExplicitFocusOrder (3);
    m_disconnectFirstButton.setExplicitFocusOrder (1);

    for (auto* child : std::initializer_list<juce::Component*> {
             &m_disconnectSecondButton, &m_pairGroup, &m_pairButton, &m_connectionLabel, &m_statusLabel,
             &m_disconnectFirstButton, &m_codeEditor, &m_backButton, &m_titleLabel, &m_autoConnectToggle,
             &m_enableRemoteToggle })
        addAndMakeVisible (child);

    for (auto* button : std::initializer_list<juce::Button*> { &m_disconnectSecondButton, &m_pairButton,
                                                              &m_disconnectFirstButton, &m_backButton,
                                                              &m_autoConnectToggle, &m_enableRemoteToggle })
        button->addListener (this);

    setSize (480, 355);

    m_pairButton.addShortcut (juce::KeyPress (juce::KeyPress::returnKey));
    m_pairButton.setWantsKeyboardFocus (false);
    m_pairButton.setMouseClickGrabsKeyboardFocus (false);

    if (m_remoteManager != nullptr)
        m_remoteManager->addChangeListener (this);

    m_statusLabel.setText ({}, juce::dontSendNotification);

    m_codeEditor.setFont (juce::Font (24.0f));
    m_codeEditor.setExplicitFocusOrder (0);
    m_codeEditor.setWantsKeyboardFocus (true);
    m_codeEditor.setMouseClickGrabsKeyboardFocus (true);
    m_codeEditor.toFront (true);
    m_codeEditor.addListener (this);

    updateStatus();
}

OFPPairingComponent::~OFPPairingComponent()
{
    // The coordinator may have gone before the panel (quit).
    if (auto* remote = OrvaneRemoteManager::getInstance(); remote != nullptr && remote == m_remoteManager)
        remote->removeChangeListener (this);

    m_codeEditor.removeListener (this);
}

void OFPPairingComponent::paint (juce::Graphics& g)
{
    g.fillAll (kPanelColour);

    // The logo: the product's name in the panel's blue.
    g.setColour (kStatusColour);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawFittedText ("ORVANE", juce::Rectangle<int> (50, 288, 100, 28), juce::Justification::centred, 1);
}

void OFPPairingComponent::resized()
{
    m_pairGroup.setBounds (40, 72, 584, 256);
    m_pairButton.setBounds (393, 160, 64, 64);
    m_connectionLabel.setBounds (57, 96, 550, 24);
    m_statusLabel.setBounds (57, 240, 550, 24);
    m_backButton.setBounds (-144, 328, 77, 22);
    m_titleLabel.setBounds (48, 35, 330, 16);
    m_autoConnectToggle.setBounds (-1448, 293, 150, 24);
    m_enableRemoteToggle.setBounds (450, 294, 150, 24);
    m_backButton.setVisible (false);

    m_autoConnect = CAppSettings::getInstance()->getRemoteAutoConnect() != 0;
    layOutRow();
}

void OFPPairingComponent::layOutRow()
{
    // One row across the pairing box: each connected remote with its name under
    // its own Disconnect, in slot order, and the code field of the remote that
    // waits between them; whatever is shown is centred.
    std::vector<juce::Component*> items;

    if (m_disconnectFirstButton.isVisible())
        items.push_back (&m_disconnectFirstButton);

    if (m_codeEditor.isVisible())
        items.push_back (&m_codeEditor);

    if (m_disconnectSecondButton.isVisible())
        items.push_back (&m_disconnectSecondButton);

    constexpr int kCentreX = 332;
    constexpr int kSpacing = 160;
    auto centreX = kCentreX - kSpacing * ((int) items.size() - 1) / 2;

    for (auto* item : items)
    {
        if (item == &m_codeEditor)
        {
            m_codeEditor.setBounds (centreX - 60, 150, 120, 36);
        }
        else
        {
            const auto slot = item == &m_disconnectFirstButton ? 0 : 1;
            item->setBounds (centreX - 32, 132, 64, 64);
            m_nameLabels[slot].setBounds (centreX - kSpacing / 2 + 4, 198, kSpacing - 8, 22);
        }

        centreX += kSpacing;
    }
}

juce::String OFPPairingComponent::getRemoteNameText (int slot) const
{
    return juce::isPositiveAndBelow (slot, 2) && m_nameLabels[slot].isVisible() ? m_nameLabels[slot].getText()
                                                                                  : juce::String();
}

void OFPPairingComponent::updateStatus()
{
    auto* settings = CAppSettings::getInstance();
    m_enableRemoteToggle.setToggleState (settings->getRemoteEnabled(), juce::dontSendNotification);
    m_autoConnectToggle.setToggleState (settings->getRemoteAutoConnect() != 0, juce::dontSendNotification);
    m_connectionLabel.setColour (juce::Label::textColourId, kStatusColour);
    m_statusLabel.setColour (juce::Label::textColourId, kStatusColour);
    m_autoConnect = settings->getRemoteAutoConnect() != 0;

    // What is so: the remotes connected now (a code in their slot), and the one
    // that waits for its code to be typed (a pending code its slot does not hold).
    juce::StringArray connectedNames;
    int waitingCode = 0;
    juce::String waitingName;

    for (int slot = 0; slot < 2; ++slot)
    {
        const auto code = settings->getRemoteCode (slot);
        auto& button = slot == 0 ? m_disconnectFirstButton : m_disconnectSecondButton;
        auto name = settings->getRemoteName (slot);

        if (name.isEmpty())
            name = "Remote";

        button.setVisible (code != 0);
        m_nameLabels[slot].setVisible (code != 0);

        if (code != 0)
        {
            connectedNames.add (name);
            m_nameLabels[slot].setText (name, juce::dontSendNotification);
            button.setTitle ("Disconnect " + name);
            button.setTooltip ("Disconnect " + name);
            button.setButtonText ("Disconnect " + name);
        }

        const auto pending = m_remoteManager != nullptr ? m_remoteManager->getPendingCode (slot) : 0;

        if (waitingCode == 0 && pending != 0 && pending != code && settings->getRemoteEnabled())
        {
            waitingCode = pending;
            waitingName = m_remoteManager->getPendingName (slot);
        }
    }

    const juce::String connectedText = "Connected to " + connectedNames.joinIntoString (", and ");
    const juce::String waitingText = "Type the code shown on " + (waitingName.isNotEmpty() ? waitingName : "the remote");
    const auto anyConnected = ! connectedNames.isEmpty();

    // The code field is shown while a remote waits, and while nothing is
    // connected and remembered remotes do not connect by themselves.
    const bool askForCode = waitingCode != 0 || (! anyConnected && ! m_autoConnect);
    m_paired = ! askForCode;

    if (anyConnected && waitingCode != 0)
        m_connectionLabel.setText (connectedText + ". " + waitingText, juce::dontSendNotification);
    else if (anyConnected)
        m_connectionLabel.setText (connectedText, juce::dontSendNotification);
    else if (waitingCode != 0)
        m_connectionLabel.setText (waitingText, juce::dontSendNotification);
    else
        m_connectionLabel.setText ("Check that your WiFi network matches and Launch iOS app.", juce::dontSendNotification);

    if (anyConnected)
        m_statusLabel.setText ("Click on Disconnect to close connection or change devices", juce::dontSendNotification);
    else if (! settings->getRemoteEnabled())
        m_statusLabel.setText (kLaunchRemoteText, juce::dontSendNotification);
    else if (m_autoConnect)
        m_statusLabel.setText ("Launch Remote after Orvane. Remote connects automatically.", juce::dontSendNotification);
    else
        // Without Auto Connect a remote paired before is asked for its code again.
        m_statusLabel.setText (kTypeCodeText, juce::dontSendNotification);

    m_pairButton.setVisible (false);
    m_codeEditor.setVisible (askForCode);

    if (askForCode)
    {
        // Each remote that asks to pair starts with an empty field; a remote asking
        // again (a page repeats its request) leaves what the user typed.
        if (waitingCode != m_shownPendingCode)
            m_codeEditor.setText ({}, false);

        m_shownPendingCode = waitingCode;

        if (isShowing())
            m_codeEditor.grabKeyboardFocus();
    }
    else
    {
        // A code taken (or one whose remote no longer waits) is gone from the
        // field: the next remote's code is typed into an empty one.
        m_codeEditor.setText ({}, false);
        m_shownPendingCode = 0;

        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && isParentOf (focused))
            focused->giveAwayKeyboardFocus();
    }

    layOutRow();
}

void OFPPairingComponent::startPairing()
{
    m_pairingAttempted = false;

    if (m_remoteManager == nullptr)
        return;

    const auto code = leadingCode (m_codeEditor.getText());

    // Nothing typed yet: nothing to try. A code of no remote that waits is let
    // in by nobody: the coordinator answers it as invalid.
    if (code == 0)
        return;

    m_statusLabel.setText ("Pairing...", juce::dontSendNotification);
    m_attemptedCode = code;
    m_pairingAttempted = true;
    m_remoteManager->authorizeRemote (code);
}

bool OFPPairingComponent::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::returnKey && ! modifiers.isShiftDown() && ! modifiers.isCtrlDown()
        && ! modifiers.isAltDown())
        startPairing();

    return false;
}

void OFPPairingComponent::textEditorTextChanged (juce::TextEditor& editor)
{
    if (&editor == &m_codeEditor && editor.getText().length() == kCodeLength)
        startPairing();
}

void OFPPairingComponent::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    if (&editor == &m_codeEditor)
        startPairing();
}

void OFPPairingComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateStatus();

    if (m_remoteManager != nullptr)
    {
        // The outcome of the user's own code first: another remote connected
        // meanwhile does not make a wrong code right.
        auto* settings = CAppSettings::getInstance();
        const bool attemptPaired = m_pairingAttempted
                                   && (settings->getRemoteCode (0) == m_attemptedCode
                                       || settings->getRemoteCode (1) == m_attemptedCode);
        const bool anyConnected = settings->getRemoteCode (0) != 0 || settings->getRemoteCode (1) != 0;

        if (m_pairingAttempted)
            m_statusLabel.setText (attemptPaired ? kConnectedText : "Invalid Code", juce::dontSendNotification);
        else
            m_statusLabel.setText (anyConnected ? kConnectedText : kLaunchRemoteText, juce::dontSendNotification);

        // A code that was tried is gone from the field, taken or not, so the
        // next one is typed into an empty field.
        if (m_pairingAttempted)
            m_codeEditor.setText ({}, false);
    }

    m_pairingAttempted = false;
}

void OFPPairingComponent::buttonClicked (juce::Button* button)
{
    if (button == &m_disconnectSecondButton)
    {
        disconnectRemote (1);
    }
    else if (button == &m_pairButton)
    {
        startPairing();
    }
    else if (button == &m_disconnectFirstButton)
    {
        disconnectRemote (0);
    }
    else if (button == &m_backButton)
    {
        if (auto* main = findParentComponentOfClass<OFLMainComponent>())
            main->showPanel (OFLMainComponent::kWebViewPanel);
    }
    else if (button == &m_autoConnectToggle)
    {
        m_autoConnect = ! m_autoConnect;
        CAppSettings::getInstance()->setRemoteAutoConnect (m_autoConnect ? 1 : 0);
        updateStatus();
        resized();
    }
    else if (button == &m_enableRemoteToggle)
    {
        auto* settings = CAppSettings::getInstance();
        const bool enabled = ! settings->getRemoteEnabled();

        if (auto* remote = OrvaneRemoteManager::getInstance())
        {
            remote->setRemotesEnabled (enabled);
            remote->setNavigation ("settings", {});
        }
        else
        {
            settings->setRemoteEnabled (enabled);
        }

        updateStatus();
    }
}

void OFPPairingComponent::disconnectRemote (int slot)
{
    if (m_remoteManager == nullptr)
        return;

    if (auto* remote = OrvaneRemoteManager::getInstance())
        remote->forgetRemote (CAppSettings::getInstance()->getRemoteCode (slot));

    m_codeEditor.setText ({}, false);
    updateStatus();
}
