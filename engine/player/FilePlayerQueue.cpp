// Publication of the queue's order, the shuffle pass and the next-track choice.
#include "engine/player/FilePlayerQueue.h"

#include "engine/CTrackList.h"

#include <string>
#include <unordered_map>

namespace
{
// Lock-free draws for every thread: the runtime library's rand takes a lock.
int randomBelow (int range) noexcept
{
    // The seed has its lowest bit set because a state of zero would stay zero through all three
    // shifts, and every draw would then be 0.
    static std::atomic<juce::uint32> state { (juce::uint32) juce::Time::getHighResolutionTicks() | 1u };
    auto x = state.load (std::memory_order_relaxed);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state.store (x, std::memory_order_relaxed);
    // An empty range gives 0 instead of dividing by zero.
    return range > 0 ? (int) (x % (juce::uint32) range) : 0;
}

int firstAvailableFrom (const FilePlayerQueueView& view, int index) noexcept
{
    // The bound is tested first, since get returns nullptr past the end.
    while (index < view.size() && ! view.get (index)->m_available)
        ++index;
    return index < view.size() ? index : FilePlayerQueue::kEndOfList;
}
} // namespace

// tracks must stay declared before marks: the array is sized from the member, because order has
// already been moved from. An empty queue still gets one mark.
FilePlayerQueueView::FilePlayerQueueView (std::vector<CTrack::Ptr> order, bool isReordered)
    : tracks (std::move (order)), reordered (isReordered), marks (new std::atomic<juce::uint8>[juce::jmax ((size_t) 1, tracks.size())])
{
    for (size_t i = 0; i < juce::jmax ((size_t) 1, tracks.size()); ++i)
        marks[i].store (0);
}

FilePlayerQueue::FilePlayerQueue (SampleRetirement& retirement) : m_retirement (retirement)
{
    publish ({});
}

FilePlayerQueue::~FilePlayerQueue()
{
    clear();
}

// Marks follow the track object, not its index. With A, B, C and A played, publishing C, A marks
// index 1; a fresh copy of A would start unplayed.
void FilePlayerQueue::publish (std::vector<CTrack::Ptr> order, bool reordered)
{
    FilePlayerQueueView::Ptr view (new FilePlayerQueueView (std::move (order), reordered));
    FilePlayerQueueView::Ptr old;
    {
        const std::lock_guard<std::mutex> lock (m_viewLock);
        old = m_view;

        if (old != nullptr)
        {
            std::unordered_map<const CTrack*, juce::uint8> played;
            for (int i = 0; i < old->size(); ++i)
                if (old->isPlayed (i))
                    played[old->get (i)] = 1;

            for (int i = 0; i < view->size(); ++i)
                if (played.count (view->get (i)) != 0)
                    view->markPlayed (i);
        }

        // The owning reference is set before the raw pointer, so the audio thread is never offered
        // a view that nothing owns.
        m_view = view;
        m_viewForAudio.store (view.get());
    }

    // `old` keeps its own reference until this method returns, so the reclaim below cannot free
    // that view.
    if (old != nullptr)
        m_retirement.retire (old.get());

    m_retirement.reclaim();
}

FilePlayerQueueView::Ptr FilePlayerQueue::getView() const
{
    // Copying the pointer and raising its count must not interleave with publish replacing m_view.
    const std::lock_guard<std::mutex> lock (m_viewLock);
    return m_view;
}

FilePlayerQueueView* FilePlayerQueue::viewForAudio() noexcept
{
    return m_retirement.protect<FilePlayerQueueView> (SampleRetirement::kSlotQueue, [this] { return m_viewForAudio.load(); });
}

void FilePlayerQueue::clear()
{
    const std::lock_guard<std::mutex> lock (m_viewLock);
    m_viewForAudio.store (nullptr);
    m_view = nullptr;
}

std::vector<CTrack::Ptr> FilePlayerQueue::matchOrder (const CTrackList& queue, const CTrackList& source)
{
    // Each of the queue's objects is used once, so a track listed twice gets a
    // copy for its second place.
    std::unordered_map<std::string, std::vector<CTrack::Ptr>> byUuid;
    // Walked backwards so that back() below hands out a uuid's objects in queue order: the first
    // listing in the source gets the first object, the second gets the next.
    for (int i = queue.getNumTracks(); --i >= 0;)
        if (auto t = queue.getTrackPtr (i))
            byUuid[t->getUuidText().toStdString()].push_back (t);

    std::vector<CTrack::Ptr> order;
    order.reserve ((size_t) source.getNumTracks());

    for (int i = 0; i < source.getNumTracks(); ++i)
    {
        auto theirs = source.getTrackPtr (i);
        // Null entries are dropped, so the result can be shorter than the source.
        if (theirs == nullptr)
            continue;

        auto found = byUuid.find (theirs->getUuidText().toStdString());
        if (found != byUuid.end() && ! found->second.empty())
        {
            order.push_back (found->second.back());
            found->second.pop_back();
        }
        else
        {
            order.push_back (CTrack::createCopy (theirs.get()));
        }
    }

    return order;
}

//==============================================================================
void FilePlayerQueue::startPass (int current)
{
    if (const auto view = getView())
    {
        for (int i = 0; i < view->size(); ++i)
            view->marks[(size_t) i].store (0);
        // An index outside the list, such as -1, marks nothing.
        view->markPlayed (current);
    }
    m_nextShuffleIndex = kNotDrawn;
}

void FilePlayerQueue::drawAhead (int current)
{
    const auto view = getView();
    if (view == nullptr || view->size() < 2 || m_nextShuffleIndex.load() != kNotDrawn)
        return;

    const int index = drawUnplayed (*view, current);
    if (index != kEndOfList)
    {
        // Stored only if still undrawn: an index set by another thread since the check above
        // stands.
        int expected = kNotDrawn;
        m_nextShuffleIndex.compare_exchange_strong (expected, index);
    }
}

std::vector<int> FilePlayerQueue::getPlayedMarks() const
{
    std::vector<int> marks;
    if (const auto view = getView())
        for (int i = 0; i < view->size(); ++i)
            marks.push_back (view->isPlayed (i) ? 1 : 0);
    return marks;
}

// Counts the candidates, then walks to the k-th. With five tracks, 0 and 2 played and 2 current,
// the candidates are 1, 3 and 4; k = 1 returns 3.
int FilePlayerQueue::drawUnplayed (const FilePlayerQueueView& view, int current) noexcept
{
    const auto candidate = [&view, current] (int i) { return i != current && ! view.isPlayed (i) && view.get (i)->m_available; };

    int count = 0;
    for (int i = 0; i < view.size(); ++i)
        if (candidate (i))
            ++count;

    if (count == 0)
        return kEndOfList;

    int k = randomBelow (count);
    for (int i = 0; i < view.size(); ++i)
        if (candidate (i) && k-- == 0)
            return i;

    // Reached if a candidate was marked or became unavailable between the two walks.
    return kEndOfList;
}

// The chosen track is not marked here; the caller does that when it moves to it.
int FilePlayerQueue::indexAfter (const FilePlayerQueueView& view, int current, int repeat, bool shuffle) noexcept
{
    if (repeat == kRepeatTrack)
        return current;

    if (shuffle && view.size() > 1)
    {
        // Taking the draw empties it, so it serves once. It may predate a newly published order,
        // hence the checks against this view; kNotDrawn fails them too, as get returns nullptr for
        // it.
        const int drawn = m_nextShuffleIndex.exchange (kNotDrawn);
        if (drawn != current && view.get (drawn) != nullptr && ! view.isPlayed (drawn) && view.get (drawn)->m_available)
            return drawn;

        int index = drawUnplayed (view, current);
        if (index == kEndOfList && repeatsList (repeat))
        {
            // A new pass; the track that just ended does not open it.
            for (int i = 0; i < view.size(); ++i)
                view.marks[(size_t) i].store (0);
            index = drawUnplayed (view, current);
        }
        return index;
    }

    const int next = firstAvailableFrom (view, current + 1);
    if (next != kEndOfList || ! repeatsList (repeat))
        return next;

    // With four tracks and current 3, the search from 4 finds nothing and restarts at 0. It can
    // come back to the current track if no other is available.
    return firstAvailableFrom (view, 0);
}
