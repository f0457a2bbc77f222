// Hands each track the player moves to to the library's "Recently Played" list.
#pragma once

#include "engine/PlayedTrackListener.h"
#include "library/OFPPlaylistManager.h"

// Threads: message thread (as the player calls it).
class RecentlyPlayedReporter final : public PlayedTrackListener
{
public:
    explicit RecentlyPlayedReporter (OFPPlaylistManager& library) : m_library (library) {}

    void trackStartedPlaying (const CTrack& track) override { m_library.addToRecentlyPlayed (&track); }

private:
    OFPPlaylistManager& m_library;
};
