// Fetches the playlists and albums of the genre the user selected, or the
// playlists of the selected mood.
#pragma once

#include "services/tidal/COFPTrackScannerTidal.h"

#include <vector>

// Threads: its own thread, or the body called on the owner's thread.
class COFPGenreScanner : public COFPTrackScannerTidal
{
public:
    // collections: [genres, genre playlists, genre albums], or [moods].
    COFPGenreScanner (std::vector<OFPPlaylistCollection*>* collections, const juce::String& uuid, juce::Thread* owner,
                      OFPPlaylistManager* library = nullptr);
    ~COFPGenreScanner() override;

    void run() override;

private:
    std::vector<OFPPlaylistCollection*>* m_collections;
};
