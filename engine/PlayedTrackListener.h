// How the player tells the rest of the program which track it began to play
// and which one it had to pass over, without knowing who listens (the library
// keeps its "Recently Played" list, the pages say what could not be played).
#pragma once

class CTrack;

// Threads: called on the message thread.
class PlayedTrackListener
{
public:
    virtual ~PlayedTrackListener() = default;
    // The first frames of `track` reached the output.
    virtual void trackStartedPlaying (const CTrack& track) = 0;
    // `track` was to play but could not be (missing, unreadable, not delivered),
    // or a stream of it broke off part-way and what arrived has played: the
    // player moved on past it, or stopped on it (`playbackStopped`) when no
    // track after it could be played.
    virtual void trackCouldNotPlay (const CTrack& track, bool playbackStopped) = 0;
};
