// Escaping of element text for the hand-written XML files.
#include "app/XmlText.h"

#include <algorithm>
#include <cstring>

namespace
{
const char* entityFor (juce::juce_wchar c) noexcept
{
    switch (c)
    {
        case '"':  return "&quot;";
        case '&':  return "&amp;";
        case '\'': return "&apos;";
        case '<':  return "&lt;";
        case '>':  return "&gt;";
        default:   return nullptr;
    }
}
} // namespace

juce::String escapeXmlText (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (auto* entity = entityFor (c))
            result += entity;
        else
            result += c;
    }

    return result;
}

void appendEscapedXml (std::string& out, const char* bytes, size_t size)
{
    const auto* end = bytes + size;

    while (bytes < end)
    {
        // Runs without specials go in whole.
        const auto* run = bytes;

        while (bytes < end && entityFor ((juce::juce_wchar) (unsigned char) *bytes) == nullptr)
            ++bytes;

        out.append (run, (size_t) (bytes - run));

        if (bytes < end)
            out += entityFor ((juce::juce_wchar) (unsigned char) *bytes++);
    }
}

void escapeXml (const std::string& in, std::string& out)
{
    out.clear();
    out.reserve (in.size());
    appendEscapedXml (out, in.data(), in.size());
}

std::string escapeXmlToStdString (const juce::String& text)
{
    std::string escaped;
    escapeXml (toStdString (text), escaped);
    return escaped;
}

std::string toStdString (const juce::String& text)
{
    return text.toStdString();
}

void unescapeXmlText (juce::String& text)
{
    if (! text.containsChar ('&'))
        return;

    text = text.replace ("&amp;", "&")
               .replace ("&apos;", "'")
               .replace ("&lt;", "<")
               .replace ("&gt;", ">")
               .replace ("&quot;", "\"");
}

namespace
{
// Whether `p` (just past an '&') starts one of the five named entities or a
// character reference to a character other than 0, ending in ';'.
bool isPlainReference (const char* p, const char* end)
{
    static const char* const names[] = { "amp;", "lt;", "gt;", "quot;", "apos;" };

    for (const auto* name : names)
    {
        const auto length = std::strlen (name);
        // The framework reads these without regard to case.
        if ((size_t) (end - p) >= length && juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_ASCII (p), juce::CharPointer_ASCII (name), (int) length) == 0)
            return true;
    }

    if (p == end || *p++ != '#')
        return false;

    const bool hex = p != end && (*p == 'x' || *p == 'X');
    if (hex)
        ++p;

    long long code = 0;
    int digits = 0;

    for (; p != end && *p != ';'; ++p, ++digits)
    {
        const auto value = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);
        if (value < 0 || (! hex && value > 9) || digits >= 8)
            return false;
        code = code * (hex ? 16 : 10) + value;
    }

    return p != end && digits > 0 && code > 0 && code <= 0x10ffff;
}
} // namespace

bool isSafeForXmlReader (const juce::String& text)
{
    const auto* const start = text.toRawUTF8();
    const auto* const end = start + std::strlen (start);
    const auto* p = start;
    bool rootBegun = false;

    const auto find = [end] (const char* from, const char* what) {
        return std::search (from, end, what, what + std::strlen (what));
    };
    const auto skipPast = [&p, end, &find] (const char* close) {
        const auto found = find (p, close);
        p = found == end ? end : found + std::strlen (close);
        return found != end;
    };

    // The reader takes the first "<?xml" anywhere as the declaration and the first
    // "<!DOCTYPE" anywhere as the document type, whose end it finds by counting
    // '<' and '>': where either is not where a document has it, the reader starts
    // the document element elsewhere than this check does. So an instruction is
    // only the declaration at the very start, and a document type holds no markup
    // and is the first one the text has.
    while (p != end && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) *p))
        ++p;

    if (std::strncmp (p, "<?", 2) == 0)
    {
        if (std::strncmp (p, "<?xml", 5) != 0)
            return false;
        if (! skipPast ("?>"))
            return true;   // the reader reports an unclosed declaration itself
    }

    if (find (p, "<?") != end)
        return false;

    const auto* const docType = find (start, "<!DOCTYPE");
    bool docTypeMet = false;

    while (p != end)
    {
        if (*p == '&')
        {
            if (! isPlainReference (p + 1, end))
                return false;
            ++p;
        }
        else if (*p == '<')
        {
            // Past the document element's start nothing is skipped: where a comment
            // or CDATA section seems to begin the reader may be within a tag, and
            // our writers put neither there.
            if (! rootBegun && std::strncmp (p, "<!--", 4) == 0)
            {
                if (docType > p && docType < find (p, "-->"))
                    return false;   // the reader would take the document type within it
                if (! skipPast ("-->"))
                    return true;   // the reader reports an unclosed comment itself
            }
            else if (! rootBegun && p == docType)
            {
                const auto* const close = std::find (p + 9, end, '>');
                if (std::find (p + 9, close, '<') != close)
                    return false;
                docTypeMet = true;
                p = close;
            }
            else
            {
                rootBegun = rootBegun || p[1] != '!';
                ++p;
            }
        }
        else
        {
            ++p;
        }
    }

    // A document type met anywhere but before the document element is where the
    // reader would start that element instead.
    return docType == end || docTypeMet;
}

std::unique_ptr<juce::XmlElement> parseWholeXmlDocument (const juce::String& text, bool keepEmptyText)
{
    if (! isSafeForXmlReader (text))
        return nullptr;

    juce::XmlDocument document (text);
    document.setEmptyTextElementsIgnored (! keepEmptyText);
    auto element = document.getDocumentElement();
    return document.getLastParseError().isEmpty() ? std::move (element) : nullptr;
}

juce::String textFromUtf8Bytes (const char* bytes, size_t size)
{
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
    {
        bytes += 3;
        size -= 3;
    }

    if (size == 0)
        return {};

    if (juce::CharPointer_UTF8::isValidString (bytes, (int) size))
        return juce::String::fromUTF8 (bytes, (int) size);

    juce::String text;
    text.preallocateBytes (size * 2);

    for (size_t i = 0; i < size && bytes[i] != 0; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) bytes[i]);

    return text;
}
