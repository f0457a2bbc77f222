// Shared pieces of the window tests.
#include "tests/ui/UiTestSupport.h"

#include "engine/CDeviceManager.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "tests/support/TestEnvironment.h"
#include "ui/OFLMainWindow.h"

namespace UiTest
{
namespace
{
class StateEditor : public juce::AudioProcessorEditor
{
public:
    explicit StateEditor (juce::AudioProcessor& processor) : juce::AudioProcessorEditor (processor)
    {
        setName (StatePlugin::kName);
        // The framework expects an editor to have its size by the end of its constructor.
        setSize (320, 200);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
};
} // namespace

// One list for the whole process, made at first use. Plug-ins append to it even from their
// destructors, so a test can check that a state was saved before its plug-in went.
// WindowTest::SetUp empties it, or entries of an earlier test would remain.
std::vector<juce::String>& events()
{
    static std::vector<juce::String> list;
    return list;
}

StatePlugin::StatePlugin()
    : juce::AudioPluginInstance (BusesProperties()
                                     .withInput ("Input", juce::AudioChannelSet::stereo())
                                     .withOutput ("Output", juce::AudioChannelSet::stereo()))
{
}

StatePlugin::~StatePlugin()
{
    events().push_back ("plug-in deleted");
}

juce::PluginDescription StatePlugin::describe()
{
    juce::PluginDescription description;
    description.name = kName;
    description.descriptiveName = kName;
    description.pluginFormatName = "Test";
    description.fileOrIdentifier = kName;
    description.manufacturerName = "Tests";
    description.numInputChannels = 2;
    description.numOutputChannels = 2;
    // Together with the name and format this identifies the plug-in; every instance reports the
    // same description.
    description.uniqueId = 0x5354;
    return description;
}

// The caller owns the returned editor.
juce::AudioProcessorEditor* StatePlugin::createEditor()
{
    return new StateEditor (*this);
}

void StatePlugin::getStateInformation (juce::MemoryBlock& destData)
{
    events().push_back ("state saved");
    destData = state;
}

void StatePlugin::setStateInformation (const void* data, int sizeInBytes)
{
    // Copies the bytes, so the caller's buffer may go afterwards. Unlike saving, restoring leaves
    // no entry in events().
    state = juce::MemoryBlock (data, (size_t) sizeInBytes);
}

StatePluginFormat::StatePluginFormat()
{
    m_descriptions.push_back (StatePlugin::describe());
}

// The index is ignored because the constructor registers just one description.
std::unique_ptr<juce::AudioPluginInstance> StatePluginFormat::createNode (size_t) const
{
    return std::make_unique<StatePlugin>();
}

std::unique_ptr<juce::AudioPluginFormatManager> makeFormatManager()
{
    auto manager = std::make_unique<juce::AudioPluginFormatManager>();
    // The manager takes ownership of each format passed to it.
    manager->addFormat (new InternalPluginFormat (getAudioDeviceManager()));
    manager->addFormat (new KavelInternalPluginFormat (getAudioDeviceManager()));
    manager->addFormat (new StatePluginFormat());
    return manager;
}

juce::File writeInterfacePage()
{
    const auto folder = TestEnvironment::home().getSiblingFile ("program-folder");
    const auto page = folder.getChildFile ("bin").getChildFile ("index.html");
    page.getParentDirectory().createDirectory();
    // The window is pointed at the folder, not the page; the page lies in bin below it.
    OFLMainWindow::setInterfaceFolder (folder);
    page.replaceWithText ("<!DOCTYPE html><html><head><title>Orvane Vell</title></head>"
                          "<body style=\"background:#2b2b2b;color:#fff\"><h1>Orvane Vell test page</h1></body></html>");
    return page;
}

void prepareDisplay()
{
    // As in the program: the framework then reports X errors instead of ending
    // the process, and starts the web view's engine by running this program
    // again (the test main hands that run to the engine).
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
}

bool openVirtualOutput()
{
    auto* manager = getAudioDeviceManager();
    auto* device = manager->getCurrentAudioDevice();

    // Already open from before: leave the running device alone.
    if (device != nullptr && device->getTypeName() == VirtualAudioIODeviceType::kTypeName)
        return true;

    // No inputs, two outputs, no saved state, and no falling back to another device on failure.
    manager->initialise (0, 2, nullptr, false);
    manager->setCurrentAudioDeviceType (VirtualAudioIODeviceType::kTypeName, true);
    // Fetched again because switching the type replaces the device, and the earlier pointer may no
    // longer be valid.
    device = manager->getCurrentAudioDevice();
    return device != nullptr && device->getTypeName() == VirtualAudioIODeviceType::kTypeName;
}

ModalCloser::ModalCloser (std::function<void()> beforeClosing) : m_beforeClosing (std::move (beforeClosing))
{
    // Polls every 20 ms, since the box usually opens only after this object was made, often from a
    // call that blocks in its own message loop.
    startTimer (20);
}

void ModalCloser::timerCallback()
{
    auto* box = juce::Component::getCurrentlyModalComponent();

    // A box can be modal before it is on the screen; keep polling until its bounds mean something.
    if (box == nullptr || ! box->isShowing())
        return;

    // Stopped first, so that a callback which runs messages cannot enter here again, and only one
    // box is closed.
    stopTimer();
    m_area = box->getScreenBounds();

    // The callback must leave the box alive, as it is used once more below.
    if (m_beforeClosing)
        m_beforeClosing();

    box->exitModalState (0);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    return TestEnvironment::runMessageLoopUntil (done, timeoutMs);
}

void WindowTest::SetUp()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    prepareDisplay();
    TestEnvironment::resetUserFiles();
    events().clear();
    // A failure here returns at once and leaves formats empty; derived set-ups must check
    // notReady() before using it.
    ASSERT_TRUE (openVirtualOutput());
    formats = makeFormatManager();
}

// Runs after a skipped or failed set-up too, so it relies on nothing that SetUp made.
void WindowTest::TearDown()
{
    // The device list's end closes the device and deletes the process-wide
    // manager, which must not outlive the framework at exit.
    {
        CDeviceManager devices;
    }

    TestEnvironment::resetUserFiles();
}
} // namespace UiTest
