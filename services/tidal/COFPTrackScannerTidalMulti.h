// Fetches many Tidal lists in one run: the featured albums, playlists, artists
// and tracks, the user's own lists (merging the favourite playlists into "My
// Playlists"), searches, and, given the three genre nodes, the genre tree.
#pragma once

#include "services/tidal/COFPTrackScannerTidal.h"

#include <vector>

// Threads: its own thread, or the body called on the owner's thread.
class COFPTrackScannerTidalMulti : public COFPTrackScannerTidal
{
public:
    COFPTrackScannerTidalMulti (std::vector<CTrackList*>* trackLists, std::vector<OFPPlaylistCollection*>* collections,
                                int offset, int passes, const juce::String& uuid, juce::Thread* owner,
                                bool loadAlbumTracks, OFPPlaylistManager* library = nullptr);
    ~COFPTrackScannerTidalMulti() override;

    // Fetches every target by its kind, then sets the finished flag and sends
    // a change message.
    void run() override;
    // The genres into the first of the three genre nodes, and one child per
    // genre in the other two, then the selected genre's lists.
    void fetchGenreTree();

    int m_passes;
    // Without it a user list is fetched in four pages at most.
    bool m_fetchAllPages = false;

private:
    void fetchCollection (OFPPlaylistCollection* collection);
    void fetchTrackList (CTrackList* list);
    void fetchMyPlaylists (OFPPlaylistCollection* collection);
    void pageCollection (OFPPlaylistCollection* collection, bool countChildren, const std::function<void()>& fetch);

    std::vector<OFPPlaylistCollection*>* m_collections;
    std::vector<CTrackList*>* m_trackLists;
};
