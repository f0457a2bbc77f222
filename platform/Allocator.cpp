/*
 * Pins two glibc malloc thresholds for the whole process, which also stops their automatic growth,
 * and trims free heap pages on request.
 */
#include "platform/Allocator.h"

#include <malloc.h>

namespace
{
constexpr int kMappedBlockBytes = 256 * 1024;
constexpr int kKeptTopBytes = 1024 * 1024;
} // namespace

void Allocator::giveBackFreedMemory() noexcept
{
    ::mallopt (M_MMAP_THRESHOLD, kMappedBlockBytes);
    ::mallopt (M_TRIM_THRESHOLD, kKeptTopBytes);
}

void Allocator::giveBackFreePagesNow() noexcept
{
    ::malloc_trim (0);
}
