// Lock-free recording of the virtual devices' output.
#include "platform/VirtualOutputRecorder.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace VirtualOutputRecorder
{
namespace
{
// The segment table has a fixed size so that write never allocates. Device starts beyond the last
// slot get no entry, but their audio is still recorded.
constexpr int kMaxSegments = 256;

// One recording. The audio thread is its only writer: it fills frames beyond the
// published count and then publishes the new count, so a reader copies only
// frames that are complete.
struct Recording
{
    Recording (int numChannels, int maxFrames) : buffer (numChannels, maxFrames) { buffer.clear(); }

    juce::AudioBuffer<float> buffer;
    std::atomic<juce::int64> frames { 0 };
    std::array<Segment, kMaxSegments> segments {};
    std::atomic<int> numSegments { 0 };
    std::atomic<juce::int64> firstSoundFrame { -1 };
    std::atomic<double> firstSoundAtMs { 0.0 };
};

// The comparison with zero is exact, so even the faintest nonzero sample counts as sound. Null
// channels count as silent.
bool hasSound (const float* const* channels, int numChannels, int numFrames) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        if (channels[ch] != nullptr)
            for (int i = 0; i < numFrames; ++i)
                if (channels[ch][i] != 0.0f)
                    return true;
    return false;
}

std::mutex g_ownerLock; // guards g_current (never taken by the audio thread)
std::unique_ptr<Recording> g_current;
std::atomic<Recording*> g_writeTarget { nullptr };
std::atomic<int> g_writersInside { 0 };

// After the write target was cleared, waits until no audio thread still holds
// the old target. A block takes microseconds; the bound only guards a stuck
// device.
void waitForWriters()
{
    // 20000 sleeps of 100 microseconds give a bound of at least two seconds.
    for (int i = 0; i < 20000 && g_writersInside.load() != 0; ++i)
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}
} // namespace

void start (int numChannels, int maxFrames)
{
    // Allocated and cleared before the lock is taken, so readers do not wait for it. Sizes are
    // raised to at least one channel and zero frames.
    auto fresh = std::make_unique<Recording> (juce::jmax (1, numChannels), juce::jmax (0, maxFrames));
    const std::lock_guard<std::mutex> lock (g_ownerLock);
    // The order matters: the move below frees the old recording, so new writers must first find no
    // target and those already inside must leave.
    g_writeTarget.store (nullptr);
    waitForWriters();
    g_current = std::move (fresh);
    g_writeTarget.store (g_current.get());
}

void stop()
{
    const std::lock_guard<std::mutex> lock (g_ownerLock);
    // Only the target is cleared; g_current keeps the recording for the readers.
    g_writeTarget.store (nullptr);
    waitForWriters();
}

bool isRecording()
{
    return g_writeTarget.load() != nullptr;
}

juce::int64 getNumFramesRecorded()
{
    const std::lock_guard<std::mutex> lock (g_ownerLock);
    return g_current != nullptr ? g_current->frames.load (std::memory_order_acquire) : 0;
}

juce::AudioBuffer<float> getRecording()
{
    const std::lock_guard<std::mutex> lock (g_ownerLock);

    if (g_current == nullptr)
        return {};

    // The cast cannot overflow, as write never counts past the buffer's length, itself an int.
    const auto frames = (int) g_current->frames.load (std::memory_order_acquire);
    juce::AudioBuffer<float> copy (g_current->buffer.getNumChannels(), frames);

    for (int ch = 0; ch < copy.getNumChannels(); ++ch)
        copy.copyFrom (ch, 0, g_current->buffer, ch, 0, frames);

    return copy;
}

std::vector<Segment> getSegments()
{
    const std::lock_guard<std::mutex> lock (g_ownerLock);

    if (g_current == nullptr)
        return {};

    // Pairs with the release in write: every entry below n is completely filled in.
    const auto n = g_current->numSegments.load (std::memory_order_acquire);
    return { g_current->segments.begin(), g_current->segments.begin() + n };
}

FirstSound getFirstSound()
{
    const std::lock_guard<std::mutex> lock (g_ownerLock);

    if (g_current == nullptr)
        return {};

    FirstSound first;
    // The frame is read before the time, the reverse of write's order, so a frame of 0 or more
    // guarantees that its time is already stored.
    first.frame = g_current->firstSoundFrame.load (std::memory_order_acquire);
    if (first.frame >= 0)
        first.atMs = g_current->firstSoundAtMs.load();
    return first;
}

void write (const float* const* channels, int numChannels, int numFrames, double sampleRate, bool firstBlock) noexcept
{
    // Counted in before the target is read: a writer that still gets the old target is therefore
    // seen by waitForWriters.
    g_writersInside.fetch_add (1);

    if (auto* r = g_writeTarget.load())
    {
        const auto done = r->frames.load (std::memory_order_relaxed);

        if (firstBlock)
        {
            const auto n = r->numSegments.load (std::memory_order_relaxed);

            if (n < kMaxSegments)
            {
                r->segments[(size_t) n] = { done, sampleRate, juce::Time::getMillisecondCounterHiRes() };
                r->numSegments.store (n + 1, std::memory_order_release);
            }
        }

        // The frame noted is the start of the block, not the exact sample: with 1024 frames done
        // and sound from the block's tenth sample, it is 1024.
        if (r->firstSoundFrame.load (std::memory_order_relaxed) < 0 && hasSound (channels, numChannels, numFrames))
        {
            r->firstSoundAtMs.store (juce::Time::getMillisecondCounterHiRes());
            r->firstSoundFrame.store (done, std::memory_order_release);
        }

        // With a capacity of 1000 and 960 frames done, a block of 128 has room for 40; later
        // blocks get a count of 0 and are dropped.
        const auto room = (juce::int64) r->buffer.getNumSamples() - done;
        const auto count = (int) juce::jmin ((juce::int64) numFrames, room);

        if (count > 0)
        {
            // Runs over the recording's channels: surplus device channels are ignored, and absent
            // or null ones become silence.
            for (int ch = 0; ch < r->buffer.getNumChannels(); ++ch)
            {
                if (ch < numChannels && channels[ch] != nullptr)
                    r->buffer.copyFrom (ch, (int) done, channels[ch], count);
                else
                    r->buffer.clear (ch, (int) done, count);
            }

            r->frames.store (done + count, std::memory_order_release);
        }
    }

    // Comes after the last use of r, since start may free the recording once the count is zero.
    g_writersInside.fetch_sub (1);
}
} // namespace VirtualOutputRecorder
