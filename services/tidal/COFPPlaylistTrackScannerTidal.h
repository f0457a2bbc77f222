// Loads every track of one Tidal album or playlist into its list, page by page.
#pragma once

#include "services/tidal/COFPTrackScannerTidal.h"

// Threads: its own thread, or the body called on the caller's thread.
class COFPPlaylistTrackScannerTidal : public COFPTrackScannerTidal
{
public:
    explicit COFPPlaylistTrackScannerTidal (juce::Thread* owner = nullptr, OFPPlaylistManager* library = nullptr);
    ~COFPPlaylistTrackScannerTidal() override;

    // Pages the target list's playlist (uuid) or album (id) tracks; sets the
    // finished flag and sends a change message at the end.
    void run() override;
    // One page each; false when a stop request ended it.
    bool fetchAlbumTracks();
    bool fetchPlaylistTracks();

private:
    void pageThrough (bool playlist);
    // The album's pages, looked up once more under the id of the same-named
    // album among the artist's albums when it came back empty although it
    // has tracks (not for the user's own albums).
    void fetchAlbum();
    // That other id, or empty.
    juce::String findAlbumElsewhere();
};
