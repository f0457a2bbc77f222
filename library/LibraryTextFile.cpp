// UTF-16 text files of the library, written atomically and read back whole.
#include "library/LibraryTextFile.h"

#include "app/XmlText.h"
#include "engine/PreparedTracks.h"
#include "platform/HugePages.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace LibraryTextFile
{
namespace
{
std::atomic<size_t> exitAfterBytes { 0 };

// The size of the pieces a text is read and written in, on several threads.
constexpr size_t kPieceBytes = 4 << 20;

constexpr uint32_t replacementCharacter = 0xfffd;

// One code point from UTF-8; malformed sequences give U+FFFD and move one byte.
uint32_t nextUtf8 (const unsigned char*& p, const unsigned char* end)
{
    const auto lead = *p++;

    if (lead < 0x80)
        return lead;

    int extra = 0;
    uint32_t cp = 0;

    if ((lead & 0xe0) == 0xc0)      { extra = 1; cp = lead & 0x1f; }
    else if ((lead & 0xf0) == 0xe0) { extra = 2; cp = lead & 0x0f; }
    else if ((lead & 0xf8) == 0xf0) { extra = 3; cp = lead & 0x07; }
    else return replacementCharacter;

    if (end - p < extra)
        return replacementCharacter;

    for (int i = 0; i < extra; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return replacementCharacter;

        cp = (cp << 6) | (p[i] & 0x3f);
    }

    p += extra;
    return cp > 0x10ffff ? replacementCharacter : cp;
}

// UTF-8 to UTF-16LE at `o` (at most two bytes per byte of UTF-8); returns the
// end of what it wrote. Malformed sequences become U+FFFD, a byte at a time;
// characters outside the Basic Multilingual Plane become surrogate pairs.
unsigned char* encodeUtf16le (const char* utf8, size_t size, unsigned char* o)
{
    const auto putUnit = [&o] (uint32_t unit) {
        *o++ = (unsigned char) (unit & 0xff);
        *o++ = (unsigned char) ((unit >> 8) & 0xff);
    };

    auto* p = reinterpret_cast<const unsigned char*> (utf8);
    const auto* end = p + size;

    while (p < end)
    {
       #if defined(__SSE2__)
        // Sixteen bytes of ASCII at once, the usual case.
        if (end - p >= 16)
        {
            const auto bytes = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));

            if (_mm_movemask_epi8 (bytes) == 0)
            {
                const auto zero = _mm_setzero_si128();
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (o), _mm_unpacklo_epi8 (bytes, zero));
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (o + 16), _mm_unpackhi_epi8 (bytes, zero));
                p += 16;
                o += 32;
                continue;
            }
        }
       #endif

        if (*p < 0x80)
        {
            *o++ = *p++;
            *o++ = 0;
            continue;
        }

        const auto cp = nextUtf8 (p, end);

        if (cp >= 0x10000)
        {
            const auto v = cp - 0x10000;
            putUnit (0xd800 + (v >> 10));
            putUnit (0xdc00 + (v & 0x3ff));
        }
        else
        {
            putUnit (cp);
        }
    }

    return o;
}

// Memory of the buffers a large text passes through on its way to or from the
// disk, written once each time it is used: aligned to whole huge pages and
// asked for in them where the system gives them on request, so that it is a
// few page faults instead of thousands. (The alignment is also what direct
// writes need.) Null when there is no memory.
struct FreeMemory
{
    void operator() (unsigned char* p) const noexcept { std::free (p); }
};

using BufferMemory = std::unique_ptr<unsigned char[], FreeMemory>;

BufferMemory allocateBuffer (size_t size)
{
    constexpr auto hugePage = HugePages::kBytes;
    const auto rounded = (std::max<size_t> (size, 1) + hugePage - 1) / hugePage * hugePage;
    BufferMemory memory (static_cast<unsigned char*> (std::aligned_alloc (hugePage, rounded)));
    HugePages::advise (memory.get(), memory != nullptr ? rounded : 0);
    return memory;
}

// Bytes kept from one piece to the next and never cleared: a piece writes what
// it then holds. Grown (keeping what it holds) only when a piece needs more,
// so that the memory is neither zeroed nor copied for each piece.
struct PieceBytes
{
    BufferMemory bytes;
    size_t capacity = 0, size = 0;

    // Room for `needed` more bytes after `size`.
    unsigned char* room (size_t needed)
    {
        if (capacity < size + needed)
        {
            const auto grown = std::max (size + needed, capacity + capacity / 2);
            auto larger = allocateBuffer (grown);

            if (larger == nullptr)
                throw std::bad_alloc();

            if (size > 0)
                std::memcpy (larger.get(), bytes.get(), size);

            bytes = std::move (larger);
            capacity = grown;
        }

        return bytes.get() + size;
    }
};

// The parts with those longer than `pieceBytes` cut at character boundaries
// (never before a continuation byte), so that each encodes as it does within
// the whole.
std::vector<std::string_view> partsOfAtMost (const std::vector<std::string_view>& parts, size_t pieceBytes)
{
    std::vector<std::string_view> cut;

    for (auto part : parts)
    {
        while (part.size() > pieceBytes)
        {
            auto bound = pieceBytes;

            while (bound < part.size() && ((unsigned char) part[bound] & 0xc0) == 0x80)
                ++bound;

            cut.push_back (part.substr (0, bound));
            part.remove_prefix (bound);
        }

        if (! part.empty())
            cut.push_back (part);
    }

    return cut;
}

// Writes one code point as UTF-8 at o (at most four bytes) and moves past it.
void putUtf8 (char*& o, uint32_t cp)
{
    if (cp < 0x80)
        *o++ = (char) cp;
    else if (cp < 0x800)
    {
        *o++ = (char) (0xc0 | (cp >> 6));
        *o++ = (char) (0x80 | (cp & 0x3f));
    }
    else if (cp < 0x10000)
    {
        *o++ = (char) (0xe0 | (cp >> 12));
        *o++ = (char) (0x80 | ((cp >> 6) & 0x3f));
        *o++ = (char) (0x80 | (cp & 0x3f));
    }
    else
    {
        *o++ = (char) (0xf0 | (cp >> 18));
        *o++ = (char) (0x80 | ((cp >> 12) & 0x3f));
        *o++ = (char) (0x80 | ((cp >> 6) & 0x3f));
        *o++ = (char) (0x80 | (cp & 0x3f));
    }
}

// UTF-16 to UTF-8, a run of units at a time: surrogate pairs joined (a high
// surrogate that ends a run waits in `pendingHigh` for the next run), a lone
// surrogate read as U+FFFD. Writes at most three bytes per unit at `o` and
// returns the end of what it wrote; only a null unit writes a null byte.
struct Utf16Decoder
{
    bool littleEndian = true;
    uint32_t pendingHigh = 0;

    char* decode (const unsigned char* p, size_t count, char* o)
    {
        const auto unitAt = [p, this] (size_t i) -> uint32_t {
            return littleEndian ? (uint32_t) (p[2 * i] | (p[2 * i + 1] << 8))
                                : (uint32_t) ((p[2 * i] << 8) | p[2 * i + 1]);
        };

        for (size_t i = 0; i < count; ++i)
        {
           #if defined(__SSE2__)
            // Sixteen units of ASCII at once, the usual case.
            if (littleEndian && pendingHigh == 0 && i + 16 <= count)
            {
                const auto low = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + 2 * i));
                const auto high = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + 2 * i + 16));
                const auto beyondAscii = _mm_and_si128 (_mm_or_si128 (low, high), _mm_set1_epi16 ((short) 0xff80));

                if (_mm_movemask_epi8 (_mm_cmpeq_epi16 (beyondAscii, _mm_setzero_si128())) == 0xffff)
                {
                    _mm_storeu_si128 (reinterpret_cast<__m128i*> (o), _mm_packus_epi16 (low, high));
                    o += 16;
                    i += 15;
                    continue;
                }
            }
           #endif

            // Four units of ASCII at once.
            if (littleEndian && pendingHigh == 0 && i + 4 <= count)
            {
                uint64_t four;
                std::memcpy (&four, p + 2 * i, sizeof (four));

                if ((four & 0xff80ff80ff80ff80ull) == 0)
                {
                    o[0] = (char) p[2 * i];
                    o[1] = (char) p[2 * i + 2];
                    o[2] = (char) p[2 * i + 4];
                    o[3] = (char) p[2 * i + 6];
                    o += 4;
                    i += 3;
                    continue;
                }
            }

            auto unit = unitAt (i);

            if (pendingHigh != 0)
            {
                const auto high = std::exchange (pendingHigh, 0u);

                if (unit >= 0xdc00 && unit < 0xe000)
                {
                    putUtf8 (o, 0x10000 + ((high - 0xd800) << 10) + (unit - 0xdc00));
                    continue;
                }

                putUtf8 (o, replacementCharacter);
            }

            if (unit < 0x80)
            {
                *o++ = (char) unit;
                continue;
            }

            if (unit >= 0xd800 && unit < 0xdc00)
            {
                pendingHigh = unit;
                continue;
            }

            if (unit >= 0xdc00 && unit < 0xe000)
                unit = replacementCharacter;

            putUtf8 (o, unit);
        }

        return o;
    }

    char* finish (char* o)
    {
        if (std::exchange (pendingHigh, 0u) != 0)
            putUtf8 (o, replacementCharacter);

        return o;
    }
};

std::string utf16ToUtf8 (const unsigned char* p, size_t numBytes, bool littleEndian)
{
    std::string out (numBytes / 2 * 3 + 3, '\0');
    Utf16Decoder decoder;
    decoder.littleEndian = littleEndian;
    auto* end = decoder.finish (decoder.decode (p, numBytes / 2, out.data()));
    out.resize ((size_t) (end - out.data()));
    return out;
}

// A large file's text is hundreds of megabytes written once, page by page as
// it is first touched: in huge pages, where the system gives them on request,
// that is a few hundred page faults instead of a hundred thousand.
void askForHugePages (char* data, size_t size)
{
    if (size >= 32 * HugePages::kBytes)
        HugePages::advise (data, size);
}

bool isUtf16Mark (const unsigned char* p, size_t size)
{
    return size >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff));
}
// Reads exactly `size` bytes at `offset`.
bool readAt (int fd, unsigned char* out, size_t size, size_t offset)
{
    while (size > 0)
    {
        const auto got = ::pread (fd, out, size, (off_t) offset);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return false;

        out += got;
        offset += (size_t) got;
        size -= (size_t) got;
    }

    return true;
}
// Writes a new file and makes it durable. Where the file system takes it, the
// bytes go from aligned buffers of whole blocks straight to the disk
// (O_DIRECT): no copy into the system's cache, which on a loaded machine costs
// more than the disk's own time, and no cache of a gigabyte to flush at the
// end. A full buffer is written on a thread of its own while the next one
// fills, so that the disk is kept busy. The last block is written padded and
// the file cut to its size. Where direct writes are refused, the same buffers
// are written through the cache, handed to the disk as they are written.
// Threads: one writer; the buffers' thread is its own.
class DiskWriter
{
public:
    DiskWriter (const juce::File& file, bool direct)
    {
        const auto path = file.getFullPathName();
        m_fd = direct ? ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_DIRECT, 0644) : -1;
        m_direct = m_fd >= 0;

        if (m_fd < 0)
            m_fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

        for (auto& buffer : m_buffers)
        {
            if (m_fd >= 0)
                buffer = allocateBuffer (kBufferBytes);

            if (buffer == nullptr)
            {
                m_failed = true;
                break;
            }
        }

        for (size_t i = 1; i < kNumBuffers; ++i)
            m_free.push_back (i);
    }

    ~DiskWriter()
    {
        stopWriting();

        if (m_fd >= 0)
            ::close (m_fd);
    }

    bool isOpen() const noexcept { return m_fd >= 0 && ! m_failed; }

    bool write (const unsigned char* bytes, size_t size)
    {
        while (size > 0 && ! m_failed)
        {
            const auto n = std::min (size, kBufferBytes - m_filled);
            std::memcpy (m_buffers[m_current].get() + m_filled, bytes, n);
            m_filled += n;
            bytes += n;
            size -= n;

            if (m_filled == kBufferBytes)
                queueFullBuffer();
        }

        return ! m_failed;
    }

    // Writes the rest, makes the file durable and closes it.
    bool finish()
    {
        stopWriting();
        const auto size = m_offset + m_filled;
        auto tail = m_filled;

        if (m_direct && tail % kBlockBytes != 0)
        {
            const auto padded = (tail + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
            std::memset (m_buffers[m_current].get() + tail, 0, padded - tail);
            tail = padded;
        }

        if (! m_failed && ! writeAt (m_buffers[m_current].get(), tail, m_offset))
            m_failed = true;

        m_failed = m_failed || ::ftruncate (m_fd, (off_t) size) != 0 || ::fsync (m_fd) != 0;
        m_failed = ::close (m_fd) != 0 || m_failed;
        m_fd = -1;
        return ! m_failed;
    }

private:
    static constexpr size_t kBlockBytes = 4096;
    static constexpr size_t kBufferBytes = 8 << 20;
    static constexpr size_t kNumBuffers = 3;

    bool writeAt (const unsigned char* bytes, size_t size, uint64_t offset)
    {
        for (size_t done = 0; done < size;)
        {
            const auto got = ::pwrite (m_fd, bytes + done, size - done, (off_t) (offset + done));

            if (got < 0 && errno == EINTR)
                continue;

            // A file system that takes the flag but not the writes is written through the cache.
            if (got < 0 && errno == EINVAL && m_direct && ::fcntl (m_fd, F_SETFL, ::fcntl (m_fd, F_GETFL) & ~O_DIRECT) == 0)
            {
                m_direct = false;
                continue;
            }

            if (got <= 0)
                return false;

            done += (size_t) got;
        }

        return true;
    }

    void queueFullBuffer()
    {
        std::unique_lock<std::mutex> lock (m_lock);

        if (! m_writing.joinable())
            m_writing = std::thread ([this] { writeQueued(); });

        m_queue.push_back ({ m_current, m_offset });
        m_offset += kBufferBytes;
        m_filled = 0;
        m_changed.notify_all();
        m_changed.wait (lock, [this] { return ! m_free.empty() || m_failed; });

        if (! m_free.empty())
        {
            m_current = m_free.back();
            m_free.pop_back();
        }
    }

    void writeQueued()
    {
        std::unique_lock<std::mutex> lock (m_lock);

        for (;;)
        {
            m_changed.wait (lock, [this] { return ! m_queue.empty() || m_stop; });

            if (m_queue.empty())
                return;

            const auto [index, offset] = m_queue.front();
            lock.unlock();
            const auto wrote = ! m_failed && writeAt (m_buffers[index].get(), kBufferBytes, offset);

            if (wrote && ! m_direct)
                ::sync_file_range (m_fd, (off_t) offset, (off_t) kBufferBytes, SYNC_FILE_RANGE_WRITE);

            lock.lock();
            m_failed = m_failed || ! wrote;
            m_queue.pop_front();
            m_free.push_back (index);
            m_changed.notify_all();
        }
    }

    // Waits for the queued buffers to be written and ends their thread.
    void stopWriting()
    {
        {
            const std::lock_guard<std::mutex> lock (m_lock);
            m_stop = true;
            m_changed.notify_all();
        }

        if (m_writing.joinable())
            m_writing.join();
    }

    int m_fd = -1;
    std::atomic<bool> m_direct { false }, m_failed { false };
    std::array<BufferMemory, kNumBuffers> m_buffers;
    size_t m_current = 0, m_filled = 0;
    uint64_t m_offset = 0; // where the buffer being filled goes

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::pair<size_t, uint64_t>> m_queue; // full buffers and their offsets, in order
    std::vector<size_t> m_free;
    bool m_stop = false;
    std::thread m_writing;
};
} // namespace

bool writeUtf16 (const juce::File& target, const std::string& utf8, const std::function<bool()>& shouldAbort)
{
    return writeUtf16 (target, std::vector<std::string_view> { utf8 }, shouldAbort);
}

bool writeUtf16 (const juce::File& target, const std::vector<std::string_view>& utf8, const std::function<bool()>& shouldAbort)
{
    const auto parts = partsOfAtMost (utf8, kPieceBytes);
    return writeUtf16 (
        target, parts.size(), [&parts] (size_t i) { return parts[i].size(); },
        [&parts] (size_t i, std::string& out) { out.append (parts[i]); }, {}, shouldAbort);
}

bool writeUtf16 (const juce::File& target, size_t numParts, const std::function<size_t (size_t)>& sizeOf,
                 const std::function<void (size_t, std::string&)>& appendPart, const std::function<void()>& partsMade,
                 const std::function<bool()>& shouldAbort)
{
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    auto made = false;

    const auto allMade = [&] {
        if (! std::exchange (made, true) && partsMade)
            partsMade();
    };

    {
        auto limit = exitAfterBytes.exchange (0);
        const auto exitsAfterWrite = limit > 0;
        DiskWriter out (temp.getFile(), ! exitsAfterWrite);

        if (! out.isOpen())
        {
            allMade();
            return false;
        }

        const auto write = [&out, &limit] (const unsigned char* bytes, size_t size) {
            if (limit > 0)
            {
                if (size >= limit)
                {
                    out.write (bytes, limit);
                    out.finish();
                    std::_Exit (3);
                }

                limit -= size;
            }

            return out.write (bytes, size);
        };

        // The pieces: runs of whole parts of about kPieceBytes, an eighth of
        // that in the first round (a round is a piece per core), a quarter in
        // the second and a half in the third, so that the disk starts soon.
        const auto numThreads = libraryReadThreads();
        const auto roundPieces = (size_t) numThreads;
        std::vector<size_t> pieceStarts { 0 };

        for (size_t i = 0, size = 0; i < numParts; ++i)
        {
            const auto round = (pieceStarts.size() - 1) / roundPieces;

            if (size > 0 && size + sizeOf (i) > kPieceBytes >> (3 - std::min<size_t> (3, round)))
            {
                pieceStarts.push_back (i);
                size = 0;
            }

            size += sizeOf (i);
        }

        pieceStarts.push_back (numParts);
        const auto numPieces = pieceStarts.size() - 1;

        // Room for the largest piece as its parts' sizes foretell it, with a
        // margin for parts that come out larger than foretold (but not for a
        // foretold size far beyond a piece's): made once for each buffer, at its
        // first piece.
        size_t pieceRoom = 0;

        for (size_t i = 0; i < numPieces; ++i)
        {
            size_t foretold = 2;

            for (auto p = pieceStarts[i]; p < pieceStarts[i + 1]; ++p)
                foretold += sizeOf (p) * 2;

            pieceRoom = std::max (pieceRoom, std::min (foretold + foretold / 4, kPieceBytes * 3));
        }

        // The pieces are made and encoded on every core, a round of a piece per
        // core at a time, while this thread writes the round before in order
        // (smaller rounds reach the disk sooner).
        std::vector<PieceBytes> rounds[2];
        // Each thread's part, made before it is encoded.
        std::vector<std::string> scratch ((size_t) numThreads);

        const auto encodeRound = [&] (size_t first, std::vector<PieceBytes>& pieces) {
            pieces.resize (std::min (roundPieces, numPieces - first));
            forEachInParallel (pieces.size(), numThreads, [&] (size_t i, int worker) {
                auto& piece = pieces[i];
                auto& part = scratch[(size_t) worker];
                piece.size = 0;
                piece.room (pieceRoom);

                if (first + i == 0)
                {
                    auto* o = piece.room (2);
                    *o++ = 0xff;
                    *o++ = 0xfe;
                    piece.size += 2;
                }

                for (auto p = pieceStarts[first + i]; p < pieceStarts[first + i + 1]; ++p)
                {
                    part.clear();
                    appendPart (p, part);
                    auto* o = piece.room (part.size() * 2);
                    piece.size = (size_t) (encodeUtf16le (part.data(), part.size(), o) - piece.bytes.get());
                }
            }, {}, 1);
        };

        auto written = true;
        std::thread encoder;
        encodeRound (0, rounds[0]);

        for (size_t first = 0, r = 0; first < numPieces; first += roundPieces, r ^= 1)
        {
            const auto more = first + roundPieces < numPieces;

            if (more && written)
                encoder = std::thread (encodeRound, first + roundPieces, std::ref (rounds[r ^ 1]));

            for (const auto& piece : rounds[r])
                written = written && write (piece.bytes.get(), piece.size);

            if (encoder.joinable())
                encoder.join();

            if (! more || ! written || (shouldAbort && shouldAbort()))
                break;
        }

        allMade();

        if (! written || (shouldAbort && shouldAbort()))
            return false;

        const auto finished = out.finish();

        if (exitsAfterWrite)
            std::_Exit (3);

        if (! finished)
            return false;
    }

    if (shouldAbort && shouldAbort())
        return false;

    // The replaced file's pages are let go when its last reference closes: held
    // open over the rename, that happens on a thread of its own instead of in
    // the rename (a large file takes a good part of a second).
    const int replaced = ::open (target.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    const auto replacedTarget = temp.overwriteTargetFileWithTemporary();

    if (replaced >= 0)
        std::thread ([replaced] { ::close (replaced); }).detach();

    return replacedTarget;
}

bool read (const juce::File& file, juce::String& text)
{
    juce::MemoryBlock data;

    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        return false;

    auto* p = static_cast<const unsigned char*> (data.getData());
    const auto size = data.getSize();

    if (isUtf16Mark (p, size))
    {
        const auto utf8 = utf16ToUtf8 (p + 2, size - 2, p[0] == 0xff);
        text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
        return true;
    }

    text = textFromUtf8Bytes (reinterpret_cast<const char*> (p), size);
    return true;
}

bool readUtf8 (const juce::File& file, Utf8Text& utf8, juce::String& error)
{
    utf8 = {};
    const auto cannotRead = [&] {
        error = "cannot read " + file.getFullPathName();
        utf8 = {};
        return false;
    };

    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return cannotRead();

    const std::unique_ptr<int, void (*) (int*)> closer (new int (fd), [] (int* f) { ::close (*f); delete f; });
    struct stat info {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return cannotRead();

    const auto size = (size_t) info.st_size;
    unsigned char mark[2] = {};

    if (size >= 2 && readAt (fd, mark, 2, 0) && isUtf16Mark (mark, 2))
    {
        if (size % 2 != 0)
        {
            error = file.getFileName() + " is not whole UTF-16 text (it ends inside a character)";
            return false;
        }

        // Read and decoded in pieces on several threads, a round of pieces at a
        // time: the file itself is never held whole, and only the part of the
        // text buffer that is written takes memory. Each piece decodes as the
        // whole text would: a high surrogate that ends a piece takes the low one
        // that starts the next (which that piece then passes over).
        utf8.bytes.reset (new char[(size - 2) / 2 * 3 + 4]);
        askForHugePages (utf8.bytes.get(), (size - 2) / 2 * 3 + 4);
        const auto littleEndian = mark[0] == 0xff;
        const auto numThreads = libraryReadThreads();
        const auto numPieces = (size - 2 + kPieceBytes - 1) / kPieceBytes;
        const auto roundPieces = (size_t) numThreads * 2;
        std::vector<std::vector<unsigned char>> raw ((size_t) numThreads);
        // Each piece's text.
        std::vector<PieceBytes> decoded (roundPieces);
        std::atomic<bool> failed { false }, nulls { false };
        size_t written = 0;

        const auto unitOf = [littleEndian] (const unsigned char* p) {
            return littleEndian ? (uint32_t) (p[0] | (p[1] << 8)) : (uint32_t) ((p[0] << 8) | p[1]);
        };
        const auto isHigh = [] (uint32_t unit) { return unit >= 0xd800 && unit < 0xdc00; };
        const auto isLow = [] (uint32_t unit) { return unit >= 0xdc00 && unit < 0xe000; };

        for (size_t first = 0; first < numPieces && ! failed && ! nulls; first += roundPieces)
        {
            const auto count = std::min (roundPieces, numPieces - first);

            forEachInParallel (count, numThreads, [&] (size_t i, int worker) {
                // The piece's units, with the unit before it and the one after it.
                const auto begin = 2 + (first + i) * kPieceBytes;
                const auto end = std::min (size, begin + kPieceBytes);
                const auto from = begin > 2 ? begin - 2 : begin;
                const auto to = std::min (size, end + 2);
                auto& bytes = raw[(size_t) worker];
                bytes.resize (to - from);

                if (! readAt (fd, bytes.data(), bytes.size(), from))
                {
                    failed = true;
                    return;
                }

                const auto* units = bytes.data() + (begin - from);
                auto numUnits = (end - begin) / 2;

                if (from < begin && isHigh (unitOf (bytes.data())) && isLow (unitOf (units)))
                {
                    units += 2;
                    --numUnits;
                }

                if (to > end && isHigh (unitOf (bytes.data() + (end - 2 - from))) && isLow (unitOf (bytes.data() + (end - from))))
                    ++numUnits;

                auto& out = decoded[i];
                out.size = 0;
                auto* text = reinterpret_cast<char*> (out.room (numUnits * 3 + 4));

                Utf16Decoder decoder;
                decoder.littleEndian = littleEndian;
                out.size = (size_t) (decoder.finish (decoder.decode (units, numUnits, text)) - text);

                if (std::memchr (text, 0, out.size) != nullptr)
                    nulls = true;
            }, {}, 1);

            std::vector<size_t> offsets (count + 1, written);

            for (size_t i = 0; i < count; ++i)
                offsets[i + 1] = offsets[i] + decoded[i].size;

            forEachInParallel (count, numThreads, [&] (size_t i, int) {
                std::memcpy (utf8.bytes.get() + offsets[i], decoded[i].bytes.get(), decoded[i].size);
            }, {}, 1);

            written = offsets[count];
        }

        if (failed)
            return cannotRead();

        if (nulls)
        {
            error = file.getFileName() + " is not UTF-16 text (it holds null characters)";
            utf8 = {};
            return false;
        }

        utf8.size = written;
        return true;
    }

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }

    if (data.getSize() > 0 && std::memchr (data.getData(), 0, data.getSize()) != nullptr)
    {
        error = file.getFileName() + " is not text (it holds null bytes)";
        return false;
    }

    const auto text = toStdString (textFromUtf8Bytes (static_cast<const char*> (data.getData()), data.getSize()));
    utf8.bytes.reset (new char[text.size() + 1]);
    std::memcpy (utf8.bytes.get(), text.data(), text.size());
    utf8.size = text.size();
    return true;
}

void exitAfterBytesForTesting (size_t bytes)
{
    exitAfterBytes = bytes;
}
} // namespace LibraryTextFile
