// The pairing panel with the real REST server and coordinator: a remote asks to
// pair, the panel holds its code, and Return or the fourth typed character pairs
// it; a wrong code says so once; the switches store their settings.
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

    // A remote that is not remembered asks to pair with its code.
    void remoteAsks (int code, const std::string& name)
    {
        const auto reply = http->get ("/authenticate?code=" + std::to_string (code) + "&name=" + queryValue (name));
        ASSERT_EQ (reply.status, 200);
        ASSERT_FALSE (reply.json().at ("authstatus").as_bool());
    }

    void openPanel() { panel = std::make_unique<OFPPairingComponent> (&manager()); }

    void type (const juce::KeyPress& key) { panel->getCodeEditor().keyPressed (key); }

    bool statusBecomes (const juce::String& text)
    {
        return (*http)->waitFor ([&] { return panel->getStatusText() == text; }, 5000);
    }

    std::unique_ptr<HttpChain> http;
    std::unique_ptr<OFPPairingComponent> panel;
};
} // namespace

TEST_F (PairingPanelTest, ReturnPairsTheRemoteWhoseCodeThePanelHolds)
{
    remoteAsks (4711, "Phone");
    openPanel();
    EXPECT_FALSE (panel->isPaired());
    EXPECT_EQ (panel->getCodeEditor().getText(), "4711");
    EXPECT_FALSE (panel->getPairButton().isVisible());

    // Return with Ctrl held does nothing.
    type (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_FALSE (panel->keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0)));
    (*http)->waitFor ([] { return false; }, 200);
    EXPECT_NE (panel->getStatusText(), "Pairing...");
    EXPECT_EQ (settings().getRemoteCode (0), 0);

    type (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (statusBecomes ("Click on Disconnect to close connection"));
    EXPECT_EQ (settings().getRemoteCode (0), 4711);
    EXPECT_TRUE (panel->isPaired());
    EXPECT_EQ (panel->getConnectionText(), "Connected to Phone");
    EXPECT_TRUE (panel->getDisconnectButton (0).isVisible());

    // Disconnecting forgets the remote: it must pair again.
    panel->getDisconnectButton (0).triggerClick();
    EXPECT_TRUE ((*http)->waitFor ([&] { return ! panel->isPaired(); }));
    EXPECT_EQ (settings().getRemoteName (0), "");
}

TEST_F (PairingPanelTest, TheFourthTypedCharacterPairsAndAWrongCodeSaysSoOnce)
{
    remoteAsks (1234, "Tablet");
    openPanel();
    panel->getCodeEditor().clear();

    // Letters after the digits are left out: "99" is tried, and refused.
    for (auto c : juce::String ("99x"))
    {
        type (juce::KeyPress (0, {}, c));
        (*http)->waitFor ([] { return false; }, 50);
        EXPECT_NE (panel->getStatusText(), "Pairing...");
    }

    type (juce::KeyPress (0, {}, 'y'));
    EXPECT_TRUE (statusBecomes ("Invalid Code"));
    EXPECT_EQ (settings().getRemoteCode (0), 0);

    // The next change shows the default text again.
    manager().sendChangeMessage();
    EXPECT_TRUE (statusBecomes ("Enable and Launch Remote after Orvane"));

    panel->getCodeEditor().clear();

    for (auto c : juce::String ("1234"))
        type (juce::KeyPress (0, {}, c));

    EXPECT_TRUE (statusBecomes ("Click on Disconnect to close connection"));
    EXPECT_EQ (settings().getRemoteCode (0), 1234);
}

TEST_F (PairingPanelTest, TheSwitchesStoreTheirSettings)
{
    openPanel();
    EXPECT_TRUE (panel->getEnableRemoteToggle().getToggleState());

    panel->getEnableRemoteToggle().triggerClick();
    (*http)->waitFor ([] { return false; }, 100);
    EXPECT_FALSE (settings().getRemoteEnabled());
    EXPECT_EQ (manager().getNavigationPage(), "settings");
    EXPECT_FALSE (panel->getEnableRemoteToggle().getToggleState());

    // Remotes are then refused.
    const auto reply = http->get ("/authenticate?code=55&name=Phone");
    EXPECT_FALSE (reply.json().at ("authstatus").as_bool());
    EXPECT_EQ (manager().getPendingCode (0), 0);

    panel->getAutoConnectToggle().triggerClick();
    (*http)->waitFor ([] { return false; }, 100);
    EXPECT_EQ (settings().getRemoteAutoConnect(), 1);
    EXPECT_TRUE (panel->isPaired());
}
