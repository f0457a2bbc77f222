/*
 * Exercises the virtual audio device through its pace, blocking stop, recording, input and
 * refusals, then the manager's fallback to it and some ALSA helpers. The streaming tests open a
 * device, start a callback that the device runs on its own thread, and poll atomics from the test
 * thread until enough blocks have passed. Device descriptions, speed factor, open count, input
 * source and recorder are reached through static calls and so shared between tests, which is why
 * the fixture resets them and why tests set them before creating a device.
 */
#include "platform/AlsaDevices.h"
#include "platform/AlsaVolume.h"
#include "platform/PlatformAudioDevices.h"
#include "platform/VirtualAudioIODeviceType.h"
#include "platform/VirtualOutputRecorder.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace
{
// Writes a running ramp (frame index / 1e6, negated on the second channel) and
// counts its blocks.
class RampCallback : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // The recording test repeats this same float arithmetic, which is what lets it compare
            // samples for exact equality.
            const auto v = (float) (m_frame + i) * 1.0e-6f;

            for (int ch = 0; ch < numOutputs; ++ch)
                outputs[ch][i] = ch == 0 ? v : -v;
        }

        // Carries the ramp on from block to block. No start resets it, so the ramp also continues
        // over a stop and reopen.
        m_frame += numSamples;
        ++blocks;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        rateAtStart = device->getCurrentSampleRate();
        ++starts;
    }

    void audioDeviceStopped() override { ++stops; }

    // The counters are atomic because the device's thread raises them while the test thread polls.
    std::atomic<int> blocks { 0 };
    std::atomic<int> starts { 0 };
    std::atomic<int> stops { 0 };
    double rateAtStart = 0.0;

private:
    juce::int64 m_frame = 0;
};

class VirtualAudioIODeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VirtualAudioIODeviceType::restoreDefaultDevices();
        VirtualAudioIODeviceType::setSpeedFactor (1.0);
        VirtualAudioIODeviceType::resetOpenCount();
    }

    void TearDown() override
    {
        // Stopped here as well, so that a test that ends early on a failed assertion leaves no
        // recording running for the next one.
        VirtualOutputRecorder::stop();
        VirtualAudioIODeviceType::restoreDefaultDevices();
        VirtualAudioIODeviceType::setSpeedFactor (1.0);
        VirtualAudioIODeviceType::setInputSource (nullptr);
    }

    static std::unique_ptr<juce::AudioIODevice> createDevice (const juce::String& name = "Virtual Output")
    {
        // The type object is gone when this returns, so the device has to work without it. JUCE
        // expects a scan before a type is asked for a device; a name not in the list gives null.
        VirtualAudioIODeviceType type;
        type.scanForDevices();
        return std::unique_ptr<juce::AudioIODevice> (type.createDevice (name, {}));
    }

    static juce::BigInteger channels (int count)
    {
        juce::BigInteger bits;
        // Sets bits 0 to count - 1, so channels (2) is binary 11, the first two channels.
        bits.setRange (0, count, true);
        return bits;
    }

    static bool waitFor (const std::function<bool()>& done, int timeoutMs)
    {
        // The condition is tested before the clock, so one that already holds succeeds whatever
        // the timeout. Otherwise it is polled every 2 ms until the time is up.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (2);
        }

        return true;
    }
};
} // namespace

TEST_F (VirtualAudioIODeviceTest, DefaultDeviceOffersTheStandardRatesFrom44100To384000)
{
    auto device = createDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "Virtual Output");
    EXPECT_EQ (device->getAvailableSampleRates(),
               juce::Array<double> ({ 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 }));
    EXPECT_EQ (device->getOutputChannelNames().size(), 2);
    EXPECT_TRUE (device->getInputChannelNames().isEmpty());
}

TEST_F (VirtualAudioIODeviceTest, RunsTheCallbackAtTheRealTimePaceOfItsRateAndBlockSize)
{
    auto device = createDevice();
    // JUCE's open returns an error text, so an empty string means success.
    ASSERT_TRUE (device->open ({}, channels (2), 48000.0, 480).isEmpty());
    RampCallback callback;
    // Read before the start, and again after the stop, so the measured time is never shorter than
    // the time the device ran. A shorter figure could fail the upper bound wrongly.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    device->start (&callback);
    EXPECT_TRUE (waitFor ([&] { return callback.blocks.load() >= 100; }, 30000));
    device->stop();
    const auto ranMs = juce::Time::getMillisecondCounterHiRes() - started;

    // Blocks of 10 ms. A loaded machine can only slow the device down, so the
    // check is that it never runs ahead of real time: no more blocks than the
    // time it ran holds, and one block of room.
    EXPECT_GE (callback.blocks.load(), 100);
    // 480 frames at 48000 Hz last 10 ms, so a run of 1200 ms allows at most 121 blocks.
    EXPECT_LE (callback.blocks.load(), ranMs / 10.0 + 1.0) << "in " << ranMs << " ms";
    EXPECT_EQ (callback.starts.load(), 1);
    EXPECT_EQ (callback.stops.load(), 1);
    EXPECT_EQ (callback.rateAtStart, 48000.0);
}

TEST_F (VirtualAudioIODeviceTest, FastModeRunsFasterThanRealTime)
{
    VirtualAudioIODeviceType::setSpeedFactor (20.0);
    auto device = createDevice();
    ASSERT_TRUE (device->open ({}, channels (2), 48000.0, 480).isEmpty());
    RampCallback callback;
    device->start (&callback);

    // 3000 blocks are 30 s of audio: at real-time pace the wait would give up
    // long before they arrive; at 20 times the pace they take a second and a
    // half, which leaves a loaded machine sixteen times that.
    EXPECT_TRUE (waitFor ([&] { return callback.blocks.load() >= 3000; }, 25000));
    device->stop();
}

TEST_F (VirtualAudioIODeviceTest, AStopWaitsForABlockThatTakesLongAndSaysSoInsteadOfKillingItsThread)
{
    // A callback that has not returned (a starved machine, a callback waiting on
    // something) is waited for past any short bound: a thread cancelled inside
    // the callback takes the whole program down. The block returns only once the
    // stop has said in the log that it is waiting, whatever the machine's pace.
    struct SlowCallback : RampCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const* outs, int numOuts,
                                               int numSamples, const juce::AudioIODeviceCallbackContext& context) override
        {
            // The ramp is written and the block counted before the hold, so the count read during
            // the wait already includes the held block.
            RampCallback::audioDeviceIOCallbackWithContext (ins, numIns, outs, numOuts, numSamples, context);
            inBlock = true;
            // The bound of 60 s lets the device's thread come free even if the test gives up
            // before signalling.
            release.wait (60000);
            inBlock = false;
        }

        std::atomic<bool> inBlock { false };
        // Manual reset: once signalled it stays signalled, so the blocks after the restart pass
        // straight through instead of each waiting again.
        juce::WaitableEvent release { true };
    };

    auto device = createDevice();
    ASSERT_TRUE (device->open ({}, channels (2), 48000.0, 480).isEmpty());
    SlowCallback callback;
    device->start (&callback);
    ASSERT_TRUE (waitFor ([&] { return callback.inBlock.load(); }, 20000));

    const auto log = TestEnvironment::home().getChildFile ("stop-stderr.txt");
    // The capture begins before the stop, so the waiting message cannot be missed.
    StderrCapture capture (log);
    // The stop needs a thread of its own, since it blocks until this thread signals the release.
    auto stopped = std::async (std::launch::async, [&] { device->stop(); });
    const auto saidSo = waitFor ([&] { return log.loadFileAsString().contains ("has not returned"); }, 20000);
    const auto blocks = callback.blocks.load();
    // A wait of zero only asks whether the stop has finished. It must not have, as the callback is
    // still held.
    EXPECT_EQ (stopped.wait_for (std::chrono::seconds (0)), std::future_status::timeout) << "the stop did not wait";
    callback.release.signal();
    ASSERT_EQ (stopped.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    const auto text = capture.finish();

    EXPECT_TRUE (saidSo) << text;
    EXPECT_FALSE (text.contains ("killing thread")) << text;
    EXPECT_FALSE (text.contains ("left to end on its own")) << text;
    EXPECT_EQ (callback.stops.load(), 1);
    EXPECT_FALSE (callback.inBlock.load());
    // The held block was counted earlier, so any higher number means the callback was entered
    // again after the release.
    EXPECT_EQ (callback.blocks.load(), blocks) << "a block ran after the stop";

    // The device starts again as usual.
    callback.blocks = 0;
    device->start (&callback);
    EXPECT_TRUE (waitFor ([&] { return callback.blocks.load() >= 3; }, 20000));
    device->stop();
    // Counts both runs: one stop from the held block, one from the restart.
    EXPECT_EQ (callback.stops.load(), 2);
}

TEST_F (VirtualAudioIODeviceTest, RecordsExactlyWhatTheCallbackWroteAcrossARestart)
{
    VirtualAudioIODeviceType::setSpeedFactor (50.0);
    VirtualOutputRecorder::start (2, 1 << 20);
    auto device = createDevice();
    RampCallback callback;

    ASSERT_TRUE (device->open ({}, channels (2), 44100.0, 256).isEmpty());
    device->start (&callback);
    ASSERT_TRUE (waitFor ([] { return VirtualOutputRecorder::getNumFramesRecorded() >= 5000; }, 20000));
    // Closing before the count is read makes firstRun final; while the device runs, more frames
    // could still arrive.
    device->close();
    const auto firstRun = VirtualOutputRecorder::getNumFramesRecorded();

    ASSERT_TRUE (device->open ({}, channels (2), 96000.0, 256).isEmpty());
    device->start (&callback);
    // Counts on from firstRun, because the recording goes on through the reopen and is not started
    // afresh.
    ASSERT_TRUE (waitFor ([&] { return VirtualOutputRecorder::getNumFramesRecorded() >= firstRun + 5000; }, 20000));
    device->close();
    VirtualOutputRecorder::stop();

    const auto recording = VirtualOutputRecorder::getRecording();
    ASSERT_GE (recording.getNumSamples(), firstRun + 5000);

    // Frame i must hold i / 1e6 over the whole length, the join included. With blocks of 256
    // frames, a block lost at the restart would put every later sample 256 steps ahead, and a
    // repeated one would put it behind.
    for (int i = 0; i < recording.getNumSamples(); ++i)
    {
        ASSERT_EQ (recording.getSample (0, i), (float) i * 1.0e-6f) << "frame " << i;
        ASSERT_EQ (recording.getSample (1, i), -(float) i * 1.0e-6f) << "frame " << i;
    }

    const auto segments = VirtualOutputRecorder::getSegments();
    ASSERT_EQ (segments.size(), 2u);
    EXPECT_EQ (segments[0].firstFrame, 0);
    EXPECT_EQ (segments[0].sampleRate, 44100.0);
    // The second segment starts at the exact frame where the first run ended, which ties each part
    // of the recording to its own rate.
    EXPECT_EQ (segments[1].firstFrame, firstRun);
    EXPECT_EQ (segments[1].sampleRate, 96000.0);
}

TEST_F (VirtualAudioIODeviceTest, CountsEveryOpenAndRefusesWhatItDoesNotOffer)
{
    VirtualDeviceDescription limited;
    limited.name = "Limited";
    limited.sampleRates = { 44100.0, 48000.0 };
    VirtualDeviceDescription broken;
    broken.name = "Broken";
    broken.opens = false;
    VirtualAudioIODeviceType::setDeviceDescriptions ({ limited, broken });

    auto device = createDevice ("Limited");
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->open ({}, channels (2), 48000.0, 512).isEmpty());
    // Opened again without a close in between; this counts as a second open.
    EXPECT_TRUE (device->open ({}, channels (2), 44100.0, 512).isEmpty());
    EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), 2);

    EXPECT_FALSE (device->open ({}, channels (2), 96000.0, 512).isEmpty());
    // The device was open at 44100 before this refused request, so a failed open must leave it
    // closed rather than running at the old rate.
    EXPECT_FALSE (device->isOpen());
    // A device that cannot open is still listed and created; the failure shows only in the open.
    EXPECT_FALSE (createDevice ("Broken")->open ({}, channels (2), 44100.0, 512).isEmpty());
    // Still two, as refused opens are not counted.
    EXPECT_EQ (VirtualAudioIODeviceType::getOpenCount(), 2);
    EXPECT_EQ (createDevice ("Missing"), nullptr);
}

TEST_F (VirtualAudioIODeviceTest, InputChannelsCarryTheInputSource)
{
    // The name is left at its default, which createDevice() asks for.
    VirtualDeviceDescription withInput;
    withInput.inputChannelNames = { "In 1", "In 2" };
    VirtualAudioIODeviceType::setDeviceDescriptions ({ withInput });
    // Each sample encodes its own position and channel: frame 10 of the second channel is 10.5.
    // Swapped channels or a shifted position would show in the values.
    VirtualAudioIODeviceType::setInputSource ([] (float* const* chans, int numChans, int numFrames, juce::int64 pos) {
        for (int ch = 0; ch < numChans; ++ch)
            for (int i = 0; i < numFrames; ++i)
                chans[ch][i] = (float) (pos + i) + (float) ch * 0.5f;
    });

    struct Capture : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const*, int, int n,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            // Only the first block with two inputs is kept; later ones would overwrite values the
            // test thread may be reading.
            if (done.load() || numIns != 2)
                return;

            first[0] = ins[0][0];
            first[1] = ins[1][0];
            last = ins[0][n - 1];
            // Set last, so that a test thread that sees it true also sees the plain floats written
            // before it.
            done = true;
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        float first[2] {};
        float last = 0.0f;
        std::atomic<bool> done { false };
    } capture;

    auto device = createDevice();
    ASSERT_TRUE (device->open (channels (2), channels (2), 44100.0, 64).isEmpty());
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 2);
    device->start (&capture);
    ASSERT_TRUE (waitFor ([&] { return capture.done.load(); }, 20000));
    device->close();

    EXPECT_EQ (capture.first[0], 0.0f);
    EXPECT_EQ (capture.first[1], 0.5f);
    // The first block covers positions 0 to 63, so its last sample on the first channel is 63.
    EXPECT_EQ (capture.last, 63.0f);
}

TEST_F (VirtualAudioIODeviceTest, DeviceManagerOffersAlsaExclusiveJackAndVirtualOutput)
{
    PlatformAudioDeviceManager manager;
    juce::StringArray names;

    for (auto* type : manager.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    EXPECT_EQ (names, juce::StringArray ({ "ALSA", "ALSA (Exclusive Mode)", "JACK", "Virtual Output" }));
}

TEST_F (VirtualAudioIODeviceTest, WithoutAUsableDeviceTheManagerFallsBackToVirtualOutputAndSaysSoOnce)
{
    VirtualDeviceDescription broken;
    broken.name = "Broken";
    broken.opens = false;
    // The broken device comes first, which makes it the default that the manager tries; the
    // working one behind it is what the fallback has to find.
    VirtualAudioIODeviceType::setDeviceDescriptions ({ broken, VirtualDeviceDescription {} });

    PlatformAudioDeviceManager manager;
    // The first call builds the manager's list of device types, in which the next line looks up
    // the name.
    manager.getAvailableDeviceTypes();
    manager.setCurrentAudioDeviceType ("Virtual Output", false); // opens "Broken", the default, and fails
    ASSERT_EQ (manager.getCurrentAudioDevice(), nullptr);

    // Begins after the failed open, so that only output from the fallback calls is compared.
    StderrCapture capture (TestEnvironment::home().getChildFile ("stderr.txt"));
    const auto first = fallBackToVirtualOutput (manager, 2);
    // Takes the device away again, so the second fallback has real work to do: it must succeed but
    // stay silent.
    manager.closeAudioDevice();
    const auto second = fallBackToVirtualOutput (manager, 2);
    const auto log = capture.finish();

    EXPECT_TRUE (first);
    EXPECT_TRUE (second);
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager.getCurrentAudioDevice()->getName(), "Virtual Output");
    EXPECT_EQ (manager.getCurrentAudioDevice()->getActiveOutputChannels().countNumberOfSetBits(), 2);
    // Compared as a whole, so a second copy of the message would fail.
    EXPECT_EQ (log, "Orvane: No usable audio device; playing to \"Virtual Output\".\n");
    manager.closeAudioDevice();
}

TEST_F (VirtualAudioIODeviceTest, MixerNameFollowsTheCardOfTheAlsaDevice)
{
    // The card is taken from either spelling, CARD=PCH or the bare number in hw:1,0, and the
    // device number is dropped. Names without a card use the default mixer.
    const struct
    {
        const char* pcm;
        const char* mixer;
    } cases[] = { { "hw:CARD=PCH,DEV=0", "hw:PCH" },
                  { "front:CARD=Red,DEV=0", "hw:Red" },
                  { "hw:1,0", "hw:1" },
                  { "default", "default" },
                  { "pulse", "default" } };

    for (const auto& c : cases)
        EXPECT_EQ (getAlsaMixerNameForPcm (c.pcm), c.mixer) << c.pcm;
}

TEST_F (VirtualAudioIODeviceTest, CardWithoutMixerReportsVolumeNotSupported)
{
    EXPECT_FALSE (AlsaVolume::isSupported ("hw:NoSuchCard"));
    // An unreadable level is no value at all, which keeps it apart from a real level of zero.
    EXPECT_FALSE (AlsaVolume::getLevel ("hw:NoSuchCard").has_value());
    EXPECT_FALSE (AlsaVolume::setLevel ("hw:NoSuchCard", 0.5f));
    // The virtual device has no ALSA counterpart, so the lookup finds no name for it.
    EXPECT_EQ (findAlsaPcmForDeviceName ("Virtual Output"), "");
}
