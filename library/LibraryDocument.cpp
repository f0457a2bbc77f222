// Library files parsed with pugixml, and the checks that keep damaged and
// hostile files out before anything of them reaches the tree.
#include "library/LibraryDocument.h"

#include "library/LibraryTextFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <atomic>
#include <mutex>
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
// The text is looked through in pieces on several threads.
bool checkMarkup (std::string_view text, juce::String& why)
{
    auto rest = text;

    if (startsWith (rest, 0, "<?xml"))
        if (const auto end = rest.find ("?>"); end != std::string_view::npos)
            rest.remove_prefix (end + 2);

    constexpr size_t pieceBytes = 4 << 20;
    const auto numPieces = (text.size() + pieceBytes - 1) / pieceBytes;

    struct Piece
    {
        bool markup = false;                           // "<!" or "<?" past the declaration
        size_t badReference = std::string_view::npos;  // the first unknown entity
    };

    std::vector<Piece> pieces (numPieces);

    forEachInParallel (numPieces, libraryReadThreads(), [&] (size_t index, int) {
        const auto* begin = text.data() + index * pieceBytes;
        const auto* end = text.data() + std::min (text.size(), (index + 1) * pieceBytes);
        auto& piece = pieces[index];

        // '!' and '?' are rare in a library file, '<' is everywhere.
        for (const char second : { '!', '?' })
            for (auto* p = begin; ! piece.markup && (p = static_cast<const char*> (std::memchr (p, second, (size_t) (end - p)))) != nullptr; ++p)
                piece.markup = p > rest.data() && p[-1] == '<';

        for (auto* p = begin; (p = static_cast<const char*> (std::memchr (p, '&', (size_t) (end - p)))) != nullptr; ++p)
        {
            if (! isKnownReference (text, (size_t) (p - text.data())))
            {
                piece.badReference = (size_t) (p - text.data());
                break;
            }
        }
    }, {}, 1);

    for (const auto& piece : pieces)
        if (piece.markup)
            return checkMarkupInDetail (text, why);

    for (const auto& piece : pieces)
        if (piece.badReference != std::string_view::npos)
            return checkReference (text, piece.badReference, why);

    return true;
}

bool checkAttributes (pugi::xml_node node, juce::String& why)
{
    for (auto attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
    {
        if (std::strlen (attribute.value()) > LibraryDocument::kMaxAttributeBytes)
        {
            why = "holds an attribute of more than " + juce::String ((int) LibraryDocument::kMaxAttributeBytes) + " bytes";
            return false;
        }
    }

    return true;
}

bool isTrackElement (pugi::xml_node node)
{
    return node.type() == pugi::node_element && std::strcmp (node.name(), "KavelTrack") == 0;
}

// Depth and attribute sizes of `top` and everything below it, walked without
// recursion; `depth` counts the levels above top's children (-1 for the
// document). With `tracks`, the track elements below top are not walked but
// kept there with their depth, to be walked apart.
bool checkSubtree (pugi::xml_node top, int depth, std::vector<std::pair<pugi::xml_node, int>>* tracks, juce::String& why)
{
    for (auto node = top;;)
    {
        if (! checkAttributes (node, why))
            return false;

        if (tracks != nullptr && node != top && isTrackElement (node))
        {
            tracks->emplace_back (node, depth);
        }
        else if (node.first_child())
        {
            if (++depth > LibraryDocument::kMaxDepth)
            {
                why = "nests elements deeper than " + juce::String (LibraryDocument::kMaxDepth) + " levels";
                return false;
            }

            node = node.first_child();
            continue;
        }

        while (node != top && ! node.next_sibling())
        {
            node = node.parent();
            --depth;
        }

        if (node == top)
            return true;

        node = node.next_sibling();
    }
}

// The whole document's shape: the tracks (most of a library file) are walked on
// several threads.
bool checkShape (const pugi::xml_document& document, juce::String& why)
{
    std::vector<std::pair<pugi::xml_node, int>> tracks;

    if (! checkSubtree (document, -1, &tracks, why))
        return false;

    std::atomic<bool> failed { false };
    std::mutex failureLock;

    forEachInParallel (tracks.size(), libraryReadThreads(), [&] (size_t i, int) {
        juce::String trackWhy;

        if (! checkSubtree (tracks[i].first, tracks[i].second, nullptr, trackWhy))
        {
            const std::lock_guard<std::mutex> guard (failureLock);

            if (! failed.exchange (true))
                why = trackWhy;
        }
    }, [&failed] { return failed.load(); });

    return ! failed.load();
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

bool LibraryDocument::prepareTracks (const std::function<bool()>& shouldStop)
{
    // The track elements of the lists of the collections, as the tree's readers
    // will visit them (collections, their lists, their tracks).
    std::vector<pugi::xml_node> tracks;
    std::vector<pugi::xml_node> collections;

    for (auto c = getDocumentElement().child ("KavelPlaylistCollection"); c; c = c.next_sibling ("KavelPlaylistCollection"))
        collections.push_back (c);

    while (! collections.empty())
    {
        const auto collection = collections.back();
        collections.pop_back();

        for (auto c = collection.child ("KavelPlaylistCollection"); c; c = c.next_sibling ("KavelPlaylistCollection"))
            collections.push_back (c);

        for (auto list = collection.child ("KavelTrackList"); list; list = list.next_sibling ("KavelTrackList"))
            for (auto track = list.child ("KavelTrack"); track; track = track.next_sibling ("KavelTrack"))
                tracks.push_back (track);
    }

    return m_prepared.prepare (tracks, libraryReadThreads(), shouldStop);
}
