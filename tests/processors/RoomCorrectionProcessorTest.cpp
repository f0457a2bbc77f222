// The room-correction and headphone processors on their own: the selected
// slot's gain and its ramp, the cases that pass bit for bit, the headphone
// processor's active slot, and state blocks in and out.
#include "processors/KavelVYKEAudioProcessor.h"
#include "processors/KavelZPHAudioProcessor.h"
#include "tests/processors/ProcessorTestSupport.h"
#include "tests/support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ProcessorTest;

namespace
{
// Reaches a value by its index in the parameter set. The pointer is dereferenced unchecked, so id
// must lie inside the set, and a negative id would turn into a huge unsigned index. The tests use
// 1 + slot for a slot's file and 5 + slot for its gain in dB: slot 2 has values 3 and 7.
CParamValue& valueOf (KavelFilterSlotProcessor& p, int id)
{
    return *p.getParamSet()->getParamValue ((unsigned int) id);
}

// A room-correction processor prepared for `channels` at 48 kHz, not bypassed,
// slot `slot` selected at `decibels`.
void prepareZph (KavelZPHAudioProcessor& zph, int channels, int slot, double decibels)
{
    // Values are written and pumped before prepareToPlay, so that preparing sees the chosen slot
    // and its gain and the first block needs no ramp to reach them.
    zph.setPlayConfigDetails (channels, channels, 48000.0, 256);
    valueOf (zph, kSlotParamBypass) = 0;
    valueOf (zph, kSlotParamPreset) = slot;
    valueOf (zph, KavelFilterSlotProcessor::gainParamOf (slot)) = decibels;
    pump (20);
    zph.prepareToPlay (48000.0, 256);
}

// A flat input makes the output readable as a gain curve: at level 1.0 each output sample is the
// gain applied to that frame.
juce::AudioBuffer<float> constant (int channels, int frames, float level)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, frames);

    return buffer;
}

// Each processor's state, for comparing before and after.
juce::String stateText (KavelFilterSlotProcessor& p)
{
    juce::String text;
    p.getParamSet()->writeXml (text);
    return text;
}

// Takes the state through the call a host uses to save it, so the tests compare and restore the
// real binary block rather than the XML text.
juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Puts XML text into JUCE's binary state form, so that a refusal comes from the content and not
// from a missing header. Text that does not parse gives an empty block.
juce::MemoryBlock wrapped (const juce::String& xmlText)
{
    juce::MemoryBlock block;

    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    return block;
}
} // namespace

TEST (RoomCorrectionProcessor, FreshSetsAndPrepareKeepTheirTablesKinds)
{
    freshSettings();
    KavelZPHAudioProcessor zph;
    KavelVYKEAudioProcessor vyke;

    // Both processors are checked through their common base, which holds them to the same
    // parameter layout. What differs between them is checked after the loop.
    for (auto* p : std::initializer_list<KavelFilterSlotProcessor*> { &zph, &vyke })
    {
        SCOPED_TRACE (p->getName());
        EXPECT_EQ (p->getNumParameters(), 11);
        EXPECT_EQ (p->getParamSet()->getProcessorName(), p->getName());
        // A juce::var keeps its type, so isInt tells an integer 1 from a bool true, though both
        // convert to 1. The check at the end relies on this when the same value turns into a bool.
        EXPECT_TRUE (valueOf (*p, kSlotParamBypass).getValue().isInt());
        EXPECT_EQ ((int) valueOf (*p, kSlotParamBypass).getValue(), 1);
        EXPECT_TRUE (valueOf (*p, kSlotParamFirstGain).getValue().isDouble());
        EXPECT_TRUE (valueOf (*p, kSlotParamSliderMoved).getValue().isInt());
        EXPECT_EQ (p->getParameterText (3), "");
    }

    EXPECT_EQ (valueOf (zph, 1).toString(), "not set");
    EXPECT_EQ (valueOf (vyke, 1).toString(), "");
    // The gains cover slots 0 to 3, so the room-correction processor accepts one Preset past the
    // last slot, while the headphone processor stops at 3.
    EXPECT_EQ (valueOf (zph, kSlotParamPreset).getMaximum(), 4.0);
    EXPECT_EQ (valueOf (vyke, kSlotParamPreset).getMaximum(), 3.0);

    // The integer Bypass becomes a bool when the processor is prepared.
    zph.setPlayConfigDetails (2, 2, 44100.0, 256);
    zph.prepareToPlay (44100.0, 256);
    pump (20);
    EXPECT_TRUE (valueOf (zph, kSlotParamBypass).getValue().isBool());
    EXPECT_TRUE ((bool) valueOf (zph, kSlotParamBypass).getValue());
}

TEST (RoomCorrectionProcessor, TheSelectedSlotsGainIsReachedThroughAStepwiseRamp)
{
    freshSettings();
    KavelZPHAudioProcessor zph;
    prepareZph (zph, 2, 2, 0.0);
    juce::MidiBuffer midi;

    // At 0 dB the audio passes as it is.
    auto unity = noise (2, 256);
    // processBlock works in place, so the input has to be copied before the call.
    const auto before = unity;
    zph.processBlock (unity, midi);
    EXPECT_TRUE (identical (unity, before));

    // -6 dB on the selected slot: a ramp of 20 ms at 48 kHz, one step per frame,
    // the same on both channels.
    valueOf (zph, 7) = -6.0;
    pump (20);
    // A fatal check, because the step size below is computed from this target: 10^(-6/20) =
    // 0.501187.
    ASSERT_NEAR (zph.getTargetGain(), 0.501187f, 1e-5f);

    // 0.020 s at 48000 Hz is 960 frames, so one step is (1 - 0.501187) / 960, about 0.00052. The
    // ramp ends inside the fourth block of 256, and the eight blocks give 2048 frames, which
    // leaves a long settled tail to check.
    const int rampFrames = (int) std::lround (48000.0 * KavelZPHAudioProcessor::kGainRampSeconds);
    const float increment = (1.0f - zph.getTargetGain()) / (float) rampFrames;
    std::vector<float> left, right;

    for (int block = 0; block < 8; ++block)
    {
        auto buffer = constant (2, 256, 1.0f);
        zph.processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 256);
    }

    // The first step is measured from the old gain of 1.0, so a jump on the very first frame
    // counts too.
    float largestStep = 1.0f - left[0];

    for (size_t i = 1; i < left.size(); ++i)
        largestStep = std::max (largestStep, std::abs (left[i] - left[i - 1]));

    EXPECT_LE (largestStep, increment * 1.001f + 1e-7f);
    // These two checks pin the ramp's length: frame 958 is still above the target and frame 959,
    // the 960th, sits on it. A ramp one frame longer or shorter would fail.
    EXPECT_GT (left[(size_t) rampFrames - 2], left[(size_t) rampFrames - 1]);
    EXPECT_FLOAT_EQ (left[(size_t) rampFrames - 1], zph.getTargetGain());
    EXPECT_NEAR (left.back(), 0.50119f, 1e-5f);
    EXPECT_EQ (left, right);
    // getGain reports the gain reached so far and getTargetGain where it is heading; they agree
    // once the ramp is over.
    EXPECT_NEAR (zph.getGain(), 0.501187, 1e-6);

    // Another slot at its own gain takes over from where the ramp stands.
    valueOf (zph, 5) = 6.0;
    valueOf (zph, kSlotParamPreset) = 0;
    pump (20);
    // One block of 2048 frames outlasts the 960-frame ramp, so its last sample has the full +6 dB:
    // 0.25 * 1.995262, about 0.499.
    auto buffer = constant (2, 2048, 0.25f);
    zph.processBlock (buffer, midi);
    EXPECT_NEAR (buffer.getSample (0, 2047), 0.25f * 1.995262f, 1e-5f);
}

// Each row changes one condition on a processor that would otherwise scale by -9.5 dB, a factor of
// about 0.335, so a condition that was ignored would show in the samples.
TEST (RoomCorrectionProcessor, PassesBitForBitWhenNothingMayScale)
{
    struct Case
    {
        const char* name;
        // A bypass of -1 is a marker for writing bool true instead of an integer, since the
        // parameter can hold either type.
        int bypass, preset;
        bool bypassMode, dsd, baseBypass;
    };

    const Case cases[] = {
        { "Bypass 1", 1, 0, false, false, false },
        { "Bypass bool true", -1, 0, false, false, false },
        { "no slot selected", 0, -1, false, false, false },
        { "Preset 4", 0, 4, false, false, false },
        { "bypass mode", 0, 0, true, false, false },
        { "DSD over PCM", 0, 0, false, true, false },
        { "processor bypassed", 0, 0, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& settings = freshSettings();
        KavelZPHAudioProcessor zph;
        prepareZph (zph, 2, 0, -9.5);

        if (c.bypass < 0)
            valueOf (zph, kSlotParamBypass) = true;
        else
            valueOf (zph, kSlotParamBypass) = c.bypass;

        valueOf (zph, kSlotParamPreset) = c.preset;
        settings.setBypassMode (c.bypassMode);
        settings.setDsdEnabled (c.dsd);
        zph.setBypassed (c.baseBypass);
        pump (20);

        // Three blocks of 512 make 1536 frames, longer than the 960-frame ramp, so a gain that
        // crept in slowly would be caught as well.
        for (int block = 0; block < 3; ++block)
        {
            auto buffer = noise (2, 512, block + 1);
            const auto before = buffer;
            juce::MidiBuffer midi;
            zph.processBlock (buffer, midi);
            EXPECT_TRUE (identical (buffer, before)) << "block " << block;
        }
    }

    // The settings are shared between tests, so bypass mode and DSD must not carry over into the
    // next one.
    freshSettings();
}

TEST (RoomCorrectionProcessor, TouchesOnlyTheChannelsTheBufferHas)
{
    freshSettings();

    // Mono: the one channel is scaled and nothing past it is written (the
    // address sanitizer build reports an overrun).
    {
        KavelZPHAudioProcessor zph;
        prepareZph (zph, 1, 1, -6.0);
        juce::AudioBuffer<float> mono (1, 300);
        mono.clear();
        juce::FloatVectorOperations::fill (mono.getWritePointer (0), 0.5f, 300);
        juce::MidiBuffer midi;
        // A ramp from 1.0 would still be near 0.84 at frame 299. Finding the full -6 dB there, 0.5
        // * 0.501187 = 0.2506, shows that preparing starts directly at the slot's gain.
        zph.processBlock (mono, midi);
        EXPECT_NEAR (mono.getSample (0, 299), 0.5f * 0.501187f, 1e-5f);
    }

    // Two inputs, four outputs: the outputs past the inputs are silent.
    KavelZPHAudioProcessor zph;
    prepareZph (zph, 2, 0, 0.0);
    // The layout changes after prepareToPlay with no second prepare. Noise fills all four
    // channels, so silence in channels 2 and 3 has to come from processBlock itself.
    zph.setPlayConfigDetails (2, 4, 48000.0, 256);
    auto buffer = noise (4, 256);
    juce::MidiBuffer midi;
    zph.processBlock (buffer, midi);
    EXPECT_FALSE (silent (buffer, 1));
    EXPECT_TRUE (silent (buffer, 2));
    EXPECT_TRUE (silent (buffer, 3));
}

// Slots, gains and Bypass change on the message thread while the audio thread
// runs blocks; the sanitizer build reports a data race here.
TEST (RoomCorrectionConcurrent, SlotAndGainChangesWhileBlocksRun)
{
    freshSettings();
    KavelZPHAudioProcessor zph;
    prepareZph (zph, 2, 0, -3.0);

    // Declared after the processor, so it is destroyed first and does not outlive the object whose
    // blocks it runs.
    AudioThreadLoop audio (zph, 2, 256);

    for (int i = 0; i < 100; ++i)
    {
        // The differing periods mix the cases: Preset runs through 0 to 4, including the value
        // past the last slot, and the gain written belongs to the selected slot in 20 of the 100
        // passes and to another slot in the rest.
        valueOf (zph, kSlotParamPreset) = i % 5;
        valueOf (zph, KavelFilterSlotProcessor::gainParamOf (i % 4)) = -0.5 * (i % 40);
        valueOf (zph, kSlotParamBypass) = i % 9 == 0;
        pump (2);
    }

    // A count of zero would mean that no block ran alongside the changes and that the test had
    // shown nothing.
    EXPECT_GT (audio.finish(), 0);
}

TEST (HeadphoneProcessor, SetActiveFilterTakesASlotOnceUnlessForced)
{
    freshSettings();
    KavelVYKEAudioProcessor vyke;
    // -1 stands for no active slot, the state until setActiveFilter takes one.
    EXPECT_EQ (vyke.getActiveSlot(), -1);
    valueOf (vyke, 3) = juce::String ("/filters/Stüdio.cef");
    valueOf (vyke, 7) = -6.0;

    struct Step
    {
        int slot;
        bool force;
        double gainInDb; // written to slot 2's gain before the call
        int activeAfter;
        double gainAfter;
    };

    // The rows build on one another, so their order matters. Slots 4 and -1 are out of range and
    // leave slot 2 active at 1.0 even when forced. The last row moves to slot 0, whose own gain
    // was left alone, so the result is 1.0 although slot 2 now stands at +3 dB.
    const Step steps[] = {
        { 2, false, -6.0, 2, 0.501187 },
        { 2, false, 0.0, 2, 0.501187 }, // already active: the new gain waits
        { 2, true, 0.0, 2, 1.0 },
        { 4, true, 3.0, 2, 1.0 },
        { -1, true, 3.0, 2, 1.0 },
        { 0, false, 3.0, 0, 1.0 },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.slot) + (s.force ? " forced" : ""));
        valueOf (vyke, 7) = s.gainInDb;
        // The result is 0 for refused slots too, so a caller has to read getActiveSlot to learn
        // whether the slot was taken.
        EXPECT_EQ (vyke.setActiveFilter (s.slot, s.force), 0);
        EXPECT_EQ (vyke.getActiveSlot(), s.activeAfter);
        EXPECT_NEAR (vyke.getActiveGain(), s.gainAfter, 1e-5);
        EXPECT_EQ (vyke.getLevelOffsetFactor(), 0.0);
    }

    vyke.setActiveFilter (2, true);
    EXPECT_EQ (vyke.getActiveFilterText(), juce::String ("/filters/Stüdio.cef").toStdString());
}

TEST (HeadphoneProcessor, PrepareClearsTheBuffersOfItsChannelsAndAudioPasses)
{
    freshSettings();

    // Ten inputs go past the limit of eight prepared channels, and two stay below it, which shows
    // that the remaining buffers are left alone.
    for (const int inputs : { 10, 2 })
    {
        SCOPED_TRACE (inputs);
        KavelVYKEAudioProcessor vyke;

        // A non-zero fill makes clearing visible: a channel that was prepared reads 0, an
        // untouched one still reads 0.25.
        for (int c = 0; c < KavelVYKEAudioProcessor::kMaxChannels; ++c)
            juce::FloatVectorOperations::fill (vyke.getChannelBuffer (c), 0.25f, KavelVYKEAudioProcessor::kChannelBufferSize);

        vyke.setPlayConfigDetails (inputs, 2, 96000.0, 1024);
        vyke.prepareToPlay (96000.0, 1024);
        const int cleared = std::min (inputs, 8);
        EXPECT_EQ (vyke.getNumPreparedChannels(), cleared);

        for (int c = 0; c < KavelVYKEAudioProcessor::kMaxChannels; ++c)
        {
            const auto* data = vyke.getChannelBuffer (c);
            const float expected = c < cleared ? 0.0f : 0.25f;
            EXPECT_EQ (data[0], expected) << c;
            // Looking at the last sample as well as the first catches a clear that covers just the
            // block size instead of the whole buffer.
            EXPECT_EQ (data[KavelVYKEAudioProcessor::kChannelBufferSize - 1], expected) << c;
        }
    }

    KavelVYKEAudioProcessor vyke;
    valueOf (vyke, kSlotParamBypass) = 0;
    valueOf (vyke, 5) = -12.0;
    vyke.setActiveFilter (0, true);
    auto buffer = noise (2, 512);
    const auto before = buffer;
    juce::MidiBuffer midi;
    vyke.processBlock (buffer, midi);
    // Slot 0 is active at -12 dB and Bypass is off, yet the samples must come out unchanged: the
    // active gain is not applied to the audio here.
    EXPECT_TRUE (identical (buffer, before));
}

TEST (FilterSlotState, RoundTripsAndRefusesWhatIsNotItsOwnSet)
{
    freshSettings();
    KavelZPHAudioProcessor source;
    valueOf (source, kSlotParamBypass) = false;
    // The path holds characters that XML must escape, so the round trip also covers escaping and
    // unescaping.
    valueOf (source, 2) = juce::String ("/home/u/zPH Measure/Filters/Living <room> & \"den\".filter");
    valueOf (source, 6) = -3.5;
    valueOf (source, kSlotParamPreset) = 1;
    valueOf (source, kSlotParamSliderMoved) = 1;
    const auto saved = stateOf (source);

    KavelZPHAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    // Comparing the written XML covers the whole parameter set in one check, not just the values
    // set above.
    EXPECT_EQ (stateText (restored), stateText (source));

    // What no state of this processor is: each leaves every value as it was.
    KavelVYKEAudioProcessor headphone;
    KWMEQAudioProcessor equaliser;
    const juce::String text = stateText (source);
    // The saved text with value `id` replaced (or, with an empty text, removed).
    const auto edited = [&text] (int id, const juce::String& xmlValue) {
        auto xml = juce::parseXML (text);
        // Walks to the element by position, so this relies on the values being written in index
        // order and on id being below their count; past the end the pointer would be null.
        auto* element = xml->getChildByName ("ParamValue");

        for (int i = 0; i < id; ++i)
            element = element->getNextElementWithTagName ("ParamValue");

        if (xmlValue.isEmpty())
            xml->removeChildElement (element, true);
        else
        {
            element->getChildByName ("Value")->deleteAllTextElements();
            element->getChildByName ("Value")->addTextElement (xmlValue);
        }

        return wrapped (xml->toString());
    };

    struct Bad
    {
        const char* name;
        juce::MemoryBlock block;
    };

    // The edited blocks differ from a valid state in one place. A loader that clamped +50 dB or
    // Preset 7 instead of refusing the block would change the restored state and fail.
    const Bad bad[] = {
        { "no XML", juce::MemoryBlock ("garbage bytes", 13) },
        { "empty", juce::MemoryBlock() },
        { "another root", wrapped ("<Other><ParamValue/></Other>") },
        { "the headphone processor's set", stateOf (headphone) },
        { "the equaliser's set", stateOf (equaliser) },
        { "a gain of +50 dB", edited (6, "50.0") },
        { "Preset 7", edited (kSlotParamPreset, "7") },
        { "ten values", edited (kSlotParamSliderMoved, {}) },
    };

    for (const auto& b : bad)
    {
        SCOPED_TRACE (b.name);
        // The processor still holds the values restored above, not the defaults, so a refusal that
        // reset the set would be noticed too.
        const auto before = stateText (restored);
        restored.setStateInformation (b.block.getData(), (int) b.block.getSize());
        // Gives work left for the message loop a chance to run before the comparison, so a late
        // change is not missed.
        pump (5);
        EXPECT_EQ (stateText (restored), before);
    }

    // The headphone processor reads its own state back.
    valueOf (headphone, 4) = juce::String ("/x/9-Sasha_Speakers.cef");
    valueOf (headphone, 8) = 2.5;
    const auto headphoneState = stateOf (headphone);
    KavelVYKEAudioProcessor other;
    other.setStateInformation (headphoneState.getData(), (int) headphoneState.getSize());
    EXPECT_EQ (stateText (other), stateText (headphone));
}

TEST (FilterSlotTimer, IsAOneShot)
{
    freshSettings();
    KavelZPHAudioProcessor zph;
    zph.startTimer (5);
    // JUCE timers call back on the message thread, so the loop has to run for the tick to arrive.
    // The 20000 is a limit for slow machines; the wait ends as soon as the condition holds.
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return zph.isMuteReset(); }, 20000));
    EXPECT_FALSE (zph.isTimerRunning());

    KavelVYKEAudioProcessor vyke;
    const auto written = StderrCapture::outputOf (TestEnvironment::home().getChildFile ("stderr.txt"), [&vyke] {
        vyke.startTimer (5);
        // The reset runs on the timer's first tick, which then stops.
        TestEnvironment::runMessageLoopUntil ([&vyke] { return ! vyke.isTimerRunning(); }, 20000);
        // Pumps for longer than the 5 ms interval, so a timer that kept running would write its
        // line again and break the exact match below.
        pump (20);
    }, 2);
    EXPECT_EQ (written, "Kavel HP: reset mute:\n");
    EXPECT_FALSE (vyke.isTimerRunning());
}
