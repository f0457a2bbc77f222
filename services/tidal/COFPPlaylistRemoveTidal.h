// Changes at the service by DELETE: favourites removed, user playlists deleted.
#pragma once

#include "services/tidal/COFPTrackScannerTidal.h"

// Threads: prepared and run by one caller at a time.
class COFPPlaylistRemoveTidal : public COFPTrackScannerTidal
{
public:
    explicit COFPPlaylistRemoveTidal (OFPPlaylistManager* library = nullptr);
    ~COFPPlaylistRemoveTidal() override;

    // m_result = sendDelete(), then a change message.
    void run() override;
    // True for a 2xx answer; a failed transfer or any other status is false.
    virtual bool sendDelete();
    // The favourite track to remove (owned from now on); true with a session and kind 29.
    virtual bool setTrackRequest (CTrack::Ptr item, CKavelError* error, int kind);

    // 25/26 a playlist (deleted when the list is the user's own, kind 25;
    // otherwise unfavourited), 27 artist, 28 album, 29 track.
    int m_changeKind = 26;

private:
    CTrack::Ptr m_item;
};

// Removing one track from a user playlist needs the playlist's revision, which
// this client does not track: the operation sends nothing and reports failure.
class COFPRemoveTrackFromPlaylistTidal : public COFPTrackScannerTidal
{
public:
    explicit COFPRemoveTrackFromPlaylistTidal (OFPPlaylistManager* library = nullptr);
    ~COFPRemoveTrackFromPlaylistTidal() override;
    void run() override;
};
