// The file player's queue as its audio thread and loader see it: an order of
// tracks published as a whole, the shuffle pass over it, and the choice of the
// track that follows the current one.
#pragma once

#include "engine/CTrack.h"
#include "engine/player/SampleRetirement.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CTrackList;

// How the queue goes on at the end of a track ("Repeat Mode").
enum RepeatMode
{
    kRepeatOff = 0,
    kRepeatList = 1,
    kRepeatTrack = 2,
    kRepeatListToo = 3 // an older name of kRepeatList, played the same way
};

inline bool repeatsList (int repeat) noexcept
{
    return repeat == kRepeatList || repeat == kRepeatListToo;
}

// One immutable order of the queue's tracks with the shuffle marks of the pass
// (1 = played in this pass). Replaced as a whole and freed only when no reader
// holds it.
struct FilePlayerQueueView final : public juce::ReferenceCountedObject
{
    using Ptr = juce::ReferenceCountedObjectPtr<FilePlayerQueueView>;

    FilePlayerQueueView (std::vector<CTrack::Ptr> order, bool reordered);

    int size() const noexcept { return (int) tracks.size(); }
    CTrack* get (int index) const noexcept
    {
        return juce::isPositiveAndBelow (index, size()) ? tracks[(size_t) index].get() : nullptr;
    }

    bool isPlayed (int index) const noexcept { return juce::isPositiveAndBelow (index, size()) && marks[(size_t) index].load() != 0; }
    void markPlayed (int index) const noexcept
    {
        if (juce::isPositiveAndBelow (index, size()))
            marks[(size_t) index].store (1);
    }

    const std::vector<CTrack::Ptr> tracks;
    // The same queue in a new order: the track playing goes on playing.
    const bool reordered;
    const std::unique_ptr<std::atomic<juce::uint8>[]> marks;
};

// Threads: publish, startPass and drawAhead on the message thread or a caller of
// the hand-over; viewForAudio, markPlayed and indexAfter also on the audio
// thread, where they neither lock nor allocate.
class FilePlayerQueue
{
public:
    // Values of the drawn next index besides a track index.
    static constexpr int kNotDrawn = -1;
    // indexAfter: no track follows (the end of the list without repeat).
    static constexpr int kEndOfList = -1;

    explicit FilePlayerQueue (SampleRetirement& retirement);
    ~FilePlayerQueue();

    // Replaces the order; tracks that stay keep their shuffle marks. `reordered`:
    // the same queue edited, so the audio thread follows its current track.
    void publish (std::vector<CTrack::Ptr> order, bool reordered = false);
    FilePlayerQueueView::Ptr getView() const;
    // Audio thread: the current order, kept alive until the end of the block.
    FilePlayerQueueView* viewForAudio() noexcept;
    // Drops the order (the owner is going away).
    void clear();

    // The queue's order matched against a list the library changed: each track of
    // `source` in its order, as the queue's own object with the same uuid when
    // there is one (so its decoded audio stays), else as a fresh copy.
    static std::vector<CTrack::Ptr> matchOrder (const CTrackList& queue, const CTrackList& source);

    //==============================================================================
    // Shuffle: a pass plays every track once.
    // A new pass in which `current` counts as played.
    void startPass (int current);
    int getNextShuffleIndex() const noexcept { return m_nextShuffleIndex.load(); }
    void setNextShuffleIndex (int index) noexcept { m_nextShuffleIndex = index; }
    // Draws the next track of the pass unless one is drawn; nothing when the pass
    // has ended.
    void drawAhead (int current);
    std::vector<int> getPlayedMarks() const;
    // A track not yet played in this pass other than `current`, or kEndOfList.
    static int drawUnplayed (const FilePlayerQueueView& view, int current) noexcept;

    // The track after `current`, or kEndOfList: the same track for kRepeatTrack;
    // with shuffle the drawn (or a newly drawn) track of the pass, a new pass
    // when the list repeats; otherwise the next available track, wrapping to
    // the first when the list repeats.
    int indexAfter (const FilePlayerQueueView& view, int current, int repeat, bool shuffle) noexcept;

private:
    SampleRetirement& m_retirement;

    mutable std::mutex m_viewLock;
    FilePlayerQueueView::Ptr m_view;
    std::atomic<FilePlayerQueueView*> m_viewForAudio { nullptr };

    std::atomic<int> m_nextShuffleIndex { kNotDrawn };
};
