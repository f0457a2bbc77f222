// The huge-page request (madvise MADV_HUGEPAGE), rounded inwards to whole pages.
#include "platform/HugePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace HugePages
{
void advise (const void* data, std::size_t bytes) noexcept
{
   #if defined(MADV_HUGEPAGE)
    const auto from = (std::uintptr_t) data;
    const auto begin = (from + kBytes - 1) & ~(std::uintptr_t) (kBytes - 1);
    const auto end = (from + bytes) & ~(std::uintptr_t) (kBytes - 1);

    // Where the system gives none, the memory fills page by page as before.
    if (end > begin)
        ::madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
   #else
    (void) data;
    (void) bytes;
   #endif
}
} // namespace HugePages
