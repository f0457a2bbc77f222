// Transparent huge pages: memory the system maps 2 MB at a time where it has
// them free, so that a first touch is one page fault (and, on a virtual machine,
// one page-table update) instead of 512.
#pragma once

#include <cstddef>

// Threads: any.
namespace HugePages
{
constexpr std::size_t kBytes = (std::size_t) 2 << 20;

// Asks for huge pages for the whole 2 MB pages that lie inside [data, data + bytes);
// the parts before the first boundary and after the last are left as they are,
// since they may belong to other memory. Nothing happens where the system does
// not know the request or the range holds no whole page.
void advise (const void* data, std::size_t bytes) noexcept;
} // namespace HugePages
