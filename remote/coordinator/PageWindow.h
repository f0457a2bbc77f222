// The window of a paged library request: which items of a list a page shows.
#pragma once

#include <algorithm>

// Any thread; plain values.
struct PageWindow
{
    int start = 0; // first item shown
    int end = 0;   // one past the last item shown; start == end for an empty page

    int size() const noexcept { return end - start; }

    // index below 0 starts at the first item; count below 0 takes the rest. A start
    // beyond the end gives an empty page.
    static PageWindow of (int numItems, int index, int count)
    {
        PageWindow window;
        window.start = std::max (0, index);
        const auto available = std::max (0, numItems - window.start);
        const auto taken = count < 0 ? available : std::min (count, available);
        window.start = std::min (window.start, std::max (0, numItems));
        window.end = window.start + taken;
        return window;
    }
};
