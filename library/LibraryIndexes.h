// Indexes over the library tree for the lookups that would otherwise walk every
// track: a track by its file or picture path (picture and file requests of the
// web interface), and a list's entry for a track it already holds (the import).
#pragma once

#include "library/OFPPlaylistCollection.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Threads: used under the library lock only.
class LibraryPathIndex
{
public:
    using Collections = std::vector<std::unique_ptr<OFPPlaylistCollection>>;

    // The first track, in the order the tree's finders walk it (top-level
    // collections in order, in each node its lists' tracks before its
    // children), whose file is `path`; null for none or an empty path.
    CTrack* findByFile (const Collections& collections, const juce::String& path);
    // The same for a track whose picture or thumbnail is `path`.
    CTrack* findByPicture (const Collections& collections, const juce::String& path);

    // How often the index was built (tests, benchmarks).
    int getBuildCount() const noexcept { return m_builds; }

private:
    void refresh (const Collections& collections);
    void addNode (const OFPPlaylistCollection& node);

    juce::uint64 m_generation = 0;
    bool m_built = false;
    int m_builds = 0;
    std::unordered_map<juce::String, CTrack*> m_files, m_pictures;
};

// The text that two texts share exactly when they are equal under
// compareNatural (letter case and the length of white-space runs aside).
std::string naturalKey (const juce::String& text);
// A 64-bit hash of naturalKey (text), made without the key's text: texts equal
// under compareNatural have the same one (others mostly not).
std::uint64_t naturalKeyHash (const juce::String& text);

// The entries of one large list by the hash of their file's natural key, so
// that the import finds the entry a new track refreshes without comparing it
// with every entry (the entries of a hash are compared with isSameTrack). It
// follows the list it was built for while every change of that list goes
// through `added`, and builds itself again otherwise.
class SameTrackIndex
{
public:
    // Lists shorter than this are searched entry by entry.
    static constexpr int kMinTracks = 64;

    // The first entry of `list` for which isSameTrack (track) holds; null when none.
    CTrack* find (CTrackList& list, const CTrack& track);
    // The same, with naturalKeyHash (track.getFile()) already made.
    CTrack* find (CTrackList& list, const CTrack& track, std::uint64_t fileKey);
    // `track` was just put into `list` (one change of the list).
    void added (CTrackList& list, CTrack* track);
    // These tracks, each with naturalKeyHash of its file, were just put into
    // `list`, all in one change of the list.
    void added (CTrackList& list, const std::vector<std::pair<std::uint64_t, CTrack*>>& tracks);

    // How often the index was built (tests, benchmarks).
    int getBuildCount() const noexcept { return m_builds; }

private:
    bool follows (const CTrackList& list) const noexcept;

    const CTrackList* m_list = nullptr;
    juce::uint64 m_changes = 0;
    int m_count = 0;
    int m_builds = 0;
    // A key's text for each of tens of thousands of entries was most of the
    // memory the import took beside the tracks.
    std::unordered_multimap<std::uint64_t, CTrack*> m_byFile;
};
