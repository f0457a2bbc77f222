// The file player's editor: a blank panel that keeps its references to the
// player's parameters, its queue and the library's current collection current.
#pragma once

#include "engine/CKavelProcessor.h"

#include <memory>

class CKavelFilePlayerAudioProcessor;
class CPlaylistItem;
class CTrackList;
class FilePlayerLibraryLink;
class KWFilePlayerAudioProcessorEditor;

// The editor's only panel: an empty viewport. Message thread only.
class KWFilePlayerPanelComponent2 : public juce::Component,
                                    public juce::Timer
{
public:
    KWFilePlayerPanelComponent2();
    ~KWFilePlayerPanelComponent2() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void timerCallback() override {}

    juce::Viewport& getViewport() noexcept { return viewport; }

    // Set by the editor; the panel reads none of them.
    KWFilePlayerAudioProcessorEditor* editor = nullptr;
    CParamSet* playerParams = nullptr;
    CTrackList* trackList = nullptr;
    CPlaylistItem* libraryCollection = nullptr;

private:
    juce::Viewport viewport { "new viewport" };

    JUCE_DECLARE_NON_COPYABLE (KWFilePlayerPanelComponent2)
};

// Message thread only. Follows "Current File" of the player and the library's
// change messages; the player is operated through the remote interface.
class KWFilePlayerAudioProcessorEditor : public CKavelProcessorEditor
{
public:
    // `library` may be null (no library: only the player is followed).
    KWFilePlayerAudioProcessorEditor (CKavelFilePlayerAudioProcessor& player, FilePlayerLibraryLink* library);
    ~KWFilePlayerAudioProcessorEditor() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void setPanelSize (int width, int height) override;
    // Only "Current File" (5) points the panel at the player's queue again.
    void parameterChanged (int id, juce::Value& value) override;
    bool showPanel (int) override { return true; }
    // A library change with a current collection points the panel at it.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    KWFilePlayerPanelComponent2& getPanel() noexcept { return *panel; }
    bool isInitialised() const noexcept { return initialised; }

private:
    void pointPanelAt (CTrackList* list, CPlaylistItem* collection);

    CKavelFilePlayerAudioProcessor& player;
    FilePlayerLibraryLink* library;
    std::unique_ptr<KWFilePlayerPanelComponent2> panel;
    bool initialised = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KWFilePlayerAudioProcessorEditor)
};
