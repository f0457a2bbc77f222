// Library files parsed with pugixml, and the checks that keep damaged and
// hostile files out before anything of them reaches the tree.
#include "library/LibraryDocument.h"

#include "library/LibraryTextFile.h"

#include <algorithm>
#include <cctype>
#include <functional>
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
// whether the text holds elements and text alone (past the declaration),
// `quotes` whether a quote stands there (without one, no tag has attributes).
bool checkMarkup (std::string_view text, juce::String& why, bool& onlyElements, bool& quotes)
{
    onlyElements = false;
    quotes = true;

    auto rest = text;

    if (startsWith (rest, 0, "<?xml"))
        if (const auto end = rest.find ("?>"); end != std::string_view::npos)
            rest.remove_prefix (end + 2);

    constexpr size_t pieceBytes = 4 << 20;
    const auto numPieces = (text.size() + pieceBytes - 1) / pieceBytes;

    struct Piece
    {
        bool markup = false;                           // "<!" or "<?" past the declaration
        bool quotes = false;                           // a quote past the declaration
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

        for (const char quote : { '"', '\'' })
            for (auto* p = begin; ! piece.quotes && (p = static_cast<const char*> (std::memchr (p, quote, (size_t) (end - p)))) != nullptr; ++p)
                piece.quotes = p >= rest.data();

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
    quotes = std::any_of (pieces.begin(), pieces.end(), [] (const Piece& piece) { return piece.quotes; });
    return true;
}

// Where the body of a text begins: past its declaration, if it has one.
size_t bodyStart (std::string_view text)
{
    if (startsWith (text, 0, "<?xml"))
        if (const auto end = text.find ("?>"); end != std::string_view::npos)
            return end + 2;

    return 0;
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

// Texts are parsed into the element they stand first in: most elements of a
// library file hold one text and nothing else, and a node of its own for each
// text would take half the tree's memory.
constexpr unsigned int kParseOptions = pugi::parse_default | pugi::parse_embed_pcdata;

bool hasOwnText (pugi::xml_node node)
{
    return node.type() == pugi::node_element && *node.value() != 0;
}

bool isTrackElement (pugi::xml_node node)
{
    return node.type() == pugi::node_element && std::strcmp (node.name(), "KavelTrack") == 0;
}

using ContentOf = std::function<pugi::xml_node (pugi::xml_node)>;

// Depth and attribute sizes of `top` and everything below it, walked without
// recursion; `depth` counts the levels above top's children (-1 for the
// document). With `tracks`, the track elements below top are not walked but
// kept there with their depth, to be walked apart. An element that stands for
// an equal one (`contentOf`) is walked as that one, which holds no other.
bool checkSubtree (pugi::xml_node top, int depth, std::vector<std::pair<pugi::xml_node, int>>* tracks, juce::String& why,
                   const ContentOf& contentOf, int* deepest = nullptr)
{
    for (auto node = top;;)
    {
        if (! checkAttributes (node, why))
            return false;

        if (tracks != nullptr && node != top && isTrackElement (node))
        {
            tracks->emplace_back (node, depth);
        }
        else if (const auto content = node != top && contentOf ? contentOf (node) : node; content != node)
        {
            if (! checkSubtree (content, depth, nullptr, why, {}, deepest))
                return false;
        }
        else if (node.first_child() || hasOwnText (node))
        {
            // An element's own text (kept in the element) stands where its
            // children do, one level below it.
            if (depth + 1 > LibraryDocument::kMaxDepth)
            {
                why = "nests elements deeper than " + juce::String (LibraryDocument::kMaxDepth) + " levels";
                return false;
            }

            if (deepest != nullptr)
                *deepest = std::max (*deepest, depth + 1);

            if (node.first_child())
            {
                ++depth;
                node = node.first_child();
                continue;
            }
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
bool checkShape (const pugi::xml_document& document, const std::function<size_t (pugi::xml_node)>& offsetOf,
                 const ContentOf& contentOf, const std::vector<LibraryDocument::SameTrack>& same, juce::String& why)
{
    std::vector<std::pair<pugi::xml_node, int>> tracks;

    if (! checkSubtree (document, -1, &tracks, why, contentOf))
        return false;

    // The track walked for each track that has an earlier equal among them.
    constexpr auto walked = std::numeric_limits<size_t>::max();
    std::vector<size_t> walkedAs (tracks.size(), walked);

    if (! same.empty())
    {
        std::unordered_map<size_t, size_t> firsts; // offset -> track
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

        if (! checkSubtree (contentOf (tracks[i].first), tracks[i].second, nullptr, trackWhy, contentOf, &deepest))
            fail (trackWhy);

        levelsBelow[i] = deepest - tracks[i].second;
    }, [&failed] { return failed.load(); });

    for (size_t i = 0; i < tracks.size() && ! failed.load(); ++i)
        if (walkedAs[i] != walked && tracks[i].second + levelsBelow[walkedAs[i]] > LibraryDocument::kMaxDepth)
            fail ("nests elements deeper than " + juce::String (LibraryDocument::kMaxDepth) + " levels");

    return ! failed.load();
}

//==============================================================================
// A large text is parsed in runs of whole elements on several threads, and the
// runs' nodes are joined into one tree. pugixml's interface links nodes of one
// document only, so the join sets the links of pugixml's nodes as pugixml.cpp
// lays them out (the layout without PUGIXML_COMPACT). nodeLayoutIsKnown checks
// that layout against the interface once; where it does not hold, texts are
// parsed whole.
struct NodeLayout
{
    uintptr_t header;
    char* name;
    char* value;
    pugi::xml_node_struct* parent;
    pugi::xml_node_struct* firstChild;
    pugi::xml_node_struct* previousSiblingOrLast; // the first child's is the last child
    pugi::xml_node_struct* nextSibling;
    void* firstAttribute;
};

NodeLayout& layoutOf (pugi::xml_node_struct* node) { return *reinterpret_cast<NodeLayout*> (node); }

// Puts the top-level nodes of `fragment` in place of `marker`, in order. The
// fragment's document keeps its nodes' memory; it must live as long as the tree.
void replaceWithFragment (pugi::xml_node marker, const pugi::xml_document& fragment)
{
    auto* const m = marker.internal_object();
    auto* const parent = layoutOf (m).parent;
    auto& parentLayout = layoutOf (parent);
    auto* const previous = layoutOf (m).previousSiblingOrLast;
    auto* const next = layoutOf (m).nextSibling;
    const auto wasFirst = parentLayout.firstChild == m;
    auto* const first = fragment.first_child().internal_object();

    if (first == nullptr)
    {
        if (wasFirst)
            parentLayout.firstChild = next;
        else
            layoutOf (previous).nextSibling = next;

        if (next != nullptr)
            layoutOf (next).previousSiblingOrLast = previous;
        else if (parentLayout.firstChild != nullptr)
            layoutOf (parentLayout.firstChild).previousSiblingOrLast = previous;

        return;
    }

    auto* const last = layoutOf (first).previousSiblingOrLast;

    for (auto* node = first; node != nullptr; node = layoutOf (node).nextSibling)
        layoutOf (node).parent = parent;

    if (wasFirst)
    {
        parentLayout.firstChild = first;
        layoutOf (first).previousSiblingOrLast = next != nullptr ? previous : last;
    }
    else
    {
        layoutOf (previous).nextSibling = first;
        layoutOf (first).previousSiblingOrLast = previous;

        if (next == nullptr)
            layoutOf (parentLayout.firstChild).previousSiblingOrLast = last;
    }

    layoutOf (last).nextSibling = next;

    if (next != nullptr)
        layoutOf (next).previousSiblingOrLast = last;
}

std::string namesOfChildren (pugi::xml_node parent, bool backwards)
{
    std::string names;

    for (auto node = backwards ? parent.last_child() : parent.first_child(); node;
         node = backwards ? node.previous_sibling() : node.next_sibling())
        names += node.parent() == parent ? node.name() : "?";

    return names;
}

bool nodeLayoutIsKnown()
{
    static const bool known = [] {
        pugi::xml_document document;

        if (! document.load_string ("<a><b/><c>t</c><d/></a>"))
            return false;

        const auto a = document.first_child(), b = a.first_child(), c = b.next_sibling(), d = c.next_sibling();
        const auto& bl = layoutOf (b.internal_object());
        const auto& cl = layoutOf (c.internal_object());

        if (bl.name != b.name() || cl.name != c.name() || bl.parent != a.internal_object()
            || layoutOf (a.internal_object()).firstChild != b.internal_object() || bl.nextSibling != c.internal_object()
            || cl.previousSiblingOrLast != b.internal_object() || bl.previousSiblingOrLast != d.internal_object()
            || layoutOf (d.internal_object()).nextSibling != nullptr || bl.firstChild != nullptr
            || cl.firstChild != c.first_child().internal_object()
            || layoutOf (c.first_child().internal_object()).value != c.first_child().value())
            return false;

        // Markers first, between others, last and alone, as the join meets them.
        for (const auto& [outline, expected] : { std::pair<const char*, const char*> { "<a><?r?><m/><?r?><n/><?r?></a>", "xyzmxyznxyz" },
                                                 { "<a><?r?></a>", "xyz" } })
        {
            pugi::xml_document tree;

            if (! tree.load_string (outline, pugi::parse_default | pugi::parse_pi))
                return false;

            const auto root = tree.first_child();
            std::vector<pugi::xml_document> copies (3);

            for (auto& copy : copies)
                if (! copy.load_string ("<x/><y/><z/>", pugi::parse_default | pugi::parse_fragment))
                    return false;

            size_t used = 0;

            for (auto node = root.first_child(); node;)
            {
                const auto next = node.next_sibling();

                if (node.type() == pugi::node_pi)
                    replaceWithFragment (node, copies[used++]);

                node = next;
            }

            auto backwards = namesOfChildren (root, true);
            std::reverse (backwards.begin(), backwards.end());

            if (namesOfChildren (root, false) != expected || backwards != expected)
                return false;
        }

        return true;
    }();

    return known;
}

// A tag of a text without attributes: [begin, end), from its '<' past its '>'.
struct Tag
{
    size_t begin, end;
};

// The tags of a piece of text that take part in the nesting beyond it: closing
// tags of elements opened before it (`up`, all of them before the rest) and
// start tags of elements left open at its end (`open`). Between two such tags,
// through the whole text in order, stand whole elements and text alone.
struct PieceTags
{
    std::vector<Tag> up, open;
    int deepest = 0;  // the most elements open at once, less those open at its start
    bool odd = false; // a '<' with no '>' before the next '<'
};

PieceTags scanTags (std::string_view text, size_t begin, size_t end)
{
    PieceTags tags;
    const auto* const base = text.data();
    const auto* const textEnd = base + text.size();

    for (auto* p = base + begin; p < base + end;)
    {
        p = static_cast<const char*> (std::memchr (p, '<', (size_t) (base + end - p)));

        if (p == nullptr)
            break;

        auto* q = p + 1;

        while (q < textEnd && *q != '>' && *q != '<')
            ++q;

        if (q == textEnd || *q == '<')
        {
            tags.odd = true;
            break;
        }

        const Tag tag { (size_t) (p - base), (size_t) (q + 1 - base) };

        if (p[1] == '/')
        {
            if (tags.open.empty())
                tags.up.push_back (tag);
            else
                tags.open.pop_back();
        }
        else
        {
            const auto selfClosing = q[-1] == '/';

            if (! selfClosing)
                tags.open.push_back (tag);

            tags.deepest = std::max (tags.deepest, (int) tags.open.size() - (int) tags.up.size() + (selfClosing ? 1 : 0));
        }

        p = q + 1;
    }

    return tags;
}

constexpr std::string_view runMarker = "<?r?>";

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
            same.push_back ({ found.offset, found.firstEqual, found.size, 0 });

    forEachInParallel (same.size(), numThreads, [&same] (size_t i, int) {
        const auto first = std::lower_bound (same.begin(), same.end(), same[i].firstEqual,
                                             [] (const SameTrack& s, size_t at) { return s.offset < at; });
        same[i].firstIndex = (size_t) (first - same.begin());
    }, {}, 4096);

    return same;
}

bool LibraryDocument::load (const juce::File& file, juce::String& error)
{
    LibraryTextFile::Utf8Text utf8;

    if (! LibraryTextFile::readUtf8 (file, utf8, error))
        return false;

    return parse (std::move (utf8), file.getFileName(), error);
}

size_t LibraryDocument::offsetInText (pugi::xml_node node) const noexcept
{
    const auto* name = node.name();
    const auto* base = m_text.bytes.get();

    if (name > base && name < base + m_text.size)
        return (size_t) (name - 1 - base);

    // The outline holds the text between the runs as it stands in the text.
    const auto* outline = m_outline.get();

    if (outline == nullptr || name <= outline || name >= outline + m_outlineSize || m_stretches.empty())
        return std::string_view::npos;

    const auto at = (size_t) (name - 1 - outline);
    const auto stretch = std::prev (std::upper_bound (m_stretches.begin(), m_stretches.end(), at,
                                                      [] (size_t offset, const Stretch& s) { return offset < s.inOutline; }));
    return stretch->inText + (at - stretch->inOutline);
}

size_t LibraryDocument::sameTrackAt (size_t offset) const noexcept
{
    const auto found = std::lower_bound (m_sameTracks.begin(), m_sameTracks.end(), offset,
                                         [] (const SameTrack& same, size_t at) { return same.offset < at; });
    return found != m_sameTracks.end() && found->offset == offset ? (size_t) (found - m_sameTracks.begin()) : std::string_view::npos;
}

// A plain track element parses to the same nodes wherever it stands in a text
// of elements without attributes, and what an element holds fails to parse
// only where its first equal failed first: in place of each later equal, an
// empty track element (its name where the element's was) and a comment of
// spaces to the element's end, which the parser passes over.
void LibraryDocument::standInForEqualTracks (int numThreads, const std::vector<std::pair<size_t, size_t>>& within)
{
    constexpr std::string_view standIn = "<KavelTrack/><!--", commentEnd = "-->";
    char* const base = m_text.bytes.get();
    std::atomic<size_t> made { 0 };

    const auto isWithin = [&within] (const SameTrack& same) {
        if (within.empty())
            return true;

        const auto range = std::upper_bound (within.begin(), within.end(), same.offset,
                                             [] (size_t at, const std::pair<size_t, size_t>& r) { return at < r.first; });
        return range != within.begin() && same.offset + same.size <= std::prev (range)->second;
    };

    forEachInParallel (m_sameTracks.size(), numThreads, [&] (size_t i, int) {
        const auto& same = m_sameTracks[i];

        if (same.firstEqual == same.offset || same.size < standIn.size() + commentEnd.size() || ! isWithin (same))
            return;

        auto* p = base + same.offset;
        std::memcpy (p, standIn.data(), standIn.size());
        std::memset (p + standIn.size(), ' ', same.size - standIn.size() - commentEnd.size());
        std::memcpy (p + same.size - commentEnd.size(), commentEnd.data(), commentEnd.size());
        made.fetch_add (1, std::memory_order_relaxed);
    }, {}, 1024);

    m_makeStandIns = false;
    m_numStandIns = made.load();
    m_firstNodes.assign (m_numStandIns > 0 ? m_sameTracks.size() : 0, nullptr);
}

void LibraryDocument::noteFirstEquals (pugi::xml_node top)
{
    // Elements come in the text's order, as the list does.
    auto next = std::string_view::npos;

    for (auto node = top.first_child(); node;)
    {
        auto into = true;

        if (isTrackElement (node))
        {
            const auto offset = offsetInText (node);

            if (next == std::string_view::npos)
                next = (size_t) (std::lower_bound (m_sameTracks.begin(), m_sameTracks.end(), offset,
                                                   [] (const SameTrack& same, size_t at) { return same.offset < at; })
                                 - m_sameTracks.begin());

            while (next < m_sameTracks.size() && m_sameTracks[next].offset < offset)
                ++next;

            // A plain track holds no other.
            if (offset != std::string_view::npos && next < m_sameTracks.size() && m_sameTracks[next].offset == offset)
            {
                if (m_sameTracks[next].firstEqual == offset)
                    m_firstNodes[next] = node.internal_object();

                into = false;
            }
        }

        if (into && node.first_child())
        {
            node = node.first_child();
            continue;
        }

        while (node != top && ! node.next_sibling())
            node = node.parent();

        if (node == top)
            break;

        node = node.next_sibling();
    }
}

// A later equal left whole (outside the runs) has the same content as its
// first equal: either may be read.
pugi::xml_node LibraryDocument::contentOf (pugi::xml_node node) const noexcept
{
    if (m_numStandIns == 0 || node.first_child() || ! isTrackElement (node))
        return node;

    const auto index = sameTrackAt (offsetInText (node));

    if (index == std::string_view::npos || m_sameTracks[index].firstEqual == m_sameTracks[index].offset)
        return node;

    // A parsed stand-in's first equal stands before it in the text and was parsed too.
    auto* const first = m_firstNodes[m_sameTracks[index].firstIndex];
    jassert (first != nullptr);
    return first != nullptr ? pugi::xml_node (first) : node;
}

// The text is cut into pieces, each begun at a tag (a track's start tag where
// there is one), and each piece's tags are scanned on its own. The closing tags
// of elements opened before a piece and the start tags left open at its end
// are the text's outline; what stands between two of them is whole elements
// at one level, which is parsed on its own (a run) where it is long enough.
// The outline, each run replaced by a marker, is parsed too, all on several
// threads, and each marker then gives its place to its run's nodes: the same
// tree, node for node, as a parse of the whole text.
LibraryDocument::RunParse LibraryDocument::parseInRuns (const LibraryParsePlan& plan, const juce::String& name, juce::String& error)
{
    char* const base = m_text.bytes.get();
    const std::string_view text (base, m_text.size);
    const auto body = bodyStart (text);
    const auto pieceBytes = std::max<size_t> (1, plan.pieceBytes);
    const auto numThreads = plan.numThreads > 0 ? plan.numThreads : libraryReadThreads();

    if (text.size() - body < 2 * pieceBytes || ! nodeLayoutIsKnown())
        return RunParse::whole;

    const auto numPieces = (text.size() + pieceBytes - 1) / pieceBytes;
    std::vector<size_t> starts (numPieces, std::string_view::npos);

    forEachInParallel (numPieces, numThreads, [&] (size_t i, int) {
        // The first piece begins at the text's first tag.
        const auto from = std::max (body, i * pieceBytes);
        const auto to = i == 0 ? text.size() : std::min (text.size(), (i + 1) * pieceBytes);

        if (from >= to)
            return;

        if (const auto track = i == 0 ? std::string_view::npos : text.substr (0, to).find (trackStart, from); track != std::string_view::npos)
            starts[i] = track;
        else if (const auto* tag = static_cast<const char*> (std::memchr (base + from, '<', to - from)); tag != nullptr)
            starts[i] = (size_t) (tag - base);
    }, {}, 1);

    starts.erase (std::remove (starts.begin(), starts.end(), std::string_view::npos), starts.end());
    starts.erase (std::unique (starts.begin(), starts.end()), starts.end());

    if (starts.empty())
        return RunParse::whole;

    starts.push_back (text.size());
    std::vector<PieceTags> pieces (starts.size() - 1);

    forEachInParallel (pieces.size(), numThreads, [&] (size_t i, int) {
        pieces[i] = scanTags (text, starts[i], starts[i + 1]);
    }, {}, 1);

    // The runs: [begin, end) from the first '<' to past the last '>' between
    // two tags of the outline, inside the document element.
    std::vector<Tag> runs;
    int depth = 0;
    auto gapBegin = starts.front();

    const auto addGap = [&] (size_t gapEnd) {
        if (depth < 1 || gapEnd <= gapBegin)
            return;

        const auto* first = static_cast<const char*> (std::memchr (base + gapBegin, '<', gapEnd - gapBegin));
        const auto* last = static_cast<const char*> (::memrchr (base + gapBegin, '>', gapEnd - gapBegin));

        if (first != nullptr && last != nullptr && first < last && (size_t) (last + 1 - first) >= plan.minRunBytes)
            runs.push_back ({ (size_t) (first - base), (size_t) (last + 1 - base) });
    };

    for (const auto& piece : pieces)
    {
        m_deepestInRuns = std::max (m_deepestInRuns, depth + piece.deepest);

        if (piece.odd)
            return RunParse::whole;

        for (const auto* tags : { &piece.up, &piece.open })
        {
            for (const auto& tag : *tags)
            {
                addGap (tag.begin);
                depth += tags == &piece.up ? -1 : 1;
                gapBegin = tag.end;

                if (depth < 0)
                    return RunParse::whole;
            }
        }
    }

    addGap (text.size());
    pieces.clear();

    if (runs.empty())
        return RunParse::whole;

    // The equal tracks' stand-ins go into the runs (the outline's tags may
    // cut through an element outside them), before the outline is copied from
    // the text; they keep every offset.
    if (m_makeStandIns)
    {
        std::vector<std::pair<size_t, size_t>> ranges;

        for (const auto& run : runs)
            ranges.emplace_back (run.begin, run.end);

        standInForEqualTracks (numThreads, ranges);
    }

    // The outline: the text without its runs, a marker in each one's place,
    // and where each of its stretches stands in the text.
    auto& stretches = m_stretches;
    stretches.clear();
    size_t outlineSize = text.size() + 1;

    for (const auto& run : runs)
        outlineSize = outlineSize - (run.end - run.begin) + runMarker.size();

    m_outline.reset (new char[outlineSize]);
    size_t outlineAt = 0, textAt = 0;

    for (const auto& run : runs)
    {
        stretches.push_back ({ outlineAt, textAt });
        std::memcpy (m_outline.get() + outlineAt, base + textAt, run.begin - textAt);
        outlineAt += run.begin - textAt;
        std::memcpy (m_outline.get() + outlineAt, runMarker.data(), runMarker.size());
        outlineAt += runMarker.size();
        textAt = run.end;
    }

    stretches.push_back ({ outlineAt, textAt });
    std::memcpy (m_outline.get() + outlineAt, base + textAt, text.size() - textAt);
    outlineAt += text.size() - textAt;
    m_outlineSize = outlineAt;

    // The outline and every run parsed in place, the longest first.
    m_runs.resize (runs.size());
    std::vector<pugi::xml_parse_result> results (runs.size() + 1);
    std::vector<size_t> order (runs.size() + 1);

    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    const auto sizeOf = [&] (size_t job) { return job == 0 ? outlineAt : runs[job - 1].end - runs[job - 1].begin; };
    std::sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return sizeOf (a) > sizeOf (b); });

    forEachInParallel (order.size(), numThreads, [&] (size_t i, int) {
        const auto job = order[i];

        if (job == 0)
        {
            results[0] = m_document.load_buffer_inplace (m_outline.get(), outlineAt, kParseOptions | pugi::parse_pi, pugi::encoding_utf8);

            if (results[0] && m_numStandIns > 0)
                noteFirstEquals (m_document);

            return;
        }

        const auto& run = runs[job - 1];
        m_runs[job - 1] = std::make_unique<pugi::xml_document>();
        results[job] = m_runs[job - 1]->load_buffer_inplace (base + run.begin, run.end - run.begin,
                                                             kParseOptions | pugi::parse_fragment, pugi::encoding_utf8);

        if (results[job] && m_numStandIns > 0)
            noteFirstEquals (*m_runs[job - 1]);
    }, {}, 1);

    // The first failure in the text's order is the one told.
    auto failedAt = std::string_view::npos;
    const pugi::xml_parse_result* failure = nullptr;

    for (size_t job = 0; job < results.size(); ++job)
    {
        if (results[job])
            continue;

        auto at = (size_t) results[job].offset;

        if (job > 0)
            at += runs[job - 1].begin;
        else
        {
            // A place in a marker (where the outline ends inside an element
            // left open, say) is told as the same place from its run's end.
            const auto stretch = std::prev (std::upper_bound (stretches.begin(), stretches.end(), at,
                                                              [] (size_t offset, const auto& s) { return offset < s.inOutline; }));
            const auto next = std::next (stretch);

            if (next != stretches.end() && at >= next->inOutline - runMarker.size())
                at = next->inText - (next->inOutline - at);
            else
                at = stretch->inText + (at - stretch->inOutline);
        }

        if (at < failedAt)
        {
            failedAt = at;
            failure = &results[job];
        }
    }

    if (failure != nullptr)
    {
        error = name + " is not a library file or is damaged: " + failure->description() + " at byte " + juce::String ((juce::int64) failedAt);
        return RunParse::failed;
    }

    // The markers, in the outline's order, give their places to the runs.
    std::vector<pugi::xml_node> markers;

    for (auto node = m_document.first_child(); node;)
    {
        if (node.type() == pugi::node_pi)
            markers.push_back (node);

        if (node.first_child())
        {
            node = node.first_child();
            continue;
        }

        while (node && ! node.next_sibling())
            node = node.parent();

        if (node)
            node = node.next_sibling();
    }

    if (markers.size() != runs.size())
    {
        error = name + " is not a library file or is damaged: its parts do not join";
        return RunParse::failed;
    }

    for (size_t i = 0; i < markers.size(); ++i)
        replaceWithFragment (markers[i], *m_runs[i]);

    return RunParse::parsed;
}

namespace
{
std::atomic<const LibraryParsePlan*> planForTesting { nullptr };
}

void LibraryDocument::setPlanForTesting (const LibraryParsePlan* plan)
{
    planForTesting = plan;
}

std::string LibraryDocument::describeForTesting (pugi::xml_node node) const
{
    const auto content = contentOf (node);
    std::string out = std::to_string ((int) node.type()) + ":" + node.name() + "=" + content.value();

    for (auto attribute = content.first_attribute(); attribute; attribute = attribute.next_attribute())
        out += std::string (" @") + attribute.name() + "=" + attribute.value();

    out += "{";
    pugi::xml_node previous;

    for (auto child = content.first_child(); child; child = child.next_sibling())
    {
        if (child.parent() != content || child.previous_sibling() != previous)
            out += "!links!";

        out += describeForTesting (child);
        previous = child;
    }

    if (content.last_child() != previous)
        out += "!last!";

    return out + "}";
}

bool LibraryDocument::parse (LibraryTextFile::Utf8Text utf8, const juce::String& name, juce::String& error, const LibraryParsePlan* plan)
{
    static const LibraryParsePlan defaultPlan;

    if (plan == nullptr)
        plan = planForTesting.load() != nullptr ? planForTesting.load() : &defaultPlan;

    m_document.reset();
    m_runs.clear();
    m_outline.reset();
    m_stretches.clear();
    m_outlineSize = 0;
    m_deepestInRuns = 0;
    m_numStandIns = 0;
    m_firstNodes.clear();
    m_prepared.setContentOf ({});
    m_text = std::move (utf8);
    const std::string_view text (m_text.bytes.get(), m_text.size);
    juce::String why;

    auto onlyElements = false, quotes = true;

    if (! checkMarkup (text, why, onlyElements, quotes))
    {
        error = name + " is not a library file: it " + why;
        return false;
    }

    // Found before the parser changes the text.
    m_sameTracks = onlyElements ? findSameTracks (text) : std::vector<SameTrack>();
    m_makeStandIns = plan->parseEqualTracksOnce && onlyElements && ! quotes
                     && std::any_of (m_sameTracks.begin(), m_sameTracks.end(), [] (const SameTrack& s) { return s.firstEqual != s.offset; });

    // The end is kept before the parser decodes the text in place.
    constexpr size_t tailBytes = 65536;
    const std::string tail (text.substr (text.size() - std::min (text.size(), tailBytes)));
    const auto inRuns = onlyElements && ! quotes ? parseInRuns (*plan, name, error) : RunParse::whole;

    if (inRuns == RunParse::failed)
        return false;

    if (inRuns == RunParse::whole)
    {
        m_runs.clear();
        m_outline.reset();
        m_stretches.clear();
        m_outlineSize = 0;

        if (m_makeStandIns)
            standInForEqualTracks (plan->numThreads > 0 ? plan->numThreads : libraryReadThreads());

        const auto result = m_document.load_buffer_inplace (m_text.bytes.get(), m_text.size, kParseOptions, pugi::encoding_utf8);

        if (! result)
        {
            error = name + " is not a library file or is damaged: " + result.description() + " at byte "
                    + juce::String ((juce::int64) result.offset);
            return false;
        }

        if (m_numStandIns > 0)
            noteFirstEquals (m_document);
    }

    if (m_numStandIns > 0)
        m_prepared.setContentOf ([this] (pugi::xml_node node) { return contentOf (node); });

    if (! endsWithClosingTag (tail, getDocumentElement()))
    {
        error = name + " is not a library file or is damaged: it ends before its last element closes";
        return false;
    }

    // A text read in runs holds no attributes, and its scan found how deep its
    // elements nest: the deepest element stands one level above that, its text
    // on that level.
    if (inRuns == RunParse::parsed && m_deepestInRuns <= kMaxDepth)
        return true;

    if (! checkShape (m_document, [this] (pugi::xml_node node) { return offsetInText (node); },
                      [this] (pugi::xml_node node) { return contentOf (node); }, m_sameTracks, why))
    {
        error = name + " is not a library file: it " + why;
        return false;
    }

    return true;
}

bool LibraryDocument::prepareTracks (const std::function<bool()>& shouldStop)
{
    // The track elements of the lists of the collections, as the tree's readers
    // will visit them (collections, their lists, their tracks): the lists are
    // found on this thread, their tracks on every core.
    std::vector<pugi::xml_node> lists;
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
            lists.push_back (list);
    }

    const auto numThreads = libraryReadThreads();
    std::vector<std::vector<pugi::xml_node>> tracksOfList (lists.size());

    forEachInParallel (lists.size(), numThreads, [&] (size_t i, int) {
        for (auto track = lists[i].child ("KavelTrack"); track; track = track.next_sibling ("KavelTrack"))
            tracksOfList[i].push_back (track);
    }, {}, 16);

    std::vector<pugi::xml_node> tracks;
    // The lists with the most tracks are read first, so that no long one is
    // left to the end.
    std::vector<std::pair<size_t, pugi::xml_node>> listsBySize;

    for (size_t i = 0; i < lists.size(); ++i)
    {
        auto& listTracks = tracksOfList[i];
        tracks.insert (tracks.end(), listTracks.begin(), listTracks.end());
        listsBySize.emplace_back (listTracks.size(), lists[i]);
        listTracks = {};
    }

    std::stable_sort (listsBySize.begin(), listsBySize.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });

    for (size_t i = 0; i < lists.size(); ++i)
        lists[i] = listsBySize[i].second;

    // Each set of equal track elements is read once, through its first in the
    // text where the lists hold it (the others may be stand-ins for it: read
    // where it stands, the tracks are read in the text's order), and copied to
    // the others: each element's first equal is found on every core, and the
    // reader of each set kept.
    constexpr auto none = std::numeric_limits<size_t>::max();
    std::vector<size_t> firstEqualOf (tracks.size(), none);
    std::unique_ptr<std::atomic<size_t>[]> firstReader (new std::atomic<size_t>[m_sameTracks.size()]);

    forEachInParallel (m_sameTracks.size(), numThreads, [&] (size_t i, int) { firstReader[i].store (none, std::memory_order_relaxed); }, {}, 4096);

    // The reader of a set: its first equal, else its element met first above.
    const auto readerKey = [&] (size_t i) { return m_sameTracks[firstEqualOf[i]].offset == offsetInText (tracks[i]) ? i : tracks.size() + i; };

    forEachInParallel (tracks.size(), numThreads, [&] (size_t i, int) {
        const auto index = sameTrackAt (offsetInText (tracks[i]));

        if (index == none)
            return;

        firstEqualOf[i] = m_sameTracks[index].firstIndex;
        auto& reader = firstReader[firstEqualOf[i]];
        const auto key = readerKey (i);

        for (auto least = reader.load(); key < least && ! reader.compare_exchange_weak (least, key);)
        {
        }
    }, {}, 1024);

    std::vector<size_t> sameAs (tracks.size());

    forEachInParallel (tracks.size(), numThreads, [&] (size_t i, int) {
        const auto key = firstEqualOf[i] != none ? firstReader[firstEqualOf[i]].load() : i;
        sameAs[i] = key < tracks.size() ? key : key - tracks.size();
    }, {}, 4096);

    return m_prepared.prepare (tracks, sameAs, numThreads, shouldStop) && m_prepared.prepareLists (lists, numThreads, shouldStop);
}
