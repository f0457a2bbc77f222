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
    const auto* p = text.toRawUTF8();
    const auto* const end = p + std::strlen (p);
    bool rootBegun = false;

    const auto skipPast = [&p, end] (const char* close) {
        const auto found = std::search (p, end, close, close + std::strlen (close));
        p = found == end ? end : found + std::strlen (close);
        return found != end;
    };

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
                if (! skipPast ("-->"))
                    return true;   // the reader reports an unclosed comment itself
            }
            else if (p[1] == '?')
            {
                if (rootBegun)
                    return false;
                if (! skipPast ("?>"))
                    return true;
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

    return true;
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
