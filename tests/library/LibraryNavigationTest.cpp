// Playback navigation through the library: the current list is the library list
// last handed to the player, and the moves go to the neighbouring list of its
// collection or the first list of a neighbouring collection.
#include "tests/library/LibraryTestSupport.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"

using namespace LibraryTestSupport;

namespace
{
struct LibraryNavigationTest : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::resetUserFiles();
        manager.setFilePlayer (&player);

        // Top level: Albums (lists a1, a2), Empty (no list; its child Inner
        // holds i1), Singles (list s1).
        albums = addCollection ("Albums", { "a1", "a2" });
        addCollection ("Empty", {});
        auto inner = std::make_unique<OFPPlaylistCollection> (&manager);
        inner->Name = "Inner";
        inner->getTrackLists().push_back (makeList ("i1"));
        manager.getCollections().back()->getChildren().push_back (std::move (inner));
        singles = addCollection ("Singles", { "s1" });
    }

    void TearDown() override
    {
        player.setPlaylist (nullptr, false);
        manager.setFilePlayer (nullptr);
    }

    std::unique_ptr<CTrackList> makeList (const juce::String& name)
    {
        auto list = std::make_unique<CTrackList>();
        list->setName (name);

        for (int i = 0; i < 3; ++i)
            list->addTrack (makeTrack (name + " " + juce::String (i), "A", name));

        return list;
    }

    OFPPlaylistCollection* addCollection (const juce::String& name, std::initializer_list<const char*> lists)
    {
        auto collection = std::make_unique<OFPPlaylistCollection> (&manager);
        collection->Name = name;

        for (auto* listName : lists)
            collection->getTrackLists().push_back (makeList (listName));

        manager.getCollections().push_back (std::move (collection));
        return manager.getCollections().back().get();
    }

    // The queue's name after a move (no device runs: the play state is reset).
    juce::String playing()
    {
        player.setParam (kFpPlayState, (int) kPlayStateStopped);
        return player.getPlayList().getName();
    }

    CKavelFilePlayerAudioProcessor player;
    OFPPlaylistManager manager;
    OFPPlaylistCollection* albums = nullptr;
    OFPPlaylistCollection* singles = nullptr;
};
} // namespace

TEST_F (LibraryNavigationTest, NothingCurrentMeansNoMoveAndTheEditorsLinkIsTheManager)
{
    EXPECT_EQ (player.getLibraryLink(), &manager);
    EXPECT_EQ (manager.getCurrentTrackList(), nullptr);
    EXPECT_EQ (manager.getCurrentCollection(), nullptr);
    EXPECT_FALSE (manager.playNextList());
    EXPECT_FALSE (manager.playPreviousList());
    EXPECT_FALSE (manager.playNextCollection());
    EXPECT_FALSE (manager.playPreviousCollection());
}

TEST_F (LibraryNavigationTest, MovesGoToTheNeighbouringListOrCollectionAndStopAtTheEnds)
{
    struct Case
    {
        const char* start; // list handed to the player first
        const char* move;
        bool moved;
        const char* playing; // the queue afterwards
    };

    const Case cases[] = {
        { "a1", "next list", true, "a2" },
        { "a2", "next list", false, "a2" },
        { "a2", "previous list", true, "a1" },
        { "a1", "previous list", false, "a1" },
        { "a2", "next collection", true, "s1" }, // "Empty" holds no list of its own
        { "s1", "next collection", false, "s1" },
        { "s1", "previous collection", true, "a1" },
        { "a1", "previous collection", false, "a1" },
        { "i1", "next collection", false, "i1" }, // Inner has no sibling
        { "i1", "next list", false, "i1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " " + c.move);
        auto* start = [&]() -> CTrackList* {
            for (auto& collection : manager.getCollections())
            {
                for (auto& list : collection->getTrackLists())
                    if (list->getName() == c.start)
                        return list.get();

                for (auto& child : collection->getChildren())
                    for (auto& list : child->getTrackLists())
                        if (list->getName() == c.start)
                            return list.get();
            }
            return nullptr;
        }();
        ASSERT_NE (start, nullptr);

        manager.playTrackList (start, 0, true);
        ASSERT_EQ (playing(), c.start);
        EXPECT_EQ (manager.getCurrentTrackList(), start);

        const juce::String move (c.move);
        const bool moved = move == "next list"       ? manager.playNextList()
                         : move == "previous list"   ? manager.playPreviousList()
                         : move == "next collection" ? manager.playNextCollection()
                                                     : manager.playPreviousCollection();
        EXPECT_EQ (moved, c.moved);
        EXPECT_EQ (playing(), c.playing);
        EXPECT_EQ (manager.getCurrentTrackList()->getName(), c.playing);
    }

    // The current collection holds the current list.
    manager.playTrackList (singles->getTrackLists().front().get(), 0, true);
    playing();
    EXPECT_EQ (manager.getCurrentCollection(), singles);

    // A list that has left the library is current no more.
    singles->getTrackLists().clear();
    EXPECT_EQ (manager.getCurrentTrackList(), nullptr);
    EXPECT_EQ (manager.getCurrentCollection(), nullptr);
    EXPECT_FALSE (manager.playPreviousCollection());
}
