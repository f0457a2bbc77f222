// What the library asks of the Qobuz side when it plays or edits Qobuz lists;
// the remote coordinator implements it and hands it to the playlist manager.
#pragma once

#include <juce_core/juce_core.h>

class CTrackList;

// Threads: called on the library caller's thread (request threads, the message
// thread); each may block for a request to the service. None throws.
class QobuzLibraryHooks
{
public:
    virtual ~QobuzLibraryHooks() = default;

    // Fills a Qobuz album or playlist list that holds no tracks yet; false when
    // the service did not answer.
    virtual bool loadQobuzTrackListTracks (CTrackList& list) = 0;
    // Reports the start of streaming of the player's current track, when it is a Qobuz track.
    virtual void reportQobuzStreamingForCurrentTrack() = 0;
    // Adds one Qobuz track (its service id) to the user's Qobuz playlist (its id).
    virtual void addQobuzTrackToPlaylist (const juce::String& trackId, const juce::String& playlistId) = 0;
};
