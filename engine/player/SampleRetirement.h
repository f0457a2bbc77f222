// Frees what the audio thread may still be reading (track buffers that left a
// track, queue orders that were replaced) only once it has let go, and never
// on the audio thread.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

// Threads: protect and releaseAll on the audio thread only (lock-free); retire
// and reclaim on any other thread.
class SampleRetirement
{
public:
    // What the audio thread holds during one block.
    enum Slot
    {
        kSlotQueue = 0,
        kSlotCurrent,
        kSlotNext,
        kNumSlots
    };

    SampleRetirement();
    ~SampleRetirement();

    // Audio thread: the object `load` returns, marked in use for the rest of the
    // block; `load` is called again until the mark and the pointer agree.
    template <typename T, typename Load>
    T* protect (Slot slot, Load&& load) noexcept
    {
        for (;;)
        {
            T* object = load();
            m_hazards[(size_t) slot].store (object);
            m_sync.fetch_add (0, std::memory_order_acq_rel);

            if (load() == object)
                return object;
        }
    }

    // Audio thread: the end of the block.
    void releaseAll() noexcept;

    // Keeps `object` alive until the audio thread no longer marks it.
    void retire (juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> object);
    // Drops the retired objects the audio thread has let go (on the calling thread).
    void reclaim();
    // Forgets every mark and frees everything retired: only when no audio
    // thread runs through the owner any more.
    void clear();

private:
    bool isInUse (const void* object) const noexcept;

    std::array<std::atomic<const void*>, kNumSlots> m_hazards {};
    // Read-modify-writes on this one counter order each mark of the audio thread
    // against each check of a freeing thread.
    std::atomic<int> m_sync { 0 };
    std::mutex m_lock;
    std::vector<juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject>> m_retired;
};
