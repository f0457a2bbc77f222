// UTF-16 text files of the library, written atomically and read back whole.
#include "library/LibraryTextFile.h"

#include "app/XmlText.h"
#include "engine/PreparedTracks.h"

#include <atomic>
#include <utility>
#include <vector>
#include <cstdlib>
#include <cstring>

namespace LibraryTextFile
{
namespace
{
std::atomic<size_t> exitAfterBytes { 0 };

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

// UTF-8 to UTF-16LE, a piece at a time: `write` takes each filled piece.
// Malformed sequences become U+FFFD; characters outside the Basic Multilingual
// Plane become surrogate pairs.
template <typename Write>
bool encodeUtf16le (const std::string& utf8, Write&& write)
{
    std::vector<unsigned char> piece (1 << 20);
    auto* const start = piece.data();
    auto* const full = start + piece.size() - 8;
    auto* o = start;

    const auto putUnit = [&o] (uint32_t unit) {
        *o++ = (unsigned char) (unit & 0xff);
        *o++ = (unsigned char) ((unit >> 8) & 0xff);
    };

    putUnit (0xfeff);
    auto* p = reinterpret_cast<const unsigned char*> (utf8.data());
    const auto* end = p + utf8.size();

    while (p < end)
    {
        if (o >= full)
        {
            if (! write (start, (size_t) (o - start)))
                return false;

            o = start;
        }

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

    return write (start, (size_t) (o - start));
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
            // Four units of ASCII at once, the usual case.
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

bool isUtf16Mark (const unsigned char* p, size_t size)
{
    return size >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff));
}
} // namespace

bool writeUtf16 (const juce::File& target, const std::string& utf8, const std::function<bool()>& shouldAbort)
{
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temp.getFile(), 1 << 16);

        if (out.failedToOpen())
            return false;

        auto limit = exitAfterBytes.exchange (0);
        const auto exitsAfterWrite = limit > 0;

        const auto written = encodeUtf16le (utf8, [&out, &limit] (const unsigned char* bytes, size_t size) {
            if (limit > 0)
            {
                if (size >= limit)
                {
                    out.write (bytes, limit);
                    out.flush();
                    std::_Exit (3);
                }

                limit -= size;
            }

            return out.write (bytes, size);
        });

        if (! written)
            return false;

        out.flush();

        if (exitsAfterWrite)
            std::_Exit (3);

        if (out.getStatus().failed())
            return false;
    }

    if (shouldAbort && shouldAbort())
        return false;

    return temp.overwriteTargetFileWithTemporary();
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
    juce::FileInputStream in (file);
    const auto size = (size_t) juce::jmax ((juce::int64) 0, in.getTotalLength());

    if (in.failedToOpen())
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }

    unsigned char mark[2] = {};

    if (size >= 2 && in.read (mark, 2) == 2 && isUtf16Mark (mark, 2))
    {
        if (size % 2 != 0)
        {
            error = file.getFileName() + " is not whole UTF-16 text (it ends inside a character)";
            return false;
        }

        // Read a round at a time and decoded in pieces on several threads: the
        // file itself is never held whole, and only the part of the text buffer
        // that is written takes memory. A piece never ends between a high
        // surrogate and what follows it, so each decodes on its own as the
        // whole text would.
        utf8.bytes.reset (new char[(size - 2) / 2 * 3 + 4]);
        auto* o = utf8.bytes.get();
        const auto littleEndian = mark[0] == 0xff;
        const auto numThreads = libraryReadThreads();
        constexpr size_t pieceBytes = 4 << 20;
        std::vector<unsigned char> round ((size_t) numThreads * pieceBytes + 2);
        std::vector<std::vector<char>> decoded ((size_t) numThreads);
        size_t carried = 0; // bytes of a high surrogate that ended the last round
        auto nulls = false;

        const auto isHighAt = [littleEndian, &round] (size_t byte) {
            const auto unit = littleEndian ? (uint32_t) (round[byte] | (round[byte + 1] << 8))
                                           : (uint32_t) ((round[byte] << 8) | round[byte + 1]);
            return unit >= 0xd800 && unit < 0xdc00;
        };

        for (;;)
        {
            const auto got = in.read (round.data() + carried, (int) (round.size() - carried - 2));

            if (got < 0 || (got % 2 != 0 && in.read (round.data() + carried + (size_t) got, 1) != 1))
                break;

            auto available = carried + (size_t) (got + got % 2);
            const auto atEnd = in.isExhausted() || got == 0;

            if (available == 0)
                break;

            // A high surrogate that ends the round waits for the next one.
            carried = ! atEnd && available >= 2 && isHighAt (available - 2) ? 2 : 0;
            available -= carried;

            std::vector<size_t> bounds { 0 };

            for (size_t b = pieceBytes; b < available; b += pieceBytes)
            {
                auto bound = std::max (b, bounds.back());

                while (bound < available && isHighAt (bound - 2))
                    bound += 2;

                if (bound < available)
                    bounds.push_back (bound);
            }

            bounds.push_back (available);
            decoded.resize (std::max (decoded.size(), bounds.size() - 1));

            forEachInParallel (bounds.size() - 1, numThreads, [&] (size_t i, int) {
                auto& out = decoded[i];
                out.resize ((bounds[i + 1] - bounds[i]) / 2 * 3 + 4);
                Utf16Decoder decoder;
                decoder.littleEndian = littleEndian;
                auto* end = decoder.decode (round.data() + bounds[i], (bounds[i + 1] - bounds[i]) / 2, out.data());
                out.resize ((size_t) (decoder.finish (end) - out.data()));
            }, {});

            for (size_t i = 0; i + 1 < bounds.size(); ++i)
            {
                nulls = nulls || std::memchr (decoded[i].data(), 0, decoded[i].size()) != nullptr;
                std::memcpy (o, decoded[i].data(), decoded[i].size());
                o += decoded[i].size();
            }

            std::memmove (round.data(), round.data() + available, carried);

            if (atEnd)
                break;
        }

        utf8.size = (size_t) (o - utf8.bytes.get());

        if (in.getPosition() != (juce::int64) size || in.getStatus().failed())
        {
            error = "cannot read " + file.getFullPathName();
            utf8 = {};
            return false;
        }

        if (nulls)
        {
            error = file.getFileName() + " is not UTF-16 text (it holds null characters)";
            utf8 = {};
            return false;
        }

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
