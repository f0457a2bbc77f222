// How the player tells the rest of the program which track it has moved to,
// without knowing who listens (the library keeps its "Recently Played" list).
#pragma once

class CTrack;

// Threads: called on the message thread.
class PlayedTrackListener
{
public:
    virtual ~PlayedTrackListener() = default;
    virtual void trackStartedPlaying (const CTrack& track) = 0;
};
