// Changes at the service by POST: favourite tracks, albums, artists and
// playlists added, user playlists created and tracks added to them.
#pragma once

#include "services/tidal/COFPTrackScannerTidal.h"

#include <vector>

// Threads: prepared and run by one caller at a time (its own thread or the
// caller's); the tags it writes into the library's nodes go under the lock.
class COFPPlaylistPostTidal : public COFPTrackScannerTidal
{
public:
    explicit COFPPlaylistPostTidal (OFPPlaylistManager* library = nullptr);
    ~COFPPlaylistPostTidal() override;

    // m_result = sendPost(), then a change message.
    void run() override;
    // True when the transfer succeeded and the service did not refuse.
    virtual bool sendPost();
    // Favourite track (kind 29). True with a session and kind 29.
    virtual bool setTrackRequest (CTrack* track, CKavelError* error, int kind);
    // Tracks to add to a user playlist, in order. True with a session.
    virtual bool setTracksRequest (const std::vector<CTrack*>& tracks, CKavelError* error, CTrackList* playlist);
    // Favourite album or artist by id. True with a session.
    virtual bool setIdRequest (const juce::String& id, CKavelError* error);

    // 25 create a playlist, 26 favourite playlist, 27 artist, 28 album,
    // 29 track; any other: add the tracks to the playlist.
    int m_changeKind = -1;

private:
    void storeTag (const juce::String& tag);

    CTrack* m_track = nullptr;
    std::vector<CTrack*> m_tracks;
    CTrackList* m_playlist = nullptr;
    juce::String m_idText;
};
