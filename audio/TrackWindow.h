// A window of decoded audio that moves with the play position through a track
// too long to hold whole: a ring of frames that the loader fills ahead of the
// frame the audio thread asks for, and starts anew where a seek lands outside it.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Threads: want and read on the audio thread (lock-free, no allocation, never
// waiting); everything else on the loader thread. The ring belongs to the
// caller and outlives the window.
//
// Frame f of the track lives in ring slot f % capacity. The loader writes a
// slot only after it has moved the window's start past the frame the slot
// held and has seen no copy of the audio thread that could still be reading
// it; a restart is bracketed by an odd generation, so a copy that overlapped
// one is thrown away.
class TrackWindow
{
public:
    TrackWindow (juce::AudioSampleBuffer& ring, juce::int64 totalFrames) noexcept;

    int getCapacity() const noexcept { return capacity; }
    // The whole track's length; lowered when the data turns out to end sooner.
    juce::int64 getTotalFrames() const noexcept { return total.load (std::memory_order_acquire); }

    //==============================================================================
    // Audio thread: the frame that plays next.
    void want (juce::int64 frame) noexcept { wanted.store (frame, std::memory_order_release); }
    // Copies frames [pos, pos + num) into out from outStart: output channel c
    // takes ring channel c, a mono ring feeds every output, other outputs are
    // cleared. False, and nothing meaningful copied, unless all of them are in
    // the window.
    bool read (juce::AudioBuffer<float>& out, int outStart, juce::int64 pos, int num) noexcept;

    //==============================================================================
    // Loader.
    juce::int64 getWanted() const noexcept { return wanted.load (std::memory_order_acquire); }
    juce::int64 getStart() const noexcept { return start.load (std::memory_order_acquire); }
    juce::int64 getEnd() const noexcept { return end.load (std::memory_order_acquire); }
    void setTotalFrames (juce::int64 frames) noexcept { total.store (frames, std::memory_order_release); }

    // Empties the window; what is appended next is frame `frame` on.
    void restartAt (juce::int64 frame) noexcept;
    // Makes room for num more frames by giving up the oldest ones; false when
    // that would give up the wanted frame or any after it.
    bool makeRoom (int num) noexcept;
    // Appends num frames of source (after makeRoom) and publishes them.
    void append (const juce::AudioBuffer<float>& source, int num) noexcept;

private:
    juce::AudioSampleBuffer& ring;
    const int capacity;
    std::atomic<juce::int64> total;
    std::atomic<juce::int64> start { 0 };
    std::atomic<juce::int64> end { 0 };
    std::atomic<juce::int64> wanted { 0 };
    // The frame a copy of the audio thread starts at while it runs, else -1.
    std::atomic<juce::int64> reading { -1 };
    std::atomic<juce::uint32> generation { 0 };

    JUCE_DECLARE_NON_COPYABLE (TrackWindow)
};
