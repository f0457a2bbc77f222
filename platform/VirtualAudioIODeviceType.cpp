// The "Virtual Output" device type and its self-clocked devices.
#include "platform/VirtualAudioIODeviceType.h"

#include "platform/VirtualOutputRecorder.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace
{
// Process-wide configuration read by scans and opens (message thread, tests).
struct VirtualConfig
{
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

std::atomic<int> g_openCount { 0 };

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
    if (dynamic_cast<VirtualAudioIODevice*> (device) == nullptr)
        return -1;

    return getDeviceNames (asInput).indexOf (device->getName());
}

juce::AudioIODevice* VirtualAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                             const juce::String& inputDeviceName)
{
    if (! m_scanned)
        scanForDevices();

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
// Hands out one block per period of the device's rate and block size (divided by
// the speed factor), catching up after short stalls without bursting after long
// ones.
class VirtualAudioIODevice::RenderThread : public juce::Thread
{
public:
    explicit RenderThread (VirtualAudioIODevice& owner) : juce::Thread ("Virtual Output"), m_owner (owner) {}

    void run() override
    {
        using Clock = std::chrono::steady_clock;
        const auto speed = m_owner.m_speedFactor;
        const auto period = speed > 0.0
                                ? std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (
                                    (double) m_owner.m_bufferSize / (m_owner.m_sampleRate * speed)))
                                : Clock::duration::zero();
        auto next = Clock::now();
        bool first = true;

        while (! threadShouldExit())
        {
            if (m_owner.m_readyCheck && ! m_owner.m_readyCheck())
            {
                // The clock stands still while the device waits.
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                next = Clock::now();
                continue;
            }

            m_owner.renderBlock (first);
            first = false;

            if (period == Clock::duration::zero())
            {
                std::this_thread::yield();
                continue;
            }

            next += period;
            const auto now = Clock::now();

            if (next + 4 * period < now)
                next = now;
            else if (next > now)
                std::this_thread::sleep_until (next);
        }
    }

private:
    VirtualAudioIODevice& m_owner;
};

//==============================================================================
VirtualAudioIODevice::VirtualAudioIODevice (const VirtualDeviceDescription& description, const juce::String& typeName)
    : juce::AudioIODevice (description.name, typeName),
      m_description (description)
{
}

VirtualAudioIODevice::~VirtualAudioIODevice()
{
    close();
}

juce::String VirtualAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                         double sampleRate, int bufferSizeSamples)
{
    close();
    m_lastError.clear();

    if (! m_description.opens)
        return m_lastError = "The device \"" + m_description.name + "\" cannot be opened";

    if (! rateIsOffered (m_description.sampleRates, sampleRate))
        return m_lastError = "Sample rate not supported: " + juce::String (sampleRate);

    {
        const std::lock_guard<std::mutex> lock (config().lock);
        m_speedFactor = config().speedFactor;
        m_inputSource = config().inputSource;
        m_readyCheck = config().readyCheck;
    }

    m_sampleRate = sampleRate;
    m_bufferSize = bufferSizeSamples > 0 && bufferSizeSamples <= 16384 ? bufferSizeSamples : m_description.defaultBufferSize;

    m_activeInputs = inputChannels;
    m_activeInputs.setRange (m_description.inputChannelNames.size(), juce::jmax (0, m_activeInputs.getHighestBit() + 1), false);
    m_activeOutputs = outputChannels;
    m_activeOutputs.setRange (m_description.outputChannelNames.size(), juce::jmax (0, m_activeOutputs.getHighestBit() + 1), false);

    const auto numIns = m_activeInputs.countNumberOfSetBits();
    const auto numOuts = m_activeOutputs.countNumberOfSetBits();
    m_inputBuffer.setSize (juce::jmax (1, numIns), m_bufferSize);
    m_outputBuffer.setSize (juce::jmax (1, numOuts), m_bufferSize);
    m_inputBuffer.clear();
    m_outputBuffer.clear();
    m_inputPointers.assign ((size_t) numIns, nullptr);
    m_outputPointers.assign ((size_t) numOuts, nullptr);

    for (int i = 0; i < numIns; ++i)
        m_inputPointers[(size_t) i] = m_inputBuffer.getReadPointer (i);

    for (int i = 0; i < numOuts; ++i)
        m_outputPointers[(size_t) i] = m_outputBuffer.getWritePointer (i);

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
    callback->audioDeviceAboutToStart (this);
    m_callback = callback;
    m_framesProcessed = 0;
    m_thread = std::make_unique<RenderThread> (*this);
    m_thread->startThread (juce::Thread::Priority::highest);
}

void VirtualAudioIODevice::stop()
{
    if (m_thread != nullptr)
    {
        // One block takes at most a period; the bound only guards a callback that hangs.
        m_thread->stopThread (4000);
        m_thread.reset();
    }

    if (auto* callback = std::exchange (m_callback, nullptr))
        callback->audioDeviceStopped();
}

void VirtualAudioIODevice::renderBlock (bool firstBlock)
{
    const auto numIns = (int) m_inputPointers.size();
    const auto numOuts = (int) m_outputPointers.size();
    const auto position = m_framesProcessed.load (std::memory_order_relaxed);

    if (m_inputSource && numIns > 0)
        m_inputSource (m_inputBuffer.getArrayOfWritePointers(), numIns, m_bufferSize, position);

    m_outputBuffer.clear();

    const auto hostTimeNs = (uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    juce::AudioIODeviceCallbackContext context;
    context.hostTimeNs = &hostTimeNs;

    m_callback->audioDeviceIOCallbackWithContext (m_inputPointers.data(), numIns, m_outputPointers.data(), numOuts,
                                                  m_bufferSize, context);

    VirtualOutputRecorder::write (m_outputPointers.data(), numOuts, m_bufferSize, m_sampleRate, firstBlock);
    m_framesProcessed.store (position + m_bufferSize, std::memory_order_relaxed);
}
