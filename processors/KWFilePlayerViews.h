// The file player's further views: the playlist view, the album strip with its
// previous and next buttons, and the track detail view.
#pragma once

#include "engine/CTrack.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class CParamSet;
class CPlaylistItem;
class CTrackList;
class FilePlayerLibraryLink;

// A viewport over the player's playlist, 232 pixels narrower than the view.
// Message thread only.
class CFilePlayerPlaylistComponent : public juce::Component,
                                     public juce::ChangeListener,
                                     public juce::DragAndDropContainer
{
public:
    CFilePlayerPlaylistComponent();
    ~CFilePlayerPlaylistComponent() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    juce::Viewport& getViewport() noexcept { return viewport; }

private:
    juce::Viewport viewport;
};

// The album strip: a centre item, two items on each side, previous and next.
// Message thread only.
class KWFilePlayerTrackAlbumComponent : public juce::Component,
                                        public juce::Button::Listener
{
public:
    // Each may be null; none is owned.
    KWFilePlayerTrackAlbumComponent (CTrackList* trackList, CPlaylistItem* libraryItem, CParamSet* playerParams,
                                     FilePlayerLibraryLink* library);
    ~KWFilePlayerTrackAlbumComponent() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    // With a track list: "Current File" one on within it (nothing at its end or
    // while nothing is current). Without one but with a library item: the
    // library's next collection when it has a current one, else its next list.
    // Whether anything moved.
    bool selectNextTrack();
    bool selectPreviousTrack();

    juce::Button& getPreviousButton() noexcept { return *previousButton; }
    juce::Button& getNextButton() noexcept { return *nextButton; }
    juce::Button& getItem (int index) noexcept { return *items[(size_t) index]; }

private:
    bool step (int direction);

    CTrackList* trackList;
    CPlaylistItem* libraryItem;
    CParamSet* playerParams;
    FilePlayerLibraryLink* library;
    // Centre, first right, second right, first left, second left.
    std::array<std::unique_ptr<juce::TextButton>, 5> items;
    std::unique_ptr<juce::TextButton> previousButton, nextButton;
};

// A track's picture and three lines of text. Message thread only.
class KWFilePlayerTrackDetailComponent : public juce::Component
{
public:
    explicit KWFilePlayerTrackDetailComponent (CParamSet* playerParams);
    ~KWFilePlayerTrackDetailComponent() override;

    // Shows the track's title, artist and album (null clears them).
    void setTrack (CTrack::Ptr track, const juce::Image& picture);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label& getLine (int index) noexcept { return lines[(size_t) index]; }

private:
    [[maybe_unused]] CParamSet* playerParams;
    CTrack::Ptr track;
    std::array<juce::Label, 3> lines;
    juce::Image image;
};
