// Lock-free hand-over of a kernel's settings from the thread that changes them
// to the audio thread that runs the kernel.
#pragma once

#include <atomic>
#include <type_traits>

// A triple buffer: the writer fills its own slot and swaps it into the middle,
// the reader swaps the middle out when it is newer than the slot it holds.
// Neither side ever waits, and the reader always sees one whole, consistent
// snapshot (never half of one change). One writer thread and one reader thread.
template <typename Settings>
class DSPSettingsHandOver
{
    static_assert (std::is_trivially_copyable<Settings>::value, "settings are copied as plain values");

public:
    explicit DSPSettingsHandOver (const Settings& initial) noexcept
    {
        for (auto& slot : m_slots)
            slot = initial;
    }

    // Writer thread.
    void publish (const Settings& settings) noexcept
    {
        m_slots[m_back] = settings;
        m_back = m_middle.exchange (m_back | kFresh, std::memory_order_acq_rel) & kIndexMask;
    }

    // Reader thread: the newest snapshot published so far.
    const Settings& read() noexcept
    {
        if ((m_middle.load (std::memory_order_acquire) & kFresh) != 0)
            m_front = m_middle.exchange (m_front, std::memory_order_acq_rel) & kIndexMask;

        return m_slots[m_front];
    }

private:
    static constexpr int kIndexMask = 3;
    static constexpr int kFresh = 4;

    Settings m_slots[3];
    int m_back = 0;                    // writer only
    std::atomic<int> m_middle { 1 };
    int m_front = 2;                   // reader only
};
