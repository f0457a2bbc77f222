// What the file player's editor and album strip need of the music library:
// its change messages, what is current for playback navigation, and the moves
// to the next or previous list or collection.
#pragma once

#include <juce_events/juce_events.h>

class CPlaylistItem;
class CTrackList;

// Message thread only. Implemented by the library manager; the pointers it
// returns are for identity and for the moment of the call.
class FilePlayerLibraryLink
{
public:
    virtual ~FilePlayerLibraryLink() = default;

    // Sends a change message whenever the library changes.
    virtual juce::ChangeBroadcaster& getLibraryBroadcaster() = 0;

    // The collection holding the current track list; null when there is none.
    virtual CPlaylistItem* getCurrentCollection() = 0;
    // The library list last handed to the player; null when there is none (or
    // it has left the library).
    virtual CTrackList* getCurrentTrackList() = 0;

    // Each plays the first track of the list it moves to; false, changing
    // nothing, at either end or with nothing current.
    virtual bool playNextCollection() = 0;
    virtual bool playPreviousCollection() = 0;
    virtual bool playNextList() = 0;
    virtual bool playPreviousList() = 0;
};
