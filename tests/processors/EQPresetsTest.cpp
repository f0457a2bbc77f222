/*
 * Exercises equaliser preset files from disk to sound. Each test installs preset files or builds a
 * parameter set, drives an equaliser through the preset calls or its live set, then compares
 * values, names, slots and warnings with what went in. Because the sets are distinct by number, a
 * match shows which preset was really applied. Warnings go through a replaceable handler into a
 * list, so a test can also prove that nothing was reported. The last test follows band values into
 * the application settings and back. Changes may take effect through the message loop, so checks
 * usually follow a pump.
 */
#include "processors/EQPresets.h"

#include "app/CAppSettings.h"
#include "processors/EqualiserSettingsLink.h"
#include "processors/KWMEQAudioProcessor.h"

#include "ProcessorTestSupport.h"
#include "tests/support/StderrCapture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ProcessorTest;

namespace
{
// The fixture's warning handler captures the fixture itself, so it must be removed before the
// fixture is destroyed. TearDown does that by installing a null handler, otherwise a later warning
// would write into a dead list.
class Presets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        freshSettings();
        EQPresets::setWarningHandler ([this] (const juce::String& title, const juce::String& message) {
            warnings.add (title + "|" + message);
        });
    }

    void TearDown() override { EQPresets::setWarningHandler (nullptr); }

    static juce::File factory() { return EQPresets::getFactoryFolder(); }

    // Writes `count` factory presets "MenuPreset01.eqp" onward, preset i named
    // "Preset i" with values distinct by i.
    static void installFactoryPresets (int count)
    {
        factory().createDirectory();

        // Numbers start at 1 while preset slots start at 0, so slot n holds the values of distinct
        // set n + 1: slot 2 is "Preset 3" from MenuPreset03.eqp.
        for (int i = 1; i <= count; ++i)
        {
            auto set = distinctEqualiserSet ("Preset " + juce::String (i), i);
            // ASSERT returns from this helper alone. The calling test carries on, with the failure
            // recorded, and then finds fewer presets than it asked for.
            ASSERT_TRUE (EQPresets::writePresetFile (*set, factory().getChildFile (fileName (i))));
        }
    }

    // The zero padding makes name order equal number order: 2 gives "MenuPreset02.eqp", which
    // sorts before "MenuPreset16.eqp".
    static juce::String fileName (int number)
    {
        return "MenuPreset" + juce::String (number).paddedLeft ('0', 2) + ".eqp";
    }

    // The whole set as XML text. Tests use it both to build damaged files and as a snapshot that
    // shows a change to anything the XML carries.
    static juce::String textOf (const CParamSet& set)
    {
        juce::String text;
        set.writeXml (text);
        return text;
    }

    static juce::var value (KWMEQAudioProcessor& eq, int id)
    {
        return eq.getParamSet()->getParamValue ((unsigned int) id)->getValue();
    }

    // Ids 1 to 20 are four bands of five values each: order, frequency, boost, Q and filter type,
    // so the band with index b starts at id 5b + 1. The remaining ids, 0 and 21 to 23, are not
    // compared here. equalsWithSameType also fails when an int has become a double of the same
    // size.
    static void expectBandValues (KWMEQAudioProcessor& eq, const CParamSet& expected, const std::string& what)
    {
        for (int id = 1; id <= 20; ++id)
            EXPECT_TRUE (value (eq, id).equalsWithSameType (expected.getParamValue ((unsigned int) id)->getValue()))
                << what << ": id " << id;
    }

    // One entry per warning in call order, as "title|message".
    juce::StringArray warnings;
};
} // namespace

TEST_F (Presets, AMissingOrEmptyFactoryFolderLeavesTheEqualiserBypassed)
{
    for (bool createFolder : { false, true })
    {
        freshSettings();
        CAppSettings::getInstance()->setEQEnabled (true);

        if (createFolder)
            factory().createDirectory();

        // The capture covers just the equaliser's set-up. It is finished before the checks, so
        // their own failure output does not end up in the text being searched.
        StderrCapture capture (TestEnvironment::home().getSiblingFile ("eq-presets-stderr.txt"));
        auto eq = setUpEqualiser();
        const auto diagnostics = capture.finish();

        EXPECT_TRUE (eq->isBypassed()) << createFolder;
        EXPECT_EQ ((int) value (*eq, kEQParamBypass), 1) << createFolder;
        EXPECT_EQ (eq->getNumPresets(), 0);
        // The diagnostic belongs to a folder that exists but holds no presets. A folder that is
        // missing altogether is passed over silently, so the expected answer equals createFolder.
        EXPECT_EQ (diagnostics.contains ("load EQPresets: no presets found"), createFolder);
    }
}

TEST_F (Presets, FactoryPresetsLoadInFileNameOrderAndBadFilesAreSkipped)
{
    CAppSettings::getInstance()->setEQEnabled (true);
    // Creating the sub-folder also creates the factory folder above it, which the files below
    // need.
    factory().getChildFile ("more").createDirectory();

    // Written in reverse order, one of them in a sub-folder.
    ASSERT_TRUE (EQPresets::writePresetFile (*distinctEqualiserSet ("Five", 5), factory().getChildFile ("more/MenuPreset05.eqp")));
    // A set one value short: the table has 24 entries and only the first 23 are put back.
    auto tooFew = equaliserSet ("Four");
    tooFew->removeAllValues();
    tooFew->addValuesFromTable (kEqualizerParams.data(), 23, CParamSet::TableRange::with);
    ASSERT_TRUE (EQPresets::writePresetFile (*tooFew, factory().getChildFile ("MenuPreset04.eqp")));
    auto outOfRange = equaliserSet ("Three");
    // Id 3 is the first band's boost, whose lower limit is -6, and 60 is far beyond its range.
    // Writing does not check this, so the bad value reaches the disk and has to be caught on
    // loading.
    outOfRange->getParamValue (3)->setValue (60.0);
    ASSERT_TRUE (EQPresets::writePresetFile (*outOfRange, factory().getChildFile ("MenuPreset03.eqp")));
    ASSERT_TRUE (factory().getChildFile ("MenuPreset02.eqp").replaceWithText ("<ParamSet><Name>Two</Name"));
    ASSERT_TRUE (EQPresets::writePresetFile (*distinctEqualiserSet ("One", 1), factory().getChildFile ("MenuPreset01.eqp")));
    ASSERT_TRUE (factory().getChildFile ("notes.txt").replaceWithText ("not a preset"));

    auto eq = setUpEqualiser();

    // Five .eqp files go in and two come out: 02 is cut off XML, 03 is out of range and 04 is too
    // short. Good files close the gaps, so "Five" lands in slot 1 and not in slot 4.
    ASSERT_EQ (eq->getNumPresets(), 2);
    EXPECT_EQ (eq->getPreset (0)->getName(), "One");
    EXPECT_EQ (eq->getPreset (1)->getName(), "Five");
    // The upper limit of the Preset value follows the number of presets loaded, here 2.
    EXPECT_EQ (eq->getParamSet()->getParamValue (kEQParamPreset)->getMaximum(), 2.0);
    EXPECT_FALSE (eq->isBypassed());

    // Warnings come in file name order although the files were written in reverse. The text file
    // adds none, as only the preset extension is looked at.
    ASSERT_EQ (warnings.size(), 3);
    EXPECT_EQ (warnings[0], "Error|The selected file is not a valid Preset File: \nMenuPreset02.eqp");
    EXPECT_EQ (warnings[1], "Error|The selected file is not a valid Preset File: \nMenuPreset03.eqp");
    EXPECT_EQ (warnings[2], "Error|The selected file is not a valid Preset File: \nMenuPreset04.eqp");
}

TEST_F (Presets, ApplyingAFactoryPresetKeepsBypassAndTheTableRangesAndRaisesPresetUpdate)
{
    installFactoryPresets (3);
    auto eq = setUpEqualiser();
    // Bypass has to be on beforehand, or the later check that loading a preset keeps it would
    // prove little.
    ASSERT_TRUE (eq->isBypassed());

    eq->loadMenuPreset (2);
    pump();

    auto expected = distinctEqualiserSet ("Preset 3", 3);
    expectBandValues (*eq, *expected, "preset 3");
    EXPECT_EQ (eq->getParamSet()->getName(), "Preset 3");
    EXPECT_TRUE ((bool) value (*eq, kEQParamBypass));
    EXPECT_TRUE (eq->isBypassed());
    EXPECT_EQ ((int) value (*eq, kEQParamPreset), 2);
    EXPECT_EQ ((int) value (*eq, kEQParamPresetUpdate), 1);
    EXPECT_EQ (eq->getCurrentPreset(), 2);
    // Loading replaces values but not limits: the boost keeps its minimum of -6 and the filter
    // type its maximum of 14.
    EXPECT_EQ (eq->getParamSet()->getParamValue (3)->getMinimum(), -6.0);
    EXPECT_EQ (eq->getParamSet()->getParamValue (5)->getMaximum(), 14.0);

    // Three presets occupy slots 0 to 2, so 3 is the first index past the end.
    eq->loadMenuPreset (3); // no such slot
    pump();
    expectBandValues (*eq, *expected, "after a slot outside the list");
}

TEST_F (Presets, APresetWrittenWithPresetUpdateOneIsLoadedButPresetAloneOnlySelects)
{
    installFactoryPresets (3);
    auto eq = setUpEqualiser();
    auto* set = eq->getParamSet();
    // A set no preset has touched, for proving that the selection can move without the bands
    // following.
    const auto defaults = equaliserSet();

    // Preset alone moves the selection and leaves the sound.
    set->getParamValue (kEQParamPreset)->setValue (1);
    pump();
    EXPECT_EQ (eq->getCurrentPreset(), 1);
    expectBandValues (*eq, *defaults, "Preset alone");

    // As at start-up: the stored preset with PresetUpdate 1.
    set->getParamValue (kEQParamPreset)->setValue (2);
    // Preset is written first because it says which slot to load; PresetUpdate then asks for the
    // load. Slot 2 gives the values of distinct set 3.
    set->getParamValue (kEQParamPresetUpdate)->setValue (1);
    pump();
    expectBandValues (*eq, *distinctEqualiserSet ("", 3), "start-up");

    // As the remote does it, from a request thread; the coordinator has put
    // PresetUpdate back to 0 after reporting the last one.
    set->getParamValue (kEQParamPresetUpdate)->setValue (0);
    pump();
    std::thread request ([set] {
        set->getParamValue (kEQParamPreset)->setValue (0);
        set->getParamValue (kEQParamPresetUpdate)->setValue (1);
    });
    request.join();
    // Reaching slot 0 does not yet prove the load, since Preset alone moves the selection too. The
    // pump after this gives the band values time to arrive before they are compared.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return eq->getCurrentPreset() == 0; }, 20000));
    pump (100);
    expectBandValues (*eq, *distinctEqualiserSet ("", 1), "remote");
    EXPECT_EQ (set->getName(), "Preset 1");

    // A band moved afterwards stays where it was put.
    set->getParamValue (7)->setValue (3333.0);
    pump (100);
    EXPECT_TRUE (value (*eq, 7).equalsWithSameType (3333.0));
}

TEST_F (Presets, SavingAddsTheExtensionUnlessItIsExactlyDotEqpAndNamesThePreset)
{
    const auto folder = EQPresets::getUserFolder();
    ASSERT_TRUE (folder.createDirectory());

    // The test for the extension is case-sensitive, but the name is cut at the first part:
    // "Club.EQP" is written as "Club.EQP.eqp" and still named "Club".
    const struct
    {
        const char* chosen;
        const char* written;
        const char* name;
    } cases[] = { { "Club", "Club.eqp", "Club" }, { "Club.eqp", "Club.eqp", "Club" }, { "Club.EQP", "Club.EQP.eqp", "Club" } };

    for (const auto& c : cases)
    {
        // Name and category start as "Before" because saving also changes the caller's set, and
        // the checks below must be able to see that.
        auto set = distinctEqualiserSet ("Before", 4);
        set->setCategory ("Before");
        const auto written = EQPresets::savePresetToFile (*set, folder.getChildFile (c.chosen));

        EXPECT_EQ (written, folder.getChildFile (c.written)) << c.chosen;
        EXPECT_EQ (set->getName(), c.name) << c.chosen;
        EXPECT_EQ (set->getCategory(), "EQ Presets") << c.chosen;

        // Reading the file into a new set shows that the new name and category were written to
        // disk and not just put into the set in memory.
        CParamSet back;
        juce::String text;
        ASSERT_TRUE (EQPresets::readPresetText (written, text));
        ASSERT_TRUE (back.readXml (text).ok());
        EXPECT_TRUE (KWMEQAudioProcessor::isValidEqualizerSet (back)) << c.chosen;
        EXPECT_EQ (back.getName(), c.name);
        EXPECT_EQ (back.getCategory(), "EQ Presets");
        // The first two cases write the same file, so it is removed to make the second one produce
        // its own.
        written.deleteFile();
    }

    EXPECT_TRUE (warnings.isEmpty());
}

TEST_F (Presets, NamesOutsideAsciiSurviveASaveAndALoad)
{
    const auto folder = EQPresets::getUserFolder();
    ASSERT_TRUE (folder.createDirectory());
    // The bytes are wrapped in CharPointer_UTF8 because a juce::String made from a plain char
    // pointer expects ASCII.
    const auto name = juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xce\xa9mega"));
    auto set = distinctEqualiserSet ("x", 2);
    const auto written = EQPresets::savePresetToFile (*set, folder.getChildFile (name));
    ASSERT_TRUE (written.existsAsFile());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (written.loadFileAsData (bytes));
    EXPECT_TRUE (bytes.toString().contains (name)); // the file's bytes are UTF-8

    auto eq = setUpEqualiser();
    EXPECT_EQ (EQPresets::loadPresetFromFile (*eq, written, true), EQPresets::LoadResult::loaded);
    EXPECT_EQ (eq->getParamSet()->getName(), name);
}

TEST_F (Presets, AFailedSaveWarnsWithTheUserFolderAndKeepsTheSetsTexts)
{
    auto set = distinctEqualiserSet ("Kept", 2);
    set->setCategory ("Mine");
    // The parent folders do not exist and saving does not create them, so the write fails.
    const auto written = EQPresets::savePresetToFile (*set, TestEnvironment::home().getChildFile ("no/such/folder/Club"));

    // Failure is reported by an empty File. The set must keep its old name and category, since it
    // would otherwise carry the name of a file that was never written.
    EXPECT_EQ (written, juce::File());
    EXPECT_EQ (set->getName(), "Kept");
    EXPECT_EQ (set->getCategory(), "Mine");
    ASSERT_EQ (warnings.size(), 1);
    // The message gives the user preset folder, not the folder that was chosen.
    EXPECT_EQ (warnings[0], "Error|Error saving preset.  Can't write to file location: \n"
                                + EQPresets::getUserFolder().getFullPathName());
}

TEST_F (Presets, LoadingAUserFileAppliesAllValuesAndFillsTheCustomSlot)
{
    // Sixteen presets are needed for a custom slot, which is the last one, index 15.
    installFactoryPresets (16);
    auto eq = setUpEqualiser();
    auto* set = eq->getParamSet();
    // The live Bypass is off and the file's is on, so the two sources can be told apart after
    // loading.
    set->getParamValue (kEQParamBypass)->setValue (0);
    pump();

    // A file without a Name element, whose Bypass says "on".
    auto user = distinctEqualiserSet ("", 9);
    user->getParamValue (kEQParamBypass)->setValue (1);
    const auto file = EQPresets::getUserFolder().getChildFile ("Warm Hall.eqp");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // With the Name element gone, the preset has to take its name from the file: "Warm Hall.eqp"
    // becomes "Warm Hall".
    ASSERT_TRUE (file.replaceWithText (textOf (*user).replace ("<Name></Name>", "")));

    EXPECT_EQ (EQPresets::loadCustomPresetFromFile (*eq, file, false), EQPresets::LoadResult::loaded);
    pump();

    expectBandValues (*eq, *user, "live set");
    EXPECT_FALSE ((bool) value (*eq, kEQParamBypass)); // as before the file was chosen
    EXPECT_FALSE (eq->isBypassed());
    EXPECT_EQ ((int) value (*eq, kEQParamPreset), 15);
    EXPECT_EQ (eq->getCurrentPreset(), 15);

    auto* custom = eq->getPreset (15);
    EXPECT_EQ (custom->getName(), "Warm Hall");
    for (int id = 1; id <= 20; ++id)
        EXPECT_TRUE (custom->getParamValue ((unsigned int) id)->getValue().equalsWithSameType (user->getParamValue ((unsigned int) id)->getValue()));

    // The kernels follow: band 2's design is the file's.
    EQSectionRecord actual[kEQSectionsPerBand], expected[kEQSectionsPerBand];
    // Band indices start at 0, so index 1 is band 2 and its values are ids 6 to 10. The expected
    // record keeps its default sample rate, so the comparison holds only while the equaliser runs
    // at that same rate.
    ASSERT_TRUE (eq->getBandCoefficients (1, actual));
    EQBandRecord band2;
    band2.type = (int) user->getParamValue (10)->getValue();
    band2.frequency = (float) (double) user->getParamValue (7)->getValue();
    band2.gain = (float) (double) user->getParamValue (8)->getValue();
    band2.q = (float) (double) user->getParamValue (9)->getValue();
    band2.order = (int) (double) user->getParamValue (6)->getValue();
    designEQBand (band2, expected);
    EXPECT_EQ (actual[0].b0, expected[0].b0);
    EXPECT_EQ (actual[0].a1, expected[0].a1);

    // The custom slot is kept on disk and comes back with the next load.
    eq->loadEQPresets();
    ASSERT_EQ (eq->getNumPresets(), 16);
    EXPECT_EQ (eq->getPreset (15)->getName(), set->getName());
    EXPECT_TRUE (eq->getPreset (15)->getParamValue (7)->getValue().equalsWithSameType (user->getParamValue (7)->getValue()));
    EXPECT_TRUE (warnings.isEmpty());
}

TEST_F (Presets, WithFewerThanSixteenPresetsTheFilesOwnValuesStayAndLoadNoFactoryPreset)
{
    installFactoryPresets (3);
    auto eq = setUpEqualiser();

    auto user = distinctEqualiserSet ("Own", 11);
    // Written to the live set, Preset 2 with PresetUpdate 1 is a request to load slot 2. Here both
    // arrive as part of a file, and the file's own bands must win over "Preset 3".
    user->getParamValue (kEQParamPreset)->setValue (2);
    user->getParamValue (kEQParamPresetUpdate)->setValue (1);
    user->getParamValue (kEQParamBypass)->setValue (0);
    const auto file = TestEnvironment::home().getChildFile ("own.eqp");
    ASSERT_TRUE (EQPresets::writePresetFile (*user, file));

    EXPECT_EQ (EQPresets::loadPresetFromFile (*eq, file, true), EQPresets::LoadResult::loaded);
    pump (100);

    // This covers ids 0 to 23, Bypass included: the equaliser started bypassed and the file
    // switches it on.
    for (int id = 0; id < 24; ++id)
        EXPECT_TRUE (value (*eq, id).equalsWithSameType (user->getParamValue ((unsigned int) id)->getValue())) << id;
}

TEST_F (Presets, ACorruptUserFileChangesNothing)
{
    installFactoryPresets (16);
    auto eq = setUpEqualiser();
    eq->loadMenuPreset (4);
    pump();
    auto* set = eq->getParamSet();
    // Snapshots of the live set and of the custom preset file. A rejected file must alter neither
    // of them.
    const auto before = textOf (*set);
    const auto customOnDisk = EQPresets::getCustomPresetFile().loadFileAsString();

    auto tooFew = distinctEqualiserSet ("Few", 6);
    tooFew->removeAllValues();
    tooFew->addValuesFromTable (kEqualizerParams.data(), 20, CParamSet::TableRange::with);
    // One value too many: ids 0 to 23 are the whole equaliser and 24 is the first beyond it.
    auto tooMany = distinctEqualiserSet ("Many", 6);
    tooMany->addValue (new CParamValue (24, "Extra", "Extra"));
    tooMany->getParamValue (24)->setValue (0);
    auto zeroFrequency = distinctEqualiserSet ("Zero", 6);
    // Id 12 is the third band's frequency, which must be above zero.
    zeroFrequency->getParamValue (12)->setValue (0.0);
    // The count is still 24 and each id still occurs once, so only a check of id against position
    // can reject this set.
    auto swappedIds = distinctEqualiserSet ("Swapped", 6);
    swappedIds->getParamValue (1)->setId (2);
    swappedIds->getParamValue (2)->setId (1);
    auto badFilter = distinctEqualiserSet ("Filter", 6);
    // Filter types run from 0 to 14, so 15 is the nearest bad one.
    badFilter->getParamValue (5)->setValue (15);

    // In the last text the false means "do not ignore case". Every Value element is changed, so a
    // 5 would read "nan5".
    const juce::String texts[] = { "garbage", "<ParamSet><Name>Cut</Name><ParamValue><Id>0</Id>",
                                   textOf (*tooFew), textOf (*tooMany), textOf (*zeroFrequency),
                                   textOf (*swappedIds), textOf (*badFilter),
                                   textOf (*distinctEqualiserSet ("NaN", 6)).replace ("<Value>", "<Value>nan", false) };

    for (size_t i = 0; i < std::size (texts); ++i)
    {
        warnings.clear();
        const auto file = TestEnvironment::home().getChildFile ("bad" + juce::String ((int) i) + ".eqp");
        ASSERT_TRUE (file.replaceWithText (texts[i]));

        EXPECT_EQ (EQPresets::loadCustomPresetFromFile (*eq, file, false), EQPresets::LoadResult::invalid) << i;
        // Gives a delayed change time to show before the set is compared with the snapshot.
        pump (20);
        EXPECT_EQ (textOf (*set), before) << i;
        ASSERT_EQ (warnings.size(), 1) << i;
        EXPECT_EQ (warnings[0], "Error|The selected file is not a valid Preset File: \n" + file.getFileName());
    }

    EXPECT_EQ (eq->getPreset (15)->getName(), "Preset 16");
    EXPECT_EQ (EQPresets::getCustomPresetFile().loadFileAsString(), customOnDisk);

    // A file that cannot be opened is ignored without a word.
    warnings.clear();
    // A missing file has a result of its own, notOpened, unlike an unreadable one, which is
    // invalid and warns.
    EXPECT_EQ (EQPresets::loadPresetFromFile (*eq, TestEnvironment::home().getChildFile ("missing.eqp"), false),
               EQPresets::LoadResult::notOpened);
    EXPECT_TRUE (warnings.isEmpty());
    EXPECT_EQ (textOf (*set), before);
}

TEST_F (Presets, TheCustomSlotIsWrittenThroughATemporaryFileOnlyWithAWholeFactorySet)
{
    installFactoryPresets (14);
    auto eq = setUpEqualiser();
    const auto custom = EQPresets::getCustomPresetFile();

    eq->storeCustomPreset(); // 14 presets: nothing is written
    EXPECT_FALSE (custom.exists());

    // The first 14 files are rewritten and a fifteenth is added. The equaliser only knows of it
    // after loading the list again.
    installFactoryPresets (15);
    eq->loadEQPresets();
    eq->getParamSet()->getParamValue (7)->setValue (777.0);
    eq->storeCustomPreset();
    ASSERT_TRUE (custom.existsAsFile());

    CParamSet back;
    juce::String text;
    ASSERT_TRUE (EQPresets::readPresetText (custom, text));
    ASSERT_TRUE (back.readXml (text).ok());
    EXPECT_TRUE (back.getParamValue (7)->getValue().equalsWithSameType (777.0));
    // No temporary file may stay behind. The 16 presets are the 15 installed plus the custom one,
    // which lives in the same folder.
    EXPECT_EQ (factory().findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
    EXPECT_EQ (factory().findChildFiles (juce::File::findFiles, false, "*.eqp").size(), 16);
}

TEST_F (Presets, APresetShowsAsEditedOnlyWhileABandDiffersFromItAsStored)
{
    installFactoryPresets (3);
    auto eq = setUpEqualiser();
    eq->loadMenuPreset (1);
    pump();
    ASSERT_FALSE (eq->bandsDifferFromPreset (1));
    EXPECT_TRUE (eq->bandsDifferFromPreset (0));
    EXPECT_FALSE (eq->bandsDifferFromPreset (7)) << "no such preset";

    // The same number typed in full precision is no edit; another one is.
    const int q = equalizerBandParam (2, kEQFieldQ);
    const double stored = (double) value (*eq, q);
    struct Case
    {
        juce::var written;
        bool edited;
    };

    // A difference of 1.0e-9 counts as equal and one of 0.01 does not, while text in place of a
    // number counts as an edit. The last case puts the stored value back and must clear the mark,
    // so the answer comes from the present values and is not remembered.
    for (const auto& c : { Case { stored + 1.0e-9, false }, Case { stored + 0.01, true }, Case { juce::var ("x"), true },
                           Case { stored, false } })
    {
        SCOPED_TRACE (c.written.toString());
        eq->getParamSet()->getParamValue ((unsigned int) q)->setValue (c.written);
        EXPECT_EQ (eq->bandsDifferFromPreset (1), c.edited);
    }
}

TEST_F (Presets, TheSettingsKeepTheBandsAsTheyChangeAndRestoreOnlyAWholeEqualiser)
{
    installFactoryPresets (3);
    const int boost = equalizerBandParam (0, kEQFieldBoost);

    {
        auto eq = setUpEqualiser();
        EqualiserSettingsLink link (*eq);
        EXPECT_FALSE (link.restore()) << "nothing stored yet";
        eq->loadMenuPreset (2);
        // This moves one band away from the preset just loaded, so restoring the edit can be told
        // from merely loading slot 2 again.
        eq->getParamSet()->getParamValue ((unsigned int) boost)->setValue (-4.5);
        pump();
    }

    // Written with the change, without a save at quit.
    CAppSettings::deleteInstance();
    auto stored = CAppSettings::getInstance()->getEqualizerState();
    ASSERT_NE (stored, nullptr);

    {
        auto eq = setUpEqualiser();
        EqualiserSettingsLink link (*eq);
        ASSERT_TRUE (link.restore());
        EXPECT_TRUE (value (*eq, boost).equalsWithSameType (-4.5));
        EXPECT_EQ ((int) value (*eq, kEQParamPreset), 2);
        EXPECT_TRUE (eq->bandsDifferFromPreset (2));
        // The selection was restored along with the edited band. A preset load triggered by it
        // would replace -4.5 during this pump.
        pump();
        EXPECT_TRUE (value (*eq, boost).equalsWithSameType (-4.5)) << "the preset is not loaded over it";
    }

    // A stored value that is no whole equaliser (edited by hand, cut short)
    // changes nothing.
    auto tooFew = equaliserSet();
    tooFew->removeAllValues();
    tooFew->addValuesFromTable (kEqualizerParams.data(), 23, CParamSet::TableRange::with);
    auto outOfRange = equaliserSet();
    outOfRange->getParamValue ((unsigned int) boost)->setValue (60.0);

    for (auto* bad : { tooFew.get(), outOfRange.get() })
    {
        const auto xml = juce::parseXML (textOf (*bad));
        ASSERT_NE (xml, nullptr);
        CAppSettings::getInstance()->setEqualizerState (xml.get());
        auto eq = setUpEqualiser();
        // The band is changed before the link exists. A link made earlier would store this change
        // over the bad state, and restore would then find a good one.
        eq->getParamSet()->getParamValue ((unsigned int) boost)->setValue (1.5);
        EqualiserSettingsLink link (*eq);
        EXPECT_FALSE (link.restore());
        EXPECT_TRUE (value (*eq, boost).equalsWithSameType (1.5));
    }
}
