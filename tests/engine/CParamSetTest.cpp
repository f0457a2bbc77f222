/*
 * Checks CParamSet without an owner: building values from tables, writing and reading XML text,
 * copying between sets and the returned error codes. The helpers build sets or XML fragments, and
 * the tests compare kinds as well as numbers, since an int 1 and a bool true are different results
 * here. Code 0 means the call was accepted, 3 that a document was refused and 4 that an index or
 * pointer was bad. Values are addressed by position, not by id. Only the listener removal test
 * runs a message loop.
 */
#include "engine/CParamSet.h"

#include "app/KavelConstants.h"

#include <gtest/gtest.h>

namespace
{
// A set holding one value of every kind, with XML specials in every text field.
std::unique_ptr<CParamSet> makeSetOfEveryKind()
{
    auto set = std::make_unique<CParamSet>();
    set->setName ("Rock & <Roll>");
    set->setCategory ("EQ \"Presets\"");
    set->setProcessorName ("Equalizer");

    // One entry each for int, int64, bool, double and string. 4294967295 does not fit a signed
    // 32-bit int, and 0.1 has no exact binary form, so a loss of width or precision shows up after
    // a round trip.
    const juce::var values[] = { 7, (juce::int64) 4294967295LL, true, 0.1, juce::String ("R&B <live> 'it's'") };
    int id = 0;

    for (auto& v : values)
    {
        auto* value = new CParamValue (id, "Long " + juce::String (id) + " & co", "S<" + juce::String (id));
        value->setValue (v);
        set->addValue (value);
        ++id;
    }

    set->listenToValues();
    return set;
}

std::vector<juce::var> valuesOf (const CParamSet& set)
{
    std::vector<juce::var> result;
    for (int i = 0; i < set.getNumValues(); ++i)
        result.push_back (set.getParamValue ((unsigned int) i)->getValue());
    return result;
}

// Value and type go in unescaped, so callers must pass text that is valid inside XML. The id is 0
// in each element, even when a test strings several together.
juce::String paramValueElement (const juce::String& value, const juce::String& type)
{
    return "<ParamValue><Id>0</Id><NameLong>n</NameLong><NameShort>n</NameShort><Value>" + value
           + "</Value><Type>" + type + "</Type></ParamValue>";
}

// Reads into an empty set, so the value's kind comes from the text alone. If the read does not
// give exactly one value, the void result matches none of the expected kinds.
juce::var readSingleValue (const juce::String& value, const juce::String& type)
{
    CParamSet set;
    EXPECT_EQ (set.readXml ("<ParamSet>" + paramValueElement (value, type) + "</ParamSet>").code, 0);
    return set.getNumValues() == 1 ? set.getParamValue (0)->getValue() : juce::var();
}
} // namespace

TEST (CParamSet, BuildingFromATableKeepsEachRowsKindIdAndNames)
{
    CParamSet set;
    set.addValuesFromTable (kTrackListParams, CParamSet::TableRange::without);
    set.listenToValues();

    ASSERT_EQ (set.getNumValues(), 4);
    for (int i = 0; i < 4; ++i)
    {
        auto* value = set.getParamValue ((unsigned int) i);
        EXPECT_EQ (value->getId(), i);
        EXPECT_EQ (value->getNameLong(), kTrackListParams[(size_t) i].name);
        EXPECT_TRUE (value->getValue().isInt());
        EXPECT_EQ (value->getMaximum(), 0.0); // no range without TableRange::with
    }
    EXPECT_EQ ((int) set.getParamValue (0)->getValue(), -1);

    CParamSet ranged;
    ranged.addValuesFromTable (kTrackListParams, CParamSet::TableRange::with);
    // 4294967295 is beyond a signed 32-bit int although the row's value is an int; the limits are
    // compared as doubles.
    EXPECT_EQ (ranged.getParamValue (0)->getMaximum(), 4294967295.0);
    EXPECT_EQ (ranged.getParamValue (0)->getMinimum(), -1.0);
}

TEST (CParamSet, WritesTheDocumentedTextForASingleIntValue)
{
    CParamSet set;
    set.setProcessorName ("Equalizer");
    auto* mute = new CParamValue (0, "Mute", "Mute");
    mute->setValue (0);
    set.addValue (mute);

    // The prefix must survive: writeXml appends to the string it is given instead of replacing it.
    juce::String text ("prefix:");
    EXPECT_EQ (set.writeXml (text).code, 0);
    // Comparing the whole text fixes the order of the elements, the lack of whitespace between
    // them, and that an empty category and name are still written.
    EXPECT_EQ (text, "prefix:<ParamSet><Category></Category><Name></Name><ProcessorName>Equalizer</ProcessorName>"
                     "<ParamValue><Id>0</Id><NameLong>Mute</NameLong><NameShort>Mute</NameShort>"
                     "<Value>0</Value><Type>int</Type></ParamValue></ParamSet>");
}

TEST (CParamSet, EveryKindRoundTripsThroughTheTextAndDoublesComeBackAsFloats)
{
    auto original = makeSetOfEveryKind();
    juce::String text;
    original->writeXml (text);

    EXPECT_TRUE (text.contains ("<Name>Rock &amp; &lt;Roll&gt;</Name>"));
    // Doubles are written with 20 decimals, which exposes the stored binary value: 0.1 is really
    // 0.1000000000000000055..., hence the trailing 555.
    EXPECT_TRUE (text.contains ("<Value>0.10000000000000000555</Value><Type>double</Type>"));
    EXPECT_TRUE (text.contains ("<Value>4294967295</Value><Type>int64</Type>"));
    EXPECT_TRUE (text.contains ("<Value>1</Value><Type>bool</Type>"));

    // Into an empty set (values created from the text) and into a built set.
    CParamSet empty;
    // Set before reading because an unnamed set takes the document's root tag as its processor
    // name, as ProcessorNameFollowsTheDocumentOnlyWhenItHasNone shows.
    empty.setProcessorName ("Equalizer");
    auto built = makeSetOfEveryKind();
    // Clearing the built set's values to void removes their kinds too, so whatever is found after
    // the read must have come from the text.
    for (int i = 0; i < built->getNumValues(); ++i)
        built->getParamValue ((unsigned int) i)->setValue (juce::var());

    for (auto* target : { &empty, built.get() })
    {
        ASSERT_EQ (target->readXml (text).code, 0);
        EXPECT_EQ (target->getName(), "Rock & <Roll>");
        EXPECT_EQ (target->getCategory(), "EQ \"Presets\"");
        EXPECT_EQ (target->getProcessorName(), "Equalizer");
        ASSERT_EQ (target->getNumValues(), 5);

        const auto values = valuesOf (*target);
        EXPECT_TRUE (values[0].isInt() && (int) values[0] == 7);
        EXPECT_TRUE (values[1].isInt64() && (juce::int64) values[1] == 4294967295LL);
        EXPECT_TRUE (values[2].isBool() && (bool) values[2]);
        EXPECT_TRUE (values[3].isDouble());
        // Reading narrows a double to float precision: 0.1 returns as about 0.100000001490116,
        // which equals 0.1f exactly and differs from 0.1. Code that compares a value before saving
        // and after loading has to expect this.
        EXPECT_EQ ((double) values[3], (double) 0.1f);
        EXPECT_NE ((double) values[3], 0.1);
        EXPECT_EQ (values[4].toString(), "R&B <live> 'it's'");
        EXPECT_EQ (target->getParamValue (1)->getNameLong(), "Long 1 & co");
        EXPECT_EQ (target->getParamValue (1)->getNameShort(), "S<1");
    }
}

TEST (CParamSet, ValueTextsAreReadLikeTheRuntimeLibrary)
{
    struct Case
    {
        const char* value;
        const char* type;
        juce::var expected;
    };
    // Bool accepts "true" in either case or "1" and takes other text as false, even "2". Int reads
    // leading digits, so "42abc" gives 42 and "abc" gives 0, but an empty int is -1 while an empty
    // int64 is 0. 8589934592 is 2 to the power 33 and needs the wide kind. 2.5 is exact as a
    // float, so the narrowing of doubles does not show here.
    const Case cases[] = {
        { "true", "bool", true },     { "TRUE", "bool", true },  { "1", "bool", true },
        { "yes", "bool", false },     { "2", "bool", false },    { "", "bool", false },
        { "42abc", "int", 42 },       { "-7", "int", -7 },       { "abc", "int", 0 },
        { "", "int", -1 },            { "", "int64", (juce::int64) 0 },
        { "8589934592", "int64", (juce::int64) 8589934592LL },
        { "2.5", "double", 2.5 },     { "", "double", 0.0 },     { "", "string", juce::String() },
    };

    for (auto& c : cases)
    {
        const auto v = readSingleValue (c.value, c.type);
        // The kind must match as well; an int 0 would not pass for a bool false.
        EXPECT_TRUE (v.equalsWithSameType (c.expected)) << c.type << " '" << c.value << "' read as " << v.toString();
    }
}

TEST (CParamSet, TagNamesIgnoreCaseButTheTypeTextDoesNot)
{
    CParamSet set;
    EXPECT_EQ (set.readXml ("<paramset><NAME>n</NAME><paramvalue><ID>5</ID><value>3</value><type>int</type></paramvalue></paramset>").code, 0);
    ASSERT_EQ (set.getNumValues(), 1);
    EXPECT_EQ (set.getName(), "n");
    // The argument 0 is the position in the set; the id read from the text is 5.
    EXPECT_EQ (set.getParamValue (0)->getId(), 5);
    EXPECT_EQ ((int) set.getParamValue (0)->getValue(), 3);

    CParamSet refused;
    // The text differs from an accepted element only in the case of the type, and that alone
    // refuses the document.
    EXPECT_EQ (refused.readXml ("<ParamSet>" + paramValueElement ("3", "INT") + "</ParamSet>").code, 3);
    EXPECT_EQ (refused.getNumValues(), 0);
}

TEST (CParamSet, ElementsWithoutIdTakeTheirPositionAndAMissingValueKeepsTheValue)
{
    CParamSet set;
    ASSERT_EQ (set.readXml ("<ParamSet><ParamValue><Value>1</Value><Type>int</Type></ParamValue>"
                            "<ParamValue><Value>2</Value><Type>int</Type></ParamValue></ParamSet>").code, 0);
    ASSERT_EQ (set.getNumValues(), 2);
    EXPECT_EQ (set.getParamValue (1)->getId(), 1);

    // Elements are matched to existing values by position: the second one carries id 9 and still
    // updates the value at index 1, which then takes over that id. The first has a type but no
    // Value element, so the 1 from the earlier read stays.
    ASSERT_EQ (set.readXml ("<ParamSet><ParamValue><Id>0</Id><Type>int</Type></ParamValue>"
                            "<ParamValue><Id>9</Id><Value>5</Value><Type>int</Type></ParamValue></ParamSet>").code, 0);
    EXPECT_EQ ((int) set.getParamValue (0)->getValue(), 1);
    EXPECT_EQ ((int) set.getParamValue (1)->getValue(), 5);
    EXPECT_EQ (set.getParamValue (1)->getId(), 9);
}

TEST (CParamSet, ACountMismatchReadsNoValueButTakesNameAndCategory)
{
    CParamSet set;
    set.setProcessorName ("Equalizer");
    for (int i = 0; i < 24; ++i)
    {
        auto* value = new CParamValue (i, "p" + juce::String (i), "p");
        // The starting values 0, 10, 20 and so on never equal the 1 used in the text, so a single
        // value read by mistake would be noticed.
        value->setValue (i * 10);
        set.addValue (value);
    }

    juce::String text ("<ParamSet><Category>EQ Presets</Category><Name>Jazz</Name><ProcessorName>Equalizer</ProcessorName>");
    for (int i = 0; i < 23; ++i)
        text << paramValueElement ("1", "int");
    text << "</ParamSet>";

    // The code is 0 although 23 elements meet 24 values and none is taken, so a caller cannot tell
    // from the result alone that the values were skipped.
    EXPECT_EQ (set.readXml (text).code, 0);
    ASSERT_EQ (set.getNumValues(), 24);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ ((int) set.getParamValue ((unsigned int) i)->getValue(), i * 10);
    EXPECT_EQ (set.getName(), "Jazz");
    EXPECT_EQ (set.getCategory(), "EQ Presets");
}

TEST (CParamSet, AFailedReadLeavesTheWholeSetAsItWas)
{
    struct Case
    {
        const char* what;
        juce::String processorName;
        juce::String text;
    };
    // 99 differs from the starting values 1 and 2, so a partly applied document would be visible
    // in the set.
    const auto goodValue = paramValueElement ("99", "int");
    // In the cases with a bad second value the first is valid, so they pass only if no change
    // remains from the elements before the error. Those documents hold two elements for a set of
    // two values, which keeps them apart from a count mismatch, where the result would be 0. In
    // the last case the values are fine and the processor name causes the refusal.
    const Case cases[] = {
        { "not XML", "Equalizer", "no document here" },
        { "unescaped ampersand", "Equalizer", "<ParamSet><Name>R&B</Name></ParamSet>" },
        { "truncated", "Equalizer", "<ParamSet><Name>x</Name>" + goodValue + goodValue },
        { "second value without Type", "Equalizer",
          "<ParamSet><Name>x</Name>" + goodValue + "<ParamValue><Id>1</Id><Value>1</Value></ParamValue></ParamSet>" },
        { "second value of void kind", "Equalizer",
          "<ParamSet><Name>x</Name>" + goodValue + paramValueElement ("", "") + "</ParamSet>" },
        { "unknown type", "Equalizer", "<ParamSet><Name>x</Name>" + goodValue + paramValueElement ("1", "float") + "</ParamSet>" },
        { "preset into a plain set", "ParamSet",
          "<ParamSet><Name>x</Name><ProcessorName>EQ Presets</ProcessorName>" + goodValue + goodValue + "</ParamSet>" },
    };

    for (auto& c : cases)
    {
        CParamSet set;
        set.setName ("Before");
        set.setProcessorName (c.processorName);
        for (int i = 0; i < 2; ++i)
        {
            auto* value = new CParamValue (i, "v", "v");
            value->setValue (i + 1);
            set.addValue (value);
        }

        EXPECT_EQ (set.readXml (c.text).code, 3) << c.what;
        EXPECT_EQ (set.getName(), "Before") << c.what;
        EXPECT_EQ (set.getProcessorName(), c.processorName) << c.what;
        ASSERT_EQ (set.getNumValues(), 2) << c.what;
        EXPECT_EQ ((int) set.getParamValue (0)->getValue(), 1) << c.what;
        EXPECT_EQ (set.getParamValue (0)->getId(), 0) << c.what;
        EXPECT_EQ ((int) set.getParamValue (1)->getValue(), 2) << c.what;
    }
}

TEST (CParamSet, AVoidValueIsWrittenWithAnEmptyTypeAndRefusedOnReading)
{
    CParamSet set;
    // A new CParamValue holds a void value until setValue is called.
    set.addValue (new CParamValue (0, "Nothing", "N"));
    juce::String text;
    set.writeXml (text);
    EXPECT_TRUE (text.contains ("<Value></Value><Type></Type>"));

    CParamSet empty;
    // Writing a void value gives a document that cannot be read back: the empty type refuses it as
    // a whole.
    EXPECT_EQ (empty.readXml (text).code, 3);
    EXPECT_EQ (empty.getNumValues(), 0);
}

TEST (CParamSet, ProcessorNameFollowsTheDocumentOnlyWhenItHasNone)
{
    CParamSet set;
    set.setProcessorName ("File Player");
    EXPECT_EQ (set.readXml ("<ParamSet><ProcessorName>Other</ProcessorName></ParamSet>").code, 0);
    EXPECT_EQ (set.getProcessorName(), "File Player");

    // With no ProcessorName in the document, the name the set already had is replaced by the root
    // tag, here "ParamSet".
    EXPECT_EQ (set.readXml ("<ParamSet><Name>n</Name></ParamSet>").code, 0);
    EXPECT_EQ (set.getProcessorName(), "ParamSet");

    CParamSet unnamed;
    // The root tag wins for an unnamed set even though the document does carry a ProcessorName.
    EXPECT_EQ (unnamed.readXml ("<Preset><ProcessorName>Equalizer</ProcessorName></Preset>").code, 0);
    EXPECT_EQ (unnamed.getProcessorName(), "Preset");
}

TEST (CParamSet, IndexAndPointerErrorsReturnFourAndChangeNothing)
{
    CParamSet set;
    // This table gives two values, so index 2 is the first one past the end.
    set.addValuesFromTable (kPlaylistManagerParams, CParamSet::TableRange::without);
    const juce::var one (1);
    juce::Value bound;

    struct Listener : juce::Value::Listener
    {
        void valueChanged (juce::Value&) override {}
    } listener;

    struct Case
    {
        const char* what;
        CKavelError result;
        int expected;
    };
    // The calls run from top to bottom while the array is being initialised, all on the same set,
    // and the results are compared afterwards. Order therefore matters: value 1 becomes 1 in the
    // first row, and bound is attached to it near the end.
    const Case cases[] = {
        { "setValue in range", set.setValue (1, &one), 0 },
        { "setValue past the end", set.setValue (2, &one), 4 },
        { "setValue without a value", set.setValue (0, nullptr), 4 },
        { "addValueListener in range", set.addValueListener (0, &listener), 0 },
        { "addValueListener past the end", set.addValueListener (2, &listener), 4 },
        { "addValueListener without a listener", set.addValueListener (0, nullptr), 4 },
        { "removeValueListener past the end", set.removeValueListener (2, &listener), 4 },
        { "removeValueListener without a listener", set.removeValueListener (0, nullptr), 4 },
        { "referToValue past the end", set.referToValue (2, bound), 4 },
        { "referToValue in range", set.referToValue (1, bound), 0 },
        { "listenToValues", set.listenToValues(), 0 },
    };

    for (auto& c : cases)
        EXPECT_EQ (c.result.code, c.expected) << c.what;

    EXPECT_EQ (set.getParamValue (2), nullptr);
    EXPECT_EQ ((int) set.getParamValue (0)->getValue(), 0);
    EXPECT_EQ ((int) bound.getValue(), 1); // bound to "Remote Calling", which was set to 1
    // Success confirms that the earlier add took effect. The listener is declared after the set
    // and destroyed before it, so it has to be unregistered here.
    EXPECT_EQ (set.removeValueListener (0, &listener).code, 0);
}

TEST (CParamSet, ARemovedValueListenerHearsNoMoreChanges)
{
    // juce::Value delivers changes through the message manager, so this test needs the framework
    // running. Declared first, it outlives the set and both listeners.
    juce::ScopedJuceInitialiser_GUI framework;
    CParamSet set;
    set.addValuesFromTable (kPlaylistManagerParams, CParamSet::TableRange::without);

    struct Listener : juce::Value::Listener
    {
        void valueChanged (juce::Value&) override { ++calls; }
        int calls = 0;
    } kept, removed;

    set.addValueListener (1, &kept);
    set.addValueListener (1, &removed);
    set.getParamValue (1)->setValue (5);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (kept.calls, 1);
    // Hearing the first change proves that this listener was registered; otherwise its unchanged
    // count after the removal would mean nothing.
    EXPECT_EQ (removed.calls, 1);

    EXPECT_EQ (set.removeValueListener (1, &removed).code, 0);
    set.getParamValue (1)->setValue (6);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (kept.calls, 2);
    EXPECT_EQ (removed.calls, 1);
    // The listener is destroyed before the set, so it must not stay registered.
    set.removeValueListener (1, &kept);
}

TEST (CParamSet, CopyingNeedsRoomForEveryValue)
{
    // The small set gets two values and the large one four, from different tables, so copied names
    // can be told from original ones.
    CParamSet small, large;
    small.addValuesFromTable (kPlaylistManagerParams, CParamSet::TableRange::without);
    large.addValuesFromTable (kTrackListParams, CParamSet::TableRange::without);
    small.setName ("small");
    small.setCategory ("cat");
    large.setName ("large");
    small.getParamValue (1)->setValue (1);

    // Into a set with room: the values and all three names.
    EXPECT_TRUE (large.copyFrom (small));
    EXPECT_EQ ((int) large.getParamValue (1)->getValue(), 1);
    // The names of a value travel with it: row 1 of the large set now carries the long name from
    // the small set's table.
    EXPECT_EQ (large.getParamValue (1)->getNameLong(), "Remote Calling");
    // Index 2 lies past the source's two values, and the copy does not remove the target's extra
    // ones.
    EXPECT_EQ ((int) large.getParamValue (2)->getValue(), 0);
    EXPECT_EQ (large.getCategory(), "cat");

    // Into a set without room: no value, but the names.
    large.setName ("large");
    // The 5 marks the source, so that its absence from the small set proves no value was copied.
    large.getParamValue (0)->setValue (5);
    EXPECT_FALSE (small.copyFrom (large));
    EXPECT_EQ ((int) small.getParamValue (0)->getValue(), 0);
    // A false result does not mean that the target is unchanged: the name was taken although the
    // values were refused.
    EXPECT_EQ (small.getName(), "large");

    // copyValuesTo refuses a larger target and copies only the name otherwise.
    EXPECT_FALSE (small.copyValuesTo (large));
    small.setCategory ("other");
    CParamSet target;
    target.addValuesFromTable (kPlaylistCollectionParams, CParamSet::TableRange::without);
    // The size rule is the reverse of copyFrom: the source needs at least as many values as the
    // target, and the target's size sets how many are wanted. The large set's category "cat" stays
    // behind, as the last check shows.
    EXPECT_TRUE (large.copyValuesTo (target));
    EXPECT_EQ ((int) target.getParamValue (0)->getValue(), 5);
    EXPECT_EQ (target.getName(), "large");
    EXPECT_EQ (target.getCategory(), "");
}
