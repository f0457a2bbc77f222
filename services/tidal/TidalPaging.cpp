// The shared page loop of the Tidal list loads.
#include "services/tidal/TidalPaging.h"

namespace TidalPaging
{
void loop (COFPTrackScannerTidal& operation, juce::CriticalSection& lock, bool allPages,
           const std::function<bool()>& fetch, const std::function<int()>& held, const std::function<int()>& total,
           const std::function<void (int)>& setOffset, int maxPagesWithoutAll)
{
    int bound = 1;

    for (int page = 0; page <= bound; ++page)
    {
        int before = 0;
        {
            const juce::ScopedLock sl (lock);
            before = page == 0 ? 0 : held();
        }

        if (! fetch() || ! operation.m_result)
            break;

        const juce::ScopedLock sl (lock);
        const int now = held();

        // A first page "not modified": what is held stands. A load that ends
        // further on than an earlier one (a bound raised) goes on from there.
        if (operation.m_status == 304)
        {
            if (page != 0 || now <= 0 || now >= total())
                break;

            bound = total() - now + 1;
            setOffset (now);
            continue;
        }

        const int added = now - before;

        if (added <= 0 || now >= total())
            break;

        if (! allPages && page + 1 >= maxPagesWithoutAll)
            break;

        // No division by zero, and a service whose total never comes ends here.
        if (page == 0)
            bound = total() / juce::jmax (1, added) + 1;

        setOffset (now);
    }

    const juce::ScopedLock sl (lock);
    setOffset (0);
}
} // namespace TidalPaging
