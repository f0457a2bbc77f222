// Prefaulting of track buffers ahead of the decoder.
#include "audio/TrackBufferPager.h"

#include "platform/HugePages.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace
{
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Kernels before 5.14 do not know the request: then the pages fault in as written.
std::atomic<bool> populateWorks { true };

std::uintptr_t pageSize() noexcept
{
    static const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    return page;
}

void populate (const float* from, const float* to) noexcept
{
    const auto page = pageSize();

    // The page that `to` falls in is left to the next stretch (or to fault in
    // when written), so nothing past the buffer's own memory is touched.
    const auto begin = (std::uintptr_t) from / page * page;
    const auto end = (std::uintptr_t) to / page * page;

    if (end <= begin || ! populateWorks.load (std::memory_order_relaxed))
        return;

    // Populating never changes what the memory holds, so the audio thread may
    // be reading the frames before these meanwhile.
    if (madvise ((void*) begin, end - begin, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        populateWorks = false;
}
#else
void populate (const float*, const float*) noexcept {}
#endif
} // namespace

void TrackBufferPager::attach (const juce::AudioBuffer<float>* buffer) noexcept
{
    m_buffer = buffer;
    m_readyFrames = 0;

    // Large pages where the system has them free: the prefaulting then maps
    // 2 MB at once.
    if (buffer != nullptr)
        for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
            HugePages::advise (buffer->getReadPointer (ch), (std::size_t) buffer->getNumSamples() * sizeof (float));
}

void TrackBufferPager::prepareUpTo (juce::int64 endFrame) noexcept
{
    if (m_buffer == nullptr || endFrame <= m_readyFrames)
        return;

    const auto frames = (juce::int64) m_buffer->getNumSamples();
    const auto newEnd = juce::jmin (frames, juce::jmax (endFrame, m_readyFrames + kStretchFrames));

    for (int ch = 0; ch < m_buffer->getNumChannels(); ++ch)
    {
        const float* data = m_buffer->getReadPointer (ch);
        populate (data + m_readyFrames, data + newEnd);
    }

    m_readyFrames = newEnd;
}
