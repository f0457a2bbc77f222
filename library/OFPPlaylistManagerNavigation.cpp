// Playback navigation through the library: the current list and collection, and
// the moves to the next or previous list or collection that the file player's
// album strip asks for.
#include "library/OFPPlaylistManager.h"

#include "engine/CKavelFilePlayerAudioProcessor.h"

namespace
{
using Collections = std::vector<std::unique_ptr<OFPPlaylistCollection>>;

// Where a list sits: its collection, that collection's siblings and the two
// positions.
struct ListPlace
{
    // The pointers lead into the live tree, so a place holds good only under the hold of
    // m_libraryLock in which it was found.
    OFPPlaylistCollection* collection = nullptr;
    Collections* siblings = nullptr;
    size_t collectionIndex = 0;
    size_t listIndex = 0;
};

// Searches depth first: a collection's own lists come before its children, and the first list with
// the id wins. On false, place keeps its earlier values.
bool findListPlace (Collections& level, const juce::String& listId, ListPlace& place)
{
    for (size_t i = 0; i < level.size(); ++i)
    {
        auto& collection = *level[i];
        auto& lists = collection.getTrackLists();

        for (size_t j = 0; j < lists.size(); ++j)
            if (lists[j]->getUuidText() == listId)
            {
                place = { &collection, &level, i, j };
                return true;
            }

        if (findListPlace (collection.getChildren(), listId, place))
            return true;
    }

    return false;
}
} // namespace

void OFPPlaylistManager::setFilePlayer (CKavelFilePlayerAudioProcessor* player) noexcept
{
    // The old player loses its link before the new one gets it. Setting the same player again
    // skips the unlinking.
    if (m_filePlayer != nullptr && m_filePlayer != player)
        m_filePlayer->setLibraryLink (nullptr);

    m_filePlayer = player;

    if (player != nullptr)
        player->setLibraryLink (this);
}

CTrackList* OFPPlaylistManager::getCurrentTrackList()
{
    const juce::ScopedLock sl (m_libraryLock);
    ListPlace place;
    const auto id = getTextField (m_navigationListId);

    if (id.isEmpty() || ! findListPlace (m_collections, id, place))
        return nullptr;

    return place.collection->getTrackLists()[place.listIndex].get();
}

CPlaylistItem* OFPPlaylistManager::getCurrentCollection()
{
    const juce::ScopedLock sl (m_libraryLock);
    ListPlace place;
    const auto id = getTextField (m_navigationListId);
    return id.isNotEmpty() && findListPlace (m_collections, id, place) ? place.collection : nullptr;
}

bool OFPPlaylistManager::moveNavigation (int step, bool acrossCollections)
{
    const juce::ScopedLock sl (m_libraryLock);
    ListPlace place;
    const auto id = getTextField (m_navigationListId);

    if (id.isEmpty() || ! findListPlace (m_collections, id, place))
        return false;

    CTrackList* target = nullptr;

    if (! acrossCollections)
    {
        const auto& lists = place.collection->getTrackLists();
        // Signed arithmetic, so that stepping back from position 0 gives -1 and fails the range
        // test instead of wrapping round to a huge size_t.
        const auto index = (long long) place.listIndex + step;

        if (index >= 0 && index < (long long) lists.size())
            target = lists[(size_t) index].get();
    }
    else
    {
        // The nearest sibling collection that holds a list.
        auto& siblings = *place.siblings;

        // Siblings without lists are stepped over. With 2, 0 and 3 lists in a row, a step of 1
        // from the first skips the second and takes the first list of the third.
        for (auto index = (long long) place.collectionIndex + step; index >= 0 && index < (long long) siblings.size();
             index += step)
        {
            auto& lists = siblings[(size_t) index]->getTrackLists();

            if (! lists.empty())
            {
                target = lists.front().get();
                break;
            }
        }
    }

    // False means nothing was started: the row ended, the list found holds no tracks, or there is
    // no player.
    if (target == nullptr || target->getNumTracks() == 0 || m_filePlayer == nullptr)
        return false;

    // Index 0 is passed on purpose: -1 would make playTrackList resume at the list's stored
    // selection.
    playTrackList (target, 0, true);
    return true;
}

bool OFPPlaylistManager::playNextCollection()
{
    return moveNavigation (1, true);
}

bool OFPPlaylistManager::playPreviousCollection()
{
    return moveNavigation (-1, true);
}

bool OFPPlaylistManager::playNextList()
{
    return moveNavigation (1, false);
}

bool OFPPlaylistManager::playPreviousList()
{
    return moveNavigation (-1, false);
}
