// Library lifetime, the tree's manager-wide finders, progress, flags and the
// handling of finished workers.
#include "library/OFPPlaylistManager.h"

#include "app/KavelConstants.h"
#include "audio/KavelLocalFileScanner.h"
#include "library/COFPTrackScannerITunes2.h"
#include "library/OFPLibraryThreads.h"
#include "platform/Allocator.h"

#include <curl/curl.h>

#include <cstdio>
#include <utility>

namespace
{
// Polls until the thread has ended; the thread was asked to stop before.
void waitForThreadEnd (juce::Thread& thread, int stepMs)
{
    // There is no time limit, so the caller must not hold a lock that the thread needs in order to
    // finish. `stepMs` is the longest extra delay after its end.
    while (thread.isThreadRunning())
        juce::Thread::sleep (stepMs);
}
} // namespace

OFPPlaylistManager::OFPPlaylistManager()
    : m_localScanner (std::make_unique<KavelLocalFileScanner>())
{
    // The weak-reference master is made here, on the constructing thread, so
    // that workers may copy references to it later.
    juce::WeakReference<OFPPlaylistManager> self (this);
    juce::ignoreUnused (self);
}

OFPPlaylistManager::~OFPPlaylistManager()
{
    disableSaveAfterChanges();
    // The save workers hold a plain reference to this manager, so they must have ended before its
    // members go.
    stopWorkers();
    waitForLoadMemoryRelease();
    // The Tidal jobs end (bounded) before the trees they fill are deleted.
    m_tidal.reset();
    // A negative timeout waits until the scanner has ended, however long that takes.
    m_localScanner->stopThread (-1);
    // From here on a message queued by postWorkerFinished() finds no manager and does nothing,
    // instead of reaching one whose trees are being deleted.
    masterReference.clear();
    deleteAllCollections();

    // The exchange pairs this with the set-up in initialise(): if shutdown() has cleaned up
    // already, nothing happens here.
    if (m_curlInitialised.exchange (false))
        curl_global_cleanup();

    m_messages.reset();
}

CKavelError OFPPlaylistManager::createParamSet()
{
    // Filled in a local first and then moved, so m_messages never holds a half-built set.
    auto messages = std::make_unique<CParamSet> (static_cast<CParamSetListener*> (this));
    messages->addValuesFromTable (kPlaylistManagerParams, CParamSet::TableRange::without);
    messages->listenToValues();
    m_messages = std::move (messages);
    return {};
}

void OFPPlaylistManager::parameterChanged (int, juce::Value&)
{
}

void OFPPlaylistManager::initialise()
{
    // Until this has run m_messages is null, which sendDoneValues() allows for.
    createParamSet();
    m_initialised = true;

    // A second call does not set curl up again, so one clean-up stays enough.
    if (! m_curlInitialised.exchange (true))
        curl_global_init (CURL_GLOBAL_ALL);
}

void OFPPlaylistManager::shutdown (const juce::String& source, bool saveFirst)
{
    if (source == "all")
        disableSaveAfterChanges();

    {
        // The lock covers just the look at the slot and is released before the wait, because the
        // handling of a finished save needs it as well.
        const juce::ScopedLock sl (m_workerLock);

        if (m_backgroundSave != nullptr)
            std::fputs ("Waiting for save to complete.\n", stderr);
    }

    // A save that is writing finishes: stopping it would lose what it writes.
    waitForBackgroundSave();

    if (source == "tidal" || source == "all")
        stopWorkers();

    // Saved after the workers have been dealt with and before the trees are deleted, since
    // afterwards there would be nothing left to write.
    if (saveFirst)
        saveWithProgress (false);

    if (m_curlInitialised.exchange (false))
        curl_global_cleanup();

    // Any other source text deletes nothing.
    if (source == "all")
        deleteAllCollections();
    else if (source == "tidal")
        deleteTidalCollections();
    else if (source == "local")
        deleteLocalCollections();
}

void OFPPlaylistManager::stopScans (const juce::String& source)
{
    if (source == "tidal" || source == "all")
        stopTidalOperations();

    if (source == "local" || source == "all")
    {
        // Either sign is enough: a folder scan may still be filing what was read after the
        // scanner's thread has ended.
        if (m_scanning.load() || m_localScanner->isThreadRunning())
        {
            setStatusText ("Cancel Loading Files...");
            // Both are needed: the flag is for the scan as a whole, the signal for the scanner's
            // thread.
            m_cancel = true;
            m_localScanner->signalThreadShouldExit();

            // The scan clears the flag when it has stopped (at most 20 s here).
            for (int i = 0; i < 100 && m_scanning.load() && m_cancel.load(); ++i)
                juce::Thread::sleep (200);
        }

        {
            const juce::ScopedLock sl (m_workerLock);

            // Asked to stop but not waited for under this lock.
            if (m_addToLibraryThread != nullptr)
                m_addToLibraryThread->signalThreadShouldExit();
        }

        stopWorkers();
    }

    {
        const juce::ScopedLock sl (m_workerLock);

        // For "local" and "all" stopWorkers() has just emptied this slot, so this mostly serves
        // "tidal". The save is asked to stop at once, without the two seconds stopWorkers() gives,
        // and its object stays in the slot until its end is handled.
        if (m_tidalSave != nullptr)
        {
            m_tidalSave->signalThreadShouldExit();
            waitForThreadEnd (*m_tidalSave, 20);
        }
    }

    // The local save is not interrupted: it ends with its file written.
    waitForBackgroundSave();

    // "Complete" also clears the status text, including the cancel message set above.
    setProgress (false, "Complete", 100.0);
}

void OFPPlaylistManager::stopWorkers()
{
    // The work that fills the trees stops first, then the saves that write them.
    stopTidalOperations();
    stopITunesImport();

    std::unique_ptr<CSaveCacheThreadTidal> tidalSave;

    {
        const juce::ScopedLock sl (m_workerLock);
        // Taken out of its slot under the lock and waited for without it, so other threads can use
        // the slots meanwhile. A finished message that arrives later no longer matches the slot
        // and is ignored, so the save is not handled twice.
        tidalSave = std::move (m_tidalSave);
    }

    if (tidalSave != nullptr)
    {
        std::fputs ("Waiting for save to complete.\n", stderr);

        // A Tidal save gets two seconds to finish before it is asked to stop.
        for (int i = 0; i < 4 && tidalSave->isThreadRunning(); ++i)
            juce::Thread::sleep (500);

        // The signal is harmless if the save has ended by itself. The object is deleted at the end
        // of this block, which is why its thread must be gone by then.
        tidalSave->signalThreadShouldExit();
        waitForThreadEnd (*tidalSave, 100);
    }

    // The local save is let finish its file.
    waitForBackgroundSave();
}

//==============================================================================
OFPPlaylistCollection* OFPPlaylistManager::findOrCreateCollection (OFPPlaylistCollection* parent, const juce::String& name, int kind)
{
    // The lock is re-entrant, so a caller such as addToRecentlyPlayed() may hold it already.
    const juce::ScopedLock sl (m_libraryLock);
    // Without a parent the search and the new collection are at the top level.
    auto& vector = parent != nullptr ? parent->getChildren() : m_collections;

    for (auto& collection : vector)
        if (collection->Name == name)
            return collection.get();

    auto collection = std::make_unique<OFPPlaylistCollection> (this);
    collection->Name = name;
    // The kind is set on a new collection only; one found by name keeps its own.
    collection->m_playlistId = kind;
    vector.push_back (std::move (collection));
    return vector.back().get();
}

namespace
{
template <typename Result, typename Ask>
Result* askTopLevel (const std::vector<std::unique_ptr<OFPPlaylistCollection>>& collections, const Ask& ask)
{
    // The first top-level collection with an answer decides, so their order in the vector matters
    // when an id occurs twice.
    for (auto& collection : collections)
        if (auto* found = ask (*collection))
            return found;

    return nullptr;
}
} // namespace

OFPPlaylistCollection* OFPPlaylistManager::findCollectionById (const juce::String& id)
{
    const juce::ScopedLock sl (m_libraryLock);
    // The top-level collections are asked but are not answers themselves, as their finders look
    // below them. The lock ends with this call: a caller that goes on using the pointer holds
    // getLibraryLock() around both.
    return askTopLevel<OFPPlaylistCollection> (m_collections, [&id] (auto& c) { return c.findChildById (id); });
}

OFPPlaylistCollection* OFPPlaylistManager::findCollectionByKind (int kind)
{
    const juce::ScopedLock sl (m_libraryLock);
    // For the same reason a top-level "Local Music" is not found by its kind here.
    return askTopLevel<OFPPlaylistCollection> (m_collections, [kind] (auto& c) { return c.findChildByKind (kind); });
}

CTrackList* OFPPlaylistManager::findTrackListById (const juce::String& id)
{
    const juce::ScopedLock sl (m_libraryLock);
    return askTopLevel<CTrackList> (m_collections, [&id] (auto& c) { return c.findTrackListById (id); });
}

CTrackList* OFPPlaylistManager::findTrackListByKind (int kind)
{
    const juce::ScopedLock sl (m_libraryLock);
    return askTopLevel<CTrackList> (m_collections, [kind] (auto& c) {
        // A top-level iTunes collection is passed over, so a list of the same kind inside it
        // cannot be the answer.
        return c.m_playlistId != kKindITunes ? c.findTrackListByKind (kind) : nullptr;
    });
}

CTrack* OFPPlaylistManager::findTrackByUuid (const juce::String& id)
{
    const juce::ScopedLock sl (m_libraryLock);
    return askTopLevel<CTrack> (m_collections, [&id] (auto& c) { return c.findTrackByUuid (id); });
}

CTrack* OFPPlaylistManager::findTrackByFile (const juce::String& path)
{
    const juce::ScopedLock sl (m_libraryLock);
    // Asks the path index instead of walking the tree. The lock covers the index as well as the
    // collections handed to it.
    return m_pathIndex.findByFile (m_collections, path);
}

CTrack* OFPPlaylistManager::findTrackByPicture (const juce::String& path)
{
    const juce::ScopedLock sl (m_libraryLock);
    return m_pathIndex.findByPicture (m_collections, path);
}

CTrackList* OFPPlaylistManager::findTrackListContainingTrack (const juce::String& id)
{
    const juce::ScopedLock sl (m_libraryLock);
    return askTopLevel<CTrackList> (m_collections, [&id] (auto& c) { return c.findTrackListContainingTrack (id); });
}

OFPPlaylistCollection* OFPPlaylistManager::findChildParent (const OFPPlaylistCollection* child)
{
    const juce::ScopedLock sl (m_libraryLock);
    // Null for a top-level collection, which has no parent collection.
    return askTopLevel<OFPPlaylistCollection> (m_collections, [child] (auto& c) { return c.findChildParent (child); });
}

OFPPlaylistCollection* OFPPlaylistManager::findCollectionHoldingList (const CTrackList* list)
{
    const juce::ScopedLock sl (m_libraryLock);
    return askTopLevel<OFPPlaylistCollection> (m_collections, [list] (auto& c) { return c.findCollectionHoldingList (list); });
}

CTrackList* OFPPlaylistManager::createTrackList (OFPPlaylistCollection* parent, const juce::String& name, int kind)
{
    const juce::ScopedLock sl (m_libraryLock);
    auto list = std::make_unique<CTrackList>();
    list->setName (name);
    list->m_playlistId = kind;

    // Without a parent the list belongs to the caller, who must delete it or put it into a tree.
    // With one, the tree owns it and the pointer is just a view. Unlike findOrCreateTrackList()
    // this does not look for an existing list of that name.
    if (parent == nullptr)
        return list.release();

    parent->getTrackLists().push_back (std::move (list));
    return parent->getTrackLists().back().get();
}

void OFPPlaylistManager::countLibraryItems()
{
    const juce::ScopedLock sl (m_libraryLock);
    int total = 0;

    // The top-level collections themselves are not part of the total, as countItems() leaves out
    // the node it is called on.
    for (auto& collection : m_collections)
        total += collection->countItems();

    // Stored once at the end, so a reader does not see a partial sum.
    m_itemTotal = total;
}

//==============================================================================
bool OFPPlaylistManager::isBusy() const
{
    {
        const juce::ScopedLock sl (m_workerLock);

        // A save that has ended still counts as busy until changeListenerCallback() has emptied
        // its slot.
        if (m_backgroundSave != nullptr || m_tidalSave != nullptr || m_addToLibraryThread != nullptr)
            return true;
    }

    return m_loadThread.load() != nullptr;
}


void OFPPlaylistManager::setTextField (juce::String& field, const juce::String& value)
{
    // One lock serves all the text fields, because assigning a String on one thread while another
    // reads it is a data race. The field is passed by reference, so it is not touched before the
    // lock is held.
    const juce::ScopedLock sl (m_textLock);
    field = value;
}

juce::String OFPPlaylistManager::getTextField (const juce::String& field) const
{
    const juce::ScopedLock sl (m_textLock);
    return field;
}

void OFPPlaylistManager::setProgress (bool busy, const juce::String& stage, double percent)
{
    // Capped at the top only. The exact 100 matters, as updateScanProgress() compares with it.
    m_percent = (float) (percent >= 100.0 ? 100.0 : percent);

    {
        const juce::ScopedLock sl (m_textLock);
        m_stage = stage;
        m_statusText = stage == "Complete" ? juce::String() : stage;
    }

    // Written last, so a thread that sees the flag fall finds the final figure and stage in place.
    m_busy = busy;
}

void OFPPlaylistManager::setTidalProgress (bool busy, const juce::String& stage, double percent)
{
    m_tidalBusy = busy;
    setTextField (m_tidalStage, stage);
    m_tidalPercent = (float) juce::jmin (percent, 100.0);
}

bool OFPPlaylistManager::getProgress (const juce::String& source, double& percent, juce::String& stage)
{
    percent = m_percent.load();
    stage = getStage();
    // Called for any source, and before the Tidal figures are read below.
    const auto tidalBusy = updateTidalBusy();

    if (source == "tidal" || source == "all")
    {
        percent = m_tidalPercent.load();
        stage = getTextField (m_tidalStage);
    }

    if (source == "tidal")
        return tidalBusy;

    // For "all" the figure and the stage are the Tidal ones, while the answer is true when either
    // side is busy.
    if (source == "all")
        return m_tidalBusy.load() || m_busy.load();

    percent = m_percent.load();
    stage = getStage();
    return m_busy.load();
}

void OFPPlaylistManager::setStatusText (const juce::String& text)
{
    setTextField (m_statusText, text);

    // Passed on to the load's window as well while a load runs.
    if (auto* load = m_loadThread.load())
        load->setStatusMessage (text);
}

juce::String OFPPlaylistManager::getStatusText() const { return getTextField (m_statusText); }
juce::String OFPPlaylistManager::getStage() const { return getTextField (m_stage); }
void OFPPlaylistManager::setStage (const juce::String& text) { setTextField (m_stage, text); }
juce::String OFPPlaylistManager::getLastLoadError() const { return getTextField (m_lastLoadError); }
juce::String OFPPlaylistManager::getTracksChangedTime() const { return getTextField (m_tracksChangedTime); }
juce::String OFPPlaylistManager::getArtistsChangedTime() const { return getTextField (m_artistsChangedTime); }
juce::String OFPPlaylistManager::getAlbumsChangedTime() const { return getTextField (m_albumsChangedTime); }
juce::String OFPPlaylistManager::getPlaylistsChangedTime() const { return getTextField (m_playlistsChangedTime); }
juce::String OFPPlaylistManager::getCurrentListId() const { return getTextField (m_currentListId); }
void OFPPlaylistManager::setCurrentListId (const juce::String& id) { setTextField (m_currentListId, id); }

juce::String OFPPlaylistManager::takeCurrentListId()
{
    const juce::ScopedLock lock (m_textLock);
    // Read and cleared in one step under the lock: two callers cannot both get the same id, and an
    // id set in between is not lost.
    return std::exchange (m_currentListId, {});
}

void OFPPlaylistManager::stampNow (juce::String& stamp)
{
    // Whole seconds as text, so two changes within one second carry the same stamp. It takes no
    // lock itself; stampChanges() holds m_textLock around it.
    stamp = juce::String ((int) (juce::Time::currentTimeMillis() / 1000));
}

double OFPPlaylistManager::updateScanProgress (juce::String& stage)
{
    // More than a query: it also writes the stage, the status text and the stored percent. The
    // cases are tried in order of rank: a running load, a running background save, the scanner's
    // thread, a scan's closing save, then filing between readings. The first that applies decides.
    stage = {};

    if (m_loadThread.load() != nullptr)
    {
        stage = getStage();

        if (getStatusText().isEmpty())
            setStatusText (stage);

        return m_percent.load();
    }

    {
        // The text setters below take m_textLock while this lock is held, so code that holds
        // m_textLock must not ask for m_workerLock.
        const juce::ScopedLock sl (m_workerLock);

        if (m_backgroundSave != nullptr && m_backgroundSave->isThreadRunning())
        {
            stage = getStage();

            if (getStatusText().isEmpty())
                setStatusText (stage);

            // The comparison is exact because setProgress() caps the figure at 100. The texts are
            // cleared so that the finished stage is reported once and does not linger.
            if (m_percent.load() == 100.0f)
            {
                stage = "Complete";
                setStage ({});
                setStatusText ({});
            }
            // The save a folder scan makes at its end: the scan's figure stays.
            else if (m_scanSaving.load())
            {
                return folderScanFigure (m_localScanner->getProcessedCount(), m_localScanner->getTotal());
            }

            return m_percent.load();
        }
    }

    if (m_localScanner->isThreadRunning())
    {
        const auto read = m_localScanner->getProcessedCount();
        const auto total = m_localScanner->getTotal();
        // Plain share of files read: 30 of 120 gives 25. A total of 0, before any file is counted,
        // gives 0 instead of a division by zero.
        auto p = total > 0 ? (double) read / total * 100.0 : 0.0;

        // A folder scan reads ahead of its filing: its figure counts both.
        if (m_scanning.load())
            p = folderScanFigure (read, total);

        m_percent = (float) p;

        if (read != 0)
            stage = "Scan (" + juce::String (read) + "/" + juce::String (total) + ")"; // made for every track: no printf
        else
        {
            stage = "Searching for Files...(" + juce::String (total) + ")";
            // At least 1 while files are still being searched for, so the display does not stand
            // at 0.
            m_percent = (float) juce::jmax (1.0, p);
        }

        // The window takes a proportion from 0 to 1, not a percentage.
        if (auto* window = m_scanProgressThread.load())
            window->setProgress (p / 100.0);

        setStatusText (stage);
        // Cut to a whole number: 37.8 is reported as 37.
        return (double) (int) m_percent.load();
    }

    // The save a folder scan started at its end, also while it is waited for
    // (out of its slot): the scan's figure stays.
    if (m_scanSaving.load() && m_busy.load())
    {
        stage = getStage();
        return folderScanFigure (m_localScanner->getProcessedCount(), m_localScanner->getTotal());
    }

    // Nothing is running: 0, whatever figure the last work left behind.
    if (! m_busy.load() && ! m_scanning.load())
        return 0.0;

    // A folder scan between readings, or filing what has been read: the
    // files are being added, and the figure goes on from where it stood.
    if (m_busy.load() && m_scanning.load() && m_scanCounted.load() && ! m_cancel.load())
    {
        setStage ("Adding Music...");
        stage = "Adding Music...";
        return folderScanFigure (m_localScanner->getProcessedCount(), m_localScanner->getTotal());
    }

    auto percent = (double) (int) m_percent.load();
    const auto read = m_localScanner->getProcessedCount();
    const auto total = m_localScanner->getTotal();

    // No figure has been stored yet although the counts differ, so it is worked out from the
    // counts.
    if (percent == 0.0 && read != total)
    {
        percent = total > 0 ? (double) read / total * 100.0 : 0.0;

        if (getStage().isEmpty())
            stage = "Scanning";
    }

    // Some but not all files are read: with 30 of 120 the answer is 25, and it replaces the stored
    // figure.
    if (! m_cancel.load() && m_busy.load() && read > 0 && read < total)
    {
        setStage ("Adding Music...");
        stage = "Adding Music...";
        return (double) read / total * 100.0;
    }

    if (m_busy.load())
    {
        // Busy with nothing read yet, or with everything read: the total found so far is shown
        // with a figure of 1.
        if (total > 0)
        {
            setStage ("Searching for files..." + juce::String (total));
            return 1.0;
        }

        return percent;
    }

    // Reached when m_busy is off but m_scanning is still set, as the idle case has returned above.
    if (percent == 100.0)
    {
        setStage ({});
        stage = "Complete";
        return 100.0;
    }

    return percent;
}

int OFPPlaylistManager::folderScanFigure (int read, int total)
{
    // Stays 1 until the files have been counted, since a share of an unfinished total would jump.
    auto figure = 1;

    if (m_scanCounted.load() && total > 0)
        figure = (int) juce::jlimit (1.0, 99.0, (read + m_scanFilesSettled.load()) * 50.0 / total);

    // Several threads ask at once: the highest figure given stays.
    auto held = m_scanFigure.load();

    // A failed exchange reloads `held`, so the loop ends once another thread has stored an equal
    // or higher figure. With 40 held, a late 37 stores nothing and 40 is returned. A new scan
    // therefore starts low only after m_scanFigure has been put back.
    while (held < figure && ! m_scanFigure.compare_exchange_weak (held, figure))
    {
    }

    return juce::jmax (held, figure);
}

void OFPPlaylistManager::stampChanges (bool tracks, bool artists, bool albums, bool playlists)
{
    // One lock around the whole, so the stamps of one change are not read half updated.
    const juce::ScopedLock sl (m_textLock);
    // Counts even when none of the four groups is named.
    ++m_changeCount;
    CPlaylistItem::noteContentChange();

    if (tracks)    { stampNow (m_tracksChangedTime); m_tracksChanged = true; }
    if (artists)   { stampNow (m_artistsChangedTime); m_artistsChanged = true; }
    if (albums)    { stampNow (m_albumsChangedTime); m_albumsChanged = true; }
    if (playlists) { stampNow (m_playlistsChangedTime); m_playlistsChanged = true; }
}

//==============================================================================
void OFPPlaylistManager::sendDoneValues()
{
    // There is no set before initialise() has run.
    if (m_messages == nullptr)
        return;

    if (auto* done = m_messages->getParamValue (kDoneScanning))
        done->setValue (1);

    if (auto* remote = m_messages->getParamValue (kRemoteCalling))
        remote->setValue (0);
}

void OFPPlaylistManager::postWorkerFinished (juce::ChangeBroadcaster* worker)
{
    juce::WeakReference<OFPPlaylistManager> self (this);

    // The worker's address travels as a mere mark: by the time the message arrives the worker may
    // be deleted, and changeListenerCallback() compares the address without following it. The weak
    // reference covers a manager that has gone in the meantime.
    juce::MessageManager::callAsync ([self, worker] {
        if (auto* manager = self.get())
            manager->changeListenerCallback (worker);
    });
}

void OFPPlaylistManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Lets one finished worker be handled at a time; m_workerLock is held only for the moment the
    // slot is emptied.
    const juce::ScopedLock callbackLock (m_callbackLock);
    bool changed = false;
    bool saveLocal = false;

    std::unique_ptr<CSaveCacheThread2> finishedSave;
    std::unique_ptr<CSaveCacheThreadTidal> finishedTidalSave;

    {
        const juce::ScopedLock sl (m_workerLock);

        // The null test matters, because an empty slot also gives a null address and would match a
        // null source.
        if (source != nullptr && source == m_backgroundSave.get())
            finishedSave = std::move (m_backgroundSave);
        else if (source != nullptr && source == m_tidalSave.get())
            finishedTidalSave = std::move (m_tidalSave);
    }


    if (finishedSave != nullptr)
    {
        // Cleared before the progress is set, or updateScanProgress() could go on giving the
        // scan's figure.
        m_scanSaving = false;
        setProgress (false, "Complete", 100.0);
        m_finishedOperations = 0;
        // The worker may have reported its end while still on its way out of run(). Waiting
        // without a limit makes sure the object is not deleted under a running thread.
        finishedSave->stopThread (-1);
        finishedSave.reset();
        // The save that ends a folder scan or an iTunes import: what the work
        // and the save made and freed gives its whole pages back.
        if (m_freePagesAfterSave.exchange (false))
            Allocator::giveBackFreePagesNow();

        juce::String stage;
        updateScanProgress (stage);
        // Set again because updateScanProgress() may have written a stage and a figure of its own.
        setProgress (false, "Complete", 100.0);
        sendChangeMessage();
        return;
    }

    if (finishedTidalSave != nullptr)
    {
        // Handled like the local save, but the local progress is left as it is.
        m_finishedOperations = 0;
        finishedTidalSave->stopThread (-1);
        finishedTidalSave.reset();
        sendChangeMessage();
        return;
    }

    juce::ignoreUnused (changed, saveLocal);

    // More than 500 finished operations start a save of the Tidal file, and the count begins anew;
    // exactly 500 does not. A finished save has returned above and does not come this far.
    if (m_finishedOperations.load() > 500)
    {
        saveLibrary ("tidal", true);
        m_finishedOperations = 0;
    }

    if (saveLocal)
    {
        saveLibrary ("local", true);
        m_finishedOperations = 0;
    }

    if (changed)
    {
        m_tracksChanged = true;
        m_artistsChanged = true;
        m_albumsChanged = true;
        m_playlistsChanged = true;
        sendChangeMessage();
    }
}

//==============================================================================
void OFPPlaylistManager::addToRecentlyPlayed (const CTrack* track)
{
    if (track == nullptr)
        return;

    // Held to the end, so the list cannot change or vanish between finding it and filling it. The
    // calls below take the same lock again, which it allows.
    const juce::ScopedLock sl (m_libraryLock);
    // The two collections and the list are made on first use, so this works with an empty library.
    auto* music = findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
    auto* playlists = findOrCreateCollection (music, "Local Playlists", kKindLocalPlaylists);
    auto* list = playlists->findOrCreateTrackList ("Recently Played", kKindRecentlyPlayed);

    // Playing the newest title again changes nothing and raises no flag. Titles alone are
    // compared, so different tracks of the same title count as one.
    if (auto* first = list->getTrack (0); first != nullptr && first->getTitle() == track->getTitle())
        return;

    // Goes backwards so that a removal does not shift entries still to be visited, and stops at 1
    // because entry 0 has just been checked. The entry that is `track` itself is spared, since it
    // is copied right after and must still exist.
    for (int i = list->getNumTracks(); --i >= 1;)
        if (auto* entry = list->getTrack (i); entry != track && entry->getTitle() == track->getTitle())
            list->removeTrack (i);

    list->insertTrack (0, CTrack::createCopy (track));

    // The 199th entry leaves, so a list loaded longer than the limit still shrinks
    // by one per new entry at most.
    if (list->getNumTracks() > kMaxRecentlyPlayed)
        list->removeTrack (kMaxRecentlyPlayed);

    // The stored count is separate from the real one and has to be brought up to date after the
    // insertion and removal.
    list->m_numTracks = list->getNumTracks();
    // The list's picture follows its tracks: the first one with a picture gives
    // it its files when it has none of its own (the answer itself is not kept).
    getTrackListArtwork (list, false, true);
    // Left for takeCurrentListId(), which hands the id out once.
    setCurrentListId (list->getUuidText());
    m_playlistsChanged = true;
    m_userPlaylistsChanged = 1;
}
