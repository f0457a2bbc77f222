/*
 * Drives the output stage block by block and compares what comes out with what went in, bit for
 * bit wherever the samples must pass unchanged. Tests write values into the stage's parameter set,
 * pump the message loop so that the stage hears of them, and then run generated noise or a sine
 * through it. The fixture builds a prepared stage over fresh settings for each test, and some
 * tests replace it with another layout. Gain, device volume, mute, bypass, DSD over PCM, channel
 * layout and meters are checked this way. A last test runs blocks on a second thread while the
 * values change.
 */
#include "processors/KavelMeterAudioProcessor.h"

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>


using namespace ProcessorTest;

namespace
{
class OutputStage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings are reset before the stage is built, so a device-volume switch left on by
        // an earlier test cannot reach it.
        freshSettings();
        stage = prepared (2, 2);
    }

    static std::unique_ptr<KavelMeterAudioProcessor> prepared (int ins, int outs, double rate = 44100.0)
    {
        auto p = std::make_unique<KavelMeterAudioProcessor>();
        p->setPlayConfigDetails (ins, outs, rate, 512);
        p->prepareToPlay (rate, 512);
        p->setSystemVolumeFunction ([] (float) { return true; });
        return p;
    }

    // The write alone is not enough: the stage acts on it once its notification has been
    // delivered, so tests call pump() before they run a block.
    void set (int id, const juce::var& value) { stage->getParamSet()->getParamValue ((unsigned int) id)->setValue (value); }

    // The buffer is taken by value because processBlock works in place; the caller's signal stays
    // intact for the comparison. Several tests pass 2048 or 4096 frames in one call although the
    // stage was prepared for 512, so longer blocks must work too.
    juce::AudioBuffer<float> run (juce::AudioBuffer<float> buffer)
    {
        juce::MidiBuffer midi;
        stage->processBlock (buffer, midi);
        return buffer;
    }

    // Attaches a file player's and an equaliser's set, as the graph set-up does.
    void attachSets()
    {
        // The stage gets plain pointers and the fixture keeps ownership. A newly built stage knows
        // neither set until this is called again.
        stage->setFilePlayerParams (filePlayer.get());
        stage->setEqualizerParams (equaliser.get());
    }

    std::unique_ptr<KavelMeterAudioProcessor> stage;
    std::unique_ptr<CParamSet> filePlayer = filePlayerSet();
    std::unique_ptr<CParamSet> equaliser = equaliserSet();
};
} // namespace

TEST_F (OutputStage, IsNamedKavelMeterWithTwelveValuesWithoutRanges)
{
    EXPECT_EQ (stage->getName(), "Kavel Meter");
    auto* set = stage->getParamSet();
    ASSERT_EQ (set->getNumValues(), 12);
    EXPECT_EQ (set->getParamValue (4)->getNameLong(), "Dither Type");
    // The comparison includes the type: the dither type is held as a double and value 8 as an int,
    // so 4 in place of 4.0 would fail.
    EXPECT_TRUE (set->getParamValue (4)->getValue().equalsWithSameType (4.0));
    EXPECT_TRUE (set->getParamValue (8)->getValue().equalsWithSameType (24));
    EXPECT_EQ (set->getParamValue (0)->getMinimum(), 0.0);
    // The values live in the parameter set and are not published as the framework's own
    // parameters; the state block below stays empty as well.
    EXPECT_EQ (stage->getNumParameters(), 0);
    EXPECT_EQ (stage->getNumPreparedChannels(), 2);

    juce::MemoryBlock state;
    stage->getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);
}

TEST_F (OutputStage, NothingAltersTheSignalAtGainZeroSoItPassesBitForBit)
{
    const auto in = noise (2, 4096);
    EXPECT_TRUE (identical (run (in), in));

    // Also after a detour through another gain: the requantise decision is made
    // with the gain now in effect, not the one before the change.
    set (kMeterParamGain, -20.0);
    pump();
    EXPECT_TRUE (stage->isRequantisingAlways());
    set (kMeterParamGain, 0.0);
    pump();
    EXPECT_FALSE (stage->isRequantisingAlways());
    EXPECT_TRUE (identical (run (in), in));
}

TEST_F (OutputStage, GainMinus20MultipliesByTenToTheMinus1Point44)
{
    set (kMeterParamGain, -20.0);
    pump();
    // The scale is steeper than plain decibels: -20 would give 0.1 by the usual formula, but here
    // it gives 10^-1.44, about 0.036.
    const double factor = std::pow (10.0, -1.44);
    EXPECT_DOUBLE_EQ (stage->getLinearGain(), factor);
    EXPECT_NEAR (factor, 0.0363, 0.0001);

    const auto in = noise (2, 4096);
    const auto out = run (in);

    // Requantised to 24 bits with shaped dither: within a few steps of 2^-23.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (c, i), in.getSample (c, i) * factor, 2.0e-5) << c << ":" << i;

    // Gains above zero are held at unity, so the stage never amplifies.
    EXPECT_DOUBLE_EQ (KavelMeterAudioProcessor::gainToLinear (3.0), 1.0);
}

TEST_F (OutputStage, DeviceVolumeTakesTheLevelAndLeavesTheSamples)
{
    std::vector<float> volumes;
    stage->setSystemVolumeFunction ([&] (float v) { volumes.push_back (v); return true; });
    CAppSettings::getInstance()->setDeviceVolume (true);

    const struct
    {
        double gain;
        // The expected volume is (1 + gain / 144) to the fourth power, limited to 0..1. For -72
        // that is 0.5^4 = 0.0625, for -36 it is 0.75^4 = 0.31640625, and 5 is held at 1.
        float volume;
    } cases[] = { { -72.0, 0.0625f }, { -144.0, 0.0f }, { 5.0, 1.0f }, { -36.0, 0.31640625f } };

    for (const auto& c : cases)
    {
        volumes.clear();
        set (kMeterParamGain, c.gain);
        pump();
        // Exactly one call per gain change; the log is cleared at the start of each case so that
        // earlier calls don't count.
        ASSERT_EQ (volumes.size(), 1u) << c.gain;
        EXPECT_FLOAT_EQ (volumes[0], c.volume) << c.gain;
        EXPECT_EQ (stage->getLinearGain(), 1.0);
    }

    // The gain is still -36 from the last case, yet the samples must be untouched because the
    // device applies the level.
    const auto in = noise (2, 2048);
    EXPECT_TRUE (identical (run (in), in));
}

TEST_F (OutputStage, MuteSilencesEveryPath)
{
    enum Path { mainPath, deviceVolume, bypassMode, dsdOverPcm };

    for (auto path : { mainPath, deviceVolume, bypassMode, dsdOverPcm })
    {
        // Each pass starts from fresh settings and a new stage, or the device-volume switch of one
        // path would stay on for the next. The file player's set outlives the passes, so its two
        // switches are put back to 0 by hand.
        freshSettings();
        stage = prepared (2, 2);
        attachSets();
        filePlayer->getParamValue (kFilePlayerParamBypassMode)->setValue (0);
        filePlayer->getParamValue (kFilePlayerParamDsdOverPcm)->setValue (0);

        if (path == deviceVolume)
            CAppSettings::getInstance()->setDeviceVolume (true);
        else if (path == bypassMode)
            filePlayer->getParamValue (kFilePlayerParamBypassMode)->setValue (1);
        else if (path == dsdOverPcm)
            filePlayer->getParamValue (kFilePlayerParamDsdOverPcm)->setValue (1);

        set (kMeterParamGain, -10.0);
        // This value is the mute switch: at 1 the stage reports itself muted, whatever the gain.
        set (kMeterParamGainBypass, 1);
        pump();
        ASSERT_TRUE (stage->isMuted());

        const auto out = run (noise (2, 1024));
        EXPECT_TRUE (silent (out, 0)) << "path " << path;
        EXPECT_TRUE (silent (out, 1)) << "path " << path;

        // The meters follow the muted output, not the incoming noise.
        stage->updateMeters();
        EXPECT_EQ (stage->getChannelLevel (0)->level, 0.0f) << "path " << path;
    }
}

TEST_F (OutputStage, DsdOverPcmFramesPassBitForBitWhateverTheSettings)
{
    attachSets();
    equaliser->getParamValue (kEqualizerParamBypass)->setValue (0); // the equaliser is on: requantise
    filePlayer->getParamValue (kFilePlayerParamDsdOverPcm)->setValue (1);
    set (kMeterParamGain, -20.0);
    set (kMeterParamDitherType, 2.0);
    pump();
    // Both conditions are asserted first, so the bit-for-bit result shows that DSD over PCM wins
    // over a requantisation that is really switched on.
    ASSERT_TRUE (stage->isDsdOverPcm());
    ASSERT_TRUE (stage->isRequantisingAlways());

    const auto in = noise (2, 4096, 7, 1.0f);
    EXPECT_TRUE (identical (run (in), in));

    // With bypass mode on as well.
    filePlayer->getParamValue (kFilePlayerParamBypassMode)->setValue (1);
    pump();
    EXPECT_TRUE (identical (run (in), in));
}

TEST_F (OutputStage, BypassModeWithoutDsdPassesUnchangedWhateverTheGain)
{
    attachSets();
    set (kMeterParamGain, -30.0);
    filePlayer->getParamValue (kFilePlayerParamBypassMode)->setValue (1);
    pump();

    const auto in = noise (2, 2048);
    EXPECT_TRUE (identical (run (in), in));
}

TEST_F (OutputStage, TwoInputsAndFourOutputsLeaveChannelsTwoAndThreeSilent)
{
    stage = prepared (2, 4);

    for (double gain : { 0.0, -20.0 })
    {
        set (kMeterParamGain, gain);
        pump();
        // All four channels carry noise on the way in, so silence in the last two shows that the
        // stage clears them. The two gains cover both the untouched and the scaled path.
        const auto out = run (noise (4, 1024));
        EXPECT_FALSE (silent (out, 0)) << gain;
        EXPECT_FALSE (silent (out, 1)) << gain;
        EXPECT_TRUE (silent (out, 2)) << gain;
        EXPECT_TRUE (silent (out, 3)) << gain;
    }
}

TEST_F (OutputStage, MetersReadAFullScaleSineAndFallToTheFloorInSilence)
{
    std::vector<juce::var> meter1;

    // Logs the values the meter parameter announces, which shows that listeners are told and not
    // just that the stored value changes.
    struct Recorder : juce::Value::Listener
    {
        std::vector<juce::var>& log;
        explicit Recorder (std::vector<juce::var>& l) : log (l) {}
        void valueChanged (juce::Value& v) override { log.push_back (v.getValue()); }
    } recorder (meter1);
    stage->getParamSet()->addValueListener (kMeterParamMeter1, &recorder);

    // 997 Hz shares no factor with 44100, so the samples fall on ever new phases and come very
    // close to the crest. Half a second splits into exactly 50 blocks of 441 frames.
    const auto in = sine (2, 22050, 997.0, 44100.0, 1.0f);

    for (int start = 0; start < in.getNumSamples(); start += 441)
    {
        juce::AudioBuffer<float> block (2, 441);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, in, c, start, 441);
        run (block);

        if (start == 441 * 10)
            stage->updateMeters(); // the attack settles over the first blocks
    }

    stage->updateMeters();

    for (int c = 0; c < 2; ++c)
    {
        const auto level = stage->getChannelLevel (c);
        ASSERT_TRUE (level.has_value());
        // A full-scale sine has an RMS of 1/√2, which is -3.01 dB, while its peak is 0 dB. The
        // 0.012 allowed on the linear level is about 0.1 dB as well.
        EXPECT_NEAR (level->powerDb, -3.01f, 0.1f) << c;
        EXPECT_NEAR (level->peakDb, 0.0f, 0.1f) << c;
        EXPECT_NEAR (level->level, 1.0f, 0.012f) << c;
    }

    const double db1 = stage->getParamSet()->getParamValue (kMeterParamMeter1)->getValue();
    const double db2 = stage->getParamSet()->getParamValue (kMeterParamMeter2)->getValue();
    EXPECT_NEAR (db1, 0.0, 0.1);
    EXPECT_NEAR (db2, 0.0, 0.1);
    EXPECT_LE (db1, 0.0);
    // Listeners are called from the message loop, so the announcement may come well after
    // updateMeters() returns.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return ! meter1.empty(); }, 20000));

    juce::AudioBuffer<float> quiet (2, 2048);
    quiet.clear();
    run (quiet);
    stage->updateMeters();
    stage->updateMeters();
    EXPECT_EQ (stage->getChannelLevel (0)->level, 0.0f);
    EXPECT_EQ ((double) stage->getParamSet()->getParamValue (kMeterParamMeter1)->getValue(), -144.0);

    // The recorder ends with this scope while the stage lives on in the fixture, so it must be
    // unregistered here.
    stage->getParamSet()->getParamValue (kMeterParamMeter1)->removeListener (&recorder);
}

TEST_F (OutputStage, BlocksBeforeTheFirstPreparationOrWithMoreInputsThanPreparedStayUnchanged)
{
    KavelMeterAudioProcessor unprepared;
    unprepared.getParamSet()->getParamValue (kMeterParamGain)->setValue (-40.0);
    pump();
    const auto in = noise (2, 512);
    juce::AudioBuffer<float> copy (in);
    juce::MidiBuffer midi;
    unprepared.processBlock (copy, midi);
    EXPECT_TRUE (identical (copy, in));

    set (kMeterParamGain, -40.0);
    pump();
    // Only the layout changes; without a new prepareToPlay the stage still has two prepared
    // channels. The gain of -40 makes any processing show.
    stage->setPlayConfigDetails (3, 3, 44100.0, 512); // three inputs, two prepared
    const auto three = noise (3, 512);
    EXPECT_TRUE (identical (run (three), three));
}

// Gain, mute, dither and followed values change on the message thread while the
// audio thread runs blocks and the meters are read; a data race here is a
// fault the sanitizer build reports.
TEST (OutputStageConcurrent, ParameterChangesWhileBlocksRun)
{
    freshSettings();
    KavelMeterAudioProcessor stage;
    stage.setPlayConfigDetails (2, 2, 44100.0, 256);
    stage.prepareToPlay (44100.0, 256);
    stage.setSystemVolumeFunction ([] (float) { return true; });
    auto filePlayer = filePlayerSet();
    auto equaliser = equaliserSet();
    stage.setFilePlayerParams (filePlayer.get());
    stage.setEqualizerParams (equaliser.get());

    // Declared after the stage and both sets, so it is destroyed first and its thread is joined
    // before anything it uses goes away.
    AudioThreadLoop audio (stage, 2, 256);

    auto* set = stage.getParamSet();

    for (int i = 0; i < 100; ++i)
    {
        // The periods differ so that the combinations keep changing. Mute, DSD and bypass are all
        // on at i = 0, and no two of them coincide again within 100 rounds, since even 11 × 13 is
        // 143.
        set->getParamValue (kMeterParamGain)->setValue (-0.5 * (i % 40));
        set->getParamValue (kMeterParamDitherType)->setValue ((double) (i % 5));
        set->getParamValue (kMeterParamBitDepth)->setValue (16 + i % 9);
        set->getParamValue (kMeterParamGainBypass)->setValue (i % 11 == 0 ? 1 : 0);
        filePlayer->getParamValue (kFilePlayerParamDsdOverPcm)->setValue (i % 17 == 0 ? 1 : 0);
        filePlayer->getParamValue (kFilePlayerParamBypassMode)->setValue (i % 13 == 0 ? 1 : 0);
        stage.updateMeters();
        pump (2);
    }

    // finish() waits for at least one block before it stops the thread, so a count of zero means
    // the audio thread never got through a block.
    EXPECT_GT (audio.finish(), 0);
}
