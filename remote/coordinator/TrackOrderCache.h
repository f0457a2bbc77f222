// The sorted orders of the merged local tracks page, kept until the tracks they
// were made from change: a client paging through 100,000 tracks has them sorted
// once, not once per page.
#pragma once

#include "engine/CTrackList.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// Threads: any; find and store may run on several request threads at once. The
// lists handed out are never changed again, so any number of readers may share
// them; their tracks are shared with the library by reference count.
class TrackOrderCache
{
public:
    using Order = std::shared_ptr<const CTrackList>;

    // What an order was made from: the tracks in their library order, the
    // library's change count, and the sort.
    struct Source
    {
        std::vector<CTrack*> tracks;
        juce::uint64 changeCount = 0;
        int kind = 0;
        bool reverse = false;

        bool operator== (const Source& other) const
        {
            return changeCount == other.changeCount && kind == other.kind && reverse == other.reverse
                   && tracks == other.tracks;
        }
    };

    static constexpr size_t kMaxOrders = 4;

    // The order made from exactly this source; null when there is none.
    Order find (const Source& source) const;
    // Keeps the order, replacing the least recently stored one beyond the limit.
    void store (Source source, Order order);
    void clear();

private:
    mutable std::mutex lock;
    std::deque<std::pair<Source, Order>> orders; // newest first
};
