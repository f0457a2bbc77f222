// The music library: the tree of top-level collections, its three library files
// loaded at start-up and saved in the background and at quit, the progress and
// change flags that the remote status reads, and the workers it starts and stops.
#pragma once

#include "engine/CParamSet.h"
#include "library/LibraryIndexes.h"
#include "library/OFPPlaylistCollection.h"
#include "processors/FilePlayerLibraryLink.h"

#include <juce_events/juce_events.h>

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <optional>
#include <unordered_set>
#include <vector>

class CKavelFilePlayerAudioProcessor;
class CMetadataSet;
class COFPTrackScannerITunes2;
class KavelLocalFileScanner;
class LibraryWorkRunner;
class OFPArtworkManager;
class QobuzLibraryHooks;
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
                           public CParamSetListener,
                           public FilePlayerLibraryLink,
                           private juce::Timer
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
    // Stops the scans of a source ("all" at quit) and waits for a running
    // background save to finish writing.
    void stopScans (const juce::String& source);
    // Stops and deletes every worker the manager owns; a background save is let
    // finish its file first, so that nothing it was writing is lost.
    void stopWorkers();
    bool isInitialised() const noexcept { return m_initialised.load(); }

    // Also makes this manager the player's library for its editor.
    void setFilePlayer (CKavelFilePlayerAudioProcessor* player) noexcept;
    CKavelFilePlayerAudioProcessor* getFilePlayer() const noexcept { return m_filePlayer; }
    void setArtworkManager (OFPArtworkManager* artwork) noexcept { m_artworkManager = artwork; }
    // The Qobuz side of playing and editing (none: Qobuz lists stay as they are).
    void setQobuzHooks (QobuzLibraryHooks* hooks) noexcept { m_qobuzHooks = hooks; }
    // Fills an empty Qobuz album or playlist list from the service; any thread,
    // blocks for the request, and never while it holds the library lock itself.
    // False when the service did not answer (true without Qobuz hooks).
    bool loadQobuzTrackListTracks (CTrackList& list);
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
    // A track whose picture (or its thumbnail) is the file `path`.
    CTrack* findTrackByPicture (const juce::String& path);
    CTrackList* findTrackListContainingTrack (const juce::String& id);
    OFPPlaylistCollection* findChildParent (const OFPPlaylistCollection* child);
    // Whether the list is an album (of the local albums or an artist's, or a
    // service's album) rather than a playlist.
    bool isAlbumList (CTrackList* list);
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
    // The parsed file of a large load is freed, and the freed memory given back
    // to the system, on a thread of its own once the tree is in place; this
    // waits for that thread.
    void waitForLoadMemoryRelease();
    // Why the last load failed (empty after a success).
    juce::String getLastLoadError() const;

    // Each writes its file through a temporary file. Its dirty flag reads
    // kSaveWriting from the moment the document is taken until the file has
    // replaced the old one; only then is it cleared, unless an edit meanwhile
    // set it to kSaveChanged again. A failed or cancelled write leaves it set.
    // True when the file was replaced.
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
    // Percent and stage of the running library work; see the import for the
    // cases. A folder scan has one figure, the same for every caller, that never
    // goes back while the scan runs: half for the files read, half for those filed.
    double updateScanProgress (juce::String& stage);
    // The last local folder scan of this run, running or ended: the music files
    // found in its folder and those that could not be added (unreadable, damaged,
    // below 44.1 kHz, in the trash; the pictures beside the music are its
    // artwork, not among them). False before the first scan.
    bool getLocalScanCounts (int& found, int& rejected) const;

    // What the last local folder scan of this run did: every file it met, how
    // many it added, and each file it did not add with the reason in words
    // ("unsupported format", "damaged", "below 44.1 kHz", "unreadable name",
    // "in the trash"). False before the first scan, unless a scan that a quit
    // cut short is marked (see setInterruptedScan). Any thread.
    struct LocalScanReport
    {
        struct NotAdded
        {
            juce::String path, reason;
        };

        juce::String folder;
        bool running = false;
        // added: new to the library; alreadyInLibrary: read again and refreshed.
        int found = 0, added = 0, alreadyInLibrary = 0;
        std::vector<NotAdded> notAdded;
        // A scan of `folder` was cut short by a quit (in an earlier run) and no
        // scan of it has ended whole since: part of it may not be in the library.
        bool interrupted = false;
    };

    // Gives the picture `image` (a file in `folder`) to every track of the
    // library whose file lies in `folder` and has no picture of its own, and to
    // the lists (albums) holding them, as a cover found beside the files at a
    // scan would have been; saves the library. False when no track lies there.
    bool setCoverOfFolder (const juce::File& folder, const juce::File& image);

    bool getLocalScanReport (LocalScanReport& report) const;
    // The folder whose scan a quit cut short in an earlier run (empty: none).
    // Until a scan of it, or of a folder holding it, ends whole, the local scan
    // report says it was interrupted; before the first scan of this run the
    // report is of that folder, not running. Any thread.
    void setInterruptedScan (const juce::String& folder);
    // Called on the scanning thread once a whole scan has cleared that mark, so
    // that whoever stored the folder forgets it. Set before any scan starts.
    void setInterruptedScanCleared (std::function<void()> callback) { m_interruptedScanCleared = std::move (callback); }
    // The same for the last iTunes import (its folder is the library file's
    // path); false before the first import of this run. Any thread.
    bool getITunesImportReport (LocalScanReport& report) const;
    void setITunesImportReport (const LocalScanReport& report);

    // Dirty flag values: 0 saved, kSaveChanged, kSaveWriting (still unsaved).
    static constexpr int kSaveChanged = 1;
    static constexpr int kSaveWriting = 2;
    // From the first loadAll on, a change that marks a library file dirty starts
    // a background save within about a second (message thread), so that a crash
    // or a kill loses at most that second. Until the library was loaded nothing
    // is saved by itself: the files may hold a library this run never read.
    void enableSaveAfterChanges();
    void disableSaveAfterChanges();
    bool savesAfterChanges() const noexcept { return m_saveAfterChanges.load(); }
    static constexpr int kSaveAfterChangeMs = 1000;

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
    // Counts every stamped change of the library, so that a reader that keeps
    // something derived from the tree (a sorted view) knows when to rebuild it.
    juce::uint64 getChangeCount() const noexcept { return m_changeCount.load(); }
    juce::String getTracksChangedTime() const;
    juce::String getArtistsChangedTime() const;
    juce::String getAlbumsChangedTime() const;
    juce::String getPlaylistsChangedTime() const;
    juce::String getCurrentListId() const;
    // Reads the id and empties it in one step, so a change set meanwhile is kept
    // for the next reader.
    juce::String takeCurrentListId();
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
    // Folder import. Scans and single-file adds take the library lock while they
    // file tracks, never while they wait for the scanner.
    // Runs the "Add to Library" scan of a folder (behind a window when a display
    // exists) and returns when it has ended; always true.
    bool addFolderToLibrary (const juce::String& folder);
    // Scans a folder in batches of 200 files and files every track into the local
    // tree; a cancel keeps the batches already read. True when the scanner took
    // the folder.
    bool scanFolder (const juce::String& folder, juce::String& lastTargetFolder, bool moveIntoAlbumFolders,
                     bool fromGrandparent, bool saveWhenDone, LibraryWorkRunner* progressThread);
    // Reads one file's tags and files it. Handing files to iTunes is not
    // available on this system; the request is reported and skipped.
    void addFiles (const juce::String& path, juce::String& lastTargetFolder, bool moveIntoAlbumFolders, bool handToITunes);
    // Moves each file into <artist>/<album>/ below its folder (or grandparent).
    // Tag text becomes one safe path component, the target stays inside that
    // base folder, and an existing file is never overwritten (a number is added).
    bool moveFilesIntoAlbumFolders (const std::vector<CTrack::Ptr>& tracks, juce::String& lastTargetFolder, bool fromGrandparent);
    static juce::String getScanLogFile();
    static juce::String getSkipLogFile();
    // One folder or file name from tag text: separators become "-", control
    // characters go, and ".", ".." or an empty text become "_".
    static juce::String makeSafePathComponent (const juce::String& text);

    // Tag sets to tracks (appended to `target`) and their filing into
    // "Local Music": "Local Tracks", "Local Artists", "Local Albums", "Recently Added".
    bool makeTracksFromMetadata (const std::vector<CMetadataSet*>& results, CTrackList& target, bool reportProgress);
    // Returns how many of the tracks were in the library already (each
    // refreshed its entry); those are left out of "Recently Added" when the
    // tracks are filed.
    int addToLocalTracks (const std::vector<CTrack::Ptr>& tracks);
    void fileNewTracks (const std::vector<CTrack::Ptr>& tracks);
    void fileAlbum (const std::vector<CTrack::Ptr>& run);
    // order: 0 append, 1 by title, 2 by disc and track number. A track that
    // isSameTrack an entry refreshes that entry instead.
    void addTrackToList (const CTrack* track, CTrackList* list, int order);
    void addAlbumToLocalAlbums (const CTrackList* album, OFPPlaylistCollection* localAlbums);
    OFPPlaylistCollection* findLocalArtist (const juce::String& name, bool create);
    CTrackList* findAlbumList (OFPPlaylistCollection* artist, const CTrack* track, const juce::String& name, bool create);
    CTrackList* getLocalTracks();
    OFPPlaylistCollection* getLocalArtists();
    OFPPlaylistCollection* getLocalAlbums();
    OFPPlaylistCollection* getLocalPlaylists();
    void setAlbumArtworkFromTracks (const std::vector<CTrack::Ptr>& run, const CTrack* track, CTrackList* album);
    void setArtistArtworkFromTracks (const std::vector<CTrack::Ptr>& run, const CTrack* track, OFPPlaylistCollection* artist);
    // The folder scan's filing of its batches: each batch becomes tracks and
    // goes into "Local Tracks", its whole albums are filed at once (an album may
    // go on in the next batch), and once every batch is read the last album,
    // "Recently Added" (whose picture look-up asks the artwork cache, which all
    // batches' embedded pictures fill) and the artists' ids follow.
    struct ScanFiling
    {
        std::vector<CTrack::Ptr> unfiled, filed;
    };
    void fileScannedBatch (const std::vector<CMetadataSet*>& sets, ScanFiling& filing, bool moveIntoAlbumFolders,
                           bool fromGrandparent, juce::String& lastTargetFolder);
    void finishScanFiling (ScanFiling& filing);
    // fileScannedBatch in two steps: the batch's tracks (their files moved into
    // album folders when asked), then their filing.
    std::vector<CTrack::Ptr> tracksOfBatch (const std::vector<CMetadataSet*>& sets, bool moveIntoAlbumFolders, bool fromGrandparent,
                                            juce::String& lastTargetFolder);
    void fileTracksOfBatch (const std::vector<CTrack::Ptr>& tracks, ScanFiling& filing);
    static constexpr int kMaxRecentlyAdded = 199;
    // Files the folder scan reads at a time.
    static constexpr int kScanBatchFiles = 200;
    void addToRecentlyAdded (const CTrack* track);

    //==============================================================================
    // The iTunes import. Asks for the library file (starting at the iTunes path
    // setting) and imports it in the background; the progress values report it.
    // On the message thread it returns once the chooser is shown (the import
    // follows the user's answer); on any other thread it waits for the answer and
    // returns false when the user cancelled or the file was refused (the status
    // text says why), true once the import has started.
    bool scanITunesLibrary();
    // The import's file chooser, on the message thread, titled as the import asks
    // and starting at the iTunes path setting; a confirmed choice is stored as
    // that setting. From another thread: waits for the answer, true with the
    // chosen file (a folder's "iTunes Music Library.xml") when there is one. On
    // the message thread, which never waits for the user: onChosen hears of a
    // confirmed choice.
    bool chooseITunesLibraryFile (juce::File& chosen);
    void chooseITunesLibraryFile (std::function<void (const juce::File&)> onChosen);
    // Imports a chosen library file (a folder means its "iTunes Music Library.xml").
    bool importITunesLibrary (const juce::File& file);
    // Stops a running import; the batches already filed stay.
    void stopITunesImport();
    // Any thread: the import numbered `generation` has ended; its importer is
    // deleted and the changed library saved on the message thread.
    void postITunesImportFinished (int generation);
    bool isITunesImportRunning();
    // Shows the last of the top-level collections' iTunes lists (each one's first
    // track list whose name holds "iTunes", any case); false when there is none.
    bool showITunesList();

    //==============================================================================
    // Local editing and search, as the remote coordinator calls them from its
    // request threads. Results: 0 done, 1 list not found or not local, -2 nothing
    // to work on. Each takes the library lock for its whole run.
    // A user playlist (not "Recently Added" or "Recently Played") takes the new
    // name (trimmed) and description; a name another playlist has gives
    // kDuplicatePlaylistName and changes nothing.
    void setLocalListInfo (const juce::String& id, const juce::String& description, const juce::String& name,
                           const juce::String& picture, const juce::String& artist, int& result);
    static constexpr int kDuplicatePlaylistName = -1;
    // everywhere: "true" or "1"; then the file also goes to the trash. True
    // when a track was removed.
    bool removeLocalItem (const juce::String& listId, const juce::String& trackUuid, const juce::String& everywhere);
    void removeFromLocalArtist (const juce::String& artistUuid, const juce::String& removeFromComputer, int& result);
    void removeFromLocalAlbum (const juce::String& albumUuid, const juce::String& removeFromComputer, int& result);
    void addItemToPlaylist (const juce::String& targetId, const juce::String& itemId, int& result);
    // An index before the start or past the end is clamped into the list.
    void moveItemInLocalPlaylist (const juce::String& playlistUuid, const juce::String& trackUuid, int newIndex, int& result);
    void deleteLocalPlaylist (const juce::String& playlistUuid, int& result);
    bool insertTopLevelCollection (const juce::String& name, int index);
    // Searches hand the caller deep copies that it owns; false when nothing matched.
    bool searchLocalPlaylists (const juce::String& term, std::vector<std::unique_ptr<CTrackList>>& results);
    bool searchLocalTracks (const juce::String& term, std::vector<CTrack::Ptr>& results);
    bool searchLocalAlbums (const juce::String& term, std::vector<std::unique_ptr<CTrackList>>& results);
    bool searchLocalArtists (const juce::String& term, std::vector<std::unique_ptr<OFPPlaylistCollection>>& results);

    //==============================================================================
    // Playing. A request thread or the message thread; the player guards its own list.
    // Starts a list at `index` (-1: the list's selected track) on the file player.
    void playTrackList (CTrackList* list, int index, bool playNow);
    CTrackList* getNowPlayingList();
    // Any thread: the name and uuid text (empty for none) of getNowPlayingList's
    // list as the player last published it; false without a file player.
    bool getNowPlayingList (juce::String& name, juce::String& uuid) const;

    // Playback navigation (OFPPlaylistManagerNavigation.cpp): the current track
    // list is the library list playTrackList last handed to the player, the
    // current collection the one holding it; top-level collections are siblings.
    juce::ChangeBroadcaster& getLibraryBroadcaster() override { return *this; }
    CPlaylistItem* getCurrentCollection() override;
    CTrackList* getCurrentTrackList() override;
    bool playNextCollection() override;
    bool playPreviousCollection() override;
    bool playNextList() override;
    bool playPreviousList() override;
    // Queues (next flag set) behind what plays, or plays at once in place of the
    // player's list, a live-concert stream; only http and https addresses are
    // taken. Always true. The message thread (a replacing one hands the track to
    // the player there).
    bool playLyvoStream (const juce::String& url, const juce::String& trackId, const juce::String& next,
                         const juce::String& artist, const juce::String& album, const juce::String& title,
                         const juce::String& artworkUrl);

    // Artwork of library items: a file path or a web address, the default image
    // when the item has none (never the path of a file that is gone).
    juce::String getTrackArtwork (CTrack* track, bool thumbnail);
    juce::String getTrackListArtwork (CTrackList* list, bool album, bool thumbnail);
    juce::String getCollectionArtwork (OFPPlaylistCollection* collection, bool thumbnail);

    //==============================================================================
    static constexpr int kMaxRecentlyPlayed = 198;
    static constexpr juce::int64 kLargeLibraryFileBytes = 10485760;

    // A copy of the track goes first in "Recently Played" unless the list already
    // starts with that title; other entries of the same title leave; the list
    // never grows past 198. Message thread (the file player calls it when a new
    // track becomes current).
    void addToRecentlyPlayed (const CTrack* track);

    //==============================================================================
    // Tidal (OFPPlaylistManagerTidal.cpp). Loads run on the calling thread (a
    // REST request thread) and return when the tree is filled; changes and
    // searches may run on threads of their own. No load holds the library lock
    // across a request, and the message thread never waits for one.
    // Stops every running Tidal operation and waits (bounded) for their ends;
    // on the message thread it only asks them to stop.
    void stopTidalOperations();
    // One request of the collection's kind (a mood's name as text for "Moods").
    bool loadTidalCollection (OFPPlaylistCollection* collection, const juce::String& text);
    bool loadTidalCollectionById (OFPPlaylistCollection* collection, const juce::String& text);
    // Page loops up to `maxItems` items (children, track lists by the
    // collection's path, or tracks); false for a null target and when the
    // service failed (a page that failed changed nothing in the target).
    bool loadTidalCollectionPages (OFPPlaylistCollection* collection, int maxItems);
    bool loadTidalCollectionPagesByPath (OFPPlaylistCollection* collection, int maxItems);
    bool loadTidalTrackListPages (CTrackList* list, int maxItems);
    // The tracks of an album or playlist; with playWhenLoaded the list is then
    // handed to the player. False when the service did not answer (a list
    // still empty then is not known to be empty); true when it answered or
    // nothing was asked.
    bool loadTidalTrackList (CTrackList* list, bool playWhenLoaded);
    void loadTidalAlbumTracks (CTrackList* list);
    void loadTidalArtist (OFPPlaylistCollection* artist, bool withBiography);
    // forItsPage: the artist's page also shows its top tracks and biography.
    void loadTidalArtistNow (OFPPlaylistCollection* artist, bool forItsPage = false);
    // Fills from its service what `id` names that holds no tracks yet: the
    // Tidal or Qobuz list of that id, or the lists of the collection of that
    // id (a Tidal artist's albums are fetched first). Any thread but never
    // under the library lock; blocks for the requests.
    void loadServiceListsOf (const juce::String& id);
    // The collections the interface shows, and the loads that showing needs.
    void showCollections (const std::vector<OFPPlaylistCollection*>& collections, const std::vector<CTrackList*>& lists,
                          bool loadFirst);
    void showCollection (OFPPlaylistCollection* collection, bool loadFirst);
    std::vector<OFPPlaylistCollection*> getCurrentPath() const;
    // A page of the web interface now shows these collections: the current path
    // becomes them (what a favourite change fetches again looks at it), with no
    // loads and no change message. Any thread.
    void setShownCollections (const std::vector<OFPPlaylistCollection*>& collections);
    // The track lists shown with the current path.
    std::vector<CTrackList*> getCurrentLists() const;
    void startGenreScan (const std::vector<OFPPlaylistCollection*>& path);
    // Starts the genre scan of the path (the genre set, or the moods alone) and
    // waits, on this thread, until it has ended; false when it was replaced or
    // this thread was asked to stop first. Not on the message thread.
    bool scanTidalGenreNow (const std::vector<OFPPlaylistCollection*>& path);
    // Gives "Playlists" and "Albums" of the genre set one child per genre, in
    // the genres' order, keeping what the children already hold. Under the
    // library lock.
    void alignTidalGenreNodes (OFPPlaylistCollection& genres, OFPPlaylistCollection& playlists,
                               OFPPlaylistCollection& albums);
    // The nodes of a browse category under "Tidal" and one fetch that fills
    // them on a thread of its own (kinds of the Tidal lists; 39, 41, 42 show a
    // local collection, false when it is missing; 30 the searches).
    bool buildTidalBrowseNodes (int kind, int offset, const juce::String& text);
    bool showLocalCollection (int kind);
    void showTrackLists (const std::vector<CTrackList*>& lists, bool loadFirst, bool keepPath);
    void showTrackList (CTrackList* list);
    // Replaces and starts the load-everything run; true.
    bool loadAllFromTidal();
    bool isLoadingAllFromTidal() const;
    // Any thread: a Tidal request of the library has ended; every 501st starts
    // a background save of the Tidal data (none while the load-all runs).
    void noteTidalOperationFinished();

    // Favourites and playlists: filed in the tree at once, carried to the service.
    void addTidalFavoriteTrack (CTrack* track);
    void addTidalFavorite (CTrackList* list);
    void addTidalFavoriteAlbum (const juce::String& albumId);
    void addTidalFavoriteArtist (const juce::String& artistId);
    void removeTidalFavoriteTrack (CTrack* track);
    // Unfavourites a Tidal album or playlist, or deletes the user's own playlist,
    // at the service and in the library; true when the service did it.
    bool removeTidalList (CTrackList* list, int fallbackKind);
    void removeTidalFavoriteArtist (OFPPlaylistCollection* artist);
    // Removes a favourite of the user's at Tidal by its Tidal id, whatever list
    // the interface showed it in: a track (29), an album (28), an artist (27)
    // or a playlist that is not the user's own (26). The DELETE runs on the
    // calling thread (never under the library lock); once the service removed
    // it, it leaves the user's favourite lists in the tree. False when the
    // service did not remove it.
    bool removeTidalFavouriteById (int kind, const juce::String& tidalId);
    // Always false (the caller reports success); an empty title does nothing.
    bool createTidalPlaylist (const juce::String& title);
    CTrackList* createTidalPlaylistWithTracks (const juce::String& title, const std::vector<CTrack*>& tracks);
    // Adds copies of the tracks to a user playlist at the service, reading
    // the playlist first when it was never opened; the copies join the list
    // once the service took them. False when it did not.
    bool addTracksToTidalPlaylist (CTrackList* list, const std::vector<CTrack*>& tracks);
    // Removes the track (by its uuid) from a user playlist at the service and
    // then from the list; false when the service did not remove it.
    bool removeTrackFromTidalPlaylist (CTrackList* list, const juce::String& trackUuid);
    bool isTidalChangePending() const;
    // Lists and nodes that a Tidal refresh replaced: kept alive (out of the
    // tree) until the manager goes, as a request thread may still hold them.
    void retireTidalItems (std::vector<std::unique_ptr<OFPPlaylistCollection>> children,
                           std::vector<std::unique_ptr<CTrackList>> lists);
    // Waits (bounded) until the running favourite or playlist change has ended.
    bool waitForTidalChange (int timeoutMs);

    // Searches: one node per term under "Tidal" / "My Searches". kinds empty: all.
    bool searchTidal (const juce::String& term, const std::vector<int>& kinds, int offset, bool wait);
    bool stopTidalSearch();
    OFPPlaylistCollection* findTidalSearch (const juce::String& term);
    // Searches in the user's own Tidal lists; the caller owns the copies.
    bool searchTidalPlaylists (const juce::String& term, std::vector<std::unique_ptr<CTrackList>>& results);
    bool searchTidalTracks (const juce::String& term, std::vector<CTrack::Ptr>& results);
    bool searchTidalAlbums (const juce::String& term, std::vector<std::unique_ptr<CTrackList>>& results);
    bool searchTidalArtists (const juce::String& term, std::vector<std::unique_ptr<OFPPlaylistCollection>>& results);

    // Tests: how often the path index behind findTrackByFile and findTrackByPicture was built.
    int getPathIndexBuilds() const noexcept { return m_pathIndex.getBuildCount(); }
    // Tests: how often the import's same-track index was built.
    int getSameTrackIndexBuilds() const noexcept { return m_sameTrackIndex.getBuildCount(); }
    // Tests: how many library files were read on the load thread.
    int getLoadThreadRuns() const noexcept { return m_loadThreadRuns.load(); }

private:
    friend class CLoadCacheThread;
    friend class CSaveCacheThread2;
    friend class CSaveCacheThreadTidal;
    friend class COFPTrackScannerITunes2;

    struct LoadedLibrary;
    LoadedLibrary readLibraryFile (const juce::String& source, juce::Thread* thread);
    void installLoadedLibrary (const juce::String& source, LoadedLibrary& loaded);
    std::string buildDocument (const std::function<void (std::string&)>& body);
    static void stampNow (juce::String& stamp);
    void setTextField (juce::String& field, const juce::String& value);
    juce::String getTextField (const juce::String& field) const;
    void sendDoneValues();
    bool saveArtworkIndex (const juce::String& set);
    void timerCallback() override;
    // Waits for a running background save to finish (it is not interrupted).
    void waitForBackgroundSave();

    std::vector<std::unique_ptr<OFPPlaylistCollection>> m_collections;
    CKavelFilePlayerAudioProcessor* m_filePlayer = nullptr;
    std::atomic<QobuzLibraryHooks*> m_qobuzHooks { nullptr };
    OFPArtworkManager* m_artworkManager = nullptr;

    std::unique_ptr<CSaveCacheThread2> m_backgroundSave;
    std::unique_ptr<CSaveCacheThreadTidal> m_tidalSave;
    std::atomic<CLoadCacheThread*> m_loadThread { nullptr };
    std::thread m_loadMemoryRelease;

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
    std::atomic<juce::uint64> m_changeCount { 0 };
    std::atomic<bool> m_initialised { false };
    std::atomic<bool> m_saveAfterChanges { false };
    std::atomic<bool> m_curlInitialised { false };
    std::atomic<int> m_loadThreadRuns { 0 };
    std::unique_ptr<KavelLocalFileScanner> m_localScanner;
    std::unique_ptr<LibraryWorkRunner> m_addToLibraryThread;
    std::unique_ptr<COFPTrackScannerITunes2> m_iTunesScanner;
    std::atomic<int> m_iTunesGeneration { 0 };
    void finishITunesImport (int generation);
    std::atomic<bool> m_localScanRan { false };
    std::atomic<int> m_tracksDropped { 0 };
    std::atomic<int> m_scanTracksAdded { 0 };
    std::atomic<int> m_scanTracksKnown { 0 };
    // Files of the running folder scan whose batch has been filed, and the
    // highest figure its progress has reported.
    std::atomic<int> m_scanFilesSettled { 0 };
    std::atomic<int> m_scanFigure { 0 };
    std::atomic<bool> m_scanCounted { false };
    // The background save that a folder scan started at its end runs: the
    // scan's figure holds until it ends.
    std::atomic<bool> m_scanSaving { false };
    // Set by the end of a folder scan or an iTunes import: the end of the save
    // that follows gives the freed pages back to the system.
    std::atomic<bool> m_freePagesAfterSave { false };
    int folderScanFigure (int read, int total);
    void noteTrackDropped (const juce::String& path, const juce::String& reason);
    std::atomic<LibraryWorkRunner*> m_scanProgressThread { nullptr };
    std::function<void()> m_interruptedScanCleared;
    void forgetInterruptedScanWithin (const juce::String& scannedFolder);

    void stampChanges (bool tracks, bool artists, bool albums, bool playlists);
    // Plays the list `step` places from the current one in its collection, or,
    // with `acrossCollections`, the first list of the collection `step` places
    // from the current collection among its siblings.
    bool moveNavigation (int step, bool acrossCollections);
    void removeTrackEverywhere (const juce::String& trackUuid, juce::String& removedFile);
    // True when the list is a user playlist and the request was about it.
    bool renameUserPlaylist (CTrackList& list, const juce::String& description, const juce::String& name, int& result);

    // The texts below are read and written under m_textLock.
    juce::CriticalSection m_textLock;
    juce::String m_stage, m_tidalStage, m_statusText, m_lastLoadError;
    juce::String m_tracksChangedTime, m_artistsChangedTime, m_albumsChangedTime, m_playlistsChangedTime;
    juce::String m_currentListId;
    juce::String m_navigationListId; // the current track list's uuid
    juce::String m_scanFolder;
    juce::String m_interruptedScanFolder;
    std::vector<LocalScanReport::NotAdded> m_droppedFiles;
    std::optional<LocalScanReport> m_iTunesReport;

    std::unique_ptr<CParamSet> m_messages;

    // After a favourite was added (`added`) or removed at the service: the
    // node of that kind is fetched again, as the browse tree shows it.
    void refetchAfterTidalFavouriteChange (int kind, bool added);
    struct TidalState;
    struct TidalStateDeleter
    {
        void operator() (TidalState*) const;
    };
    std::unique_ptr<TidalState, TidalStateDeleter> m_tidal;
    TidalState& tidal();
    // Held by the synchronous Tidal loads, one at a time.
    juce::CriticalSection& tidalPageLock();

    // The picture look-up of "Recently Added" after each track the import puts
    // there, without asking again what cannot change while one filing runs: a
    // track without a picture of its own (an unchanged file recorded without
    // one), a track whose picture files exist and that the artwork cache does
    // not know, and files found to exist. Anything else is asked of
    // getTrackArtwork, which may change tracks, the cache and the disk, so the
    // kept answers are dropped then. Under the library lock, for one filing.
    class ArtworkAnswers
    {
    public:
        explicit ArtworkAnswers (OFPPlaylistManager& manager);

        // What getTrackArtwork (track, true) returns. With `own`, the look-up
        // that may change the track changes the track `own` gives instead
        // (a copy made then, for an entry that has none yet).
        juce::String trackThumbnail (CTrack& track, const std::function<CTrack& ()>& own = nullptr);
        // How many look-ups went to getTrackArtwork (each may read pictures).
        int getNumAsked() const noexcept { return m_asked; }
        // Whether a file or folder exists at the path; whether a file does;
        // whether a thumbnail of the cache there is whole; whether a file is
        // there that is not.
        bool somethingAt (const juce::String& path);
        bool fileExists (const juce::String& path);
        bool isWholeThumbnail (const juce::String& path);
        bool isCutShort (const juce::String& path);
        // URL::isProbablyAWebsiteURL, the last text's answer kept.
        bool isWeb (const juce::String& text);

        const juce::String playlistDefault, trackDefault;

    private:
        enum class Kind
        {
            noPicture,
            ownPicture,
            ask
        };

        Kind kindOf (const CTrack& track);

        // Paths found to be so. The same path is mostly asked again by the same
        // text (the tracks of an album and the list share their picture's path,
        // asked several times for each track put into the list): the last one
        // found is told by its text's address before the set is hashed.
        struct FoundPaths
        {
            bool contains (const juce::String& path);
            void add (const juce::String& path);
            void clear();

            std::unordered_set<juce::String> paths;
            juce::String last;
        };

        OFPPlaylistManager& m_manager;
        int m_asked = 0;
        std::unordered_map<const CTrack*, std::pair<CTrack::Ptr, Kind>> m_kinds;
        FoundPaths m_files, m_somethings, m_wholeThumbnails;
        juce::String m_lastWebText;
        bool m_lastWebAnswer = false;
    };

    // "Recently Added" while a folder scan fills it: each entry holds the track
    // it was put there for, and its own copy once one is made. Of the many
    // tracks an import puts at its top in turn only the last ones stay, so a
    // copy is made when a picture look-up may change it or when it stays.
    struct RecentEntry
    {
        CTrack::Ptr source, own;
        CTrack& shown() const { return own != nullptr ? *own : *source; }
    };
    using RecentEntries = std::deque<RecentEntry>;
    // With `entries` (and answers), the look-up goes through them instead of
    // the list's tracks.
    juce::String trackListArtwork (CTrackList* list, bool album, bool thumbnail, ArtworkAnswers* answers, RecentEntries* entries = nullptr);
    // getTrackArtwork with the default track picture's path already made (each
    // making of it records the artwork folder in the settings and looks at it).
    // `folder`, when given, keeps the status of the last folder a read's stamp
    // looked at for one list's look-up: an album's files share a folder.
    struct FolderStatus
    {
        juce::String path;
        bool found = false;
        struct stat status {};
    };
    juce::String trackArtwork (CTrack* track, bool thumbnail, const juce::String& defaultArt, FolderStatus* folder = nullptr);
    // getTrackArtwork's reading of a track's file when its pictures are gone:
    // the file's own tags or a cover beside it. What a read that found no
    // picture gave (no track, or a track without one) is kept by path with the
    // status of the file and its folder then, and given again without reading
    // while both are unchanged: the albums page asks for every album's tracks
    // on each request.
    // `status`: the file's, taken by the caller.
    void readPicturesFromFile (CTrack& track, const juce::File& file, const struct stat& status, FolderStatus* folder = nullptr);
    struct FileStamp
    {
        juce::int64 fileTime = 0, fileSize = 0, fileNode = 0, folderTime = 0, folderNode = 0;
        bool operator== (const FileStamp& other) const noexcept;
    };
    struct NoPicture
    {
        FileStamp stamp;
        bool track;
    };
    std::mutex m_noPictureLock;
    std::unordered_map<juce::String, NoPicture> m_noPictureFiles;
    void addToRecentlyAdded (const CTrack* track, ArtworkAnswers& answers);
    // Without `recent`, a track is not put into "Recently Added" (the folder
    // scan does that once every batch is read).
    // The lists of "Local Albums" by naturalKey of their names, each key's in
    // the collection's order; made at the first use and kept up by
    // addAlbumToLocalAlbums, for one filing under the lock.
    struct AlbumListsByName
    {
        const OFPPlaylistCollection* collection = nullptr;
        std::unordered_map<std::string, std::vector<CTrackList*>> lists;
    };
    void addAlbumToLocalAlbums (const CTrackList* album, OFPPlaylistCollection* localAlbums, AlbumListsByName* byName);
    void fileAlbum (const std::vector<CTrack::Ptr>& run, ArtworkAnswers* recent, AlbumListsByName* albumsByName);
    // fileNewTracks in steps: the albums (with or without "Recently Added"),
    // "Recently Added" a batch at a time under the lock, then the artists' ids of
    // the tracks of albums filed under another artist (once every album is filed).
    void fileAlbums (const std::vector<CTrack::Ptr>& tracks, bool withRecentlyAdded);
    void addAllToRecentlyAdded (const std::vector<CTrack::Ptr>& tracks);
    void giveTracksTheirArtists();
    // addTrackToList (track, list, 1) for each track in turn, the list changed once.
    int addTracksByTitle (const std::vector<CTrack::Ptr>& tracks, CTrackList& list);

    juce::CriticalSection m_libraryLock;
    // Under the library lock.
    LibraryPathIndex m_pathIndex;
    // Tracks being filed that only refreshed an entry of "Local Tracks": not
    // new, so not put into "Recently Added". Each filing takes its own out.
    std::unordered_set<const CTrack*> m_tracksAlreadyKnown;
    bool isAlreadyKnown (const CTrack* track) const { return m_tracksAlreadyKnown.count (track) > 0; }
    void forgetAlreadyKnown (const std::vector<CTrack::Ptr>& tracks);
    SameTrackIndex m_sameTrackIndex;
    // The entry of "Local Tracks" that each track of the import's batches
    // refreshed or became, for the refresh when its album is filed; kept while
    // the list has changed only by those batches since.
    struct LocalEntries
    {
        const CTrackList* list = nullptr;
        juce::uint64 changes = 0;
        std::unordered_map<const CTrack*, std::pair<CTrack::Ptr, CTrack::Ptr>> ofTrack;
    } m_localEntries;
    void refreshLocalEntry (const CTrack& track);
    juce::CriticalSection m_callbackLock;
    juce::CriticalSection m_workerLock; // guards the worker pointers
    juce::CriticalSection m_scanLock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OFPPlaylistManager)
};
