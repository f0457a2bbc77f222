// Hands each track that begins to play to the library's "Recently Played" list,
// and says which track could not be played.
#pragma once

#include "engine/PlayedTrackListener.h"
#include "library/OFPPlaylistManager.h"

#include <functional>

// Threads: message thread (as the player calls it).
class RecentlyPlayedReporter final : public PlayedTrackListener
{
public:
    // Where the words for the user go (the pages' playback error); none: nowhere.
    using MessageSink = std::function<void (const juce::String&)>;

    explicit RecentlyPlayedReporter (OFPPlaylistManager& library) : m_library (library) {}

    void setMessageSink (MessageSink sink) { m_sink = std::move (sink); }

    void trackStartedPlaying (const CTrack& track) override { m_library.addToRecentlyPlayed (&track); }
    void trackCouldNotPlay (const CTrack& track, bool playbackStopped) override;

    // What the user is told about a track the player passed over, or stopped on.
    static juce::String couldNotPlayMessage (const CTrack& track, bool playbackStopped);

private:
    OFPPlaylistManager& m_library;
    MessageSink m_sink;
};
