// A library file ("OrvanePlaylists.xml" and its siblings) parsed whole with
// pugixml: the file's text as UTF-8, the tree pugixml builds in it, and the
// texts shared between equal fields. What the library's own writer wrote always
// parses; a file that is damaged, or made to hurt the reader, does not.
#pragma once

#include "engine/PreparedTracks.h"
#include "engine/TrackXmlText.h"
#include "library/LibraryTextFile.h"

#include <juce_core/juce_core.h>

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

// How a parse cuts a large text: runs of whole elements of about `pieceBytes`
// are parsed on their own, on up to `numThreads` threads (0: every core the
// process may use), and joined into one tree. Runs shorter than
// `minRunBytes` stay with the rest of the text.
// `parseEqualTracksOnce`: a plain track element (see findSameTracks) that is
// the same text as an earlier one is not parsed again but stands, empty, for
// that one (contentOf), in a text of elements without attributes.
struct LibraryParsePlan
{
    size_t pieceBytes = 4 << 20;
    size_t minRunBytes = 4096;
    int numThreads = 0;
    bool parseEqualTracksOnce = true;
};

// Threads: one thread at a time.
class LibraryDocument
{
public:
    // Elements may nest this deep; the library's own files reach about twelve.
    static constexpr int kMaxDepth = 256;
    // No attribute is longer than this; the library's writer writes none.
    static constexpr size_t kMaxAttributeBytes = 65536;

    // Reads and parses a library file. False, with `error` saying why in words,
    // when it cannot be read, is not whole UTF-16 (or UTF-8) text, does not
    // parse whole, declares a document type (entities), uses an entity other
    // than the five of XML and character references, nests deeper than
    // kMaxDepth or holds an attribute longer than kMaxAttributeBytes.
    bool load (const juce::File& file, juce::String& error);
    // The same for a text already in UTF-8 (taken over, parsed in place); `name`
    // names it in the error.
    // `plan` null: the default plan (or the one set for tests).
    bool parse (LibraryTextFile::Utf8Text utf8, const juce::String& name, juce::String& error,
                const LibraryParsePlan* plan = nullptr);

    // Tests only: the plan of the parses that are given none (null: the default).
    static void setPlanForTesting (const LibraryParsePlan* plan);
    // Tests only: the tree below `node` in words (each node's kind, name, value
    // and attributes, then its children, an element that stands for an equal
    // one described as that one), a node whose links do not lead back (to its
    // parent, its neighbours, the last child) marked with '!'.
    std::string describeForTesting (pugi::xml_node node) const;

    // How many runs of elements the last parse read on their own (0 when it
    // read the text whole). A text is read in runs when it holds elements and
    // text alone (no attributes, comments, sections, instructions or document
    // type past its declaration) and this pugixml's nodes are laid out as the
    // join expects.
    size_t getNumRuns() const noexcept { return m_runs.size(); }

    // Reads the tracks of every list of the collections ahead, then the lists
    // themselves, on several threads; the collections read from
    // getIndexedDocumentElement then take them. False when `shouldStop` (asked
    // from any of the threads) answered true.
    bool prepareTracks (const std::function<bool()>& shouldStop);

    // The document element of a parsed document.
    pugi::xml_node getDocumentElement() const { return m_document.document_element(); }
    // The element whose content (value, attributes and children) a node of the
    // tree has: an element that stands for an equal track element parsed
    // earlier in the text gives that one; any other node, itself. Any thread.
    pugi::xml_node contentOf (pugi::xml_node node) const noexcept;
    // How many track elements of the last parse stand for an equal one.
    size_t getNumStandIns() const noexcept { return m_numStandIns; }
    TrackXmlText::IndexedElement getIndexedDocumentElement()
    {
        return TrackXmlText::IndexedElement (getDocumentElement(), &m_shared, &m_prepared);
    }

    // A track element ("<KavelTrack>" with plain tags to its first closing tag)
    // and the first element of the text that is the same text: what they parse
    // to is the same through and through, so the later one is not read but
    // copied. In the text's order; an element not listed is read on its own.
    struct SameTrack
    {
        size_t offset;     // of the element's '<'
        size_t firstEqual; // offset of the first equal element (itself when it is the first)
        size_t size;       // of the element's text, both tags included
        size_t firstIndex; // the index of the first equal in the list
    };

    // The plain track elements of a text of elements and text alone (no
    // comments, sections, instructions or document type).
    static std::vector<SameTrack> findSameTracks (std::string_view text);

private:
    enum class RunParse
    {
        whole,  // not cut: the text is as it was, to be parsed whole
        parsed,
        failed  // with the error told
    };

    RunParse parseInRuns (const LibraryParsePlan& plan, const juce::String& name, juce::String& error);
    // The offset in the text of a node parsed from it (or from the outline of
    // its runs); npos for any other.
    size_t offsetInText (pugi::xml_node node) const noexcept;
    // The index in m_sameTracks of the element at `offset`; npos for none.
    size_t sameTrackAt (size_t offset) const noexcept;
    // Puts an empty track element and a comment of the same size in place of
    // each plain track element that has an earlier equal, on several threads;
    // with `within` (sorted, apart), only of those inside one of its ranges
    // [begin, end).
    void standInForEqualTracks (int numThreads, const std::vector<std::pair<size_t, size_t>>& within = {});
    // Notes the nodes of the first equals that stand-ins below `top` (a parsed
    // document, whole or a run of it) stand for, in m_firstNodes.
    void noteFirstEquals (pugi::xml_node top);

    LibraryTextFile::Utf8Text m_text;
    // A text read in runs: the text without them, each run's place marked, and
    // a document for each run, whose nodes the tree then takes in.
    std::unique_ptr<char[]> m_outline;
    std::vector<std::unique_ptr<pugi::xml_document>> m_runs;
    int m_deepestInRuns = 0; // the most elements open at once in a text read in runs
    std::vector<SameTrack> m_sameTracks;
    // Where the outline's stretches stand in the outline and in the text.
    struct Stretch
    {
        size_t inOutline, inText;
    };
    std::vector<Stretch> m_stretches;
    size_t m_outlineSize = 0;
    // With stand-ins: for each element of m_sameTracks that is its own first
    // equal, its node (null until the parse notes it).
    bool m_makeStandIns = false;
    size_t m_numStandIns = 0;
    std::vector<pugi::xml_node_struct*> m_firstNodes;
    pugi::xml_document m_document;
    TrackXmlText::SharedTexts m_shared;
    PreparedTracks m_prepared;
};
