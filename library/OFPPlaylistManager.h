// The music library: the library files loaded at start-up, the change flags the
// quit reads, and the saves and scans that the quit stops.
#pragma once

#include "engine/CTrackList.h"

#include <juce_events/juce_events.h>

#include <atomic>

// Threads: message thread, except the flags, which any thread reads.
class OFPPlaylistManager : public juce::ChangeBroadcaster
{
public:
    OFPPlaylistManager();
    ~OFPPlaylistManager() override;

    OFPPlaylistManager (const OFPPlaylistManager&) = delete;
    OFPPlaylistManager& operator= (const OFPPlaylistManager&) = delete;

    // Start-up, once, after the artwork manager has started.
    void initialise();

    // Loads the library files "local", "UserPlaylists" and "tidal", in that order,
    // on the calling thread; true when any of them loaded.
    bool loadAll();

    // Stops scans, loads and background saves of a source ("all" at quit).
    void stopScans (const juce::String& source);

    // Saves the library, behind a modal "Saving Data" progress window when asked
    // (the save then runs on a worker thread); returns when the save is done.
    void saveWithProgress (bool showWindow);

    // Stops the background work of a source, saves first when asked, and drops
    // its collections.
    void shutdown (const juce::String& source, bool saveFirst);

    // Whether any streaming-service load or scan is running.
    bool updateTidalBusy();

    // The library file of a source word: "UserPlaylists", "tidal", or any other
    // word for the local library.
    static juce::File getLibraryFile (const juce::String& source);

    int getLocalChanged() const noexcept { return m_localChanged.load(); }
    void setLocalChanged (int changed) noexcept { m_localChanged = changed; }
    int getUserPlaylistsChanged() const noexcept { return m_userPlaylistsChanged.load(); }
    void setUserPlaylistsChanged (int changed) noexcept { m_userPlaylistsChanged = changed; }
    bool getTidalChanged() const noexcept { return m_tidalChanged.load(); }
    void setTidalChanged (bool changed) noexcept { m_tidalChanged = changed; }
    bool isBusy() const noexcept { return m_busy.load(); }
    void setBusy (bool busy) noexcept { m_busy = busy; }

    // Save progress: percent 0..100 and the number of items the save covers.
    float getPercent() const noexcept { return m_percent.load(); }
    int getItemTotal() const noexcept { return m_itemTotal.load(); }

    bool isInitialised() const noexcept { return m_initialised.load(); }

    static constexpr int kMaxRecentlyPlayed = 198;

    // A copy of the track goes first in "Recently Played" unless the list already
    // starts with it; other entries of the same title leave; at most 198 stay.
    // Message thread (the file player calls it when a new track becomes current).
    void addToRecentlyPlayed (const CTrack* track);
    CTrackList& getRecentlyPlayed() noexcept { return m_recentlyPlayed; }

private:
    // The save itself, on whichever thread runs it.
    void saveAll();
    void setProgress (bool busy, const juce::String& stage, float percent);

    std::atomic<int> m_localChanged { 0 };
    std::atomic<int> m_userPlaylistsChanged { 0 };
    std::atomic<bool> m_tidalChanged { false };
    std::atomic<bool> m_busy { false };
    std::atomic<bool> m_tidalBusy { false };
    std::atomic<bool> m_cancel { false };
    std::atomic<bool> m_initialised { false };
    std::atomic<float> m_percent { 0.0f };
    std::atomic<int> m_itemTotal { 0 };

    CTrackList m_recentlyPlayed;
};
