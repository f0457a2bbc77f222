// The coordinator's reads of the file player's queue, from snapshots that the
// player shares by reference count (no lock of the player is taken or waited
// for), and the selection writes that the player reacts to.
#pragma once

#include "engine/CKavelFilePlayerAudioProcessor.h"


// Any thread.
struct PlayerQueue
{
    FilePlayerQueueView::Ptr view;
    int currentIndex = -1;

    explicit PlayerQueue (const CKavelFilePlayerAudioProcessor& player);

    int size() const noexcept { return view != nullptr ? view->size() : 0; }
    CTrack* get (int index) const noexcept { return view != nullptr ? view->get (index) : nullptr; }
    CTrack* current() const noexcept { return get (currentIndex); }
    // Index of the track whose uuid text is `uuid`; -1 when none.
    int indexOfUuid (const juce::String& uuid) const;
    // Index of the first track whose service track id is `id`; -1 when none.
    int indexOfServiceId (const juce::String& id) const;
};

// The rate the track plays at: its chosen playback rate, else its file's rate.
int playbackRateOf (const CTrack& track) noexcept;

// Whether "previous" restarts the current track (it has played for
// kPreviousRestartSeconds or longer) rather than going back a track.
bool previousRestartsTrack (const CKavelFilePlayerAudioProcessor& player);

// Message thread: selects `index` in the player's own list and asks the player to
// play it now (the list's change message reaches the player even when the index
// did not change).
void selectInPlayerList (CKavelFilePlayerAudioProcessor& player, int index);

// Message thread: plays the track at `index` of the player's own list, as next
// and previous choose it; an index past the end (the end of the list) leaves the
// player stopped at the start of the track it was on.
void playInPlayerList (CKavelFilePlayerAudioProcessor& player, int index);
