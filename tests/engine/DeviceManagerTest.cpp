/*
 * Checks how output devices are listed, opened, saved and restored, using described virtual
 * devices in place of real hardware. A test first sets the descriptions, then either scans, which
 * is enough to inspect the list, or restores, which also opens a device. Descriptions, settings
 * and user files are shared by the whole process, so the fixture resets them around each test.
 * Sound cards of the machine may appear in the same list; checks that depend on which device opens
 * are therefore skipped when one is found.
 */
#include "engine/CDeviceManager.h"

#include "app/CAppSettings.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// Fields other than the name keep the description's defaults, so a test spells out only what it
// varies.
VirtualDeviceDescription device (const juce::String& name)
{
    VirtualDeviceDescription d;
    d.name = name;
    return d;
}

class DeviceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        VirtualAudioIODeviceType::restoreDefaultDevices();
        VirtualAudioIODeviceType::setSpeedFactor (1.0);
    }

    void TearDown() override
    {
        // The manager goes first, before the device descriptions and settings files it works with
        // are reset.
        m_devices.reset();
        VirtualAudioIODeviceType::restoreDefaultDevices();
        TestEnvironment::resetUserFiles();
    }

    // Creates the manager on first use, so a test can describe its devices beforehand. After
    // m_devices.reset() the next call builds a new one, which is how tests imitate a restart.
    CDeviceManager& devices()
    {
        if (m_devices == nullptr)
            m_devices = std::make_unique<CDeviceManager>();

        return *m_devices;
    }

    // Devices of this machine's sound cards, which the tests cannot control.
    static bool hardwareDevicesPresent (const CDeviceManager& list)
    {
        for (const auto& d : list.getDevices())
            if (d->getTypeName() != VirtualAudioIODeviceType::kTypeName)
                return true;

        return false;
    }

    int restore (bool useSavedState)
    {
        // No test expects -1, so a restore that leaves the error unset is noticed. The return
        // value is true even when no device exists; only this number tells the outcomes apart.
        int error = -1;
        StderrCapture quiet (TestEnvironment::home().getChildFile ("stderr.txt"));
        EXPECT_TRUE (devices().restoreDeviceSetup (error, useSavedState));
        return error;
    }

    // Matching the type as well keeps a real sound card of the same name from being picked. The
    // pointer is not owned by the caller; it points into the manager's list.
    const CDevice* findListed (const juce::String& name)
    {
        for (const auto& d : devices().getDevices())
            if (d->getName() == name && d->getTypeName() == VirtualAudioIODeviceType::kTypeName)
                return d.get();

        return nullptr;
    }

    static juce::String openDeviceName()
    {
        auto* d = getAudioDeviceManager()->getCurrentAudioDevice();
        return d != nullptr ? d->getName() : juce::String();
    }

    std::unique_ptr<CDeviceManager> m_devices;
};
} // namespace

TEST_F (DeviceManagerTest, ThreeOutputChannelsGiveTwoPairsTheLastWithAnEmptySecondName)
{
    auto three = device ("Three");
    three.outputChannelNames = { "Left", "Right", "Centre" };
    VirtualAudioIODeviceType::setDeviceDescriptions ({ three });
    devices().scanDevices();

    const auto* listed = findListed ("Three");
    ASSERT_NE (listed, nullptr);
    // An odd last channel still gets a pair, with nothing after the ampersand, so the text "Centre
    // & " ends in a space.
    EXPECT_EQ (listed->getChannelPairNames(), juce::StringArray ({ "Left & Right", "Centre & " }));
    EXPECT_EQ (listed->getCurrentOutput(), 0);
    EXPECT_EQ (listed->getOwner(), &devices());
}

TEST_F (DeviceManagerTest, ListsOnlyDevicesWithOutputsAndAHighestRateOfAtLeast44100)
{
    // The highest rate decides: 32000 is too low, while 44100 is just enough and the device then
    // keeps its lower rate of 22050 in the list as well.
    auto low = device ("Low");
    low.sampleRates = { 8000.0, 16000.0, 32000.0 };
    auto exact = device ("Exact");
    exact.sampleRates = { 22050.0, 44100.0 };
    auto inputOnly = device ("Input Only");
    inputOnly.outputChannelNames = {};
    inputOnly.inputChannelNames = { "In" };
    VirtualAudioIODeviceType::setDeviceDescriptions ({ low, exact, inputOnly, device ("Normal") });
    devices().scanDevices();

    EXPECT_EQ (findListed ("Low"), nullptr);
    EXPECT_EQ (findListed ("Input Only"), nullptr);
    ASSERT_NE (findListed ("Exact"), nullptr);
    EXPECT_EQ (findListed ("Exact")->getSampleRates(), std::vector<int> ({ 22050, 44100 }));
    EXPECT_NE (findListed ("Normal"), nullptr);
}

TEST_F (DeviceManagerTest, ADefaultBlockOf512IsPromotedTo1024OnlyWhen1024IsOffered)
{
    // The last two columns are the expected results. A default of 512 becomes 1024 in the first
    // row, stays 512 in the second because 1024 is not offered, and the 256 of the third is left
    // alone although 1024 is available. The current buffer size is 1024 in all three rows,
    // whatever the default.
    const struct
    {
        const char* name;
        int defaultSize;
        juce::Array<int> sizes;
        int listedDefault;
        int listedSize;
    } cases[] = { { "Promoted", 512, { 256, 512, 1024 }, 1024, 1024 },
                  { "No 1024", 512, { 256, 512 }, 512, 1024 },
                  { "Other", 256, { 256, 1024 }, 256, 1024 } };

    std::vector<VirtualDeviceDescription> descriptions;

    for (const auto& c : cases)
    {
        auto d = device (c.name);
        d.defaultBufferSize = c.defaultSize;
        d.bufferSizes = c.sizes;
        descriptions.push_back (d);
    }

    VirtualAudioIODeviceType::setDeviceDescriptions (descriptions);
    devices().scanDevices();

    for (const auto& c : cases)
    {
        const auto* listed = findListed (c.name);
        ASSERT_NE (listed, nullptr) << c.name;
        EXPECT_EQ (listed->getDefaultBufferSize(), c.listedDefault) << c.name;
        EXPECT_EQ (listed->getBufferSize(), c.listedSize) << c.name;
    }
}

TEST_F (DeviceManagerTest, OnlyThePlatformTypesAndTheKnownSystemTypesAreListed)
{
    for (const auto* name : { "ALSA", "ALSA (Exclusive Mode)", "JACK", "Virtual Output", "Windows Audio", "ASIO",
                              "DirectSound", "CoreAudio", "Windows Audio (Exclusive Mode)" })
        EXPECT_TRUE (isListedDeviceType (name)) << name;

    // Names must match exactly: "ALSA HW" shows that a known prefix is not enough, and "virtual
    // output" that case counts.
    for (const auto* name : { "ALSA HW", "Bela", "Android", "virtual output", "" })
        EXPECT_FALSE (isListedDeviceType (name)) << name;
}

TEST_F (DeviceManagerTest, RestoreWithoutAnyDeviceGivesError6AndStillReturnsTrue)
{
    VirtualAudioIODeviceType::setDeviceDescriptions ({});
    const auto error = restore (true);

    // The check for sound cards comes after the restore because it looks through the manager's
    // list, which has to be filled first.
    if (hardwareDevicesPresent (devices()))
        GTEST_SKIP() << "this machine has sound cards";

    EXPECT_EQ (error, 6);
    EXPECT_EQ (devices().getNumDevices(), 0);
    EXPECT_EQ (devices().findCurrentDevice(), nullptr);
    EXPECT_FALSE (hasActiveInputChannels());
}

TEST_F (DeviceManagerTest, RestoreWithDevicesGivesError0AndFindsTheOpenDevice)
{
    VirtualAudioIODeviceType::setDeviceDescriptions ({ device ("First"), device ("Second") });
    EXPECT_EQ (restore (true), 0);
    // The channel needs do not depend on which device opens, so they are checked before the
    // possible skip.
    EXPECT_EQ (devices().getInputChannelsNeeded(), 0);
    EXPECT_EQ (devices().getOutputChannelsNeeded(), 2);

    if (hardwareDevicesPresent (devices()))
        GTEST_SKIP() << "this machine has sound cards";

    EXPECT_EQ (openDeviceName(), "First");
    ASSERT_NE (devices().findCurrentDevice(), nullptr);
    EXPECT_EQ (devices().findCurrentDevice()->getName(), "First");
}

TEST_F (DeviceManagerTest, SavedDeviceStateRoundTripsThroughTheSettingsFile)
{
    VirtualAudioIODeviceType::setDeviceDescriptions ({ device ("First"), device ("Second") });
    restore (false);

    auto* manager = getAudioDeviceManager();
    auto setup = manager->getAudioDeviceSetup();
    setup.outputDeviceName = "Second";
    setup.sampleRate = 96000.0;
    // JUCE returns an error text here, and an empty one means that the device was opened with this
    // setup.
    ASSERT_EQ (manager->setAudioDeviceSetup (setup, false), "");
    saveAudioDeviceState();

    // Stored at once, as the framework's element.
    auto onDisk = juce::parseXML (getSettingsFile());
    ASSERT_NE (onDisk, nullptr);
    std::unique_ptr<juce::XmlElement> stored;

    // The settings file keeps each entry in a VALUE element, and an entry that is itself XML is
    // nested as a child. That child is the device state to examine.
    for (auto* e : onDisk->getChildWithTagNameIterator ("VALUE"))
        if (e->getStringAttribute ("name") == "audioDeviceState" && e->getFirstChildElement() != nullptr)
            stored = std::make_unique<juce::XmlElement> (*e->getFirstChildElement());

    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getTagName(), "DEVICESETUP");
    EXPECT_EQ (stored->getStringAttribute ("deviceType"), "Virtual Output");
    EXPECT_EQ (stored->getStringAttribute ("audioOutputDeviceName"), "Second");
    EXPECT_EQ (stored->getDoubleAttribute ("audioDeviceRate"), 96000.0);

    // A fresh start restores it; without the saved state the default device opens.
    m_devices.reset();
    // Dropping the settings instance along with the manager forces the next restore to read the
    // file instead of values still held in memory.
    CAppSettings::deleteInstance();
    EXPECT_EQ (restore (true), 0);
    EXPECT_EQ (openDeviceName(), "Second");
    EXPECT_EQ (getAudioDeviceManager()->getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);

    m_devices.reset();
    restore (false);

    if (! hardwareDevicesPresent (devices()))
    {
        EXPECT_EQ (openDeviceName(), "First");
    }
}

TEST_F (DeviceManagerTest, ASavedDeviceThatIsGoneOpensAnotherDevice)
{
    VirtualAudioIODeviceType::setDeviceDescriptions ({ device ("First"), device ("Second") });
    restore (false);
    auto setup = getAudioDeviceManager()->getAudioDeviceSetup();
    setup.outputDeviceName = "Second";
    getAudioDeviceManager()->setAudioDeviceSetup (setup, true);
    saveAudioDeviceState();

    VirtualAudioIODeviceType::setDeviceDescriptions ({ device ("First") });
    m_devices.reset();
    EXPECT_EQ (restore (true), 0);
    // Which device opens is left open, so this holds on machines with sound cards too.
    EXPECT_NE (getAudioDeviceManager()->getCurrentAudioDevice(), nullptr);
}

TEST_F (DeviceManagerTest, RestoreFallsBackToVirtualOutputWhenTheDefaultDeviceCannotOpen)
{
    auto broken = device ("Broken");
    // Listed first, this device is the default choice, but it refuses to open, so the restore has
    // to move on to the other one.
    broken.opens = false;
    VirtualAudioIODeviceType::setDeviceDescriptions ({ broken, device ("Spare") });
    restore (true);

    if (hardwareDevicesPresent (devices()))
        GTEST_SKIP() << "this machine has sound cards";

    EXPECT_EQ (openDeviceName(), "Spare");
}

TEST_F (DeviceManagerTest, RestoreLogsTheExclusiveModeSetting)
{
    for (const bool exclusive : { false, true })
    {
        CAppSettings::getInstance()->setExclusiveMode (exclusive);
        // The capture starts after the setting is changed and is new for each pass, so the exact
        // comparison covers only what logExclusiveMode prints.
        StderrCapture capture (TestEnvironment::home().getChildFile ("log.txt"));
        logExclusiveMode();
        EXPECT_EQ (capture.finish(),
                   juce::String ("Set Exclusive Access Mode: result 0 exclusive: ") + (exclusive ? "1" : "0") + "\n");
    }
}

TEST_F (DeviceManagerTest, VolumeStepsAre64ForDragonFlyDevicesAnd100OtherwiseAndVirtualDevicesHaveNoVolume)
{
    VirtualAudioIODeviceType::setDeviceDescriptions ({ device ("AudioQuest DragonFly Red"), device ("Plain") });
    restore (false);

    if (hardwareDevicesPresent (devices()))
        GTEST_SKIP() << "this machine has sound cards";

    // The step count depends on the name of the device that is open, here the first one described.
    EXPECT_EQ (getVolumeStepCount(), 64.0f);
    EXPECT_FALSE (deviceHasOwnVolume());
    EXPECT_FALSE (deviceHasOwnVolume ("Plain"));
    // Without a volume of its own the device reads as 0, and setting one reports failure.
    EXPECT_EQ (getSystemVolume(), 0.0f);
    EXPECT_FALSE (setSystemVolume (0.5f));

    // Switching the open device is enough to change the step count; no new scan or restore takes
    // place in between.
    auto setup = getAudioDeviceManager()->getAudioDeviceSetup();
    setup.outputDeviceName = "Plain";
    getAudioDeviceManager()->setAudioDeviceSetup (setup, false);
    EXPECT_EQ (getVolumeStepCount(), 100.0f);
}

TEST_F (DeviceManagerTest, RestoreNeverKeepsTheInputOpen)
{
    auto duplex = device ("Duplex");
    // The device offers inputs, so an empty input name after the restore comes from the restore
    // itself and not from a lack of channels.
    duplex.inputChannelNames = { "In 1", "In 2" };
    VirtualAudioIODeviceType::setDeviceDescriptions ({ duplex });
    restore (false);

    if (hardwareDevicesPresent (devices()))
        GTEST_SKIP() << "this machine has sound cards";

    EXPECT_EQ (openDeviceName(), "Duplex");
    EXPECT_TRUE (getAudioDeviceManager()->getAudioDeviceSetup().inputDeviceName.isEmpty());
    EXPECT_FALSE (hasActiveInputChannels());
}
