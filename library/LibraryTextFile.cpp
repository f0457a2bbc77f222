// UTF-16 text files of the library, written atomically and read back whole.
#include "library/LibraryTextFile.h"

#include "app/XmlText.h"

#include <atomic>
#include <cstdlib>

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

void appendUnit (std::string& out, uint32_t unit)
{
    out += (char) (unit & 0xff);
    out += (char) ((unit >> 8) & 0xff);
}

std::string toUtf16le (const std::string& utf8)
{
    std::string out;
    out.reserve (utf8.size() * 2 + 2);
    out += "\xff\xfe";

    auto* p = reinterpret_cast<const unsigned char*> (utf8.data());
    const auto* end = p + utf8.size();

    while (p < end)
    {
        const auto cp = nextUtf8 (p, end);

        if (cp >= 0x10000)
        {
            const auto v = cp - 0x10000;
            appendUnit (out, 0xd800 + (v >> 10));
            appendUnit (out, 0xdc00 + (v & 0x3ff));
        }
        else
        {
            appendUnit (out, cp);
        }
    }

    return out;
}

void appendUtf8 (std::string& out, uint32_t cp)
{
    if (cp < 0x80)
        out += (char) cp;
    else if (cp < 0x800)
    {
        out += (char) (0xc0 | (cp >> 6));
        out += (char) (0x80 | (cp & 0x3f));
    }
    else if (cp < 0x10000)
    {
        out += (char) (0xe0 | (cp >> 12));
        out += (char) (0x80 | ((cp >> 6) & 0x3f));
        out += (char) (0x80 | (cp & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (cp >> 18));
        out += (char) (0x80 | ((cp >> 12) & 0x3f));
        out += (char) (0x80 | ((cp >> 6) & 0x3f));
        out += (char) (0x80 | (cp & 0x3f));
    }
}

std::string utf16ToUtf8 (const unsigned char* p, size_t numBytes, bool littleEndian)
{
    std::string out;
    out.reserve (numBytes / 2 + numBytes / 8);
    const auto count = numBytes / 2;

    const auto unitAt = [p, littleEndian] (size_t i) -> uint32_t {
        return littleEndian ? (uint32_t) (p[2 * i] | (p[2 * i + 1] << 8))
                            : (uint32_t) ((p[2 * i] << 8) | p[2 * i + 1]);
    };

    for (size_t i = 0; i < count; ++i)
    {
        auto unit = unitAt (i);

        if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < count)
        {
            const auto low = unitAt (i + 1);

            if (low >= 0xdc00 && low < 0xe000)
            {
                appendUtf8 (out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                ++i;
                continue;
            }
        }

        if (unit >= 0xd800 && unit < 0xe000)
            unit = replacementCharacter;

        appendUtf8 (out, unit);
    }

    return out;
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

    if (size >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff)))
    {
        const auto utf8 = utf16ToUtf8 (p + 2, size - 2, p[0] == 0xff);
        text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
        return true;
    }

    text = textFromUtf8Bytes (reinterpret_cast<const char*> (p), size);
    return true;
}

void exitAfterBytesForTesting (size_t bytes)
{
    exitAfterBytes = bytes;
}
} // namespace LibraryTextFile
