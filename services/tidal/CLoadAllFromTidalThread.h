// One background run that loads everything the library shows from Tidal: the
// user's own lists, the featured albums, playlists and tracks, the genres, and
// the tracks of the lists these brought.
#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

class COFPTrackScannerTidal;
class CTrackList;
class OFPPlaylistCollection;
class OFPPlaylistManager;

// Threads: constructed and started by the library; every operation of the run
// runs its body on this thread, one after the other. Progress goes to the
// library's Tidal progress; the end is reported with `onFinished`.
class CLoadAllFromTidalThread : public juce::Thread
{
public:
    CLoadAllFromTidalThread (const juce::String& name, OFPPlaylistManager& library);
    ~CLoadAllFromTidalThread() override;

    void run() override;

    bool scanMyMusic (OFPPlaylistCollection* tidal);
    bool scanFeaturedAlbums (OFPPlaylistCollection* tidal);
    bool scanFeaturedPlaylists (OFPPlaylistCollection* tidal);
    bool scanFeaturedTracks (OFPPlaylistCollection* tidal);
    bool scanGenres (OFPPlaylistCollection* tidal);
    void scanListTracks (CTrackList* list);
    void scanArtistAlbums (OFPPlaylistCollection* artist);
    // The lists of the genre selected in the first of the three genre nodes.
    void scanGenreLists (const std::vector<OFPPlaylistCollection*>& collections);

    // The result of the latest step.
    std::atomic<bool> m_ok { true };
    // How many logins the run made (one when the account is good).
    std::atomic<int> m_logins { 0 };
    // Called on this thread when the run has ended.
    std::function<void()> onFinished;
    // Called on this thread with the text of each item a pass visits, as the
    // status line shows it.
    std::function<void (const juce::String& itemText)> onItem;

private:
    OFPPlaylistCollection* node (OFPPlaylistCollection* tidal, int kind);
    CTrackList* trackListNode (OFPPlaylistCollection* tidal, int kind);
    bool runMulti (std::vector<CTrackList*> lists, std::vector<OFPPlaylistCollection*> collections);
    void step (const juce::String& prefix, const juce::String& name, double cap, double increment);
    bool prepare (COFPTrackScannerTidal& operation);

    OFPPlaylistManager& m_library;
    std::unique_ptr<COFPTrackScannerTidal> m_session;
    bool m_loggedIn = false;
};
