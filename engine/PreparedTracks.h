// Tracks of a parsed library file read ahead on several threads, then taken by
// the lists that hold them while the tree is built on one thread: the reading of
// 300,000 track elements is the bulk of a large library's load.
#pragma once

#include "engine/CTrack.h"
#include "engine/TrackXmlText.h"

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CTrackList;

// Threads: prepare and prepareLists run their own workers and return once they
// have ended; find and takeList are for the one thread that builds the tree
// afterwards.
class PreparedTracks
{
public:
    PreparedTracks();
    ~PreparedTracks();

    // What a list's reader would have made of one track element.
    struct Entry
    {
        TrackXmlText::Field file = TrackXmlText::Field::missing; // the "File" field
        juce::String path;
        TrackXmlText::StoredPath stored = TrackXmlText::StoredPath::missing; // looked up when there is a path
        CTrack::Ptr track; // read when the path names no folder
        bool read = false; // the track's reader found its required fields
    };

    // Reads the track elements on up to `numThreads` threads, each with its own
    // shared texts. `sameAs` (empty, or one index per element) names for each
    // element an element that is the same through and through and names
    // itself (itself when there is none): such an element is not read again
    // but takes a full copy of what that reading gave. False, with nothing kept, when
    // `shouldStop` (asked between batches, on any of the threads) answered true.
    bool prepare (const std::vector<pugi::xml_node>& elements, const std::vector<size_t>& sameAs, int numThreads,
                  const std::function<bool()>& shouldStop);

    // The entry of an element given to prepare; null for any other.
    const Entry* find (pugi::xml_node element) const;

    // Where a parser left some elements empty, each standing for an equal
    // element elsewhere in the document: `contentOf` gives the element whose
    // content an element has (the element itself for most). The readers of
    // the document's elements read that one's (IndexedElement::getContent).
    // Set before prepare; empty for none.
    void setContentOf (std::function<pugi::xml_node (pugi::xml_node)> contentOf) { m_contentOf = std::move (contentOf); }
    pugi::xml_node contentOf (pugi::xml_node element) const { return m_contentOf ? m_contentOf (element) : element; }

    size_t size() const noexcept { return m_entries.size(); }

    // Reads the list elements ("KavelTrackList") on up to `numThreads` threads
    // after prepare, each list taking its tracks from the entries above, as the
    // tree's reader would read them one after another. False, with nothing
    // kept, when `shouldStop` (asked between lists) answered true.
    bool prepareLists (const std::vector<pugi::xml_node>& lists, int numThreads, const std::function<bool()>& shouldStop);

    // The list read ahead from `element`, handed over once (the one change a
    // reader of the tree makes here), with what its reading answered in `read`;
    // null for any other element and for a second call.
    std::unique_ptr<CTrackList> takeList (pugi::xml_node element, bool& read) const;

private:
    struct List
    {
        bool read = false;
        std::unique_ptr<CTrackList> list;
    };

    std::function<pugi::xml_node (pugi::xml_node)> m_contentOf;
    std::vector<Entry> m_entries;
    std::unordered_map<const pugi::xml_node_struct*, size_t> m_index;
    // Equal texts are shared among the tracks and lists each thread reads.
    std::vector<TrackXmlText::SharedTexts> m_shared;
    mutable std::vector<List> m_lists;
    std::unordered_map<const pugi::xml_node_struct*, size_t> m_listIndex;
};

// The XML texts of a library's tracks, made on the threads that write the file:
// the tree's text is written without them, each track's place noted, and the
// whole text is then handed out in parts, a track's text made as its part is.
// Threads: appendContent on the one thread that writes the tree; the parts on
// any, while the tracks are held as they were.
class PreparedTrackTexts
{
public:
    // Appends the content of `track`'s element to `out`: only a note of where
    // its text goes.
    void appendContent (std::string& out, const CTrack& track);

    // The whole text in parts, for `out` as appendContent left it: its stretches
    // between the tracks' places (the even parts) and the tracks' texts (the
    // odd ones), in order.
    size_t numParts() const noexcept { return m_placed.size() * 2 + 1; }
    void appendPart (const std::string& out, size_t part, std::string& to) const;
    // The size of a part, the size a track's text is likely to take for a track.
    size_t estimatedSizeOf (const std::string& out, size_t part) const noexcept;

private:
    std::vector<std::pair<size_t, const CTrack*>> m_placed; // (offset in out, track)
};

// Appends the "KavelTrack" element of `track`, through `texts` when there are.
void appendTrackElement (std::string& out, const CTrack& track, PreparedTrackTexts* texts);

// Calls each (i, worker) for every i below count, on up to `numThreads` threads
// (this one among them, worker 0; the others 1 and up), `batch` calls at a time
// (large pieces of work want 1); returns once all have ended. False when
// `shouldStop` (asked between batches, on any of the threads; may be empty)
// answered true: then some calls were not made.
bool forEachInParallel (size_t count, int numThreads, const std::function<void (size_t, int)>& each,
                        const std::function<bool()>& shouldStop, size_t batch = 256);

// The threads a library load reads with: every core the process may run on.
int libraryReadThreads();

// The read-ahead entry of a track element, if its document has one.
inline const PreparedTracks::Entry* findPreparedTrack (const juce::XmlElement&) { return nullptr; }

inline const PreparedTracks::Entry* findPreparedTrack (const TrackXmlText::IndexedElement& element)
{
    const auto* prepared = element.getPreparedTracks();
    return prepared != nullptr ? prepared->find (element.getNode()) : nullptr;
}

// The list read ahead from a list element, if its document has one (see
// PreparedTracks::takeList).
inline std::unique_ptr<CTrackList> takePreparedList (const juce::XmlElement&, bool&) { return nullptr; }

inline std::unique_ptr<CTrackList> takePreparedList (const TrackXmlText::IndexedElement& element, bool& read)
{
    const auto* prepared = element.getPreparedTracks();
    return prepared != nullptr ? prepared->takeList (element.getNode(), read) : nullptr;
}
