// The file player's editor opened from its graph node: what moves the panel's
// references, that no listener outlives the editor, and the album strip's
// previous and next moves with and without a track list.
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "processors/FilePlayerLibraryLink.h"
#include "processors/KWFilePlayerAudioProcessorEditor.h"
#include "processors/KWFilePlayerViews.h"
#include "tests/ui/PanelTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/KavelPluginWindow.h"

#include <gtest/gtest.h>

using namespace PanelTest;

namespace
{
// A library whose current items and move results the test sets.
struct FakeLibrary : FilePlayerLibraryLink
{
    juce::ChangeBroadcaster& getLibraryBroadcaster() override { return broadcaster; }
    CPlaylistItem* getCurrentCollection() override { return collection; }
    CTrackList* getCurrentTrackList() override { return list; }
    bool playNextCollection() override { return record ("next collection"); }
    bool playPreviousCollection() override { return record ("previous collection"); }
    bool playNextList() override { return record ("next list"); }
    bool playPreviousList() override { return record ("previous list"); }

    // Returning true makes each library request count as a successful move, so in the album strip
    // cases a request that reaches the library also yields `moved == true`. The name is stored so
    // that a test can tell which of the four moves was asked for.
    bool record (const juce::String& move)
    {
        moves.add (move);
        return true;
    }

    juce::ChangeBroadcaster broadcaster;
    CPlaylistItem* collection = nullptr;
    CTrackList* list = nullptr;
    juce::StringArray moves;
};

// Builds a graph with its default nodes and links the graph's file player to the fake library. The
// tests then open the real editor window and change parameters or send change messages by hand.
class FilePlayerEditor : public UiTest::WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();

        // `player` and `node` stay null after this early return, which is why `TearDown` tests
        // `player` before it uses it.
        if (notReady())
            return;

        graph = std::make_unique<GraphDocumentComponent> (*formats, nullptr);
        graph->createDefaultNodes (nullptr);
        player = dynamic_cast<CKavelFilePlayerAudioProcessor*> (graph->getInternalProcessor (kGraphNodeFilePlayer));
        ASSERT_NE (player, nullptr);
        player->setLibraryLink (&library);
        node = graph->getFilterGraph().getNodeForId (graph->getNodeIdForKind (kGraphNodeFilePlayer));
    }

    // The order matters. The windows go first, because their editors refer to the player and the
    // library. The link is cleared while the player still exists, since `player` is a plain
    // pointer to a processor taken from the graph and must not be used after `graph.reset()`.
    void TearDown() override
    {
        KavelPluginWindow::closeAllWindows();
        node = nullptr;

        if (player != nullptr)
            player->setLibraryLink (nullptr);

        graph.reset();
        WindowTest::TearDown();
    }

    KWFilePlayerAudioProcessorEditor* openEditor()
    {
        auto* window = KavelPluginWindow::getWindowFor (node.get());
        return window != nullptr ? dynamic_cast<KWFilePlayerAudioProcessorEditor*> (window->getContentComponent()) : nullptr;
    }

    // Sets the panel's references to null so that the next check can tell an update from a
    // leftover. Any pointer that is set again afterwards was set by the event under test.
    void clearReferences (KWFilePlayerPanelComponent2& panel)
    {
        panel.editor = nullptr;
        panel.playerParams = nullptr;
        panel.trackList = nullptr;
        panel.libraryCollection = nullptr;
    }

    FakeLibrary library;
    // Passed where a `CPlaylistItem*` is wanted. The tests compare its address or whether it is
    // there at all, so it stays empty.
    CTrackList libraryCollectionStandIn;
    std::unique_ptr<GraphDocumentComponent> graph;
    CKavelFilePlayerAudioProcessor* player = nullptr;
    juce::AudioProcessorGraph::Node::Ptr node;
};
} // namespace

TEST_F (FilePlayerEditor, OnlyCurrentFileAndLibraryChangesWithACollectionMoveThePanel)
{
    // Set before the editor opens, because the panel is expected to hold this collection straight
    // after opening, before any change message has been sent.
    library.collection = &libraryCollectionStandIn;
    auto* editor = openEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 832);
    EXPECT_EQ (editor->getHeight(), 480);
    EXPECT_TRUE (editor->isInitialised());

    auto& panel = editor->getPanel();
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 832, 480));
    EXPECT_EQ (panel.getViewport().getBounds(), panel.getLocalBounds());
    EXPECT_EQ (panel.trackList, &player->getPlayList());
    EXPECT_EQ (panel.libraryCollection, &libraryCollectionStandIn);

    // Another parameter leaves the references alone; "Current File" sets them.
    clearReferences (panel);
    player->setParam (kFpRepeatMode, 1);
    // Gives a notification that arrives through the message loop time to be delivered. Without it
    // the null check below could pass merely because nothing had run yet.
    pump (60);
    EXPECT_EQ (panel.playerParams, nullptr);
    player->setParam (kFpCurrentFile, 3);
    pump (60);
    EXPECT_EQ (panel.editor, editor);
    EXPECT_EQ (panel.playerParams, player->getParamSet());
    EXPECT_EQ (panel.trackList, &player->getPlayList());

    // A library change without a current collection changes nothing; with one
    // the panel follows it and drops the track list.
    clearReferences (panel);
    library.collection = nullptr;
    // The synchronous form calls the listeners before it returns, so the result can be checked at
    // once without pumping.
    library.broadcaster.sendSynchronousChangeMessage();
    EXPECT_EQ (panel.editor, nullptr);
    library.collection = &libraryCollectionStandIn;
    library.broadcaster.sendSynchronousChangeMessage();
    EXPECT_EQ (panel.libraryCollection, &libraryCollectionStandIn);
    // `clearReferences` left this null, so the check shows that a library change, unlike "Current
    // File", does not point the panel at the player's list.
    EXPECT_EQ (panel.trackList, nullptr);
    EXPECT_EQ (panel.playerParams, player->getParamSet());

    // The player's own change messages are ignored.
    clearReferences (panel);
    player->sendSynchronousChangeMessage();
    EXPECT_EQ (panel.editor, nullptr);

    // The window's size reaches the panel and its viewport.
    editor->setSize (600, 300);
    EXPECT_EQ (panel.getViewport().getBounds(), juce::Rectangle<int> (0, 0, 600, 300));
}

TEST_F (FilePlayerEditor, OpenedAndClosedFiftyTimesLeavesNoListenerBehind)
{
    library.collection = &libraryCollectionStandIn;

    // Each round builds a new window and editor, since `closeWindowsFor` deletes the window
    // instead of hiding it. The short pump lets messages still pending from one editor run before
    // the next one opens.
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_NE (openEditor(), nullptr) << i;
        KavelPluginWindow::closeWindowsFor (node->nodeID);
        pump (2);
    }

    EXPECT_EQ (KavelPluginWindow::getNumOpenWindows(), 0);
    EXPECT_EQ (player->getParamSet()->getEditor(), nullptr);

    // What would reach a deleted editor (the address sanitizer run watches).
    player->setParam (kFpCurrentFile, 1);
    player->setParam (kFpCurrentFile, 2);
    // The queued and the direct form take different routes to a listener, so both are sent. The
    // queued one is delivered during the pump at the end.
    library.broadcaster.sendChangeMessage();
    library.broadcaster.sendSynchronousChangeMessage();
    player->sendSynchronousChangeMessage();
    pump (100);
}

TEST_F (FilePlayerEditor, AlbumStripStepsWithinItsListOrAsksTheLibrary)
{
    CTrackList list;

    for (int i = 0; i < 3; ++i)
        list.addTrack (CTrack::Ptr (new CTrack()));

    CTrackList item; // a library item: only its presence matters
    auto* params = player->getParamSet();

    // One move on a freshly built strip. `withList` and `withItem` choose what the strip is given,
    // `hasCollection` and `hasList` what the library reports as current, and `next` the direction.
    struct Case
    {
        const char* name;
        bool withList, withItem, hasCollection, hasList;
        int current;
        bool next;
        bool moved;
        int expectedCurrent;   // with a list
        const char* libraryMove; // without one
    };

    // With a list of three tracks, next from 0 gives 1, while next from 2 is refused and leaves 2.
    // Without a list the library is asked, and a current collection wins over a current list:
    // "next collection" has both, yet only the collection move is expected. Without a library item
    // nothing is asked, even though both are current.
    const Case cases[] = {
        { "next in the list", true, false, false, false, 0, true, true, 1, "" },
        { "next at the end", true, false, false, false, 2, true, false, 2, "" },
        { "next while nothing is current", true, false, false, false, -1, true, false, -1, "" },
        { "previous in the list", true, false, false, false, 2, false, true, 1, "" },
        { "previous at the start", true, false, false, false, 0, false, false, 0, "" },
        { "next collection", false, true, true, true, 0, true, true, 0, "next collection" },
        { "previous collection", false, true, true, false, 0, false, true, 0, "previous collection" },
        { "next list", false, true, false, true, 0, true, true, 0, "next list" },
        { "previous list", false, true, false, true, 0, false, true, 0, "previous list" },
        { "nothing current", false, true, false, false, 0, true, false, 0, "" },
        { "no library item", false, false, true, true, 0, true, false, 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        library.moves.clear();
        library.collection = c.hasCollection ? &libraryCollectionStandIn : nullptr;
        library.list = c.hasList ? &list : nullptr;
        player->setParam (kFpCurrentFile, c.current);

        KWFilePlayerTrackAlbumComponent strip (c.withList ? &list : nullptr, c.withItem ? &item : nullptr, params, &library);
        EXPECT_EQ (c.next ? strip.selectNextTrack() : strip.selectPreviousTrack(), c.moved);
        EXPECT_EQ ((int) player->getParam (kFpCurrentFile), c.expectedCurrent);
        // The joined text also catches surplus requests: two moves would read "next list,next
        // list" and fail, and no move gives the empty string.
        EXPECT_EQ (library.moves.joinIntoString (","), juce::String (c.libraryMove));
    }

    // The buttons make the same moves.
    player->setParam (kFpCurrentFile, 0);
    KWFilePlayerTrackAlbumComponent withList (&list, &item, params, &library);
    // `triggerClick` only posts the click, so the parameter changes during the pump that follows.
    withList.getNextButton().triggerClick();
    pump (50);
    EXPECT_EQ ((int) player->getParam (kFpCurrentFile), 1);
    withList.getPreviousButton().triggerClick();
    pump (50);
    EXPECT_EQ ((int) player->getParam (kFpCurrentFile), 0);

    // The strip's layout.
    KWFilePlayerTrackAlbumComponent strip (nullptr, nullptr, params, &library);
    strip.setSize (800, 200);
    // The large item is centred: (800 - 150) / 2 = 325. Item 1 starts 20 pixels after its right
    // edge, at 325 + 150 + 20 = 495. Item 4 ends at 210, which leaves 115 pixels before the large
    // item, room for one more small item with a gap of 20 on both sides.
    EXPECT_EQ (strip.getItem (0).getBounds(), juce::Rectangle<int> (325, 16, 150, 150));
    EXPECT_EQ (strip.getItem (1).getBounds(), juce::Rectangle<int> (495, 48, 75, 75));
    EXPECT_EQ (strip.getItem (4).getBounds(), juce::Rectangle<int> (135, 48, 75, 75));
    EXPECT_EQ (strip.getPreviousButton().getBounds(), juce::Rectangle<int> (3, 48, 36, 75));
    EXPECT_EQ (strip.getNextButton().getBounds(), juce::Rectangle<int> (754, 48, 36, 75));
}
