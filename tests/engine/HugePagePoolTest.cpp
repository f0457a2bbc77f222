#include "engine/CTrack.h"
#include "engine/HugePagePool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
// The records of a chunk and a few of the next.
std::size_t recordsOfChunks (const HugePagePool& pool, double chunks)
{
    return (std::size_t) (chunks * (double) HugePagePool::kChunkBytes / (double) pool.getRecordBytes());
}
} // namespace

TEST (HugePagePool, RecordsAreDistinctAlignedAndKeepWhatIsWrittenUntilReleased)
{
    // Sizes that round up, that are already aligned, and smaller than a link.
    for (const std::size_t bytes : { (std::size_t) 432, (std::size_t) 100, (std::size_t) 3 })
    {
        SCOPED_TRACE (bytes);
        HugePagePool pool (bytes);
        EXPECT_GE (pool.getRecordBytes(), bytes);
        EXPECT_EQ (pool.getRecordBytes() % alignof (std::max_align_t), 0u);

        std::vector<unsigned char*> records;
        std::set<unsigned char*> distinct;

        for (std::size_t i = 0; i < recordsOfChunks (pool, 2.5); ++i)
        {
            auto* record = static_cast<unsigned char*> (pool.allocate());
            ASSERT_EQ ((std::uintptr_t) record % alignof (std::max_align_t), 0u);
            std::memset (record, (int) (i & 0xff), bytes);
            records.push_back (record);
            distinct.insert (record);
        }

        EXPECT_EQ (distinct.size(), records.size());
        EXPECT_EQ (pool.getNumRecords(), records.size());
        EXPECT_EQ (pool.getNumChunks(), 3u);

        // No record overlaps another: each still holds its own bytes.
        for (std::size_t i = 0; i < records.size(); ++i)
            for (std::size_t b = 0; b < bytes; ++b)
                ASSERT_EQ (records[i][b], (unsigned char) (i & 0xff)) << "record " << i;

        for (auto* record : records)
            pool.release (record);

        EXPECT_EQ (pool.getNumRecords(), 0u);
    }
}

TEST (HugePagePool, ReleasedRecordsAreUsedAgainAndEmptyChunksGoBackButOne)
{
    HugePagePool pool (432);
    std::vector<void*> records;

    for (std::size_t i = 0; i < recordsOfChunks (pool, 3.5); ++i)
        records.push_back (pool.allocate());

    ASSERT_EQ (pool.getNumChunks(), 4u);

    // A record released in a full chunk is the next one given.
    auto* middle = records[10];
    pool.release (middle);
    EXPECT_EQ (pool.allocate(), middle);

    // Every other record released: no chunk empties.
    for (std::size_t i = 0; i < records.size(); i += 2)
        pool.release (records[i]);

    EXPECT_EQ (pool.getNumChunks(), 4u);

    // The rest: one empty chunk stays for the next records.
    for (std::size_t i = 1; i < records.size(); i += 2)
        pool.release (records[i]);

    EXPECT_EQ (pool.getNumRecords(), 0u);
    EXPECT_EQ (pool.getNumChunks(), 1u);

    // A record made and dropped again and again keeps to that chunk.
    for (int i = 0; i < 1000; ++i)
        pool.release (pool.allocate());

    EXPECT_EQ (pool.getNumChunks(), 1u);
    pool.release (nullptr);
    EXPECT_EQ (pool.getNumRecords(), 0u);
}

TEST (HugePagePool, RecordsMadeOnOneThreadAreReleasedOnOthers)
{
    HugePagePool pool (432);
    constexpr int numThreads = 4;
    constexpr int perRound = 3000;
    std::mutex handOverLock;
    std::vector<std::vector<std::uint64_t*>> handedOver (numThreads);
    std::vector<std::thread> threads;

    // Each thread makes records, writes its mark, and releases those the
    // thread before it made, checking their marks.
    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back ([&, t] {
            for (int round = 0; round < 4; ++round)
            {
                std::vector<std::uint64_t*> made;

                for (int i = 0; i < perRound; ++i)
                {
                    auto* record = static_cast<std::uint64_t*> (pool.allocate());
                    record[0] = (std::uint64_t) t;
                    record[53] = (std::uint64_t) i;
                    made.push_back (record);
                }

                std::vector<std::uint64_t*> theirs;

                {
                    const std::lock_guard<std::mutex> sl (handOverLock);
                    theirs.swap (handedOver[(size_t) ((t + numThreads - 1) % numThreads)]);
                    auto& mine = handedOver[(size_t) t];
                    mine.insert (mine.end(), made.begin(), made.end());
                }

                for (auto* record : theirs)
                {
                    EXPECT_EQ (record[0], (std::uint64_t) ((t + numThreads - 1) % numThreads));
                    pool.release (record);
                }
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    for (auto& left : handedOver)
        for (auto* record : left)
            pool.release (record);

    EXPECT_EQ (pool.getNumRecords(), 0u);
    EXPECT_EQ (pool.getNumChunks(), 1u);
}

TEST (HugePagePool, TracksAreMadeAndFreedThroughThePool)
{
    // Enough tracks for several chunks, freed in another order than made.
    std::vector<CTrack::Ptr> tracks;

    for (int i = 0; i < 12000; ++i)
    {
        tracks.push_back (new CTrack());
        tracks.back()->setTitle ("Song " + juce::String (i));
    }

    for (size_t i = 0; i < tracks.size(); i += 2)
        tracks[i] = nullptr;

    for (int i = 0; i < 6000; ++i)
        tracks.push_back (CTrack::createCopy (tracks[(size_t) (2 * i + 1)].get()));

    for (int i = 0; i < 6000; ++i)
        EXPECT_EQ (tracks[(size_t) (12000 + i)]->getTitle(), "Song " + juce::String (2 * i + 1));

    tracks.clear();
}
