// The playlist manager's side of the iTunes import: asking for the library file,
// refusing a file that is no iTunes library before anything changes, preparing
// the imported tree and running the importer in the background.
#include "library/OFPPlaylistManager.h"

#include "app/CAppSettings.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/COFPTrackScannerITunes2.h"
#include "platform/FileChoosers.h"
#include "services/ServiceStop.h"

#include <cstdio>

namespace
{
constexpr const char* kChooserTitle = "Choose iTunes Music Library.xml (enabled in iTunes Advanced preferences)";
constexpr const char* kLibraryFileName = "iTunes Music Library.xml";
// How long a request thread waits for the user to choose the file.
constexpr int kChooserWaitMs = 10 * 60 * 1000;

juce::File libraryFileOf (const juce::String& chosen)
{
    const juce::File file (chosen);
    return file.isDirectory() ? file.getChildFile (kLibraryFileName) : file;
}

FileChoosers::Request libraryFileChooser()
{
    FileChoosers::Request request;
    request.title = kChooserTitle;
    request.filePattern = "*.xml";
    request.pick = FileChoosers::Pick::file;

    const auto start = CAppSettings::getInstance()->getITunesPath();

    if (juce::File::isAbsolutePath (start))
        request.initialLocation = juce::File (start);

    return request;
}
} // namespace

bool OFPPlaylistManager::showITunesList()
{
    CTrackList* shown = nullptr;
    {
        const juce::ScopedLock sl (m_libraryLock);

        for (auto& collection : m_collections)
            for (auto& list : collection->getTrackLists())
                if (list->getName().containsIgnoreCase ("iTunes"))
                {
                    shown = list.get();
                    break;
                }
    }

    if (shown == nullptr)
        return false;

    showTrackList (shown);
    return true;
}

bool OFPPlaylistManager::chooseITunesLibraryFile (juce::File& chosen)
{
    // This thread waits for the user's answer on the message thread.
    struct Answer
    {
        juce::String chosen;
        juce::WaitableEvent arrived;
    };

    auto answer = std::make_shared<Answer>();
    juce::MessageManager::callAsync ([answer] {
        FileChoosers::show (libraryFileChooser(), [answer] (const juce::String& path) {
            answer->chosen = path;
            answer->arrived.signal();
        });
    });

    // A request thread stops waiting when the program quits (its stop mark).
    constexpr int sliceMs = 50;
    bool arrived = false;

    for (int waited = 0; ! arrived && waited < kChooserWaitMs && ! ServiceStop::requested(); waited += sliceMs)
        arrived = answer->arrived.wait (sliceMs);

    if (! arrived || answer->chosen.isEmpty())
        return false;

    CAppSettings::getInstance()->setITunesPath (answer->chosen);
    chosen = libraryFileOf (answer->chosen);
    return true;
}

void OFPPlaylistManager::chooseITunesLibraryFile (std::function<void (const juce::File&)> onChosen)
{
    // The message loop never waits for the user: the caller hears of the choice.
    FileChoosers::show (libraryFileChooser(), [onChosen = std::move (onChosen)] (const juce::String& path) {
        if (path.isEmpty())
            return;

        CAppSettings::getInstance()->setITunesPath (path);
        onChosen (libraryFileOf (path));
    });
}

bool OFPPlaylistManager::scanITunesLibrary()
{
    if (m_filePlayer != nullptr)
        m_filePlayer->stopAndWait();

    stopITunesImport();

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    // On the message thread the import follows the answer.
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        juce::WeakReference<OFPPlaylistManager> self (this);
        chooseITunesLibraryFile ([self] (const juce::File& file) {
            if (auto* manager = self.get())
                manager->importITunesLibrary (file);
        });
        return true;
    }

    juce::File file;
    return chooseITunesLibraryFile (file) && importITunesLibrary (file);
}

bool OFPPlaylistManager::importITunesLibrary (const juce::File& file)
{
    stopITunesImport();

    // The whole file is read and checked first: a file that is no iTunes
    // library changes nothing.
    auto importer = std::make_unique<COFPTrackScannerITunes2> (*this, "Scanning iTunes...", ++m_iTunesGeneration);
    juce::String error;

    if (! importer->loadLibraryXml (file, error))
    {
        LocalScanReport refused;
        refused.folder = file.getFullPathName();
        refused.notAdded.push_back ({ file.getFullPathName(), error });
        setITunesImportReport (refused);
        std::fprintf (stderr, "iTunes import: %s\n", error.toRawUTF8());
        setProgress (false, error, 0.0);
        setStatusText (error);
        return false;
    }

    {
        // The imported tree: its list is emptied, or made.
        const juce::ScopedLock sl (m_libraryLock);
        OFPPlaylistCollection* iTunes = nullptr;
        bool listCleared = false;

        for (auto& collection : m_collections)
        {
            if (! collection->Name.containsIgnoreCase ("iTunes"))
                continue;

            iTunes = collection.get();

            for (auto& list : collection->getTrackLists())
                if (list->getName().containsIgnoreCase ("iTunes"))
                {
                    list->deleteAllTracks();
                    listCleared = true;
                    break;
                }
        }

        if (iTunes == nullptr)
        {
            m_collections.push_back (std::make_unique<OFPPlaylistCollection> (this));
            iTunes = m_collections.back().get();
            iTunes->Name = "iTunes";
            iTunes->m_playlistId = kKindITunes;
        }

        if (! listCleared)
            createTrackList (iTunes, "iTunes", kKindITunes);
    }

    std::fputs ("Scanning iTunes...\n", stderr);
    setProgress (true, "Scanning iTunes...", 1.0);
    setStatusText ("Scanning iTunes...");

    CKavelError startError;
    const juce::ScopedLock sl (m_workerLock);
    m_iTunesScanner = std::move (importer);
    m_iTunesScanner->startScan ({}, startError);
    return true;
}

bool OFPPlaylistManager::getITunesImportReport (LocalScanReport& report) const
{
    const juce::ScopedLock sl (m_textLock);
    report = m_iTunesReport.value_or (LocalScanReport {});
    return m_iTunesReport.has_value();
}

void OFPPlaylistManager::setITunesImportReport (const LocalScanReport& report)
{
    const juce::ScopedLock sl (m_textLock);
    m_iTunesReport = report;
}

void OFPPlaylistManager::stopITunesImport()
{
    std::unique_ptr<COFPTrackScannerITunes2> importer;

    {
        const juce::ScopedLock sl (m_workerLock);
        importer = std::move (m_iTunesScanner);
    }

    if (importer != nullptr)
        importer->stopThread (-1);
}

bool OFPPlaylistManager::isITunesImportRunning()
{
    const juce::ScopedLock sl (m_workerLock);
    return m_iTunesScanner != nullptr && m_iTunesScanner->isThreadRunning();
}

void OFPPlaylistManager::postITunesImportFinished (int generation)
{
    juce::WeakReference<OFPPlaylistManager> self (this);

    juce::MessageManager::callAsync ([self, generation] {
        if (auto* manager = self.get())
            manager->finishITunesImport (generation);
    });
}

void OFPPlaylistManager::finishITunesImport (int generation)
{
    // A later import has taken the place of the one that reported.
    if (generation != m_iTunesGeneration.load())
        return;

    stopITunesImport();
    m_localChanged = 1;
    m_userPlaylistsChanged = 1;
    m_freePagesAfterSave = true;

    // A load of everything from Tidal is filling the tree: the import is saved
    // once that run has ended (the save-after-change timer waits for it too).
    if (isLoadingAllFromTidal())
        return;

    saveLibrary ("local", true);
    sendChangeMessage();
}
