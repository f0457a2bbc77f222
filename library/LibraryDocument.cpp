// Library files parsed with pugixml, and the checks that keep damaged and
// hostile files out before anything of them reaches the tree.
#include "library/LibraryDocument.h"

#include "library/LibraryTextFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <atomic>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>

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
// The text is looked through in pieces on several threads. `onlyElements` says
// whether the text holds elements and text alone (past the declaration).
bool checkMarkup (std::string_view text, juce::String& why, bool& onlyElements)
{
    onlyElements = false;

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

    onlyElements = true;
    return true;
}

constexpr std::string_view trackStart = "<KavelTrack>";
constexpr std::string_view trackEnd = "</KavelTrack>";

// The size of the track element whose start tag begins text[at] when its text is
// all that decides what it parses to, in a text of elements and text alone: it
// holds no other track's tag, and its tags are bare names (no attributes, in
// which a '<' could hide), so its first closing track tag closes it. 0 when it
// is not such an element.
size_t plainTrackSize (std::string_view text, size_t at)
{
    const auto* const begin = text.data();
    const auto* const end = begin + text.size();

    for (auto* p = begin + at + trackStart.size();;)
    {
        p = static_cast<const char*> (std::memchr (p, '<', (size_t) (end - p)));

        if (p == nullptr)
            return 0;

        if ((size_t) (end - p) >= trackEnd.size() && std::memcmp (p, trackEnd.data(), trackEnd.size()) == 0)
            return (size_t) (p - begin) + trackEnd.size() - at;

        if ((size_t) (end - p) >= trackStart.size() - 1 && std::memcmp (p, trackStart.data(), trackStart.size() - 1) == 0)
            return 0;

        for (++p; p < end && *p != '>'; ++p)
            if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '=' || *p == '"' || *p == '\'' || *p == '<')
                return 0;

        if (p == end)
            return 0;
    }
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
bool checkSubtree (pugi::xml_node top, int depth, std::vector<std::pair<pugi::xml_node, int>>* tracks, juce::String& why,
                   int* deepest = nullptr)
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

            if (deepest != nullptr)
                *deepest = std::max (*deepest, depth);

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
// several threads. A track that is the same text as an earlier one (`same`,
// found in `text` before the parse) has the same shape below it: only its
// depth is looked at again.
bool checkShape (const pugi::xml_document& document, const char* text, const std::vector<LibraryDocument::SameTrack>& same,
                 juce::String& why)
{
    std::vector<std::pair<pugi::xml_node, int>> tracks;

    if (! checkSubtree (document, -1, &tracks, why))
        return false;

    // The track walked for each track that has an earlier equal among them.
    constexpr auto walked = std::numeric_limits<size_t>::max();
    std::vector<size_t> walkedAs (tracks.size(), walked);

    if (! same.empty())
    {
        std::unordered_map<size_t, size_t> firsts; // offset -> track
        const auto offsetOf = [text] (pugi::xml_node node) { return (size_t) (node.name() - 1 - text); };
        const auto find = [&same] (size_t offset) {
            const auto found = std::lower_bound (same.begin(), same.end(), offset,
                                                 [] (const LibraryDocument::SameTrack& s, size_t at) { return s.offset < at; });
            return found != same.end() && found->offset == offset ? &*found : nullptr;
        };

        for (size_t i = 0; i < tracks.size(); ++i)
            if (const auto* s = find (offsetOf (tracks[i].first)); s != nullptr && s->firstEqual == s->offset)
                firsts.emplace (s->offset, i);

        for (size_t i = 0; i < tracks.size(); ++i)
            if (const auto* s = find (offsetOf (tracks[i].first)); s != nullptr && s->firstEqual != s->offset)
                if (const auto first = firsts.find (s->firstEqual); first != firsts.end())
                    walkedAs[i] = first->second;
    }

    std::atomic<bool> failed { false };
    std::mutex failureLock;
    std::vector<int> levelsBelow (tracks.size(), 0);

    const auto fail = [&] (const juce::String& trackWhy) {
        const std::lock_guard<std::mutex> guard (failureLock);

        if (! failed.exchange (true))
            why = trackWhy;
    };

    forEachInParallel (tracks.size(), libraryReadThreads(), [&] (size_t i, int) {
        if (walkedAs[i] != walked)
            return;

        juce::String trackWhy;
        auto deepest = tracks[i].second;

        if (! checkSubtree (tracks[i].first, tracks[i].second, nullptr, trackWhy, &deepest))
            fail (trackWhy);

        levelsBelow[i] = deepest - tracks[i].second;
    }, [&failed] { return failed.load(); });

    for (size_t i = 0; i < tracks.size() && ! failed.load(); ++i)
        if (walkedAs[i] != walked && tracks[i].second + levelsBelow[walkedAs[i]] > LibraryDocument::kMaxDepth)
            fail ("nests elements deeper than " + juce::String (LibraryDocument::kMaxDepth) + " levels");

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

std::vector<LibraryDocument::SameTrack> LibraryDocument::findSameTracks (std::string_view text)
{
    // The plain track elements of each piece of the text (those that start in
    // it), with their hashes, found on several threads.
    struct Found
    {
        size_t offset, size, hash, firstEqual;
    };

    constexpr size_t pieceBytes = 4 << 20;
    const auto numPieces = (text.size() + pieceBytes - 1) / pieceBytes;
    const auto numThreads = libraryReadThreads();
    std::vector<std::vector<Found>> pieces (numPieces);

    forEachInParallel (numPieces, numThreads, [&] (size_t index, int) {
        const auto end = std::min (text.size(), (index + 1) * pieceBytes);

        for (auto at = text.find (trackStart, index * pieceBytes); at < end;)
        {
            const auto size = plainTrackSize (text, at);

            if (size > 0)
                pieces[index].push_back ({ at, size, std::hash<std::string_view>() (text.substr (at, size)), at });

            // Tracks mostly follow one another.
            const auto next = at + std::max<size_t> (size, 1);
            at = text.compare (next, trackStart.size(), trackStart) == 0 ? next : text.find (trackStart, next);
        }
    }, {}, 1);

    // Each element's first equal in the text's order; the hashes are shared out
    // among the threads.
    struct Key
    {
        std::string_view text;
        size_t hash;
        bool operator== (const Key& other) const { return text == other.text; }
    };

    struct KeyHash
    {
        size_t operator() (const Key& key) const { return key.hash; }
    };

    forEachInParallel ((size_t) numThreads, numThreads, [&] (size_t share, int) {
        std::unordered_map<Key, size_t, KeyHash> firsts;

        for (auto& piece : pieces)
            for (auto& found : piece)
                if (found.hash % (size_t) numThreads == share)
                    found.firstEqual = firsts.emplace (Key { text.substr (found.offset, found.size), found.hash }, found.offset).first->second;
    }, {}, 1);

    std::vector<SameTrack> same;

    for (const auto& piece : pieces)
        for (const auto& found : piece)
            same.push_back ({ found.offset, found.firstEqual });

    return same;
}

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

    auto onlyElements = false;

    if (! checkMarkup (text, why, onlyElements))
    {
        error = name + " is not a library file: it " + why;
        return false;
    }

    // Found before the parser changes the text.
    m_sameTracks = onlyElements ? findSameTracks (text) : std::vector<SameTrack>();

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

    if (! checkShape (m_document, m_text.bytes.get(), m_sameTracks, why))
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

    // A track element that has an equal earlier in the text takes the first of
    // them that is read here.
    std::vector<size_t> sameAs (tracks.size());
    std::unordered_map<size_t, size_t> firstRead; // first equal's offset -> element read

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        sameAs[i] = i;
        const auto* name = tracks[i].name();

        if (name < m_text.bytes.get() + 1 || name >= m_text.bytes.get() + m_text.size)
            continue;

        const auto offset = (size_t) (name - 1 - m_text.bytes.get());
        const auto found = std::lower_bound (m_sameTracks.begin(), m_sameTracks.end(), offset,
                                             [] (const SameTrack& same, size_t at) { return same.offset < at; });

        if (found != m_sameTracks.end() && found->offset == offset)
            sameAs[i] = firstRead.emplace (found->firstEqual, i).first->second;
    }

    return m_prepared.prepare (tracks, sameAs, libraryReadThreads(), shouldStop);
}
