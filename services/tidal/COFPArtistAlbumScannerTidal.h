// Loads every album of one Tidal artist into the artist's collection, then the
// artist's top tracks into its "Top Tracks" list when it has one.
#pragma once

#include "services/tidal/COFPTrackScannerTidal.h"

// Threads: its own thread, or the body called on the caller's thread.
class COFPArtistAlbumScannerTidal : public COFPTrackScannerTidal
{
public:
    explicit COFPArtistAlbumScannerTidal (juce::Thread* owner = nullptr, OFPPlaylistManager* library = nullptr);
    ~COFPArtistAlbumScannerTidal() override;

    // Works on the target collection (an artist); sets the finished flag and
    // sends a change message at the end.
    void run() override;
    // One page each; false when a stop request ended it.
    bool fetchAlbums (const juce::String& artistId, OFPPlaylistCollection* artist);
    bool fetchTopTracks (const juce::String& artistId);

    // Set for an artist's page: the "Top Tracks" list is made when the artist
    // has none, so that the page shows the artist's top tracks.
    bool m_withTopTracks = false;
};
