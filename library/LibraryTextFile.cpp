// UTF-16 text files of the library, written atomically and read back whole.
#include "library/LibraryTextFile.h"

#include "app/XmlText.h"

#include <atomic>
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

std::string toUtf16le (const std::string& utf8)
{
    // Every byte of UTF-8 gives at most two bytes of UTF-16.
    std::string out (utf8.size() * 2 + 2, '\0');
    auto* o = reinterpret_cast<unsigned char*> (out.data());
    *o++ = 0xff;
    *o++ = 0xfe;

    const auto putUnit = [&o] (uint32_t unit) {
        *o++ = (unsigned char) (unit & 0xff);
        *o++ = (unsigned char) ((unit >> 8) & 0xff);
    };

    auto* p = reinterpret_cast<const unsigned char*> (utf8.data());
    const auto* end = p + utf8.size();

    while (p < end)
    {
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

    out.resize ((size_t) (o - reinterpret_cast<unsigned char*> (out.data())));
    return out;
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

// UTF-16 to UTF-8, surrogate pairs joined and a lone surrogate read as U+FFFD.
// Null units are counted in `nulls`.
std::string utf16ToUtf8 (const unsigned char* p, size_t numBytes, bool littleEndian, size_t& nulls)
{
    const auto count = numBytes / 2;
    // A unit gives at most three bytes; a pair gives four for two units.
    std::string out (count * 3, '\0');
    auto* o = out.data();
    nulls = 0;

    const auto unitAt = [p, littleEndian] (size_t i) -> uint32_t {
        return littleEndian ? (uint32_t) (p[2 * i] | (p[2 * i + 1] << 8))
                            : (uint32_t) ((p[2 * i] << 8) | p[2 * i + 1]);
    };

    for (size_t i = 0; i < count; ++i)
    {
        auto unit = unitAt (i);

        if (unit < 0x80)
        {
            nulls += unit == 0 ? 1 : 0;
            *o++ = (char) unit;
            continue;
        }

        if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < count)
        {
            const auto low = unitAt (i + 1);

            if (low >= 0xdc00 && low < 0xe000)
            {
                putUtf8 (o, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                ++i;
                continue;
            }
        }

        if (unit >= 0xd800 && unit < 0xe000)
            unit = replacementCharacter;

        putUtf8 (o, unit);
    }

    out.resize ((size_t) (o - out.data()));
    return out;
}

bool isUtf16Mark (const unsigned char* p, size_t size)
{
    return size >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff));
}
} // namespace

bool writeUtf16 (const juce::File& target, const std::string& utf8, const std::function<bool()>& shouldAbort)
{
    const auto bytes = toUtf16le (utf8);
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temp.getFile(), 16384);

        if (out.failedToOpen())
            return false;

        if (const auto limit = exitAfterBytes.exchange (0); limit > 0)
        {
            out.write (bytes.data(), juce::jmin (limit, bytes.size()));
            out.flush();
            std::_Exit (3);
        }

        if (! out.write (bytes.data(), bytes.size()))
            return false;

        out.flush();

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
        size_t nulls = 0;
        const auto utf8 = utf16ToUtf8 (p + 2, size - 2, p[0] == 0xff, nulls);
        text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
        return true;
    }

    text = textFromUtf8Bytes (reinterpret_cast<const char*> (p), size);
    return true;
}

bool readUtf8 (const juce::File& file, std::string& utf8, juce::String& error)
{
    juce::MemoryBlock data;

    if (! file.existsAsFile() || ! file.loadFileAsData (data))
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }

    auto* p = static_cast<const unsigned char*> (data.getData());
    const auto size = data.getSize();

    if (isUtf16Mark (p, size))
    {
        if (size % 2 != 0)
        {
            error = file.getFileName() + " is not whole UTF-16 text (it ends inside a character)";
            return false;
        }

        size_t nulls = 0;
        utf8 = utf16ToUtf8 (p + 2, size - 2, p[0] == 0xff, nulls);

        if (nulls > 0)
        {
            error = file.getFileName() + " is not UTF-16 text (it holds null characters)";
            utf8.clear();
            return false;
        }

        return true;
    }

    if (std::memchr (p, 0, size) != nullptr)
    {
        error = file.getFileName() + " is not text (it holds null bytes)";
        return false;
    }

    utf8 = toStdString (textFromUtf8Bytes (reinterpret_cast<const char*> (p), size));
    return true;
}

void exitAfterBytesForTesting (size_t bytes)
{
    exitAfterBytes = bytes;
}
} // namespace LibraryTextFile
