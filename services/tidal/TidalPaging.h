// The page loop every Tidal list load shares: ask again after what is held
// until the service's total is reached, a page adds nothing, a fetch fails or
// answers "not modified", or the pages the first page's size allows are used up.
#pragma once

#include "services/tidal/COFPTrackScannerTidal.h"

#include <functional>

namespace TidalPaging
{
// fetch: one page at the target's current offset; false when stopped.
// held / total: counted under `lock`. setOffset: the next page's offset (0 at
// the end, so the next load starts over and revalidates). maxPages 0: no limit
// but the bound.
void loop (COFPTrackScannerTidal& operation, juce::CriticalSection& lock, bool allPages,
           const std::function<bool()>& fetch, const std::function<int()>& held, const std::function<int()>& total,
           const std::function<void (int)>& setOffset, int maxPagesWithoutAll = 4);
} // namespace TidalPaging
