// Sorted orders of the local tracks page.
#include "remote/coordinator/TrackOrderCache.h"

TrackOrderCache::Order TrackOrderCache::find (const Source& source) const
{
    const std::lock_guard<std::mutex> guard (lock);

    for (const auto& [made, order] : orders)
        if (made == source)
            return order;

    return nullptr;
}

void TrackOrderCache::store (Source source, Order order)
{
    const std::lock_guard<std::mutex> guard (lock);
    orders.emplace_front (std::move (source), std::move (order));

    while (orders.size() > kMaxOrders)
        orders.pop_back();
}

void TrackOrderCache::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    orders.clear();
}
