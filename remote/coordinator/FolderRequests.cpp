// Where the library lives and what goes into it: the library folder, adding a
// folder or file chosen in the player's own chooser, and the scans of the
// library folder with their progress. The web interface cannot open the
// system's choosers, so a request hands the chooser to the message thread and
// waits for the user's answer.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/OFPPlaylistManager.h"
#include "platform/FileChoosers.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/MessageThreadCall.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/ScanReport.h"
#include "remote/coordinator/SortedJson.h"
#include "services/downloads/CDownloadManager.h"
#include "remote/coordinator/RequestCodes.h"

#include <memory>

namespace
{
constexpr const char* kStoppedForScan =
    "Playback stopped while your music folder is read into the library. Press Play to go on once the scan has ended.";
} // namespace

namespace
{

// What a request asks of a chooser and what the user answered. Shared between the
// requesting thread and the message thread, so an answer that comes after the
// request stopped waiting still has somewhere to go.
struct ChooserRequest
{
    juce::String initialLocation;
    juce::String result;
    juce::String title;
    juce::String filePattern;
    bool chosen = false;

    enum State
    {
        waiting,
        answered,
        abandoned
    };

    std::atomic<int> state { waiting };
    juce::WaitableEvent answerArrived;
    // Runs on the message thread with an answer that nobody waits for any more.
    std::function<void (const ChooserRequest&)> lateAnswer;
};

using SharedChooserRequest = std::shared_ptr<ChooserRequest>;

void showChooser (const SharedChooserRequest& request, FileChoosers::Pick pick)
{
    FileChoosers::Request shown;
    shown.title = request->title;
    shown.filePattern = request->filePattern;
    shown.pick = pick;

    if (juce::File::isAbsolutePath (request->initialLocation))
        shown.initialLocation = juce::File (request->initialLocation);

    FileChoosers::show (shown, [request] (const juce::String& chosen) {
        request->chosen = chosen.isNotEmpty();
        request->result = request->chosen ? chosen : request->initialLocation;

        auto expected = (int) ChooserRequest::waiting;

        if (request->state.compare_exchange_strong (expected, ChooserRequest::answered))
            request->answerArrived.signal();
        else if (request->lateAnswer)
            request->lateAnswer (*request);
    });
}

// The message-thread steps.
void showDownloadFolderChooser (const SharedChooserRequest& request)
{
    showChooser (request, FileChoosers::Pick::folder);
}

void showArtworkFileChooser (const SharedChooserRequest& request)
{
    request->title = "Local File Location";
    showChooser (request, FileChoosers::Pick::file);
}

void showAddToLibraryChooser (const SharedChooserRequest& request)
{
    request->initialLocation = CAppSettings::getInstance()->getUserLocalLibraryLocation();
    showChooser (request, FileChoosers::Pick::fileOrFolder);
}

juce::String libraryLocationReply()
{
    SortedJsonObject reply;
    reply.set ("localDownloadLocation", CAppSettings::getInstance()->getUserLocalLibraryLocation());
    return juce::JSON::toString (reply.toVar(), true);
}
} // namespace

//==============================================================================
// Runs a chooser step on the message thread and waits for the answer, at most
// kChooserWaitMs and never past the coordinator's close. True when the request
// holds the user's answer; otherwise a later answer goes to its lateAnswer.
static bool waitForChooser (const SharedChooserRequest& request, void (*step) (const SharedChooserRequest&),
                            const std::atomic<bool>& closing, int waitMs)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    // On the message thread nobody can wait: the answer is handled when it comes.
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        request->state = ChooserRequest::abandoned;
        step (request);
        return false;
    }

    if (! callOnMessageThreadAndWait ([request, step] { step (request); }, OrvaneRemoteManager::kMessageThreadWaitMs, &closing))
    {
        // The message thread is busy (a loaded machine, the library being read):
        // the request stops waiting, but a request whose answer is wanted later
        // still shows its chooser once the message thread comes to it, as the
        // menu command's does, so that the user's addition is not lost.
        request->state = ChooserRequest::abandoned;

        if (request->lateAnswer && ! closing.load())
            juce::MessageManager::callAsync ([request, step] { step (request); });

        return false;
    }

    constexpr int sliceMs = 50;

    for (int waited = 0; waited < waitMs && ! closing.load(); waited += sliceMs)
        if (request->answerArrived.wait (sliceMs))
            return true;

    auto expected = (int) ChooserRequest::waiting;
    return ! request->state.compare_exchange_strong (expected, ChooserRequest::abandoned);
}

void OrvaneRemoteManager::replyLibraryLocation()
{
    if (auto server = getCoordinator())
        server->getLibraryService()->setLocalDownloadLocation (libraryLocationReply().toRawUTF8());
}

void OrvaneRemoteManager::stopFilePlayer (const char* why)
{
    auto* player = getFilePlayer();

    if (player == nullptr)
        return;

    const auto wasPlaying = readIntParam (player, kFpPlayState) == kPlayStatePlaying;
    player->stopAndWait();

    // The pages say why the music stopped (they show the state's error).
    if (wasPlaying && why != nullptr)
        if (auto server = getCoordinator())
        {
            PlaybackStateInfo state;
            state.error = why;
            server->getPlaybackService()->setPlaybackState (&state);
        }
}

void OrvaneRemoteManager::onGetLocalDownloadLocation (int& status)
{
    replyLibraryLocation();
    status = kStatusDone;
}

// The library folder is written to the settings file at once: the library's
// files are saved within a second of a scan, and a folder that a crash forgot
// would leave them pointing at the wrong place.
static void storeLibraryFolder (const juce::String& path)
{
    auto* settings = CAppSettings::getInstance();
    settings->setUserLocalLibraryLocation (path);
    settings->save();
}

bool OrvaneRemoteManager::onSelectLocalDownloadLocation (int& status)
{
    auto request = std::make_shared<ChooserRequest>();
    request->initialLocation = CAppSettings::getInstance()->getUserLocalLibraryLocation();
    request->title = "Select Music Library Location";
    // A folder chosen after the request stopped waiting is still stored.
    request->lateAnswer = [self = juce::WeakReference<OrvaneRemoteManager> (this)] (const ChooserRequest& answered) {
        if (! answered.chosen)
            return;
        storeLibraryFolder (answered.result);
        if (auto* manager = self.get(); manager != nullptr && manager->getDownloadManager() != nullptr)
            manager->getDownloadManager()->setDownloadFolder (answered.result);
    };

    const auto chosen = waitForChooser (request, showDownloadFolderChooser, closing, kChooserWaitMs) && request->chosen;

    if (chosen)
    {
        storeLibraryFolder (request->result);
        // Downloads follow the library folder; one that cannot be made keeps
        // the downloads where they were, while the setting stays as chosen.
        if (auto* downloads = getDownloadManager())
            downloads->setDownloadFolder (request->result);
    }

    replyLibraryLocation();
    status = kStatusDone;
    return chosen;
}

void OrvaneRemoteManager::chooseFolderToAdd (const juce::String&, int& status)
{
    // While the program starts, the library is read with the message thread
    // pumping: a chooser shown then would add beside a tree that the read
    // library replaces (or, read in one go, the chooser would not be shown in
    // time), so the addition would be lost. A request waits for the start-up,
    // within its bound, and otherwise fails so that the client asks again.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const auto onMessageThread = messageManager != nullptr && messageManager->isThisTheMessageThread();

    if (! onMessageThread && ! waitForStartup (false))
    {
        status = kStatusRefused;
        return;
    }

    status = kStatusDone;
    auto request = std::make_shared<ChooserRequest>();
    request->title = "Select Folder to Add";

    // An answer that nobody waits for (the menu command, or a request that gave
    // up) is added on the message thread, behind the library's own window.
    juce::WeakReference<OrvaneRemoteManager> self (this);
    request->lateAnswer = [self] (const ChooserRequest& answered) {
        if (auto* manager = self.get(); manager != nullptr && answered.chosen)
            manager->addChosenToLibrary (answered.result);
    };

    stopFilePlayer (kStoppedForScan);

    if (waitForChooser (request, showAddToLibraryChooser, closing, kChooserWaitMs) && request->chosen)
        addChosenToLibrary (request->result);
    else
        replyLibraryLocation();
}

void OrvaneRemoteManager::addChosenToLibrary (const juce::String& path)
{
    auto* library = host->getPlaylistManager();

    if (library == nullptr || ! juce::File::isAbsolutePath (path))
    {
        replyLibraryLocation();
        return;
    }

    const juce::File chosen (path);
    ++scansInProgress;

    if (chosen.isDirectory())
    {
        library->addFolderToLibrary (path);
        storeLibraryFolder (path);
    }
    else
    {
        juce::String lastTargetFolder;
        library->addFiles (path, lastTargetFolder, false, false);
        storeLibraryFolder (chosen.getParentDirectory().getFullPathName());
    }

    --scansInProgress;
    replyLibraryLocation();
}

//==============================================================================
void OrvaneRemoteManager::onScan (const juce::String& which, int& status)
{
    stopFilePlayer (kStoppedForScan);
    status = kStatusDone;

    auto* library = host->getPlaylistManager();

    // A Tidal scan loads every Tidal list in the background, given an account.
    if (which == "tidal")
    {
        if (library != nullptr && OFPPlaylistManager::hasTidalLogin())
            library->loadAllFromTidal();

        return;
    }

    // Refused (1) when the user cancelled the chooser or the file is no iTunes
    // library; the import runs on after the answer and reports its progress.
    if (which == "itunes")
    {
        if (library == nullptr || ! library->scanITunesLibrary())
            status = kStatusRefused;

        return;
    }

    if (! onSelectLocalDownloadLocation (status) || library == nullptr || library->isBusy())
    {
        status = kStatusRefused;
        return;
    }

    status = kStatusDone;
    auto* settings = CAppSettings::getInstance();
    juce::String lastTargetFolder;
    ++scansInProgress;
    library->scanFolder (settings->getUserLocalLibraryLocation(), lastTargetFolder, settings->getCreateDirectoryStructure(),
                         false, true, nullptr);
    --scansInProgress;
}

void OrvaneRemoteManager::onScanCancel (const juce::String& which, int& status)
{
    status = kStatusDone;
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return;

    // Stops what runs and clears nothing: a cancelled scan keeps every library.
    library->stopScans (which);
}

void OrvaneRemoteManager::onScanGetProgress (const juce::String& which, int& status)
{
    status = kStatusDone;
    auto* library = host->getPlaylistManager();

    if (library == nullptr)
        return;

    juce::String stage;
    const auto percent = library->updateScanProgress (stage);

    if (auto server = getCoordinator())
        server->getLibraryService()->setScanProgressReport ((float) percent, stage.toRawUTF8(),
                                                            juce::JSON::toString (which == "itunes" ? iTunesImportReport (*library)
                                                                                                      : localScanReport (*library),
                                                                                  true).toRawUTF8());
}

//==============================================================================
void addLocalScanCounts (OFPPlaylistManager& library, SortedJsonObject& heartbeat)
{
    int found = 0, rejected = 0;

    if (library.getLocalScanCounts (found, rejected))
        heartbeat.set ("localScanFilesFound", found).set ("localScanFilesRejected", rejected);
}

void addLibraryFolderState (SortedJsonObject& heartbeat)
{
    // A folder chosen once and gone now (a drive not connected); never chosen is not missing.
    const auto folder = CAppSettings::getInstance()->getUserLocalLibraryLocation();
    heartbeat.set ("libraryFolderMissing", juce::File::isAbsolutePath (folder) && ! juce::File (folder).isDirectory());
}

static juce::var scanReportJson (const OFPPlaylistManager::LocalScanReport& report)
{
    juce::Array<juce::var> notAdded;

    for (auto& file : report.notAdded)
        notAdded.add (SortedJsonObject().set ("file", file.path).set ("reason", file.reason).toVar());

    return SortedJsonObject()
        .set ("folder", report.folder)
        .set ("scanning", report.running)
        .set ("filesFound", report.found)
        .set ("added", report.added)
        .set ("alreadyInLibrary", report.alreadyInLibrary)
        .set ("notAdded", notAdded)
        .set ("interrupted", report.interrupted)
        .toVar();
}

juce::var localScanReport (const OFPPlaylistManager& library)
{
    OFPPlaylistManager::LocalScanReport report;
    return library.getLocalScanReport (report) ? scanReportJson (report) : juce::var();
}

juce::var iTunesImportReport (const OFPPlaylistManager& library)
{
    OFPPlaylistManager::LocalScanReport report;
    return library.getITunesImportReport (report) ? scanReportJson (report) : juce::var();
}

//==============================================================================
// A list's cover image: where it is, and a file the user picks for it. The
// picked file is only reported; the page decides what to do with it.
static juce::String coverImageOf (OFPPlaylistManager* library, const juce::String& listId, bool& found)
{
    found = false;

    if (library == nullptr || listId.isEmpty())
        return {};

    const juce::ScopedLock lock (library->getLibraryLock());
    auto* list = library->findTrackListById (listId);
    found = list != nullptr;
    return found ? list->getLocalThumbImageFile() : juce::String();
}

static void replyArtworkLocation (const std::shared_ptr<IOrvaneRemoteCoordinator>& server, const char* member,
                                  const juce::String& path)
{
    if (server != nullptr)
    {
        SortedJsonObject reply;
        reply.set (member, path);
        server->getLibraryService()->setLocalArtworkLocation (juce::JSON::toString (reply.toVar(), true).toRawUTF8());
    }
}

void OrvaneRemoteManager::onGetLocalArtworkLocation (const juce::String& listId, int& status)
{
    bool found = false;
    const auto path = coverImageOf (host->getPlaylistManager(), listId, found);
    replyArtworkLocation (getCoordinator(), "localArtworkLocation", path);
    status = kStatusDone;
}

void OrvaneRemoteManager::onSelectLocalArtworkLocation (const juce::String& listId, int&)
{
    bool found = false;
    auto path = coverImageOf (host->getPlaylistManager(), listId, found);

    if (found)
    {
        auto request = std::make_shared<ChooserRequest>();
        request->initialLocation = path;
        request->filePattern = "*";

        if (waitForChooser (request, showArtworkFileChooser, closing, kChooserWaitMs) && request->chosen
            && request->result.isNotEmpty())
            path = request->result;
    }

    replyArtworkLocation (getCoordinator(), "artworkLocation", path);
}
