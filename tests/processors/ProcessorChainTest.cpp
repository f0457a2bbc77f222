// The playback chain with its real processors: a generated signal enters the
// graph, passes the equaliser and the output stage and reaches Virtual Output.
#include "engine/GraphDocumentComponent.h"
#include "engine/InternalPluginFormats.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "platform/VirtualOutputRecorder.h"
#include "processors/KWMEQAudioProcessor.h"
#include "processors/KavelMeterAudioProcessor.h"

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace ProcessorTest;

namespace
{
// The tone generator and the analysis both count on the device running at this rate.
constexpr double kRate = 44100.0;
constexpr double kBandFrequency = 1000.0; // channel 0: at the band
constexpr double kFarFrequency = 60.0;    // channel 1: far below it
// A boost of 6 dB doubles this to about 0.5, which leaves room below full scale.
constexpr float kInputAmplitude = 0.25f;

// Gives amplitude / √2 for a sine only when the range covers whole periods; frames must be above
// zero.
double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int frames)
{
    double sum = 0.0;

    for (int i = start; i < start + frames; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

    return std::sqrt (sum / frames);
}

// Opens a virtual duplex device whose input is two generated tones, one per channel, so that one
// recording shows the band's effect both at its frequency and far from it.
class ProcessorChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        freshSettings();
        m_formats.addFormat (new InternalPluginFormat());
        m_formats.addFormat (new KavelInternalPluginFormat());

        VirtualDeviceDescription duplex;
        duplex.inputChannelNames = { "In 1", "In 2" };
        // The description, speed and input source are held by the device type and not by this
        // fixture. They are set before initialise() opens the device and put back in TearDown, or
        // later tests would inherit them.
        VirtualAudioIODeviceType::setDeviceDescriptions ({ duplex });
        VirtualAudioIODeviceType::setSpeedFactor (50.0);
        VirtualAudioIODeviceType::setInputSource ([] (float* const* chans, int numChans, int numFrames, juce::int64 pos) {
            for (int ch = 0; ch < numChans; ++ch)
            {
                // The position below wraps once a second. Both frequencies are whole numbers of
                // hertz, so each tone ends a full cycle there and the wrap makes no click.
                const double frequency = ch == 0 ? kBandFrequency : kFarFrequency;

                for (int i = 0; i < numFrames; ++i)
                    chans[ch][i] = kInputAmplitude
                                   * (float) std::sin (juce::MathConstants<double>::twoPi * frequency
                                                       * (double) ((pos + i) % (juce::int64) kRate) / kRate);
            }
        });

        ASSERT_EQ (m_deviceManager.initialise (2, 2, nullptr, false), "");
        ASSERT_NE (m_deviceManager.getCurrentAudioDevice(), nullptr);
    }

    void TearDown() override
    {
        // The graph component goes first because it was given a pointer to the device manager; the
        // device is closed before its input source is taken away.
        m_component.reset();
        m_deviceManager.closeAudioDevice();
        VirtualOutputRecorder::stop();
        VirtualAudioIODeviceType::setInputSource (nullptr);
        VirtualAudioIODeviceType::setSpeedFactor (1.0);
        VirtualAudioIODeviceType::restoreDefaultDevices();
    }

    juce::AudioPluginFormatManager m_formats;
    PlatformAudioDeviceManager m_deviceManager;
    // Declared last, so it is also destroyed before the managers it refers to.
    std::unique_ptr<GraphDocumentComponent> m_component;
};
} // namespace

// The file player's own generated-file case joins this once the player plays
// files; until then the device input is the chain's source.
TEST_F (ProcessorChain, APeakingBandRaisesItsFrequencyBy6dBOnTheWayToVirtualOutput)
{
    m_component = std::make_unique<GraphDocumentComponent> (m_formats, &m_deviceManager);
    m_component->createDefaultNodes (nullptr);
    // The nodes must exist before they can be wired; the processors are fetched from them
    // afterwards.
    ASSERT_TRUE (m_component->connectGraph (kSourceDeviceInput));

    auto* eq = dynamic_cast<KWMEQAudioProcessor*> (m_component->getInternalProcessor (kGraphNodeEqualizer));
    auto* outputStage = dynamic_cast<KavelMeterAudioProcessor*> (m_component->getInternalProcessor (kGraphNodeMeters));
    ASSERT_NE (eq, nullptr);
    ASSERT_NE (outputStage, nullptr);
    EXPECT_TRUE (eq->isSetupDone());
    EXPECT_TRUE (outputStage->isSetupDone());
    EXPECT_TRUE (eq->isBypassed()); // no factory presets installed
    outputStage->setEqualizerParams (eq->getParamSet());

    auto* set = eq->getParamSet();
    // Band 1 is fully described while the equaliser is still bypassed, and the bypass is lifted
    // last.
    set->getParamValue (equalizerBandParam (1, kEQFieldFilter))->setValue ((int) kEQPresence);
    set->getParamValue (equalizerBandParam (1, kEQFieldFreq))->setValue (kBandFrequency);
    set->getParamValue (equalizerBandParam (1, kEQFieldBoost))->setValue (6.0);
    set->getParamValue (equalizerBandParam (1, kEQFieldQ))->setValue (1.0);
    set->getParamValue (kEQParamBypass)->setValue (0);
    // The write reaches the processor through the message loop, so the test waits for the
    // processor's own state and not for the stored value.
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil ([&] { return ! eq->isBypassed(); }, 20000));
    pump (100);

    // What the band's design promises at the two frequencies.
    EQSectionRecord records[kEQSectionsPerBand];
    ASSERT_TRUE (eq->getBandCoefficients (1, records));
    // The design is evaluated at a fraction of the sample rate: 1000 / 44100 is about 0.0227.
    // These figures, not a round 6 dB, are what the recording is measured against.
    const double atBandDb = 20.0 * std::log10 (eqBandMagnitude (records, kBandFrequency / kRate));
    const double farDb = 20.0 * std::log10 (eqBandMagnitude (records, kFarFrequency / kRate));
    ASSERT_NEAR (atBandDb, 6.0, 0.05);

    // Let the band glide to its settings, then record.
    pump (200);
    // 2^19 frames are about 11.9 s of sound, which the device at 50 times speed delivers in
    // roughly a quarter of a second.
    VirtualOutputRecorder::start (2, 1 << 19);
    ASSERT_TRUE (TestEnvironment::runMessageLoopUntil (
        [] { return VirtualOutputRecorder::getNumFramesRecorded() >= (1 << 19); }, 20000));
    VirtualOutputRecorder::stop();

    const auto out = VirtualOutputRecorder::getRecording();
    const int frames = (int) kRate; // a whole number of periods of both tones
    // Takes the last second of the recording, furthest from anything still settling at its start.
    const int start = out.getNumSamples() - frames;
    const double inputRms = kInputAmplitude / std::sqrt (2.0);

    // The reference is the input's RMS, 0.25 / √2 or about 0.177, so this also requires the rest
    // of the chain to pass the signal at unity gain.
    EXPECT_NEAR (20.0 * std::log10 (rms (out, 0, start, frames) / inputRms), atBandDb, 0.1);
    EXPECT_NEAR (20.0 * std::log10 (rms (out, 1, start, frames) / inputRms), farDb, 0.1);
    // The far tone must hardly move, which tells a band at 1 kHz from a plain gain over all
    // frequencies.
    EXPECT_LT (farDb, 1.0);

    // The output stage's meters, read on its timer, see the raised tone: about
    // twice the input's peak.
    ASSERT_TRUE (outputStage->getChannelLevel (0).has_value());
    EXPECT_TRUE (TestEnvironment::runMessageLoopUntil (
        [&] { return std::abs (outputStage->getChannelLevel (0)->level - 2.0f * kInputAmplitude) < 0.03f; }, 3000));
    // A peak near 0.5 reads about -6 dB, while the unboosted 0.25 would read about -12 and fail.
    EXPECT_GT ((double) outputStage->getParamSet()->getParamValue (kMeterParamMeter1)->getValue(), -7.0);
}
