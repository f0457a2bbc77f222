// The built program on a screen of its own, used through its window as a user
// uses it: the window's web view (the system's browser engine, not the one the
// browser tests drive) shows the real interface page, whose switches take the
// mouse, and the menus' keys work once per press while the page has the keyboard.
// With every port of its server held by other players, the window says so and
// shows no page.
#include "remote/OrvaneRestService.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XInput.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace
{
// Bounds for a hang only: at load 100 a start took over a minute.
constexpr int kWindowRunStartMs = 240000;
constexpr int kWindowRunEffectMs = 60000;
constexpr int kWindowRunQuitMs = 180000;

// The page's switch colours (web/css/app.css): --accent when on, --bg-4 when off.
const juce::Colour kSwitchOn (0xff8b7bffu);
const juce::Colour kSwitchOff (0xff252935u);

bool waitForCondition (const std::function<bool()>& done, int timeoutMs)
{
    for (const auto began = juce::Time::getMillisecondCounter(); juce::Time::getMillisecondCounter() - began < (juce::uint32) timeoutMs;)
    {
        if (done())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }

    return done();
}

// The switches the screen shows, top to bottom: pills of one switch colour about
// 44 x 26 pixels (the knob inside them is white; the pill surrounds it).
std::vector<juce::Rectangle<int>> switchesOn (const juce::Image& shot)
{
    std::vector<juce::Rectangle<int>> found;

    if (! shot.isValid())
        return found;

    const auto width = shot.getWidth(), height = shot.getHeight();
    std::vector<char> seen ((size_t) (width * height), 0);
    const juce::Image::BitmapData pixels (shot, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);

            if (seen[(size_t) (y * width + x)] || (colour != kSwitchOn && colour != kSwitchOff))
                continue;

            // The connected area of this colour.
            juce::Rectangle<int> box (x, y, 1, 1);
            std::vector<juce::Point<int>> todo { { x, y } };
            seen[(size_t) (y * width + x)] = 1;

            while (! todo.empty() && box.getWidth() < 200 && box.getHeight() < 200)
            {
                const auto p = todo.back();
                todo.pop_back();
                box = box.getUnion ({ p.x, p.y, 1, 1 });

                for (const auto next : { p.translated (1, 0), p.translated (-1, 0), p.translated (0, 1), p.translated (0, -1) })
                    if (next.x >= 0 && next.y >= 0 && next.x < width && next.y < height && ! seen[(size_t) (next.y * width + next.x)]
                        && pixels.getPixelColour (next.x, next.y) == colour)
                    {
                        seen[(size_t) (next.y * width + next.x)] = 1;
                        todo.push_back (next);
                    }
            }

            if (box.getWidth() >= 36 && box.getWidth() <= 50 && box.getHeight() >= 18 && box.getHeight() <= 32)
                found.push_back (box);
        }

    std::sort (found.begin(), found.end(), [] (auto a, auto b) { return a.getY() < b.getY(); });
    return found;
}

// The program's answer to a request of its REST server as text; empty when none came.
juce::String answerOf (int port, const juce::String& request)
{
    const juce::URL url ("http://127.0.0.1:" + juce::String (port) + "/" + request);
    const auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                   .withConnectionTimeoutMs (20000));
    return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
}

// The same as JSON (an object or a list); void when none came.
juce::var askTheProgram (int port, const juce::String& request)
{
    return juce::JSON::parse (answerOf (port, request));
}

juce::File settingsFileIn (const juce::File& home)
{
    return home.getChildFile (".config").getChildFile ("Kavelworks").getChildFile ("Orvane Vell.settings");
}

// A returning user's settings (its device chosen, so that no device window
// covers the main window), at -20 dB.
bool writeReturningUsersSettings (const juce::File& home)
{
    const auto file = settingsFileIn (home);
    return file.create()
           && file.replaceWithText (
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
               "  <VALUE name=\"kMainGain\" val=\"-20.0\"/>\n  <VALUE name=\"kAppLaunched\" val=\"0\"/>\n"
               "  <VALUE name=\"audioDeviceState\">\n"
               "    <DEVICESETUP deviceType=\"Virtual Output\" audioOutputDeviceName=\"Virtual Output\" audioInputDeviceName=\"\" audioDeviceRate=\"44100.0\"/>\n"
               "  </VALUE>\n</PROPERTIES>\n");
}

// The program on its own screen, started as a returning user starts it (its
// device chosen, so that no device window covers the page) at -20 dB.
class ProgramWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (display.name().isNotEmpty()) << "no virtual display server (Xvfb) could be started";
        XInput::useDisplay (display.name());

        home = TestEnvironment::home().getChildFile ("window-run-home");
        home.deleteRecursively();
        settingsFile = settingsFileIn (home);
        ASSERT_TRUE (writeReturningUsersSettings (home));

        juce::StringArray environment ("DISPLAY=" + display.name());
        prepareHome (environment);
        run = std::make_unique<ProgramRun> (juce::File (ORVANE_PROGRAM_FILE), home, "window-run.log", environment);
        ASSERT_TRUE (run->started());
        port = run->waitForRestPort (kWindowRunStartMs);
        ASSERT_NE (port, 0) << run->log();
        ASSERT_TRUE (run->waitForLog ("Orvane: Interface page loaded: http://127.0.0.1:", kWindowRunStartMs)) << run->log();
        window = display.windowNamed ("Orvane Vell");
        ASSERT_NE (window, 0u);
    }

    void TearDown() override
    {
        XInput::useDisplay ({});

        if (run != nullptr && ! run->hasExited())
        {
            run->requestQuit();
            run->waitForExit (kWindowRunQuitMs);
        }
    }

    // What a test puts into the home before the program starts, and the
    // program's extra environment ("NAME=value").
    virtual void prepareHome (juce::StringArray&) {}

    std::vector<juce::Rectangle<int>> switches() const { return switchesOn (display.screenshot()); }

    // A place in the page, from its top left corner (under the window's menu bar);
    // the window is 1200 x 720 as a returning user's first start makes it.
    juce::Point<int> inPage (int x, int y) const
    {
        return display.boundsOfWindowNamed ("Orvane Vell").getTopLeft() + juce::Point<int> (x, y + kMenuBarHeight);
    }

    // Waits until the screen stays the same for a second (a page drawn whole).
    bool screenSettles() const
    {
        return waitForCondition ([this]
        {
            const auto first = display.screenshot();
            std::this_thread::sleep_for (std::chrono::seconds (1));
            const auto again = display.screenshot();
            return first.isValid() && again.isValid() && sameImage (first, again);
        }, kWindowRunEffectMs);
    }

    static bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;

        const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) (a.getWidth() * pa.pixelStride)) != 0)
                return false;

        return true;
    }

    // The sidebar's Playlists, the search box, and the playlist page's rows.
    static constexpr int kMenuBarHeight = 24;
    const juce::Point<int> kPlaylistsLink { 88, 196 }, kSearchBox { 420, 34 };

    // What the search box holds, marked whole (three clicks) and read as the
    // display's selection, once it holds `expected` (or as it is when the bound
    // passes).
    juce::String searchBoxText (const juce::String& expected)
    {
        for (int click = 0; click < 3; ++click)
            XInput::clickAt (inPage (kSearchBox.x, kSearchBox.y));

        juce::String held;
        waitForCondition ([&] { return (held = XInput::primarySelection (5000)) == expected; }, kWindowRunEffectMs);
        return held;
    }

    // Clicks the middle of the switch and waits until `state` is no longer `before`.
    bool clickChanges (juce::Rectangle<int> where, const std::function<int()>& state, int before)
    {
        XInput::clickAt (where.getCentre());
        return waitForCondition ([&] { return state() != before; }, kWindowRunEffectMs);
    }

    // Clicks a plain heading of the page (the sidebar's first), which gives the
    // page the keyboard; false when it did not take it.
    bool clickIntoThePage()
    {
        const auto bounds = display.boundsOfWindowNamed ("Orvane Vell");
        XInput::clickAt (bounds.getTopLeft() + juce::Point<int> (53, 93));
        return waitForCondition ([this] { return pageHasTheKeyboard(); }, kWindowRunEffectMs);
    }

    // What the page shows, selected whole (Ctrl+A in it) and read as the
    // display's selection, once it holds `expected` (or as it is when the
    // bound passes).
    juce::String pageText (const juce::String& expected)
    {
        juce::String text;
        waitForCondition ([&]
        {
            if (! clickIntoThePage() || ! XInput::press (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)))
                return false;
            text = XInput::primarySelection (5000);
            return text.contains (expected);
        }, kWindowRunEffectMs);
        return text;
    }

    double storedGain() const
    {
        const auto settings = juce::parseXML (settingsFile);
        auto* gain = settings != nullptr ? settings->getChildByAttribute ("name", "kMainGain") : nullptr;
        return gain != nullptr ? gain->getDoubleAttribute ("val") : 0.0;
    }

    // With no window manager the server may keep its first focus, the pointer's
    // place (0 here): the keys then go to the page under the pointer.
    bool pageHasTheKeyboard() const
    {
        const auto focus = XInput::focusWindow();
        return focus == 0 || (focus != window && XInput::isInside (focus, window));
    }

    PrivateDisplay display;
    juce::File home, settingsFile;
    std::unique_ptr<ProgramRun> run;
    int port = 0;
    unsigned long window = 0;
};

TEST_F (ProgramWindowTest, ThePagesSwitchesTakeClicksAndTheMenuKeysWorkOncePerPressWhileThePageHasTheKeyboard)
{
    // A user without a library starts on the Sound page: the equaliser's switch
    // first. The page is taken as ready once input reaches it and the screen
    // stays the same for a second (a loaded machine may still be drawing it, or
    // its web view not yet taking the pointer, when the first switch shows).
    std::vector<juce::Rectangle<int>> shown;
    ASSERT_TRUE (waitForCondition ([&] { return ! (shown = switches()).empty(); }, kWindowRunStartMs)) << "no switch on the screen";
    ASSERT_TRUE (clickIntoThePage());
    ASSERT_TRUE (waitForCondition ([&]
    {
        const auto first = display.screenshot();
        std::this_thread::sleep_for (std::chrono::seconds (1));
        const auto again = switchesOn (display.screenshot());
        return ! again.empty() && again == switchesOn (first);
    }, kWindowRunStartMs)) << "the page did not settle";
    shown = switches();
    ASSERT_FALSE (shown.empty());
    const auto equaliser = shown.front();
    const auto eqOn = [this] { return (int) askTheProgram (port, "getEQ")["enable"]; };
    const auto eqBefore = eqOn();

    // Each click in the middle of the drawn switch flips it, and only once.
    for (int click = 1; click <= 2; ++click)
    {
        SCOPED_TRACE ("equaliser click " + juce::String (click));
        const auto before = eqOn();
        ASSERT_TRUE (clickChanges (equaliser, eqOn, before)) << "the switch ignored the click at " << equaliser.getCentre().toString();
        EXPECT_EQ (eqOn(), click % 2 == 1 ? ! eqBefore : eqBefore);
    }

    // The keys, with the keyboard in the page (its normal state after a click in it).
    ASSERT_TRUE (clickIntoThePage());
    const auto ctrl = juce::ModifierKeys::commandModifier;

    // Once per press, the command's step (1 dB at -20 dB) and 1 dB more.
    for (const auto& [key, expected] : { std::pair { juce::KeyPress::upKey, -18.0 }, { juce::KeyPress::downKey, -20.0 } })
    {
        const auto before = storedGain();
        ASSERT_TRUE (XInput::press (juce::KeyPress (key, ctrl, 0)));
        EXPECT_TRUE (waitForCondition ([&] { return storedGain() != before; }, kWindowRunEffectMs)) << "the volume key did nothing";
        EXPECT_DOUBLE_EQ (storedGain(), expected);
    }

    // Ctrl+M mutes and unmutes.
    const auto muted = [this] { return (int) askTheProgram (port, "getHeartbeat")["mute"]["muteState"]; };
    for (int press = 1; press <= 2; ++press)
    {
        SCOPED_TRACE ("Ctrl+M " + juce::String (press));
        const auto before = muted();
        ASSERT_TRUE (XInput::press (juce::KeyPress ('m', ctrl, 0)));
        EXPECT_TRUE (waitForCondition ([&] { return muted() != before; }, kWindowRunEffectMs)) << "Ctrl+M did nothing";
    }

    // Remotes -> Allow remotes: the page's only switch, where the Sound page has
    // its equaliser's. Asked for by a remote, the Remotes page shows with the
    // Pairing window, which takes the keyboard. A click in the page takes back
    // the keyboard and the selection made to read the page.
    askTheProgram (port, "navigation?which=pairing");
    ASSERT_TRUE (pageText ("Phone remote").contains ("Phone remote")) << "the Remotes page did not show";
    ASSERT_TRUE (clickIntoThePage());
    ASSERT_TRUE (waitForCondition ([&] { return (shown = switches()).size() == 1; }, kWindowRunEffectMs))
        << "the Remotes page shows " << (int) shown.size() << " switches";
    const auto allowRemotes = shown.front();
    const auto remotesOn = [this] { return (int) askTheProgram (port, "getOptions")["remoteEnabled"]; };
    const auto remotesBefore = remotesOn();

    for (int click = 1; click <= 2; ++click)
    {
        SCOPED_TRACE ("allow remotes click " + juce::String (click));
        ASSERT_TRUE (clickChanges (allowRemotes, remotesOn, remotesOn())) << "the switch ignored the click";
        EXPECT_EQ (remotesOn() != 0, click % 2 == 1 ? remotesBefore == 0 : remotesBefore != 0);
    }

    // Back in the page, Ctrl+, (Preferences) goes to the Sound page, with the
    // equaliser's switch.
    ASSERT_TRUE (clickIntoThePage());
    ASSERT_TRUE (XInput::press (juce::KeyPress (',', ctrl, 0)));
    EXPECT_TRUE (pageText ("Four-band parametric equaliser").contains ("Four-band parametric equaliser")) << "Ctrl+, did nothing";
    EXPECT_TRUE (waitForCondition ([&] { return ! (shown = switches()).empty() && shown.front() == equaliser; }, kWindowRunEffectMs))
        << "the Sound page shows no equaliser switch";

    // Ctrl+Q quits as the program's own Quit does.
    EXPECT_TRUE (pageHasTheKeyboard());
    ASSERT_TRUE (XInput::press (juce::KeyPress ('q', ctrl, 0)));
    const auto status = run->waitForExit (kWindowRunQuitMs);
    ASSERT_TRUE (status.has_value()) << "Ctrl+Q did not quit\n" << run->log();
    EXPECT_EQ (*status, 0) << run->log();
}

// The web view's engines the program has started: children that are the
// program itself (the framework forks it).
juce::StringArray enginesOf (pid_t pid)
{
    juce::StringArray children, engines;
    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        children.addTokens (task.getChildFile ("children").loadFileAsString(), " \n", {});
    for (const auto& child : children)
        if (child.isNotEmpty() && juce::File ("/proc/" + child + "/exe").getLinkedTarget() == juce::File (ORVANE_PROGRAM_FILE))
            engines.add (child);
    return engines;
}

// The processes that draw the page of the program's browser engines.
std::vector<pid_t> pageProcessesOf (pid_t pid)
{
    std::vector<pid_t> pages;
    for (const auto& engine : enginesOf (pid))
        for (const auto& task : juce::File ("/proc/" + engine + "/task").findChildFiles (juce::File::findDirectories, false))
            for (const auto& child : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", {}))
                if (child.isNotEmpty() && juce::File ("/proc/" + child + "/exe").getLinkedTarget().getFileName() == "WebKitWebProcess")
                    pages.push_back ((pid_t) child.getIntValue());
    return pages;
}

// Other players hold every port of the program's range: its server binds none.
// The window shows why (the ports, that other programs hold them, what to do)
// and loads no page, so nothing reaches the other players from it; the log
// says the same.
TEST (ProgramWindowWithoutItsServer, SaysWhyAndLoadsNothingFromAnotherPlayer)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.name().isNotEmpty()) << "no virtual display server (Xvfb) could be started";

    // Ten other players, each answering as a player's server answers a page.
    std::vector<std::unique_ptr<LoopbackHttpServer>> others;
    int first = 0;
    for (int attempt = 0; attempt < 20 && others.size() < (size_t) OrvaneRestService::kPortCount; ++attempt)
    {
        others.clear();
        first = LoopbackSockets::findFreePortRange (OrvaneRestService::kPortCount);
        for (int port = first; port < first + OrvaneRestService::kPortCount; ++port)
        {
            auto other = std::make_unique<LoopbackHttpServer>();
            if (! other->start (port))
                break;
            other->setHandler ([] (const LoopbackHttpServer::Request&)
                               {
                                   LoopbackHttpServer::Response page;
                                   page.contentType = "text/html";
                                   page.body.append ("<!doctype html><title>Another player</title>", 44);
                                   return page;
                               });
            others.push_back (std::move (other));
        }
    }
    ASSERT_EQ (others.size(), (size_t) OrvaneRestService::kPortCount) << "no ten free ports to hold";

    // A returning user's settings: no device window covers the main window.
    const auto home = TestEnvironment::home().getChildFile ("held-ports-home");
    home.deleteRecursively();
    ASSERT_TRUE (writeReturningUsersSettings (home));
    ProgramRun run (juce::File (ORVANE_PROGRAM_FILE), home, "held-ports.log",
                    { "DISPLAY=" + display.name(), juce::String (OrvaneRestService::kFirstPortVariable) + "=" + juce::String (first) });
    ASSERT_TRUE (run.started());

    const auto range = "ports " + juce::String (first) + " to " + juce::String (first + OrvaneRestService::kPortCount - 1);
    EXPECT_TRUE (run.waitForLog ("Orvane: Orvane Vell's server could not start: " + range + " are all held by other programs",
                                 kWindowRunStartMs))
        << run.log();
    ASSERT_TRUE (run.waitForLog ("Orvane: The window shows no interface page: ", kWindowRunStartMs)) << run.log();
    ASSERT_TRUE (waitForCondition ([&] { return display.showsWindowNamed ("Orvane Vell"); }, kWindowRunStartMs));

    // The message is on the screen: white text on the panel's colour across
    // the window.
    const auto bounds = display.boundsOfWindowNamed ("Orvane Vell");
    int white = 0, panel = 0;
    ASSERT_TRUE (waitForCondition ([&]
    {
        const auto shot = display.screenshot();
        if (! shot.isValid())
            return false;
        white = panel = 0;
        const juce::Image::BitmapData pixels (shot, juce::Image::BitmapData::readOnly);
        const auto area = bounds.getIntersection (shot.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto colour = pixels.getPixelColour (x, y);
                white += colour == juce::Colours::white ? 1 : 0;
                panel += colour == juce::Colour (0xff2b2b2bu) ? 1 : 0;
            }
        return white > 200 && panel > area.getWidth() * area.getHeight() / 2;
    }, kWindowRunEffectMs)) << "the window shows no message: " << white << " white pixels, " << panel << " of the panel's colour";

    // No browser engine was started, no page loaded, and the quit is as usual.
    EXPECT_TRUE (enginesOf (run.pid()).isEmpty()) << enginesOf (run.pid()).joinIntoString (" ");
    run.requestQuit();
    const auto status = run.waitForExit (kWindowRunQuitMs);
    ASSERT_TRUE (status.has_value()) << run.log();
    EXPECT_EQ (*status, 0) << run.log();
    EXPECT_FALSE (run.log().contains ("Interface page loaded")) << run.log();
    for (const auto& other : others)
        EXPECT_TRUE (other->getRequests().empty()) << "the window reached the player on port " << other->getPort() << ": "
                                                   << other->getRequests().front().path;
}

// Typed at a user's pace into the search box, clicked from another page, every
// letter stays: the first letters open the search while the next are typed.
TEST_F (ProgramWindowTest, EveryLetterTypedIntoTheSearchBoxFromAnotherPageStays)
{
    ASSERT_TRUE (waitForCondition ([&] { return ! switches().empty(); }, kWindowRunStartMs)) << "the page did not show";

    // Gaps around the moment the search opens after the letters before (a
    // quarter of a second after the last), typed while the page just left still
    // draws the one clicked.
    for (int gapMs = 235; gapMs <= 300; gapMs += 5)
    {
        SCOPED_TRACE ("letters " + juce::String (gapMs) + " ms apart");
        ASSERT_TRUE (screenSettles());
        XInput::clickAt (inPage (kPlaylistsLink.x, kPlaylistsLink.y));
        std::this_thread::sleep_for (std::chrono::milliseconds (gapMs));
        XInput::clickAt (inPage (kSearchBox.x, kSearchBox.y));

        for (const auto letter : juce::String ("mira"))
        {
            // A hand moves from the mouse to the keys, then types.
            std::this_thread::sleep_for (std::chrono::milliseconds (gapMs));
            ASSERT_TRUE (XInput::press (juce::KeyPress ((int) letter)));
        }

        ASSERT_TRUE (screenSettles());
        EXPECT_EQ (searchBoxText ("mira"), "mira");
    }
}

// A click into the search box that the busy page takes after the letters typed
// after it: they go into the box all the same. The window's engine hands the
// page a key at once, a click once the page has taken the mouse's move before
// it: the page is held (its process stopped) while the window is given the
// click and the first letters.
TEST_F (ProgramWindowTest, LettersTypedAfterAClickIntoTheSearchBoxThatTheBusyPageTakesLaterGoIntoIt)
{
    ASSERT_TRUE (waitForCondition ([&] { return ! switches().empty(); }, kWindowRunStartMs)) << "the page did not show";
    ASSERT_TRUE (screenSettles());
    XInput::clickAt (inPage (kPlaylistsLink.x, kPlaylistsLink.y));
    ASSERT_TRUE (screenSettles());

    const auto pages = pageProcessesOf (run->pid());
    ASSERT_FALSE (pages.empty()) << "the window's page has no process";
    for (const auto page : pages)
        ASSERT_EQ (::kill (page, SIGSTOP), 0);

    XInput::clickAt (inPage (kSearchBox.x, kSearchBox.y));
    for (const auto letter : juce::String ("mi"))
        EXPECT_TRUE (XInput::press (juce::KeyPress ((int) letter)));

    // The window takes them from the display while the page is held (were it to
    // take them after, the page would get them in their order).
    std::this_thread::sleep_for (std::chrono::seconds (1));
    for (const auto page : pages)
        ASSERT_EQ (::kill (page, SIGCONT), 0);

    for (const auto letter : juce::String ("ra"))
        ASSERT_TRUE (XInput::press (juce::KeyPress ((int) letter)));
    ASSERT_TRUE (screenSettles());
    EXPECT_EQ (searchBoxText ("mira"), "mira");
}

// The window passes the keyboard to its page in two steps when the page asks
// for it (at the first click into the page, or one after another program had
// the keyboard): to a window of its own first and, once the display has said
// so, into the page's. A letter typed while the keyboard is in the window's own
// window (the first after a click into the search box, on a loaded machine)
// goes into the box all the same. After the click on Playlists, the display
// serves the test alone at such a moment while the search box is clicked and
// the first letter typed.
TEST_F (ProgramWindowTest, TheFirstLetterTypedWhileTheWindowPassesTheKeyboardToItsPageGoesIntoTheSearchBox)
{
    ASSERT_TRUE (waitForCondition ([&] { return ! switches().empty(); }, kWindowRunStartMs)) << "the page did not show";
    const auto link = inPage (kPlaylistsLink.x, kPlaylistsLink.y), box = inPage (kSearchBox.x, kSearchBox.y);

    // An idle program passes the keyboard on within a millisecond: the click
    // into the page is made again, the keyboard given to another program
    // first, until the moment is caught.
    bool caught = false;
    for (int attempt = 0; attempt < 20 && ! caught; ++attempt)
    {
        if (attempt > 0)
            ASSERT_TRUE (XInput::focusTheScreen());
        ASSERT_TRUE (screenSettles());
        caught = XInput::clickAndPressWhileKeysMiss (window, link, box, juce::KeyPress ('m'), 10000);
    }
    ASSERT_TRUE (caught) << "the keyboard never stayed in a window of the program's own";

    for (const auto letter : juce::String ("ira"))
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        ASSERT_TRUE (XInput::press (juce::KeyPress ((int) letter)));
    }

    ASSERT_TRUE (screenSettles());
    EXPECT_EQ (searchBoxText ("mira"), "mira");
}

// Pairing... chosen from the window's menu opens the pairing window and, in the
// window's own page, the Remotes page: nobody asks to pair, and the page does
// not say a phone does. A phone that asks then is told there.
TEST_F (ProgramWindowTest, PairingFromTheWindowsMenuShowsTheRemotesPageWithoutAPhoneAskingUntilOneDoes)
{
    ASSERT_TRUE (waitForCondition ([&] { return ! switches().empty(); }, kWindowRunStartMs)) << "the page did not show";
    ASSERT_TRUE (screenSettles());

    // Window, the menu bar's first menu, opened with the mouse; Pairing..., its
    // third item, chosen with the menu's keys (Space as Return).
    // On a loaded machine the menu shows before it has the keyboard, and keys
    // sent then are lost: the keys go once it has settled, and a menu still open
    // after them (no key reached it) is closed, by its name in the bar, and
    // opened again.
    const auto windowMenu = display.boundsOfWindowNamed ("Orvane Vell").getTopLeft() + juce::Point<int> (kMenuBarHeight / 2, kMenuBarHeight / 2);
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && ! chosen; ++attempt)
    {
        ASSERT_TRUE (waitForCondition ([&]
        {
            if (display.showsWindowNamed ("menu"))
                return true;
            XInput::clickAt (windowMenu);
            return waitForCondition ([&] { return display.showsWindowNamed ("menu"); }, 5000);
        }, kWindowRunEffectMs)) << "the Window menu did not open";
        ASSERT_TRUE (screenSettles());
        for (int item = 1; item <= 3; ++item)
            ASSERT_TRUE (XInput::press (juce::KeyPress (juce::KeyPress::downKey)));
        ASSERT_TRUE (XInput::press (juce::KeyPress (juce::KeyPress::spaceKey)));
        // The menu closes first; the pairing window opens after it.
        waitForCondition ([&] { return display.showsWindowNamed ("Pairing") || ! display.showsWindowNamed ("menu"); }, kWindowRunEffectMs);
        if (display.showsWindowNamed ("menu") && ! display.showsWindowNamed ("Pairing"))
        {
            XInput::clickAt (windowMenu);
            ASSERT_TRUE (waitForCondition ([&] { return ! display.showsWindowNamed ("menu"); }, kWindowRunEffectMs));
            continue;
        }
        chosen = waitForCondition ([&] { return display.showsWindowNamed ("Pairing"); }, kWindowRunEffectMs);
        ASSERT_TRUE (chosen) << "the menu closed and no pairing window opened";
    }
    ASSERT_TRUE (chosen) << "no key reached the Window menu";

    // The Remotes page, named by its "Phone remote" panel.
    auto shown = pageText ("Phone remote");
    ASSERT_TRUE (shown.contains ("Phone remote")) << "the Remotes page did not show: " << shown;
    EXPECT_FALSE (shown.contains ("A phone asks to pair")) << shown;

    // A phone asks to pair: the page says so.
    ASSERT_TRUE (askTheProgram (port, "authenticate?name=Phone&code=4321&version=1").isObject());
    shown = pageText ("A phone asks to pair");
    EXPECT_TRUE (shown.contains ("A phone asks to pair")) << shown;
}

// A user with a playlist of four tracks (the library's first folder scanned).
class ProgramWindowPlaylistTest : public ProgramWindowTest
{
protected:
    void prepareHome (juce::StringArray& environment) override
    {
        const auto folder = home.getChildFile ("Music").getChildFile ("Songs");
        ASSERT_TRUE (folder.createDirectory());

        for (int track = 1; track <= 4; ++track)
        {
            const auto file = folder.getChildFile ("0" + juce::String (track) + " Song " + juce::String (track) + ".wav");
            juce::AudioBuffer<float> buffer (2, 44100 * 3);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, 0.2f * std::sin ((float) i * 0.01f * (float) track));

            std::unique_ptr<juce::AudioFormatWriter> writer (
                juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 44100.0, 2, 24, {}, 0));
            ASSERT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }

        // The folder chooser of "add a folder" answers with it.
        environment.add ("ORVANE_CHOOSER_ANSWER=" + folder.getFullPathName());
    }

    // The ids of the playlist's tracks, in its order.
    juce::StringArray tracksOf (const juce::String& list) const
    {
        juce::StringArray ids;
        const auto reply = askTheProgram (port, "library/trackv2?id=" + list + "&index=-1&count=-1&sortBy=0&reverseSort=0");

        if (auto* tracks = reply["tracks"].getArray())
            for (const auto& track : *tracks)
                ids.add (track["id"].toString().upToFirstOccurrenceOf (":", false, false));

        return ids;
    }
};

// A row dragged with the mouse in the window's page goes where it is let go, and
// the drag marks no text.
TEST_F (ProgramWindowPlaylistTest, APlaylistRowDraggedInTheWindowMovesAndMarksNoText)
{
    // Adding the folder is refused while the program still starts up: asked again.
    bool scanning = false;
    juce::String album;
    ASSERT_TRUE (waitForCondition ([&]
    {
        if (! scanning)
            scanning = answerOf (port, "scan?which=local&from=ui") == "\"SUCCESS\"";

        const auto albums = askTheProgram (port, "getLibrary?id=42&index=0&count=-1&sortBy=2&reverseSort=0&etag=&filter=all")["tracks"];
        album = albums[0]["id"].toString();
        return (int) albums[0]["trackcount"] == 4;
    }, kWindowRunEffectMs)) << "the folder was not scanned";

    const auto list = askTheProgram (port, "createPlaylist?name=Road")[0]["id"].toString();
    const auto songs = tracksOf (album);
    ASSERT_EQ (songs.size(), 4);

    for (const auto& song : songs)
        ASSERT_EQ (answerOf (port, "addItemToPlaylist?playlistUuid=" + list + "&itemUuid=" + song), "\"SUCCESS\"");

    ASSERT_EQ (tracksOf (list), songs);
    juce::StringArray moved (songs[2], songs[0], songs[1], songs[3]);

    // Playlists, the list's card (the second, after "Recently Added"), then the
    // third row dragged above the first. The page says "Drag tracks to reorder
    // them".
    XInput::clickAt (inPage (kPlaylistsLink.x, kPlaylistsLink.y));
    ASSERT_TRUE (screenSettles());
    XInput::clickAt (inPage (599, 266));
    ASSERT_TRUE (screenSettles());
    ASSERT_TRUE (XInput::drag (inPage (520, 528), inPage (520, 411)));
    EXPECT_TRUE (waitForCondition ([&] { return tracksOf (list) == moved; }, kWindowRunEffectMs))
        << "the list is in the order " << tracksOf (list).joinIntoString (" ");
    EXPECT_EQ (XInput::primarySelection (5000), "") << "the drag marked text";
}
} // namespace
