// An ordered list of tracks (album, playlist, search result, the player's queue)
// with the live parameters that say which track is selected and which plays.
#pragma once

#include "app/CKavelError.h"
#include "engine/CParamSet.h"
#include "engine/CTrack.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <string>
#include <vector>

class PreparedTrackTexts;

// Parameters (kTrackListParams): 0 "Selected Track", 1 "Playing Track",
// 2 "Selected Track from processBlock", 3 "Selected Track play now". A new
// selection and a change of the track content are broadcast as change messages.
//
// Threads: the list takes no lock. Library lists are changed on the message
// thread and on library worker threads; the file player guards its queue with its
// own lock. Parameter values may be written from any thread; notifications and
// change messages arrive on the message thread.

class CTrackList : public CPlaylistItem,
                   public juce::ChangeBroadcaster,
                   public CParamSetListener
{
public:
    CTrackList();
    ~CTrackList() override;

    // The list's "KavelTrackList" element.
    bool writeXml (juce::String& out) const override;
    // The list's text and one step of save progress per list and per track;
    // with `texts`, the tracks' texts are left to it (see PreparedTrackTexts).
    void appendXml (std::string& out, PreparedTrackTexts* texts = nullptr) const;

    bool readXml (const juce::String& text, int maxCount) override;
    // Reads a "KavelTrackList" element into this list. A text that does not parse
    // whole, or has another root, gives false and leaves the list as it was.
    // False also when "PlaylistId", "Category" or "Name" is missing, when a track
    // element has no "File" (the list is left without tracks), and when the
    // thread is asked to exit or the application quits (no tracks either).
    // A positive maxCount reads at most that many track elements.
    virtual bool readXml (const juce::String& text, int maxCount, juce::Thread* cancelThread);
    bool readXml (const juce::String& text) { return readXml (text, -1, nullptr); }
    // The same from an element already parsed (the library reads whole files at once).
    bool readXml (const juce::XmlElement& element, int maxCount, juce::Thread* cancelThread);
    bool readXml (const TrackXmlText::IndexedElement& element, int maxCount, juce::Thread* cancelThread);

    // Appends a track read from a "KavelTrack" element, or from `path` without
    // one; nothing for a local folder or an element without "File" or "Title".
    bool addTrackFromXml (const juce::String& path, const juce::XmlElement* element);

    virtual CKavelError createParameters();
    void parameterChanged (int id, juce::Value& value) override;

    //==============================================================================
    int getNumTracks() const noexcept { return (int) m_tracks.size(); }
    // The tracks in order, for callers that reorder them in place (sorting);
    // a caller that adds or removes tracks through it calls noteTracksChanged.
    std::vector<CTrack::Ptr>& getTrackVector() noexcept { return m_tracks; }
    // Counts the changes of which tracks the list holds (see noteTracksChanged).
    juce::uint64 getTrackChanges() const noexcept { return m_trackChanges; }
    void noteTracksChanged() noexcept;
    const std::vector<CTrack::Ptr>& getTrackVector() const noexcept { return m_tracks; }
    // Null outside 0 .. getNumTracks() - 1.
    CTrack* getTrack (int index) const noexcept;
    CTrack::Ptr getTrackPtr (int index) const noexcept;
    // Appends, or inserts before `index` (at the end when out of range); no change message.
    void addTrack (CTrack::Ptr track);
    void insertTrack (int index, CTrack::Ptr track);
    // Inserts a copy of the track first (atFront) or last; m_numTracks becomes
    // the count and m_mqa takes the track's mark. False for a null track.
    bool addTrackCopy (const CTrack* track, bool atFront);
    // Drops the list's reference; no change message.
    void removeTrack (int index);

    // Drops every track, last first; no change message.
    void deleteAllTracks();
    // deleteAllTracks, then a change message.
    bool clear();
    // Moves the other list's tracks to the end of this one; no change message.
    void takeTracksFrom (CTrackList& other);
    // Index of the first track whose uuid text is `uuid`; -1 when none.
    int indexOfUuid (const juce::String& uuid) const;
    // tracksOnly: this list lists the other's track objects (shared, no copy).
    // Otherwise: the other's descriptive fields, copies of its first maxTracks
    // tracks (all for maxTracks <= 0, never more than it holds) and its parameter
    // values, then a change message. False for a null list.
    bool copyFrom (const CTrackList* other, bool tracksOnly, int maxTracks);
    // Copies the other list, takes its label and release date, then deletes it.
    void absorb (std::unique_ptr<CTrackList> other);
    // m_duration = sum of the tracks' durations.
    void updateDuration();

    //==============================================================================
    juce::String getCategory() const { return Category; }
    void setCategory (const juce::String& text) { Category = text; }
    juce::String getName() const { return Name; }
    void setName (const juce::String& text) { Name = text; }
    juce::String getArtist() const { return Artist; }
    void setArtist (const juce::String& text) { Artist = text; }
    juce::String getArtistId() const { return ArtistId; }
    void setArtistId (const juce::String& text) { ArtistId = text; }
    juce::String getYear() const { return Year; }
    void setYear (const juce::String& text) { Year = text; }
    juce::String getTidalPlaylistUuid() const { return TidalPlaylistUuid; }
    void setTidalPlaylistUuid (const juce::String& text) { TidalPlaylistUuid = text; }
    juce::String getTidalAlbumId() const { return TidalAlbumId; }
    void setTidalAlbumId (const juce::String& text) { TidalAlbumId = text; }
    juce::String getTidalArtistId() const { return m_tidalArtistId; }
    void setTidalArtistId (const juce::String& text) { m_tidalArtistId = text; }
    juce::String getTidalETag() const { return TidalETag; }
    void setTidalETag (const juce::String& text) { TidalETag = text; }
    juce::String getLabelName() const { return m_labelName; }
    void setLabelName (const juce::String& text) { m_labelName = text; }
    juce::String getReleaseDate() const { return m_releaseDate; }
    void setReleaseDate (const juce::String& text) { m_releaseDate = text; }
    juce::String getSearchTerm() const { return SearchTerm; }
    void setSearchTerm (const juce::String& text) { SearchTerm = text; }
    juce::String getStreamingQuality() const { return m_streamingQuality; }
    void setStreamingQuality (const juce::String& text) { m_streamingQuality = text; }

    //==============================================================================
    int m_numTracks = 0;          // as the service reports it
    int m_duration = 0;           // seconds
    int m_totalNumberOfItems = 0; // paging
    int m_lastNumberOfItems = 0;  // paging
    int m_scannerOffset = 0;      // paging; the track count after a read
    bool m_isCompilation = false;
    bool m_mqa = false;
    // The sort a library page last showed the list in (kind 0: none); not saved.
    int rememberedSortKind = 0;
    bool rememberedSortReverse = false;

private:
    template <typename Element>
    bool readElement (const Element& element, int maxCount, juce::Thread* cancelThread);
    template <typename Element>
    bool addTrackFromElement (const juce::String& path, const Element* element);

    juce::String Category;
    juce::String Name;
    juce::String Artist;
    juce::String ArtistId;
    juce::String Year;
    juce::String TidalPlaylistUuid;
    juce::String TidalAlbumId;
    juce::String m_tidalArtistId;
    juce::String TidalETag;
    juce::String m_labelName;
    juce::String m_releaseDate;
    juce::String SearchTerm;
    juce::String m_streamingQuality;

    std::vector<CTrack::Ptr> m_tracks;
    juce::uint64 m_trackChanges = 0;

    // The file player follows a list handed to it while the library keeps it; a
    // list that leaves the library (deleted, reloaded) is gone to the player too.
    JUCE_DECLARE_WEAK_REFERENCEABLE (CTrackList)
    JUCE_DECLARE_NON_COPYABLE (CTrackList)
};
