// The main window built as the start-up builds it, in this process: the web view
// with the interface page, browser mode and the fallback without a browser
// engine (both through the platform browser seam), stored positions kept on
// screen, the new user's settings page, and the transport and volume keys; the
// real browser engine's thread waiting quietly, and an engine that ends.
#include "app/CAppSettings.h"
#include "audio/AudioFormatList.h"
#include "engine/CDeviceManager.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/CKavelProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/GraphNodeKind.h"
#include "platform/Browser.h"
#include "platform/Prompts.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "platform/WebViewThread.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "remote/OrvaneRestService.h"
#include "remote/coordinator/PlayerQueue.h"
#include "tests/remote/CoordinatorTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XInput.h"
#include "platform/SystemTray.h"
#include "platform/WindowKeys.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/OFLMainComponent.h"
#include "ui/OFLMainWindow.h"
#include "ui/OrvaneTaskBarComponent.h"
#include "ui/OrvaneWebBrowserComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>
#include <future>
#include <optional>

namespace
{
// This process's threads of that name.
juce::Array<juce::File> ownTasks (const juce::String& name)
{
    juce::Array<juce::File> tasks;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            tasks.add (task);

    return tasks;
}

// Whether the thread stays blocked in poll over twenty looks 10 ms apart: a
// thread that asks poll without waiting is almost never seen blocked in it.
bool staysBlockedInPoll (const juce::File& task)
{
    for (int look = 0; look < 20; ++look)
    {
        const auto syscall = task.getChildFile ("syscall").loadFileAsString();

        if (! syscall.startsWith ("7 ")) // poll on this architecture
            return false;

        juce::Thread::sleep (10);
    }

    return true;
}

bool waitUntilBlockedInPoll (const juce::File& task)
{
    return UiTest::pumpUntil ([&task] { return staysBlockedInPoll (task); }, 20000);
}

// The engine processes this test process has started: children that are this
// program (the framework forks it without a new program image here).
juce::Array<pid_t> engineProcesses()
{
    juce::Array<pid_t> engines;
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget();

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& child : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", {}))
            if (child.isNotEmpty() && juce::File ("/proc/" + child + "/exe").getLinkedTarget() == self)
                engines.add ((pid_t) child.getIntValue());

    return engines;
}

class MainWindowTest : public UiTest::WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();

        if (notReady())
            return;

        page = UiTest::writeInterfacePage();
        // The window shows the interface of its own server only: one runs, on
        // ports of this test's own.
        ownServer->setBasePort (LoopbackSockets::findFreePortRange (OrvaneRestService::kPortCount));
        ownServer->start();
        ASSERT_TRUE (ownServer->isRunning());
        pageAddress = juce::URL (page).toString (false) + "?port=" + juce::String (ownServer->getPort());
        servedAddress = "http://127.0.0.1:" + juce::String (ownServer->getPort()) + "/";

        Browser::setHandler ([this] (const juce::URL& url)
                             {
                                 opened.add (url.toString (false));
                                 return true;
                             });
        Prompts::setHandler ([this] (const Prompts::Request& request)
                             {
                                 prompts.add (request.title + ": " + request.text);
                                 return Prompts::Answer::yes;
                             });
    }

    void TearDown() override
    {
        if (window != nullptr)
        {
            if (auto* content = window->getMainComponent())
                content->shutdown();

            window.reset();
        }

        Browser::setHandler (nullptr);
        Prompts::setHandler (nullptr);
        OrvaneWebBrowserComponent::setFactory (nullptr);
        ownServer->stop();
        ownServer->setBasePort (OrvaneRestService::kBasePort);
        WindowTest::TearDown();
    }

    // The window's part of the start-up: constructor, first pass, later pass, and
    // unless told otherwise the web interface (whose engine takes seconds).
    void startWindow (bool withInterface = true)
    {
        StderrCapture quiet (TestEnvironment::home().getChildFile ("stderr.txt"));
        window = std::make_unique<OFLMainWindow> (*formats);
        window->setUsingNativeTitleBar (true);
        window->buildMainContent();
        window->refreshMainContent();

        if (withInterface)
            window->startWebInterface();
    }

    CParamValue* value (int kind, int index) const
    {
        auto* graph = window->getMainComponent()->getGraphDocument();
        auto* processor = dynamic_cast<CKavelProcessor*> (graph->getInternalProcessor (kind));
        return processor->getParamSet()->getParamValue (index);
    }

    bool press (const juce::KeyPress& key) { return window->keyPressed (key, window->getMainComponent()); }

    void stopAtQuitAndWatchTheView();

    const std::shared_ptr<OrvaneRestService> ownServer = OrvaneRestService::getSharedInstance();
    std::unique_ptr<OFLMainWindow> window;
    juce::File page;
    // The page on disk told the server's port, and the server's own address.
    juce::String pageAddress, servedAddress;
    juce::StringArray opened;
    juce::StringArray prompts;
};

TEST_F (MainWindowTest, StartupShowsTheInterfacePageInTheWebView)
{
    startWindow();

    const auto url = pageAddress;
    EXPECT_EQ (window->getInterfaceUrl(), url);
    EXPECT_TRUE (window->isVisible());
    // The first window is whole on the screen, a laptop's 1280x800 included.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto bounds = window->getBounds();
    EXPECT_TRUE (screen.contains (bounds)) << bounds.toString() << " not within " << screen.toString();
    EXPECT_EQ (bounds.getWidth(), juce::jmin (1200, screen.getWidth()));
    EXPECT_EQ (bounds.getHeight(), juce::jmin (720, screen.getHeight()));
    EXPECT_FALSE (window->getMainComponent()->isControlPanelShown());
    EXPECT_TRUE (opened.isEmpty());
    EXPECT_TRUE (prompts.isEmpty());
    // The tray icon exists where the desktop has a tray to hold it.
    EXPECT_EQ (window->getTaskBarIcon() != nullptr, SystemTray::hasTrayHost());

    auto* view = window->getMainComponent()->getWebBrowser();
    ASSERT_NE (view, nullptr) << "no browser engine";
    EXPECT_TRUE (view->isVisible());
    EXPECT_EQ (view->getBounds(), window->getMainComponent()->getLocalBounds());
    EXPECT_TRUE (UiTest::pumpUntil ([view, url] { return view->getLoadedAddress() == url; }, 120000))
        << "loaded: " << view->getLoadedAddress();

    // The view refuses file drags of its own.
    EXPECT_FALSE (view->isInterestedInFileDrag ({ "/tmp/a.flac" }));
}

TEST_F (MainWindowTest, BrowserModeOpensThePageInTheBrowserAndShowsTheControlPanel)
{
    CAppSettings::getInstance()->getUserSettings()->setValue (kLaunchInBrowser, true);
    startWindow();

    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], servedAddress);
    EXPECT_TRUE (window->getMainComponent()->isControlPanelShown());
    EXPECT_EQ (window->getMainComponent()->getWebBrowser(), nullptr) << "no browser engine is started in browser mode";
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (100, 100, 400, 250));

    // The maximise button does nothing here.
    window->maximiseButtonPressed();
    EXPECT_FALSE (window->isFullScreen());
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (100, 100, 400, 250));
}

// Another player on the machine may hold a lower port of the range: the page on
// disk is told this program's port, and a browser goes straight to its server.
TEST_F (MainWindowTest, WithItsServerListeningTheInterfaceIsThisProgramsOwn)
{
    startWindow (false);
    EXPECT_EQ (window->getInterfaceUrl(), pageAddress);

    EXPECT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kLaunchInBrowserCommand)));
    EXPECT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kLyvoStreamingCommand)));
    EXPECT_EQ (opened, juce::StringArray (servedAddress, servedAddress + "pages/index.html"));
    EXPECT_TRUE (prompts.isEmpty());

    // Once the server has stopped, a browser is not sent to a page that would
    // look for a player: a box says why.
    ownServer->stop();
    opened.clear();
    EXPECT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kLaunchInBrowserCommand)));
    EXPECT_TRUE (opened.isEmpty()) << opened.joinIntoString (" ");
    ASSERT_EQ (prompts.size(), 1);
    EXPECT_TRUE (prompts[0].startsWith ("The interface cannot be shown: ")) << prompts[0];
}

// With every port of its range held by other programs, the server does not
// start: the window says so (the ports tried, that other programs hold them,
// what to do) in place of the interface, starts no browser engine and loads no
// page, which would find another program's server; a browser is not opened
// either.
TEST_F (MainWindowTest, WithoutItsServerTheWindowSaysWhyAndShowsNoPage)
{
    ownServer->stop();
    const int first = LoopbackSockets::findFreePortRange (OrvaneRestService::kPortCount);
    ASSERT_NE (first, 0);
    std::vector<std::unique_ptr<LoopbackHttpServer>> others;
    for (int port = first; port < first + OrvaneRestService::kPortCount; ++port)
    {
        others.push_back (std::make_unique<LoopbackHttpServer>());
        if (! others.back()->start (port))
            GTEST_SKIP() << "port " << port << " was taken meanwhile";
    }
    ownServer->setBasePort (first);
    {
        StderrCapture quiet (TestEnvironment::home().getChildFile ("held-ports.txt"));
        ownServer->start();
    }
    ASSERT_FALSE (ownServer->isRunning());

    for (const bool inBrowser : { false, true })
    {
        SCOPED_TRACE (inBrowser ? "browser mode" : "the window");
        CAppSettings::getInstance()->getUserSettings()->setValue (kLaunchInBrowser, inBrowser);
        opened.clear();
        prompts.clear();
        startWindow();

        const auto range = "ports " + juce::String (first) + " to " + juce::String (first + OrvaneRestService::kPortCount - 1);
        EXPECT_EQ (window->getInterfaceUrl(), "");
        EXPECT_EQ (window->getMainComponent()->getWebBrowser(), nullptr) << "a browser engine was started";
        EXPECT_TRUE (opened.isEmpty()) << opened.joinIntoString (" ");

        if (inBrowser)
        {
            ASSERT_EQ (prompts.size(), 1);
            EXPECT_TRUE (prompts[0].contains (range + " are all held by other programs")) << prompts[0];
            EXPECT_EQ (window->getMainComponent()->getShownMessage(), "");
        }
        else
        {
            EXPECT_TRUE (prompts.isEmpty()) << prompts.joinIntoString ("\n");
            const auto shown = window->getMainComponent()->getShownMessage();
            EXPECT_TRUE (shown.startsWith ("The interface cannot be shown\n")) << shown;
            EXPECT_TRUE (shown.contains (range + " are all held by other programs")) << shown;
            EXPECT_TRUE (shown.contains ("Quit the programs that hold these ports and start Orvane Vell again")) << shown;
            EXPECT_TRUE (window->isVisible());
        }

        window->getMainComponent()->shutdown();
        window.reset();
    }

    for (const auto& other : others)
        EXPECT_TRUE (other->getRequests().empty()) << "a request reached the program on port " << other->getPort();
}

TEST_F (MainWindowTest, MissingBrowserEngineOpensTheBrowserWithOneMessage)
{
    OrvaneWebBrowserComponent::setFactory ([] { return std::unique_ptr<OrvaneWebBrowserComponent>(); });
    startWindow();

    ASSERT_EQ (prompts.size(), 1);
    EXPECT_TRUE (prompts[0].contains ("default web browser")) << prompts[0];
    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], servedAddress);
    EXPECT_TRUE (window->getMainComponent()->isControlPanelShown());
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (window->isMinimised());
}

TEST_F (MainWindowTest, TheEnginesThreadWaitsAndAnEndedEngineOpensTheBrowserInstead)
{
    // Views of earlier tests live on to the end of the process, with their engines.
    const auto threads = ownTasks ("Webview");
    const auto engines = engineProcesses();
    startWindow();

    auto* view = window->getMainComponent()->getWebBrowser();
    ASSERT_NE (view, nullptr) << "no browser engine";
    const auto url = pageAddress;
    ASSERT_TRUE (UiTest::pumpUntil ([view, url] { return view->getLoadedAddress() == url; }, 120000));

    juce::File thread;
    for (const auto& task : ownTasks ("Webview"))
        if (! threads.contains (task))
            thread = task;
    ASSERT_TRUE (thread.isDirectory());

    EXPECT_TRUE (waitUntilBlockedInPoll (thread)) << "the idle view's thread does not wait";

    const auto newEngines = engineProcesses();
    ASSERT_EQ (newEngines.size(), engines.size() + 1);
    for (auto engine : newEngines)
        if (! engines.contains (engine))
            ::kill (engine, SIGKILL);

    EXPECT_TRUE (UiTest::pumpUntil ([this] { return ! opened.isEmpty(); }, 20000));
    EXPECT_TRUE (WebViewThread::hasAnEngineEnded());
    ASSERT_EQ (prompts.size(), 1);
    EXPECT_TRUE (prompts[0].contains ("browser engine ended")) << prompts[0];
    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], servedAddress);
    EXPECT_TRUE (window->getMainComponent()->isControlPanelShown());
    EXPECT_FALSE (view->isEngineRunning());

    // The ended engine's pipe neither keeps the thread busy nor, written to,
    // ends this program.
    EXPECT_TRUE (waitUntilBlockedInPoll (thread)) << "the thread spins on the ended engine's pipe";
    view->goToURL ("about:blank");
    UiTest::pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (prompts.size(), 1);

    // Closing the window returns.
    window->getMainComponent()->shutdown();
    window.reset();
}

// At quit the view's thread takes no further page events from its engine (the
// view lives on past the message loop, which must not be posted to once it has
// ended), and it waits quietly with the engine's events unread. The stop holds
// for the rest of the process, as at quit: the test runs in a process of its
// own, so that the views of the tests after it still hear their engines.
TEST_F (MainWindowTest, AfterTheStopAtQuitTheViewsThreadPostsNoPageEventAndWaits)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            stopAtQuitAndWatchTheView();
            std::_Exit (::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode (0), "");
}

void MainWindowTest::stopAtQuitAndWatchTheView()
{
    const auto threads = ownTasks ("Webview");
    startWindow();

    auto* view = window->getMainComponent()->getWebBrowser();
    ASSERT_NE (view, nullptr) << "no browser engine";
    const auto url = pageAddress;
    ASSERT_TRUE (UiTest::pumpUntil ([view, url] { return view->getLoadedAddress() == url; }, 120000));

    juce::File thread;
    for (const auto& task : ownTasks ("Webview"))
        if (! threads.contains (task))
            thread = task;
    ASSERT_TRUE (thread.isDirectory());

    // A stop that waited for a command of the idle view would take the whole
    // time it was given; one that does not returns in a fraction of it, however
    // loaded the machine.
    constexpr juce::uint32 stopTimeoutMs = 60000;
    const auto started = juce::Time::getMillisecondCounter();
    WebViewThread::stopDelivering ([] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); }, (int) stopTimeoutMs);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, stopTimeoutMs / 2) << "an idle view's stop waited for a command";

    // The engine loads the next page and says so: nobody hears it.
    const auto next = page.getSiblingFile ("next.html");
    ASSERT_TRUE (next.replaceWithText ("<html><body>next</body></html>"));
    view->goToURL (juce::URL (next).toString (false));
    UiTest::pumpUntil ([] { return false; }, 2000);
    EXPECT_EQ (view->getLoadedAddress(), url);
    EXPECT_TRUE (waitUntilBlockedInPoll (thread)) << "the stopped thread spins on the engine's unread events";
}
// The web view's browser engine is a process of its own, which gets every key
// while its page has the keyboard: the window's keys reach the window all the
// same, pressed as a user presses them.
TEST_F (MainWindowTest, WindowKeysWorkWhileTheWebViewHasTheKeyboard)
{
    startWindow();
    auto* view = window->getMainComponent()->getWebBrowser();
    ASSERT_NE (view, nullptr) << "no browser engine";
    ASSERT_NE (window->getWindowKeyClaim(), nullptr);
    EXPECT_TRUE (window->getWindowKeyClaim()->isHeld());

    // The user clicks into the page, which takes the keyboard. The interface
    // page is loaded first: a click into the blank page that comes before it
    // gives the keyboard to a page that its loading then takes it from (so on
    // a loaded machine the second key below reached nothing).
    window->toFront (true);
    ASSERT_TRUE (UiTest::pumpUntil ([view] { return view->isEngineRunning(); }, 120000));
    ASSERT_TRUE (UiTest::pumpUntil ([view] { return view->getLoadedAddress().contains ("/bin/index.html?port="); }, 120000))
        << "the interface page did not load: " << view->getLoadedAddress();
    const auto windowId = (unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle();
    const auto inPage = [windowId] (unsigned long focus) { return focus != windowId && XInput::isInside (focus, windowId); };
    const auto pageHasTheKeyboard = [view, &inPage] { return view->hasKeyboardFocus (true) && inPage (XInput::focusWindow()); };

    // The tests share one virtual screen, where no window manager stacks or
    // focuses windows: another test's window opened later covers this one (a
    // click at the page lands in it) and takes the keyboard as it opens, for
    // as long as that test runs. So the window is raised before each click, and
    // a key counts only when the page had the keyboard both before and after it
    // was pressed (the key then went to this window's claim or nowhere);
    // otherwise it is pressed again.
    const auto giveThePageTheKeyboard = [view, windowId, &pageHasTheKeyboard]
    {
        return UiTest::pumpUntil ([view, windowId, &pageHasTheKeyboard]
                                  {
                                      if (pageHasTheKeyboard())
                                          return true;

                                      XInput::raise (windowId);
                                      XInput::clickAt (view->getScreenBounds().getCentre());
                                      return UiTest::pumpUntil (pageHasTheKeyboard, 1000);
                                  },
                                  120000);
    };

    auto* gain = value (kGraphNodeMeters, kMeterParamGain);
    const auto level = [gain] { return (double) gain->getValueFromAnyThread(); };

    // The level a key press took the gain to from `start`, pressed while the page
    // kept the keyboard; none when the page never did for two minutes.
    const auto pressInThePage = [&] (const juce::KeyPress& key, double start) -> std::optional<double>
    {
        const auto began = juce::Time::getMillisecondCounter();

        while (juce::Time::getMillisecondCounter() - began < 120000)
        {
            if (! giveThePageTheKeyboard())
                return std::nullopt;

            gain->setValue (start);
            const auto before = XInput::focusWindow();

            if (! XInput::press (key))
                return std::nullopt;

            const auto after = XInput::focusWindow();

            if (before == after && inPage (after))
            {
                UiTest::pumpUntil ([&] { return level() != start; }, 120000);

                // Handling the key leaves the keyboard with the page (unless
                // another test's window has taken it since).
                TestEnvironment::runMessagesPostedSoFar (120000);
                const auto focus = XInput::focusWindow();
                EXPECT_TRUE (pageHasTheKeyboard() || ! XInput::isInside (focus, windowId))
                    << "the window took the keyboard from the page: focus " << focus << " window " << windowId;
                return level();
            }

            // Another window took the keyboard around the press, and may have
            // had the key: what reached this window is let through first.
            UiTest::pumpUntil ([&] { return level() != start; }, 2000);
        }

        return std::nullopt;
    };

    // Ctrl+Up, once: the command's step (1 dB at -20 dB) and 1 dB more.
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const auto up = pressInThePage (juce::KeyPress (juce::KeyPress::upKey, ctrl, 0), -20.0);
    ASSERT_TRUE (up.has_value()) << "the page does not keep the keyboard";
    EXPECT_DOUBLE_EQ (*up, -18.0) << "the key did not reach the window; delivered "
                                  << window->getWindowKeyClaim()->getNumDelivered();

    // F11 lowers it the same way, with the keyboard still the page's.
    const auto down = pressInThePage (juce::KeyPress (juce::KeyPress::F11Key), -18.0);
    ASSERT_TRUE (down.has_value()) << "the page does not keep the keyboard";
    EXPECT_DOUBLE_EQ (*down, -20.0) << "the key did not reach the window; delivered "
                                    << window->getWindowKeyClaim()->getNumDelivered();
}

TEST_F (MainWindowTest, StoredPositionIsRestoredAndKeptOnAVisibleScreen)
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    struct Case
    {
        const char* stored;
        bool onScreenAsStored;
    };

    for (const auto& c : { Case { "200 150 900 600", true }, Case { "5000 4000 900 600", false },
                           Case { "-3000 40 900 600", false }, Case { "100 -700 900 600", false } })
    {
        SCOPED_TRACE (c.stored);
        CAppSettings::getInstance()->setSystemWindowPos (c.stored);
        startWindow (false);

        const auto bounds = window->getBounds();
        EXPECT_TRUE (screen.contains (bounds)) << bounds.toString() << " not within " << screen.toString();
        EXPECT_EQ (bounds.getWidth(), 900);
        EXPECT_EQ (bounds.getHeight(), 600);

        if (c.onScreenAsStored)
        {
            EXPECT_EQ (bounds.getPosition(), juce::Point<int> (200, 150));
        }

        window->getMainComponent()->shutdown();
        window.reset();
        UiTest::openVirtualOutput();
    }
}

TEST_F (MainWindowTest, VolumeKeysMoveTheCommandsStepAndOneDecibelMoreWithinTheGainsRange)
{
    startWindow (false);
    auto* gain = value (kGraphNodeMeters, kMeterParamGain);

    struct Case
    {
        float start;
        juce::KeyPress key;
        float expected;
    };

    const auto ctrl = juce::ModifierKeys::commandModifier;
    const Case cases[] = {
        // The command's step and then 1 dB more, once per press: 0.5 dB above
        // -6 dB, 1 dB from -24 dB to -6 dB, 2 dB below.
        { -3.0f, juce::KeyPress (juce::KeyPress::upKey, ctrl, 0), -1.5f },
        { -10.0f, juce::KeyPress (juce::KeyPress::F12Key), -8.0f },
        { -6.0f, juce::KeyPress (juce::KeyPress::F11Key), -8.0f },
        { -5.5f, juce::KeyPress (juce::KeyPress::downKey, ctrl, 0), -7.0f },
        { -25.0f, juce::KeyPress (juce::KeyPress::downKey, ctrl, 0), -28.0f },
        // Full level and the floor hold the extra step too.
        { -0.5f, juce::KeyPress (juce::KeyPress::upKey, ctrl, 0), 0.0f },
        { -1.2f, juce::KeyPress (juce::KeyPress::F12Key), 0.0f },
        { 0.0f, juce::KeyPress (juce::KeyPress::upKey, ctrl, 0), 0.0f },
        { -143.0f, juce::KeyPress (juce::KeyPress::F11Key), -144.0f },
        { -144.0f, juce::KeyPress (juce::KeyPress::downKey, ctrl, 0), -144.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " " + c.key.getTextDescription());
        gain->setValue ((double) c.start);
        EXPECT_TRUE (press (c.key));
        EXPECT_FLOAT_EQ ((float) (double) gain->getValue(), c.expected);
        EXPECT_FLOAT_EQ (CAppSettings::getInstance()->getMainGain(), c.expected);
    }

    // The menu command steps the same, down to the floor.
    for (const auto& [start, expected] : { std::pair { -6.0f, -7.0f }, { -5.5f, -6.0f }, { -25.0f, -27.0f },
                                           { -143.0f, -144.0f }, { -144.0f, -144.0f } })
    {
        SCOPED_TRACE (start);
        gain->setValue ((double) start);
        EXPECT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kVolumeDownCommand)));
        EXPECT_FLOAT_EQ ((float) (double) gain->getValue(), expected);
    }

    // Up and Down without Ctrl are not volume keys.
    gain->setValue (-10.0);
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_DOUBLE_EQ ((double) gain->getValue(), -10.0);
}

TEST_F (MainWindowTest, CompactModeShrinksToTheBarWhereItCanAndComesBack)
{
    startWindow (false);
    auto* settings = CAppSettings::getInstance();

    struct Case
    {
        juce::Rectangle<int> before;
        juce::Rectangle<int> compact;
        juce::Rectangle<int> after;
    };

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const Case cases[] = {
        { { 200, 150, 900, 600 }, { 200, 150, 900, 109 }, { 200, 150, 900, 600 } },
        // At the screen's left edge the window is not shrunk.
        { { 0, 150, 900, 600 }, { 0, 150, 900, 600 }, { 0, 150, 900, 600 } },
        // Remembered bounds too low to come back to give the default place,
        // moved whole onto the screen (1280x800 holds 1200x720 only from 80, 80).
        { { 200, 150, 900, 120 }, { 200, 150, 900, 109 }, juce::Rectangle<int> (100, 100, 1200, 720).constrainedWithin (screen) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.before.toString());
        window->setBounds (c.before);
        window->setCompactMode (true);
        EXPECT_EQ (window->getBounds(), c.compact);
        EXPECT_EQ (settings->getMinimizeWindow(), c.compact.getHeight() == 109 || c.before.getHeight() <= 109);
        window->setCompactMode (false);
        EXPECT_EQ (window->getBounds(), c.after);
        EXPECT_FALSE (settings->getMinimizeWindow());
    }

    // The menu item stays greyed until the feature is on.
    juce::ApplicationCommandInfo info (OFLMainWindow::kMinimizeCommand);
    window->getCommandInfo (OFLMainWindow::kMinimizeCommand, info);
    EXPECT_EQ (info.shortName, "Minimize Orvane");
    EXPECT_NE (info.flags & juce::ApplicationCommandInfo::isDisabled, 0);
}

TEST_F (MainWindowTest, PluginListIsStoredOnlyWhileItsWindowIsOpen)
{
    startWindow (false);
    auto* settings = CAppSettings::getInstance()->getUserSettings();
    auto storedTypes = [settings]
    {
        auto xml = settings->getXmlValue (kPluginListKey);
        return xml != nullptr ? xml->getNumChildElements() : 0;
    };

    window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kShowPluginListCommand));
    auto* listWindow = window->getPluginListWindow();
    ASSERT_NE (listWindow, nullptr);
    EXPECT_EQ (listWindow->getName(), "Scan For Plugins then close");

    auto first = UiTest::StatePlugin::describe();
    window->getKnownPluginList().addType (first);
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return storedTypes() == 1; }));

    // Closed: later changes of the list are not stored.
    listWindow->closeButtonPressed();
    EXPECT_EQ (window->getPluginListWindow(), nullptr);
    auto second = first;
    second.name = "Second Plugin";
    second.fileOrIdentifier = "Second Plugin";
    second.uniqueId = 0x5355;
    window->getKnownPluginList().addType (second);
    UiTest::pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (window->getKnownPluginList().getNumTypes(), 2);
    EXPECT_EQ (storedTypes(), 1);
}

// The window's keys on a playing list of three 20-second tracks, with the remote
// coordinator that reports the native transport's play state to its clients.
class TransportKeysTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();

        if (notReady())
            return;

        registerAudioFormats();
        // The device takes its check when it opens: it is opened again for it.
        VirtualAudioIODeviceType::setReadyCheck ([clock = clock] { return clock->ready(); });
        getAudioDeviceManager()->closeAudioDevice();
        getAudioDeviceManager()->restartLastAudioDevice();
        startWindow (false);
        player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (
            window->getMainComponent()->getGraphDocument()->getInternalProcessor (kGraphNodeFilePlayer));
        ASSERT_NE (player, nullptr);

        host = std::make_shared<CoordinatorTest::TestHost>();
        host->graph = window->getMainComponent()->getGraphDocument();
        server = std::make_shared<StandInRestServer>();
        remote = std::make_unique<OrvaneRemoteManager> (host, server);
    }

    void TearDown() override
    {
        clock->held = false;
        remote.reset();
        MainWindowTest::TearDown();
        VirtualAudioIODeviceType::setReadyCheck (nullptr);
    }

    // The virtual device's clock, held before its next block while `held`.
    struct Clock
    {
        std::atomic<bool> held { false };
        std::atomic<int> waits { 0 };

        bool ready()
        {
            if (! held.load())
                return true;

            ++waits;
            return false;
        }
    };

    bool holdClock()
    {
        const auto before = clock->waits.load();
        clock->held = true;
        return waitFor ([&] { return clock->waits.load() > before + 1; });
    }

    void playThree (int index)
    {
        auto list = std::make_shared<CTrackList>();

        for (auto* title : { "One", "Two", "Three" })
            list->addTrack (CoordinatorTest::wavTrack (title, 20));

        startPlayerList (*player, list, index);
        ASSERT_TRUE (waitFor ([this, index] { return current() == index && playing() && position() > 1; }));
    }

    // The play state a remote client is told, as its request thread asks for it.
    int reportedPlayState()
    {
        auto request = std::async (std::launch::async, [this]
                                   {
                                       int status = -1;
                                       remote->onGetPlayState (status);
                                       return status;
                                   });
        EXPECT_TRUE (waitFor ([&] { return request.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }));
        EXPECT_EQ (request.get(), 0);
        return (int) juce::JSON::parse (juce::String (server->log.last ("setPlayState")))["playState"];
    }

    // Loading a whole track takes long in sanitizer builds on a loaded machine.
    static bool waitFor (const std::function<bool()>& done, int timeoutMs = 30000) { return UiTest::pumpUntil (done, timeoutMs); }

    int state() const { return (int) player->getParam (kFpPlayState); }
    bool playing() const { return state() == kPlayStatePlaying; }
    int current() const { return (int) player->getParam (kFpCurrentFile); }
    juce::int64 position() const { return (juce::int64) player->getParam (kFpSamplePosition); }

    CKavelFilePlayerAudioProcessor* player = nullptr;
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    std::shared_ptr<CoordinatorTest::TestHost> host;
    std::shared_ptr<StandInRestServer> server;
    std::unique_ptr<OrvaneRemoteManager> remote;
};

TEST_F (TransportKeysTest, SpacePausesAndPlaysAndRemotesAreToldOnceAndStopStops)
{
    playThree (0);

    // Space while playing pauses where the track is; the player fades out and
    // stays paused.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (waitFor ([this] { return state() == kPlayStatePauseCompleted; }));
    const auto pausedAt = position();
    EXPECT_GT (pausedAt, 0);
    EXPECT_EQ (reportedPlayState(), kPlayStatePauseCompleted);
    // Reported once: the next client hears the player's own state.
    waitFor ([] { return false; }, 200);
    EXPECT_EQ (state(), kPlayStatePauseCompleted);
    EXPECT_EQ (reportedPlayState(), kPlayStatePauseCompleted);

    // Space again plays on from there.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (waitFor ([this, pausedAt] { return playing() && position() > pausedAt; }));
    EXPECT_EQ (current(), 0);
    EXPECT_EQ (reportedPlayState(), kPlayStatePlaying);

    // The Stop command (Ctrl+.) stops, and remotes are told so.
    EXPECT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kStopCommand)));
    EXPECT_TRUE (waitFor ([this] { return state() == kPlayStateStopped; }));
    EXPECT_EQ (reportedPlayState(), kPlayStateStopped);
}

// The Transport menu's "Play" and the tray's "Play/Pause" are the play/pause
// toggle: the player's faded pause keeps the place, and the next one plays on
// from there.
TEST_F (TransportKeysTest, PlayCommandAndTrayPlayPausePauseWhereTheTrackIsAndPlayOn)
{
    playThree (1);

    OrvaneTaskBarMenu tray ([this] (int id) { window->perform (juce::ApplicationCommandTarget::InvocationInfo (id)); }, [] {});
    const struct
    {
        const char* name;
        std::function<void()> choose;
    } ways[] = {
        { "Transport menu", [this] { window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kPlayCommand)); } },
        { "tray menu", [&tray] { tray.menuInvocationCallback (OFLMainWindow::kPlayCommand); } },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        ASSERT_TRUE (waitFor ([this] { return playing() && position() > 1; }));

        way.choose();
        ASSERT_TRUE (waitFor ([this] { return state() == kPlayStatePauseCompleted; }));
        const auto pausedAt = position();
        EXPECT_GT (pausedAt, 0) << "rewound";
        EXPECT_EQ (reportedPlayState(), kPlayStatePauseCompleted);

        way.choose();
        EXPECT_TRUE (waitFor ([this, pausedAt] { return playing() && position() > pausedAt; }));
        EXPECT_EQ (current(), 1);
        EXPECT_EQ (reportedPlayState(), kPlayStatePlaying);
    }
}

TEST_F (TransportKeysTest, PlayWithAnEmptyQueuePlaysNothingAndSaysSo)
{
    ASSERT_EQ (PlayerQueue (*player).size(), 0);

    for (auto* way : { "command", "Space" })
    {
        SCOPED_TRACE (way);
        prompts.clear();

        if (juce::String (way) == "Space")
            EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
        else
            EXPECT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kPlayCommand)));

        EXPECT_TRUE (waitFor ([this] { return ! prompts.isEmpty(); }, 10000));
        ASSERT_EQ (prompts.size(), 1);
        EXPECT_TRUE (prompts[0].startsWith ("Nothing to play: The queue is empty.")) << prompts[0];
        EXPECT_EQ (state(), kPlayStateStopped);
        EXPECT_NE (reportedPlayState(), kPlayStatePlaying);
    }
}

// Without a running device (one that went away, with nothing to fall back to)
// no block reaches the player: its state does not claim "playing", and a change
// of track does not wait for the blocks that never come.
TEST_F (TransportKeysTest, WithoutARunningDeviceNothingClaimsPlayingAndATrackChangeDoesNotWait)
{
    playThree (0);
    getAudioDeviceManager()->closeAudioDevice();
    EXPECT_TRUE (waitFor ([this] { return ! playing(); }));
    EXPECT_EQ (state(), kPlayStatePauseCompleted);

    // The player's waits for the audio thread are made long, so that waiting for
    // blocks that never come could not pass unnoticed.
    constexpr double kScale = 6.0;
    const double stopWaitBoundMs = 1000 * 10 * kScale;
    CKavelFilePlayerAudioProcessor::setWaitScale (kScale);

    player->setParam (kFpPlayState, kPlayStatePlaying);
    player->setParam (kFpCurrentFile, 2);
    const auto before = juce::Time::getMillisecondCounterHiRes();
    player->onSetFile();
    const auto took = juce::Time::getMillisecondCounterHiRes() - before;
    CKavelFilePlayerAudioProcessor::setWaitScale (1.0);

    EXPECT_LT (took, stopWaitBoundMs / 2) << "the track change waited for the audio thread";
    EXPECT_EQ (current(), 2);
    EXPECT_TRUE (waitFor ([this] { return ! playing(); }));
    EXPECT_EQ (reportedPlayState(), kPlayStatePauseCompleted);
}

// The browser is sent to the interface; the window's own page stays where it is
// (a page change asked of the interface moves every page that shows it).
TEST_F (TransportKeysTest, LaunchInBrowserLeavesTheWindowsPageWhereItIs)
{
    EXPECT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kLaunchInBrowserCommand)));
    EXPECT_EQ (opened.size(), 1);
    EXPECT_EQ (remote->getNavigationPage(), juce::String());
}

TEST_F (TransportKeysTest, ArrowsSkipAndLeftRestartsATrackASecondIn)
{
    playThree (0);

    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_TRUE (waitFor ([this] { return current() == 1 && playing(); }));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_TRUE (waitFor ([this] { return current() == 2 && playing(); }));

    // Nothing follows the last track.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::rightKey)));
    waitFor ([] { return false; }, 300);
    EXPECT_EQ (current(), 2);
    EXPECT_TRUE (playing());

    // A second or more in, Left starts the track again ...
    ASSERT_TRUE (waitFor ([this] { return position() > 88200; }));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_TRUE (waitFor ([this] { return position() < 44100; }));
    EXPECT_EQ (current(), 2);

    // ... and under a second it goes to the track before (the clock held there,
    // so that a slow press is still early).
    ASSERT_TRUE (holdClock());
    ASSERT_LT (position(), 44100);
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::leftKey)));
    clock->held = false;
    EXPECT_TRUE (waitFor ([this] { return current() == 1 && playing(); }));

    EXPECT_FALSE (press (juce::KeyPress ('x')));
}

TEST_F (TransportKeysTest, LeftRightAfterASeekCountsFromWhereTheSeekWent)
{
    // A seek lands at the audio thread's next block, and the position the
    // player's timer reports follows at its next tick. Left pressed before
    // either counts from where the seek went: half a second into the second
    // track, it goes back to the first. The device's clock is held and the
    // timer stopped to make that order.
    playThree (1);
    ASSERT_TRUE (waitFor ([this] { return position() > 88200; }));
    ASSERT_TRUE (holdClock());
    player->stopTimer();

    player->setParam (kFpStartSamplePosition, 22050);
    ASSERT_TRUE (waitFor ([this] { return player->getPositionWithSeek() == 22050; })) << "the seek was not asked";
    ASSERT_GT (position(), 88200);
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::leftKey)));
    clock->held = false;
    player->startTimer (100);
    EXPECT_TRUE (waitFor ([this] { return current() == 0 && playing(); })) << current();
}
} // namespace
