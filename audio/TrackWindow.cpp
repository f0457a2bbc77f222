// The moving window of a long track's decoded audio.
#include "audio/TrackWindow.h"

TrackWindow::TrackWindow (juce::AudioSampleBuffer& r, juce::int64 totalFrames) noexcept
    : ring (r), capacity (r.getNumSamples()), total (totalFrames)
{
}

bool TrackWindow::read (juce::AudioBuffer<float>& out, int outStart, juce::int64 pos, int num) noexcept
{
    if (num <= 0)
        return true;
    if (capacity <= 0 || num > capacity)
        return false;

    const auto before = generation.load();
    if ((before & 1u) != 0)
        return false;

    reading.store (pos);
    const bool inside = pos >= start.load() && pos + num <= end.load();

    if (inside)
    {
        const int ringChannels = ring.getNumChannels();
        const int first = (int) (pos % capacity);
        const int firstRun = juce::jmin (num, capacity - first);

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            const int source = ch < ringChannels ? ch : (ringChannels == 1 ? 0 : -1);
            if (source < 0)
            {
                out.clear (ch, outStart, num);
                continue;
            }

            auto* dest = out.getWritePointer (ch, outStart);
            const auto* from = ring.getReadPointer (source);
            juce::FloatVectorOperations::copy (dest, from + first, firstRun);
            if (firstRun < num)
                juce::FloatVectorOperations::copy (dest + firstRun, from, num - firstRun);
        }
    }

    const bool same = generation.load() == before;
    reading.store (-1);
    return inside && same;
}

void TrackWindow::restartAt (juce::int64 frame) noexcept
{
    generation.fetch_add (1);
    // Empty at every step, whichever of the two ends a copy reads first.
    end.store (juce::jmin (frame, start.load()));
    start.store (frame);
    end.store (frame);
    generation.fetch_add (1);

    // A copy that began before the restart may still run over the old slots.
    while (reading.load() >= 0)
        juce::Thread::yield();
}

bool TrackWindow::makeRoom (int num) noexcept
{
    const auto needed = end.load() + num - capacity;
    if (needed <= start.load())
        return true;
    if (needed > wanted.load())
        return false;

    start.store (needed);

    // A copy that started before the move may still be reading what the new
    // frames replace: it takes microseconds.
    for (auto from = reading.load(); from >= 0 && from < needed; from = reading.load())
        juce::Thread::yield();

    return true;
}

void TrackWindow::append (const juce::AudioBuffer<float>& source, int num) noexcept
{
    if (num <= 0)
        return;

    const auto e = end.load();
    const int first = (int) (e % capacity);
    const int firstRun = juce::jmin (num, capacity - first);

    for (int ch = 0; ch < juce::jmin (ring.getNumChannels(), source.getNumChannels()); ++ch)
    {
        ring.copyFrom (ch, first, source, ch, 0, firstRun);
        if (firstRun < num)
            ring.copyFrom (ch, 0, source, ch, firstRun, num - firstRun);
    }

    end.store (e + num);
}
