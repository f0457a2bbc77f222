// The record pool in huge-page chunks: each chunk is 2 MB at a 2 MB boundary, its
// bookkeeping at the start and its records after it, handed out in order and
// then from the list of those released.
#include "engine/HugePagePool.h"

#include "platform/HugePages.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>

struct HugePagePool::Chunk
{
    Chunk* previous = nullptr;
    Chunk* next = nullptr;
    void* released = nullptr; // the last released record; each holds the one released before it
    std::size_t live = 0;
    std::size_t handedOut = 0; // records taken from the untouched end
    bool open = false;
};

namespace
{
constexpr std::size_t kAlignment = alignof (std::max_align_t);

constexpr std::size_t roundUp (std::size_t bytes, std::size_t to) noexcept
{
    return (bytes + to - 1) / to * to;
}
} // namespace

HugePagePool::HugePagePool (std::size_t recordBytes)
    : m_recordBytes (roundUp (recordBytes < sizeof (void*) ? sizeof (void*) : recordBytes, kAlignment)),
      m_recordsPerChunk ((kChunkBytes - roundUp (sizeof (Chunk), kAlignment)) / m_recordBytes)
{
    if (m_recordsPerChunk == 0)
        throw std::bad_alloc();
}

HugePagePool::~HugePagePool()
{
    // Chunks still full of records are left to them.
    while (m_open != nullptr)
    {
        auto* chunk = m_open;
        unlink (chunk);
        ::munmap (chunk, kChunkBytes);
    }
}

HugePagePool::Chunk* HugePagePool::newChunk()
{
    // Twice the size, so that a whole chunk at a 2 MB boundary lies inside; the
    // rest goes back at once.
    auto* mapped = static_cast<char*> (::mmap (nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

    if (mapped == MAP_FAILED)
        throw std::bad_alloc();

    const auto start = ((std::uintptr_t) mapped + kChunkBytes - 1) & ~(std::uintptr_t) (kChunkBytes - 1);
    auto* begin = reinterpret_cast<char*> (start);

    if (begin > mapped)
        ::munmap (mapped, (std::size_t) (begin - mapped));

    if (auto* end = begin + kChunkBytes; end < mapped + 2 * kChunkBytes)
        ::munmap (end, (std::size_t) (mapped + 2 * kChunkBytes - end));

    HugePages::advise (begin, kChunkBytes);
    return new (begin) Chunk();
}

void HugePagePool::unlink (Chunk* chunk) noexcept
{
    (chunk->previous != nullptr ? chunk->previous->next : m_open) = chunk->next;

    if (chunk->next != nullptr)
        chunk->next->previous = chunk->previous;

    chunk->previous = chunk->next = nullptr;
    chunk->open = false;
}

void HugePagePool::pushOpen (Chunk* chunk) noexcept
{
    chunk->previous = nullptr;
    chunk->next = m_open;

    if (m_open != nullptr)
        m_open->previous = chunk;

    m_open = chunk;
    chunk->open = true;
}

void* HugePagePool::allocate()
{
    const auto take = [this]() -> void* {
        auto* chunk = m_open;

        if (chunk == nullptr)
            return nullptr;

        void* record = chunk->released;

        if (record != nullptr)
            chunk->released = *static_cast<void**> (record);
        else
            record = reinterpret_cast<char*> (chunk) + roundUp (sizeof (Chunk), kAlignment) + chunk->handedOut++ * m_recordBytes;

        if (chunk == m_spare)
            m_spare = nullptr;

        if (++chunk->live == m_recordsPerChunk)
            unlink (chunk);

        ++m_numRecords;
        return record;
    };

    {
        const std::lock_guard<std::mutex> sl (m_lock);

        if (auto* record = take())
            return record;
    }

    // The new chunk's first touch (a whole huge page) is made outside the lock.
    auto* chunk = newChunk();
    const std::lock_guard<std::mutex> sl (m_lock);
    ++m_numChunks;
    pushOpen (chunk);
    return take();
}

void HugePagePool::release (void* record) noexcept
{
    if (record == nullptr)
        return;

    auto* chunk = reinterpret_cast<Chunk*> ((std::uintptr_t) record & ~(std::uintptr_t) (kChunkBytes - 1));
    Chunk* emptied = nullptr;

    {
        const std::lock_guard<std::mutex> sl (m_lock);
        *static_cast<void**> (record) = chunk->released;
        chunk->released = record;
        --m_numRecords;

        if (! chunk->open)
            pushOpen (chunk);

        // One empty chunk stays, so that a record made and dropped again and
        // again does not take a chunk from the system each time.
        if (--chunk->live == 0)
        {
            if (m_spare == nullptr)
            {
                m_spare = chunk;
            }
            else
            {
                unlink (chunk);
                --m_numChunks;
                emptied = chunk;
            }
        }
    }

    if (emptied != nullptr)
        ::munmap (emptied, kChunkBytes);
}

std::size_t HugePagePool::getNumChunks() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_numChunks;
}

std::size_t HugePagePool::getNumRecords() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_numRecords;
}
