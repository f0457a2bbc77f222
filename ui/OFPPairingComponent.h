// The panel of the "Pairing" window: which phone remotes are connected, a way to
// disconnect them, and the switch of the remote feature. It follows the remote
// coordinator's changes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class OrvaneRemoteManager;

// Message thread only.
class OFPPairingComponent : public juce::Component,
                            public juce::ChangeListener,
                            public juce::Button::Listener
{
public:
    // The coordinator may be null (no remote): the panel then only shows.
    explicit OFPPairingComponent (OrvaneRemoteManager* remoteManager);
    ~OFPPairingComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void buttonClicked (juce::Button* button) override;

    // Shows the connected remotes, or how to connect one, from the settings.
    void updateStatus();

    bool isPaired() const noexcept { return m_paired; }
    juce::String getConnectionText() const { return m_connectionLabel.getText(); }
    juce::String getStatusText() const { return m_statusLabel.getText(); }

private:
    void disconnectRemote (int slot);

    OrvaneRemoteManager* m_remoteManager;
    juce::TextButton m_disconnectSecondButton { "Disconnect" };
    juce::GroupComponent m_pairGroup { "new group", "Pair Remote for iPhone or iPad" };
    juce::Label m_connectionLabel { "new label" };
    juce::Label m_statusLabel { "new label" };
    juce::TextButton m_disconnectFirstButton { "Disconnect" };
    juce::Label m_titleLabel { "m_label", "ORVANE REMOTE" };
    juce::ToggleButton m_enableRemoteToggle { "Enable Remote" };
    bool m_paired = false;
};
