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
    bool parse (LibraryTextFile::Utf8Text utf8, const juce::String& name, juce::String& error);

    // Reads the tracks of every list of the collections ahead, on several
    // threads; the lists read from getIndexedDocumentElement then take them. False
    // when `shouldStop` (asked from any of the threads) answered true.
    bool prepareTracks (const std::function<bool()>& shouldStop);

    // The document element of a parsed document.
    pugi::xml_node getDocumentElement() const { return m_document.document_element(); }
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
    };

    // The plain track elements of a text of elements and text alone (no
    // comments, sections, instructions or document type).
    static std::vector<SameTrack> findSameTracks (std::string_view text);

private:
    LibraryTextFile::Utf8Text m_text;
    std::vector<SameTrack> m_sameTracks;
    pugi::xml_document m_document;
    TrackXmlText::SharedTexts m_shared;
    PreparedTracks m_prepared;
};
