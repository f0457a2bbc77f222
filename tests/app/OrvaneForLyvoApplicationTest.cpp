// The application object in this process: the start-up with its recovery
// prompts answered through the prompt layer, the single-instance refusal, the
// quit and shutdown sequences and invokeCommand from other threads.
#include "app/AppState.h"
#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "app/OrvaneForLyvoApplication.h"
#include "audio/AudioFormatList.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/CKavelProcessor.h"
#include "engine/FilterGraph.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/GraphNodeKind.h"
#include "platform/Browser.h"
#include "platform/FileChoosers.h"
#include "platform/Prompts.h"
#include "platform/VirtualOutputRecorder.h"
#include "processors/KavelLookAndFeel.h"
#include "remote/OrvaneRestService.h"
#include "remote/OrvaneRemoteManager.h"
#include "remote/coordinator/ScanReport.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/remote/CoordinatorTestSupport.h"
#include "ui/OFLMainComponent.h"
#include "ui/OFLMainWindow.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace
{
// Records the start-up marker writes and the loop's end instead of ending it, so
// that the test's own loop keeps running.
class TestApplication : public OrvaneForLyvoApplication
{
public:
    // Every value given to storeAppLaunched(), in call order. Tests compare the whole list, so a
    // repeated write of the same value counts as well.
    std::vector<int> markers;
    // A count and not a flag, so that a quit which ends the loop twice shows up as 2.
    int loopEnds = 0;

protected:
    // Notes the value and then lets the base class run, so the stored setting can be checked
    // beside the recorded sequence.
    void storeAppLaunched (int value) override
    {
        markers.push_back (value);
        OrvaneForLyvoApplication::storeAppLaunched (value);
    }

    void endDispatchLoop() override { ++loopEnds; }
};

// What one prompt asked, kept by the handler so that a test can check it after the prompt has been
// answered.
struct PromptRecord
{
    Prompts::Icon icon;
    Prompts::Buttons buttons;
    juce::String title;
    juce::String text;
};

// The instance tests take this lock to play the other program, so the name and place must be those
// the application itself uses.
juce::File lockFile()
{
    return getSettingsFile().getSiblingFile ("juceAppLock_Orvane Vell");
}

// A window that exists but is hidden does not count. The pointer is tested because JUCE gives null
// for an index that no longer has a window.
bool anyVisibleWindowNamed (const juce::String& name)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i))
            if (window->getName() == name && window->isVisible())
                return true;

    return false;
}

// Samples the open windows on the message loop, also inside modal loops.
class WindowWatcher : private juce::Timer
{
public:
    // Looks every 5 ms from its construction on, so it has to exist before the action whose window
    // it should catch.
    explicit WindowWatcher (juce::String name) : m_name (std::move (name)) { startTimer (5); }
    bool seen() const { return m_seen; }

private:
    // Once set, the flag stays set: a window that has closed again by the time the test asks still
    // counts as seen.
    void timerCallback() override { m_seen = m_seen || anyVisibleWindowNamed (m_name); }

    juce::String m_name;
    bool m_seen = false;
};

class ApplicationTest : public ::testing::Test
{
protected:
    // Clean user files, a free port range and the two handlers must be in place before start()
    // makes the application. Without a display the test is skipped before any of this is touched;
    // TearDown() still runs then, so it must cope with a null app.
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        TestEnvironment::resetUserFiles();
        // Ports of this run's own: a page of another test left open on a fixed
        // port would otherwise poll this program and take what it has for its
        // interface (the page to show first).
        OrvaneRestService::getSharedInstance()->setBasePort (LoopbackSockets::findFreePortRange (OrvaneRestService::kPortCount));
        // JUCE takes a factory that is set as the sign of a standalone application. The factory
        // itself can return null, because start() constructs the application directly.
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

        // Both handlers capture the fixture, so TearDown() has to remove them before the fixture
        // is destroyed.
        Prompts::setHandler ([this] (const Prompts::Request& request)
                             {
                                 prompts.push_back ({ request.icon, request.buttons, request.title, request.text });
                                 // Queued answers go first, one for each prompt; once they have
                                 // run out, further prompts get defaultAnswer.
                                 return nextAnswers.empty() ? defaultAnswer : takeAnswer();
                             });
        Browser::setHandler ([this] (const juce::URL& url)
                             {
                                 // Passing true keeps the GET parameters in the recorded text.
                                 openedUrls.add (url.toString (true));
                                 return true;
                             });
    }

    // The application goes first, while the handlers can still answer a prompt raised on its way
    // out; a test that has already reset app skips that block. After it the shared state is put
    // back, such as the quitting flag, the user files and the base port, so that the next test
    // does not inherit it.
    void TearDown() override
    {
        if (app != nullptr)
        {
            app->shutdown();
            app.reset();
        }

        Prompts::setHandler (nullptr);
        Browser::setHandler (nullptr);
        juce::JUCEApplicationBase::createInstance = nullptr;
        AppState::setQuitting (false);
        TestEnvironment::resetUserFiles();
        OrvaneRestService::getSharedInstance()->setBasePort (OrvaneRestService::kBasePort);
    }

    // Needs a non-empty queue, which the prompt handler checks first. With { no, yes } queued, the
    // first prompt gets no and { yes } is left for the second.
    Prompts::Answer takeAnswer()
    {
        const auto answer = nextAnswers.front();
        nextAnswers.erase (nextAnswers.begin());
        return answer;
    }

    // A settings file of an earlier run: a library folder that exists and a
    // stored device set-up, so that no prompt is due.
    static void writeEarlierRun (std::optional<int> marker, double deviceRate = 96000.0,
                                 const juce::String& deviceType = "Virtual Output",
                                 const juce::String& deviceName = "Virtual Output")
    {
        auto* settings = CAppSettings::getInstance();
        const auto music = TestEnvironment::home().getChildFile ("Music");
        music.createDirectory();
        settings->setUserLocalLibraryLocation (music.getFullPathName());
        // Any non-empty history will do: the marker cases look at whether the start has cleared
        // it.
        settings->setUIHistory ("albums/1");

        // The element has the form in which juce::AudioDeviceManager keeps its state. The empty
        // input name means that no input device is asked for.
        juce::XmlElement device ("DEVICESETUP");
        device.setAttribute ("deviceType", deviceType);
        device.setAttribute ("audioOutputDeviceName", deviceName);
        device.setAttribute ("audioInputDeviceName", "");
        device.setAttribute ("audioDeviceRate", deviceRate);
        settings->setAudioDeviceState (&device);

        // nullopt writes no marker at all, which is a separate case from a stored 0.
        if (marker.has_value())
            settings->setAppLaunched (*marker);

        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE (settings->save());
        // With the singleton gone, the next getInstance() reads the file, so the start-up works
        // from what is on disk and not from values left in memory.
        CAppSettings::deleteInstance();
        ASSERT_TRUE (getSettingsFile().existsAsFile());
    }

    // Creates the application and runs its posted start-up.
    void start (const juce::String& commandLine = {})
    {
        app = std::make_unique<TestApplication>();
        // initialise() only leaves the main part of the start-up pending, so the loop is run until
        // that has been taken up, for at most 20 seconds. Prompts are answered by the handler on
        // the way, which means that answers have to be set before start() is called.
        app->initialise (commandLine);
        ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([this] { return ! app->isUpdatePending(); }, 20000));
    }

    juce::StringArray promptTitles() const
    {
        juce::StringArray titles;

        for (const auto& p : prompts)
            titles.add (p.title);

        return titles;
    }

    // Null until start(), and null again once a test has reset it.
    std::unique_ptr<TestApplication> app;
    std::vector<PromptRecord> prompts;
    std::vector<Prompts::Answer> nextAnswers;
    Prompts::Answer defaultAnswer = Prompts::Answer::yes;
    juce::StringArray openedUrls;
};

//==============================================================================
const juce::String kLibraryCrashTitle = "Application Crashed on previous scan of Music Library\n ";
const juce::String kDeviceCrashTitle = "Warning";

// One row of the marker table: what an earlier run left behind and how prompts are answered,
// followed by what the start must then do.
struct MarkerCase
{
    // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
    const char* name;
    std::optional<int> stored;
    // Given to every prompt of the start. Rows that expect no prompt carry yes without using it.
    Prompts::Answer answer;
    std::vector<juce::String> expectedPrompts;
    // Must not be empty: the last entry is also compared with the marker found on disk afterwards.
    std::vector<int> expectedMarkers;
    bool historyCleared;
    bool libraryLoaded;
    bool quits;
};

// Joins the fixture to the table, so that each row gets its own SetUp(), application and
// TearDown().
class StartupMarkerTest : public ApplicationTest, public ::testing::WithParamInterface<MarkerCase>
{
};

TEST_P (StartupMarkerTest, StoredMarkerGivesItsPromptsAndMarkerSequence)
{
    const auto& c = GetParam();
    writeEarlierRun (c.stored);
    defaultAnswer = c.answer;

    start();

    // The whole list is compared, so a prompt too many fails just as a missing one does.
    EXPECT_EQ (promptTitles(), juce::StringArray (c.expectedPrompts.data(), (int) c.expectedPrompts.size()));
    EXPECT_EQ (app->markers, c.expectedMarkers);
    EXPECT_EQ (CAppSettings::getInstance()->getUIHistory().isEmpty(), c.historyCleared);
    EXPECT_EQ (app->loopEnds, c.quits ? 1 : 0);

    if (c.quits)
    {
        // Cancel quits before any window content or remote service exists.
        EXPECT_EQ (app->getMainWindow(), nullptr);
        EXPECT_EQ (app->getRemoteManager(), nullptr);
        EXPECT_EQ (KavelLookAndFeel::getApplicationInstance(), nullptr);
    }
    else
    {
        // ASSERT and not EXPECT, because the next lines go through the pointer.
        ASSERT_NE (app->getMainWindow(), nullptr);
        EXPECT_EQ (app->getMainWindow()->isLibraryLoaded(), c.libraryLoaded);
        EXPECT_TRUE (app->getMainWindow()->isStartupComplete());
        EXPECT_EQ (CAppSettings::getInstance()->getAppLaunched(), 0);
    }

    // The marker on disk follows every write at once.
    CAppSettings::deleteInstance();
    // Dropping the singleton first makes this a check of the file; the same getter would otherwise
    // answer from memory.
    EXPECT_EQ (CAppSettings::getInstance()->getAppLaunched(), c.expectedMarkers.back());
}

// The marker writes of a start that loads the library. -1 stands while the audio device is set up
// and -3 while the library is loaded, each followed by 0, so a crash in between leaves the value
// that the next start asks about. The row in which loading is refused has no -3, 0 pair.
const std::vector<int> kCleanSequence { -1, 0, -3, 0, 0 };

// Absent and 0 both count as a clean end. -4 clears the history without a question. With -3 the
// answer decides: yes loads the library, no goes on without it and cancel quits. Even cancel ends
// its writes on 0 ({ 0, -1, 0 }), so the start after it asks nothing.
INSTANTIATE_TEST_SUITE_P (
    Markers, StartupMarkerTest,
    ::testing::Values (
        MarkerCase { "Absent", std::nullopt, Prompts::Answer::yes, {}, kCleanSequence, false, true, false },
        MarkerCase { "Clean", 0, Prompts::Answer::yes, {}, kCleanSequence, false, true, false },
        MarkerCase { "DeviceCrash", -1, Prompts::Answer::yes, { kDeviceCrashTitle }, kCleanSequence, false, true, false },
        MarkerCase { "LibraryCrashYes", -3, Prompts::Answer::yes, { kLibraryCrashTitle }, { 0, -1, 0, -3, 0, 0 }, true, true, false },
        MarkerCase { "LibraryCrashNo", -3, Prompts::Answer::no, { kLibraryCrashTitle }, { 0, -1, 0, 0 }, true, false, false },
        MarkerCase { "LibraryCrashCancel", -3, Prompts::Answer::cancel, { kLibraryCrashTitle }, { 0, -1, 0 }, true, false, true },
        MarkerCase { "ClearHistory", -4, Prompts::Answer::yes, {}, kCleanSequence, true, true, false }),
    [] (const ::testing::TestParamInfo<MarkerCase>& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (ApplicationTest, CrashedDeviceRestoreIgnoresTheSavedDevice)
{
    // A clean start comes first to show that the saved 96000 Hz is really taken up. Without that,
    // its absence after the crash marker would prove nothing.
    writeEarlierRun (0, 96000.0);
    start();
    ASSERT_NE (getAudioDeviceManager()->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (getAudioDeviceManager()->getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);
    // Ended by hand, since a second start() would replace the object without shutting it down.
    app->shutdown();
    app.reset();

    // The file is written anew because the first run has moved the marker on since.
    writeEarlierRun (-1, 96000.0);
    start();
    auto* device = getAudioDeviceManager()->getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "Virtual Output");
    // The fallback has the same type as the saved device, so the rate is what shows that the saved
    // set-up was ignored.
    EXPECT_NE (device->getCurrentSampleRate(), 96000.0);
    // The list covers both starts: a size of 1 also says that the clean start asked nothing.
    ASSERT_EQ (prompts.size(), 1u);
    EXPECT_EQ (prompts[0].icon, Prompts::Icon::warning);
    EXPECT_EQ (prompts[0].buttons, Prompts::Buttons::ok);
    EXPECT_TRUE (prompts[0].text.startsWith ("Application crashed on setting Device.\n"));
    // It names what the user can do here, not a script that does not exist.
    EXPECT_FALSE (prompts[0].text.contains ("Clear_Settings"));
    EXPECT_TRUE (prompts[0].text.contains ("starts on \"Virtual Output\""));
    EXPECT_TRUE (prompts[0].text.contains ("Device Settings"));
}

// A saved device that is not there (a DAC unplugged since): the start says so
// and what plays instead, as Device Settings does; the user looks at Device
// Settings, chooses nothing and quits, and the saved device is tried again at
// the next start.
TEST_F (ApplicationTest, ASavedDeviceThatCannotBeOpenedIsToldAtStartAndStaysChosen)
{
    // Relies on the machine having no ALSA device of this name.
    writeEarlierRun (0, 96000.0, "ALSA", "USB DAC");
    start();

    auto* device = getAudioDeviceManager()->getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (prompts.size(), 1u) << promptTitles().joinIntoString (" | ");
    EXPECT_EQ (prompts[0].icon, Prompts::Icon::warning);
    EXPECT_EQ (prompts[0].buttons, Prompts::Buttons::ok);
    EXPECT_EQ (prompts[0].title, "The audio device could not be opened");
    const auto& text = prompts[0].text;
    EXPECT_TRUE (text.startsWith ("The ALSA device \"USB DAC\" could not be opened")) << text;
    // The name comes from the device that is really open, so the check holds whatever the fallback
    // is.
    EXPECT_TRUE (text.contains ("Orvane Vell plays to \"" + device->getName() + "\" instead")) << text;
    EXPECT_TRUE (text.contains ("Window > Device Settings")) << text;
    EXPECT_TRUE (text.endsWith ("It is tried again at the next start.")) << text;

    auto* content = app->getMainWindow()->getMainComponent();
    // Only looking at the panel must not count as a choice; otherwise the shutdown would store the
    // fallback over the saved device.
    content->showPanel (OFLMainComponent::kDeviceSettingsPanel);
    // Gives the messages posted by now their turn before the window is looked for.
    TestEnvironment::runMessagesPostedSoFar (5000);
    ASSERT_NE (content->getDeviceWindow(), nullptr);
    app->shutdown();
    app.reset();

    // What is left after the shutdown is what the next start works from: still the saved device,
    // not the one that played instead.
    auto state = CAppSettings::getInstance()->getAudioDeviceState();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("deviceType"), "ALSA");
    EXPECT_EQ (state->getStringAttribute ("audioOutputDeviceName"), "USB DAC");
}

// No to the question after an interrupted scan: the library stays unloaded for
// the run, and a client asking for it is told so at once, with how to load it,
// instead of a "Service unavailable" that no retry can mend.
// A quit during a scan of a folder leaves part of it out of the library: the
// next start says so, once.
TEST_F (ApplicationTest, TheStartAfterAQuitDuringAScanSaysTheScanDidNotFinish)
{
    writeEarlierRun (0);
    const auto folder = TestEnvironment::home().getChildFile ("Big Folder").getFullPathName();
    // Written straight into the settings to play a quit during a scan; no scan runs in this test.
    CAppSettings::getInstance()->getUserSettings()->setValue ("interruptedScanFolder", folder);
    start();

    ASSERT_EQ (promptTitles(), juce::StringArray ("The last scan did not finish"));
    EXPECT_TRUE (prompts[0].text.contains (folder)) << prompts[0].text;
    EXPECT_TRUE (prompts[0].text.contains ("scan the folder again")) << prompts[0].text;
    // The start takes the key out once it has told of it, which is why the box is shown only once.
    EXPECT_FALSE (CAppSettings::getInstance()->getUserSettings()->containsKey ("interruptedScanFolder"));

    // A quit with no scan running leaves nothing to tell.
    app->systemRequestedQuit();
    EXPECT_FALSE (CAppSettings::getInstance()->getUserSettings()->containsKey ("interruptedScanFolder"));
}

// The folder whose scan a quit cut short stays marked in the scan report that
// the Library folders page reads, at this start and the next ones (the box is
// shown once), until a scan of it ends whole; a quit with no scan running then
// leaves no mark.
TEST_F (ApplicationTest, AFolderWhoseScanAQuitCutShortIsReportedUntilAScanOfItEnds)
{
    writeEarlierRun (0);
    // The folder must hold this one file alone, since the counts after the scan are expected to be
    // 1 found and 1 added.
    const auto folder = juce::File (CoordinatorTest::wavTrack ("Left Out", 20)->getFile()).getParentDirectory();
    CAppSettings::getInstance()->getUserSettings()->setValue ("interruptedScanFolder", folder.getFullPathName());
    start();
    ASSERT_EQ (promptTitles(), juce::StringArray ("The last scan did not finish"));

    // Goes through app on every call. restart() replaces the application, so a reference to its
    // playlist manager kept here would dangle.
    const auto report = [this] { return localScanReport (app->getPlaylistManager()); };
    // A whole quit and a new start within one process. The prompts are emptied in between, or a
    // box of the earlier start would be counted against the next one.
    const auto restart = [this]
    {
        app->systemRequestedQuit();
        app->shutdown();
        app.reset();
        prompts.clear();
        start();
    };

    const auto expectMarked = [&] (const char* when)
    {
        // The checks below run at two points of the test; the trace adds to a failure which of
        // them it was.
        SCOPED_TRACE (when);
        const auto marked = report();
        EXPECT_EQ (marked["folder"].toString(), folder.getFullPathName()) << juce::JSON::toString (marked, true);
        EXPECT_TRUE ((bool) marked["interrupted"]);
        EXPECT_FALSE ((bool) marked["scanning"]);
    };

    expectMarked ("the start that told of it");
    restart();
    EXPECT_TRUE (prompts.empty()) << promptTitles().joinIntoString (" | ");
    expectMarked ("the next start, with no scan between");

    // The page's "Choose library folder and scan..." on the folder.
    FileChoosers::setHandler ([&] (const FileChoosers::Request&) { return folder.getFullPathName(); });
    // onScan() is called from a thread of its own, as a request would be, while this thread keeps
    // the message loop running. Waiting on the future here instead would hold up any work that the
    // scan hands to the message thread.
    auto scan = std::async (std::launch::async, [this]
                            {
                                // Starts at a value that is not the expected 0, so a call that
                                // never sets the status fails too.
                                int status = -1;
                                app->getRemoteManager()->onScan ("local", status);
                                return status;
                            });
    // A wait of zero seconds only asks whether the result is there, so the loop is never blocked
    // by the question.
    const auto scanned = TestEnvironment::runMessageLoopUntil (
        [&] { return scan.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 60000);
    // Removed ahead of the assertion, which may leave the test: the handler refers to folder, a
    // local variable.
    FileChoosers::setHandler (nullptr);
    ASSERT_TRUE (scanned);
    EXPECT_EQ (scan.get(), 0);

    const auto rescanned = report();
    EXPECT_EQ (rescanned["folder"].toString(), folder.getFullPathName());
    // The mark goes as soon as the scan has ended whole, without waiting for another start.
    EXPECT_FALSE ((bool) rescanned["interrupted"]) << juce::JSON::toString (rescanned, true);
    EXPECT_EQ ((int) rescanned["filesFound"], 1);
    EXPECT_EQ ((int) rescanned["added"], 1);

    restart();
    EXPECT_TRUE (prompts.empty()) << promptTitles().joinIntoString (" | ");
    // No report at all is expected now, not one with its mark cleared: the scan ended and the quit
    // after it cut nothing short.
    EXPECT_TRUE (report().isVoid()) << juce::JSON::toString (report(), true);
}

TEST_F (ApplicationTest, ALibrarySkippedAfterAnInterruptedScanIsReportedAsSkipped)
{
    // Both are needed to get here: the marker -3 makes the start ask about the library, and the
    // answer no leaves it unloaded.
    writeEarlierRun (-3);
    defaultAnswer = Prompts::Answer::no;
    start();
    ASSERT_NE (app->getRemoteManager(), nullptr);
    EXPECT_FALSE (app->getMainWindow()->isLibraryLoaded());
    EXPECT_TRUE (app->isLibrarySkipped());

    auto request = std::async (std::launch::async, [this]
                               {
                                   int status = -1;
                                   app->getRemoteManager()->onGetLibrary ("3", "-1", "-1", "1", "0", "", "", status);
                                   return status;
                               });
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] { return request.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 30000));
    // The loop ran until the answer was there, so a request that keeps waiting for the library
    // would have failed above by its time limit.
    EXPECT_EQ (request.get(), 9);
}

TEST_F (ApplicationTest, MissingLibraryFolderAsksAndItsAnswerDecides)
{
    writeEarlierRun (0);
    auto* settings = CAppSettings::getInstance();
    const auto unplugged = TestEnvironment::home().getChildFile ("Unplugged");
    // writeEarlierRun() stores a folder that exists, so the setting is changed to another one and
    // saved again before the start.
    settings->setUserLocalLibraryLocation (unplugged.getFullPathName());
    settings->save();
    CAppSettings::deleteInstance();
    defaultAnswer = Prompts::Answer::no;

    // The library holds a track of the folder, which is gone since.
    {
        // The folder is there just long enough for a track to be given a file in it and for the
        // library to be saved. It is gone again before the start, which must then find it missing.
        ASSERT_TRUE (unplugged.createDirectory());
        // Text instead of audio is enough, as setFile() only has to accept the path.
        ASSERT_TRUE (unplugged.getChildFile ("a.flac").replaceWithText ("was music"));
        // Plays the earlier run that wrote the library. It is destroyed at the end of this block,
        // before the application has a playlist manager of its own.
        OFPPlaylistManager earlier;
        auto* music = earlier.findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        CTrack::Ptr track (new CTrack());
        track->setTitle ("On The Drive");
        ASSERT_TRUE (track->setFile (unplugged.getChildFile ("a.flac").getFullPathName()));
        music->findOrCreateTrackList ("Local Tracks", kKindLocalTracks)->addTrack (track);
        ASSERT_TRUE (earlier.saveLocalLibrary());
        ASSERT_TRUE (unplugged.deleteRecursively());
    }

    // Has to begin before start(), which writes the lines looked for below.
    StderrCapture capture (TestEnvironment::home().getChildFile ("stderr.txt"));
    start();
    const auto log = capture.finish();

    ASSERT_EQ (prompts.size(), 1u);
    EXPECT_TRUE (prompts[0].title.startsWith ("Can not locate Music Library:\n "));
    EXPECT_TRUE (prompts[0].title.endsWith ("Unplugged"));
    EXPECT_EQ (prompts[0].buttons, Prompts::Buttons::yesNoCancel);
    // The box says what No does here.
    EXPECT_TRUE (prompts[0].text.contains ("Choose No to open your library without the folder")) << prompts[0].text;
    EXPECT_FALSE (prompts[0].text.contains ("Skip loading")) << prompts[0].text;
    // No still loads the library's own files, which are not in the missing
    // folder: otherwise the library would stay unread for the whole run.
    EXPECT_TRUE (log.contains ("Orvane: Music Library folder not found; loading the library as it stands.\n"));
    EXPECT_FALSE (log.contains ("Skip loading Music Library.\n"));
    EXPECT_TRUE (app->getMainWindow()->isLibraryLoaded());
    // This No differs from the one after an interrupted scan: the library is loaded here, so the
    // sequence keeps its -3, 0 pair.
    EXPECT_EQ (app->markers, kCleanSequence);
    EXPECT_TRUE (app->getPlaylistManager().savesAfterChanges());
    auto* tracks = app->getPlaylistManager().findTrackListByKind (kKindLocalTracks);
    ASSERT_NE (tracks, nullptr);
    // Checked with ASSERT because track 0 is read next.
    ASSERT_EQ (tracks->getNumTracks(), 1);
    EXPECT_EQ (tracks->getTrack (0)->getTitle(), "On The Drive");
    EXPECT_FALSE (tracks->getTrack (0)->m_available.load()) << "listed, and marked as not there";
}

TEST_F (ApplicationTest, FirstRunAsksForSetupNavigatesToSettingsAndOpensDeviceSettings)
{
    // The case rests on there being no settings file, which is why writeEarlierRun() is not
    // called.
    ASSERT_FALSE (getSettingsFile().existsAsFile());
    nextAnswers = { Prompts::Answer::no, Prompts::Answer::yes }; // library folder, then setup help

    start();

    EXPECT_FALSE (app->isFirstRun()); // cleared once handled
    ASSERT_EQ (prompts.size(), 2u);
    EXPECT_TRUE (prompts[0].title.startsWith ("Can not locate Music Library"));
    EXPECT_EQ (prompts[1].title, "Would you like assistance setting up Orvane?");
    EXPECT_EQ (prompts[1].text, "Choose OK for setup instructions.");
    EXPECT_EQ (prompts[1].buttons, Prompts::Buttons::okCancel);
    EXPECT_EQ (openedUrls.size(), 1);
    // A juce::StringArray gives an empty string for an index out of range, so this line can run
    // even when the size check above has failed.
    EXPECT_TRUE (openedUrls[0].contains ("setup"));

    ASSERT_NE (app->getRemoteManager(), nullptr);
    EXPECT_EQ (app->getRemoteManager()->getNavigationPage(), "settings");
    EXPECT_EQ (app->getRemoteManager()->getNavigationId(), "");

    // No device state was stored: the settings window opens and the state is saved.
    auto* deviceWindow = app->getMainWindow()->getMainComponent()->getDeviceWindow();
    ASSERT_NE (deviceWindow, nullptr);
    EXPECT_TRUE (deviceWindow->isVisible());
    // Parsed from the file and not asked of CAppSettings, to show that the state was saved and not
    // only set in memory.
    auto state = juce::parseXML (getSettingsFile());
    ASSERT_NE (state, nullptr);
    // Each setting is an element found by its name attribute, and the device state is XML inside
    // that element, hence a lookup in two steps.
    auto* stored = state->getChildByAttribute ("name", "audioDeviceState");
    ASSERT_NE (stored, nullptr);
    ASSERT_NE (stored->getChildByName ("DEVICESETUP"), nullptr);
    EXPECT_EQ (stored->getChildByName ("DEVICESETUP")->getStringAttribute ("audioOutputDeviceName"), "Virtual Output");
}

TEST_F (ApplicationTest, LaterRunAsksNothingAndOpensNoDeviceSettings)
{
    writeEarlierRun (0);
    start();

    EXPECT_TRUE (prompts.empty());
    EXPECT_TRUE (openedUrls.isEmpty());
    // No local library file has been written yet, so the interface still starts
    // on its settings page, as for a new user.
    EXPECT_EQ (app->getRemoteManager()->getNavigationPage(), "settings");
    // The stored device state makes the difference to a first run, which opens this window.
    EXPECT_EQ (app->getMainWindow()->getMainComponent()->getDeviceWindow(), nullptr);
}

TEST_F (ApplicationTest, StartupBuildsTheChainOnVirtualOutputWithTheStoredSettings)
{
    writeEarlierRun (0, 44100.0);
    auto* settings = CAppSettings::getInstance();
    settings->setUpSample (true);
    settings->setMainGain (-12.0f);
    settings->setEQEnabled (true);
    settings->save();
    CAppSettings::deleteInstance();

    start();

    ASSERT_NE (getAudioDeviceManager()->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (getAudioDeviceManager()->getCurrentAudioDevice()->getName(), "Virtual Output");
    ASSERT_NE (app->getProcessorGraph(), nullptr);
    // Compared by address: both ways must lead to one and the same graph.
    EXPECT_EQ (app->getProcessorGraph(), &app->getFilterGraph()->getGraph());

    auto* graph = app->getGraphDocument();
    // Gives the parameters of the processor of one kind, or null if the chain has none or it is of
    // another class. The assertions further down stop the test on a null before a value is read.
    auto paramSet = [graph] (int kind)
    {
        auto* processor = dynamic_cast<CKavelProcessor*> (graph->getInternalProcessor (kind));
        return processor != nullptr ? processor->getParamSet() : nullptr;
    };

    auto* filePlayer = paramSet (kGraphNodeFilePlayer);
    auto* equaliser = paramSet (kGraphNodeEqualizer);
    auto* outputStage = paramSet (kGraphNodeMeters);
    ASSERT_NE (filePlayer, nullptr);
    ASSERT_NE (equaliser, nullptr);
    ASSERT_NE (outputStage, nullptr);

    // Upsampling is stored as on, and the parameter holds this rate rather than the 44100 of the
    // saved device set-up.
    EXPECT_EQ ((double) filePlayer->getParamValue (10)->getValue(), 384000.0); // the device's highest rate
    EXPECT_TRUE ((bool) filePlayer->getParamValue (11)->getValue());
    EXPECT_FALSE ((bool) filePlayer->getParamValue (12)->getValue());
    EXPECT_EQ ((int) filePlayer->getParamValue (16)->getValue(), 0);
    // The stored -12.0f is exact both as float and as double, so the two compare equal after the
    // conversion.
    EXPECT_DOUBLE_EQ ((double) outputStage->getParamValue (0)->getValue(), -12.0);
    // Without preset files the equaliser stays bypassed, whatever kEQEnabled says.
    EXPECT_TRUE ((bool) equaliser->getParamValue (22)->getValue());

    // The chain is wired from the file player.
    EXPECT_EQ (graph->getSourceMode(), kSourceFilePlayer);
    // This form of isConnected() asks for a direct connection between the two nodes on any
    // channel. The source comes first, so swapping the arguments would ask about the other
    // direction.
    EXPECT_TRUE (app->getProcessorGraph()->isConnected (juce::AudioProcessorGraph::NodeID (graph->getNodeIdForKind (kGraphNodeFilePlayer)),
                                                        juce::AudioProcessorGraph::NodeID (graph->getNodeIdForKind (kGraphNodeEqualizer))));
}

TEST_F (ApplicationTest, SkipFlagStartsWithoutWindowAndLaterStepsCopeWithIt)
{
    writeEarlierRun (0);
    // The flag has to be recognised with a further, quoted argument behind it.
    start ("-s \"-c\"");

    EXPECT_TRUE (OrvaneForLyvoApplication::isStartupSkipped());
    EXPECT_EQ (app->getMainWindow(), nullptr);
    EXPECT_EQ (app->getRemoteManager(), nullptr);
    EXPECT_EQ (app->getFilterGraph(), nullptr);
    // A single 0: with the device and the library left out, neither -1 nor -3 is written.
    EXPECT_EQ (app->markers, (std::vector<int> { 0 }));
    // Without a window to run it the command is refused, and the caller gets false.
    EXPECT_FALSE (app->invokeCommand (OFLMainWindow::kRefreshMenusCommand));

    app->systemRequestedQuit();
    // The quit has to reach the end of the loop even though there is no window, graph or remote
    // service to close.
    EXPECT_EQ (app->loopEnds, 1);
}

TEST_F (ApplicationTest, BrowserModeQuitsAtTheTimersNextLookAfterAClientsQuitRequest)
{
    writeEarlierRun (0);
    CAppSettings::getInstance()->getUserSettings()->setValue (kLaunchInBrowser, true);
    // There is no save() before this, so the value has to reach the file as the singleton goes;
    // the start reads it from there.
    CAppSettings::deleteInstance();

    start();

    // The browser goes to this program's own server, never to the first player
    // that answers on the machine.
    const auto server = OrvaneRestService::getSharedInstance();
    ASSERT_TRUE (server->isRunning());
    // The port is asked of the server, because SetUp() gave it a free range and the number differs
    // from run to run.
    EXPECT_EQ (openedUrls, juce::StringArray ("http://127.0.0.1:" + juce::String (server->getPort()) + "/"));
    EXPECT_TRUE (app->isTimerRunning());
    EXPECT_EQ (app->getTimerInterval(), 3000);

    // Begun after the start-up, so that the text holds only what is written from the quit request
    // on.
    StderrCapture capture (TestEnvironment::home().getChildFile ("stderr.txt"));
    // The next look of the 3 s timer sees the request (room for a loaded machine).
    { int status = -1; app->getRemoteManager()->onQuit (status); }
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([this] { return app->loopEnds > 0; }, 30000));
    // Left running, the timer could meet the same request again at its next look.
    EXPECT_FALSE (app->isTimerRunning());
    EXPECT_TRUE (capture.finish().contains ("Orvane: Client requested quit\n"));
}

TEST_F (ApplicationTest, ClientQuitRequestWithoutBrowserModeLeavesTheProgramRunning)
{
    writeEarlierRun (0);
    start();

    EXPECT_FALSE (app->isTimerRunning());
    { int status = -1; app->getRemoteManager()->onQuit (status); }
    // The condition is never true, so this just runs the loop for 200 ms. That would be too short
    // for a 3 s timer to fire: the idle timer above is the main proof, and the pause catches a
    // quit made at once.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (app->loopEnds, 0);
}

//==============================================================================
TEST_F (ApplicationTest, SecondInstanceWarnsQuitsAndHandsOverItsCommandLine)
{
    juce::String received;
    // Plays the program that is already running: it holds the lock and receives what a later start
    // sends.
    SingleInstanceGuard running (lockFile());
    ASSERT_TRUE (running.acquire ([&received] (const juce::String& text) { received = text; }));

    // The box is drawn in the program's own look.
    bool inOwnLook = false;
    // Replaces the fixture's handler for this test, because the look has to be read at the moment
    // the box is asked for and not after initialise() has returned.
    Prompts::setHandler ([this, &inOwnLook] (const Prompts::Request& request)
                         {
                             inOwnLook = dynamic_cast<KavelLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr;
                             prompts.push_back ({ request.icon, request.buttons, request.title, request.text });
                             return defaultAnswer;
                         });
    app = std::make_unique<TestApplication>();
    // Called directly and not through start(), because the refusal happens within this call and
    // leaves nothing pending to wait for.
    app->initialise ("--open \"a b.flac\"");
    EXPECT_TRUE (inOwnLook) << "the box is in the framework's default look";

    ASSERT_EQ (prompts.size(), 1u);
    EXPECT_EQ (prompts[0].title, "Orvane Vell");
    EXPECT_EQ (prompts[0].text, "Only one instance is allowed.");
    EXPECT_EQ (prompts[0].buttons, Prompts::Buttons::ok);
    EXPECT_EQ (app->loopEnds, 1);
    EXPECT_FALSE (app->isUpdatePending()); // nothing else of the start-up runs
    EXPECT_EQ (app->getMainWindow(), nullptr);

    // The text may arrive after initialise() has returned, so the loop runs until the callback has
    // it.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&received] { return received.isNotEmpty(); }, 20000));
    // The application's name, a slash, then the command line unchanged with its quotes.
    EXPECT_EQ (received, "Orvane Vell/--open \"a b.flac\"");
}

TEST_F (ApplicationTest, RunningInstanceKeepsTheLaterInstancesCommandLine)
{
    writeEarlierRun (0);
    start();

    // The later start's command line is kept and nothing else changes: the
    // window is neither raised from behind another window nor shown when the
    // user has put it away.
    struct RaiseCount : juce::ComponentListener
    {
        void componentBroughtToFront (juce::Component&) override { ++raised; }
        int raised = 0;
    };

    auto* window = app->getMainWindow();
    // Has the bounds of the main window and is brought to the front, so that the main window is
    // behind something it could be raised from.
    juce::DocumentWindow other ("Another window", juce::Colours::grey, 0);
    other.setBounds (window->getBounds());
    other.setVisible (true);
    other.toFront (true);
    // Lets the window events of the set-up pass before the listener is added; a late one would
    // otherwise be counted as a raise.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 500);
    TestEnvironment::runMessagesPostedSoFar (20000);

    RaiseCount count;
    window->addComponentListener (&count);
    SingleInstanceGuard later (lockFile());
    // Must fail, because the application holds the lock. This guard is only there to send.
    ASSERT_FALSE (later.acquire ({}));
    ASSERT_TRUE (later.sendToRunningInstance ("Orvane Vell/-s track.flac", 2000));
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([this] { return app->getOtherInstanceCommandLine().isNotEmpty(); }, 20000));
    // A raise could be posted after the command line has been stored, so the queue is run before
    // the count is read.
    TestEnvironment::runMessagesPostedSoFar (20000);
    // The part up to the slash is cut off: "Orvane Vell/-s track.flac" is kept as "-s track.flac".
    EXPECT_EQ (app->getOtherInstanceCommandLine(), "-s track.flac");
    EXPECT_EQ (count.raised, 0) << "the window came to the front";

    window->setVisible (false);
    ASSERT_TRUE (later.sendToRunningInstance ("Orvane Vell/again.flac", 2000));
    // Compares with the exact text, since a check for a non-empty one would already be met by the
    // first message.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([this] { return app->getOtherInstanceCommandLine() == "again.flac"; }, 20000));
    TestEnvironment::runMessagesPostedSoFar (20000);
    EXPECT_FALSE (window->isVisible()) << "the window was shown";
    // The listener is a local variable and the window lives on until TearDown(), so it has to be
    // taken off here.
    window->removeComponentListener (&count);
}

//==============================================================================
TEST_F (ApplicationTest, QuitWithIdleLibraryShowsNoSaveWindow)
{
    writeEarlierRun (0);
    start();

    WindowWatcher watcher ("Saving Data");
    app->systemRequestedQuit();
    // Leaves the 5 ms watcher time for several looks, so that a window still open after the quit
    // would be noticed.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 50);

    EXPECT_FALSE (watcher.seen());
    EXPECT_EQ (app->loopEnds, 1);
    // The flag is true only while the quit is at work and is false again once it has returned.
    EXPECT_FALSE (OrvaneForLyvoApplication::isQuitting());
    EXPECT_FALSE (app->getMainWindow()->isVisible());
}

TEST_F (ApplicationTest, QuitWhilePlayingStopsThePlayerWithItsStopFade)
{
    writeEarlierRun (0, 44100.0);
    start();

    // A track that never comes near zero, so that a cut would show.
    const auto file = TestEnvironment::home().getChildFile ("Music").getChildFile ("level.wav");
    {
        // 20 seconds at 44100 Hz, 882000 frames of a constant 0.5, so the file does not run out
        // while the test brings the player to a quit.
        juce::AudioBuffer<float> buffer (2, 44100 * 20);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, buffer.getNumSamples());
        // The writer takes over the released stream and closes it when it is destroyed at the end
        // of this block. The file is therefore complete before the player is given it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 44100.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    auto* player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (app->getGraphDocument()->getInternalProcessor (kGraphNodeFilePlayer));
    ASSERT_NE (player, nullptr);
    CTrackList list;
    CTrack::Ptr track (new CTrack());
    track->setFile (file.getFullPathName());
    list.addTrack (track);

    // The player is brought to a full stop before it gets another list, and the file index is set
    // before the list is handed over. Playing is asked for only after both.
    player->stopAndWait();
    player->getPlayList().getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
    player->setParam (kFpCurrentFile, 0);
    player->setPlaylist (&list, false);
    player->setParam (kFpPlayState, kPlayStatePlaying);
    player->getPlayList().getParamSet()->getParamValue (kSelectedTrackPlayNow)->setValue (1);
    // Waits for real progress, since setting the play state does not yet mean that sound has come
    // out.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([player] { return player->getPlayPosition() > 4410; }, 20000));

    VirtualOutputRecorder::start (2, 44100 * 30);
    // 4410 frames are a tenth of a second at 44100 Hz, so the recording holds sound at full level
    // before the quit begins.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([] { return VirtualOutputRecorder::getNumFramesRecorded() > 4410; }, 20000));
    app->systemRequestedQuit();
    VirtualOutputRecorder::stop();

    EXPECT_EQ ((int) player->getParam (kFpPlayState), kPlayStateStopped);
    const auto out = VirtualOutputRecorder::getRecording();
    // Walks back over the exact zeros at the end to the last sample that sounded. After a fade it
    // is close to zero, under the 0.01 allowed; a cut would leave it near the steady level of the
    // file.
    int last = out.getNumSamples() - 1;
    while (last > 0 && out.getSample (0, last) == 0.0f)
        --last;
    // For a silent recording the walk ends at 0, where the sample would pass the level check as
    // well; this line rules that out.
    ASSERT_GT (last, 1000) << "nothing was heard before the quit";
    EXPECT_LT (std::abs (out.getSample (0, last)), 0.01f) << "the sound was cut, not faded";
    // Detached because list is destroyed at the end of this test, while the player lives on until
    // TearDown().
    player->setPlaylist (nullptr, false);
}

TEST_F (ApplicationTest, QuitWithUnsavedLibrarySavesBehindWindowAndRunsOnceWhenAskedTwice)
{
    writeEarlierRun (0);
    start();
    // Marks the library as changed without touching it, which is enough to give the quit something
    // to save.
    app->getPlaylistManager().setLocalChanged (1);

    WindowWatcher watcher ("Saving Data");
    // Written by the timer callback while the outer quit call has not returned yet.
    bool quittingSeenInside = false;

    // A second request arrives while the save window's modal loop runs.
    juce::Timer::callAfterDelay (20, [this, &quittingSeenInside]
                                 {
                                     quittingSeenInside = OrvaneForLyvoApplication::isQuitting();
                                     // This nested call must come back without ending the loop;
                                     // the single loopEnds below counts both calls.
                                     app->systemRequestedQuit();
                                 });
    // Runs the modal loop of the save window and returns after it, so the 20 ms callback fires
    // inside this call.
    app->systemRequestedQuit();

    EXPECT_TRUE (watcher.seen());
    EXPECT_TRUE (quittingSeenInside);
    EXPECT_EQ (app->loopEnds, 1);
    EXPECT_EQ (app->getPlaylistManager().getLocalChanged(), 0);
}

TEST_F (ApplicationTest, ShutdownSavesSettingsAndASecondShutdownIsHarmless)
{
    writeEarlierRun (0);
    start();

    CAppSettings::getInstance()->setMainGain (-7.0f); // pending: the delayed save has not run
    app->shutdown();

    EXPECT_EQ (app->getMainWindow(), nullptr);
    EXPECT_EQ (app->getRemoteManager(), nullptr);
    // shutdown() also empties the shared format manager, so later code must not expect to open
    // audio through it.
    EXPECT_EQ (getAudioFormatManager().getNumKnownFormats(), 0);
    EXPECT_EQ (KavelLookAndFeel::getApplicationInstance(), nullptr);
    // The text stops after -7 without a closing quote, so it matches whether or not decimals
    // follow.
    EXPECT_TRUE (getSettingsFile().loadFileAsString().contains ("name=\"kMainGain\" val=\"-7"));

    app->shutdown();
    EXPECT_EQ (app->getMainWindow(), nullptr);
    // Asks for the settings after two shutdowns: the gain must be the one written, even if the
    // singleton has to be built again from the file.
    EXPECT_EQ (CAppSettings::getInstance()->getMainGain(), -7.0f);
    // Leaves TearDown() nothing to shut down a third time.
    app.reset();
}

//==============================================================================
TEST_F (ApplicationTest, InvokeCommandFromRequestThreadRunsOnTheMessageThread)
{
    writeEarlierRun (0);
    start();

    // -1 is no answer yet, 0 refused and 1 run. It is atomic because the request thread writes it
    // while this thread polls.
    std::atomic<int> result { -1 };
    std::thread request ([this, &result] { result = app->invokeCommand (0x30000) ? 1 : 0; });

    // The loop has to run before join(): the command is carried out on this thread, so joining
    // first would leave each thread waiting for the other until the request gave up.
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&result] { return result.load() != -1; }, 20000));
    request.join();
    EXPECT_EQ (result.load(), 1);
    ASSERT_NE (app->getMainWindow()->getMainComponent()->getDeviceWindow(), nullptr);
    EXPECT_TRUE (app->getMainWindow()->getMainComponent()->getDeviceWindow()->isVisible());
}

TEST_F (ApplicationTest, InvokeCommandGivesUpWhenAQuitWaitsForTheRequestThread)
{
    writeEarlierRun (0);
    start();

    std::atomic<int> result { -1 };
    std::thread request ([this, &result] { result = app->invokeCommand (0x30000) ? 1 : 0; });

    // The request is posted and waiting when the quit starts, holds the message
    // thread and waits for its request threads.
    juce::Thread::sleep (100);
    AppState::setQuitting (true);
    const auto started = juce::Time::getMillisecondCounter();
    // The loop is not run here, so the command cannot be carried out. The request thread can come
    // back only by giving up, and the time taken shows whether the flag or its own limit caused
    // that.
    request.join();
    // The counter is an unsigned 32-bit number, so the difference stays right even if it wraps in
    // between.
    const auto waited = juce::Time::getMillisecondCounter() - started;
    // Cleared before the loop runs again, so that the check at the end shows a command that was
    // dropped and not one merely held back by the flag.
    AppState::setQuitting (false);

    // A command given up counts as not run, so the caller gets false.
    EXPECT_EQ (result.load(), 0);
    // Given up when the quit began, not when its own time ran out.
    EXPECT_LT (waited, (juce::uint32) OrvaneForLyvoApplication::kInvokeCommandTimeoutMs / 2);

    // The command given up is not run later.
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (app->getMainWindow()->getMainComponent()->getDeviceWindow(), nullptr);
}

//==============================================================================
// The library commands of the main window, as the menu, a key in another window
// or a remote request runs them.
TEST_F (ApplicationTest, SaveRunsOnlyWithUnsavedChangesAndCtrlSInTheDeviceWindowRunsIt)
{
    writeEarlierRun (0);
    start();
    auto& library = app->getPlaylistManager();
    auto* window = app->getMainWindow();
    const auto localFile = OFPPlaylistManager::getLibraryFile ("local");

    // Asks the window anew on every call, because the disabled flag depends on whether there are
    // unsaved changes at that moment.
    auto saveInfo = [window]
    {
        juce::ApplicationCommandInfo info (OFLMainWindow::kSaveCommand);
        window->getCommandInfo (OFLMainWindow::kSaveCommand, info);
        return info;
    };

    // Nothing unsaved: greyed, and performing it writes nothing.
    EXPECT_EQ (saveInfo().shortName, "Save");
    EXPECT_TRUE ((saveInfo().flags & juce::ApplicationCommandInfo::isDisabled) != 0);
    // true here means that the command was taken, not that something was saved; the missing file
    // below shows that nothing was.
    EXPECT_TRUE (app->invokeCommand (OFLMainWindow::kSaveCommand));
    TestEnvironment::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_FALSE (localFile.existsAsFile());

    // Ctrl+S with the device window in front saves in the background.
    library.setLocalChanged (1);
    EXPECT_TRUE ((saveInfo().flags & juce::ApplicationCommandInfo::isDisabled) == 0);
    ASSERT_TRUE (app->invokeCommand (OFLMainWindow::kDeviceSettingsCommand));
    auto* deviceWindow = window->getMainComponent()->getDeviceWindow();
    ASSERT_NE (deviceWindow, nullptr);
    ASSERT_NE (deviceWindow->getPeer(), nullptr);
    // Handed to the window's peer, where key presses from the system arrive, so the way from the
    // device window to the main window's command is covered too.
    EXPECT_TRUE (deviceWindow->getPeer()->handleKeyPress (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0)));
    // All three are waited for: the change mark cleared, the file written and no background work
    // left that could run on into the clean-up of the user files.
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] { return library.getLocalChanged() == 0 && localFile.existsAsFile() && ! library.isBusy(); }, 10000));
}

TEST_F (ApplicationTest, AddToLibraryAddsTheChosenFolderAndRemembersIt)
{
    writeEarlierRun (0);
    start();
    auto& library = app->getPlaylistManager();

    const auto track = CoordinatorTest::wavTrack ("Added", 20);
    const auto folder = juce::File (track->getFile()).getParentDirectory();
    juce::String offeredTitle;
    juce::File offeredStart;
    // Plays the user choosing the folder, and keeps the title and the starting place it was
    // offered for the checks below.
    FileChoosers::setHandler ([&] (const FileChoosers::Request& request)
                              {
                                  offeredTitle = request.title;
                                  offeredStart = request.initialLocation;
                                  return folder.getFullPathName();
                              });

    EXPECT_TRUE (app->invokeCommand (OFLMainWindow::kAddToLibraryCommand));
    // The folder is read in the background, so the loop runs until its one track is listed and the
    // library is idle. There may be no local track list at first, hence the null check before the
    // count.
    const auto added = TestEnvironment::runMessageLoopUntil (
        [&] { return library.getLocalTracks() != nullptr && library.getLocalTracks()->getNumTracks() == 1 && ! library.isBusy(); },
        20000);
    // Removed before an assertion can leave the test, as the handler refers to local variables.
    FileChoosers::setHandler (nullptr);
    ASSERT_TRUE (added);

    EXPECT_EQ (offeredTitle, "Select Folder to Add");
    // The chooser starts in the library folder stored by writeEarlierRun(). The choice then
    // replaces that setting, as the next line checks.
    EXPECT_EQ (offeredStart, TestEnvironment::home().getChildFile ("Music"));
    EXPECT_EQ (CAppSettings::getInstance()->getUserLocalLibraryLocation(), folder.getFullPathName());
    EXPECT_TRUE (library.getLocalTracks()->getTrack (0)->getFile().endsWith ("Added.wav"));
}

TEST_F (ApplicationTest, InputSourceWithoutAnInputKeepsThePlayerAndOffersToRelaunch)
{
    writeEarlierRun (0);
    start();
    auto* graph = app->getGraphDocument();
    ASSERT_NE (graph, nullptr);
    ASSERT_EQ (graph->getSourceMode(), kSourceFilePlayer);
    // Cancel turns down the offered quit, so the program has to go on running.
    defaultAnswer = Prompts::Answer::cancel;

    // Virtual Output has no input: the player stays the source, the next start
    // is asked to open the input, and quitting is offered.
    EXPECT_TRUE (app->invokeCommand (OFLMainWindow::kInputSourceCommand));
    EXPECT_EQ (graph->getSourceMode(), kSourceFilePlayer);
    // The setting and the graph differ on purpose: the stored 2 is for the next start, while this
    // run keeps playing from the file player.
    EXPECT_EQ (CAppSettings::getInstance()->getAudioSource(), 2);
    ASSERT_EQ (prompts.size(), 1u);
    EXPECT_EQ (prompts[0].title, "You should Quit and relaunch application");
    EXPECT_EQ (prompts[0].buttons, Prompts::Buttons::okCancel);
    EXPECT_FALSE (OrvaneForLyvoApplication::isQuitting());

    // Commands that are not the window's are refused; the menu refresh is taken.
    auto* window = app->getMainWindow();
    // Called on the window itself and not through invokeCommand(), to see its own answer: true for
    // a command it takes, false for a number it does not know.
    EXPECT_TRUE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (OFLMainWindow::kInputSourceMenusCommand)));
    EXPECT_FALSE (window->perform (juce::ApplicationCommandTarget::InvocationInfo (0x4ffff)));
}
} // namespace
