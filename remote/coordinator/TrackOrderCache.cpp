// Sorted orders of the local tracks page, kept warm across changes.
#include "remote/coordinator/TrackOrderCache.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace
{
// Past this share of changed tracks a new sort is as quick.
constexpr size_t kMaxReplacedShare = 8;
// An order made anew from another keeps the other's pools; past this many a new
// sort lets go of the keys of tracks long gone.
constexpr size_t kMaxPools = 32;
} // namespace

TrackOrderCache::Order TrackOrderCache::orderOf (const std::vector<Entry>& entries, int kind, bool reverse)
{
    auto order = std::make_shared<CTrackList>();
    // A list played from the page is played in the page's order.
    order->rememberedSortKind = kind;
    order->rememberedSortReverse = reverse;
    auto& tracks = order->getTrackVector();
    tracks.reserve (entries.size());

    for (const auto& entry : entries)
        tracks.emplace_back (entry.track);

    return order;
}

TrackOrderCache::Made TrackOrderCache::sortAll (Source source)
{
    auto pool = std::make_shared<Pool>();
    auto entries = std::make_shared<std::vector<Entry>>();
    entries->reserve (source.tracks.size());

    for (size_t i = 0; i < source.tracks.size(); ++i)
    {
        auto* track = source.tracks[i];
        pool->push_back ({ trackSortKeyOf (*track, source.kind), TrackSortFields::of (*track, source.kind) });
        entries->push_back ({ track, &pool->back(), i });
    }

    const auto kind = source.kind;
    const auto reverse = source.reverse;
    const auto before = [kind, reverse] (const Entry& a, const Entry& b) {
        return trackSortKeyBefore (a.keyed->key, b.keyed->key, kind, reverse);
    };

    // Stable: equal keys keep the library's order. A list kept in this order
    // already ("Local Tracks" by title) is only looked through.
    if (! std::is_sorted (entries->begin(), entries->end(), before))
        std::stable_sort (entries->begin(), entries->end(), before);

    auto order = orderOf (*entries, source.kind, source.reverse);
    return { std::move (source), std::move (order), std::move (entries), { std::move (pool) } };
}

std::optional<TrackOrderCache::Made> TrackOrderCache::update (const Made& previous, Source& source, bool& unchanged)
{
    const auto& before = previous.source.tracks;
    const auto& now = source.tracks;

    // The tracks of the library's order that stayed in place at either end;
    // those between were removed (before) or added (now).
    size_t head = 0;

    while (head < before.size() && head < now.size() && before[head] == now[head])
        ++head;

    size_t tail = 0;

    while (tail < before.size() - head && tail < now.size() - head && before[before.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;

    const auto removedEnd = before.size() - tail;
    const auto addedEnd = now.size() - tail;
    const auto limit = std::max<size_t> (64, now.size() / kMaxReplacedShare);

    // Between the ends: where each track of the old order went in the new one.
    // A track that left the old order of the others (moved) is placed again,
    // like one that is new.
    constexpr auto gone = std::numeric_limits<size_t>::max();
    std::vector<size_t> newPlaceOf (removedEnd - head, gone);
    std::vector<size_t> newcomers;

    if (removedEnd > head)
    {
        std::unordered_map<const CTrack*, size_t> oldPlaceOf;
        oldPlaceOf.reserve (removedEnd - head);

        for (auto i = head; i < removedEnd; ++i)
            oldPlaceOf.emplace (before[i], i);

        const auto oldPlace = [&] (size_t i) {
            const auto found = oldPlaceOf.find (now[i]);
            return found != oldPlaceOf.end() ? found->second : gone;
        };

        // A track found again keeps its entry when it follows the last one kept
        // and either comes next in the old order or is followed by its old
        // neighbour: one track moved far ahead does not push the rest aside.
        auto anyKept = false;
        size_t lastOld = 0;

        for (auto i = head; i < addedEnd; ++i)
        {
            const auto o = oldPlace (i);
            const auto keeps = o != gone && (! anyKept || o > lastOld) && newPlaceOf[o - head] == gone
                               && ((anyKept ? o == lastOld + 1 : o == head) || i + 1 == addedEnd || oldPlace (i + 1) == o + 1);

            if (keeps)
            {
                newPlaceOf[o - head] = i;
                lastOld = o;
                anyKept = true;
            }
            else
            {
                newcomers.push_back (i);
            }

            if (newcomers.size() > limit)
                return std::nullopt;
        }
    }
    else
    {
        for (auto i = head; i < addedEnd; ++i)
            newcomers.push_back (i);
    }

    if (newcomers.size() > limit || previous.pools.size() >= kMaxPools)
        return std::nullopt;

    const auto kind = source.kind;
    auto pool = std::make_shared<Pool>();
    const auto placeAgain = [&pool, kind] (CTrack* track, size_t place) {
        pool->push_back ({ trackSortKeyOf (*track, kind), TrackSortFields::of (*track, kind) });
        return Entry { track, &pool->back(), place };
    };

    const auto reverse = source.reverse;
    std::vector<Entry> kept, placed;
    kept.reserve (now.size());

    // Fields change through the library's edits, which count as changes: with
    // the count as it was, only tracks that came or went need a look.
    const auto fieldsMayHaveChanged = source.changeCount != previous.source.changeCount;

    for (const auto& entry : *previous.entries)
    {
        const auto place = entry.place < head ? entry.place
                           : entry.place >= removedEnd ? entry.place - removedEnd + addedEnd
                                                       : newPlaceOf[entry.place - head];

        if (place == gone)
            continue;

        if (! fieldsMayHaveChanged || entry.keyed->fields.stillMatch (*entry.track, kind))
        {
            kept.push_back (entry);
            kept.back().place = place;
        }
        else if (placed.size() + newcomers.size() < limit)
        {
            placed.push_back (placeAgain (entry.track, place));
        }
        else
        {
            return std::nullopt;
        }
    }

    for (const auto i : newcomers)
        placed.push_back (placeAgain (now[i], i));

    unchanged = placed.empty() && head == before.size() && head == now.size();

    if (unchanged)
        return Made { std::move (source), previous.order, previous.entries, previous.pools };

    // By key, then by place in the library: the order a stable sort gives.
    const auto earlier = [kind, reverse] (const Entry& a, const Entry& b) {
        if (trackSortKeyBefore (a.keyed->key, b.keyed->key, kind, reverse))
            return true;

        if (trackSortKeyBefore (b.keyed->key, a.keyed->key, kind, reverse))
            return false;

        return a.place < b.place;
    };

    std::sort (placed.begin(), placed.end(), earlier);
    auto entries = std::make_shared<std::vector<Entry>>();
    entries->reserve (kept.size() + placed.size());

    // Each placed track's place is looked up, not walked to: the tracks kept
    // between two of them are moved over whole.
    auto from = kept.begin();

    for (auto& entry : placed)
    {
        const auto to = std::upper_bound (from, kept.end(), entry, earlier);
        entries->insert (entries->end(), from, to);
        entries->push_back (entry);
        from = to;
    }

    entries->insert (entries->end(), from, kept.end());

    auto pools = previous.pools;
    pools.push_back (std::move (pool));
    auto order = orderOf (*entries, source.kind, source.reverse);
    return Made { std::move (source), std::move (order), std::move (entries), std::move (pools) };
}

TrackOrderCache::Order TrackOrderCache::get (Source source)
{
    const std::lock_guard<std::mutex> guard (lock);

    for (auto it = orders.begin(); it != orders.end(); ++it)
    {
        if (it->source.kind != source.kind || it->source.reverse != source.reverse)
            continue;

        // Nothing was noted as changed and the tracks are the same ones.
        if (it->source.changeCount == source.changeCount && it->source.tracks == source.tracks)
        {
            lastAnswer = Answer::kept;
            auto order = it->order;
            std::rotate (orders.begin(), it, it + 1);
            return order;
        }

        auto unchanged = false;

        if (auto made = update (*it, source, unchanged))
        {
            lastAnswer = unchanged ? Answer::kept : Answer::replaced;
            auto order = made->order;
            orders.erase (it);
            orders.push_front (std::move (*made));
            return order;
        }

        break;
    }

    lastAnswer = Answer::sorted;
    auto made = sortAll (std::move (source));
    auto order = made.order;

    // One order per sort: the newest of the others stay.
    orders.erase (std::remove_if (orders.begin(), orders.end(), [&made] (const Made& m) {
                      return m.source.kind == made.source.kind && m.source.reverse == made.source.reverse;
                  }), orders.end());
    orders.push_front (std::move (made));

    while (orders.size() > kMaxOrders)
        orders.pop_back();

    return order;
}

TrackOrderCache::Answer TrackOrderCache::getLastAnswer() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return lastAnswer;
}

void TrackOrderCache::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    orders.clear();
}
