// Path and same-track indexes of the library tree.
#include "library/LibraryIndexes.h"

// Answers two questions from lookup tables: which track of the library has a given file or picture
// path, and which entry of a list is the same track as another. The path side walks the
// collections depth first and keeps its tables until the content generation moves. The list side
// keys entries by a hash of their file's natural key, lets isSameTrack decide, and follows one
// list at a time. Both hold plain pointers to tracks they do not own, so a removed track must show
// in the generation or the list's change count before the next lookup.
void LibraryPathIndex::addNode (const OFPPlaylistCollection& node)
{
    for (auto& list : node.getTrackLists())
    {
        for (auto& track : list->getTrackVector())
        {
            if (const auto& file = track->getFile(); file.isNotEmpty())
                m_files.emplace (file, track.get());

            for (const auto& picture : { track->getLocalImageFile(), track->getLocalThumbImageFile() })
                if (picture.isNotEmpty())
                    m_pictures.emplace (picture, track.get());
        }
    }

    for (auto& child : node.getChildren())
        addNode (*child);
}

void LibraryPathIndex::refresh (const Collections& collections)
{
    // Taken before the walk, so a change made during it leaves the stored generation behind and
    // the next lookup builds again.
    const auto generation = CPlaylistItem::getContentGeneration();

    // The collections themselves are not compared: at an equal generation, different ones would be
    // answered from the old tables.
    if (m_built && generation == m_generation)
        return;

    m_files.clear();
    m_pictures.clear();

    for (auto& collection : collections)
        addNode (*collection);

    m_generation = generation;
    m_built = true;
    ++m_builds;
}

CTrack* LibraryPathIndex::findByFile (const Collections& collections, const juce::String& path)
{
    if (path.isEmpty())
        return nullptr;

    refresh (collections);
    const auto found = m_files.find (path);
    // The track's present path is checked again; an entry that no longer fits gives null, with no
    // search for another track.
    return found != m_files.end() && found->second->getFile() == path ? found->second : nullptr;
}

CTrack* LibraryPathIndex::findByPicture (const Collections& collections, const juce::String& path)
{
    if (path.isEmpty())
        return nullptr;

    refresh (collections);
    const auto found = m_pictures.find (path);

    if (found == m_pictures.end())
        return nullptr;

    auto* track = found->second;
    return track->getLocalImageFile() == path || track->getLocalThumbImageFile() == path ? track : nullptr;
}

//==============================================================================
namespace
{
// The bytes of a text's natural key, in pieces, to `take` (const char*, size_t).
template <typename Take>
void forNaturalKeyBytes (const juce::String& text, Take&& take)
{
    auto p = text.getCharPointer();

    // Leading white space does not count; any run of it counts as one.
    while (p.isWhitespace())
        ++p;

    while (! p.isEmpty())
    {
        if (p.isWhitespace())
        {
            // A run at the end also leaves one space: "  ab  c " gives "AB C ".
            take (" ", 1);

            while (p.isWhitespace())
                ++p;

            continue;
        }

        const auto c = p.getAndAdvance();

        if (c < 0x80)
        {
            const auto upper = (char) (c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
            take (&upper, 1);
        }
        else
        {
            // A character takes at most four bytes in UTF-8, and the distance written is the size,
            // so no terminator is needed.
            char bytes[8];
            juce::CharPointer_UTF8 out (bytes);
            out.write (juce::CharacterFunctions::toUpperCase (c));
            take (bytes, (size_t) (out.getAddress() - bytes));
        }
    }
}
} // namespace

std::string naturalKey (const juce::String& text)
{
    std::string key;
    key.reserve (text.getNumBytesAsUTF8());
    forNaturalKeyBytes (text, [&key] (const char* bytes, size_t size) { key.append (bytes, size); });
    return key;
}

// Equals a hash over naturalKey's result without building that string; where the pieces are split
// makes no difference, as each byte is mixed in singly.
std::uint64_t naturalKeyHash (const juce::String& text)
{
    // FNV-1a over the key's bytes.
    std::uint64_t hash = 14695981039346656037ull;

    forNaturalKeyBytes (text, [&hash] (const char* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ (unsigned char) bytes[i]) * 1099511628211ull;
    });

    return hash;
}

//==============================================================================
bool SameTrackIndex::follows (const CTrackList& list) const noexcept
{
    return m_list == &list && m_changes == list.getTrackChanges() && m_count == list.getNumTracks();
}

CTrack* SameTrackIndex::find (CTrackList& list, const CTrack& track)
{
    // A short list is searched entry by entry and never looks at the key, so zero spares the
    // hashing.
    return find (list, track, list.getNumTracks() < kMinTracks ? std::uint64_t() : naturalKeyHash (track.getFile()));
}

// `fileKey` must be naturalKeyHash of the track's file. The table finds only entries with that
// key, so it agrees with the linear search only while isSameTrack implies equal keys.
CTrack* SameTrackIndex::find (CTrackList& list, const CTrack& track, std::uint64_t fileKey)
{
    const auto linear = [&list, &track]() -> CTrack* {
        for (auto& entry : list.getTrackVector())
            if (entry->isSameTrack (track))
                return entry.get();

        return nullptr;
    };

    if (list.getNumTracks() < kMinTracks)
        return linear();

    if (! follows (list))
    {
        m_byFile.clear();
        m_byFile.reserve ((size_t) list.getNumTracks() * 2);

        for (auto& entry : list.getTrackVector())
            m_byFile.emplace (naturalKeyHash (entry->getFile()), entry.get());

        m_list = &list;
        m_changes = list.getTrackChanges();
        m_count = list.getNumTracks();
        ++m_builds;
    }

    CTrack* match = nullptr;
    const auto [first, last] = m_byFile.equal_range (fileKey);

    for (auto it = first; it != last; ++it)
    {
        // Different files may share a hash, so the key only narrows the candidates.
        if (it->second->isSameTrack (track))
        {
            // Two entries of the same track: the first in the list's order counts.
            if (match != nullptr)
                return linear();

            match = it->second;
        }
    }

    return match;
}

void SameTrackIndex::added (CTrackList& list, CTrack* track)
{
    // Another list's change leaves this index as it is.
    if (m_list == &list)
        added (list, { { naturalKeyHash (track->getFile()), track } });
}

// Call once, after the list has taken the tracks as a single change. With 500 entries indexed and
// 3 added, the list must hold 503 and its change count be exactly one higher.
void SameTrackIndex::added (CTrackList& list, const std::vector<std::pair<std::uint64_t, CTrack*>>& tracks)
{
    // Another list's change leaves this index as it is.
    if (m_list != &list)
        return;

    if (m_count + (int) tracks.size() != list.getNumTracks() || m_changes + 1 != list.getTrackChanges())
    {
        // With no list followed, the next indexed find rebuilds the table.
        m_list = nullptr;
        return;
    }

    for (auto& [key, track] : tracks)
        m_byFile.emplace (key, track);

    m_changes = list.getTrackChanges();
    m_count = list.getNumTracks();
}
