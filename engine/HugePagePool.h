// Records of one size kept in 2 MB chunks that ask the system for huge pages: a
// library of tens of thousands of tracks is new memory touched page by page, and
// on a virtual machine each first touch of a 4 KB page costs tens of microseconds.
#pragma once

#include "platform/HugePages.h"

#include <cstddef>
#include <mutex>

// Threads: any thread but the audio thread (a lock is held for a few steps; the
// system is called outside it). A chunk whose records are all released goes back
// to the system, except one kept for the next records.
class HugePagePool
{
public:
    static constexpr std::size_t kChunkBytes = HugePages::kBytes;

    // Records of `recordBytes` (rounded up to the alignment of any type); at most
    // what fits a chunk beside its own bookkeeping.
    explicit HugePagePool (std::size_t recordBytes);
    ~HugePagePool();

    // Throws std::bad_alloc when the system has no memory for a new chunk.
    void* allocate();
    // A record that allocate gave; null is ignored.
    void release (void* record) noexcept;

    std::size_t getRecordBytes() const noexcept { return m_recordBytes; }
    // Chunks held from the system, and records given out.
    std::size_t getNumChunks() const;
    std::size_t getNumRecords() const;

private:
    struct Chunk;

    const std::size_t m_recordBytes;
    const std::size_t m_recordsPerChunk;
    mutable std::mutex m_lock;
    // Chunks with a free record, most recently used first.
    Chunk* m_open = nullptr;
    std::size_t m_numChunks = 0;
    std::size_t m_numRecords = 0;
    Chunk* m_spare = nullptr;

    Chunk* newChunk();
    void unlink (Chunk* chunk) noexcept;
    void pushOpen (Chunk* chunk) noexcept;

    HugePagePool (const HugePagePool&) = delete;
    HugePagePool& operator= (const HugePagePool&) = delete;
};
