// Escaping of element text for the hand-written XML files.
#include "app/XmlText.h"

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

void escapeXml (const std::string& in, std::string& out)
{
    out.clear();
    out.reserve (in.size());

    for (const char c : in)
    {
        if (auto* entity = entityFor ((juce::juce_wchar) (unsigned char) c))
            out += entity;
        else
            out += c;
    }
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
// Whether a processing instruction ("<?") follows the start of the document
// element, that is, the first '<' that opens neither the declaration, an
// instruction, a comment nor a DOCTYPE. One pass: library files run to
// hundreds of megabytes.
bool holdsInstructionInsideDocument (const juce::String& text)
{
    auto p = text.getCharPointer();

    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            return false;
        if (c == '<' && *p != '?' && *p != '!')
            return p.indexOf (juce::CharPointer_ASCII ("<?")) >= 0;
    }
}
} // namespace

std::unique_ptr<juce::XmlElement> parseWholeXmlDocument (const juce::String& text, bool keepEmptyText)
{
    if (holdsInstructionInsideDocument (text))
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
