// The pairing panel: the connected view or the view that says how to connect.
#include "ui/OFPPairingComponent.h"

#include "app/CAppSettings.h"
#include "remote/OrvaneRemoteManager.h"

namespace
{
const juce::Colour kPanelColour (0xff2b2b2b);
const juce::Colour kStatusColour (0xff60b0e1);

void styleLabel (juce::Label& label)
{
    label.setFont (juce::Font (15.0f, juce::Font::plain));
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, kStatusColour);
}
} // namespace

OFPPairingComponent::OFPPairingComponent (OrvaneRemoteManager* remoteManager) : m_remoteManager (remoteManager)
{
    for (auto* button : { &m_disconnectFirstButton, &m_disconnectSecondButton })
    {
        button->setTooltip ("Disconnect from Remote");
        button->addListener (this);
    }

    m_pairGroup.setColour (juce::GroupComponent::outlineColourId, juce::Colour (0x66cdcdcd));
    m_pairGroup.setColour (juce::GroupComponent::textColourId, juce::Colours::white);
    styleLabel (m_connectionLabel);
    styleLabel (m_statusLabel);
    m_titleLabel.setFont (juce::Font ("Helvetica Neue LT Std", 14.0f, juce::Font::plain));
    m_titleLabel.setJustificationType (juce::Justification::centredLeft);
    m_titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    m_enableRemoteToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffcecece));
    m_enableRemoteToggle.addListener (this);

    for (auto* child : std::initializer_list<juce::Component*> { &m_disconnectSecondButton, &m_pairGroup, &m_connectionLabel,
                                                                &m_statusLabel, &m_disconnectFirstButton, &m_titleLabel,
                                                                &m_enableRemoteToggle })
        addAndMakeVisible (child);

    setSize (480, 355);

    if (m_remoteManager != nullptr)
        m_remoteManager->addChangeListener (this);

    updateStatus();
}

OFPPairingComponent::~OFPPairingComponent()
{
    // The coordinator may have gone before the panel (quit).
    if (auto* remote = OrvaneRemoteManager::getInstance(); remote != nullptr && remote == m_remoteManager)
        remote->removeChangeListener (this);
}

void OFPPairingComponent::paint (juce::Graphics& g)
{
    g.fillAll (kPanelColour);
}

void OFPPairingComponent::resized()
{
    m_disconnectSecondButton.setBounds (394, 159, 64, 64);
    m_pairGroup.setBounds (40, 72, 584, 256);
    m_connectionLabel.setBounds (57, 96, 550, 24);
    m_statusLabel.setBounds (57, 240, 550, 24);
    m_disconnectFirstButton.setBounds (283, 160, 64, 64);
    m_titleLabel.setBounds (48, 35, 330, 16);
    m_enableRemoteToggle.setBounds (450, 294, 150, 24);
}

void OFPPairingComponent::updateStatus()
{
    auto* settings = CAppSettings::getInstance();
    m_enableRemoteToggle.setToggleState (settings->getRemoteEnabled(), juce::dontSendNotification);

    const auto code1 = settings->getRemoteCode (0);
    const auto code2 = settings->getRemoteCode (1);
    const auto name1 = settings->getRemoteName (0);
    const auto name2 = settings->getRemoteName (1);
    const auto autoConnect = settings->getRemoteAutoConnect() != 0;

    // A remote holds a slot's code while it is connected.
    m_paired = autoConnect || code1 != 0 || code2 != 0;

    if (m_paired)
    {
        juce::String text ("Connected to ");

        if (code1 != 0)
            text << name1;

        if (code2 != 0 && name2.isNotEmpty())
            text << (code1 != 0 && name1.isNotEmpty() ? ", and " : "") << name2;

        m_connectionLabel.setText (text, juce::dontSendNotification);
        m_statusLabel.setText ("Click on Disconnect to close connection or change devices", juce::dontSendNotification);
        m_disconnectFirstButton.setVisible (true);
        m_disconnectSecondButton.setVisible (code1 != 0 && name1.isNotEmpty() && name2.isNotEmpty());
    }
    else
    {
        m_statusLabel.setText ("Launch Remote after Orvane. Remote connects automatically.", juce::dontSendNotification);
        m_connectionLabel.setText ("Check that your WiFi network matches and Launch iOS app.", juce::dontSendNotification);
        m_disconnectFirstButton.setVisible (false);
        m_disconnectSecondButton.setVisible (false);
    }
}

void OFPPairingComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateStatus();

    if (m_remoteManager != nullptr && m_remoteManager->isConnected())
        m_statusLabel.setText ("Click on Disconnect to close connection", juce::dontSendNotification);
}

void OFPPairingComponent::buttonClicked (juce::Button* button)
{
    if (button == &m_disconnectFirstButton)
    {
        disconnectRemote (0);
    }
    else if (button == &m_disconnectSecondButton)
    {
        disconnectRemote (1);
    }
    else if (button == &m_enableRemoteToggle)
    {
        auto* settings = CAppSettings::getInstance();
        settings->setRemoteEnabled (! settings->getRemoteEnabled());

        if (auto* remote = OrvaneRemoteManager::getInstance())
            remote->setNavigation ("settings", {});

        updateStatus();
    }
}

void OFPPairingComponent::disconnectRemote (int slot)
{
    if (m_remoteManager == nullptr)
        return;

    if (auto* remote = OrvaneRemoteManager::getInstance())
        remote->forgetRemote (CAppSettings::getInstance()->getRemoteCode (slot));

    updateStatus();
}
