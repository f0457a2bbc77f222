// Node editor windows and their process-wide list.
#include "ui/KavelPluginWindow.h"

#include "app/OrvaneForLyvoApplication.h"
#include "ui/OFLMainComponent.h"
#include "ui/OFLMainWindow.h"
#include "ui/ScreenPlacement.h"
#include "ui/PanelColour.h"

namespace
{
// Hands out editor windows for graph nodes and tracks them in one static list, which the
// constructor adds to and the destructor removes from. getWindowFor searches that list before it
// asks for an editor, so a hidden window comes back instead of a second one. Positions live in the
// node's own properties: moved writes them and the constructor reads them. The close button hides
// the window and has the main component save the plug-in state, while closeWindowsFor and
// closeAllWindows delete.
const juce::Identifier kLastX ("uiLastX");
const juce::Identifier kLastY ("uiLastY");
constexpr int kRandomPositionRange = 500;
constexpr int kClosePumpMs = 50;

juce::Array<KavelPluginWindow*>& openWindows()
{
    static juce::Array<KavelPluginWindow*> windows;
    return windows;
}

// A node with no stored coordinate gets a random one from 0 to 499, so windows of new nodes rarely
// open on the same spot.
int storedCoordinate (const juce::AudioProcessorGraph::Node& node, const juce::Identifier& name)
{
    if (const auto* value = node.properties.getVarPointer (name))
        return (int) *value;

    return juce::Random::getSystemRandom().nextInt (kRandomPositionRange);
}
} // namespace

KavelPluginWindow* KavelPluginWindow::getWindowFor (juce::AudioProcessorGraph::Node* node)
{
    if (node == nullptr || node->getProcessor() == nullptr)
        return nullptr;

    auto& windows = openWindows();

    for (int i = windows.size(); --i >= 0;)
        if (windows.getUnchecked (i)->m_ownerNode == node && ! windows.getUnchecked (i)->m_isGeneric)
            return windows.getUnchecked (i);

    auto* processor = node->getProcessor();

    if (! processor->hasEditor())
        return nullptr;

    auto* editor = processor->createEditorIfNeeded();

    if (editor == nullptr)
        return nullptr;

    // The constructor takes the window title from the editor's name, so the plug-in's name has to
    // be set before the window is made.
    if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (processor))
        editor->setName (plugin->getName());

    return new KavelPluginWindow (editor, node);
}

void KavelPluginWindow::closeWindowsFor (juce::AudioProcessorGraph::NodeID nodeId)
{
    auto& windows = openWindows();

    // Counts down because each delete takes the window off this same list; counting up would skip
    // the entry that moves into the gap. The id is read through the window's raw node pointer, so
    // the node must still exist.
    for (int i = windows.size(); --i >= 0;)
        if (auto* window = windows[i]; window != nullptr && window->m_ownerNode != nullptr
                                       && window->m_ownerNode->nodeID == nodeId)
            delete window;
}

void KavelPluginWindow::closeAllWindows()
{
    auto& windows = openWindows();

    if (windows.isEmpty())
        return;

    // The destructor takes the window off the list, which is what ends this loop.
    while (! windows.isEmpty())
        delete windows.getLast();

    // Messages already posted to the deleted windows are handled while nothing
    // else can take input.
    juce::Component blocker;
    blocker.enterModalState (false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (kClosePumpMs);
    blocker.exitModalState (0);
}

int KavelPluginWindow::getNumOpenWindows()
{
    return openWindows().size();
}

KavelPluginWindow::KavelPluginWindow (juce::AudioProcessorEditor* editor, juce::AudioProcessorGraph::Node* node)
    : juce::DocumentWindow (editor != nullptr ? editor->getName() : juce::String(), kPanelColour,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      m_ownerNode (node)
{
    setSize (1024, 600);
    MainWindowCommands::addKeyMappings (*this);
    setUsingNativeTitleBar (true);
    setContentOwned (editor, true);

    if (node != nullptr)
        setTopLeftPosition (storedCoordinate (*node, kLastX), storedCoordinate (*node, kLastY));
    else
        setTopLeftPosition (100, 100);

    ScreenPlacement::keepWindowOnVisibleScreen (*this);
    setVisible (true);
    openWindows().add (this);
}

KavelPluginWindow::~KavelPluginWindow()
{
    openWindows().removeAllInstancesOf (this);
    // The window owns the editor since setContentOwned, so this deletes it.
    clearContentComponent();
}

void KavelPluginWindow::moved()
{
    if (m_ownerNode != nullptr)
    {
        m_ownerNode->properties.set (kLastX, getX());
        m_ownerNode->properties.set (kLastY, getY());
    }
}

void KavelPluginWindow::closeButtonPressed()
{
    setVisible (false);

    // What gets saved is the main component's plug-in node, whichever node's window was closed.
    if (auto* app = OrvaneForLyvoApplication::getApp())
        if (auto* window = app->getMainWindow())
            if (auto* content = window->getMainComponent())
                content->savePluginState();
}

void KavelPluginWindow::paint (juce::Graphics& g)
{
    g.fillAll (kPanelColour);
}
