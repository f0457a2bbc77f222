// The application object's start-up, quit and shutdown sequences.
#include "app/OrvaneForLyvoApplication.h"

#include "app/AppState.h"
#include "app/CAppSettings.h"
#include "audio/AudioFormatList.h"
#include "engine/FilterGraph.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/InternalPluginFormats.h"
#include "platform/Allocator.h"
#include "platform/DisplayLoss.h"
#include "platform/FileChoosers.h"
#include "platform/Prompts.h"
#include "platform/QuitSignal.h"
#include "platform/WebViewThread.h"
#include "processors/EQPresets.h"
#include "processors/KavelLookAndFeel.h"
#include "app/ApplicationCoordinatorHost.h"
#include "remote/OrvaneRemoteManager.h"
#include "remote/OrvaneRestService.h"
#include "remote/OrvaneServices.h"
#include "ui/OFLMainComponent.h"
#include "ui/OFLMainWindow.h"

#include <cstdio>

namespace
{
// The REST server as the remote coordinator drives it; none while the server
// object does not offer the coordinator interface.
template <typename Server>
std::shared_ptr<IOrvaneRemoteCoordinator> remoteServer (std::shared_ptr<Server> server)
{
    if constexpr (std::is_base_of_v<IOrvaneRemoteCoordinator, Server>)
        return server;
    else
        return {};
}

std::atomic<bool> g_startupSkipped { false };

// The folder of a local scan that a quit cut short, kept until the next start
// has told the user.
constexpr const char* kInterruptedScanKey = "interruptedScanFolder";
// The same folder, kept from that start on until a scan of it ends whole: the
// Library folders page says it is incomplete for as long.
constexpr const char* kUnfinishedScanKey = "unfinishedScanFolder";

constexpr int kInvokePollMs = 20;

void writeDiagnostic (const char* text)
{
    std::fputs (text, stderr);
    std::fflush (stderr);
}

juce::File lockFile()
{
    return getSettingsFile().getSiblingFile ("juceAppLock_Orvane Vell");
}

juce::File executableFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

bool libraryFolderExists (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).isDirectory();
}

// A command posted from another thread: the message thread runs it only if the
// caller has not given up first.
struct PendingCommand
{
    enum State
    {
        waiting,
        taken,
        abandoned
    };

    std::atomic<int> state { waiting };
    juce::WaitableEvent done;
};
} // namespace

OrvaneForLyvoApplication::OrvaneForLyvoApplication() : m_instanceGuard (lockFile())
{
    AppState::setQuitting (false);
    g_startupSkipped = false;
    CAppSettings::getInstance()->setUseElectron (0);
}

OrvaneForLyvoApplication::~OrvaneForLyvoApplication()
{
    cancelPendingUpdate();
    stopTimer();
    QuitSignal::remove();

    if (m_mainWindow != nullptr)
        m_playlistManager.removeChangeListener (m_mainWindow.get());

    m_remoteManager.reset();
    setMainWindow (nullptr);
    m_instanceGuard.release();
}

//==============================================================================
void OrvaneForLyvoApplication::initialise (const juce::String& commandLine)
{
    Allocator::giveBackFreedMemory();
    const auto appName = getApplicationName();

    // Before any box: the second instance's box is in the program's look too.
    auto* lookAndFeel = new KavelLookAndFeel();
    KavelLookAndFeel::setApplicationInstance (lookAndFeel);
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel);

    if (! m_instanceGuard.acquire ([this] (const juce::String& text) { deliverHandOver (text); }))
    {
        m_instanceGuard.sendToRunningInstance (appName + "/" + commandLine, kHandOverTimeoutMs);
        Prompts::showWarning (appName, "Only one instance is allowed.");
        shutdown();
        endDispatchLoop();
        return;
    }

    juce::StringArray tokens;
    tokens.addTokens (commandLine, " \n\r\t", "\"");

    for (const auto& token : tokens)
        if (token.unquoted() == "-c")
            g_startupSkipped = true;

    // The system's termination request is this program's quit request.
    QuitSignal::install ([this] { systemRequestedQuit(); });

    triggerAsyncUpdate();
}

void OrvaneForLyvoApplication::deliverHandOver (const juce::String& text)
{
    const auto prefix = getApplicationName() + "/";

    if (text.startsWith (prefix))
        anotherInstanceStarted (text.substring (prefix.length()));
}

void OrvaneForLyvoApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    // Kept, and nothing more: the running window stays where it is (the later
    // start's own box tells the user that one instance runs).
    m_otherInstanceCommandLine = commandLine;
}

//==============================================================================
void OrvaneForLyvoApplication::handleAsyncUpdate()
{
    auto* settings = CAppSettings::getInstance();
    auto answer = Prompts::Answer::yes;
    auto loadLibrary = false;
    auto folderMissing = false, skippedAfterCrash = false;

    const auto settingsFile = getSettingsFile();
    m_firstRun = settingsFile.getFullPathName().isEmpty() || ! settingsFile.existsAsFile();

    if (settings->getAppLaunched() == kAppLaunchedClearHistory)
        settings->setUIHistory ({});

    // No installer puts the factory equaliser presets in place here: the program
    // does it before the equaliser first loads them.
    EQPresets::installFactoryPresets (EQPresets::getShippedFolder(), EQPresets::getFactoryFolder());

    if (! isStartupSkipped())
    {
        setMainWindow (std::make_unique<OFLMainWindow> (m_pluginFormatManager));
        // The window has opened the display.
        DisplayLoss::install ([this] { saveAfterDisplayLoss(); }, kDisplayLossSaveMs);

        settings->setArtworkFromITunes (false);
        settings->setFeatureDsdEnabled (true);
        settings->setFeatureTidalEnabled (true);
        settings->setFeatureQobuzEnabled (true);
        settings->setFeatureHPRemoteEnabled (true);
        settings->setFeatureRemoteEnabled (true);
        settings->setFeatureEQRemoteEnabled (true);
        settings->setFeatureStreamEnabled (false);
        settings->setFeatureiTunesEnabled (false);

        if (settings->getAppLaunched() == kAppLaunchedLoadingLibrary)
        {
            settings->setUIHistory ({});
            // Cleared before asking, so that a kill at the prompt does not ask again.
            storeAppLaunched (kAppLaunchedClean);
            answer = Prompts::askYesNoCancel ("Application Crashed on previous scan of Music Library\n ",
                                              "Choose Yes to continue\nChoose No to Skip loading Music Library\n"
                                              "Choose Cancel to Quit.");
        }

        restoreAudioDevice();
        registerAudioFormats();

        m_pluginFormatManager.addFormat (new InternalPluginFormat (getAudioDeviceManager()));
        m_pluginFormatManager.addFormat (new KavelInternalPluginFormat (getAudioDeviceManager()));

        m_artworkManager.startLoading();
        m_playlistManager.setArtworkManager (&m_artworkManager);
        m_playlistManager.initialise();
        restoreInterruptedScan();

        const auto modifiers = juce::ModifierKeys::getCurrentModifiersRealtime();
        const auto skipData = modifiers.isShiftDown() && modifiers.isAltDown();

        if (skipData)
        {
            writeDiagnostic ("Skip loading Data.\n");
            m_librarySkipped = true;
        }
        else
        {
            const auto folder = settings->getUserLocalLibraryLocation();
            skippedAfterCrash = answer == Prompts::Answer::no;

            if (! libraryFolderExists (folder))
            {
                folderMissing = true;
                // The box says what No does: after the crash question's No it
                // skips the library; otherwise it opens the library without the
                // folder (see the answer's handling below).
                const juce::String noText = skippedAfterCrash
                                                ? "Choose No to Skip loading Music Library"
                                                : "Choose No to open your library without the folder (its tracks "
                                                  "stay listed and play again once it is back)";
                answer = Prompts::askYesNoCancel ("Can not locate Music Library:\n " + folder,
                                                  "Drive disconnected; please connect your drive and choose Yes to "
                                                  "continue\n" + noText + "\nChoose Cancel to Quit.");
            }
        }

        switch (answer)
        {
            case Prompts::Answer::cancel:
                shutdown();
                endDispatchLoop();
                return;

            case Prompts::Answer::yes:
                if (! skipData)
                {
                    writeDiagnostic ("Orvane: Loading Music Library.\n");
                    m_playlistManager.setLocalChanged (0);
                    loadLibrary = true;
                }
                break;

            case Prompts::Answer::no:
                // The library's own files are kept with the settings, not in the
                // missing folder: skipping them would leave the library unread
                // (and every library request refused) for the whole run. Its
                // tracks stay listed and play again once the folder is back.
                if (folderMissing && ! skippedAfterCrash)
                {
                    writeDiagnostic ("Orvane: Music Library folder not found; loading the library as it stands.\n");
                    m_playlistManager.setLocalChanged (0);
                    loadLibrary = true;
                    break;
                }

                writeDiagnostic ("Skip loading Music Library.\n");
                m_librarySkipped = true;
                break;
        }

        m_mainWindow->setUsingNativeTitleBar (true);
        m_mainWindow->buildMainContent();

        m_remoteManager = std::make_unique<OrvaneRemoteManager> (std::make_shared<ApplicationCoordinatorHost>(),
                                                                 remoteServer (OrvaneRestService::getSharedInstance()));

        // A track the player passes over is named on the pages, where a
        // playback error shows.
        m_recentlyPlayedReporter.setMessageSink ([this] (const juce::String& text) {
            if (m_remoteManager != nullptr)
                m_remoteManager->reportPlaybackError (text);
        });

        if (loadLibrary && ! m_mainWindow->isLibraryLoaded())
        {
            storeAppLaunched (kAppLaunchedLoadingLibrary);
            m_playlistManager.loadAll();
            m_mainWindow->setLibraryLoaded (true);
            storeAppLaunched (kAppLaunchedClean);
        }
    }

    storeAppLaunched (kAppLaunchedClean);
    AppState::setQuitting (false);

    // With "-c" there is no main window: every step below that needs one is skipped.
    if (m_mainWindow != nullptr)
    {
        m_mainWindow->refreshMainContent();
        m_mainWindow->setStartupComplete (true);
    }

    settings->setFeatureLyvoEnabled (false);
    settings->setFeatureStreamEnabled (false);
    settings->setFeatureiTunesEnabled (false);
    settings->setFeatureLyvoEnabled (executableFolder().getChildFile ("bin").getChildFile ("pages")
                                         .getChildFile ("index.html").existsAsFile());

    m_commandManager.registerAllCommandsForTarget (this);

    if (m_mainWindow != nullptr)
    {
        m_commandManager.registerAllCommandsForTarget (m_mainWindow.get());
        m_mainWindow->menuItemsChanged();
        m_playlistManager.addChangeListener (m_mainWindow.get());
    }

    const auto inBrowser = settings->getLaunchInBrowser();

    if (m_mainWindow != nullptr)
    {
        if (inBrowser)
            m_mainWindow->setMinimised (true);

        m_mainWindow->startWebInterface();
    }

    if (inBrowser)
        startTimer (kBrowserQuitPollMs);

    tellOfAnInterruptedScan();

    if (m_firstRun.exchange (false))
    {
        if (m_remoteManager != nullptr)
            m_remoteManager->setNavigation ("settings", {});

        if (m_mainWindow != nullptr)
            m_mainWindow->showFirstRunPrompt();
    }

    if (m_mainWindow != nullptr && settings->getAudioDeviceState() == nullptr)
    {
        if (auto* content = m_mainWindow->getMainComponent())
            content->showPanel (OFLMainComponent::kDeviceSettingsPanel);

        saveAudioDeviceState();
    }
}

void OrvaneForLyvoApplication::tellOfAnInterruptedScan()
{
    auto* settings = CAppSettings::getInstance()->getUserSettings();

    if (settings == nullptr || ! settings->containsKey (kInterruptedScanKey))
        return;

    const auto folder = settings->getValue (kInterruptedScanKey);

    if (folder.isNotEmpty())
        settings->setValue (kUnfinishedScanKey, folder);

    settings->removeValue (kInterruptedScanKey);
    Prompts::showInformation ("The last scan did not finish",
                              "Orvane Vell was closed while it scanned " + (folder.isNotEmpty() ? folder : juce::String ("a folder"))
                                  + ".\nSome of its music may not be in your library yet: scan the folder again in "
                                    "Library folders to add it.");
}

void OrvaneForLyvoApplication::restoreInterruptedScan()
{
    auto* settings = CAppSettings::getInstance()->getUserSettings();

    if (settings == nullptr)
        return;

    // Written at once: a crash after the rescan must not mark the folder again.
    m_playlistManager.setInterruptedScanCleared ([]
                                                 {
                                                     auto* store = CAppSettings::getInstance();
                                                     store->getUserSettings()->removeValue (kUnfinishedScanKey);
                                                     store->save();
                                                 });
    // The start after the quit has not told of it yet (see tellOfAnInterruptedScan).
    m_playlistManager.setInterruptedScan (settings->getValue (kInterruptedScanKey, settings->getValue (kUnfinishedScanKey)));
}

void OrvaneForLyvoApplication::restoreAudioDevice()
{
    auto* settings = CAppSettings::getInstance();
    const auto crashed = settings->getAppLaunched() == kAppLaunchedOpeningDevice;

    if (crashed)
        Prompts::showWarning ("Warning", "Application crashed on setting Device.\nOrvane Vell starts on \"Virtual "
                                         "Output\" this time, which plays no sound.\nReset your DAC, then choose the "
                                         "output device in Window > Device Settings.");

    storeAppLaunched (kAppLaunchedOpeningDevice);

    if (! crashed)
        settings->setFeatureStreamEnabled (false);

    int errorCode = 0;
    m_deviceManager.restoreDeviceSetup (errorCode, ! crashed);

    storeAppLaunched (kAppLaunchedClean);

    // The saved device did not open: the user hears nothing (or another device)
    // and is told why, as when choosing it in Device Settings. It stays chosen.
    if (! crashed && m_deviceManager.getUnopenedSavedName().isNotEmpty())
        Prompts::showWarning ("The audio device could not be opened",
                              describeUnopenedDevice (m_deviceManager.getUnopenedSavedType(),
                                                      m_deviceManager.getUnopenedSavedName(),
                                                      getAudioDeviceManager()->getCurrentAudioDevice(),
                                                      "in Window > Device Settings")
                                  + "\nIt is tried again at the next start.");
}

void OrvaneForLyvoApplication::storeAppLaunched (int value)
{
    CAppSettings::getInstance()->setAppLaunched (value);
}

//==============================================================================
void OrvaneForLyvoApplication::timerCallback()
{
    if (m_remoteManager == nullptr || ! m_remoteManager->isQuitRequested())
        return;

    stopTimer();
    writeDiagnostic ("Orvane: Client requested quit\n");

    const juce::MessageManagerLock lock;
    systemRequestedQuit();
}

void OrvaneForLyvoApplication::systemRequestedQuit()
{
    if (AppState::isQuitting())
        return;

    AppState::setQuitting (true);
    std::fputs ("Orvane: quitting.\n", stderr);

    if (m_remoteManager != nullptr)
        m_remoteManager->releaseRemotes();

    auto& library = m_playlistManager;

    // A scan stopped here leaves part of its folder out of the library: the next
    // start says so.
    OFPPlaylistManager::LocalScanReport scan;
    if (library.getLocalScanReport (scan) && scan.running)
        CAppSettings::getInstance()->getUserSettings()->setValue (kInterruptedScanKey, scan.folder);

    if (libraryHasUnsavedWork())
    {
        if (m_mainWindow != nullptr)
            m_mainWindow->setMinimised (true);

        library.stopScans ("all");
        library.saveWithProgress (true);
    }

    if (m_remoteManager != nullptr)
        m_remoteManager->stopRemoteService();

    library.stopScans ("all");
    library.shutdown ("all", false);

    if (m_remoteManager != nullptr)
        m_remoteManager->forgetCoordinator();

    m_artworkManager.stopLoaderAndClear();

    if (m_mainWindow != nullptr)
        m_mainWindow->stopPlaybackBeforeQuit();

    endDispatchLoop();
    AppState::setQuitting (false);
}

bool OrvaneForLyvoApplication::libraryHasUnsavedWork()
{
    auto& library = m_playlistManager;
    return library.getLocalChanged() != 0 || library.getTidalChanged() || library.getUserPlaylistsChanged() != 0
           || library.isBusy() || library.updateTidalBusy();
}

void OrvaneForLyvoApplication::saveAfterDisplayLoss()
{
    AppState::setQuitting (true);

    // On this thread and without a window: the message loop must not run again,
    // as its next X call would meet the lost display.
    if (libraryHasUnsavedWork())
        m_playlistManager.saveLibrary ("all", false);

    CAppSettings::getInstance()->save();
    m_instanceGuard.release();
}

void OrvaneForLyvoApplication::endDispatchLoop()
{
    // The web view lives on to the end of the process (see
    // OFLMainComponent::shutdown): its thread must post nothing once the loop ends.
    WebViewThread::stopDelivering ([]
    {
        if (auto* messages = juce::MessageManager::getInstanceWithoutCreating(); messages != nullptr && messages->isThisTheMessageThread())
            messages->runDispatchLoopUntil (5);
        else
            juce::Thread::sleep (5);
    }, 2000);
    quit();
}

void OrvaneForLyvoApplication::shutdown()
{
    stopTimer();
    QuitSignal::remove();
    // A chooser nobody answered (one a phone's request opened) goes before the
    // windows and the look and feel it draws with.
    FileChoosers::closeAll();

    m_remoteManager.reset();

    if (m_mainWindow != nullptr)
    {
        m_playlistManager.removeChangeListener (m_mainWindow.get());
        m_mainWindow->setVisible (false);

        if (auto* content = m_mainWindow->getMainComponent())
            content->shutdown();

        setMainWindow (nullptr);
    }

    clearAudioFormats();

    if (auto* lookAndFeel = KavelLookAndFeel::getApplicationInstance())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        KavelLookAndFeel::setApplicationInstance (nullptr);
        delete lookAndFeel;
    }

    CAppSettings::deleteInstance();
}

//==============================================================================
OrvaneForLyvoApplication* OrvaneForLyvoApplication::getApp() noexcept
{
    return dynamic_cast<OrvaneForLyvoApplication*> (juce::JUCEApplicationBase::getInstance());
}

juce::ApplicationCommandManager* OrvaneForLyvoApplication::getCommandManager() noexcept
{
    auto* app = getApp();
    return app != nullptr ? &app->m_commandManager : nullptr;
}

bool OrvaneForLyvoApplication::isQuitting() noexcept
{
    return AppState::isQuitting();
}

bool OrvaneForLyvoApplication::isStartupSkipped() noexcept
{
    return g_startupSkipped.load();
}

bool OrvaneForLyvoApplication::invokeCommand (int commandId)
{
    if (m_mainWindowForOtherThreads.load() == nullptr)
        return false;

    auto performOnMessageThread = [commandId]
    {
        auto* app = getApp();
        auto* window = app != nullptr ? app->m_mainWindow.get() : nullptr;

        if (window != nullptr)
            window->perform (juce::ApplicationCommandTarget::InvocationInfo (commandId));
    };

    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        performOnMessageThread();
        return true;
    }

    // Waiting on the message manager's lock here could deadlock: the quit holds
    // the message thread while it waits for request threads to finish.
    if (AppState::isQuitting())
        return false;

    auto pending = std::make_shared<PendingCommand>();

    const auto posted = juce::MessageManager::callAsync ([pending, performOnMessageThread]
                                                         {
                                                             auto expected = (int) PendingCommand::waiting;

                                                             if (! pending->state.compare_exchange_strong (expected, PendingCommand::taken))
                                                                 return;

                                                             performOnMessageThread();
                                                             pending->done.signal();
                                                         });

    if (! posted)
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kInvokeCommandTimeoutMs;

    while (! pending->done.wait (kInvokePollMs))
    {
        if (AppState::isQuitting() || juce::Time::getMillisecondCounter() >= deadline)
        {
            auto expected = (int) PendingCommand::waiting;

            // Once the message thread has taken the command it runs to its end
            // there; the caller only stops waiting for it.
            return ! pending->state.compare_exchange_strong (expected, PendingCommand::abandoned);
        }
    }

    return true;
}

GraphDocumentComponent* OrvaneForLyvoApplication::getGraphDocument() const
{
    auto* content = m_mainWindow != nullptr ? m_mainWindow->getMainComponent() : nullptr;
    return content != nullptr ? content->getGraphDocument() : nullptr;
}

FilterGraph* OrvaneForLyvoApplication::getFilterGraph() const
{
    auto* document = getGraphDocument();
    return document != nullptr ? &document->getFilterGraph() : nullptr;
}

juce::AudioProcessorGraph* OrvaneForLyvoApplication::getProcessorGraph() const
{
    auto* graph = getFilterGraph();
    return graph != nullptr ? &graph->getGraph() : nullptr;
}

void OrvaneForLyvoApplication::setMainWindow (std::unique_ptr<OFLMainWindow> window)
{
    m_mainWindowForOtherThreads = window.get();
    m_mainWindow = std::move (window);
}
