// A node of the library tree: a service root, a category, an artist, a search or
// a container of albums, holding child collections, track lists and loose tracks.
#pragma once

#include "app/CKavelError.h"
#include "engine/CParamSet.h"
#include "engine/CTrackList.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <string>
#include <vector>

class PreparedTrackTexts;

class OFPPlaylistManager;

// Kinds of the library's own nodes (the item's m_playlistId).
enum LibraryItemKind
{
    kKindITunes = 0,
    kKindTidal = 16,
    kKindSearch = 17,
    kKindMySearches = 30,
    // The browse request that shows the imported iTunes list.
    kKindITunesList = 32,
    kKindLocalMusic = 39,
    kKindLocalTracks = 40,
    kKindLocalArtists = 41,
    kKindLocalAlbums = 42,
    kKindLocalPlaylists = 44,
    kKindRecentlyAdded = 52,
    kKindRecentlyPlayed = 53,
    kKindQobuz = 59,
    kKindQobuzPlaylist = 63
};

// A list named by its kind number ("44") rather than its uuid. The whole text
// must be that number: a uuid such as "44ab…" or "40f1…" names a list of its
// own, and reading its leading digits took a playlist's track out of the whole
// library, or an album's out of its album.
inline bool isKindNumber (const juce::String& text, int kind)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789") && text.getIntValue() == kind;
}

// Threads: the tree takes no lock of its own. Whoever walks or changes a tree
// that the manager holds does so under OFPPlaylistManager::getLibraryLock(); a
// collection that is not yet (or no longer) in the manager's tree belongs to the
// thread that holds it.
class OFPPlaylistCollection : public juce::ChangeBroadcaster,
                              public CPlaylistItem,
                              public CParamSetListener
{
public:
    explicit OFPPlaylistCollection (OFPPlaylistManager* owner);
    ~OFPPlaylistCollection() override;

    virtual CKavelError createParamSet();
    void parameterChanged (int id, juce::Value& value) override;

    // The "KavelPlaylistCollection" element of this node and its subtree (children
    // of kind 44 left out); always true. The integer is handed down unchanged.
    virtual bool writeXml (juce::String& out, int depth);
    // With `texts`, the tracks' texts are left to it (see PreparedTrackTexts).
    void appendXml (std::string& out, PreparedTrackTexts* texts = nullptr) const;

    // Fills this collection from a "KavelPlaylistCollection" element. False when
    // the text is not such an element, when it has no "Name", or when `thread` is
    // asked to exit. A child, list or track that fails to read is dropped alone.
    // Text arrives decoded by the parser and is taken as it stands.
    virtual bool readXml (const juce::String& text, int maxCount, juce::Thread* thread);
    bool readXml (const juce::XmlElement& element, int maxCount, juce::Thread* thread);
    bool readXml (const TrackXmlText::IndexedElement& element, int maxCount, juce::Thread* thread);

    // A collection is written and read only through the operations above.
    bool writeXml (juce::String&) const override { return true; }
    bool readXml (const juce::String&, int) override { return true; }

    void clearTracks();
    void clearTrackLists();
    void clearChildren();
    void clearAll();

    // Deep copy of the source, its uuid included; false (and this left empty) for
    // a null source.
    bool copyFrom (const OFPPlaylistCollection* source);

    // Children, plus their counts, plus lists, plus their tracks, plus loose tracks.
    int countItems() const;

    // The first list of that exact name, or a new one of that name and kind.
    CTrackList* findOrCreateTrackList (const juce::String& name, int kind);

    // Removes and deletes the first child, list or loose track that is `item`.
    bool removeItem (const CPlaylistItem* item);

    // Finders: depth-first, first hit; never this collection itself. An empty
    // id or name matches nothing.
    OFPPlaylistCollection* findChildByName (const juce::String& name) const;
    OFPPlaylistCollection* findChildById (const juce::String& id) const;
    OFPPlaylistCollection* findChildByKind (int kind) const;
    CTrackList* findTrackListById (const juce::String& id) const;
    CTrackList* findTrackListByKind (int kind) const;
    CTrackList* findTrackListByName (const juce::String& name) const;
    CTrack* findTrackByUuid (const juce::String& id) const;
    CTrack* findTrackByFile (const juce::String& path) const;
    CTrack* findTrackByPicture (const juce::String& path) const;
    CTrackList* findTrackListContainingTrack (const juce::String& id) const;
    bool findTrackListParent (const CTrackList* list, OFPPlaylistCollection*& parent, int& index) const;
    bool findChildPosition (const OFPPlaylistCollection* child, OFPPlaylistCollection*& parent, int& index) const;
    OFPPlaylistCollection* findChildParent (const OFPPlaylistCollection* child) const;
    OFPPlaylistCollection* findCollectionHoldingList (const CTrackList* list) const;

    //==============================================================================
    std::vector<std::unique_ptr<OFPPlaylistCollection>>& getChildren() noexcept { return m_children; }
    const std::vector<std::unique_ptr<OFPPlaylistCollection>>& getChildren() const noexcept { return m_children; }
    std::vector<std::unique_ptr<CTrackList>>& getTrackLists() noexcept { return m_trackLists; }
    const std::vector<std::unique_ptr<CTrackList>>& getTrackLists() const noexcept { return m_trackLists; }
    std::vector<CTrack::Ptr>& getTracks() noexcept { return m_tracks; }
    const std::vector<CTrack::Ptr>& getTracks() const noexcept { return m_tracks; }

    OFPPlaylistManager* getOwner() const noexcept { return m_owner; }
    int getSelectedPlaylist() const;
    void setSelectedPlaylist (int index);

    juce::String Name;
    juce::String ArtistId;
    int m_totalNumberOfItems = 0;
    int m_lastNumberOfItems = 0;
    int m_scannerOffset = 0;
    juce::String m_tidalETag1;
    juce::String m_tidalETag2;
    juce::String m_tidalUuid;
    juce::String m_tidalPath;
    juce::String m_searchTerm;
    bool m_hasRemoteItems = true;
    CPlaylistItem* m_parentItem = nullptr;
    CPlaylistItem* m_currentItem = nullptr;

private:
    OFPPlaylistManager* m_owner;
    std::vector<std::unique_ptr<OFPPlaylistCollection>> m_children;
    std::vector<std::unique_ptr<CTrackList>> m_trackLists;
    std::vector<CTrack::Ptr> m_tracks;

    void reportReadProgress (bool withStatus) const;
    template <typename Element>
    bool readElement (const Element& element, int maxCount, juce::Thread* thread);

    JUCE_DECLARE_NON_COPYABLE (OFPPlaylistCollection)
};
