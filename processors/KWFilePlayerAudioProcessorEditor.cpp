// The file player's editor and its panel.
#include "processors/KWFilePlayerAudioProcessorEditor.h"

#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "processors/FilePlayerLibraryLink.h"

KWFilePlayerPanelComponent2::KWFilePlayerPanelComponent2()
{
    addAndMakeVisible (viewport);
    // The last two flags cover scrolling without bars, so with the bars hidden the mouse wheel
    // does not move larger content either.
    viewport.setScrollBarsShown (false, false, false, false);
    setSize (1024, 600);
    setSize (1200, 800);
    startTimer (41);
}

KWFilePlayerPanelComponent2::~KWFilePlayerPanelComponent2()
{
    stopTimer();
    // The false belongs to the null being set; whether the old content is deleted follows from the
    // flag it was set with.
    viewport.setViewedComponent (nullptr, false);
}

void KWFilePlayerPanelComponent2::resized()
{
    viewport.setBounds (getLocalBounds());
}

//==============================================================================
KWFilePlayerAudioProcessorEditor::KWFilePlayerAudioProcessorEditor (CKavelFilePlayerAudioProcessor& filePlayer,
                                                                    FilePlayerLibraryLink* libraryLink)
    : CKavelProcessorEditor (&filePlayer),
      player (filePlayer),
      library (libraryLink)
{
    attachToParamSet();
    // Runs resized() while the panel is still null, which is why that method checks for it.
    setSize (832, 480);

    panel = std::make_unique<KWFilePlayerPanelComponent2>();
    addAndMakeVisible (*panel);
    // The resize above found no panel, so the panel gets its bounds here.
    panel->setBounds (0, 0, 832, 480);
    pointPanelAt (&player.getPlayList(), library != nullptr ? library->getCurrentCollection() : nullptr);

    if (library != nullptr)
        library->getLibraryBroadcaster().addChangeListener (this);

    player.addChangeListener (this);
    initialised = true;
}

KWFilePlayerAudioProcessorEditor::~KWFilePlayerAudioProcessorEditor()
{
    // Both registrations end before the panel goes, because a callback would reach pointPanelAt(),
    // which uses the panel unchecked. The player and any library must outlive the editor.
    if (library != nullptr)
        library->getLibraryBroadcaster().removeChangeListener (this);

    player.removeChangeListener (this);
    detachFromParamSet();
    panel.reset();
}

// Overwrites all four references together, so a null list or collection clears the previous one.
// The panel must already exist.
void KWFilePlayerAudioProcessorEditor::pointPanelAt (CTrackList* list, CPlaylistItem* collection)
{
    panel->editor = this;
    panel->playerParams = player.getParamSet();
    panel->trackList = list;
    panel->libraryCollection = collection;
}

void KWFilePlayerAudioProcessorEditor::resized()
{
    if (panel != nullptr)
        panel->setBounds (getLocalBounds());
}

void KWFilePlayerAudioProcessorEditor::setPanelSize (int width, int height)
{
    panel->setBounds (0, 0, width, height);
}

void KWFilePlayerAudioProcessorEditor::parameterChanged (int id, juce::Value&)
{
    if (id == kFpCurrentFile)
        pointPanelAt (&player.getPlayList(), library != nullptr ? library->getCurrentCollection() : nullptr);
}

void KWFilePlayerAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The player's change messages arrive here too and stop at this test. Without a current
    // collection the panel keeps its references.
    if (library == nullptr || source != &library->getLibraryBroadcaster())
        return;

    if (auto* collection = library->getCurrentCollection())
        pointPanelAt (nullptr, collection);
}
