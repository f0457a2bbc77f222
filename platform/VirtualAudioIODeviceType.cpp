// The "Virtual Output" device type and its self-clocked devices.
#include "platform/VirtualAudioIODeviceType.h"

#include "platform/LeftRunningThreads.h"
#include "platform/VirtualOutputRecorder.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace
{
// Process-wide configuration read by scans and opens (message thread, tests).
struct VirtualConfig
{
    // Guards every field below. Readers copy what they need while holding it, so that no source or
    // check is called under the lock.
    std::mutex lock;
    std::vector<VirtualDeviceDescription> devices { VirtualDeviceDescription {} };
    double speedFactor = 1.0;
    VirtualInputSource inputSource;
    VirtualReadyCheck readyCheck;
};

VirtualConfig& config()
{
    static VirtualConfig instance;
    return instance;
}

// Counts opens that passed their checks, over all virtual devices; closing a device does not lower
// it.
std::atomic<int> g_openCount { 0 };

// Matches within half a hertz, so that rounding in a caller's value does not matter: 44100.4 is
// taken as 44100, while 44100.5 is not.
bool rateIsOffered (const juce::Array<double>& rates, double rate)
{
    for (auto r : rates)
        if (std::abs (r - rate) < 0.5)
            return true;

    return false;
}
} // namespace

//==============================================================================
VirtualAudioIODeviceType::VirtualAudioIODeviceType (const juce::String& typeName, bool separateInputsAndOutputs)
    : juce::AudioIODeviceType (typeName), m_separateInputsAndOutputs (separateInputsAndOutputs)
{
}

VirtualAudioIODeviceType::~VirtualAudioIODeviceType() = default;

// Takes a snapshot of the configured devices. A later setDeviceDescriptions shows in the names and
// in createDevice only after the next scan.
void VirtualAudioIODeviceType::scanForDevices()
{
    m_devices = getDeviceDescriptions();
    m_scanned = true;
}

juce::StringArray VirtualAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    // With inputs and outputs shared, one name opens both sides (the device
    // manager checks the input name against this list too).
    const auto wantInputs = wantInputNames && m_separateInputsAndOutputs;
    juce::StringArray names;

    // A device without channels on the wanted side is left out, so a position in this list need
    // not be the device's position in m_devices.
    for (const auto& d : m_devices)
        if ((wantInputs ? d.inputChannelNames : d.outputChannelNames).size() > 0)
            names.add (d.name);

    return names;
}

int VirtualAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int VirtualAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // Covers null as well as a device of another type, since dynamic_cast of null gives null.
    if (dynamic_cast<VirtualAudioIODevice*> (device) == nullptr)
        return -1;

    // Looks the name up in the same filtered list the caller sees, so that the index fits
    // getDeviceNames for that side.
    return getDeviceNames (asInput).indexOf (device->getName());
}

juce::AudioIODevice* VirtualAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                             const juce::String& inputDeviceName)
{
    if (! m_scanned)
        scanForDevices();

    // The output name is tried first, and the input name counts only when the output name is empty
    // or matches no device. One device object serves both sides; the caller owns it.
    for (const auto& name : { outputDeviceName, inputDeviceName })
        if (name.isNotEmpty())
            for (const auto& d : m_devices)
                if (d.name == name)
                    return new VirtualAudioIODevice (d, getTypeName());

    return nullptr;
}

void VirtualAudioIODeviceType::setDeviceDescriptions (std::vector<VirtualDeviceDescription> descriptions)
{
    const std::lock_guard<std::mutex> lock (config().lock);
    config().devices = std::move (descriptions);
}

void VirtualAudioIODeviceType::restoreDefaultDevices()
{
    setDeviceDescriptions ({ VirtualDeviceDescription {} });
}

std::vector<VirtualDeviceDescription> VirtualAudioIODeviceType::getDeviceDescriptions()
{
    const std::lock_guard<std::mutex> lock (config().lock);
    return config().devices;
}

// Takes effect at a device's next open, because open() copies the factor. A negative factor
// becomes 0, which makes the render thread run blocks without pacing.
void VirtualAudioIODeviceType::setSpeedFactor (double factor)
{
    const std::lock_guard<std::mutex> lock (config().lock);
    config().speedFactor = juce::jmax (0.0, factor);
}

double VirtualAudioIODeviceType::getSpeedFactor()
{
    const std::lock_guard<std::mutex> lock (config().lock);
    return config().speedFactor;
}

void VirtualAudioIODeviceType::setInputSource (VirtualInputSource source)
{
    const std::lock_guard<std::mutex> lock (config().lock);
    config().inputSource = std::move (source);
}

void VirtualAudioIODeviceType::setReadyCheck (VirtualReadyCheck check)
{
    const std::lock_guard<std::mutex> lock (config().lock);
    config().readyCheck = std::move (check);
}

int VirtualAudioIODeviceType::getOpenCount()
{
    return g_openCount.load();
}

void VirtualAudioIODeviceType::resetOpenCount()
{
    g_openCount.store (0);
}

//==============================================================================
// Everything the render thread touches, made at each start and shared between
// the device and its thread.
struct VirtualAudioIODevice::RenderState
{
    // Not owned: it must stay valid until stop() has called its audioDeviceStopped, or, when the
    // thread was left running, until the block in progress returns.
    juce::AudioIODeviceCallback* callback = nullptr;
    VirtualInputSource inputSource;
    VirtualReadyCheck readyCheck;
    double sampleRate = 0.0;
    int bufferSize = 0;
    double speedFactor = 1.0;

    // Sized once in start(). The pointer lists below point into these buffers, so resizing either
    // one later would leave them dangling.
    juce::AudioBuffer<float> inputBuffer, outputBuffer;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    // Written by the render thread alone, which is why renderBlock can load and store it
    // separately; other threads may read it at any time.
    std::atomic<juce::int64> framesProcessed { 0 };

    // The render loop watches this flag and not the juce::Thread one, as it sees nothing but the
    // state.
    std::atomic<bool> shouldExit { false };
    std::mutex endLock;
    std::condition_variable endCondition;
    bool ended = false;

    void markEnded()
    {
        // The flag changes under the lock, so that a waiter cannot check it, miss the notification
        // and then sleep through to its timeout.
        const std::lock_guard<std::mutex> lock (endLock);
        ended = true;
        endCondition.notify_all();
    }

    bool waitForEnd (int timeoutMs)
    {
        std::unique_lock<std::mutex> lock (endLock);
        // The predicate handles a thread that ended before the wait began, as well as spurious
        // wake-ups. The result is false when the time runs out first.
        return endCondition.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ended; });
    }

    void renderBlock (bool firstBlock)
    {
        const auto numIns = (int) inputPointers.size();
        const auto numOuts = (int) outputPointers.size();
        const auto position = framesProcessed.load (std::memory_order_relaxed);

        // Without a source the inputs keep the silence start() put there. The position passed is
        // the frame number of the block's first sample, counted from this start.
        if (inputSource && numIns > 0)
            inputSource (inputBuffer.getArrayOfWritePointers(), numIns, bufferSize, position);

        outputBuffer.clear();

        const auto hostTimeNs = (uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
        juce::AudioIODeviceCallbackContext context;
        // The context holds only a pointer to the local value, so the time is valid just for the
        // length of the callback.
        context.hostTimeNs = &hostTimeNs;

        callback->audioDeviceIOCallbackWithContext (inputPointers.data(), numIns, outputPointers.data(), numOuts,
                                                    bufferSize, context);

        // Runs after the callback, so that the recorder gets the finished block. firstBlock is
        // true once per start.
        VirtualOutputRecorder::write (outputPointers.data(), numOuts, bufferSize, sampleRate, firstBlock);
        framesProcessed.store (position + bufferSize, std::memory_order_relaxed);
    }
};

// Hands out one block per period of the device's rate and block size (divided by
// the speed factor), catching up after short stalls without bursting after long
// ones. It holds its own share of the state, never the device.
class VirtualAudioIODevice::RenderThread : public juce::Thread
{
public:
    explicit RenderThread (std::shared_ptr<RenderState> state)
        : juce::Thread ("Virtual Output"), m_state (std::move (state))
    {
    }

    void run() override
    {
        auto& state = *m_state;
        render (state);
        // Must come last: stop() takes this as the sign that the callback will not be entered
        // again by this thread.
        state.markEnded();
    }

private:
    static void render (RenderState& state)
    {
        using Clock = std::chrono::steady_clock;
        const auto speed = state.speedFactor;
        // The length of a block in real time: 480 frames at 48000 Hz last 10 ms, or 5 ms at a
        // speed factor of 2. A factor of 0 gives a zero period, and the loop then only yields
        // between blocks.
        const auto period = speed > 0.0
                                ? std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (
                                    (double) state.bufferSize / (state.sampleRate * speed)))
                                : Clock::duration::zero();
        auto next = Clock::now();
        bool first = true;

        while (! state.shouldExit.load())
        {
            if (state.readyCheck && ! state.readyCheck())
            {
                // The clock stands still while the device waits.
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                // Otherwise the wait would count as lag, and up to four periods of it would be
                // made up in a burst.
                next = Clock::now();
                continue;
            }

            state.renderBlock (first);
            first = false;

            if (period == Clock::duration::zero())
            {
                std::this_thread::yield();
                continue;
            }

            // Steps from the previous due time and not from now, so that late wake-ups do not add
            // up to drift.
            next += period;
            const auto now = Clock::now();

            // With a 10 ms period, a block due at 0 that returns at 35 ms leaves next at 10; 10 +
            // 40 is not below 35, so the following blocks run without sleeping until the clock has
            // caught up. Had it returned at 60 ms, 50 would be below 60, and the lost time is
            // dropped by restarting from now.
            if (next + 4 * period < now)
                next = now;
            else if (next > now)
                sleepUntil (state, next);
        }
    }

    // Sleeps in short steps, so that a stop never waits a whole slow period.
    static void sleepUntil (RenderState& state, std::chrono::steady_clock::time_point until)
    {
        const auto step = std::chrono::milliseconds (20);

        // The last step is cut to the due time: with 50 ms left it sleeps 20, 20 and 10 ms.
        for (auto now = std::chrono::steady_clock::now(); now < until && ! state.shouldExit.load();
             now = std::chrono::steady_clock::now())
            std::this_thread::sleep_until (std::min (until, now + step));
    }

    std::shared_ptr<RenderState> m_state;
};

//==============================================================================
VirtualAudioIODevice::VirtualAudioIODevice (const VirtualDeviceDescription& description, const juce::String& typeName)
    : juce::AudioIODevice (description.name, typeName),
      m_description (description)
{
}

VirtualAudioIODevice::~VirtualAudioIODevice()
{
    // Stops a running callback first, so destruction can block for as long as stop() does.
    close();
}

juce::String VirtualAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                         double sampleRate, int bufferSizeSamples)
{
    // An open device is closed even if the new request is then refused; after a failure the device
    // stays closed and m_lastError holds the returned text.
    close();
    m_lastError.clear();

    if (! m_description.opens)
        return m_lastError = "The device \"" + m_description.name + "\" cannot be opened";

    if (! rateIsOffered (m_description.sampleRates, sampleRate))
        return m_lastError = "Sample rate not supported: " + juce::String (sampleRate);

    {
        // Copied once per open, so that later changes to the configuration do not reach a device
        // that is already open.
        const std::lock_guard<std::mutex> lock (config().lock);
        m_speedFactor = config().speedFactor;
        m_inputSource = config().inputSource;
        m_readyCheck = config().readyCheck;
    }

    m_sampleRate = sampleRate;
    // A size outside 1 to 16384, such as 0 or 20000, falls back to the device's default and is not
    // an error.
    m_bufferSize = bufferSizeSamples > 0 && bufferSizeSamples <= 16384 ? bufferSizeSamples : m_description.defaultBufferSize;

    m_activeInputs = inputChannels;
    // Clears the bits beyond the device's channels: with two names and bits 0 to 3 requested, bits
    // 0 and 1 remain. An empty set has a highest bit of -1, so nothing is cleared.
    m_activeInputs.setRange (m_description.inputChannelNames.size(), juce::jmax (0, m_activeInputs.getHighestBit() + 1), false);
    m_activeOutputs = outputChannels;
    m_activeOutputs.setRange (m_description.outputChannelNames.size(), juce::jmax (0, m_activeOutputs.getHighestBit() + 1), false);

    m_open = true;
    ++g_openCount;
    return {};
}

void VirtualAudioIODevice::close()
{
    stop();
    m_open = false;
}

void VirtualAudioIODevice::start (juce::AudioIODeviceCallback* callback)
{
    if (! m_open || callback == nullptr || m_callback == callback)
        return;

    stop();
    // Called before the thread exists, so that the callback has finished preparing when its first
    // block arrives.
    callback->audioDeviceAboutToStart (this);
    m_callback = callback;

    // A new state for each start: a thread that an earlier stop() left running keeps its own
    // buffers and exit flag, and frames count from 0 again.
    auto state = std::make_shared<RenderState>();
    state->callback = callback;
    state->inputSource = m_inputSource;
    state->readyCheck = m_readyCheck;
    state->sampleRate = m_sampleRate;
    state->bufferSize = m_bufferSize;
    state->speedFactor = m_speedFactor;

    const auto numIns = m_activeInputs.countNumberOfSetBits();
    const auto numOuts = m_activeOutputs.countNumberOfSetBits();
    // At least one channel is allocated even when none is active; the pointer lists still carry
    // the true count, which may be 0.
    state->inputBuffer.setSize (juce::jmax (1, numIns), m_bufferSize);
    state->outputBuffer.setSize (juce::jmax (1, numOuts), m_bufferSize);
    state->inputBuffer.clear();
    state->outputBuffer.clear();

    for (int i = 0; i < numIns; ++i)
        state->inputPointers.push_back (state->inputBuffer.getReadPointer (i));

    for (int i = 0; i < numOuts; ++i)
        state->outputPointers.push_back (state->outputBuffer.getWritePointer (i));

    m_state = state;
    m_thread = std::make_unique<RenderThread> (std::move (state));
    m_thread->startThread (juce::Thread::Priority::highest);
}

void VirtualAudioIODevice::stop()
{
    // Cleared first, so that on each way out start() accepts the same callback again and a second
    // stop() does not notify it twice.
    auto* callback = std::exchange (m_callback, nullptr);

    if (m_thread != nullptr)
    {
        m_state->shouldExit = true;
        m_thread->signalThreadShouldExit();

        // A block lasts a period; one that lasts far longer (a callback stuck, a
        // machine starved) is waited for, and said so, up to a bound.
        auto ended = m_state->waitForEnd (kSlowStopNoteMs);

        if (! ended)
        {
            std::fprintf (stderr, "Virtual Output: the audio callback has not returned for %d ms; waiting for it to end\n",
                          kSlowStopNoteMs);
            // The first wait is already spent, so both together last at most kStopBoundMs.
            ended = m_state->waitForEnd (kStopBoundMs - kSlowStopNoteMs);
        }

        if (ended)
        {
            // Its run has returned: this only waits for the thread to leave.
            m_thread->stopThread (-1);
            m_thread.reset();
        }
        else
        {
            // Left to end on its own: it uses only its own share of the state,
            // and never calls the callback again once this block returns. The
            // callback is not told it stopped while it may still be inside it.
            std::fprintf (stderr, "Virtual Output: the audio callback has not returned for %d ms; the device's thread is left to end on its own\n",
                          kStopBoundMs);
            // A juce::Thread object must not be destroyed while its thread runs, so ownership is
            // passed on instead of resetting the pointer.
            LeftRunningThreads::keep (std::move (m_thread));
            return;
        }
    }

    // Reached only with no thread running, so no block can follow audioDeviceStopped.
    if (callback != nullptr)
        callback->audioDeviceStopped();
}

juce::int64 VirtualAudioIODevice::getFramesProcessed() const noexcept
{
    // The state outlives stop(), so the count of the last run stays readable until the next start;
    // it is 0 before the first.
    return m_state != nullptr ? m_state->framesProcessed.load() : 0;
}
