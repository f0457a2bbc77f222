/*
 * Tests the equaliser processor itself: how values in its parameter set become filter kernels and
 * what happens to audio passing through. Most tests prepare a processor, write values by id, pump
 * the message loop and then compare a kernel band with a design computed from the expected
 * numbers, or compare output blocks with their input. Others cover start-up without presets,
 * saving and restoring state, and rejection of damaged state. The last test changes values while
 * another thread processes blocks.
 */
#include "processors/KWMEQAudioProcessor.h"

#include "ProcessorTestSupport.h"
#include "tests/support/StderrCapture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ProcessorTest;

namespace
{
class Equaliser : public ::testing::Test
{
protected:
    void SetUp() override { freshSettings(); }

    // An equaliser of `ins` inputs and `outs` outputs prepared at `rate`, switched on.
    std::unique_ptr<KWMEQAudioProcessor> prepared (double rate, int ins = 2, int outs = 2)
    {
        auto eq = std::make_unique<KWMEQAudioProcessor>();
        // Channel counts are set before preparing because the number of kernels follows from them.
        eq->setPlayConfigDetails (ins, outs, rate, 512);
        eq->prepareToPlay (rate, 512);
        // Bypass is cleared last, so what a test hears or reads comes from a working equaliser.
        set (*eq, kEQParamBypass, 0);
        return eq;
    }

    static void set (KWMEQAudioProcessor& eq, int id, const juce::var& value)
    {
        eq.getParamSet()->getParamValue ((unsigned int) id)->setValue (value);
    }

    static juce::var get (KWMEQAudioProcessor& eq, int id)
    {
        return eq.getParamSet()->getParamValue ((unsigned int) id)->getValue();
    }

    // Whether the first kernel's band holds exactly the design of `band`.
    static bool kernelBandIs (KWMEQAudioProcessor& eq, int bandIndex, const EQBandRecord& band)
    {
        // Exact float comparison is fair here, since the expected sections come from the same
        // design function fed with the same numbers. Even slight rounding on the way to the kernel
        // would show. Inactive sections are compared as well.
        EQSectionRecord actual[kEQSectionsPerBand], expected[kEQSectionsPerBand];

        if (! eq.getBandCoefficients (bandIndex, actual))
            return false;

        designEQBand (band, expected);

        for (int s = 0; s < kEQSectionsPerBand; ++s)
            if (actual[s].active != expected[s].active || actual[s].b0 != expected[s].b0 || actual[s].b1 != expected[s].b1
                || actual[s].b2 != expected[s].b2 || actual[s].a1 != expected[s].a1 || actual[s].a2 != expected[s].a2)
                return false;

        return true;
    }

    // Q and order default to 1, the values a band has when a test leaves them alone, so only the
    // changed fields need naming.
    static EQBandRecord band (double rate, int type, float frequency, float gain, float q = 1.0f, int order = 1)
    {
        EQBandRecord r;
        r.sampleRate = (float) rate;
        r.type = type;
        r.frequency = frequency;
        r.gain = gain;
        r.q = q;
        r.order = order;
        return r;
    }
};

// The buffer is taken by value because processBlock works in place; the caller keeps its input for
// comparison.
juce::AudioBuffer<float> run (KWMEQAudioProcessor& eq, juce::AudioBuffer<float> buffer)
{
    juce::MidiBuffer midi;
    eq.processBlock (buffer, midi);
    return buffer;
}
} // namespace

TEST_F (Equaliser, IsNamedEqualizerWith24ValuesFromItsTable)
{
    KWMEQAudioProcessor eq;
    EXPECT_EQ (eq.getName(), "Equalizer");
    ASSERT_EQ (eq.getNumParameters(), 24);
    EXPECT_EQ (eq.getParamSet()->getProcessorName(), "Equalizer");
    EXPECT_EQ (eq.getParameterName (17), "Freq4");
    // Types matter as well as numbers: the frequency is a double, while the filter type and Preset
    // are ints. A Preset of -1 means that none is selected.
    EXPECT_TRUE (get (eq, 2).equalsWithSameType (20.0));
    EXPECT_TRUE (get (eq, 5).equalsWithSameType (1));
    EXPECT_TRUE (get (eq, kEQParamPreset).equalsWithSameType (-1));
    EXPECT_EQ (eq.getParamSet()->getParamValue (3)->getMinimum(), -6.0);
    EXPECT_EQ (eq.getNumKernels(), 2);
    EXPECT_EQ (eq.getCurrentPreset(), -1);
    EXPECT_EQ (KWMEQAudioProcessor::getFilterTypeName (0), "None");
    EXPECT_EQ (KWMEQAudioProcessor::getFilterTypeName (14), "DE RIAA");
    EXPECT_EQ (KWMEQAudioProcessor::getFilterTypeName (15), "");
}

TEST_F (Equaliser, FrequencyAndBoostAreClampedBeforeTheyReachTheKernels)
{
    struct Case
    {
        double rate;
        double freq, boost;
        float expectedFreq, expectedBoost;
    };
    // At 44100 the frequency limit is 22025, just under half the rate, so 30000 is cut to it; at
    // 96000 the limit is 44050 and 30000 passes. Boost is held within -6 to 6, so 9 becomes 6 and
    // -12 becomes -6.
    const Case cases[] = {
        { 44100.0, 30000.0, 3.0, 22025.0f, 3.0f },
        { 96000.0, 30000.0, 3.0, 30000.0f, 3.0f },
        { 44100.0, 10.0, 3.0, 10.0f, 3.0f }, // no lower clamp
        { 44100.0, 1000.0, 9.0, 1000.0f, 6.0f },
        { 44100.0, 1000.0, -12.0, 1000.0f, -6.0f },
    };

    for (const auto& c : cases)
    {
        auto eq = prepared (c.rate);
        set (*eq, 10, kEQPresence);
        set (*eq, 7, c.freq);
        set (*eq, 8, c.boost);
        pump();

        EXPECT_TRUE (kernelBandIs (*eq, 1, band (c.rate, kEQPresence, c.expectedFreq, c.expectedBoost)))
            << "rate " << c.rate << " freq " << c.freq << " boost " << c.boost;
        // The parameter's own maximum has to follow the prepared rate too, not just the value
        // handed to the kernel.
        EXPECT_EQ (eq->getParamSet()->getParamValue (7)->getMaximum(), c.rate > 88000.0 ? 44050.0 : 22025.0);
    }
}

TEST_F (Equaliser, ZeroNegativeOrNaNFrequencyQOrBoostNeverReachAKernel)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        int id;
        // Id 7 is the second band's frequency, 9 its Q and 8 its boost. Zero and negative boosts
        // are valid, so NaN is the one bad value tried there.
        double value;
    } cases[] = { { 7, 0.0 }, { 7, -50.0 }, { 7, nan }, { 9, 0.0 }, { 9, -1.0 }, { 9, nan }, { 8, nan } };

    for (const auto& c : cases)
    {
        auto eq = prepared (44100.0);
        set (*eq, 10, kEQPresence);
        set (*eq, 7, 1000.0);
        set (*eq, 8, 4.0);
        set (*eq, 9, 2.0);
        pump();
        // Establishes the last good design. A refused value must leave exactly this in the kernel,
        // neither a default nor a partly updated band.
        ASSERT_TRUE (kernelBandIs (*eq, 1, band (44100.0, kEQPresence, 1000.0f, 4.0f, 2.0f)));

        set (*eq, c.id, c.value);
        pump();
        EXPECT_TRUE (kernelBandIs (*eq, 1, band (44100.0, kEQPresence, 1000.0f, 4.0f, 2.0f)))
            << "id " << c.id << " value " << c.value;
    }
}

TEST_F (Equaliser, NewKernelsAfterPrepareToPlayGetTheSetsBandValues)
{
    auto eq = prepared (44100.0);
    set (*eq, 1, 2.0);
    set (*eq, 2, 250.0);
    set (*eq, 3, -4.0);
    set (*eq, 4, 0.7);
    set (*eq, 5, kEQLoShelf);
    pump();

    // No preset is selected: the kernels of a new preparation still follow the set.
    eq->prepareToPlay (48000.0, 512);
    // There is no pump after preparing, so the kernels must hold the set's values when
    // prepareToPlay returns. Band 0 has order 2 from id 1, and the untouched band 1 has its
    // defaults: presence at 1440 with no boost.
    EXPECT_TRUE (kernelBandIs (*eq, 0, band (48000.0, kEQLoShelf, 250.0f, -4.0f, 0.7f, 2)));
    EXPECT_TRUE (kernelBandIs (*eq, 1, band (48000.0, kEQPresence, 1440.0f, 0.0f)));
}

TEST_F (Equaliser, DsdModeBypassModeAndBypassPassTheAudioBitForBit)
{
    enum Mode { dsd, bypassMode, bypassValue };

    for (auto mode : { dsd, bypassMode, bypassValue })
    {
        // Two of the modes live in the settings, so each round starts from new ones; otherwise DSD
        // mode would still be on in the rounds after it.
        auto& settings = freshSettings();
        auto eq = prepared (44100.0);
        set (*eq, 10, kEQPresence);
        set (*eq, 7, 1000.0);
        set (*eq, 8, 6.0);
        pump();

        const auto in = noise (2, 4096);
        // Without this check an equaliser that did nothing at all would pass. It also leaves
        // history in the filters, none of which may reach the output once a mode is on.
        ASSERT_FALSE (identical (run (*eq, in), in)) << "the band should change the sound";

        if (mode == dsd)
            settings.setDsdEnabled (true);
        else if (mode == bypassMode)
            settings.setBypassMode (true);
        else
            set (*eq, kEQParamBypass, 1);
        pump();

        EXPECT_TRUE (identical (run (*eq, in), in)) << "mode " << mode;
    }
}

TEST_F (Equaliser, MuteLeavesTheSoundAsItWas)
{
    // Two separate processors, so both filters start with the same history and the Mute value is
    // the only difference between them.
    auto a = prepared (44100.0);
    auto b = prepared (44100.0);

    for (auto* eq : { a.get(), b.get() })
    {
        set (*eq, 10, kEQPresence);
        set (*eq, 8, 5.0);
    }
    set (*b, kEQParamMute, 1);
    pump();

    const auto in = noise (2, 2048);
    EXPECT_TRUE (identical (run (*a, in), run (*b, in)));
}

TEST_F (Equaliser, KernelsFollowTheInputChannelsAndSurplusOutputsAreSilenced)
{
    EXPECT_EQ (prepared (44100.0, 1, 1)->getNumKernels(), 1);
    // With no inputs the kernel count falls back to the two outputs.
    EXPECT_EQ (prepared (44100.0, 0, 2)->getNumKernels(), 2);

    auto eq = prepared (44100.0, 2, 4);
    pump();
    // Noise goes into all four channels, so silence in 2 and 3 shows they were cleared and not
    // merely empty to begin with.
    const auto out = run (*eq, noise (4, 512));
    EXPECT_FALSE (silent (out, 0));
    EXPECT_TRUE (silent (out, 2));
    EXPECT_TRUE (silent (out, 3));

    // A mono block on a stereo preparation runs one kernel and no more.
    auto stereo = prepared (44100.0);
    pump();
    EXPECT_EQ (run (*stereo, noise (1, 256)).getNumChannels(), 1);
}

TEST_F (Equaliser, StartsBypassedWhenDisabledOrWithoutPresets)
{
    {
        // With new settings the equaliser is not enabled. Set-up must still count as done, even
        // though it ends in bypass.
        KWMEQAudioProcessor eq;
        eq.initialiseFromSettings();
        EXPECT_TRUE (eq.isBypassed());
        EXPECT_TRUE (eq.isSetupDone());
    }

    // Enabled, but no factory preset is installed.
    CAppSettings::getInstance()->setEQEnabled (true);
    KWMEQAudioProcessor eq;
    eq.initialiseFromSettings();
    EXPECT_TRUE (eq.isBypassed());
    EXPECT_EQ ((int) get (eq, kEQParamBypass), 1);
    EXPECT_EQ (eq.getNumPresets(), 0);
}

TEST_F (Equaliser, StateRoundTripsAll24ValuesIntoAFreshProcessor)
{
    KWMEQAudioProcessor source;
    auto values = distinctEqualiserSet ("Mine", 3);
    juce::String text;
    values->writeXml (text);
    ASSERT_TRUE (source.applyParamSetText (text));
    // These are changed after the text is applied so that values outside the bands also have to
    // make the round trip.
    set (source, kEQParamMute, 1);
    set (source, kEQParamBypass, 0);
    set (source, kEQParamPresetUpdate, 1);

    juce::MemoryBlock state;
    source.getStateInformation (state);

    KWMEQAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());

    for (int id = 0; id < 24; ++id)
        EXPECT_TRUE (get (restored, id).equalsWithSameType (get (source, id))) << "id " << id;

    EXPECT_EQ (restored.getParamSet()->getName(), "Mine");
}

TEST_F (Equaliser, ABadStateBlockLeavesAll24ValuesAsTheyWere)
{
    // Puts the text in JUCE's binary wrapper, so the block gets past the outer format and the
    // checks on the set itself have to refuse it. Text that does not parse gives an empty block.
    auto wrap = [] (const juce::String& text)
    {
        juce::MemoryBlock block;

        if (auto xml = juce::parseXML (text))
            juce::AudioProcessor::copyXmlToBinary (*xml, block);

        return block;
    };

    auto tooFew = equaliserSet();
    tooFew->removeAllValues();
    tooFew->addValuesFromTable (kEqualizerParams.data(), 23, CParamSet::TableRange::with);
    auto outOfRange = equaliserSet();
    outOfRange->getParamValue (3)->setValue (60.0);
    auto wrongId = equaliserSet();
    // Position 5 now claims id 9, which position 9 also has, so the count is right but the ids are
    // not.
    wrongId->getParamValue (5)->setId (9);
    auto text = equaliserSet();
    text->getParamValue (7)->setValue ("loud");

    std::vector<juce::MemoryBlock> blocks;
    // The 17 bytes are the text without its terminator. They lack JUCE's wrapper, so no XML can be
    // taken from them.
    blocks.emplace_back ("not a state block", 17);

    for (auto* bad : { tooFew.get(), outOfRange.get(), wrongId.get(), text.get() })
    {
        juce::String xml;
        bad->writeXml (xml);
        blocks.push_back (wrap (xml));
    }

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        KWMEQAudioProcessor eq;
        // A marker that differs from the default frequency of 1440 in the damaged sets; a set
        // applied even in part could overwrite it.
        set (eq, 7, 2000.0);
        eq.setStateInformation (blocks[i].getData(), (int) blocks[i].getSize());

        ASSERT_EQ (eq.getNumParameters(), 24) << "block " << i;
        EXPECT_TRUE (get (eq, 7).equalsWithSameType (2000.0)) << "block " << i;
        EXPECT_TRUE (get (eq, 3).equalsWithSameType (0.0)) << "block " << i;
        EXPECT_EQ (eq.getParamSet()->getParamValue (5)->getId(), 5) << "block " << i;
    }
}

// Band values, Bypass and presets change on the message thread while the audio
// thread runs blocks; a data race here is a fault the sanitizer build reports.
TEST (EqualiserConcurrent, ParameterChangesWhileBlocksRun)
{
    // This test has no fixture, so it resets the settings itself.
    freshSettings();
    KWMEQAudioProcessor eq;
    eq.setPlayConfigDetails (2, 2, 44100.0, 256);
    eq.prepareToPlay (44100.0, 256);
    eq.getParamSet()->getParamValue (kEQParamBypass)->setValue (0);

    // Blocks run on the other thread from here until finish. The loop is declared after the
    // processor and is therefore destroyed before it.
    AudioThreadLoop audio (eq, 2, 256);

    auto* set = eq.getParamSet();

    for (int i = 0; i < 100; ++i)
    {
        // Steps through frequencies 200 to 1190, boosts -6 to 6 and filter types 0 to 8, with
        // bypass on in every seventh round. Round 0 writes 200, -6, type 0 and bypass on.
        set->getParamValue (7)->setValue (200.0 + 10.0 * i);
        set->getParamValue (8)->setValue ((double) (i % 13) - 6.0);
        set->getParamValue (10)->setValue (i % 9);
        set->getParamValue (kEQParamBypass)->setValue (i % 7 == 0);
        EQSectionRecord records[kEQSectionsPerBand];
        // The result is not checked. The call adds a read of the coefficients on this thread while
        // the audio thread may be using them.
        eq.getBandCoefficients (1, records);
        pump (2);
    }

    // At least one block must have run, or the changes above never met any processing.
    EXPECT_GT (audio.finish(), 0);
}
