// Node editor windows: one window per node, reopened where the node's editor
// was last (kept on a visible screen), hidden by their close button, and all
// deleted by closeAllWindows.
#include "engine/CDeviceManager.h"
#include "engine/FilterGraph.h"
#include "tests/support/TestEnvironment.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/KavelPluginWindow.h"

#include <gtest/gtest.h>

namespace
{
class PluginWindowTest : public UiTest::WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();

        if (notReady())
            return;

        graph = std::make_unique<FilterGraph> (*formats, nullptr);
        const auto description = UiTest::StatePlugin::describe();
        nodeId = graph->addFilter (&description);
        ASSERT_NE (nodeId, 0u);
        node = graph->getNodeForId (nodeId);
    }

    void TearDown() override
    {
        KavelPluginWindow::closeAllWindows();
        node = nullptr;
        graph.reset();
        WindowTest::TearDown();
    }

    std::unique_ptr<FilterGraph> graph;
    juce::uint32 nodeId = 0;
    juce::AudioProcessorGraph::Node::Ptr node;
};

TEST_F (PluginWindowTest, WindowReopensWhereTheNodesEditorWasLast)
{
    auto* window = KavelPluginWindow::getWindowFor (node.get());
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getName(), UiTest::StatePlugin::kName);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 320);

    // Without a stored place the window opens within the first 500 pixels.
    EXPECT_LT (window->getX(), 500);
    EXPECT_LT (window->getY(), 500);

    window->setTopLeftPosition (230, 170);
    EXPECT_EQ ((int) node->properties["uiLastX"], 230);
    EXPECT_EQ ((int) node->properties["uiLastY"], 170);

    // Closing only hides; the next request returns the same window.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (KavelPluginWindow::getWindowFor (node.get()), window);

    // Deleted and asked for again (a graph restart keeps the node): the place holds.
    KavelPluginWindow::closeWindowsFor (juce::AudioProcessorGraph::NodeID (nodeId));
    EXPECT_EQ (KavelPluginWindow::getNumOpenWindows(), 0);
    window = KavelPluginWindow::getWindowFor (node.get());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getPosition(), juce::Point<int> (230, 170));
}

TEST_F (PluginWindowTest, PlaceOffEveryScreenIsBroughtBack)
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    node->properties.set ("uiLastX", 9000);
    node->properties.set ("uiLastY", -4000);

    auto* window = KavelPluginWindow::getWindowFor (node.get());
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (screen.contains (window->getBounds())) << window->getBounds().toString();
}

TEST_F (PluginWindowTest, CloseAllWindowsDeletesEveryWindow)
{
    const auto description = UiTest::StatePlugin::describe();
    auto second = graph->getNodeForId (graph->addFilter (&description));
    ASSERT_NE (KavelPluginWindow::getWindowFor (node.get()), nullptr);
    ASSERT_NE (KavelPluginWindow::getWindowFor (second.get()), nullptr);
    EXPECT_EQ (KavelPluginWindow::getNumOpenWindows(), 2);

    KavelPluginWindow::closeAllWindows();
    EXPECT_EQ (KavelPluginWindow::getNumOpenWindows(), 0);
    EXPECT_EQ (node->getProcessor()->getActiveEditor(), nullptr);
}
} // namespace
