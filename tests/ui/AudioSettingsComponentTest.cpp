// The device window's content on device managers with virtual device types: the
// type row, the output choice and what it stores, the buffer sizes, the channel
// pairs, the reset, the hidden toggles and the boxes of devices that refuse to
// open or run below 24 bits; then the output choice on the running chain.
#include "app/CAppSettings.h"
#include "engine/CDeviceManager.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/Prompts.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "processors/KavelLookAndFeel.h"
#include "tests/remote/CoordinatorTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/ui/PanelTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AudioSettingsComponent.h"

#include <gtest/gtest.h>

namespace
{
// A device that has no rate to report while it runs (as some drivers do).
class ZeroRateDevice : public VirtualAudioIODevice
{
public:
    using VirtualAudioIODevice::VirtualAudioIODevice;
    // With a rate of 0 the panel has to take one of its own for the times in the buffer list.
    // BufferSizesShowTheirTime expects 48000 Hz then: 256 samples read as 256 / 48000 = 5.3 ms.
    double getCurrentSampleRate() override { return 0.0; }
};

// Reads the same device descriptions as its base type but hands out ZeroRateDevice objects, so a
// test differs from the plain virtual type in the reported rate alone.
class ZeroRateType : public VirtualAudioIODeviceType
{
public:
    using VirtualAudioIODeviceType::VirtualAudioIODeviceType;

    // Looks the device up by its output name; the input name plays no part. The caller owns the
    // returned object.
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        for (const auto& d : getDeviceDescriptions())
            if (d.name == outputName)
                return new ZeroRateDevice (d, getTypeName());

        // A name without a description gives no device, which the device manager treats as a
        // failure to open.
        return nullptr;
    }
};

using TypeFactory = std::function<void (juce::OwnedArray<juce::AudioIODeviceType>&)>;

// The framework's device manager with the test's device types only.
class TestDeviceManager : public juce::AudioDeviceManager
{
public:
    // The base class asks for its types after construction, when they are first needed, so the
    // factory is kept until then.
    explicit TestDeviceManager (TypeFactory factory) : m_factory (std::move (factory)) {}
    // The base version, which would add the platform's own types, is not called, so no sound
    // hardware of the machine takes part. The manager owns what the factory adds and starts with
    // the first type in the list.
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override { m_factory (types); }

private:
    TypeFactory m_factory;
};

// Each pair is a type's name and whether it has separate inputs and outputs. That flag decides the
// panel's label: "Output:" for true, "Device:" for false. The order given is the order in the type
// box, and the first type is the one in use at the start.
TypeFactory virtualTypes (std::vector<std::pair<juce::String, bool>> namesAndSeparate)
{
    // Captured by copy, because the function runs when the manager first needs its types, after
    // this argument is gone.
    return [namesAndSeparate] (juce::OwnedArray<juce::AudioIODeviceType>& types)
    {
        for (const auto& [name, separate] : namesAndSeparate)
            types.add (new VirtualAudioIODeviceType (name, separate));
    };
}

// "Stereo Out" (four outputs, two inputs), one that never opens, one at 16 bits.
std::vector<VirtualDeviceDescription> testDevices()
{
    // Four outputs and two inputs give two output pairs and one input pair in the channel lists.
    // The two rates and three sizes are what the buffer size test counts on.
    VirtualDeviceDescription stereo;
    stereo.name = "Stereo Out";
    stereo.outputChannelNames = { "Out 1", "Out 2", "Out 3", "Out 4" };
    stereo.inputChannelNames = { "In 1", "In 2" };
    stereo.sampleRates = { 44100.0, 48000.0 };
    stereo.bufferSizes = { 256, 512, 1024 };
    VirtualDeviceDescription busy;
    busy.name = "Busy Out";
    // It is listed like the others and fails when it is opened, which is how the tests reach the
    // fallback and its message.
    busy.opens = false;
    VirtualDeviceDescription old;
    old.name = "Old DAC";
    // Below the 24 bits the panel asks for, so opening this device succeeds but posts the bit
    // depth box.
    old.bitDepth = 16;
    // The order matters: the output box lists the devices this way, and "Stereo Out" is the one
    // the tests expect to be open at the start and to stand in when another fails.
    return { stereo, busy, old };
}

// Holds one device manager and one settings component at a time and records the message boxes
// instead of showing them. A test calls open(), makes its choices, lets the posted messages run
// with settle() and then compares the manager, the panel and the stored settings.
class DevicePanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UiTest::prepareDisplay();
        TestEnvironment::resetUserFiles();
        // The descriptions are shared by all virtual types of the process, so they have to be in
        // place before open() makes a manager that lists them.
        VirtualAudioIODeviceType::setDeviceDescriptions (testDevices());
        // The handler holds a pointer to this fixture, so TearDown has to take it out again before
        // the fixture goes.
        Prompts::setHandler ([this] (const Prompts::Request& request)
                             {
                                 prompts.push_back (request.title + " / " + request.text);
                                 // Answering at once keeps a box from waiting for a user who is
                                 // not there.
                                 return Prompts::Answer::yes;
                             });
    }

    void TearDown() override
    {
        // The component works on a reference to the manager, so it goes first. It may also save
        // the device state as it closes, which is why the user files are reset last.
        component.reset();
        manager.reset();
        Prompts::setHandler ({});
        VirtualAudioIODeviceType::restoreDefaultDevices();
        TestEnvironment::resetUserFiles();
    }

    // Starts the manager on its first type and puts the component on it. When a test opens more
    // than once, both have to be reset in between, component first: the assignment to the manager
    // destroys the earlier one while a component could still refer to it.
    void open (TypeFactory types)
    {
        manager = std::make_unique<TestDeviceManager> (std::move (types));
        // No inputs, two outputs, no saved state and no default device on failure; an empty string
        // means success. The two outputs are the limit that the channel pair test runs into.
        ASSERT_EQ (manager->initialise (0, 2, nullptr, false), "");
        ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
        component = std::make_unique<AudioSettingsComponent> (*manager);
        component->setSize (480, 500);
    }

    // Asked of the component on each call, because choosing another device type puts a new panel
    // in place; a pointer kept from before may no longer be valid.
    AudioDeviceSettingsPanel& panel() { return *component->getPanel(); }
    juce::ComboBox& outputBox() { return *panel().getOutputDeviceBox(); }

    // Picks the entry by its text, and the panel's handler has run by the time this returns. A
    // name not in the list changes nothing. Neither does the name already selected: a ComboBox
    // sends no notification when its selection stays the same.
    void chooseOutput (const juce::String& name)
    {
        auto& box = outputBox();

        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == name)
                box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
    }

    // The user opens the box's list and takes the entry that is ticked there
    // (Return on the list, whose highlighted entry is the ticked one).
    void chooseTheTickedEntry (juce::ComboBox& box)
    {
        auto& desktop = juce::Desktop::getInstance();
        // The list opens as a window of its own on the desktop. Remembering what was there before
        // lets the loop below recognise it as the one that is new; the old pointers are compared
        // and not followed.
        std::vector<juce::Component*> before;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            before.push_back (desktop.getComponent (i));

        box.showPopup();
        juce::Component* list = nullptr;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (std::find (before.begin(), before.end(), desktop.getComponent (i)) == before.end())
                list = desktop.getComponent (i);

        ASSERT_NE (list, nullptr) << "the list did not open";
        list->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The menu hands its result back through the message loop, so the choice has not arrived
        // when keyPressed returns.
        settle();
    }

    // Reads the settings and not the manager, so it can name another device than the one playing.
    // Empty stands both for no stored state and for a state without an output name.
    static juce::String storedOutput()
    {
        auto state = CAppSettings::getInstance()->getAudioDeviceState();
        return state != nullptr ? state->getStringAttribute ("audioOutputDeviceName") : juce::String();
    }

    // Device changes and message boxes reach the panel as posted messages, so the tests call this
    // between a choice and the checks on its results.
    static void settle() { TestEnvironment::runMessagesPostedSoFar (5000); }

    // Declared before the component, so that without an explicit reset the component would still
    // be destroyed first.
    std::unique_ptr<TestDeviceManager> manager;
    std::unique_ptr<AudioSettingsComponent> component;
    // One entry "title / text" for each box asked for, in order. open() does not empty it, so a
    // test that opens several times clears it itself.
    std::vector<juce::String> prompts;
};
} // namespace

TEST_F (DevicePanelTest, TheTypeRowAppearsOnlyWithSeveralTypes)
{
    struct Case
    {
        std::vector<std::pair<juce::String, bool>> types;
        // 15 is the top margin alone. With the type row above it the panel starts at 15 + 24 + 3 *
        // 6 = 57.
        int panelY;
    };

    const Case cases[] = { { { { "Virtual Output", false } }, 15 },
                           { { { "ALSA", true }, { "Virtual Output", false } }, 15 + 24 + 3 * 6 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.types.size());
        open (virtualTypes (c.types));
        auto* typeBox = component->getDeviceTypeBox();

        if (c.types.size() == 1)
        {
            EXPECT_EQ (typeBox, nullptr);
            EXPECT_EQ (component->getDeviceTypeLabel(), nullptr);
        }
        else
        {
            ASSERT_NE (typeBox, nullptr);
            EXPECT_EQ (typeBox->getNumItems(), 2);
            EXPECT_EQ (typeBox->getItemText (0), "ALSA");
            // The first type added is the current one, so the box shows it without a choice being
            // made.
            EXPECT_EQ (typeBox->getText(), "ALSA");
            EXPECT_EQ (component->getDeviceTypeLabel()->getText(), "Audio device type:");
        }

        EXPECT_EQ (panel().getY(), c.panelY);
        EXPECT_EQ (panel().getWidth(), 480);
        component.reset();
        manager.reset();
    }
}

TEST_F (DevicePanelTest, ChoosingAnotherTypeOpensItsDeviceAndMakesItsPanel)
{
    open (virtualTypes ({ { "ALSA", true }, { "Virtual Output", false } }));
    // Good until the type changes below; from there on the panel is fetched again.
    auto* first = component->getPanel();
    EXPECT_EQ (first->getOutputDeviceLabel()->getText(), "Output:");

    // The ids count from 1, so 2 is the second type, "Virtual Output".
    component->getDeviceTypeBox()->setSelectedId (2, juce::sendNotificationSync);
    settle();

    EXPECT_EQ (manager->getCurrentAudioDeviceType(), "Virtual Output");
    ASSERT_NE (component->getPanel(), nullptr);
    EXPECT_EQ (component->getPanel()->getType().getTypeName(), "Virtual Output");
    EXPECT_EQ (component->getPanel()->getOutputDeviceLabel()->getText(), "Device:");
    EXPECT_EQ (component->getPanel()->getOutputDeviceBox()->getText(), "Stereo Out");

    auto state = CAppSettings::getInstance()->getAudioDeviceState();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("deviceType"), "Virtual Output");
}

TEST_F (DevicePanelTest, TheOutputBoxListsTheDevicesWithoutNoneAndAChoiceIsStored)
{
    struct Case
    {
        bool separate;
        const char* label;
        // A type without separate inputs has one choice for both directions, so the input name
        // changes along with the output. With separate ones the output choice leaves the input
        // name alone.
        bool inputFollowsOutput;
    };

    for (const auto& c : { Case { false, "Device:", true }, Case { true, "Output:", false } })
    {
        SCOPED_TRACE (c.label);
        open (virtualTypes ({ { "Virtual Output", c.separate } }));

        EXPECT_EQ (panel().getOutputDeviceLabel()->getText(), c.label);
        juce::StringArray offered;

        for (int i = 0; i < outputBox().getNumItems(); ++i)
            offered.add (outputBox().getItemText (i));

        // The names as described in testDevices(), in that order, with no entry for "no device".
        EXPECT_EQ (offered.joinIntoString ("|"), "Stereo Out|Busy Out|Old DAC");
        EXPECT_EQ (outputBox().getText(), "Stereo Out");

        chooseOutput ("Old DAC");
        settle();
        EXPECT_EQ (manager->getCurrentAudioDevice()->getName(), "Old DAC");
        EXPECT_EQ (outputBox().getText(), "Old DAC");
        EXPECT_EQ (storedOutput(), "Old DAC");
        // The choice has to reach the disk and not just the settings object, or the next start
        // would not find it.
        EXPECT_TRUE (TestEnvironment::home().findChildFiles (juce::File::findFiles, true, "*.settings").size() > 0);
        EXPECT_EQ (manager->getAudioDeviceSetup().inputDeviceName == "Old DAC", c.inputFollowsOutput);

        component.reset();
        manager.reset();
        // "Old DAC" runs at 16 bits and posts a box, which would otherwise be carried into the
        // next pass.
        prompts.clear();
    }
}

TEST_F (DevicePanelTest, DevicesThatRefuseToOpenOrRunBelow24BitsPostTheirBoxes)
{
    struct Case
    {
        // The prefix "Only " is a mark for the loop and not part of a device name: "Only Busy Out"
        // chooses "Busy Out" after all devices have been made to refuse.
        const char* device;
        const char* expectedBox; // empty: none
        // Whether some device is open afterwards, not whether the chosen one is: true for "Busy
        // Out", where "Stereo Out" stands in.
        bool opens;
    };

    const Case cases[] = {
        { "Old DAC", "Bit Depth set to less than 24 bits. / Recommend changing in Audio MIDI Setup.", true },
        // The player goes on on the virtual device that opens, and says so.
        { "Busy Out",
          "The audio device could not be opened / The Virtual Output device \"Busy Out\" could not be opened (is it "
          "used by another application?).\nOrvane Vell plays to \"Stereo Out\" instead, which plays no sound.\n"
          "Choose another device type or device here.",
          true },
        { "Stereo Out", "", true },
        // Nothing opens at all: the panel offers nothing of a device.
        { "Only Busy Out",
          "The audio device could not be opened / The Virtual Output device \"Busy Out\" could not be opened (is it "
          "used by another application?).\nNothing plays until another device type or device is chosen here.",
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.device);
        open (virtualTypes ({ { "Virtual Output", false } }));

        // "Stereo Out" is already selected after open(), and selecting it again would send
        // nothing. Going to another device first makes the later choice a real change.
        if (juce::String (c.device) == "Stereo Out")
            chooseOutput ("Old DAC");

        settle();
        // Drops the bit depth box of that detour, so that just the boxes of the case itself are
        // compared.
        prompts.clear();
        const auto onlyBusy = juce::String (c.device).startsWith ("Only ");

        if (onlyBusy)
        {
            // Done after open(), which needs a device that opens. From here on the chosen device
            // fails and so does the one that would stand in for it.
            auto devices = testDevices();

            for (auto& d : devices)
                d.opens = false;

            VirtualAudioIODeviceType::setDeviceDescriptions (devices);
        }

        chooseOutput (onlyBusy ? "Busy Out" : c.device);
        // The box waits for the choice to return.
        EXPECT_TRUE (prompts.empty());
        settle();

        if (juce::String (c.expectedBox).isEmpty())
            EXPECT_TRUE (prompts.empty());
        else
            EXPECT_EQ (prompts, std::vector<juce::String> { c.expectedBox });

        EXPECT_EQ (manager->getCurrentAudioDevice() != nullptr, c.opens);

        if (! c.opens)
        {
            // Nothing is open, and the panel offers nothing of a device.
            EXPECT_EQ (outputBox().getSelectedId(), 0);
            EXPECT_EQ (outputBox().getText(), "");
            EXPECT_EQ (panel().getBufferSizeBox(), nullptr);
            EXPECT_EQ (panel().getAdviceLabel(), nullptr);
            EXPECT_EQ (panel().getResetButton(), nullptr);
            EXPECT_EQ (panel().getExclusiveAccessToggle(), nullptr);
            EXPECT_EQ (panel().getDeviceVolumeToggle(), nullptr);
            EXPECT_EQ (panel().getOutputChannelList(), nullptr);

            // Choosing a device that opens brings them back.
            VirtualAudioIODeviceType::setDeviceDescriptions (testDevices());
            // With nothing selected, "Stereo Out" counts as a change although it was the device at
            // the start, so the handler runs.
            chooseOutput ("Stereo Out");
            settle();
            EXPECT_NE (panel().getBufferSizeBox(), nullptr);
            EXPECT_NE (panel().getResetButton(), nullptr);
        }
        else if (juce::String (c.device) == "Busy Out")
        {
            EXPECT_EQ (manager->getCurrentAudioDevice()->getName(), "Stereo Out");
            EXPECT_EQ (outputBox().getText(), "Stereo Out");
        }

        component.reset();
        manager.reset();
    }
}

// A device chosen here that cannot be opened stays the user's choice while the
// virtual device stands in: closing the window (as the quit does) keeps it in the
// settings, so that the next start tries it again. A device the user chooses
// afterwards that opens replaces it.
TEST_F (DevicePanelTest, AChosenDeviceThatCannotBeOpenedStaysStoredWhileAnotherStandsIn)
{
    struct Case
    {
        const char* thenChosen; // empty: the window is closed
        const char* stored;
    };

    for (const auto& c : { Case { "", "Busy Out" }, Case { "Old DAC", "Old DAC" } })
    {
        SCOPED_TRACE (c.thenChosen);
        // The first pass leaves "Busy Out" in the settings, and the second must not start from it.
        TestEnvironment::resetUserFiles();
        open (virtualTypes ({ { "Virtual Output", false } }));
        chooseOutput ("Old DAC");
        settle();
        ASSERT_EQ (storedOutput(), "Old DAC");

        chooseOutput ("Busy Out");
        settle();
        ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (manager->getCurrentAudioDevice()->getName(), "Stereo Out");
        EXPECT_EQ (storedOutput(), "Busy Out");

        if (juce::String (c.thenChosen).isNotEmpty())
        {
            chooseOutput (c.thenChosen);
            settle();
        }

        // Closing must not put the running device's name over the choice: in the first case that
        // would store "Stereo Out" where "Busy Out" is expected.
        component.reset();
        EXPECT_EQ (storedOutput(), c.stored);
        auto state = CAppSettings::getInstance()->getAudioDeviceState();
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getStringAttribute ("deviceType"), "Virtual Output");
        manager.reset();
    }
}

// Started with a saved ALSA or JACK device that is missing, the player plays to
// the virtual device in its place. Choosing that device where it is ticked, in
// the type list or the device list, makes it the stored choice: the next start
// neither tries the missing device nor tells of it again.
TEST_F (DevicePanelTest, ChoosingTheTickedStandInAgainReplacesAMissingSavedDevice)
{
    // Four passes: each saved type, with the choice made once in the type list and once in the
    // device list.
    for (const juce::String savedType : { "ALSA", "JACK" })
        for (const bool inTypeList : { true, false })
        {
            SCOPED_TRACE (savedType + (inTypeList ? " type list" : " device list"));
            TestEnvironment::resetUserFiles();
            // The remembered choice is kept outside the manager and the settings files, so neither
            // a new manager nor resetUserFiles() is relied on to clear it.
            forgetUnopenedDeviceChoice();
            // As the start leaves it: the saved device is read and does not
            // open, the virtual device stands in, and the saved one is kept.
            juce::XmlElement saved ("DEVICESETUP");
            saved.setAttribute ("deviceType", savedType);
            saved.setAttribute ("audioOutputDeviceName", "USB DAC");
            // The saved type is a virtual one under another name, so no driver is needed. Its
            // devices are those of testDevices(), and "USB DAC" is not among them.
            manager = std::make_unique<TestDeviceManager> (virtualTypes ({ { VirtualAudioIODeviceType::kTypeName, false }, { savedType, false } }));
            // The error text is not checked, as a failure is what the test wants. The last
            // argument keeps the manager from choosing a default device by itself.
            manager->initialise (0, 2, &saved, false);
            ASSERT_TRUE (fallBackToVirtualOutput (*manager, 2));
            rememberUnopenedDeviceChoice (*manager, saved);
            saveAudioDeviceState (*manager);
            ASSERT_EQ (storedOutput(), "USB DAC");
            component = std::make_unique<AudioSettingsComponent> (*manager);
            component->setSize (480, 500);
            component->setVisible (true);
            component->addToDesktop (juce::ComponentPeer::windowHasTitleBar);

            auto* box = inTypeList ? component->getDeviceTypeBox() : &outputBox();
            ASSERT_NE (box, nullptr);
            EXPECT_EQ (box->getText(), inTypeList ? VirtualAudioIODeviceType::kTypeName : "Stereo Out");
            // setSelectedId with the id already selected would send no notification, so the choice
            // has to go through the open list.
            chooseTheTickedEntry (*box);

            EXPECT_EQ (storedOutput(), "Stereo Out");
            // Closing may save once more; the state is read again after it to see that the missing
            // device does not come back.
            component.reset();
            auto state = CAppSettings::getInstance()->getAudioDeviceState();
            ASSERT_NE (state, nullptr);
            EXPECT_EQ (state->getStringAttribute ("deviceType"), VirtualAudioIODeviceType::kTypeName);
            EXPECT_EQ (state->getStringAttribute ("audioOutputDeviceName"), "Stereo Out");
            manager.reset();
        }

    // Leaves no remembered choice behind for the tests that follow in this process.
    forgetUnopenedDeviceChoice();
}

// The box that a device refusing to open puts up over Device Settings leaves
// nothing of itself there once closed: the window is painted again where it lay,
// before any click.
TEST_F (DevicePanelTest, AClosedBoxIsPaintedOverAtOnce)
{
    open (virtualTypes ({ { VirtualAudioIODeviceType::kTypeName, false } }));
    // Covers the whole component and records which parts are painted. It is local to the test, so
    // it leaves its parent before TearDown destroys the component.
    UiTest::PaintProbe probe;
    component->addAndMakeVisible (probe);
    probe.setBounds (component->getLocalBounds());
    component->setTopLeftPosition (200, 150);
    component->addToDesktop (0);
    component->setVisible (true);
    // The first painting has to be over before the box opens, or it could be taken for the repaint
    // the test waits for.
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return ! probe.painted.isEmpty(); }));

    // Takes out the recording handler of SetUp, because this test needs a box that really lies on
    // the screen.
    Prompts::setHandler ({});
    // Emptying the record in the callback makes earlier painting not count towards the check at
    // the end.
    UiTest::ModalCloser closer ([&] { probe.painted.clear(); });
    chooseOutput ("Busy Out");
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return ! closer.getClosedArea().isEmpty(); }, 20000)) << "no box showed";

    // The closed area is in screen coordinates; a null source makes getLocalArea convert from
    // those. The box may reach beyond the window, so the part over the probe is what has to be
    // painted again.
    const auto covered = probe.getLocalArea (nullptr, closer.getClosedArea()).getIntersection (probe.getLocalBounds());
    ASSERT_FALSE (covered.isEmpty()) << "the box did not lie over the window";
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return probe.painted.containsRectangle (covered); }, 5000))
        << "painted " << probe.painted.getBounds().toString() << " of " << covered.toString();
}

// JACK without its server: a device type with no device behind it. The user is
// told, and the player goes on on the virtual device, as at start-up.
TEST_F (DevicePanelTest, ATypeWithNoDeviceBehindItFallsBackToTheVirtualDeviceAndSaysSo)
{
    open ([] (juce::OwnedArray<juce::AudioIODeviceType>& types)
          {
              // Added first, so open() starts on it and succeeds whether or not JACK is there.
              types.add (new VirtualAudioIODeviceType (VirtualAudioIODeviceType::kTypeName, false));

              if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
                  types.add (jack);
          });

    // An OwnedArray gives nullptr for an index past its end, which is the case when no JACK type
    // was added.
    auto* jack = manager->getAvailableDeviceTypes()[1];

    if (jack == nullptr)
        GTEST_SKIP() << "no JACK device type";

    // A device type has to be scanned before its names may be asked for.
    jack->scanForDevices();

    if (! jack->getDeviceNames().isEmpty())
        GTEST_SKIP() << "a JACK server runs here";

    component->getDeviceTypeBox()->setSelectedId (2, juce::sendNotificationSync);
    settle();

    ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager->getCurrentAudioDeviceType(), VirtualAudioIODeviceType::kTypeName);
    EXPECT_EQ (manager->getCurrentAudioDevice()->getName(), "Stereo Out");
    // The type box goes back as well, so it shows the type that plays and not the one that failed.
    EXPECT_EQ (component->getDeviceTypeBox()->getText(), VirtualAudioIODeviceType::kTypeName);
    EXPECT_EQ (component->getPanel()->getOutputDeviceBox()->getText(), "Stereo Out");
    EXPECT_EQ (prompts, std::vector<juce::String> { "The audio device could not be opened / No JACK device could be "
                                                    "opened.\nOrvane Vell plays to \"Stereo Out\" instead, which "
                                                    "plays no sound.\nChoose another device type or device here." });
}

TEST_F (DevicePanelTest, BufferSizesShowTheirTimeAndOnlyANewSizeReachesTheDevice)
{
    struct Case
    {
        const char* type;
        juce::StringArray texts;
    };

    // The time is samples / rate. At 44100 Hz 512 samples last 11.6 ms; without a reported rate
    // the texts follow 48000 Hz, where they last 10.7 ms.
    const Case cases[] = {
        { "Virtual Output", { "256 samples (5.8 ms)", "512 samples (11.6 ms)", "1024 samples (23.2 ms)" } },
        { "Rateless", { "256 samples (5.3 ms)", "512 samples (10.7 ms)", "1024 samples (21.3 ms)" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        const juce::String typeName (c.type);
        open ([typeName] (juce::OwnedArray<juce::AudioIODeviceType>& types)
              {
                  if (typeName == "Rateless")
                      types.add (new ZeroRateType (typeName));
                  else
                      types.add (new VirtualAudioIODeviceType (typeName));
              });

        auto* box = panel().getBufferSizeBox();
        ASSERT_NE (box, nullptr);
        juce::StringArray texts;

        for (int i = 0; i < box->getNumItems(); ++i)
            texts.add (box->getItemText (i));

        EXPECT_EQ (texts, c.texts);
        // The ids of this box are the sizes themselves, so 512 here is the buffer size and not a
        // position in the list.
        EXPECT_EQ (box->getSelectedId(), 512);
        EXPECT_TRUE (panel().getAdviceLabel()->getText().contains ("ALSA (Exclusive Mode)"));

        // The size in use again: nothing is sent to the device manager.
        {
            // The counter lives in this block alone, so the real change further down is not
            // counted.
            PanelTest::ChangeCounter changes (*manager);
            // The count runs on through the process, so the difference is compared and not the
            // number.
            const auto opens = VirtualAudioIODeviceType::getOpenCount();
            // Called directly, because selecting the same size again would not reach the handler.
            panel().comboBoxChanged (box);
            settle();
            EXPECT_EQ (changes.count, 0);
            EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), opens);
        }

        box->setSelectedId (1024, juce::sendNotificationSync);
        settle();
        EXPECT_EQ (manager->getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 1024);
        // The box is fetched again, as the panel may have rebuilt its controls for the changed
        // device.
        EXPECT_EQ (panel().getBufferSizeBox()->getSelectedId(), 1024);
        auto state = CAppSettings::getInstance()->getAudioDeviceState();
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getIntAttribute ("audioDeviceBufferSize"), 1024);
        EXPECT_TRUE (prompts.empty());

        component.reset();
        manager.reset();
    }
}

TEST_F (DevicePanelTest, ChannelPairsSwitchWithinTwoOutputChannels)
{
    open (virtualTypes ({ { "Virtual Output", false } }));
    auto* outputs = panel().getOutputChannelList();
    auto* inputs = panel().getInputChannelList();
    ASSERT_NE (outputs, nullptr);
    ASSERT_NE (inputs, nullptr);
    EXPECT_EQ (outputs->getItems(), juce::StringArray ({ "Out 1 + 2", "Out 3 + 4" }));
    EXPECT_EQ (inputs->getItems(), juce::StringArray ({ "In 1 + 2" }));
    EXPECT_TRUE (outputs->isRowEnabled (0));
    EXPECT_FALSE (outputs->isRowEnabled (1));
    // The manager was started without inputs, so the pair is listed but not active.
    EXPECT_FALSE (inputs->isRowEnabled (0));

    // At the two-channel limit the new pair replaces the active one.
    outputs->flipEnablement (1);
    settle();
    // Bit 0 is "Out 1", so 0b1100 is the second pair, channels 3 and 4. Both pairs at once would
    // read 0b1111 and exceed the two outputs asked for in open().
    EXPECT_EQ (manager->getCurrentAudioDevice()->getActiveOutputChannels().toInteger(), 0b1100);
    EXPECT_FALSE (outputs->isRowEnabled (0));
    EXPECT_TRUE (outputs->isRowEnabled (1));

    // A click left of the text on the first pair switches back; one on the text only selects.
    outputs->listBoxItemClicked (1, PanelTest::mouseAt (*outputs, { 40.0f, 5.0f }, {}));
    EXPECT_TRUE (outputs->isRowEnabled (1));
    // The same call at x = 5 instead of 40 falls left of the text and flips the row.
    outputs->listBoxItemClicked (0, PanelTest::mouseAt (*outputs, { 5.0f, 5.0f }, {}));
    settle();
    EXPECT_EQ (manager->getCurrentAudioDevice()->getActiveOutputChannels().toInteger(), 0b0011);

    // The inputs of a shared device open once the input follows the chosen output.
    panel().comboBoxChanged (&outputBox());
    EXPECT_EQ (manager->getAudioDeviceSetup().inputDeviceName, "Stereo Out");
    // Fetched again after the change of device setup, which may have replaced the list.
    inputs = panel().getInputChannelList();
    inputs->flipEnablement (0);
    settle();
    EXPECT_TRUE (inputs->isRowEnabled (0));
    EXPECT_EQ (manager->getCurrentAudioDevice()->getActiveInputChannels().toInteger(), 0b11);

    struct Pair
    {
        const char* first;
        const char* second;
        const char* shown;
    };

    // What both names share at the start is written once, whatever its case, and blanks at the end
    // are dropped. A shared digit belongs to the number: "Out 11" and "Out 12" give "Out 11 + 12",
    // not "Out 11 + 2". Names with nothing in common are both written in full.
    for (const auto& p : { Pair { "Out 1", "Out 2", "Out 1 + 2" }, Pair { "Out 11", "Out 12", "Out 11 + 12" },
                           Pair { "front left ", "FRONT right", "front left + right" }, Pair { "Left", "Right", "Left + Right" } })
        EXPECT_EQ (AudioDeviceSettingsPanel::ChannelSelectorListBox::getNameForChannelPair (p.first, p.second), p.shown);
}

TEST_F (DevicePanelTest, ResetReopensTheDeviceAndTheTogglesStayHiddenButKeepTheirRows)
{
    // Set before the panel is made, so that its toggle can start from it.
    CAppSettings::getInstance()->setExclusiveMode (true);
    open (virtualTypes ({ { "Virtual Output", false } }));

    auto* reset = panel().getResetButton();
    ASSERT_NE (reset, nullptr);
    EXPECT_EQ (reset->getButtonText(), "Click to Reset device");
    EXPECT_EQ (reset->findColour (juce::TextButton::buttonColourId), juce::Colour (0xffadd8e6));
    EXPECT_EQ (reset->getHeight(), 48);

    auto* exclusive = panel().getExclusiveAccessToggle();
    auto* volume = panel().getDeviceVolumeToggle();
    ASSERT_NE (exclusive, nullptr);
    ASSERT_NE (volume, nullptr);
    EXPECT_FALSE (exclusive->isVisible());
    EXPECT_FALSE (volume->isVisible());
    EXPECT_TRUE (exclusive->getToggleState());
    // The hidden toggles still take up room: the panel ends 48 + 60 + 6 = 114 below the top of the
    // button.
    EXPECT_FALSE (volume->getToggleState());
    // Two rows of 24 + 6 below the reset button, then 6.
    EXPECT_EQ (panel().getHeight(), reset->getY() + 48 + 2 * 30 + 6);

    const auto opens = VirtualAudioIODeviceType::getOpenCount();
    // Empties the stored state, so the name found at the end must have been written by the reset.
    CAppSettings::getInstance()->setAudioDeviceState (nullptr);
    // triggerClick posts the click instead of making it, so nothing has happened before settle().
    reset->triggerClick();
    settle();
    // More than one opening is allowed; what counts is that the device was opened again.
    EXPECT_GT (VirtualAudioIODeviceType::getOpenCount(), opens);
    EXPECT_EQ (manager->getCurrentAudioDevice()->getName(), "Stereo Out");
    EXPECT_EQ (storedOutput(), "Stereo Out");
}

TEST_F (DevicePanelTest, LabelsTakeTheApplicationLookAndTheWindowIsPaintedDark)
{
    // Local to the test while the component belongs to the fixture, so the component has to be
    // reset before this goes out of scope.
    KavelLookAndFeel look;
    KavelLookAndFeel::setApplicationInstance (&look);
    open (virtualTypes ({ { "ALSA", true }, { "Virtual Output", false } }));
    // Taken back before the checks: the labels must hold the look they were given when they were
    // made, not look it up later.
    KavelLookAndFeel::setApplicationInstance (nullptr);

    for (auto* label : { component->getDeviceTypeLabel(), panel().getOutputDeviceLabel(), panel().getAdviceLabel() })
    {
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (&label->getLookAndFeel(), &look) << label->getText();
    }

    EXPECT_EQ (&panel().getResetButton()->getLookAndFeel(), &look);
    EXPECT_NE (&outputBox().getLookAndFeel(), &look);

    // The labels read light on the dark panel.
    const auto picture = PanelTest::snapshot (*component);
    // A point 2 pixels in from the lower left corner, where no control lies, shows the bare
    // background.
    EXPECT_TRUE (PanelTest::pixelIs (picture, 2, picture.getHeight() - 2, 0xff2b2b2b));
    const auto* label = component->getDeviceTypeLabel();
    EXPECT_GT (PanelTest::countBright (picture, label->getBounds()), 20);

    component.reset();
}

// The output choice on the program's own device manager, under the running
// graph and the remote coordinator.
TEST (DevicePanelChainTest, AnOutputChoiceIsKeptForTheNextStartAndFollowsTheDeviceVolume)
{
    // A plain TEST without the fixture, so it prepares the display and the user files itself and
    // clears up at its end.
    UiTest::prepareDisplay();
    TestEnvironment::resetUserFiles();
    auto chain = std::make_unique<CoordinatorTest::Chain>();
    auto* settings = CAppSettings::getInstance();
    // A value of its own, so that any change the output choice makes to the gain shows.
    settings->setMainGain (-10.0f);
    // Clears the page first, so that "settings" below can come from the output choice alone.
    chain->manager->setNavigation ({}, {});

    auto component = std::make_unique<AudioSettingsComponent> (*getAudioDeviceManager());
    component->setSize (480, 500);
    ASSERT_NE (component->getDeviceTypeBox(), nullptr);
    EXPECT_EQ (component->getDeviceTypeBox()->getText(), VirtualAudioIODeviceType::kTypeName);
    auto* box = component->getPanel()->getOutputDeviceBox();
    ASSERT_EQ (box->getNumItems(), 2);
    // The name is taken from the box, so the test depends on there being a second device and not
    // on what it is called.
    const auto kitchen = box->getItemText (1);

    box->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (chain->manager->getNavigationPage(), "settings");
    EXPECT_TRUE (chain->waitFor ([&]
                                 {
                                     auto state = settings->getAudioDeviceState();
                                     return state != nullptr && state->getStringAttribute ("audioOutputDeviceName") == kitchen;
                                 }));
    EXPECT_EQ (settings->getMainGain(), -10.0f) << "the device volume is not in use";

    // The next start opens the chosen device again.
    int error = -1;
    // With the device closed, the one open afterwards must come from the stored setup.
    getAudioDeviceManager()->closeAudioDevice();
    chain->devices.restoreDeviceSetup (error, true);
    ASSERT_NE (getAudioDeviceManager()->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (getAudioDeviceManager()->getCurrentAudioDevice()->getName(), kitchen);
    EXPECT_TRUE (chain->waitFor ([&] { return component->getPanel()->getOutputDeviceBox()->getText() == kitchen; }));

    // With the device volume in use, the output stage takes the device's level:
    // a virtual device has none, so it reads as silence.
    settings->setDeviceVolume (true);
    // Back to the first device: a change is needed for the handler to run and take over the
    // device's level.
    component->getPanel()->getOutputDeviceBox()->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (settings->getMainGain(), -144.0f);
    EXPECT_EQ (getAudioDeviceManager()->getCurrentAudioDevice()->getName(), "Virtual Output");

    // The component refers to the device manager that the chain runs on, so it goes before the
    // chain.
    component.reset();
    chain.reset();
    TestEnvironment::resetUserFiles();
}
