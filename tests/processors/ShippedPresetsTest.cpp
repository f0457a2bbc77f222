// The factory equaliser presets shipped in resources/ and their installation on
// a fresh system.
#include "processors/EQPresets.h"

#include "processors/KWMEQAudioProcessor.h"

#include "ProcessorTestSupport.h"
#include "tests/support/StderrCapture.h"

#include <gtest/gtest.h>

using namespace ProcessorTest;

namespace
{
// Entries in the table fill these members by position. Swapping frequency, boost and q here would
// still compile and silently give every entry another meaning.
struct Band
{
    int filter;
    double frequency, boost, q;
};

// The position of an entry in the table is its slot, which decides both its file name and the
// preset number stored in the set. An entry with fewer than four bands would get zeros for the
// rest, a frequency of 0 included.
struct Shipped
{
    const char* name;
    Band bands[4];
};

// Filter types: 1 Presence (a peak or dip), 5 Hi Shelf, 6 Lo Shelf. Every band
// is of order 1; the last entry is the custom slot's starting point.
const Shipped kShipped[] = {
    { "Flat", { { 1, 20.0, 0.0, 1.0 }, { 1, 1440.0, 0.0, 1.0 }, { 1, 4080.0, 0.0, 1.0 }, { 1, 12250.0, 0.0, 1.0 } } },
    { "Bass Boost", { { 6, 120.0, 5.0, 0.71 }, { 1, 400.0, -1.0, 1.0 }, { 1, 2500.0, 0.0, 1.0 }, { 5, 10000.0, 0.0, 0.71 } } },
    { "Treble Boost", { { 6, 100.0, 0.0, 0.71 }, { 1, 1000.0, 0.0, 1.0 }, { 1, 5000.0, 2.0, 1.0 }, { 5, 8000.0, 5.0, 0.71 } } },
    { "Vocal Presence", { { 6, 120.0, -2.0, 0.71 }, { 1, 300.0, -1.5, 1.2 }, { 1, 2500.0, 3.5, 1.2 }, { 1, 5000.0, 2.0, 1.5 } } },
    { "Loudness", { { 6, 80.0, 5.0, 0.71 }, { 1, 250.0, 1.0, 1.0 }, { 1, 3000.0, -1.0, 1.0 }, { 5, 10000.0, 4.0, 0.71 } } },
    { "Warm", { { 6, 200.0, 3.0, 0.71 }, { 1, 800.0, 1.0, 0.8 }, { 1, 4000.0, -1.5, 1.0 }, { 5, 10000.0, -2.5, 0.71 } } },
    { "Bright", { { 6, 120.0, -1.0, 0.71 }, { 1, 1000.0, 0.0, 1.0 }, { 1, 4000.0, 2.0, 1.0 }, { 5, 9000.0, 4.0, 0.71 } } },
    { "Acoustic", { { 6, 100.0, 2.0, 0.71 }, { 1, 400.0, -1.5, 1.4 }, { 1, 3000.0, 2.5, 1.0 }, { 5, 12000.0, 2.0, 0.71 } } },
    { "Classical", { { 6, 80.0, 2.0, 0.71 }, { 1, 500.0, 0.0, 1.0 }, { 1, 2500.0, -1.0, 0.8 }, { 5, 10000.0, 2.5, 0.71 } } },
    { "Jazz", { { 6, 100.0, 3.0, 0.71 }, { 1, 600.0, 1.0, 1.0 }, { 1, 2000.0, -1.5, 1.0 }, { 5, 10000.0, 2.5, 0.71 } } },
    { "Rock", { { 6, 100.0, 4.0, 0.71 }, { 1, 500.0, -2.0, 1.2 }, { 1, 2500.0, 2.0, 1.0 }, { 5, 8000.0, 3.5, 0.71 } } },
    { "Electronic", { { 6, 60.0, 6.0, 0.71 }, { 1, 300.0, -2.0, 1.0 }, { 1, 1000.0, -1.0, 1.0 }, { 5, 10000.0, 4.0, 0.71 } } },
    { "Speech", { { 6, 150.0, -5.0, 0.71 }, { 1, 300.0, -2.0, 1.5 }, { 1, 3000.0, 4.0, 1.0 }, { 5, 9000.0, -2.0, 0.71 } } },
    { "Late Night", { { 6, 100.0, -4.0, 0.71 }, { 1, 1000.0, 1.0, 0.8 }, { 1, 3000.0, -1.0, 1.0 }, { 5, 8000.0, -4.0, 0.71 } } },
    { "Headphones", { { 6, 90.0, 2.0, 0.71 }, { 1, 3000.0, -2.0, 2.0 }, { 1, 6500.0, -2.5, 3.0 }, { 5, 12000.0, 1.5, 0.71 } } },
    { "Custom", { { 1, 20.0, 0.0, 1.0 }, { 1, 1440.0, 0.0, 1.0 }, { 1, 4080.0, 0.0, 1.0 }, { 1, 12250.0, 0.0, 1.0 } } },
};
// Counted from the table, 16 at present, so a new entry raises the expected number of files in the
// tests below. The name "MenuPreset16.eqp" in a later test does not follow by itself.
constexpr int kNumShipped = (int) std::size (kShipped);

// The folder in the source tree, not a copy of it: a rewriting run changes the files there.
juce::File shippedSource() { return juce::File (ORVANE_SOURCE_DIR).getChildFile ("resources/EQ Presets"); }

// Slots count from 0 and files from 1, padded to two digits: slot 0 is "MenuPreset01.eqp" and slot
// 15 is "MenuPreset16.eqp".
juce::String fileName (int slot) { return "MenuPreset" + juce::String (slot + 1).paddedLeft ('0', 2) + ".eqp"; }

// The set the equaliser holds once the entry is picked, as the program writes it.
std::unique_ptr<CParamSet> setFor (int slot)
{
    // The slot is not checked; it must lie between 0 and kNumShipped - 1.
    const auto& entry = kShipped[slot];
    auto set = equaliserSet (entry.name);
    set->setCategory ("EQ Presets");

    for (int band = 0; band < 4; ++band)
    {
        // A band takes five consecutive ids and the first band starts at 1, so the bands begin at
        // 1, 6, 11 and 16. The field constants are offsets from there.
        const auto base = (unsigned int) (5 * band + 1);
        set->getParamValue (base + kEQFieldOrder)->setValue (1.0);
        set->getParamValue (base + kEQFieldFreq)->setValue (entry.bands[band].frequency);
        set->getParamValue (base + kEQFieldBoost)->setValue (entry.bands[band].boost);
        set->getParamValue (base + kEQFieldQ)->setValue (entry.bands[band].q);
        set->getParamValue (base + kEQFieldFilter)->setValue (entry.bands[band].filter);
    }

    // The slot is stored counting from 0, one less than the number in the file name. Moving an
    // entry in the table therefore changes the content of its file as well as its name.
    set->getParamValue (kEQParamPreset)->setValue (slot);
    set->getParamValue (kEQParamBypass)->setValue (0);
    return set;
}
} // namespace

// ORVANE_WRITE_SHIPPED_PRESETS=1 rewrites the files from the table above.
TEST (ShippedPresets, FilesAreWhatThePresetWriterMakesOfTheTableWithEveryValueInRange)
{
    // Any text that is not empty turns rewriting on, "0" included.
    const bool rewrite = juce::SystemStats::getEnvironmentVariable ("ORVANE_WRITE_SHIPPED_PRESETS", {}).isNotEmpty();

    // Catches a surplus preset file, which the loop would miss because it asks only for the names
    // it builds. The count is taken before any rewriting, and a mismatch does not stop the loop.
    EXPECT_EQ (EQPresets::findPresetFiles (shippedSource()).size(), kNumShipped);

    for (int slot = 0; slot < kNumShipped; ++slot)
    {
        const auto file = shippedSource().getChildFile (fileName (slot));
        const auto expected = setFor (slot);

        if (rewrite)
        {
            // When rewriting, the checks below read back what was just written, so they then test
            // the round trip through the file instead of the files as they were.
            ASSERT_TRUE (EQPresets::writePresetFile (*expected, file));
        }

        juce::String text, written;
        ASSERT_TRUE (EQPresets::readPresetText (file, text)) << file.getFullPathName();
        expected->writeXml (written);
        // The whole text is compared, so a difference in layout fails just as a different value
        // does.
        EXPECT_EQ (text, written) << file.getFileName();

        CParamSet read;
        ASSERT_TRUE (read.readXml (text).ok()) << file.getFileName();
        EXPECT_TRUE (KWMEQAudioProcessor::isValidEqualizerSet (read)) << file.getFileName();
        EXPECT_EQ (read.getName(), kShipped[slot].name);

        // Inside the ranges an editor offers, not only the wider ones the
        // equaliser accepts at high rates.
        for (int id = kEQParamFirstBand; id <= kEQParamLastBand; ++id)
        {
            // The id is used directly as the row index, which needs kEqualizerParams to be ordered
            // by id.
            const auto& row = kEqualizerParams[(size_t) id];
            const auto v = (double) read.getParamValue ((unsigned int) id)->getValue();
            EXPECT_GE (v, (double) row.minimum) << file.getFileName() << " id " << id;
            EXPECT_LE (v, (double) row.maximum) << file.getFileName() << " id " << id;
        }
    }
}

TEST (ShippedPresets, AFreshHomeGetsTheWholeSetAndTheEqualiserListsItInOrder)
{
    freshSettings();
    const auto factory = EQPresets::getFactoryFolder();
    // Files left by another test would change the number copied below, so the test stops here if
    // the folder exists.
    ASSERT_FALSE (factory.exists());

    EXPECT_EQ (EQPresets::installFactoryPresets (shippedSource(), factory), kNumShipped);
    // Installed once: a second start finds "MenuPreset01.eqp" and copies nothing.
    EXPECT_EQ (EQPresets::installFactoryPresets (shippedSource(), factory), 0);
    EXPECT_TRUE (factory.findChildFiles (juce::File::findFiles, true, "*.tmp").isEmpty());

    auto eq = setUpEqualiser();
    // Fatal on a mismatch, because the loop dereferences the preset of every slot.
    ASSERT_EQ (eq->getNumPresets(), kNumShipped);

    for (int slot = 0; slot < kNumShipped; ++slot)
        EXPECT_EQ (eq->getPreset (slot)->getName(), kShipped[slot].name);

    // A shipped preset reaches the equaliser's values when picked.
    eq->loadMenuPreset (1);
    pump();
    // The 1 is the first id of band 0, as in setFor(). Slot 1 is "Bass Boost", with filter 6 and a
    // boost of 5.0 there, while "Flat" has filter 1 and 0.0, so the two cannot be confused.
    EXPECT_EQ ((double) eq->getParamSet()->getParamValue (kEQFieldBoost + 1)->getValue(), kShipped[1].bands[0].boost);
    EXPECT_EQ ((int) eq->getParamSet()->getParamValue (kEQFieldFilter + 1)->getValue(), kShipped[1].bands[0].filter);
}

TEST (ShippedPresets, FilesAlreadyInTheFactoryFolderAreNeverReplaced)
{
    freshSettings();
    const auto factory = EQPresets::getFactoryFolder();
    ASSERT_TRUE (factory.createDirectory().wasOk());

    // A user's own custom slot and an edited preset, without "MenuPreset01.eqp".
    auto custom = setFor (0);
    custom->setName ("My Room");
    // Id 3 belongs to band 0, which covers ids 1 to 5. With the new name it makes this file differ
    // from the shipped one of the same file name.
    custom->getParamValue (3)->setValue (-4.5);
    ASSERT_TRUE (EQPresets::writePresetFile (*custom, factory.getChildFile ("MenuPreset16.eqp")));
    // This is no preset text at all, so the file can only survive if the installer goes by its
    // name and not by its content.
    ASSERT_TRUE (factory.getChildFile ("MenuPreset07.eqp").replaceWithText ("edited by hand"));

    // 14 of the 16 are copied: all but numbers 7 and 16, and among them number 1, whose presence
    // stops the next call.
    EXPECT_EQ (EQPresets::installFactoryPresets (shippedSource(), factory), kNumShipped - 2);

    juce::String customText, writtenCustom;
    ASSERT_TRUE (EQPresets::readPresetText (factory.getChildFile ("MenuPreset16.eqp"), customText));
    custom->writeXml (writtenCustom);
    EXPECT_EQ (customText, writtenCustom);
    EXPECT_EQ (factory.getChildFile ("MenuPreset07.eqp").loadFileAsString(), "edited by hand");

    // With "MenuPreset01.eqp" in place nothing is copied, even into a gap.
    ASSERT_TRUE (factory.getChildFile ("MenuPreset03.eqp").deleteFile());
    EXPECT_EQ (EQPresets::installFactoryPresets (shippedSource(), factory), 0);
    EXPECT_FALSE (factory.getChildFile ("MenuPreset03.eqp").exists());
}

TEST (ShippedPresets, AFactoryFolderThatCannotBeMadeIsReportedAndNothingElseHappens)
{
    freshSettings();
    // A file where the maker's folder should be: no folder can be made below it.
    const auto blocker = TestEnvironment::home().getChildFile ("blocked");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    const auto factory = blocker.getChildFile ("EQ Presets");

    StderrCapture capture (TestEnvironment::home().getSiblingFile ("shipped-presets-stderr.txt"));
    const auto copied = EQPresets::installFactoryPresets (shippedSource(), factory);
    // The capture ends before the expectations, so it holds only what the install call printed.
    const auto diagnostics = capture.finish();

    EXPECT_EQ (copied, 0);
    EXPECT_TRUE (diagnostics.contains ("cannot create")) << diagnostics;
    EXPECT_TRUE (blocker.existsAsFile());

    // Without shipped files nothing is copied.
    EXPECT_EQ (EQPresets::installFactoryPresets (TestEnvironment::home().getChildFile ("none"), EQPresets::getFactoryFolder()), 0);
    // A call with nothing to copy must not leave an empty factory folder behind.
    EXPECT_FALSE (EQPresets::getFactoryFolder().exists());
}
