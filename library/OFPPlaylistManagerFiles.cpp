// The library files: reading them into a new tree that replaces the old one only
// when the file parsed, the atomic saves, the save workers and clearing a source.
#include "library/OFPPlaylistManager.h"

#include "app/AppState.h"
#include "app/CAppSettings.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/PreparedTracks.h"
#include "engine/TrackXmlText.h"
#include "library/LibraryDocument.h"
#include "library/LibraryTextFile.h"
#include "library/OFPArtworkManager.h"
#include "library/OFPLibraryThreads.h"

#include <cstdio>
#include <malloc.h>
#include <optional>

namespace
{
// Both ends count: 1 and 16 are Tidal kinds, 0 and 17 are not. The Tidal save and the swap after a
// Tidal load use this same test, so a load replaces the same kinds of tree that a save wrote.
bool isTidalKind (int kind) { return kind >= 1 && kind <= 16; }

// The trees a library file holds, by the top-level kind.
bool isStoredInLocalFile (int kind) { return ! isTidalKind (kind) && kind != kKindLocalPlaylists; }

bool isUserPlaylists (const juce::String& source) { return source == "UserPlaylists"; }

bool currentThreadAsksToStop()
{
    // On a thread JUCE did not start, or on the message thread, there is no current juce::Thread
    // and the answer is false, so a save run there is not cut short by this test.
    return juce::Thread::getCurrentThread() != nullptr && juce::Thread::currentThreadShouldExit();
}

void writeLine (const char* text) { std::fputs (text, stderr); }

// A library file's dirty flag while its document is written: it reads
// kSaveWriting (still unsaved) from the snapshot, taken under the library lock,
// until the end of the write. Then a written file clears it, unless an edit set
// it to kSaveChanged meanwhile; a write that failed leaves it dirty.
class DirtyWhileWriting
{
public:
    // Construct it while holding the library lock, before the tree's text is made: an edit made
    // after the lock is released then sets the flag over kSaveWriting and is seen at the end.
    explicit DirtyWhileWriting (std::atomic<int>& flag)
        : m_flag (flag), m_wasDirty (flag.exchange (OFPPlaylistManager::kSaveWriting) != 0)
    {
    }

    ~DirtyWhileWriting()
    {
        auto expected = OFPPlaylistManager::kSaveWriting;
        // The exchange acts only if the flag still reads kSaveWriting. A written file ends at 0, a
        // failed write of a dirty file at kSaveChanged, and a failed write of a file that was
        // clean goes back to 0. If an edit stored kSaveChanged meanwhile, the comparison fails and
        // that value stays.
        m_flag.compare_exchange_strong (expected, written || ! m_wasDirty ? 0 : OFPPlaylistManager::kSaveChanged);
    }

    // Set by the save from the writer's result. A return before that, as when a save is cancelled,
    // leaves it false and so counts as a failed write.
    bool written = false;

private:
    std::atomic<int>& m_flag;
    // False when a save runs although nothing changed, as the quit save does for the user
    // playlists.
    const bool m_wasDirty;

    JUCE_DECLARE_NON_COPYABLE (DirtyWhileWriting)
};
} // namespace

// The result of reading one file, kept apart from m_collections. loadLibrary chooses by the
// outcome whether the current tree is replaced, dropped or left alone.
struct OFPPlaylistManager::LoadedLibrary
{
    enum class Outcome
    {
        missing,   // no file: nothing to change
        failed,    // unreadable, corrupt or cancelled: nothing to change
        otherVersion,
        read
    };

    Outcome outcome = Outcome::missing;
    // Owned here until installLoadedLibrary moves them into the manager's tree; emptied when the
    // load is cancelled.
    std::vector<std::unique_ptr<OFPPlaylistCollection>> collections;
    // The parsed file, to be freed once the tree is in place.
    std::unique_ptr<LibraryDocument> document;
};

//==============================================================================
juce::File OFPPlaylistManager::getLibraryFile (const juce::String& source)
{
    // Any source other than "UserPlaylists" and "tidal" gets the local library's file, so a
    // misspelt source name reads or deletes that one.
    const auto* name = source == "UserPlaylists" ? "OrvaneUserPlaylists.xml"
                       : source == "tidal"       ? "OrvaneTidalPlaylists.xml"
                                                 : "OrvanePlaylists.xml";

    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Kavelworks")
                            .getChildFile ("Orvane Vell");

    // Created on demand, so that a first save finds a folder to write into.
    if (! folder.exists())
        folder.createDirectory();

    return folder.getChildFile (name);
}

juce::File OFPPlaylistManager::getTidalArchiveMarker()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Kavelworks")
        .getChildFile ("Orvane")
        .getChildFile (".installedTIDALArchive");
}

bool OFPPlaylistManager::hasTidalArchiveMarker() const
{
    return getTidalArchiveMarker().existsAsFile();
}

bool OFPPlaylistManager::hasTidalLogin()
{
    // A stored user name is all that counts as a login here; no request is made to the service.
    return CAppSettings::getInstance()->getTidalUserName().isNotEmpty();
}

//==============================================================================
bool OFPPlaylistManager::loadAll()
{
    auto anyLoaded = false;

    // The call stands left of the ||, so each file is loaded even after an earlier one succeeded.
    // A missing file also counts as loaded, because loadLibrary returns true for it.
    for (const auto* source : { "local", "UserPlaylists", "tidal" })
        anyLoaded = loadLibrary (source, -1) || anyLoaded;

    setProgress (false, "Complete", 100.0);
    writeLine ("Loading Music Library completed.\n");
    // Turned on after the three loads, so the timer starts with the trees in place.
    enableSaveAfterChanges();
    return anyLoaded;
}

// Reads a file without touching m_collections. A null thread means a direct read on the caller's
// thread: only m_cancel and, while the tracks are prepared, the quitting state can then stop it,
// and collection names are not shown as status.
OFPPlaylistManager::LoadedLibrary OFPPlaylistManager::readLibraryFile (const juce::String& source, juce::Thread* thread)
{
    LoadedLibrary loaded;
    const auto file = getLibraryFile (source);

    if (! file.existsAsFile())
        return loaded;

    // Set before any work, so each early return below reports a failure unless it names another
    // outcome.
    loaded.outcome = LoadedLibrary::Outcome::failed;
    setStatusText (source == "tidal" ? "Loading TIDAL..." : "Loading Music...");

    loaded.document = std::make_unique<LibraryDocument>();
    auto& document = *loaded.document;
    juce::String error;

    if (! document.load (file, error))
    {
        setTextField (m_lastLoadError, error);
        return loaded;
    }

    const auto root = document.getIndexedDocumentElement();

    // Well-formed XML with another root element is refused here, before anything is built from it.
    if (! root.hasTagName ("OFPPlaylistManager"))
    {
        setTextField (m_lastLoadError, file.getFileName() + " is not a library file or is damaged");
        return loaded;
    }

    // A missing version element counts as another version, and so does text that is not a number,
    // since getIntValue gives 0 for it. buildDocument writes the 2 expected here.
    if (const auto version = root.getChildByName ("XmlVersion"); ! version || TrackXmlText::allSubText (version).getIntValue() != 2)
    {
        loaded.outcome = LoadedLibrary::Outcome::otherVersion;
        return loaded;
    }

    // The tracks are read on several threads first; the tree is then built
    // from them in the file's order.
    const auto shouldStop = [this, thread] {
        // Reads m_cancel without clearing it, because the test is made repeatedly and every caller
        // must get the same answer.
        return m_cancel.load() || (thread != nullptr && thread->threadShouldExit()) || AppState::isQuitting();
    };

    if (! document.prepareTracks (shouldStop))
    {
        // The request has been honoured; left set, it would cancel the next load at once.
        m_cancel = false;
        setTextField (m_lastLoadError, "loading " + file.getFileName() + " was cancelled");
        return loaded;
    }

    auto cancelled = false;

    TrackXmlText::forEachChild (root, "KavelPlaylistCollection", [&] (const TrackXmlText::IndexedElement& element) {
        // The exchange takes the cancel request and clears it in one step, so the next load starts
        // without it.
        if (m_cancel.exchange (false) || (thread != nullptr && thread->threadShouldExit()))
        {
            setTextField (m_lastLoadError, "loading " + file.getFileName() + " was cancelled");
            cancelled = true;
            return false;
        }

        if (thread != nullptr)
            if (const auto name = element.getChildByName ("Name"))
                if (const auto text = TrackXmlText::allSubText (name); text.isNotEmpty())
                    setStatusText (text);

        auto collection = std::make_unique<OFPPlaylistCollection> (this);

        // A collection that cannot be read is left out and the others are kept. If it failed
        // because the thread was told to exit, the whole load counts as cancelled instead.
        if (collection->readXml (element, -1, thread))
            loaded.collections.push_back (std::move (collection));
        else if (thread != nullptr && thread->threadShouldExit())
            cancelled = true;

        return ! cancelled;
    });

    if (cancelled)
    {
        // Part of a tree must not replace a whole one: the collections go, the outcome stays
        // failed and loadLibrary keeps the old tree.
        loaded.collections.clear();
        return loaded;
    }

    // The tracks and lists read ahead are the tree's now; what the document
    // still holds of them goes with it.
    loaded.outcome = LoadedLibrary::Outcome::read;
    return loaded;
}

void OFPPlaylistManager::installLoadedLibrary (const juce::String& source, LoadedLibrary& loaded)
{
    // Held over the whole swap, so other holders of the lock see either the old tree or the new
    // one, not a mixture.
    const juce::ScopedLock sl (m_libraryLock);
    CPlaylistItem::noteContentChange();

    if (isUserPlaylists (source))
    {
        // The file holds the one "Local Playlists" node of "Local Music".
        if (loaded.collections.empty())
            return;

        // The parent is created if the local library holds none, so the user playlists can be
        // installed without a local library file.
        auto* music = findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        auto& children = music->getChildren();
        auto replacement = std::move (loaded.collections.front());
        // The node is found again by this name, both just below and when a later local load
        // carries it over, so a different name in the file must not survive.
        replacement->Name = "Local Playlists";

        for (auto& child : children)
        {
            if (child->Name == "Local Playlists")
            {
                // The assignment destroys the node that stood here with everything under it;
                // pointers into it must not be kept across a load.
                child = std::move (replacement);
                return;
            }
        }

        children.push_back (std::move (replacement));
        return;
    }

    // Decides which trees of the current library this load replaces. A Tidal load removes kinds 1
    // to 16 and leaves the rest; a local load leaves those and removes the other kinds, except
    // kKindLocalPlaylists.
    const auto belongsToFile = [&source] (int kind) {
        return source == "tidal" ? isTidalKind (kind) : isStoredInLocalFile (kind);
    };

    // "Local Playlists" lives in the user-playlist file: a new "Local Music"
    // takes over the one the old tree holds.
    std::unique_ptr<OFPPlaylistCollection> localPlaylists;

    for (auto it = m_collections.begin(); it != m_collections.end();)
    {
        if (! belongsToFile ((*it)->m_playlistId))
        {
            ++it;
            continue;
        }

        // Has to come before the erase below, which destroys the collection together with its
        // children.
        if ((*it)->m_playlistId == kKindLocalMusic && localPlaylists == nullptr)
        {
            auto& children = (*it)->getChildren();

            for (auto c = children.begin(); c != children.end(); ++c)
            {
                if ((*c)->Name == "Local Playlists")
                {
                    localPlaylists = std::move (*c);
                    children.erase (c);
                    // The erase has invalidated the iterator, so the loop must end here.
                    break;
                }
            }
        }

        it = m_collections.erase (it);
    }

    for (auto& collection : loaded.collections)
    {
        // The first loaded "Local Music" takes the node; the pointer is null after that, so a
        // second one gets nothing.
        if (collection->m_playlistId == kKindLocalMusic && localPlaylists != nullptr)
        {
            collection->getChildren().push_back (std::move (localPlaylists));
            localPlaylists.reset();
        }

        m_collections.push_back (std::move (collection));
    }

    // Only moved-from, null pointers are left in it.
    loaded.collections.clear();

    // The file brought no "Local Music": one is made, as the user's playlists would otherwise be
    // destroyed when this function returns.
    if (localPlaylists != nullptr)
    {
        auto* music = findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        music->getChildren().push_back (std::move (localPlaylists));
    }
}

void OFPPlaylistManager::waitForLoadMemoryRelease()
{
    // Must come before a new thread is assigned to the member: assigning over a std::thread that
    // is still joinable ends the program.
    if (m_loadMemoryRelease.joinable())
        m_loadMemoryRelease.join();
}

// Returns true when the file was installed, was missing or had another version; false for a failed
// or cancelled read and for "tidal" without a login. A missing file leaves the current tree as it
// is. A titleSwitch of 1 or more gives the work a window title, -1 an empty one.
bool OFPPlaylistManager::loadLibrary (const juce::String& source, int titleSwitch)
{
    setTextField (m_lastLoadError, {});
    const auto file = getLibraryFile (source);

    if (source == "tidal" && ! hasTidalLogin())
        return false;

    if (! file.existsAsFile())
    {
        setStatusText ({});
        return true;
    }

    LoadedLibrary loaded;

    // Large files are read on a worker thread while this call waits; the user playlists are read
    // directly whatever their size.
    if (! isUserPlaylists (source) && file.getSize() > kLargeLibraryFileBytes)
    {
        // The captures by reference hold because runAndWait returns after the work has ended,
        // while loaded and source still exist.
        CLoadCacheThread thread (titleSwitch >= 1 ? "Loading Music Library..." : "", [this, &loaded, &source] (LibraryWorkRunner& runner) {
            // The runner takes a proportion and the manager a percentage: 0.02 here and 2.0 below
            // are the same position.
            runner.setProgress (0.02);
            runner.setStatusMessage ("Reading...");
            setProgress (true, "Reading...", 2.0);
            loaded = readLibraryFile (source, &runner);
            runner.setProgress (0.05);
        });
        // Tells timerCallback that a load is running. On the message thread runAndWait keeps
        // dispatching messages, so the timer can fire during the load.
        m_loadThread = &thread;
        ++m_loadThreadRuns;
        thread.runAndWait();
        // The pointer refers to a local object and must be cleared before the block ends and
        // destroys it.
        m_loadThread = nullptr;
        setProgress (true, "Loading Music Library...", 50.0);
        writeLine ("Loading Music Library completed.\n");
    }
    else
    {
        loaded = readLibraryFile (source, nullptr);
    }

    // The parsed file (several times the tree's size) is freed, and its pages
    // given back to the system, off the load's path.
    if (loaded.document != nullptr && file.getSize() > kLargeLibraryFileBytes)
    {
        waitForLoadMemoryRelease();
        // The lambda owns the document, and is mutable so that it can release it. The release must
        // come before malloc_trim, which can give back only memory already freed.
        m_loadMemoryRelease = std::thread ([document = std::move (loaded.document)]() mutable {
            document.reset();
            malloc_trim (0);
        });
    }

    // Frees the document of a smaller file here, before the tree is installed; after the move
    // above the pointer is already null.
    loaded.document.reset();

    switch (loaded.outcome)
    {
        case LoadedLibrary::Outcome::missing:
            setStatusText ({});
            return true;

        case LoadedLibrary::Outcome::failed:
        {
            const auto message = "Orvane: the library file could not be loaded: " + getLastLoadError() + "\n";
            std::fputs (message.toRawUTF8(), stderr);
            setStatusText ({});
            return false;
        }

        case LoadedLibrary::Outcome::otherVersion:
            // A file of another version is not read; the trees it would replace go.
            if (source == "tidal")
                deleteTidalCollections();
            else if (! isUserPlaylists (source))
                deleteLocalCollections();

            setStatusText ({});
            return true;

        case LoadedLibrary::Outcome::read:
            // Reached only for a file read to its end, so the old tree is replaced by a complete
            // one.
            installLoadedLibrary (source, loaded);
            setStatusText ({});
            return true;
    }

    return false;
}

//==============================================================================
std::string OFPPlaylistManager::buildDocument (const std::function<void (std::string&)>& body)
{
    // The root name and the version must match what readLibraryFile tests. Change either on one
    // side alone and saved files are no longer loaded.
    std::string document = "<?xml version=\"1.0\"?><OFPPlaylistManager><XmlVersion>2</XmlVersion>";
    // Runs at once on the calling thread; a body that walks the tree relies on its caller holding
    // the library lock.
    body (document);
    document += "</OFPPlaylistManager>";
    return document;
}

bool OFPPlaylistManager::saveLocalLibrary()
{
    std::string document;
    bool cancelled = false;
    // The tracks' texts (most of the file) are made on every core as the file
    // is written, and placed in the tree's text where they belong: the tree is
    // held until the last of them is made, not while the file becomes durable.
    PreparedTrackTexts texts;
    // An optional, so that the writer's callback can release the lock before this function
    // returns.
    std::optional<juce::ScopedLock> held (std::in_place, m_libraryLock);
    // Declared after the lock, so on a cancelled save it is destroyed first and the flag is
    // settled while the lock is still held.
    DirtyWhileWriting dirty (m_localChanged);

    // A save cut short writes nothing: a shortened file would lose the rest.
    const auto shouldStop = [this] { return m_cancel.load() || currentThreadAsksToStop(); };

    // The tree's text is made as large as the last one at once: grown step by
    // step, its tens of megabytes would be copied again at each step.
    static std::atomic<size_t> lastDocumentBytes { 0 };

    document = buildDocument ([this, &cancelled, &texts, &shouldStop] (std::string& out) {
        // Leaves a sixteenth of room for growth: after a text of 64 MB, 68 MB are reserved. On the
        // first save the last size is 0 and nothing is reserved.
        out.reserve (lastDocumentBytes.load() + lastDocumentBytes.load() / 16);

        for (auto& collection : m_collections)
        {
            if (shouldStop())
            {
                cancelled = true;
                return;
            }

            if (isStoredInLocalFile (collection->m_playlistId))
                collection->appendXml (out, &texts);
        }
    });

    // The file on disk is untouched, and with written still false a dirty library stays dirty.
    if (cancelled)
        return false;

    lastDocumentBytes = document.size();

    // The parts are made from document and texts while the file is written, so both must outlive
    // this call. The callback that resets held ends the tree's lock; stopping is still possible
    // after it.
    dirty.written = LibraryTextFile::writeUtf16 (
        getLibraryFile ("local"), texts.numParts(), [&] (size_t i) { return texts.estimatedSizeOf (document, i); },
        [&] (size_t i, std::string& out) { texts.appendPart (document, i, out); }, [&held] { held.reset(); }, shouldStop);
    return dirty.written;
}

bool OFPPlaylistManager::saveTidalLibrary()
{
    std::string document;

    {
        const juce::ScopedLock sl (m_libraryLock);
        // Cleared under the lock before the text is made: an edit that sets it during the write is
        // then kept for the next save. Clearing it after the write would lose that edit.
        m_tidalChanged = false;

        document = buildDocument ([this] (std::string& out) {
            for (auto& collection : m_collections)
                if (isTidalKind (collection->m_playlistId))
                    collection->appendXml (out);
        });
    }

    const auto written = LibraryTextFile::writeUtf16 (getLibraryFile ("tidal"), document, currentThreadAsksToStop);

    if (! written)
        m_tidalChanged = true;

    // The artwork index is saved even if the library file was not; the return value speaks for the
    // library file alone.
    saveArtworkIndex ("tidal");
    setProgress (false, "Complete", 100.0);
    sendChangeMessage();
    return written;
}

bool OFPPlaylistManager::saveUserPlaylists()
{
    std::string document;

    // Declared outside the block because it starts under the lock and must last until the write,
    // made without the lock, has ended.
    std::optional<DirtyWhileWriting> dirty;

    {
        const juce::ScopedLock sl (m_libraryLock);
        dirty.emplace (m_userPlaylistsChanged);
        auto* music = findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
        // Creates the node if there is none, so the file holds the one collection that
        // installLoadedLibrary takes from it, even with no playlists.
        auto* playlists = findOrCreateCollection (music, "Local Playlists", kKindLocalPlaylists);
        document = buildDocument ([playlists] (std::string& out) { playlists->appendXml (out); });
    }

    dirty->written = LibraryTextFile::writeUtf16 (getLibraryFile ("UserPlaylists"), document, currentThreadAsksToStop);
    return dirty->written;
}

void OFPPlaylistManager::deleteLocalLibraryFile() { getLibraryFile ("local").deleteFile(); }
void OFPPlaylistManager::deleteTidalLibraryFile() { getLibraryFile ("tidal").deleteFile(); }

bool OFPPlaylistManager::saveArtworkIndex (const juce::String& set)
{
    // False as well when there is no artwork manager.
    return m_artworkManager != nullptr && m_artworkManager->saveArtworkIndex (set);
}

//==============================================================================
bool OFPPlaylistManager::saveLibrary (const juce::String& what, bool inBackground)
{
    // A cancel request left from earlier would stop the local save before its first collection.
    m_cancel = false;

    if (inBackground)
    {
        startBackgroundSave (what.isEmpty() ? juce::String ("all") : what);
        // True says that the save was started, not that the files were written; the dirty flags
        // tell that.
        return true;
    }

    // Two saves of the same files must not overlap.
    waitForBackgroundSave();
    saveForQuit ([] (double, const juce::String&) {});
    return true;
}

// "tidal" alone gets its own worker and returns without waiting. "local" and "all" share the other
// worker, which saves whatever is dirty when it starts, Tidal included, even if only "local" was
// asked for. Another word matches neither and starts nothing.
void OFPPlaylistManager::startBackgroundSave (const juce::String& what)
{
    const auto tidal = what.equalsIgnoreCase ("tidal") || what.equalsIgnoreCase ("all");
    const auto local = what.equalsIgnoreCase ("local") || what.equalsIgnoreCase ("all");

    if (tidal && ! local)
    {
        const juce::ScopedLock sl (m_workerLock);

        // One Tidal worker at a time: while the pointer is set, a new request is dropped and
        // m_tidalChanged stays set for a later one.
        if (m_tidalSave != nullptr || ! m_tidalChanged.load())
            return;

        writeLine ("Saving Data...\n");
        setStatusText ("Saving Data...");
        m_tidalSave = std::make_unique<CSaveCacheThreadTidal> (*this);
        m_tidalSave->startThread();
        return;
    }

    // A running save is waited for (outside the worker lock, which its end needs).
    waitForBackgroundSave();

    if ((local && (m_localChanged.load() != 0 || m_userPlaylistsChanged.load() != 0)) || (tidal && m_tidalChanged.load()))
    {
        const juce::ScopedLock sl (m_workerLock);

        // Tested again under the lock, since another thread may have started a save after the wait
        // above.
        if (m_backgroundSave != nullptr)
            return;

        writeLine ("Save Library...\n");
        setStatusText ("Save Library...");
        m_backgroundSave = std::make_unique<CSaveCacheThread2> (*this);
        m_backgroundSave->startThread();
    }
}

// Must not be called from the save thread, which would wait for its own end, nor with the library
// lock held, which that thread needs to make its texts.
void OFPPlaylistManager::waitForBackgroundSave()
{
    std::unique_ptr<CSaveCacheThread2> previous;

    {
        const juce::ScopedLock sl (m_workerLock);
        // Taking the pointer under the lock makes this call the worker's sole owner, so the long
        // wait needs no lock.
        previous = std::move (m_backgroundSave);
    }

    if (previous != nullptr)
    {
        while (previous->isThreadRunning())
            juce::Thread::sleep (20);

        previous.reset();
        m_scanSaving = false;
    }
}

void OFPPlaylistManager::enableSaveAfterChanges()
{
    m_saveAfterChanges = true;
    // The timer repeats: each tick looks for changes, and a tick that is turned away by a running
    // scan, load or save is made up for by a later one.
    startTimer (kSaveAfterChangeMs);
}

void OFPPlaylistManager::disableSaveAfterChanges()
{
    m_saveAfterChanges = false;
    stopTimer();
}

void OFPPlaylistManager::timerCallback()
{
    // A scan saves when it ends; the save at quit writes everything itself; a
    // load of everything from Tidal is not saved under until it has ended.
    if (! m_saveAfterChanges.load() || m_scanning.load() || m_loadThread.load() != nullptr || isLoadingAllFromTidal())
        return;

    // Compared with kSaveChanged and not with 0: a file being written reads kSaveWriting and needs
    // no second save. Tidal changes alone do not start a save here.
    if (m_localChanged.load() != kSaveChanged && m_userPlaylistsChanged.load() != kSaveChanged)
        return;

    {
        // The running save's end is handled first; its change message will come.
        const juce::ScopedLock sl (m_workerLock);

        // Without this test startBackgroundSave would wait for the running worker and hold up the
        // message thread.
        if (m_backgroundSave != nullptr)
            return;
    }

    saveLibrary ("local", true);
}

bool OFPPlaylistManager::saveWithProgress (bool showWindow)
{
    // This is the last save of the run: nothing starts another behind it.
    disableSaveAfterChanges();

    CSaveCacheThread thread (showWindow, [this] (LibraryWorkRunner& runner) {
        saveForQuit ([&runner] (double percent, const juce::String& message) {
            // The steps are percentages and the runner wants a proportion: 25.0 becomes 0.25.
            runner.setProgress (percent / 100.0);
            runner.setStatusMessage (message);
        });
    });
    thread.runAndWait();
    return true;
}

// Writes on the calling thread and reports each stage through step, in percent from 5 to 100. The
// Tidal file and the user playlists are written whether or not they changed, the local library
// only if it is dirty.
void OFPPlaylistManager::saveForQuit (const std::function<void (double, const juce::String&)>& step)
{
    {
        const juce::ScopedLock sl (m_libraryLock);

        // Nothing in memory: writing would only empty the stored files.
        if (m_collections.empty())
        {
            // The flags are cleared too, so that no later save is started for an empty tree.
            m_localChanged = 0;
            m_userPlaylistsChanged = 0;
            m_tidalChanged = false;
            return;
        }
    }

    setProgress (true, {}, 0.0);
    setStatusText ("Saving Data...");

    step (5.0, "Saving Music Library...");
    setStatusText ("Saving Music Library...");

    step (10.0, "Saving TIDAL...");
    setStatusText ("Saving TIDAL...");
    saveTidalLibrary();

    step (20.0, "Save Local Playlists");
    setStatusText ("Saving Local Playlists");
    saveUserPlaylists();

    if (m_localChanged.load() != 0)
    {
        step (25.0, "Save Local Music");
        setStatusText ("Save Local Music");
        saveLocalLibrary();
    }

    step (85.0, "Saving Artwork...");
    setStatusText ("Saving Artwork");
    saveArtworkIndex ("local");

    setProgress (false, "Complete", 100.0);
    step (100.0, "Save Complete");
}

//==============================================================================
void OFPPlaylistManager::clearLibrary (const juce::String& source, bool reinitialise)
{
    // The marker goes for either source, before anything else is cleared.
    getTidalArchiveMarker().deleteFile();

    if (source == "local")
    {
        {
            const juce::ScopedLock sl (m_libraryLock);
            auto* music = findOrCreateCollection (nullptr, "Local Music", kKindLocalMusic);
            auto* playlists = findOrCreateCollection (music, "Local Playlists", kKindLocalPlaylists);

            // Only these two lists are taken out; the user's other playlists stay and are written
            // to their own file below. A list that does not exist is passed over.
            for (auto kind : { kKindRecentlyAdded, kKindRecentlyPlayed })
                if (auto* list = playlists->findTrackListByKind (kind))
                    playlists->removeItem (list);
        }

        m_playlistsChanged = true;
        // Must come before the shutdown: the load at the end of this branch brings the playlists
        // back from this file.
        saveUserPlaylists();
        shutdown ("local", false);
        setStatusText ("Clear Artwork");
        deleteLocalLibraryFile();

        if (m_artworkManager != nullptr)
            m_artworkManager->clearArtworkSet ("local");

        // Installs the playlists saved above under "Local Music", which is created if the shutdown
        // left none.
        loadLibrary ("UserPlaylists", -1);
    }
    else if (source == "tidal")
    {
        shutdown ("tidal", false);
        deleteTidalLibraryFile();

        if (m_artworkManager != nullptr)
            m_artworkManager->clearArtworkSet ("tidal");

        setTidalProgress (false, "Complete", 100.0);
    }

    // The player's list is dropped if its current index lies within it: index 3 of 10 tracks does,
    // index 0 of an empty list does not. This is done for both sources.
    if (m_filePlayer != nullptr)
        if (juce::isPositiveAndBelow ((int) m_filePlayer->getParam (kFpCurrentFile), m_filePlayer->getPlayList().getNumTracks()))
            m_filePlayer->setPlaylist (nullptr, false);

    if (reinitialise)
        initialise();

    setProgress (false, "Complete", 100.0);
}

void OFPPlaylistManager::deleteTidalCollections()
{
    const juce::ScopedLock sl (m_libraryLock);
    CPlaylistItem::noteContentChange();
    // Erasing destroys the collections with all their children while the lock is held, so pointers
    // into them must not be used afterwards.
    m_collections.erase (std::remove_if (m_collections.begin(), m_collections.end(),
                                         [] (auto& c) { return c->m_playlistId == kKindTidal; }),
                         m_collections.end());
}

void OFPPlaylistManager::deleteLocalCollections()
{
    const juce::ScopedLock sl (m_libraryLock);
    CPlaylistItem::noteContentChange();
    m_collections.erase (std::remove_if (m_collections.begin(), m_collections.end(),
                                         [] (auto& c) { return c->m_playlistId == kKindLocalMusic; }),
                         m_collections.end());
}

void OFPPlaylistManager::deleteAllCollections()
{
    const juce::ScopedLock sl (m_libraryLock);
    CPlaylistItem::noteContentChange();

    while (! m_collections.empty())
        m_collections.pop_back();
}

//==============================================================================
class LibraryWorkRunner::Window : public juce::ThreadWithProgressWindow
{
public:
    // The -1 is the time allowed after a cancel: the window waits for the work to end, however
    // long it takes, and does not kill the thread.
    Window (const juce::String& title, LibraryWorkRunner& owner, bool canCancel)
        : juce::ThreadWithProgressWindow (title, true, canCancel, -1), m_owner (owner)
    {
    }

    // The work runs on the window's own thread; the runner's thread is not started in this case.
    void run() override { m_owner.run(); }

private:
    LibraryWorkRunner& m_owner;
};

LibraryWorkRunner::LibraryWorkRunner (const juce::String& threadName, const juce::String& windowTitle, bool showWindow, Work work, bool canCancel)
    : juce::Thread (threadName), m_windowTitle (windowTitle), m_showWindow (showWindow), m_canCancel (canCancel), m_work (std::move (work))
{
}

LibraryWorkRunner::~LibraryWorkRunner()
{
    // Asks the thread to stop and waits without a limit, so the work has ended before m_work is
    // destroyed.
    stopThread (-1);
}

// Returns when the work has ended, whichever way it ran, so callers may let the work refer to
// their local variables.
void LibraryWorkRunner::runAndWait()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const auto onMessageThread = messageManager != nullptr && messageManager->isThisTheMessageThread();

    // Windows belong to the running program; without it (tools, tests) or
    // without a display the work runs plainly.
    if (m_showWindow && onMessageThread && juce::JUCEApplicationBase::getInstance() != nullptr
        && ! juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        Window window (m_windowTitle, *this, m_canCancel);
        // Published before the thread starts, so that the work's first progress reaches the
        // window, and cleared below before the window is destroyed.
        m_window = &window;
        window.runThread();
        m_window = nullptr;
        return;
    }

    startThread();

    while (isThreadRunning())
    {
        if (onMessageThread)
            messageManager->runDispatchLoopUntil (10);
        else
            juce::Thread::sleep (10);
    }
}

void LibraryWorkRunner::run()
{
    if (m_work)
        m_work (*this);
}

void LibraryWorkRunner::setProgress (double proportion)
{
    // Without a window the call does nothing, so the work can report progress however it is run.
    if (auto* window = m_window.load())
        window->setProgress (proportion);
}

void LibraryWorkRunner::setStatusMessage (const juce::String& message)
{
    if (auto* window = m_window.load())
        window->setStatusMessage (message);
}

CSaveCacheThread2::CSaveCacheThread2 (OFPPlaylistManager& manager)
    : juce::Thread ("Saving Data"), m_manager (manager)
{
}

CSaveCacheThread2::~CSaveCacheThread2()
{
    // Waits without a limit: a save in progress sees the stop request and ends by itself instead
    // of being killed during a write.
    stopThread (-1);
}

void CSaveCacheThread2::run()
{
    m_manager.setProgress (true, "Saving Library...", 0.0);
    // The three flags are read once, before any file is written: a file that becomes dirty after
    // this point is left for the next save.
    const auto tidal = m_manager.m_tidalChanged.load();
    const auto user = m_manager.m_userPlaylistsChanged.load() != 0;
    const auto local = m_manager.m_localChanged.load() != 0;

    m_manager.countLibraryItems();
    LibrarySaveProgress::getInstance().start (m_manager.getItemTotal());

    // A stop request is tested before each file. Those not yet begun are skipped and keep their
    // dirty flags.
    if (tidal && ! threadShouldExit())
    {
        m_manager.setStage ("Saving TIDAL...");
        m_manager.saveTidalLibrary();
    }

    if (user && ! threadShouldExit())
    {
        m_manager.setStage ("Saving User Playlists...");
        m_manager.saveUserPlaylists();
    }

    if (local && ! threadShouldExit())
    {
        m_manager.setStage ("Saving Playlists...");
        m_manager.saveLocalLibrary();
    }

    m_manager.setStatusText ("Saving Artwork...");
    m_manager.saveArtworkIndex ("local");
    m_manager.setStatusText ({});
    m_manager.setProgress (false, "Complete", 100.0);
    // Comes last, when the files and the progress are done with; nothing after it uses the
    // manager.
    m_manager.postWorkerFinished (this);
}

CSaveCacheThreadTidal::CSaveCacheThreadTidal (OFPPlaylistManager& manager)
    : juce::Thread ("Saving Data"), m_manager (manager)
{
}

CSaveCacheThreadTidal::~CSaveCacheThreadTidal()
{
    stopThread (-1);
}

void CSaveCacheThreadTidal::run()
{
    m_manager.setStatusText ("Saving TIDAL...");

    // Tested again because another save may have written the Tidal file since this worker was
    // started.
    if (m_manager.m_tidalChanged.load())
        m_manager.saveTidalLibrary();

    m_manager.setProgress (false, "Complete", 100.0);
    m_manager.postWorkerFinished (this);
}
