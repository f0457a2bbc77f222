/*
 * Checks which part of a memory range ends up marked for huge pages, by asking the kernel rather
 * than the code under test. Each case maps fresh memory, advises a range in it, and reads the
 * marks back from /proc/self/smaps as offsets from an aligned base. Fresh mappings keep the marks
 * of one case out of the next.
 */
#include "platform/HugePages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace
{
constexpr std::size_t kHuge = HugePages::kBytes;
constexpr std::size_t kMiB = (std::size_t) 1 << 20;

// The ranges of this process's memory the system marks as asked for in huge
// pages ("hg" in /proc/self/smaps), as offsets from `base` within [base, base + bytes).
std::vector<std::pair<std::size_t, std::size_t>> adviseMarksIn (const char* base, std::size_t bytes)
{
    std::vector<std::pair<std::size_t, std::size_t>> marked;
    std::ifstream smaps ("/proc/self/smaps");
    std::string line;
    std::uintptr_t start = 0, end = 0;

    while (std::getline (smaps, line))
    {
        // The flags line comes after the address line of its mapping, so start and end still
        // describe the mapping it belongs to.
        if (line.rfind ("VmFlags:", 0) == 0)
        {
            const auto from = (std::uintptr_t) base, to = from + bytes;

            // The added space lets "hg" match as a whole word even at the end of the line. The two
            // comparisons keep mappings that overlap the range.
            if ((line + " ").find (" hg ") != std::string::npos && start < to && end > from)
                marked.emplace_back (start - from, end - from);
        }
        else if (std::uintptr_t s = 0, e = 0; std::sscanf (line.c_str(), "%lx-%lx ", &s, &e) == 2)
        {
            start = s;
            end = e;
        }
    }

    return marked;
}

struct AdviseCase
{
    const char* what;
    std::size_t offset, bytes;
    std::size_t markedFrom, markedTo; // equal when nothing is marked
};

TEST (HugePages, OnlyTheWholePagesInsideARangeAreAdvised)
{
    // In the first row the range runs from 1 MiB to three pages plus 1 MiB. The page boundaries
    // inside it are at one and three pages, so just the two pages between them may be marked.
    const AdviseCase cases[] = {
        { "starts and ends inside pages", kMiB, 3 * kHuge, kHuge, 3 * kHuge },
        { "exactly two pages", kHuge, 2 * kHuge, kHuge, 3 * kHuge },
        { "ends a byte short of a boundary", 0, 2 * kHuge - 1, 0, kHuge },
        { "across a boundary with no whole page", kMiB, kHuge, 0, 0 },
        { "inside one page", 4096, kHuge - 8192, 0, 0 },
        { "empty", kHuge, 0, 0, 0 },
    };

    {
        auto* probe = ::mmap (nullptr, kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE (probe, MAP_FAILED);
        // EINVAL here means the kernel knows no such advice. errno is read before munmap can
        // change it.
        const bool known = ::madvise (probe, kHuge, MADV_HUGEPAGE) == 0 || errno != EINVAL;
        ::munmap (probe, kHuge);

        if (! known)
            GTEST_SKIP() << "the system has no huge pages to ask for";
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Four pages at a huge-page boundary, inside a mapping of six.
        auto* mapped = static_cast<char*> (::mmap (nullptr, 6 * kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE (mapped, MAP_FAILED);
        // Rounds up to the next boundary, which works because the page size is a power of two. It
        // moves by less than one page, so the four pages still fit in the six mapped.
        auto* base = reinterpret_cast<char*> (((std::uintptr_t) mapped + kHuge - 1) & ~(std::uintptr_t) (kHuge - 1));

        HugePages::advise (base + c.offset, c.bytes);
        const auto marked = adviseMarksIn (base, 4 * kHuge);

        if (c.markedFrom == c.markedTo)
            EXPECT_TRUE (marked.empty());
        else
            EXPECT_EQ (marked, (std::vector<std::pair<std::size_t, std::size_t>> { { c.markedFrom, c.markedTo } }));

        ::munmap (mapped, 6 * kHuge);
    }
}
} // namespace
