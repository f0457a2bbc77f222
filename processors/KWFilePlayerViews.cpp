// The file player's playlist view, album strip and track detail view.
#include "processors/KWFilePlayerViews.h"

#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/CParamSet.h"
#include "engine/CTrackList.h"
#include "processors/FilePlayerLibraryLink.h"

namespace
{
// Side items sit between y 48 and 123, the centre item between 16 and 166. The five items and
// their gaps take 150 + 4 * (20 + 75) = 530 pixels of width.
constexpr int kCentreSize = 150, kSideSize = 75, kGap = 20, kSideY = 48, kCentreY = 16;
} // namespace

CFilePlayerPlaylistComponent::CFilePlayerPlaylistComponent()
{
    addAndMakeVisible (viewport);
}

CFilePlayerPlaylistComponent::~CFilePlayerPlaylistComponent()
{
    viewport.setViewedComponent (nullptr, false);
}

void CFilePlayerPlaylistComponent::resized()
{
    viewport.setBounds (0, 0, 720, 184);
    // Only the width follows the component: at 832 pixels wide the viewport gets 600, while its
    // height stays 184.
    viewport.setBounds (viewport.getBounds().withWidth (getWidth() - 232));

    if (auto* content = viewport.getViewedComponent())
        content->setBounds (content->getX(), content->getY(), viewport.getWidth(), viewport.getHeight());
}

//==============================================================================
KWFilePlayerTrackAlbumComponent::KWFilePlayerTrackAlbumComponent (CTrackList* list, CPlaylistItem* item,
                                                                  CParamSet* params, FilePlayerLibraryLink* libraryLink)
    : trackList (list),
      libraryItem (item),
      playerParams (params),
      library (libraryLink)
{
    for (auto& button : items)
    {
        button = std::make_unique<juce::TextButton>();
        button->addListener (this);
        addAndMakeVisible (*button);
    }

    // The second argument is the tooltip, so the translated word shows on hover while the button's
    // face gets the arrow set below.
    previousButton = std::make_unique<juce::TextButton> ("previous", TRANS ("Previous"));
    nextButton = std::make_unique<juce::TextButton> ("next", TRANS ("Next"));
    previousButton->setButtonText ("<");
    nextButton->setButtonText (">");

    for (auto* button : { previousButton.get(), nextButton.get() })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }
}

KWFilePlayerTrackAlbumComponent::~KWFilePlayerTrackAlbumComponent()
{
    for (auto& button : items)
        button->removeListener (this);

    previousButton->removeListener (this);
    nextButton->removeListener (this);
}

// Places the side items outwards from the centre one, so items[0] must come first, then 1 before 2
// and 3 before 4. At width 720 the centre item starts at 285, the right ones at 455 and 550, the
// left ones at 190 and 95, and the next button at 674.
void KWFilePlayerTrackAlbumComponent::resized()
{
    const int centreX = getWidth() / 2 - kCentreSize / 2;
    items[0]->setBounds (centreX, kCentreY, kCentreSize, kCentreSize);
    items[1]->setBounds (items[0]->getRight() + kGap, kSideY, kSideSize, kSideSize);
    items[2]->setBounds (items[1]->getRight() + kGap, kSideY, kSideSize, kSideSize);
    items[3]->setBounds (items[0]->getX() - kGap - kSideSize, kSideY, kSideSize, kSideSize);
    items[4]->setBounds (items[3]->getX() - kGap - kSideSize, kSideY, kSideSize, kSideSize);
    previousButton->setBounds (3, kSideY, 36, kSideSize);
    nextButton->setBounds (getWidth() - 10 - 36, kSideY, 36, kSideSize);
}

// The five items report here as well, but their clicks match neither button and do nothing. The
// result of the step is dropped, so a click at either end of the list simply has no effect.
void KWFilePlayerTrackAlbumComponent::buttonClicked (juce::Button* button)
{
    if (button == previousButton.get())
        selectPreviousTrack();
    else if (button == nextButton.get())
        selectNextTrack();
}

// Moves by direction, which is 1 or -1, and returns whether it moved. A track list takes
// precedence: once there is one, the library is not asked, even when the step fails. Without
// parameters nothing moves, not even in the library.
bool KWFilePlayerTrackAlbumComponent::step (int direction)
{
    if (playerParams == nullptr)
        return false;

    if (trackList != nullptr)
    {
        auto* currentFile = playerParams->getParamValue (kFpCurrentFile);

        if (currentFile == nullptr)
            return false;

        const int current = (int) currentFile->getValue();
        const int next = current + direction;

        // The test on current is needed for forward steps: from -1, next would be 0 and pass as a
        // valid track. With three tracks, going on from 2 gives 3 and is refused, as is going back
        // from 0.
        if (current < 0 || next < 0 || next >= trackList->getNumTracks())
            return false;

        // The step itself is just this write to the parameter; no track is loaded here.
        currentFile->setValue (next);
        return true;
    }

    // The item only decides whether the library may be used; it is not passed on. The library
    // steps from its own current collection or list.
    if (libraryItem == nullptr || library == nullptr)
        return false;

    if (library->getCurrentCollection() != nullptr)
        return direction > 0 ? library->playNextCollection() : library->playPreviousCollection();

    if (library->getCurrentTrackList() != nullptr)
        return direction > 0 ? library->playNextList() : library->playPreviousList();

    return false;
}

bool KWFilePlayerTrackAlbumComponent::selectNextTrack()
{
    return step (1);
}

bool KWFilePlayerTrackAlbumComponent::selectPreviousTrack()
{
    return step (-1);
}

//==============================================================================
KWFilePlayerTrackDetailComponent::KWFilePlayerTrackDetailComponent (CParamSet* params)
    : playerParams (params)
{
    for (auto& line : lines)
    {
        line.setColour (juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible (line);
    }
}

KWFilePlayerTrackDetailComponent::~KWFilePlayerTrackDetailComponent()
{
    track = nullptr;
    image = {};
}

// The picture is independent of the track: a null track empties the three lines, but a valid
// picture passed with it is still drawn.
void KWFilePlayerTrackDetailComponent::setTrack (CTrack::Ptr newTrack, const juce::Image& picture)
{
    track = std::move (newTrack);
    image = picture;
    lines[0].setText (track != nullptr ? track->getTitle() : juce::String(), juce::dontSendNotification);
    lines[1].setText (track != nullptr ? track->getArtist() : juce::String(), juce::dontSendNotification);
    lines[2].setText (track != nullptr ? track->getAlbum() : juce::String(), juce::dontSendNotification);
    // The labels redraw themselves when their text changes; the picture is drawn in paint() and
    // needs this call.
    repaint();
}

void KWFilePlayerTrackDetailComponent::paint (juce::Graphics& g)
{
    // The whole picture is stretched into a 168 pixel square without keeping its proportions, so a
    // 300 by 200 picture looks narrower. An invalid image leaves the area empty.
    if (image.isValid())
        g.drawImage (image, 36, 12, 168, 168, 0, 0, image.getWidth(), image.getHeight());
}

void KWFilePlayerTrackDetailComponent::resized()
{
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i].setBounds (272, 40 + 32 * (int) i, 360, 24);
}
