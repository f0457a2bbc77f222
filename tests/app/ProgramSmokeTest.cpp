// The built program as a child process with a temporary home: it starts on the
// Virtual Output device with the whole chain and its factory equaliser presets,
// writes its settings, keeps to one instance and quits cleanly on SIGTERM, also
// while a phone's request waits for a chooser on the computer.
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestEnvironment.h"

// GoogleTest before the HTTP library, whose U() macro would rewrite GoogleTest's
// templates.
#include <gtest/gtest.h>
#include <cpprest/http_client.h>
#include <juce_core/juce_core.h>

#include <future>
#include <ostream>

namespace
{
// Bounds for a hang only: at load 100 a start took over a minute.
constexpr int kStartTimeoutMs = 240000;
// A quit that comes while the window's web view is still starting waits for
// it (up to 5 s on a quiet machine); only a program that hangs takes this long.
constexpr int kQuitTimeoutMs = 180000;

juce::File programFile()
{
    return juce::File (ORVANE_PROGRAM_FILE);
}

class ProgramSmokeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        home = TestEnvironment::home().getChildFile ("program-home");
        home.deleteRecursively();
        ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    }

    juce::File settingsFile() const { return home.getChildFile (".config/Kavelworks/Orvane Vell.settings"); }

    // SIGTERM, as a quit from the desktop: the program ends cleanly.
    static void quitCleanly (ProgramRun& run)
    {
        run.requestQuit();
        const auto status = run.waitForExit (kQuitTimeoutMs);
        ASSERT_TRUE (status.has_value()) << "no exit after SIGTERM\n" << run.log();
        EXPECT_EQ (*status, 0) << run.log();
    }

    // The device set-up the settings file holds; null when it holds none.
    std::unique_ptr<juce::XmlElement> savedDeviceSetup() const
    {
        auto settings = juce::parseXML (settingsFile());
        auto* value = settings != nullptr ? settings->getChildByAttribute ("name", "audioDeviceState") : nullptr;
        auto* setup = value != nullptr ? value->getChildByName ("DEVICESETUP") : nullptr;
        return setup != nullptr ? std::make_unique<juce::XmlElement> (*setup) : nullptr;
    }

    juce::File home;
};

const juce::String kGraphReady = "Orvane: Processing graph on \"Virtual Output\": ";

TEST_F (ProgramSmokeTest, StartsOnVirtualOutputWithTheChainAndQuitsCleanlyOnRequest)
{
    ProgramRun run (programFile(), home, "first.log");
    ASSERT_TRUE (run.started());

    // The first run ends with the device settings stored.
    ASSERT_TRUE (run.waitForLog ("Would you like assistance setting up Orvane?", kStartTimeoutMs)) << run.log();
    const auto log = run.log();
    const auto graphLine = log.fromFirstOccurrenceOf (kGraphReady, false, false).upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_TRUE (graphLine.contains ("File Player")) << log;
    EXPECT_TRUE (graphLine.contains ("Equalizer")) << log;
    EXPECT_TRUE (graphLine.contains ("Meters")) << log;
    EXPECT_TRUE (log.contains ("Orvane: Music Library folder not found; loading the library as it stands.\n")) << log;

    // The equaliser presets shipped beside the program were put in place before
    // the equaliser loaded them.
    const auto shipped = programFile().getSiblingFile ("EQ Presets").findChildFiles (juce::File::findFiles, false, "*.eqp");
    const auto factory = home.getChildFile (".config/Kavelworks/EQ Presets");
    EXPECT_EQ (shipped.size(), 16);
    EXPECT_EQ (factory.findChildFiles (juce::File::findFiles, true, "*").size(), shipped.size());

    for (const auto& file : shipped)
        EXPECT_TRUE (factory.getChildFile (file.getFileName()).hasIdenticalContentTo (file)) << file.getFileName();

    EXPECT_FALSE (log.contains ("no presets found")) << log;

    quitCleanly (run);

    auto settings = juce::parseXML (settingsFile());
    ASSERT_NE (settings, nullptr);
    auto* marker = settings->getChildByAttribute ("name", "kAppLaunched");
    ASSERT_NE (marker, nullptr);
    EXPECT_EQ (marker->getIntAttribute ("val"), 0);
    const auto device = savedDeviceSetup();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getStringAttribute ("deviceType"), "Virtual Output");
}

TEST_F (ProgramSmokeTest, SecondInstanceExitsWithTheMessageAndLeavesTheFirstRunning)
{
    ProgramRun first (programFile(), home, "first.log");
    ASSERT_TRUE (first.waitForLog (kGraphReady, kStartTimeoutMs)) << first.log();

    ProgramRun second (programFile(), home, "second.log");
    const auto secondStatus = second.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (secondStatus.has_value()) << second.log();
    EXPECT_TRUE (second.log().contains ("Only one instance is allowed.")) << second.log();
    EXPECT_FALSE (second.log().contains (kGraphReady));
    EXPECT_FALSE (first.hasExited());

    first.requestQuit();
    const auto firstStatus = first.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (firstStatus.has_value()) << first.log();
    EXPECT_EQ (*firstStatus, 0);
}

// The output device saved by an earlier run is not there (a DAC unplugged since):
// the start tells the user in a box (answered here as a headless run answers it)
// that it plays to the virtual device instead, and the quit keeps the saved
// device for the next start.
TEST_F (ProgramSmokeTest, ASavedDeviceThatCannotBeOpenedIsToldAtStartAndStaysSaved)
{
    juce::XmlElement properties ("PROPERTIES");
    auto* value = properties.createNewChildElement ("VALUE");
    value->setAttribute ("name", "audioDeviceState");
    auto* device = value->createNewChildElement ("DEVICESETUP");
    device->setAttribute ("deviceType", "ALSA");
    device->setAttribute ("audioOutputDeviceName", "USB DAC");
    device->setAttribute ("audioInputDeviceName", "");
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (properties.writeTo (settingsFile()));

    ProgramRun run (programFile(), home, "device.log");
    ASSERT_TRUE (run.started());
    ASSERT_TRUE (run.waitForLog (kGraphReady, kStartTimeoutMs)) << run.log();
    EXPECT_TRUE (run.waitForLog ("Orvane: prompt \"The audio device could not be opened\": The ALSA device \"USB DAC\" "
                                 "could not be opened (is it used by another application?). Orvane Vell plays to \"",
                                 kStartTimeoutMs))
        << run.log();
    EXPECT_TRUE (run.log().contains ("It is tried again at the next start. -> yes")) << run.log();

    quitCleanly (run);

    const auto saved = savedDeviceSetup();
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "ALSA");
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), "USB DAC");
}

struct ChooserQuitCase
{
    const char* name;
    const char* scan;
    const char* chooserTitle;
};

void PrintTo (const ChooserQuitCase& c, std::ostream* out)
{
    *out << c.name;
}

// The scan request of a phone, whose answer may take as long as the chooser.
std::future<std::string> askForScan (int port, const std::string& scan)
{
    return std::async (std::launch::async, [port, scan] {
        web::http::client::http_client_config config;
        config.set_timeout (std::chrono::minutes (15));
        web::http::client::http_client client ("http://127.0.0.1:" + std::to_string (port), config);
        try
        {
            return client.request (web::http::methods::GET, scan).get().extract_string().get();
        }
        catch (const std::exception& e)
        {
            return std::string ("no reply: ") + e.what();
        }
    });
}

class QuitWhileAChooserWaitsTest : public ProgramSmokeTest, public ::testing::WithParamInterface<ChooserQuitCase>
{
};

// A phone asks for a scan, which opens its chooser on the computer, where nobody
// is; then the user quits (or logs out). The request waits for an answer for up
// to ten minutes, but the quit must not wait for it: a program that still runs
// holds the single-instance lock, and the next start only hands it its command
// line.
TEST_P (QuitWhileAChooserWaitsTest, TheQuitEndsTheWaitAndANewStartSucceeds)
{
    const auto& test = GetParam();
    PrivateDisplay display;
    ASSERT_TRUE (display.name().isNotEmpty()) << "no virtual display server (Xvfb) could be started";
    // No answer given in advance: the chooser itself opens.
    const juce::StringArray environment { "DISPLAY=" + display.name(), "ORVANE_CHOOSER_ANSWER" };

    ProgramRun first (programFile(), home, "first.log", environment);
    ASSERT_TRUE (first.waitForLog (kGraphReady, kStartTimeoutMs)) << first.log();
    const int port = first.waitForRestPort (kStartTimeoutMs);
    ASSERT_NE (port, 0) << first.log();

    // A phone asks again when its scan is refused: at start-up on a loaded
    // machine the message thread may not take the chooser within the request's
    // hand-over bound, and the request then fails at once.
    auto reply = askForScan (port, test.scan);
    juce::StringArray refusals;
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] {
        if (display.showsWindowNamed (test.chooserTitle))
            return true;
        if (reply.valid() && reply.wait_for (std::chrono::seconds (0)) == std::future_status::ready)
        {
            refusals.add (reply.get());
            if (refusals[refusals.size() - 1].contains ("FAILED"))
                reply = askForScan (port, test.scan);
        }
        return false;
    }, kStartTimeoutMs))
        << "the chooser never opened (requests to port " << port << "); answers before it:\n" << refusals.joinIntoString ("\n") << "\n" << first.log();

    first.requestQuit();
    const auto status = first.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (status.has_value()) << "the quit waits for the chooser\n" << first.log();
    EXPECT_EQ (*status, 0) << first.log();
    // The request was answered, or its connection closed with the program.
    ASSERT_TRUE (reply.valid()) << refusals.joinIntoString ("\n");
    ASSERT_EQ (reply.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    EXPECT_FALSE (reply.get().empty());

    ProgramRun second (programFile(), home, "second.log", environment);
    EXPECT_TRUE (second.waitForLog (kGraphReady, kStartTimeoutMs)) << second.log();
    EXPECT_FALSE (second.log().contains ("Only one instance is allowed.")) << second.log();
    second.requestQuit();
    const auto secondStatus = second.waitForExit (kQuitTimeoutMs);
    ASSERT_TRUE (secondStatus.has_value()) << second.log();
    EXPECT_EQ (*secondStatus, 0) << second.log();
}

const ChooserQuitCase chooserQuitCases[] = {
    { "LibraryFolder", "/scan?which=local&from=ui", "Select Music Library Location" },
    { "ITunesLibraryFile", "/scan?which=itunes&from=ui", "Choose iTunes Music Library.xml (enabled in iTunes Advanced preferences)" },
};

INSTANTIATE_TEST_SUITE_P (ScanChoosers, QuitWhileAChooserWaitsTest, ::testing::ValuesIn (chooserQuitCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
