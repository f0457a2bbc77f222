// Makes a track buffer's memory resident just ahead of the decoder that fills
// it: one kernel call per stretch instead of one page fault per page, which on
// virtual machines costs tens of microseconds each and, paid page by page,
// used to be most of a load's time.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Threads: the thread that fills the buffer.
class TrackBufferPager
{
public:
    // Starts over with `buffer` (may be null), nothing of it made resident yet.
    void attach (const juce::AudioBuffer<float>* buffer) noexcept;

    // Frames below endFrame of every channel are about to be written.
    void prepareUpTo (juce::int64 endFrame) noexcept;

    // Frames made resident per call, beyond what was asked for.
    static constexpr juce::int64 kStretchFrames = (juce::int64) 1 << 18;

private:
    const juce::AudioBuffer<float>* m_buffer = nullptr;
    juce::int64 m_readyFrames = 0;
};
