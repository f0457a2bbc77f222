/*
 * Exercises the settings store against real files and checks what the getters return, what reaches
 * the disk and when. A test that needs particular contents writes the file first and only then
 * asks for the instance. Dropping the instance and asking again stands in for a restart of the
 * program. Results are read from two sides, through the accessors and by parsing the file
 * separately, so a value that lives only in memory is told apart from one that was saved. Where
 * the delayed save matters, the test runs the message loop itself.
 */
#include "app/CAppSettings.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <atomic>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// The reset runs on both sides of a test, so neither files from an interrupted run nor those of
// the previous test can change what the next one reads.
class CAppSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { TestEnvironment::resetUserFiles(); }
    void TearDown() override { TestEnvironment::resetUserFiles(); }

    // Asks for the instance at each call instead of keeping it, so the first call after
    // deleteInstance gets a newly made store. A reference taken before deleteInstance must not be
    // used after it.
    static CAppSettings& settings() { return *CAppSettings::getInstance(); }

    // A failed ASSERT in here leaves only this helper: the test is marked failed, but its body
    // goes on.
    static void writeSettingsFile (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    // The "val" text of a key in the file on disk, or null when absent.
    static std::optional<juce::String> valueOnDisk (const juce::String& key)
    {
        // Parses the file afresh instead of asking the store, so unsaved changes do not show. A
        // missing file and one that does not parse both end as null, just like an absent key.
        auto doc = juce::parseXML (getSettingsFile());

        if (doc == nullptr)
            return std::nullopt;

        // The first element of that name wins. One without a "val" attribute gives an empty
        // string, not null.
        for (auto* e : doc->getChildWithTagNameIterator ("VALUE"))
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");

        return std::nullopt;
    }

    static int fileMode (const juce::File& file)
    {
        // The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600. A
        // failed stat gives -1, which no real mode can equal.
        struct stat st {};
        return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 0777) : -1;
    }

    // Tells a replaced file from an untouched one: renaming a new file over the path gives the
    // path another inode, while no write leaves it the same.
    static ino_t inode (const juce::File& file)
    {
        struct stat st {};
        return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
    }
};
} // namespace

TEST_F (CAppSettingsTest, SettingsFileIsTheOneTheFirstRunCheckLooksFor)
{
    // The path is spelled out here so that both getSettingsFile and the store's own idea of its
    // file are held against a fixed value.
    const auto expected = TestEnvironment::home().getChildFile (".config/Kavelworks/Orvane Vell.settings");
    EXPECT_EQ (getSettingsFile(), expected);
    EXPECT_EQ (settings().getUserSettings()->getFile(), expected);

    // Asking for the instance and its path must not create the file; it appears with the first
    // save of a changed value.
    EXPECT_FALSE (expected.exists());
    settings().setUpSample (true);
    EXPECT_TRUE (settings().save());
    EXPECT_TRUE (expected.existsAsFile());
    EXPECT_EQ (juce::parseXML (expected)->getTagName(), "PROPERTIES");
}

TEST_F (CAppSettingsTest, AbsentKeysReadTheirDefaults)
{
    auto& s = settings();
    const auto music = TestEnvironment::home().getChildFile ("Music");

    struct Case { const char* key; juce::var actual; juce::var expected; };
    // The getters run while this table is built, before anything is set. The remote slots count
    // from 0 in the calls but from 1 in the keys, so getRemoteCode (0) belongs to "remotecode1"
    // and getRemoteName (3) to "remotename4".
    const Case cases[] = {
        { "kAppLaunched", s.getAppLaunched(), 1 },
        { "kUseElectron", s.getUseElectron(), 0 },
        { "kLaunchInBrowser", s.getLaunchInBrowser(), false },
        { "kUIHistory", s.getUIHistory(), "" },
        { "kSystemWindowPos", s.getSystemWindowPos(), "" },
        { "kRecentlyCrashedPluginsList", s.getRecentlyCrashedPluginsList(), "" },
        { "kExclusiveMode", s.getExclusiveMode(), false },
        { "kDeviceVolume", s.getDeviceVolume(), false },
        { "kMainGain", s.getMainGain(), 0.0 },
        { "kAudioSource", s.getAudioSource(), 0 },
        { "kUpSample", s.getUpSample(), false },
        { "kBypassMode", s.getBypassMode(), false },
        { "kDsdEnabled", s.getDsdEnabled(), false },
        { "kDsdFilterEnabled", s.getDsdFilterEnabled(), false },
        { "kDsdGain", s.getDsdGain(), 6.0 },
        { "kEQEnabled", s.getEQEnabled(), false },
        { "kEQPreset", s.getEQPreset(), 0 },
        { "kHPPreset", s.getHPPreset(), 0 },
        { "kUserLocalLibraryLocation", s.getUserLocalLibraryLocation(), music.getFullPathName() },
        { "kITunesPath", s.getITunesPath(), music.getChildFile ("iTunes").getFullPathName() },
        { "kUserAddToITunes", s.getUserAddToITunes(), false },
        { "kUserCreateITunesPlaylist", s.getUserCreateITunesPlaylist(), false },
        { "kCreateDirectoryStructure", s.getCreateDirectoryStructure(), false },
        { "kScanLevel", s.getScanLevel(), 0 },
        { "kArtCacheSize", s.getArtCacheSize(), 1500 },
        { "kUserMaxDownloads", s.getUserMaxDownloads(), 2 },
        { "kUserRetryCount", s.getUserRetryCount(), 4 },
        { "kUserRetryTime", s.getUserRetryTime(), 4 },
        { "kUserCheckUpdate", s.getUserCheckUpdate(), true },
        { "kRemoteEnabled", s.getRemoteEnabled(), true },
        { "kRemoteAutoConnect", s.getRemoteAutoConnect(), 0 },
        { "remotecode1", s.getRemoteCode (0), 0 },
        { "remotename4", s.getRemoteName (3), "" },
        { "kLoginService", s.getLoginService(), "lyvo" },
        { "kLoginPassword", s.getLoginPassword(), "" },
        { "kTidalUserName", s.getTidalUserName(), "" },
        { "kQobuzPassword", s.getQobuzPassword(), "" },
        { "kStreamQualityLevel", s.getStreamQualityLevel(), "LOSSLESS" },
        { "kHighestStreamQualityLevel", s.getHighestStreamQualityLevel(), "LOSSLESS" },
        { "kQobuzStreamQualityLevel", s.getQobuzStreamQualityLevel(), "HI_RES_192" },
        { "kShowTidalInfoEnabled", s.getShowTidalInfoEnabled(), true },
        { "kShowQobuzInfoEnabled", s.getShowQobuzInfoEnabled(), true },
        { "kFeatureTidalEnabled", s.getFeatureTidalEnabled(), false },
        { "kFeatureQobuzEnabled", s.getFeatureQobuzEnabled(), false },
        { "kFeatureRemoteEnabled", s.getFeatureRemoteEnabled(), false },
        { "kFeatureDownloadEnabled", s.getFeatureDownloadEnabled(), true },
        { "kFeatureStreamEnabled", s.getFeatureStreamEnabled(), false },
        { "kFeatureiTunesEnabled", s.getFeatureiTunesEnabled(), false },
        { "kStreamingEnabled", s.getStreamingEnabled(), false },
        // Keys that services issue are never compiled in.
        { "kQobuzAppId", s.getQobuzAppId(), "" },
        { "kQobuzAppSecret", s.getQobuzAppSecret(), "" },
        { "kTidalToken", s.getTidalToken(), "" },
        { "kLyvoClientId", s.getLyvoClientId(), "" },
        { "kLyvoDeveloperKey", s.getLyvoDeveloperKey(), "" },
        { "kLyvoQueueSalt", s.getLyvoQueueSalt(), "" },
    };

    // Comparing as text lets one table hold bools, numbers and strings; a bool var turns into "1"
    // or "0". The key is printed to name the failing row.
    for (const auto& c : cases)
        EXPECT_EQ (c.actual.toString(), c.expected.toString()) << c.key;

    EXPECT_EQ (s.getAudioDeviceState(), nullptr);
    EXPECT_EQ (s.getPluginDescription (1), nullptr);

    // Reading writes nothing.
    EXPECT_TRUE (s.save());
    // The save above reports success although there was nothing to write, so its result alone does
    // not show that a file exists.
    EXPECT_FALSE (getSettingsFile().exists());
}

TEST_F (CAppSettingsTest, TypedValuesAreStoredAsTextAndReadLikeIntegers)
{
    // Written by hand because the setters would not produce texts such as "true" or "3 jobs". It
    // has to be in place before settings() is called below.
    writeSettingsFile (getSettingsFile(),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>"
                       "<VALUE name=\"kUpSample\" val=\"true\"/>"
                       "<VALUE name=\"kBypassMode\" val=\"7\"/>"
                       "<VALUE name=\"kUserMaxDownloads\" val=\"3 jobs\"/>"
                       "<VALUE name=\"kMainGain\" val=\"-12.5\"/>"
                       "</PROPERTIES>");
    auto& s = settings();

    EXPECT_FALSE (s.getUpSample());      // "true" does not start with a number
    EXPECT_TRUE (s.getBypassMode());     // any non-zero integer is true
    // Number reading stops at the first character that does not fit, so "3 jobs" gives 3.
    EXPECT_EQ (s.getUserMaxDownloads(), 3);
    EXPECT_FLOAT_EQ (s.getMainGain(), -12.5f);

    s.setDsdEnabled (true);
    s.setMainGain (-3.25f);
    s.setUserLocalLibraryLocation ("/srv/music & more");
    ASSERT_TRUE (s.save());

    // A bool has to be stored as "1": the text "true" would read back as false, as the check on
    // kUpSample above shows.
    EXPECT_EQ (valueOnDisk ("kDsdEnabled"), juce::String ("1"));
    EXPECT_EQ (valueOnDisk ("kUserLocalLibraryLocation"), juce::String ("/srv/music & more"));
    // Compared as a number because the digits written for a gain may vary. -3.25 is exact in both
    // float and double, so the widening loses nothing.
    EXPECT_DOUBLE_EQ (valueOnDisk ("kMainGain")->getDoubleValue(), -3.25);
    EXPECT_FALSE (valueOnDisk ("kDsdGain").has_value()); // an absent key is not written
}

TEST_F (CAppSettingsTest, KeysAreCaseSensitive)
{
    auto& s = settings();
    // Goes past the accessors, which have no way to write a misspelt key. Both directions are
    // tried: a stray 1 must not switch the setting on, and later a stray 0 must not switch it off.
    s.getUserSettings()->setValue ("kupsample", 1);
    EXPECT_FALSE (s.getUpSample());

    s.setUpSample (true);
    s.getUserSettings()->setValue ("kupsample", 0);
    EXPECT_TRUE (s.getUpSample());
}

TEST_F (CAppSettingsTest, SlotAccessorsIgnoreSlotsOutOfRange)
{
    auto& s = settings();
    // Slot 3 is the last one used here and lands in "remotecode4". Slots 5, -1 and 7 must be
    // dropped without touching a neighbouring slot.
    s.setRemoteCode (1234, 3);
    s.setRemoteCode (99, 5);
    s.setRemoteCode (98, -1);
    s.setRemoteName (0, "Phone");
    s.setRemoteName (7, "Nobody");

    EXPECT_EQ (s.getRemoteCode (3), 1234);
    EXPECT_EQ (s.getRemoteName (0), "Phone");
    EXPECT_EQ (s.getRemoteName (7), "");
    EXPECT_EQ (s.getUserSettings()->getValue ("remotecode4"), "1234");
    // Five writes were made but two were in range, code slot 3 and name slot 0. A rejected write
    // must not leave a key behind.
    EXPECT_EQ (s.getUserSettings()->getAllProperties().size(), 2);

    juce::XmlElement state ("STATE");
    state.addTextElement ("AAAA");
    // Unlike the remote slots, the index does not pick a key here: state written with 3 is stored
    // as "pluginState1" and read back with 0.
    s.setPluginState (3, &state);
    EXPECT_TRUE (s.getUserSettings()->containsKey ("pluginState1"));
    ASSERT_NE (s.getPluginState (0), nullptr);
    EXPECT_EQ (s.getPluginState (0)->getAllSubText(), "AAAA");

    // Null clears the state. getValue gives an empty string for an absent key as well, so the
    // check holds whether the key is emptied or removed.
    s.setPluginState (0, nullptr);
    EXPECT_EQ (s.getUserSettings()->getValue ("pluginState1"), "");
    EXPECT_EQ (s.getPluginState (0), nullptr);
}

TEST_F (CAppSettingsTest, XmlValuesRoundTripThroughTheFile)
{
    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "Virtual Output");
    // The ampersand and the quotes need escaping in XML, so an escape lost or applied twice on the
    // way to the file and back would change this attribute.
    device.setAttribute ("audioOutputDeviceName", "Out & \"Co\"");
    settings().setAudioDeviceState (&device);
    // No save() comes before this, so deleting the instance has to write the pending change; the
    // next settings() call then reads it from disk.
    CAppSettings::deleteInstance();

    auto restored = settings().getAudioDeviceState();
    ASSERT_NE (restored, nullptr);
    // With false the attributes must also come back in the same order.
    EXPECT_TRUE (restored->isEquivalentTo (&device, false));
}

TEST_F (CAppSettingsTest, StartUpMarkerIsOnDiskWhenTheCallReturns)
{
    // Neither save() nor the message loop runs before the file is read, so the setter itself must
    // write. A marker left to the delayed save would be lost if the program died right after the
    // call.
    EXPECT_TRUE (settings().setAppLaunched (kAppLaunchedOpeningDevice));
    EXPECT_EQ (valueOnDisk ("kAppLaunched"), juce::String ("-1"));
}

TEST_F (CAppSettingsTest, ChangesWithinTheDelayMakeOneWriteAfterTheLastOne)
{
    auto& s = settings();
    const auto file = getSettingsFile();

    juce::uint32 lastChange = 0;

    // The changes come about 50 ms apart, so some 450 ms lie between the first and the last. Each
    // one has to restart the delay.
    for (int i = 0; i < 10; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        s.setUserMaxDownloads (i + 1);
        lastChange = juce::Time::getMillisecondCounter();
    }

    EXPECT_FALSE (file.exists());

    // The 15 seconds are only a limit for slow machines; the wait ends as soon as the file
    // appears.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return file.exists(); }, 15000));
    // Were the delay counted from the first change, the write would come about 450 ms early and
    // miss the 100 ms tolerance. Unsigned subtraction keeps the difference right even when the
    // millisecond counter wraps.
    EXPECT_GE (juce::Time::getMillisecondCounter() - lastChange, (juce::uint32) CAppSettings::kSaveDelayMs - 100);
    EXPECT_EQ (valueOnDisk ("kUserMaxDownloads"), juce::String ("10"));

    // No second write follows: the file keeps its inode.
    const auto written = inode (file);
    // Waits longer than a whole delay, so a second save still pending would have had time to run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (CAppSettings::kSaveDelayMs + 500);
    EXPECT_EQ (inode (file), written);
}

TEST_F (CAppSettingsTest, StoringTheSameValueSchedulesNoSave)
{
    auto& s = settings();
    s.setEQPreset (4);
    ASSERT_TRUE (s.save());
    // The save has to clear the flag first; otherwise the check after the repeated setter could
    // not tell a new change from the old one.
    EXPECT_FALSE (s.getUserSettings()->needsToBeSaved());

    s.setEQPreset (4);
    EXPECT_FALSE (s.getUserSettings()->needsToBeSaved());
}

TEST_F (CAppSettingsTest, FileHoldingPasswordsIsReadableByItsOwnerOnly)
{
    settings().setTidalPassword ("secret");
    ASSERT_TRUE (settings().save());
    EXPECT_EQ (fileMode (getSettingsFile()), 0600);

    // A file left readable by an older build is tightened when the store opens it.
    CAppSettings::deleteInstance();
    ::chmod (getSettingsFile().getFullPathName().toRawUTF8(), 0644);
    // This read must come before the mode check: it makes the new store open the file, which until
    // then still has mode 0644.
    EXPECT_EQ (settings().getTidalPassword(), "secret");
    EXPECT_EQ (fileMode (getSettingsFile()), 0600);
}

TEST_F (CAppSettingsTest, SavedFileIsNeverOpenToOthersNotEvenWhileItIsWritten)
{
    // The most permissive mask a user can have: whatever mode the file gets at
    // creation is what others could open it with.
    const auto oldMask = ::umask (0);
    // Saved before the watch starts, so that the folder exists to be watched and both saves below
    // replace an existing file.
    settings().setTidalPassword ("first");
    ASSERT_TRUE (settings().save());

    const auto folder = getSettingsFile().getParentDirectory();
    // Non-blocking, so the read loop below ends with an error once the queue is empty instead of
    // waiting for more events.
    const int watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watch, 0);
    ASSERT_GE (::inotify_add_watch (watch, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO), 0);

    // The values differ from each other and from "first", because storing the same value again
    // would cause no write.
    for (const auto* password : { "second", "third" })
    {
        settings().setTidalPassword (password);
        ASSERT_TRUE (settings().save());
    }
    ::umask (oldMask);

    // Every new file appears and is renamed into place, and none had its
    // attributes changed in between: it was private from its first moment.
    int created = 0, renamed = 0;
    std::vector<juce::String> modeChanged;
    // The events are read in place through a cast, so the buffer needs the alignment of the event
    // structure.
    alignas (inotify_event) char events[8192];
    for (ssize_t n; (n = ::read (watch, events, sizeof (events))) > 0;)
    {
        for (char* p = events; p < events + n;)
        {
            const auto* e = reinterpret_cast<const inotify_event*> (p);
            // An event about the watched folder itself carries no name and has len 0.
            const juce::String name (e->len > 0 ? e->name : "");
            if ((e->mask & IN_CREATE) != 0) ++created;
            if ((e->mask & IN_MOVED_TO) != 0 && name == getSettingsFile().getFileName()) ++renamed;
            // (The replaced file's link count changing is not a mode change.)
            if ((e->mask & IN_ATTRIB) != 0 && name != getSettingsFile().getFileName()) modeChanged.push_back (name);
            // Records vary in length: len counts the name with its padding, so a 16-byte header
            // with 32 name bytes moves on by 48.
            p += sizeof (inotify_event) + e->len;
        }
    }
    ::close (watch);

    // Two saves give one new file and one rename each. Writing into the existing file would give
    // neither.
    EXPECT_EQ (created, 2);
    EXPECT_EQ (renamed, 2);
    // front() must not run on an empty vector; the message is evaluated only when the check fails,
    // and then there is an entry.
    EXPECT_TRUE (modeChanged.empty()) << modeChanged.front();
    EXPECT_EQ (fileMode (getSettingsFile()), 0600);
    EXPECT_EQ (valueOnDisk ("kTidalPassword").value_or (""), "third");
}

TEST_F (CAppSettingsTest, CorruptFileGivesDefaultsAndIsReplacedByTheNextSave)
{
    // The text breaks off inside the VALUE tag, so nothing is salvaged from it: the preset reads
    // as 0, not 3.
    writeSettingsFile (getSettingsFile(), "<PROPERTIES><VALUE name=\"kEQPreset\" val=\"3\"");

    auto& s = settings();
    EXPECT_EQ (s.getEQPreset(), 0);
    EXPECT_TRUE (s.getRemoteEnabled());

    s.setEQPreset (5);
    ASSERT_TRUE (s.save());
    EXPECT_EQ (valueOnDisk ("kEQPreset"), juce::String ("5"));
}

TEST_F (CAppSettingsTest, AllUsersFileFillsKeysTheUserFileLacks)
{
    // The two files overlap in kEQPreset only, which shows the order of lookup: the user's 7 beats
    // the shared 2, and the shared 900 beats the built-in 1500.
    writeSettingsFile (getCommonSettingsFile(),
                       "<PROPERTIES><VALUE name=\"kArtCacheSize\" val=\"900\"/>"
                       "<VALUE name=\"kEQPreset\" val=\"2\"/></PROPERTIES>");
    writeSettingsFile (getSettingsFile(), "<PROPERTIES><VALUE name=\"kEQPreset\" val=\"7\"/></PROPERTIES>");

    auto& s = settings();
    EXPECT_EQ (getCommonSettingsFile(), TestEnvironment::commonConfig().getChildFile ("Kavelworks/Orvane Vell.settings"));
    EXPECT_EQ (s.getArtCacheSize(), 900);
    EXPECT_EQ (s.getEQPreset(), 7);

    s.setArtCacheSize (750);
    ASSERT_TRUE (s.save());
    EXPECT_EQ (valueOnDisk ("kArtCacheSize"), juce::String ("750"));
    // The new value goes to the user's file; the shared file must keep its own.
    EXPECT_TRUE (getCommonSettingsFile().loadFileAsString().contains ("900"));
}

TEST_F (CAppSettingsTest, LateAccessAfterDeletionReloadsTheSavedValues)
{
    // The value is still unsaved when the instance goes, so this covers both the write on deletion
    // and the making of a new store on a later call.
    settings().setUIHistory ("{\"page\":\"albums\"}");
    CAppSettings::deleteInstance();

    EXPECT_EQ (settings().getUIHistory(), "{\"page\":\"albums\"}");
}

TEST_F (CAppSettingsTest, AudioThreadMirrorsFollowEveryWrite)
{
    writeSettingsFile (getSettingsFile(), "<PROPERTIES><VALUE name=\"kBypassMode\" val=\"1\"/></PROPERTIES>");
    auto& s = settings();
    // The static getters take no instance, so values loaded from the file must reach them too, not
    // just those set later.
    EXPECT_TRUE (CAppSettings::getBypassModeForAudio());
    EXPECT_FALSE (CAppSettings::getDsdEnabledForAudio());

    s.setDsdEnabled (true);
    // Written straight to the property set, past the setter: updating the mirrors in the setters
    // alone would miss this.
    s.getUserSettings()->setValue (kDeviceVolume, 1);
    EXPECT_TRUE (CAppSettings::getDsdEnabledForAudio());
    EXPECT_TRUE (CAppSettings::getDeviceVolumeForAudio());

    s.setBypassMode (false);
    EXPECT_FALSE (CAppSettings::getBypassModeForAudio());
}

TEST_F (CAppSettingsTest, FactoryPresetIsFoundInTheConfigFolderOrBesideTheProgram)
{
    EXPECT_FALSE (eqPresetFileExists());

    const auto inConfig = TestEnvironment::home().getChildFile (".config/Kavelworks/EQ Presets/MenuPreset01.eqp");
    inConfig.create();
    EXPECT_TRUE (eqPresetFileExists());
    // Removed again so that the next check can be met only by the copy beside the program.
    inConfig.deleteFile();

    const auto besideProgram = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                   .getSiblingFile ("EQ Presets");
    // Noted before create(), which also makes missing parent folders. The clean-up may delete the
    // whole folder only if this test made it.
    const bool hadFolder = besideProgram.exists();
    besideProgram.getChildFile ("MenuPreset01.eqp").create();
    EXPECT_TRUE (eqPresetFileExists());

    if (hadFolder)
        besideProgram.getChildFile ("MenuPreset01.eqp").deleteFile();
    else
        besideProgram.deleteRecursively();
}

TEST_F (CAppSettingsTest, ConcurrentReadersAndWritersSurviveSaves)
{
    auto& s = settings();
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };

    std::thread reader ([&] {
        while (! stop.load())
        {
            (void) s.getUserMaxDownloads();
            (void) CAppSettings::getBypassModeForAudio();
            ++reads;
        }
    });
    std::thread writer ([&] {
        // Each number differs from the one before, so every call is a real change that competes
        // with the saves.
        for (int i = 0; ! stop.load(); ++i)
            s.setUIHistory (juce::String (i));
    });

    for (int i = 0; i < 20; ++i)
    {
        // Alternates between false and true so that the saves keep getting something new to write.
        s.setBypassMode ((i & 1) != 0);
        EXPECT_TRUE (s.save());
        // Gives work queued for the message thread, such as a delayed save, a chance to run among
        // the explicit saves.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    // On a loaded machine the reader may not have run yet.
    TestEnvironment::runMessageLoopUntil ([&] { return reads.load() > 0; }, 10000);
    stop = true;
    // Both threads must have ended before the last save: a running writer could change kUIHistory
    // between the save and the comparison.
    reader.join();
    writer.join();

    EXPECT_GT (reads.load(), 0);
    ASSERT_TRUE (s.save());
    EXPECT_EQ (valueOnDisk ("kUIHistory"), s.getUIHistory());
}

// The settings file is the user's to edit. One saved by an editor in Latin-1
// keeps its values and is written back in UTF-8; one that cannot be read (an
// instruction inside the document, on which the framework's reader never
// returns, or a cut file) starts the defaults without hanging and is kept
// beside it instead of being overwritten by the next save; a stored XML value
// holding an instruction reads as absent and saves without hanging.
TEST_F (CAppSettingsTest, DamagedSettingsFilesNeitherHangNorGetLost)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    struct Case
    {
        // Raw bytes, because the first case is not valid UTF-8 and must reach the disk unchanged.
        std::string bytes;
        bool bypass;                 // what kBypassMode reads as
        juce::String location;       // what kUserLocalLibraryLocation reads as ("" for the default)
        bool keptAside;
    };
    // The first file claims UTF-8 but holds the Latin-1 byte e9, expected back as c3 a9, and ends
    // in a lone lead byte. The second has an instruction in an element, the third is cut inside a
    // tag. In the fourth the instruction is escaped in an attribute, so the file itself reads well
    // and keeps kBypassMode; only the stored XML value is refused.
    const Case cases[] = {
        { header + "<PROPERTIES><VALUE name=\"kUserLocalLibraryLocation\" val=\"/srv/caf\xe9\"/>"
                   "<VALUE name=\"kBypassMode\" val=\"1\"/></PROPERTIES>\n\xf0",
          true, juce::String::fromUTF8 ("/srv/caf\xc3\xa9"), false },
        { header + "<PROPERTIES><VALUE name=\"kBypassMode\" val=\"1\">a<?b?>c</VALUE></PROPERTIES>", false, {}, true },
        { header + "<PROPERTIES><VALUE name=\"kBypassMode\" val=\"1\"/><VALUE name=\"kUse", false, {}, true },
        { header + "<PROPERTIES><VALUE name=\"kBypassMode\" val=\"1\"/>"
                   "<VALUE name=\"audioDeviceState\" val=\"&lt;DEVICESETUP&gt;a&lt;?b?&gt;c&lt;/DEVICESETUP&gt;\"/></PROPERTIES>",
          true, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        // Comes before the file is written, since deleting the instance may save and would then
        // overwrite the prepared bytes.
        CAppSettings::deleteInstance();
        const auto file = getSettingsFile();
        const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable");
        // A copy left by the previous case would make this one look set aside.
        aside.deleteFile();
        // Called with empty text just to make the folder; the exact bytes follow, which a
        // juce::String could not carry unchanged.
        writeSettingsFile (file, {});
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));

        auto& s = settings();
        EXPECT_EQ (s.getBypassMode(), c.bypass);
        // Rows with an empty location skip this check, as the default is a path that depends on
        // the home folder.
        if (c.location.isNotEmpty())
        {
            EXPECT_EQ (s.getUserLocalLibraryLocation(), c.location);
        }
        EXPECT_EQ (s.getAudioDeviceState(), nullptr);
        EXPECT_EQ (aside.existsAsFile(), c.keptAside);
        if (c.keptAside)
        {
            juce::MemoryBlock kept;
            ASSERT_TRUE (aside.loadFileAsData (kept));
            // The cases kept aside are plain ASCII, so going through a string loses nothing and
            // this compares every byte.
            EXPECT_EQ (kept.toString().toStdString(), c.bytes);
        }
        else
        {
            // What the file holds now reads the same in UTF-8.
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (file.loadFileAsString().toRawUTF8(), -1));
            // Checked before the save below, so opening the file must already have given it this
            // mode.
            EXPECT_EQ (fileMode (file), 0600);
        }

        s.setMainGain (-3.0f);
        EXPECT_TRUE (s.save());
        // After a file was set aside, the new one lacks the key and counts as "0"; otherwise the
        // old "1" must have survived the save of the gain.
        EXPECT_EQ (valueOnDisk ("kBypassMode").value_or ("0") == "1", c.bypass);
    }
}
