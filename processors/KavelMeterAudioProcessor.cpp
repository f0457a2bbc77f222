// The output stage: which path a block takes, the followed values of the file
// player and the equaliser, and the meter readings.
#include "processors/KavelMeterAudioProcessor.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "audio/dsp/KavelMeter.h"
#include "audio/dsp/KavelPCM.h"
#include "engine/CDeviceManager.h"
#include "processors/KavelMeterAudioProcessorEditor.h"

#include <cmath>

namespace
{
// One unit of "Gain" is 1.44 dB: 10^(0.072 G).
constexpr double kGainExponent = 0.072;
// The bottom of the "Gain" scale as the device volume sees it. Its negative doubles as the span
// that gainToDeviceVolume divides by, so the two ends of the scale map to 0 and 1.
constexpr double kGainFloor = -144.0;

// A missing set or a missing value reads as 0.0, which callers cannot tell from a stored 0.
double readDouble (CParamSet* set, int id)
{
    auto* value = set != nullptr ? set->getParamValue ((unsigned int) id) : nullptr;
    return value != nullptr ? (double) value->getValueFromAnyThread() : 0.0;
}
} // namespace

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

KavelMeterAudioProcessor::KavelMeterAudioProcessor()
    : systemVolume ([] (float level) { return setSystemVolume (level); })
{
    // A virtual call made in a constructor resolves to this class's own createParameters. It comes
    // before the timer starts because updateMeters uses the parameter set without checking it.
    createParameters();
    startTimer (kMeterIntervalMs);
}

KavelMeterAudioProcessor::~KavelMeterAudioProcessor()
{
    // The timer callback reads the kernels and channel records that are cleared below, so it has
    // to stop first.
    stopTimer();

    if (auto* set = getParamSet())
    {
        set->getParamValue (kMeterParamGain)->removeListener (this);
        set->getParamValue (kMeterParamGainBypass)->removeListener (this);
    }

    // These views share their sources with values of other sets, which may live on after this
    // object, so the listener is taken off them explicitly.
    equaliserBypassValue.removeListener (this);
    filePlayerDsdValue.removeListener (this);
    filePlayerBypassModeValue.removeListener (this);

    const std::lock_guard<std::mutex> lock (kernelLock);
    ditherKernels.clear();
    meterKernels.clear();
    channelLevels.clear();
}

CKavelError KavelMeterAudioProcessor::createParameters()
{
    auto result = createParamSetFromTable (kMeterParams, CParamSet::TableRange::without);
    auto* set = getParamSet();
    set->setProcessorName ({});

    // Registered after the set's own listener: the framework calls the listener
    // registered last first.
    set->addValueListener (kMeterParamGainBypass, this);
    // valueChanged has no branch for "Gain"; this registration makes a gain change reach the
    // evaluateRequantise call at its end.
    set->addValueListener (kMeterParamGain, this);
    return result;
}

void KavelMeterAudioProcessor::setSystemVolumeFunction (SystemVolumeFunction function)
{
    // Null puts the device layer's call back rather than leaving an empty function behind.
    systemVolume = function != nullptr ? std::move (function)
                                       : SystemVolumeFunction ([] (float level) { return setSystemVolume (level); });
}

double KavelMeterAudioProcessor::gainToLinear (double gainValue) noexcept
{
    // A value of 0 gives exactly 1.0, which the tests against 1.0 elsewhere depend on. A value of
    // -10 gives 10^-0.72, about 0.19 or -14.4 dB. Positive values are capped at 1.0, so this stage
    // does not amplify.
    return juce::jmin (std::pow (10.0, kGainExponent * gainValue), 1.0);
}

double KavelMeterAudioProcessor::gainToDeviceVolume (double gainValue) noexcept
{
    // The clamp has to come before the fourth power, which would turn a negative fraction
    // positive: -288 would give a fraction of -1 and so full volume. Within the scale, -144 gives
    // 0, -72 gives 0.5^4 = 0.0625 and 0 gives 1.
    const double fraction = (juce::jlimit (kGainFloor, 0.0, gainValue) - kGainFloor) / -kGainFloor;
    return fraction * fraction * fraction * fraction;
}

//==============================================================================
void KavelMeterAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    auto* set = getParamSet();
    const auto bitDepth = (float) readDouble (set, kMeterParamBitDepth);
    const auto ditherTypeValue = (float) readDouble (set, kMeterParamDitherType);
    const auto ditherFrequency = (float) readDouble (set, kMeterParamDitherFrequency);
    const auto ditherRelease = (float) readDouble (set, kMeterParamDitherRelease);
    ditherType.store ((int) ditherTypeValue, std::memory_order_relaxed);

    // Keeps the meter timer, setKernelParameter and getChannelLevel out while the vectors are
    // rebuilt. The audio thread takes no lock and relies on not running during preparation.
    const std::lock_guard<std::mutex> lock (kernelLock);
    channelLevels.clear();
    ditherKernels.clear();
    meterKernels.clear();
    // The three vectors end up with exactly this many entries, one per input channel; runKernels
    // indexes the kernels on the strength of it.
    numPreparedChannels = getTotalNumInputChannels();

    for (int c = 0; c < numPreparedChannels; ++c)
    {
        channelLevels.push_back (std::make_unique<ChannelLevel>());

        // The kernels' noise shaping, dither release and meter ballistics all
        // depend on the rate, so they run at the real one.
        auto pcm = std::make_unique<KavelPCM>();
        pcm->setSampleRate ((float) newSampleRate);
        // Both settings stay fixed for the kernel's life. The listening gain is applied in
        // processBlock, and whether a block is requantised is decided by running the kernel or
        // skipping it.
        const float unityGain = 0.0f, requantise = 1.0f;
        pcm->setParameter (KavelPCM::kParamDitherType, &ditherTypeValue);
        pcm->setParameter (KavelPCM::kParamNoiseShapingFrequency, &ditherFrequency);
        pcm->setParameter (KavelPCM::kParamReleaseTime, &ditherRelease);
        pcm->setParameter (KavelPCM::kParamWordLength, &bitDepth);
        pcm->setParameter (KavelPCM::kParamGain, &unityGain);
        pcm->setParameter (KavelPCM::kParamRequantise, &requantise);
        ditherKernels.push_back (std::move (pcm));

        auto meter = std::make_unique<KavelMeter>();
        meter->setSampleRate ((float) newSampleRate);
        meterKernels.push_back (std::move (meter));
    }

    // New kernels start afresh anyway.
    resetsDone = resetRequests.load (std::memory_order_acquire);
}

void KavelMeterAudioProcessor::runKernels (juce::AudioBuffer<float>& buffer, int numChannels, bool requantise) noexcept
{
    // The smallest of the three counts keeps both the kernel vectors and the buffer in range: two
    // prepared channels and a one-channel buffer give one pass.
    const int limit = juce::jmin (numChannels, numPreparedChannels, buffer.getNumChannels());
    const int numFrames = buffer.getNumSamples();

    for (int c = 0; c < limit; ++c)
    {
        auto* samples = buffer.getWritePointer (c);

        // Works in place. Skipping the kernel leaves the samples bit for bit as they came in.
        if (requantise)
            ditherKernels[(size_t) c]->process (samples, samples, numFrames);

        // Comes after the dither kernel, and after any gain from processBlock, so the reading
        // describes the samples as they leave the stage.
        meterKernels[(size_t) c]->process (samples, nullptr, numFrames);
    }
}

void KavelMeterAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Without kernels, that is before prepareToPlay or when it found no input channels, the block
    // passes through unchanged.
    if (ditherKernels.empty())
        return;

    // The counter is compared for inequality, so several requests between two blocks cost one
    // reset and a wrap-around does no harm. The check stands before the mute and DSD returns, so a
    // request is served on those paths too.
    const unsigned requests = resetRequests.load (std::memory_order_acquire);

    if (requests != resetsDone)
    {
        for (auto& kernel : ditherKernels)
            kernel->reset();

        for (auto& kernel : meterKernels)
            kernel->reset();

        // Stores the count loaded above, not a fresh one: a request that arrives during the resets
        // still differs at the next block and is served then.
        resetsDone = requests;
    }

    const int numInputs = getTotalNumInputChannels();

    // Mute wins on every path, the device's own volume included.
    if (muted.load (std::memory_order_relaxed))
    {
        // The meter kernels are skipped as well, so a muted block adds nothing to their readings.
        buffer.clear();
        return;
    }

    // DSD over PCM frames carry DSD data: any change to them is noise.
    if (dsdOverPcm.load (std::memory_order_relaxed))
        return;

    const bool upsampling = ! upsamplingOff.load (std::memory_order_relaxed);

    // The device sets the level, or the user asked for untouched samples: no
    // gain, and the kernels only where up-sampling has left more bits than the
    // device takes.
    if (CAppSettings::getDeviceVolumeForAudio() || bypassMode.load (std::memory_order_relaxed))
    {
        // The meters run here whatever the flag says: without up-sampling the samples are measured
        // but not altered.
        runKernels (buffer, numInputs, upsampling);
        return;
    }

    if (numInputs > numPreparedChannels)
        return;

    // Loaded once per block, because the message thread may change it meanwhile; the channels and
    // the requantise decision below must agree on one value.
    const double g = gain.load (std::memory_order_relaxed);
    const int numFrames = buffer.getNumSamples();

    // An exact comparison is enough, since gainToLinear returns exactly 1.0 at the top of the
    // scale. At unity the samples are not even multiplied.
    if (g != 1.0)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.applyGain (c, 0, numFrames, (float) g);

    // The gain is tested here as well as in evaluateRequantise because the gain and the flag are
    // stored one after the other. A block that falls between the two stores would otherwise apply
    // the new gain with the old flag.
    runKernels (buffer, numInputs, requantiseAlways.load (std::memory_order_relaxed) || upsampling || g != 1.0);

    // Output channels without an input may hold leftovers in a JUCE buffer. With one input and two
    // outputs, channel 1 is silenced here.
    for (int c = numInputs; c < getTotalNumOutputChannels() && c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numFrames);
}

//==============================================================================
void KavelMeterAudioProcessor::setKernelParameter (int kernelParameter, float value)
{
    // Keeps prepareToPlay from replacing the kernels during the loop. Before preparation the loop
    // has nothing to do, and no setting is lost, because prepareToPlay reads the values from the
    // set itself.
    const std::lock_guard<std::mutex> lock (kernelLock);

    for (auto& kernel : ditherKernels)
        kernel->setParameter (kernelParameter, &value);
}

void KavelMeterAudioProcessor::parameterChanged (int id, juce::Value&)
{
    auto* set = getParamSet();
    // The value is read back from the set by id; the Value passed in is not used.
    const double v = readDouble (set, id);

    switch (id)
    {
        case kMeterParamGain:
            if (CAppSettings::getInstance()->getDeviceVolume())
            {
                // The software gain keeps its last value in this mode, and the new setting goes to
                // the device alone. A "Gain" of -72 sends 0.0625.
                if (systemVolume != nullptr)
                    systemVolume ((float) gainToDeviceVolume (v));
            }
            else
            {
                gain.store (gainToLinear (v), std::memory_order_relaxed);
            }

            // The value listener ran before this, with the gain before the change.
            evaluateRequantise();
            break;

        case kMeterParamDitherType:
            setKernelParameter (KavelPCM::kParamDitherType, (float) v);
            ditherType.store ((int) v, std::memory_order_relaxed);

            // evaluateRequantise also arrives at true for a nonzero dither type with a gain
            // applied, muted or not, so the flag can be raised here directly.
            if ((int) v != 0 && gain.load (std::memory_order_relaxed) != 1.0)
                requantiseAlways.store (true, std::memory_order_relaxed);
            break;

        case kMeterParamDitherFrequency:
            setKernelParameter (KavelPCM::kParamNoiseShapingFrequency, (float) v);
            break;

        case kMeterParamDitherRelease:
            setKernelParameter (KavelPCM::kParamReleaseTime, (float) v);
            break;

        case kMeterParamBitDepth:
            setKernelParameter (KavelPCM::kParamWordLength, (float) v);
            break;

        default:
            break;
    }

    // Sent for ids without a case too, so listeners hear of every parameter change that arrives
    // here. JUCE delivers the message later, on the message thread.
    sendChangeMessage();
}

void KavelMeterAudioProcessor::valueChanged (juce::Value& v)
{
    auto* set = getParamSet();

    // JUCE hands listeners a copy of the Value, so branches are chosen by shared source and not by
    // address. The pointer test rules out a view that follows nothing.
    if (equaliserParams != nullptr && v.refersToSameSourceAs (equaliserBypassValue))
    {
        // In bypass mode a change of the equaliser's Bypass is not copied, and the flag keeps what
        // it held.
        if (! bypassMode.load (std::memory_order_relaxed))
            equaliserBypassed.store ((bool) equaliserBypassValue.getValue(), std::memory_order_relaxed);
    }
    else if (v.refersToSameSourceAs (set->getParamValue (kMeterParamGainBypass)->getValueObject()))
    {
        muted.store ((bool) v.getValue(), std::memory_order_relaxed);
    }

    if (filePlayerParams != nullptr && v.refersToSameSourceAs (filePlayerBypassModeValue))
    {
        bypassMode.store ((int) filePlayerBypassModeValue.getValue() != 0, std::memory_order_relaxed);
        // Up-sampling has no listener of its own; its value is picked up here, whenever the bypass
        // mode changes.
        const int upsampling = (int) filePlayerUpsamplingValue.getValue();
        upsamplingOff.store (upsampling == 0, std::memory_order_relaxed);

        // While up-sampling, bypass mode also bypasses the equaliser, and leaving
        // it gives the equaliser back the Bypass it had.
        if (equaliserParams != nullptr)
        {
            if (upsampling != 0)
            {
                equaliserBypassed.store ((bool) equaliserBypassValue.getValue(), std::memory_order_relaxed);
                equaliserBypassValue = upsampling;
            }
            else
            {
                equaliserBypassValue = equaliserBypassed.load (std::memory_order_relaxed);
            }
        }
    }

    if (filePlayerParams != nullptr && v.refersToSameSourceAs (filePlayerDsdValue))
    {
        dsdOverPcm.store ((int) filePlayerDsdValue.getValue() != 0, std::memory_order_relaxed);
        // The dither generators and noise shapers start afresh with the new kind
        // of data.
        resetRequests.fetch_add (1, std::memory_order_acq_rel);
    }

    // Runs for every notification, after the flags above are stored, since it works from those
    // flags.
    evaluateRequantise();
}

void KavelMeterAudioProcessor::evaluateRequantise()
{
    // The first two tests force requantising. The last two decide for an idle equaliser when the
    // output is muted, the device sets the level or the gain is unity. For example, device volume
    // on with a gain of 0.19 left over gives false for dither type 0 and true for type 1.
    const bool deviceVolume = CAppSettings::getInstance()->getDeviceVolume();
    const bool gainApplied = gain.load (std::memory_order_relaxed) != 1.0;
    bool requantise;

    if (! muted.load (std::memory_order_relaxed) && ! deviceVolume && gainApplied)
        requantise = true;
    else if (! equaliserBypassed.load (std::memory_order_relaxed))
        requantise = true;
    else if (ditherType.load (std::memory_order_relaxed) == 0)
        requantise = false;
    else
        requantise = gainApplied;

    requantiseAlways.store (requantise, std::memory_order_relaxed);
}

void KavelMeterAudioProcessor::setEqualizerParams (CParamSet* equaliser)
{
    // The listener comes off first because JUCE's referTo notifies the listeners of the view it
    // redirects. Switching sets therefore does not run valueChanged, and the stored flag stands
    // until the new Bypass changes.
    equaliserBypassValue.removeListener (this);
    equaliserParams = equaliser;
    auto* bypass = equaliser != nullptr ? equaliser->getParamValue (kEqualizerParamBypass) : nullptr;
    // Without a set, or without that value in it, the view is pointed at a blank value of its own
    // and lets go of the old source.
    equaliserBypassValue.referTo (bypass != nullptr ? bypass->getValueObject() : juce::Value());

    if (bypass != nullptr)
        equaliserBypassValue.addListener (this);
}

void KavelMeterAudioProcessor::setFilePlayerParams (CParamSet* filePlayer)
{
    filePlayerDsdValue.removeListener (this);
    filePlayerBypassModeValue.removeListener (this);
    filePlayerParams = filePlayer;

    // Points a view at one value of the new set, or at a blank one, and answers whether there is
    // something to listen to.
    const auto follow = [filePlayer] (juce::Value& view, int id)
    {
        auto* value = filePlayer != nullptr ? filePlayer->getParamValue ((unsigned int) id) : nullptr;
        view.referTo (value != nullptr ? value->getValueObject() : juce::Value());
        return value != nullptr;
    };

    // The answer is ignored because this value is read on demand. It is redirected before the
    // bypass mode listener goes on, since that listener's handler reads it.
    follow (filePlayerUpsamplingValue, kFilePlayerParamUpsampling);

    if (follow (filePlayerDsdValue, kFilePlayerParamDsdOverPcm))
        filePlayerDsdValue.addListener (this);

    if (follow (filePlayerBypassModeValue, kFilePlayerParamBypassMode))
        filePlayerBypassModeValue.addListener (this);
}

//==============================================================================
void KavelMeterAudioProcessor::updateMeters()
{
    double meterDb[2] = { kMeterFloorDb, kMeterFloorDb };
    int numMeters = 0;

    {
        const std::lock_guard<std::mutex> lock (kernelLock);

        for (size_t c = 0; c < meterKernels.size() && c < channelLevels.size(); ++c)
        {
            KavelMeter::Reading reading {};
            meterKernels[c]->getParameter (0, &reading);

            // No signal since the last reading reads minus infinity.
            const double peakDb = std::isfinite (reading.peakDb) ? juce::jmax ((double) reading.peakDb, kMeterFloorDb)
                                                                 : kMeterFloorDb;
            const double powerDb = std::isfinite (reading.powerDb) ? juce::jmax ((double) reading.powerDb, kMeterFloorDb)
                                                                   : kMeterFloorDb;
            auto& level = *channelLevels[c];
            // The floor becomes exactly 0 instead of 10^-7.2. A peak of about -6.02 dB gives 0.5,
            // and peaks above full scale stay above 1.0 here.
            level.level.store (peakDb > kMeterFloorDb ? (float) std::pow (10.0, peakDb / 20.0) : 0.0f,
                               std::memory_order_relaxed);
            level.peakDb.store ((float) peakDb, std::memory_order_relaxed);
            level.powerDb.store ((float) powerDb, std::memory_order_relaxed);
            level.overs.store (reading.overs, std::memory_order_relaxed);

            if (c < 2)
            {
                // The two meter parameters stop at 0 dB, while the channel record keeps the
                // uncapped peak.
                meterDb[c] = juce::jmin (peakDb, 0.0);
                // A mono stage leaves this at 1, so "Meter 2" is not written.
                numMeters = (int) c + 1;
            }
        }
    }

    // The parameters are written after the lock is released. kernelLock is not recursive, so a
    // listener calling getChannelLevel from inside setValue would otherwise block on it.
    auto* set = getParamSet();

    for (int c = 0; c < numMeters; ++c)
        set->getParamValue ((unsigned int) (kMeterParamMeter1 + c))->setValue (meterDb[c]);
}

int KavelMeterAudioProcessor::getNumPreparedChannels()
{
    const std::lock_guard<std::mutex> lock (kernelLock);
    return numPreparedChannels;
}

std::optional<KavelMeterAudioProcessor::ChannelReading> KavelMeterAudioProcessor::getChannelLevel (int channel)
{
    // updateMeters writes the records under the same lock, so the four numbers come from one
    // update.
    const std::lock_guard<std::mutex> lock (kernelLock);

    if (! juce::isPositiveAndBelow (channel, (int) channelLevels.size()))
        return std::nullopt;

    const auto& record = *channelLevels[(size_t) channel];
    return ChannelReading { record.level.load (std::memory_order_relaxed), record.peakDb.load (std::memory_order_relaxed),
                            record.powerDb.load (std::memory_order_relaxed), record.overs.load (std::memory_order_relaxed) };
}

juce::AudioProcessorEditor* KavelMeterAudioProcessor::createEditor()
{
    // The editor holds a reference to this processor and must be deleted before it.
    return new KavelMeterAudioProcessorEditor (*this);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
