// The sorted orders of the merged local tracks page, kept until the tracks they
// were made from change: a client paging through 100,000 tracks has them sorted
// once, not once per page. When some tracks are added, removed or change a field
// the order sorts by, only they are placed again in the last order of that sort;
// a change that leaves the sorted fields alone keeps the order as it is.
#pragma once

#include "engine/CTrackList.h"
#include "remote/coordinator/LibrarySorting.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Threads: any; several request threads may ask at once. The lists handed out
// are never changed again, so any number of readers may share them; their
// tracks are shared with the library by reference count. The caller holds the
// library lock while it asks, so that the tracks' fields hold still.
class TrackOrderCache
{
public:
    using Order = std::shared_ptr<const CTrackList>;

    // What an order is made from: the tracks in their library order, the
    // library's change count, and the sort.
    struct Source
    {
        std::vector<CTrack*> tracks;
        juce::uint64 changeCount = 0;
        int kind = 0;
        bool reverse = false;
    };

    static constexpr size_t kMaxOrders = 4;

    // The tracks of `source` in its sort: the kept order when nothing changed,
    // the kept order of the same sort with the changed tracks placed again, or
    // a new sort. Exactly the order a full stable sort of the tracks gives.
    Order get (Source source);

    // How the last get answered (for tests and benchmarks).
    enum class Answer
    {
        kept,     // the same order as before
        replaced, // only changed tracks were placed again
        sorted    // all tracks were sorted
    };

    Answer getLastAnswer() const;
    void clear();

private:
    // What a track was sorted by. Kept in pools that the orders made from them
    // share, so that an order made anew copies only small entries.
    struct Keyed
    {
        TrackSortKey key;
        TrackSortFields fields;
    };

    using Pool = std::deque<Keyed>;

    // One track of an order: its key, and its place in the library's order,
    // which decides between equal keys.
    struct Entry
    {
        CTrack* track = nullptr;
        const Keyed* keyed = nullptr;
        size_t place = 0;
    };

    struct Made
    {
        Source source;
        Order order;
        std::shared_ptr<const std::vector<Entry>> entries;
        std::vector<std::shared_ptr<const Pool>> pools;
    };

    static Made sortAll (Source source);
    // The order of `source` from `previous` (same sort), or nothing when too
    // much changed for placing tracks one by one to pay.
    // `source` is taken only when an order is made of it.
    static std::optional<Made> update (const Made& previous, Source& source, bool& unchanged);
    static Order orderOf (const std::vector<Entry>& entries, int kind, bool reverse);

    mutable std::mutex lock;
    std::deque<Made> orders; // newest first
    Answer lastAnswer = Answer::sorted;
};
