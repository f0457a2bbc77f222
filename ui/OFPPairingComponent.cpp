// The pairing panel: the connected view, or the view in which a new remote is
// paired. The user types the code the phone shows into the code field, which has
// the keyboard focus; Return (or a fourth typed character) pairs it. The field
// starts empty for each pairing: the code the remote sent is never filled in for
// the user, or any device on the network could pair with a press of Return.
#include "ui/OFPPairingComponent.h"

#include "app/CAppSettings.h"
#include "remote/OrvaneRemoteManager.h"
#include "ui/OFLMainComponent.h"
#include "ui/PanelColour.h"

namespace
{
const juce::Colour kStatusColour (0xff60b0e1);
constexpr int kCodeLength = 4;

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
    m_disconnectSecondButton.setBounds (394, 159, 64, 64);
    m_pairGroup.setBounds (40, 72, 584, 256);
    m_pairButton.setBounds (393, 160, 64, 64);
    m_connectionLabel.setBounds (57, 96, 550, 24);
    m_statusLabel.setBounds (57, 240, 550, 24);
    m_disconnectFirstButton.setBounds (283, 160, 64, 64);
    // In the middle of the pairing box, where the panel asks for the code.
    m_codeEditor.setBounds (272, 176, 120, 36);
    m_backButton.setBounds (-144, 328, 77, 22);
    m_titleLabel.setBounds (48, 35, 330, 16);
    m_autoConnectToggle.setBounds (-1448, 293, 150, 24);
    m_enableRemoteToggle.setBounds (450, 294, 150, 24);
    m_backButton.setVisible (false);

    m_autoConnect = CAppSettings::getInstance()->getRemoteAutoConnect() != 0;

    if (! m_paired)
    {
        m_pairButton.setVisible (false);
        m_codeEditor.setVisible (true);
    }
    else if (m_autoConnect)
    {
        m_pairButton.setVisible (false);
        m_codeEditor.setVisible (false);
    }
}

void OFPPairingComponent::updateStatus()
{
    m_paired = false;
    auto* settings = CAppSettings::getInstance();
    m_enableRemoteToggle.setToggleState (settings->getRemoteEnabled(), juce::dontSendNotification);
    m_autoConnectToggle.setToggleState (settings->getRemoteAutoConnect() != 0, juce::dontSendNotification);
    m_connectionLabel.setColour (juce::Label::textColourId, kStatusColour);
    m_statusLabel.setColour (juce::Label::textColourId, kStatusColour);

    const auto code1 = settings->getRemoteCode (0);
    const auto code2 = settings->getRemoteCode (1);
    const auto name1 = settings->getRemoteName (0);
    const auto name2 = settings->getRemoteName (1);
    m_autoConnect = settings->getRemoteAutoConnect() != 0;

    const auto pending1 = m_remoteManager != nullptr ? m_remoteManager->getPendingCode (0) : 0;
    const auto pending2 = m_remoteManager != nullptr ? m_remoteManager->getPendingCode (1) : 0;
    const bool prompt = ! ((code1 != 0 && code2 != 0) || (code1 != 0 && pending2 == 1) || (code2 != 0 && pending1 == 1)
                           || (code1 != 0 && pending2 == 0) || (code2 != 0 && pending2 == 0));

    if (m_autoConnect || ! prompt)
    {
        m_paired = true;
        juce::String text ("Connected to ");

        if (code1 != 0)
            text << name1;

        if (code2 != 0 && name2.isNotEmpty())
            text << (code1 != 0 && name1.isNotEmpty() ? ", and " : "") << name2;

        m_connectionLabel.setText (text, juce::dontSendNotification);
        m_statusLabel.setText ("Click on Disconnect to close connection or change devices", juce::dontSendNotification);
        m_codeEditor.setVisible (false);
        m_pairButton.setVisible (false);

        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && isParentOf (focused))
            focused->giveAwayKeyboardFocus();

        m_disconnectFirstButton.setVisible (true);
        m_disconnectSecondButton.setVisible (code1 != 0 && name1.isNotEmpty() && name2.isNotEmpty());
    }
    else
    {
        m_statusLabel.setText ("Launch Remote after Orvane. Remote connects automatically.", juce::dontSendNotification);

        const int slot = code1 == 0 ? 0 : (code2 == 0 ? 1 : 0);
        const auto pending = slot == 0 ? pending1 : pending2;
        const auto pendingName = m_remoteManager != nullptr && pending != 0 ? m_remoteManager->getPendingName (slot)
                                                                            : juce::String();

        if (pendingName.isNotEmpty())
            m_connectionLabel.setText ("Type the code shown on " + pendingName, juce::dontSendNotification);
        else
            m_connectionLabel.setText ("Check that your WiFi network matches and Launch iOS app.", juce::dontSendNotification);

        // Each remote that asks to pair starts with an empty field; a remote asking
        // again (a page repeats its request) leaves what the user typed.
        if (pending != m_shownPendingCode)
            m_codeEditor.setText ({}, false);

        m_shownPendingCode = pending;
        m_codeEditor.setVisible (true);
        m_pairButton.setVisible (false);
        m_disconnectFirstButton.setVisible (false);
        m_disconnectSecondButton.setVisible (false);

        if (isShowing())
            m_codeEditor.grabKeyboardFocus();
    }
}

void OFPPairingComponent::startPairing()
{
    m_pairingAttempted = false;

    if (m_remoteManager == nullptr)
        return;

    // Two remotes connected: no room for a third.
    auto* settings = CAppSettings::getInstance();

    if (settings->getRemoteCode (0) != 0 && settings->getRemoteCode (1) != 0)
        return;

    const auto code = leadingCode (m_codeEditor.getText());

    // Nothing typed yet: nothing to try.
    if (code == 0)
        return;

    m_statusLabel.setText ("Pairing...", juce::dontSendNotification);
    m_remoteManager->authorizeRemote (code);
    m_pairingAttempted = true;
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
        if (m_remoteManager->isConnected())
            m_statusLabel.setText ("Click on Disconnect to close connection", juce::dontSendNotification);
        else
            m_statusLabel.setText (m_pairingAttempted ? "Invalid Code" : "Enable and Launch Remote after Orvane",
                                   juce::dontSendNotification);
    }

    // A code that did not pair is gone from the field, so the next one is typed
    // into an empty field.
    if (m_pairingAttempted && ! m_paired)
        m_codeEditor.setText ({}, false);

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
