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

// Removes one track from a user playlist at the service: DELETE of the item at
// its place in the playlist, sent with the playlist's own entity tag so that
// the service refuses it (412) when the playlist changed meanwhile and another
// track now stands at that place. The answer's tag becomes the playlist's.
class COFPRemoveTrackFromPlaylistTidal : public COFPTrackScannerTidal
{
public:
    explicit COFPRemoveTrackFromPlaylistTidal (OFPPlaylistManager* library = nullptr);
    ~COFPRemoveTrackFromPlaylistTidal() override;

    // The playlist (not owned; its uuid and tag are read under the library
    // lock) and the item's place in it; logs in; true with a session.
    bool setItemRequest (CTrackList* playlist, int index);
    // m_result: the service answered 2xx.
    void run() override;
    // The status of the last answer (0 when none came).
    int getLastStatus() const noexcept { return m_lastStatus; }

private:
    CTrackList* m_playlist = nullptr;
    int m_index = -1;
    int m_lastStatus = 0;
};
