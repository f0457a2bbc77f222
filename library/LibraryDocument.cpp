// Library files parsed with pugixml, and the checks that keep damaged and
// hostile files out before anything of them reaches the tree.
#include "library/LibraryDocument.h"

#include "library/LibraryTextFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace
{
bool startsWith (std::string_view text, size_t at, std::string_view prefix)
{
    return text.compare (at, prefix.size(), prefix) == 0;
}

// Whether an entity reference starts at text[at] ('&'): one of the five of XML,
// or a character reference with at least one digit.
bool isKnownReference (std::string_view text, size_t at)
{
    for (const std::string_view name : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        if (startsWith (text, at, name))
            return true;

    auto i = at + 1;

    if (i >= text.size() || text[i] != '#')
        return false;

    ++i;
    const auto hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    i += hex ? 1 : 0;
    const auto firstDigit = i;

    while (i < text.size() && (hex ? std::isxdigit ((unsigned char) text[i]) : std::isdigit ((unsigned char) text[i])))
        ++i;

    return i > firstDigit && i < text.size() && text[i] == ';';
}

bool checkReference (std::string_view text, size_t at, juce::String& why)
{
    if (isKnownReference (text, at))
        return true;

    why = "uses an entity that is not one of XML's own, at byte " + juce::String ((juce::int64) at);
    return false;
}

// Looks at the markup the parser would take for granted: a document type (the
// door to entity expansion) and entity references it would leave as text.
// Comments, CDATA sections and processing instructions are passed over whole.
bool checkMarkupInDetail (std::string_view text, juce::String& why)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto next = text.find_first_of ("<&", i);

        if (next == std::string_view::npos)
            return true;

        i = next;

        if (text[i] == '&')
        {
            if (! checkReference (text, i, why))
                return false;

            ++i;
            continue;
        }

        const auto skipPast = [&text, &i] (std::string_view terminator) {
            const auto end = text.find (terminator, i);
            i = end == std::string_view::npos ? text.size() : end + terminator.size();
        };

        if (startsWith (text, i, "<!--"))
            skipPast ("-->");
        else if (startsWith (text, i, "<![CDATA["))
            skipPast ("]]>");
        else if (startsWith (text, i, "<?"))
            skipPast ("?>");
        else if (startsWith (text, i, "<!"))
        {
            why = "declares a document type";
            return false;
        }
        else
            ++i;
    }

    return true;
}

// The library's writer puts no markup but elements (and the declaration) in a
// file, so only its references need a look; anything else is read in detail.
bool checkMarkup (std::string_view text, juce::String& why)
{
    auto rest = text;

    if (startsWith (rest, 0, "<?xml"))
        if (const auto end = rest.find ("?>"); end != std::string_view::npos)
            rest.remove_prefix (end + 2);

    // '!' and '?' are rare in a library file, '<' is everywhere.
    const auto holdsMarkup = [&rest] (char second) {
        const auto* end = rest.data() + rest.size();

        for (auto* p = rest.data(); (p = static_cast<const char*> (std::memchr (p, second, (size_t) (end - p)))) != nullptr; ++p)
            if (p > rest.data() && p[-1] == '<')
                return true;

        return false;
    };

    if (holdsMarkup ('!') || holdsMarkup ('?'))
        return checkMarkupInDetail (text, why);

    for (auto* p = text.data(); (p = static_cast<const char*> (std::memchr (p, '&', (size_t) (text.data() + text.size() - p)))) != nullptr; ++p)
        if (! checkReference (text, (size_t) (p - text.data()), why))
            return false;

    return true;
}

// Depth and attribute sizes, walked without recursion.
bool checkShape (const pugi::xml_document& document, juce::String& why)
{
    int depth = 0;

    for (auto node = document.first_child(); node;)
    {
        for (auto attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
        {
            if (std::strlen (attribute.value()) > LibraryDocument::kMaxAttributeBytes)
            {
                why = "holds an attribute of more than " + juce::String ((int) LibraryDocument::kMaxAttributeBytes) + " bytes";
                return false;
            }
        }

        if (node.first_child())
        {
            if (++depth > LibraryDocument::kMaxDepth)
            {
                why = "nests elements deeper than " + juce::String (LibraryDocument::kMaxDepth) + " levels";
                return false;
            }

            node = node.first_child();
            continue;
        }

        while (node && ! node.next_sibling())
        {
            node = node.parent();
            --depth;

            if (node == document)
                return true;
        }

        if (node)
            node = node.next_sibling();
    }

    return true;
}

// The text must end with the document element's closing tag: a file cut short
// inside it must not pass as whole.
bool endsWithClosingTag (std::string_view text, pugi::xml_node root)
{
    while (! text.empty() && std::isspace ((unsigned char) text.back()))
        text.remove_suffix (1);

    if (text.size() >= 2 && text.substr (text.size() - 2) == "/>" && ! root.first_child())
        return true;

    const auto closing = "</" + std::string (root.name()) + ">";
    return text.size() >= closing.size() && text.substr (text.size() - closing.size()) == closing;
}
} // namespace

bool LibraryDocument::load (const juce::File& file, juce::String& error)
{
    LibraryTextFile::Utf8Text utf8;

    if (! LibraryTextFile::readUtf8 (file, utf8, error))
        return false;

    return parse (std::move (utf8), file.getFileName(), error);
}

bool LibraryDocument::parse (LibraryTextFile::Utf8Text utf8, const juce::String& name, juce::String& error)
{
    m_document.reset();
    m_text = std::move (utf8);
    const std::string_view text (m_text.bytes.get(), m_text.size);
    juce::String why;

    if (! checkMarkup (text, why))
    {
        error = name + " is not a library file: it " + why;
        return false;
    }

    // The end is kept before the parser decodes the text in place.
    constexpr size_t tailBytes = 65536;
    const std::string tail (text.substr (text.size() - std::min (text.size(), tailBytes)));
    const auto result = m_document.load_buffer_inplace (m_text.bytes.get(), m_text.size, pugi::parse_default, pugi::encoding_utf8);

    if (! result)
    {
        error = name + " is not a library file or is damaged: " + result.description() + " at byte "
                + juce::String ((juce::int64) result.offset);
        return false;
    }

    if (! endsWithClosingTag (tail, getDocumentElement()))
    {
        error = name + " is not a library file or is damaged: it ends before its last element closes";
        return false;
    }

    if (! checkShape (m_document, why))
    {
        error = name + " is not a library file: it " + why;
        return false;
    }

    return true;
}
