// Element writers and readers shared by the track and track-list XML text: one
// element per field, no declaration and no white space between elements.
#pragma once

#include <juce_core/juce_core.h>

#include <pugixml.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class PreparedTracks;

namespace TrackXmlText
{
// Each writer appends <tag>content</tag> to UTF-8 text.
void appendText (std::string& out, std::string_view tag, const juce::String& text); // escaped
void appendUuid (std::string& out, std::string_view tag, const juce::Uuid& uuid); // as its toString()
void appendInt (std::string& out, std::string_view tag, juce::int64 value);
void appendFlag (std::string& out, std::string_view tag, bool value);
// The shortest text that reads back as the same double.
void appendReal (std::string& out, std::string_view tag, double value);

// The document element of a text that parses whole, with the white space of
// every field kept; null for text that does not parse or stops early.
std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text);

enum class Field
{
    missing, // no element of that name
    empty,   // the element holds no text
    read     // the field was read
};

// Each reader looks at the first child of that name and changes `out` only when
// the result is Field::read. Text arrives decoded by the parser; integers and
// flags are read like atoi (leading digits, 0 when there are none).
Field readText (const juce::XmlElement& parent, const char* tag, juce::String& out);
Field readInt (const juce::XmlElement& parent, const char* tag, int& out);
Field readInt64 (const juce::XmlElement& parent, const char* tag, juce::int64& out);
Field readFlag (const juce::XmlElement& parent, const char* tag, bool& out);
Field readFlag (const juce::XmlElement& parent, const char* tag, std::atomic<bool>& out);
Field readReal (const juce::XmlElement& parent, const char* tag, double& out);

//==============================================================================
// The library files are parsed with pugixml; their elements are read through
// the same readers as the framework's elements, so that both give one tree.

// Equal texts read from one document (artists, albums, genres, folders) share
// one string. Lives as long as the document it reads; one thread.
class SharedTexts
{
public:
    juce::String get (const char* utf8, size_t numBytes);

private:
    std::unordered_map<std::string_view, juce::String> m_texts;
};

// An element of a parsed library file whose children are found by name at once
// (a track has some fifty fields), from an index made at the first look-up.
// Only the first child of each name counts. The tracks of the document that were
// read ahead (PreparedTracks) go along with it.
class IndexedElement
{
public:
    explicit IndexedElement (pugi::xml_node node, SharedTexts* shared = nullptr, const PreparedTracks* prepared = nullptr);

    const char* getTagName() const noexcept { return m_node.name(); }
    bool hasTagName (const char* name) const noexcept;
    pugi::xml_node getNode() const noexcept { return m_node; }
    // The element whose children this one has: itself, or the equal element it
    // stands for where the parser left it empty (PreparedTracks::contentOf).
    pugi::xml_node getContent() const noexcept;
    SharedTexts* getSharedTexts() const noexcept { return m_shared; }
    const PreparedTracks* getPreparedTracks() const noexcept { return m_prepared; }
    // The first child element of that name; an empty node when there is none.
    pugi::xml_node getChildByName (const char* tag) const noexcept;

private:
    void makeIndex() const noexcept;

    static constexpr size_t kSlots = 128;
    pugi::xml_node m_node;
    SharedTexts* m_shared;
    const PreparedTracks* m_prepared;
    // Cleared when the index is made: most elements of a large file (the tracks
    // read ahead) are never looked into.
    mutable std::array<pugi::xml_node_struct*, kSlots> m_slots;
    mutable bool m_indexed = false;
    mutable bool m_overflow = false;
};

// The text of every text and CDATA node below `node`, in document order, as the
// framework's getAllSubText gives it.
juce::String allSubText (pugi::xml_node node);
// The XML text of `node` and everything below it (for readers that take text).
juce::String toXmlText (pugi::xml_node node);

Field readText (const IndexedElement& parent, const char* tag, juce::String& out);
Field readInt (const IndexedElement& parent, const char* tag, int& out);
Field readInt64 (const IndexedElement& parent, const char* tag, juce::int64& out);
Field readFlag (const IndexedElement& parent, const char* tag, bool& out);
Field readFlag (const IndexedElement& parent, const char* tag, std::atomic<bool>& out);
Field readReal (const IndexedElement& parent, const char* tag, double& out);

// readText, with the text shared with equal texts of the same document where
// the element has a SharedTexts.
Field readSharedText (const juce::XmlElement& parent, const char* tag, juce::String& out);
Field readSharedText (const IndexedElement& parent, const char* tag, juce::String& out);

// Calls fn (const juce::XmlElement&) / fn (const IndexedElement&) for each child
// element of that name, in order, while it returns true.
template <typename Fn>
void forEachChild (const juce::XmlElement& parent, const char* tag, Fn&& fn)
{
    for (auto* child : parent.getChildWithTagNameIterator (tag))
        if (! fn (*child))
            return;
}

template <typename Fn>
void forEachChild (const IndexedElement& parent, const char* tag, Fn&& fn)
{
    for (auto child = parent.getContent().child (tag); child; child = child.next_sibling (tag))
        if (! fn (IndexedElement (child, parent.getSharedTexts(), parent.getPreparedTracks())))
            return;
}

inline bool hasTagName (const juce::XmlElement& e, const char* name) { return e.getTagName() == name; }
inline bool hasTagName (const IndexedElement& e, const char* name) { return e.hasTagName (name); }

// What a stored path names, in one look at the file system: a web address is
// not looked up; a relative path is taken against the process's current folder.
enum class StoredPath
{
    web,
    missing,
    file,
    folder
};

StoredPath lookUpStoredPath (const juce::String& path);

// URL::isProbablyAWebsiteURL, answered at once for a path from the root (never
// an address), which the framework's test scans several times to say so.
bool isWebAddress (const juce::String& text);

// The local file a stored path names; a relative path is taken against the
// process's current folder.
juce::File localFileFor (const juce::String& path);
} // namespace TrackXmlText
