// The pairing panel with the real REST server and coordinator: a remote asks to
// pair, the user types its code into the panel's field and the fourth character
// pairs it; a wrong code says so once and is cleared; Disconnect and the remote
// switch let the phone out; the switches store their settings.
#include "app/CAppSettings.h"
#include "tests/remote/CoordinatorHttpSupport.h"
#include "ui/OFPPairingComponent.h"

using namespace CoordinatorTest;

namespace
{
class PairingPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        http = std::make_unique<HttpChain> (false);
    }

    void TearDown() override
    {
        panel.reset();
        http.reset();
        TestEnvironment::resetUserFiles();
    }

    OrvaneRemoteManager& manager() { return *(*http)->manager; }
    CAppSettings& settings() { return *CAppSettings::getInstance(); }

    // A remote that is not remembered asks to pair with its code; its token.
    std::string remoteAsks (int code, const std::string& name)
    {
        const auto reply = http->get ("/authenticate?code=" + std::to_string (code) + "&name=" + queryValue (name));
        EXPECT_EQ (reply.status, 200);
        EXPECT_FALSE (reply.json().at ("authstatus").as_bool());
        return reply.json().at ("token").as_string();
    }

    void openPanel() { panel = std::make_unique<OFPPairingComponent> (&manager()); }

    void type (const juce::KeyPress& key) { panel->getCodeEditor().keyPressed (key); }

    void typeText (const juce::String& text)
    {
        for (auto c : text)
            type (juce::KeyPress (0, {}, c));
    }

    bool statusBecomes (const juce::String& text)
    {
        return (*http)->waitFor ([&] { return panel->getStatusText() == text; }, 5000);
    }

    std::unique_ptr<HttpChain> http;
    std::unique_ptr<OFPPairingComponent> panel;
};
} // namespace

// The user types the code the phone shows into a field they can see: the field
// starts empty (the code the remote sent is never filled in for them), the fourth
// digit pairs, and Disconnect lets the phone out at once.
TEST_F (PairingPanelTest, TheTypedCodePairsInAVisibleFieldAndDisconnectLetsThePhoneOut)
{
    const auto token = remoteAsks (4711, "Phone");
    openPanel();
    auto& field = panel->getCodeEditor();
    EXPECT_FALSE (panel->isPaired());
    EXPECT_TRUE (field.isVisible());
    EXPECT_TRUE (panel->getLocalBounds().contains (field.getBounds())) << field.getBounds().toString();
    EXPECT_EQ (field.getText(), "");
    EXPECT_EQ (panel->getConnectionText(), "Type the code shown on Phone");

    // Return with nothing typed, or with Ctrl held, tries nothing.
    type (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (panel->keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0)));
    (*http)->waitFor ([] { return false; }, 200);
    EXPECT_NE (panel->getStatusText(), "Invalid Code");
    EXPECT_EQ (settings().getRemoteCode (0), 0);

    typeText ("4711");
    EXPECT_TRUE (statusBecomes ("Click on Disconnect to close connection"));
    EXPECT_EQ (settings().getRemoteCode (0), 4711);
    EXPECT_TRUE (panel->isPaired());
    EXPECT_EQ (panel->getConnectionText(), "Connected to Phone");
    EXPECT_TRUE (panel->getDisconnectButton (0).isVisible());
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + token).status, 200);

    // Disconnecting forgets the remote and ends its session: it must pair again.
    panel->getDisconnectButton (0).triggerClick();
    EXPECT_TRUE ((*http)->waitFor ([&] { return ! panel->isPaired(); }));
    EXPECT_EQ (settings().getRemoteName (0), "");
    EXPECT_EQ (http->get ("/playback?volume=60&token=" + token).status, 401);
    EXPECT_EQ (http->get ("/status?token=" + token).status, 401);
}

// A wrong code says so once and leaves the field empty, so that the right code
// typed next pairs; a new remote asking to pair starts with an empty field too.
TEST_F (PairingPanelTest, AWrongCodeClearsTheFieldAndTheRightOneThenPairs)
{
    remoteAsks (1234, "Tablet");
    openPanel();

    typeText ("99");
    (*http)->waitFor ([] { return false; }, 100);
    EXPECT_NE (panel->getStatusText(), "Pairing...");
    typeText ("xy");
    EXPECT_TRUE (statusBecomes ("Invalid Code"));
    EXPECT_EQ (panel->getCodeEditor().getText(), "");
    EXPECT_EQ (settings().getRemoteCode (0), 0);

    // The next change shows the default text again.
    manager().sendChangeMessage();
    EXPECT_TRUE (statusBecomes ("Enable and Launch Remote after Orvane"));

    // Half a code typed, then the tablet asks again with a new code (its app was
    // started again): that pairing starts with an empty field.
    typeText ("12");
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getCodeEditor().getText() == "12"; }));
    remoteAsks (5678, "Tablet");
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getCodeEditor().getText().isEmpty(); }));
    EXPECT_EQ (panel->getConnectionText(), "Type the code shown on Tablet");

    typeText ("5678");
    EXPECT_TRUE (statusBecomes ("Click on Disconnect to close connection"));
    EXPECT_EQ (settings().getRemoteCode (0), 5678);
    EXPECT_EQ (settings().getRemoteName (0), "Tablet");
}

TEST_F (PairingPanelTest, TheSwitchesStoreTheirSettings)
{
    // A short code is confirmed with Return.
    const auto token = remoteAsks (55, "Phone");
    openPanel();
    EXPECT_TRUE (panel->getEnableRemoteToggle().getToggleState());
    typeText ("55");
    type (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (statusBecomes ("Click on Disconnect to close connection"));
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + token).status, 200);

    // Switched off: the connected phone is let out at once.
    panel->getEnableRemoteToggle().triggerClick();
    EXPECT_TRUE ((*http)->waitFor ([&] { return ! panel->isPaired(); }));
    EXPECT_FALSE (settings().getRemoteEnabled());
    EXPECT_EQ (manager().getNavigationPage(), "settings");
    EXPECT_FALSE (panel->getEnableRemoteToggle().getToggleState());
    EXPECT_EQ (http->get ("/playback?volume=60&token=" + token).status, 401);

    // Remotes are then refused.
    const auto reply = http->get ("/authenticate?code=55&name=Phone");
    EXPECT_FALSE (reply.json().at ("authstatus").as_bool());
    EXPECT_EQ (manager().getPendingCode (0), 0);

    panel->getAutoConnectToggle().triggerClick();
    (*http)->waitFor ([] { return false; }, 100);
    EXPECT_EQ (settings().getRemoteAutoConnect(), 1);
    EXPECT_TRUE (panel->isPaired());
}
