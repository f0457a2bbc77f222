// The panel of the "Pairing" window: which phone remotes are connected, pairing a
// new one with the code it shows, disconnecting them, and the switch of the
// remote feature. It follows the remote coordinator's changes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class OrvaneRemoteManager;

// Message thread only.
class OFPPairingComponent : public juce::Component,
                            public juce::TextEditor::Listener,
                            public juce::ChangeListener,
                            public juce::Button::Listener
{
public:
    // The coordinator may be null (no remote): the panel then only shows.
    explicit OFPPairingComponent (OrvaneRemoteManager* remoteManager);
    ~OFPPairingComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void textEditorTextChanged (juce::TextEditor& editor) override;
    // Return in the code field (the field takes plain Return only) pairs.
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void buttonClicked (juce::Button* button) override;
    // Return without Shift, Ctrl or Alt starts the pairing; never consumes the key.
    bool keyPressed (const juce::KeyPress& key) override;

    // Shows the connected remotes, or how to connect one, from the settings and
    // the coordinator's pending codes.
    void updateStatus();
    // Asks the coordinator to let in the remote whose code the code field holds
    // (its leading digits); the outcome arrives as the coordinator's change.
    void startPairing();

    bool isPaired() const noexcept { return m_paired; }
    juce::String getConnectionText() const { return m_connectionLabel.getText(); }
    juce::String getStatusText() const { return m_statusLabel.getText(); }
    juce::TextEditor& getCodeEditor() noexcept { return m_codeEditor; }
    juce::Button& getPairButton() noexcept { return m_pairButton; }
    juce::Button& getAutoConnectToggle() noexcept { return m_autoConnectToggle; }
    juce::Button& getEnableRemoteToggle() noexcept { return m_enableRemoteToggle; }
    juce::Button& getDisconnectButton (int slot) noexcept { return slot == 0 ? m_disconnectFirstButton : m_disconnectSecondButton; }
    // The name shown under the slot's Disconnect; empty while it is hidden.
    juce::String getRemoteNameText (int slot) const;

private:
    void disconnectRemote (int slot);
    // Places the connected remotes' Disconnects and the code field in one row.
    void layOutRow();

    OrvaneRemoteManager* m_remoteManager;
    juce::ImageButton m_disconnectSecondButton { "new button" };
    juce::GroupComponent m_pairGroup { "new group", "Pair Remote for iPhone or iPad" };
    juce::ImageButton m_pairButton { "new button" };
    juce::Label m_connectionLabel { "new label" };
    juce::Label m_statusLabel { "new label" };
    juce::ImageButton m_disconnectFirstButton { "new button" };
    juce::TextEditor m_codeEditor { "new text editor" };
    juce::ImageButton m_backButton { "button_Back" };
    juce::Label m_titleLabel { "m_label", "ORVANE REMOTE" };
    juce::ToggleButton m_autoConnectToggle { "Auto Connect" };
    juce::ToggleButton m_enableRemoteToggle { "Enable Remote" };
    // The name of the remote under each slot's Disconnect.
    juce::Label m_nameLabels[2];
    bool m_pairingAttempted = false;
    bool m_autoConnect = false;
    bool m_paired = false;
    // The pending code the prompt view was last shown for.
    int m_shownPendingCode = 0;
    // The code of the last pairing the user started.
    int m_attemptedCode = 0;
};
