// The pairing panel with the real REST server and coordinator: a remote asks to
// pair, the user types its code into the panel's field and the fourth character
// pairs it; a wrong code says so once and is cleared; Disconnect and the remote
// switch let the phone out; the switches store their settings.
#include "app/CAppSettings.h"
#include "tests/remote/CoordinatorHttpSupport.h"
#include "tests/support/XInput.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/OFPPairingComponent.h"
#include "ui/OrvaneDocumentWindow.h"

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
        window.reset();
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

    // The panel in the Pairing window, on the screen as the program shows it.
    void openWindow()
    {
        UiTest::prepareDisplay();
        openPanel();
        window = std::make_unique<OrvaneDocumentWindow> ("Pairing");
        window->setContentNonOwned (panel.get(), false);
        window->setBounds (window->getX(), window->getY(), 650, 350);
        window->setVisible (true);
        window->toFront (true);
        panel->updateStatus();
        ASSERT_TRUE ((*http)->waitFor ([&] { return window->isShowing() && window->getPeer() != nullptr; }));
        // The first pass of the window's events (its mapping) before any click.
        TestEnvironment::runMessagesPostedSoFar (5000);
    }

    // The user clicks the middle of a control they can see.
    void click (juce::Component& target)
    {
        ASSERT_TRUE (target.isShowing());
        ASSERT_TRUE (window->getLocalBounds().contains (window->getLocalArea (&target, target.getLocalBounds())))
            << target.getBounds().toString();
        XInput::raise ((unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
        ASSERT_TRUE (XInput::clickAt (target.getScreenBounds().getCentre()));
    }

    // The user clicks into the code field and types the code on the keyboard;
    // true once the phone holds a slot.
    bool typeCodeInWindow (int code)
    {
        auto& field = panel->getCodeEditor();
        EXPECT_TRUE (field.isVisible());
        click (field);
        EXPECT_TRUE ((*http)->waitFor ([&] { return field.hasKeyboardFocus (false); }));

        for (auto c : juce::String (code))
            EXPECT_TRUE (XInput::press (juce::KeyPress ((int) c)));

        return (*http)->waitFor ([&] { return settings().getRemoteCode (0) == code || settings().getRemoteCode (1) == code; });
    }

    std::unique_ptr<HttpChain> http;
    std::unique_ptr<OFPPairingComponent> panel;
    std::unique_ptr<OrvaneDocumentWindow> window;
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
    // The code taken is gone from the field.
    EXPECT_EQ (field.getText(), "");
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

// After a restart the player remembers a paired phone by its name; it lets the
// phone in without its code only with Auto Connect on (off by default). The
// window says which: a remote connects by itself, or its code is typed again.
TEST_F (PairingPanelTest, AfterARestartTheWindowSaysWhetherAPairedPhoneNeedsItsCodeAgain)
{
    for (const int autoConnect : { 0, 1 })
    {
        SCOPED_TRACE ("Auto Connect " + juce::String (autoConnect));
        panel.reset();
        http.reset();
        TestEnvironment::resetUserFiles();
        http = std::make_unique<HttpChain> (false);
        // Paired before the restart: the name is kept, the session's code is not.
        settings().setRemoteName (0, "Phone");
        settings().setRemoteAutoConnect (autoConnect);
        openPanel();

        if (autoConnect != 0)
        {
            EXPECT_EQ (panel->getStatusText(), "Launch Remote after Orvane. Remote connects automatically.");
            http->get ("/authenticate?code=6001&name=Phone");
            EXPECT_TRUE ((*http)->waitFor ([&] { return settings().getRemoteCode (0) == 6001; }));
            EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getConnectionText() == "Connected to Phone"; }));
        }
        else
        {
            EXPECT_EQ (panel->getStatusText(), "Launch Remote after Orvane, then type here the code it shows.");
            remoteAsks (6000, "Phone");
            EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getConnectionText() == "Type the code shown on Phone"; }));
            EXPECT_EQ (settings().getRemoteCode (0), 0);
            typeText ("6000");
            EXPECT_TRUE (statusBecomes ("Click on Disconnect to close connection"));
            EXPECT_EQ (panel->getCodeEditor().getText(), "");
        }
    }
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

// Two phones in the Pairing window, driven with the mouse and the keyboard: each
// connected phone is listed by name with its own Disconnect, and the window asks
// for the code of the phone that waits. A phone that asks again once it is in is
// not asked for its code; the first phone's Disconnect leaves the second listed
// with its own, which works; the first pairs again beside it, also from a new
// start of its app while its older session is still connected; and a waiting
// second phone's code is taken with one connected.
TEST_F (PairingPanelTest, TwoPhonesAreEachListedByNameWithTheirOwnDisconnectInTheWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    const auto phoneA = remoteAsks (1111, "Phone A");
    openWindow();
    auto& disconnectA = panel->getDisconnectButton (0);
    auto& disconnectB = panel->getDisconnectButton (1);
    EXPECT_EQ (panel->getConnectionText(), "Type the code shown on Phone A");
    ASSERT_TRUE (typeCodeInWindow (1111));
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getConnectionText() == "Connected to Phone A"; }));

    // Phone A asks again with its code once it is in: it keeps its place, and
    // the window does not ask for its code.
    EXPECT_TRUE (http->get ("/authenticate?code=1111&name=" + queryValue ("Phone A")).json().at ("authstatus").as_bool());
    (*http)->waitFor ([] { return false; }, 300);
    EXPECT_EQ (panel->getConnectionText(), "Connected to Phone A");
    EXPECT_FALSE (panel->getCodeEditor().isVisible());
    EXPECT_EQ (settings().getRemoteCode (0), 1111);
    EXPECT_EQ (settings().getRemoteName (1), "");

    // Phone B waits while Phone A is connected: both are shown.
    const auto phoneB = remoteAsks (2222, "Phone B");
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getCodeEditor().isVisible(); }));
    EXPECT_EQ (panel->getConnectionText(), "Connected to Phone A. Type the code shown on Phone B");
    EXPECT_TRUE (disconnectA.isVisible());
    EXPECT_EQ (panel->getRemoteNameText (0), "Phone A");
    ASSERT_TRUE (typeCodeInWindow (2222));

    const auto showsBoth = [&]
    {
        return panel->getConnectionText() == "Connected to Phone A, and Phone B" && disconnectA.isVisible()
               && disconnectB.isVisible() && ! panel->getCodeEditor().isVisible();
    };
    EXPECT_TRUE ((*http)->waitFor (showsBoth));
    EXPECT_EQ (disconnectA.getTitle(), "Disconnect Phone A");
    EXPECT_EQ (disconnectB.getTitle(), "Disconnect Phone B");
    EXPECT_EQ (panel->getRemoteNameText (1), "Phone B");
    EXPECT_FALSE (disconnectA.getBounds().intersects (disconnectB.getBounds()));

    EXPECT_EQ (settings().getRemoteCode (0), 1111);
    EXPECT_EQ (settings().getRemoteName (0), "Phone A");
    EXPECT_EQ (settings().getRemoteCode (1), 2222);
    EXPECT_EQ (settings().getRemoteName (1), "Phone B");

    // Phone A's Disconnect: Phone B stays listed, with its own Disconnect.
    click (disconnectA);
    EXPECT_TRUE ((*http)->waitFor ([&] { return settings().getRemoteCode (0) == 0; }));
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + phoneA).status, 401);
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + phoneB).status, 200);
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getConnectionText() == "Connected to Phone B"; }))
        << panel->getConnectionText();
    EXPECT_TRUE (disconnectB.isVisible());
    EXPECT_FALSE (disconnectA.isVisible());
    EXPECT_EQ (panel->getRemoteNameText (1), "Phone B");
    // The status says what is so: a phone is connected.
    manager().sendChangeMessage();
    EXPECT_TRUE (statusBecomes ("Click on Disconnect to close connection")) << panel->getStatusText();

    // Phone A pairs again beside Phone B.
    remoteAsks (3333, "Phone A");
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getConnectionText() == "Connected to Phone B. Type the code shown on Phone A"; }))
        << panel->getConnectionText();
    ASSERT_TRUE (typeCodeInWindow (3333));
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getConnectionText() == "Connected to Phone A, and Phone B"; }));

    // Its app started again (a new code) while its older session is connected:
    // it waits in its own slot, and once paired the older session gives way.
    const auto phoneAAgain = remoteAsks (4444, "Phone A");
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getCodeEditor().isVisible(); }));
    EXPECT_EQ (panel->getConnectionText(), "Connected to Phone A, and Phone B. Type the code shown on Phone A");
    ASSERT_TRUE (typeCodeInWindow (4444));
    EXPECT_EQ (settings().getRemoteCode (0), 4444);
    EXPECT_EQ (settings().getRemoteName (0), "Phone A");
    EXPECT_EQ (settings().getRemoteCode (1), 2222);
    EXPECT_EQ (settings().getRemoteName (1), "Phone B");
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + phoneAAgain).status, 200);
    EXPECT_TRUE ((*http)->waitFor ([&] { return http->get ("/status?token=" + phoneA).status == 401; }));

    // Phone B's Disconnect works; a second phone that then waits pairs with its code.
    EXPECT_TRUE ((*http)->waitFor (showsBoth));
    click (disconnectB);
    EXPECT_TRUE ((*http)->waitFor ([&] { return settings().getRemoteCode (1) == 0; }));
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + phoneB).status, 401);
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getConnectionText() == "Connected to Phone A"; }));

    const auto phoneC = remoteAsks (5555, "Phone C");
    EXPECT_TRUE ((*http)->waitFor ([&] { return panel->getConnectionText() == "Connected to Phone A. Type the code shown on Phone C"; }))
        << panel->getConnectionText();
    ASSERT_TRUE (typeCodeInWindow (5555));
    EXPECT_TRUE (statusBecomes ("Click on Disconnect to close connection"));
    EXPECT_EQ (http->get ("/playback?volume=25&token=" + phoneC).status, 200);
    EXPECT_EQ (settings().getRemoteName (0), "Phone A");
    EXPECT_EQ (settings().getRemoteName (1), "Phone C");
    EXPECT_EQ (settings().getRemoteCode (1), 5555);
}
