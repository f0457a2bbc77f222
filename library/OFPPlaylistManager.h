// The music library: the tree of top-level collections, its three library files
// loaded at start-up and saved in the background and at quit, the progress and
// change flags that the remote status reads, and the workers it starts and stops.
#pragma once

#include "engine/CParamSet.h"
#include "library/OFPPlaylistCollection.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CKavelFilePlayerAudioProcessor;
class OFPArtworkManager;
class CLoadCacheThread;
class CSaveCacheThread2;
class CSaveCacheThreadTidal;

// Threads and locking:
// - getLibraryLock() is one re-entrant lock that guards the whole tree (the
//   top-level list and every node below it). Every operation of this class that
//   walks or changes the tree takes it itself. A caller on another thread (REST
//   request threads, workers) that keeps a node, list or track pointer returned
//   by a finder holds the lock for as long as it uses the pointer.
// - Nothing holds the library lock while it waits for the message thread (no
//   MessageManagerLock, no blocking call into it) or for a worker to end.
// - Progress values, busy, cancel and dirty flags are atomics; the progress and
//   status texts sit behind a lock of their own. Any thread may read them.
// - Loading, saving, clearing and the change handler run on the message thread;
//   the file savers and readers also run on the library's worker threads.
class OFPPlaylistManager : public juce::ChangeBroadcaster,
                           public juce::ChangeListener,
                           public CParamSetListener
{
public:
    OFPPlaylistManager();
    ~OFPPlaylistManager() override;

    OFPPlaylistManager (const OFPPlaylistManager&) = delete;
    OFPPlaylistManager& operator= (const OFPPlaylistManager&) = delete;

    //==============================================================================
    // Lifetime.
    virtual CKavelError createParamSet();
    // Start-up, after the artwork manager has started: the message values and the
    // global curl set-up (done once).
    void initialise();
    // Stops the workers of a source ("local", "tidal" or "all"), saves first when
    // asked, and drops the source's trees.
    void shutdown (const juce::String& source, bool saveFirst);
    // Stops scans and background saves of a source ("all" at quit).
    void stopScans (const juce::String& source);
    // Stops and deletes every worker the manager owns.
    void stopWorkers();
    bool isInitialised() const noexcept { return m_initialised.load(); }

    void setFilePlayer (CKavelFilePlayerAudioProcessor* player) noexcept { m_filePlayer = player; }
    CKavelFilePlayerAudioProcessor* getFilePlayer() const noexcept { return m_filePlayer; }
    void setArtworkManager (OFPArtworkManager* artwork) noexcept { m_artworkManager = artwork; }
    OFPArtworkManager* getArtworkManager() const noexcept { return m_artworkManager; }

    juce::CriticalSection& getLibraryLock() noexcept { return m_libraryLock; }

    //==============================================================================
    // The tree. Finders walk the top-level collections in order and return the
    // first hit; they never return a top-level collection by id or kind.
    std::vector<std::unique_ptr<OFPPlaylistCollection>>& getCollections() noexcept { return m_collections; }
    OFPPlaylistCollection* findOrCreateCollection (OFPPlaylistCollection* parent, const juce::String& name, int kind);
    OFPPlaylistCollection* findCollectionById (const juce::String& id);
    OFPPlaylistCollection* findCollectionByKind (int kind);
    CTrackList* findTrackListById (const juce::String& id);
    // Top-level collections of kind 0 (the imported iTunes tree) are not asked.
    CTrackList* findTrackListByKind (int kind);
    CTrack* findTrackByUuid (const juce::String& id);
    CTrack* findTrackByFile (const juce::String& path);
    CTrackList* findTrackListContainingTrack (const juce::String& id);
    OFPPlaylistCollection* findChildParent (const OFPPlaylistCollection* child);
    OFPPlaylistCollection* findCollectionHoldingList (const CTrackList* list);
    // A new list of that name and kind, appended to the parent when one is given.
    CTrackList* createTrackList (OFPPlaylistCollection* parent, const juce::String& name, int kind);
    // m_itemTotal = the items of every top-level collection (the save progress base).
    void countLibraryItems();

    //==============================================================================
    // Library files. Source words: "local" (and any other word), "UserPlaylists", "tidal".
    static juce::File getLibraryFile (const juce::String& source);
    static juce::File getTidalArchiveMarker();
    bool hasTidalArchiveMarker() const;
    static bool hasTidalLogin();

    // Loads "local", "UserPlaylists" and "tidal" in that order; true when any loaded.
    bool loadAll();
    // Reads one library file into a new tree and, only when it parsed, puts it in
    // place of the trees that file holds. Files over 10,485,760 bytes (except the
    // user playlists) are read on the load thread. A missing file gives true and
    // changes nothing; an unreadable or corrupt one gives false and changes nothing.
    bool loadLibrary (const juce::String& source, int titleSwitch);
    // Why the last load failed (empty after a success).
    juce::String getLastLoadError() const;

    // Each writes its file through a temporary file; the dirty flag is cleared
    // when the document is taken and set again when the write fails or is
    // cancelled. True when the file was replaced.
    bool saveLocalLibrary();
    bool saveTidalLibrary();
    bool saveUserPlaylists();
    void deleteLocalLibraryFile();
    void deleteTidalLibraryFile();

    // In background: starts the save threads for `what` ("local", "tidal", "all"
    // or empty for all); otherwise saves on the calling thread. Always true.
    bool saveLibrary (const juce::String& what, bool inBackground);
    void startBackgroundSave (const juce::String& what);
    // The save at quit: every file, behind a "Saving Data" window when asked and
    // a display exists; it cannot be cancelled. Returns when done; always true.
    bool saveWithProgress (bool showWindow);
    // The steps of the save at quit, each reported as (bar percent, message).
    void saveForQuit (const std::function<void (double, const juce::String&)>& step);

    void clearLibrary (const juce::String& source, bool reinitialise);
    void deleteTidalCollections();
    void deleteLocalCollections();
    void deleteAllCollections();
    void relinkLocalPlaylists();

    //==============================================================================
    // Progress and status.
    bool isBusy() const;
    void setBusy (bool busy) noexcept { m_busy = busy; }
    bool updateTidalBusy();
    void setProgress (bool busy, const juce::String& stage, double percent);
    void setTidalProgress (bool busy, const juce::String& stage, double percent);
    bool getProgress (const juce::String& source, double& percent, juce::String& stage);
    void setStatusText (const juce::String& text);
    juce::String getStatusText() const;
    juce::String getStage() const;
    void setStage (const juce::String& text);
    float getPercent() const noexcept { return m_percent.load(); }
    int getItemTotal() const noexcept { return m_itemTotal.load(); }
    // Percent and stage of the running library work; see the import for the cases.
    double updateScanProgress (juce::String& stage);

    int getLocalChanged() const noexcept { return m_localChanged.load(); }
    void setLocalChanged (int changed) noexcept { m_localChanged = changed; }
    int getUserPlaylistsChanged() const noexcept { return m_userPlaylistsChanged.load(); }
    void setUserPlaylistsChanged (int changed) noexcept { m_userPlaylistsChanged = changed; }
    bool getTidalChanged() const noexcept { return m_tidalChanged.load(); }
    void setTidalChanged (bool changed) noexcept { m_tidalChanged = changed; }
    void setCancel (bool cancel) noexcept { m_cancel = cancel; }
    bool getCancel() const noexcept { return m_cancel.load(); }

    // One-shot change flags that the remote status reports and clears.
    std::atomic<bool> m_tracksChanged { false };
    std::atomic<bool> m_artistsChanged { false };
    std::atomic<bool> m_albumsChanged { false };
    std::atomic<bool> m_playlistsChanged { false };
    juce::String getTracksChangedTime() const;
    juce::String getArtistsChangedTime() const;
    juce::String getAlbumsChangedTime() const;
    juce::String getPlaylistsChangedTime() const;
    juce::String getCurrentListId() const;
    void setCurrentListId (const juce::String& id);

    // "Done Scanning" (0) and "Remote Calling" (1), shared with the remote coordinator.
    CParamSet* getMessages() const noexcept { return m_messages.get(); }
    void parameterChanged (int id, juce::Value& value) override;

    // Worker completions, on the message thread.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    // Any thread: delivers a finished worker's report to the change handler on
    // the message thread; nothing is delivered after the manager is gone.
    void postWorkerFinished (juce::ChangeBroadcaster* worker);

    //==============================================================================
    static constexpr int kMaxRecentlyPlayed = 198;
    static constexpr juce::int64 kLargeLibraryFileBytes = 10485760;

    // A copy of the track goes first in "Recently Played" unless the list already
    // starts with that title; other entries of the same title leave; the list
    // never grows past 198. Message thread (the file player calls it when a new
    // track becomes current).
    void addToRecentlyPlayed (const CTrack* track);

    // Tests: how many library files were read on the load thread.
    int getLoadThreadRuns() const noexcept { return m_loadThreadRuns.load(); }

private:
    friend class CLoadCacheThread;
    friend class CSaveCacheThread2;
    friend class CSaveCacheThreadTidal;

    struct LoadedLibrary;
    LoadedLibrary readLibraryFile (const juce::String& source, juce::Thread* thread);
    void installLoadedLibrary (const juce::String& source, LoadedLibrary& loaded);
    std::string buildDocument (const std::function<void (std::string&)>& body);
    static void stampNow (juce::String& stamp);
    void setTextField (juce::String& field, const juce::String& value);
    juce::String getTextField (const juce::String& field) const;
    void sendDoneValues();
    bool saveArtworkIndex (const juce::String& set);

    std::vector<std::unique_ptr<OFPPlaylistCollection>> m_collections;
    CKavelFilePlayerAudioProcessor* m_filePlayer = nullptr;
    OFPArtworkManager* m_artworkManager = nullptr;

    std::unique_ptr<CSaveCacheThread2> m_backgroundSave;
    std::unique_ptr<CSaveCacheThreadTidal> m_tidalSave;
    std::atomic<CLoadCacheThread*> m_loadThread { nullptr };

    std::atomic<bool> m_busy { false };
    std::atomic<bool> m_scanning { false };
    std::atomic<bool> m_cancel { false };
    std::atomic<float> m_percent { 0.0f };
    std::atomic<int> m_itemTotal { 0 };
    std::atomic<bool> m_tidalBusy { false };
    std::atomic<float> m_tidalPercent { 0.0f };
    std::atomic<int> m_finishedOperations { 0 };
    std::atomic<int> m_localChanged { 0 };
    std::atomic<int> m_userPlaylistsChanged { 0 };
    std::atomic<bool> m_tidalChanged { false };
    std::atomic<bool> m_initialised { false };
    std::atomic<bool> m_curlInitialised { false };
    std::atomic<int> m_loadThreadRuns { 0 };

    // The texts below are read and written under m_textLock.
    juce::CriticalSection m_textLock;
    juce::String m_stage, m_tidalStage, m_statusText, m_lastLoadError;
    juce::String m_tracksChangedTime, m_artistsChangedTime, m_albumsChangedTime, m_playlistsChangedTime;
    juce::String m_currentListId;

    std::unique_ptr<CParamSet> m_messages;

    juce::CriticalSection m_libraryLock;
    juce::CriticalSection m_callbackLock;
    juce::CriticalSection m_workerLock; // guards the worker pointers
    juce::CriticalSection m_scanLock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OFPPlaylistManager)
};
