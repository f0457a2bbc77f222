// The main window's start-up and quit steps, its keys, menus and commands.
#include "ui/OFLMainWindow.h"

#include "app/AppState.h"
#include "app/CAppSettings.h"
#include "app/OrvaneForLyvoApplication.h"
#include "engine/CDeviceManager.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "engine/CKavelProcessor.h"
#include "engine/GraphDocumentComponent.h"
#include "engine/GraphNodeKind.h"
#include "library/OFPPlaylistManager.h"
#include "platform/Browser.h"
#include "platform/Prompts.h"
#include "platform/WindowKeys.h"
#include "processors/KavelMeterAudioProcessor.h"
#include "remote/OrvaneRemoteManager.h"
#include "remote/OrvaneRestService.h"
#include "remote/coordinator/PlayerQueue.h"
#include "ui/OFLMainComponent.h"
#include "ui/OrvaneWebBrowserComponent.h"
#include "ui/OrvaneTaskBarComponent.h"
#include "ui/UpdateCheck.h"
#include "platform/SystemTray.h"
#include "ui/ScreenPlacement.h"

#include <cstdio>

namespace
{
// The help site's pages (the host is this program's choice).
constexpr const char* kHelpSite = "https://www.kavelworks.com/";
constexpr const char* kSetupPagePath = "o4v/#setup";
constexpr const char* kManualPagePath = "o4v/";
constexpr const char* kFaqPagePath = "orvane/support.php#faq";

constexpr int kStopWaitMs = 500;
constexpr int kStopWaits = 4;

constexpr int kMenuBarHeight = 24;
constexpr int kCompactHeight = 109;
constexpr int kCompactMinHeight = 129;
const juce::Rectangle<int> kDefaultBounds (100, 100, 1200, 720);
const juce::Rectangle<int> kSmallBounds (100, 100, 400, 250);

// Where bin/ is looked for instead of beside the program (tests).
juce::File g_interfaceFolder;

// The compact mode's remembered bounds outlive the window.
juce::Rectangle<int> g_compactBounds;
bool g_compactResizing = false;

CKavelProcessor* processorOfKind (OFLMainComponent* content, int kind)
{
    auto* graph = content != nullptr ? content->getGraphDocument() : nullptr;
    return graph != nullptr ? dynamic_cast<CKavelProcessor*> (graph->getInternalProcessor (kind)) : nullptr;
}

CParamValue* valueOf (CKavelProcessor* processor, int index)
{
    auto* set = processor != nullptr ? processor->getParamSet() : nullptr;
    return set != nullptr && juce::isPositiveAndBelow (index, set->getNumValues()) ? set->getParamValue (index) : nullptr;
}

CKavelFilePlayerAudioProcessor* filePlayerOf (OFLMainComponent* content)
{
    return dynamic_cast<CKavelFilePlayerAudioProcessor*> (processorOfKind (content, kGraphNodeFilePlayer));
}

// The play state the native transport asks for, also reported once to the
// remote clients that ask for the play state.
void requestPlayState (CParamValue& playState, int state)
{
    if (auto* remote = OrvaneRemoteManager::getInstance())
        remote->setPendingPlayState (state);

    playState.setValue (state);
}

OFPPlaylistManager* playlistManager()
{
    auto* app = OrvaneForLyvoApplication::getApp();
    return app != nullptr ? &app->getPlaylistManager() : nullptr;
}

bool hasUnsavedLibrary (const OFPPlaylistManager* library)
{
    return library != nullptr
           && (library->getLocalChanged() != 0 || library->getUserPlaylistsChanged() != 0 || library->getTidalChanged());
}

bool isLibraryBusy (const OFPPlaylistManager* library)
{
    return library != nullptr && library->isBusy();
}

constexpr const char* kNothingToPlayText = "The queue is empty. Choose an album, a playlist or tracks in the library to play.";

// A position this far into a track makes "Previous Track" start it again.
constexpr juce::int64 kRestartThresholdSamples = 44100;

// The volume step at a gain: finer near full level.
float volumeStepAt (float gainDb)
{
    if (gainDb > -6.0f)
        return 0.5f;

    return gainDb >= -24.0f ? 1.0f : 2.0f;
}

void openHelpPage (const char* path)
{
    Browser::openInDefaultBrowser (juce::URL (juce::String (kHelpSite) + path));
}

} // namespace

//==============================================================================
// The list of known plug-in types, where the user scans for plug-ins.
class OFLMainWindow::OFLPluginListWindow : public juce::DocumentWindow
{
public:
    OFLPluginListWindow (OFLMainWindow& owner, juce::AudioPluginFormatManager& formatManager)
        : juce::DocumentWindow ("Scan For Plugins then close", juce::Colours::white,
                                juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
          m_owner (owner)
    {
        auto* settings = CAppSettings::getInstance();
        const auto crashFile = settings->getRecentlyCrashedPluginsList();
        auto* list = new juce::PluginListComponent (formatManager, owner.getKnownPluginList(),
                                                    juce::File::isAbsolutePath (crashFile) ? juce::File (crashFile) : juce::File(),
                                                    settings->getUserSettings());
        list->setOptionsButtonText ("Scan");
        setContentOwned (list, true);
        setResizable (true, false);
        setResizeLimits (300, 400, 800, 1500);
        setTopLeftPosition (60, 60);
        ScreenPlacement::restoreWindowState (*this, settings->getListWindowPos());
        setVisible (true);
    }

    ~OFLPluginListWindow() override
    {
        CAppSettings::getInstance()->setListWindowPos (getWindowStateAsString());
        clearContentComponent();
    }

    void closeButtonPressed() override { m_owner.m_pluginListWindow.reset(); }

private:
    OFLMainWindow& m_owner;
};

//==============================================================================
OFLMainWindow::OFLMainWindow (juce::AudioPluginFormatManager& formatManager)
    : juce::DocumentWindow ("Orvane Vell", juce::Colour (0xffd3d3d3), juce::DocumentWindow::allButtons, true),
      m_formatManager (formatManager)
{
    if (auto* list = CAppSettings::getInstance()->getUserSettings())
        if (auto xml = list->getXmlValue (kPluginListKey))
            m_knownPluginList.recreateFromXml (*xml);

    m_knownPluginList.addChangeListener (this);
    m_knownPluginList.sort (juce::KnownPluginList::sortByManufacturer, true);
}

OFLMainWindow::~OFLMainWindow()
{
    setMenuBar (nullptr);

    if (isFullScreen())
        setFullScreen (false);

    if (m_mainComponent != nullptr)
        m_mainComponent->removeKeyListener (this);

    clearContentComponent();
    m_mainComponent.reset();
    CAppSettings::getInstance()->setSystemWindowPos (getWindowStateAsString());
    m_knownPluginList.removeChangeListener (this);

    if (auto* app = OrvaneForLyvoApplication::getApp())
        app->getPlaylistManager().removeChangeListener (this);

    m_pluginListWindow.reset();
    m_taskBarIcon.reset();
}

juce::File OFLMainWindow::getInterfacePage()
{
    const auto folder = g_interfaceFolder != juce::File()
                            ? g_interfaceFolder
                            : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    return folder.getChildFile ("bin").getChildFile ("index.html");
}

namespace
{
// The port this program's own server listens on, 0 while it does not.
int ownServerPort()
{
    const auto server = OrvaneRestService::getSharedInstance();
    return server->isRunning() ? server->getPort() : 0;
}

constexpr const char* kNoServerTitle = "The interface cannot be shown";

// Why there is no interface to show: the server's own account of its failed
// start, or that it is not running.
juce::String noServerText()
{
    const juce::String failure (OrvaneRestService::getSharedInstance()->getStartFailure());
    return failure.isNotEmpty() ? failure : juce::String ("Orvane Vell's server is not running, and the interface is served by it.");
}
} // namespace

juce::URL OFLMainWindow::getInterfacePageAddress()
{
    const int port = ownServerPort();
    return port > 0 ? juce::URL (getInterfacePage()).withParameter ("port", juce::String (port)) : juce::URL();
}

juce::URL OFLMainWindow::getServedInterfaceAddress (const juce::String& subpath)
{
    const int port = ownServerPort();
    return port > 0 ? juce::URL ("http://127.0.0.1:" + juce::String (port) + "/" + subpath) : juce::URL();
}

bool OFLMainWindow::openServedInterface (const juce::String& subpath)
{
    const auto address = getServedInterfaceAddress (subpath);

    if (address.isEmpty())
    {
        // No page of another program is opened in its place.
        Prompts::showWarning (kNoServerTitle, noServerText());
        return false;
    }

    Browser::openInDefaultBrowser (address);
    return true;
}

void OFLMainWindow::setInterfaceFolder (const juce::File& folder)
{
    g_interfaceFolder = folder;
}

void OFLMainWindow::navigateWebInterface (const juce::String& page)
{
    if (auto* remote = OrvaneRemoteManager::getInstance())
        remote->setNavigation (page, {});
}

//==============================================================================
void OFLMainWindow::buildMainContent()
{
    auto* settings = CAppSettings::getInstance();
    const auto electron = settings->getUseElectron() != 0;

    if (m_mainComponent == nullptr)
    {
        // What the remote API reports as available.
        settings->setFeatureEQRemoteEnabled (true);
        settings->setFeatureDsdEnabled (true);
        settings->setFeatureTidalEnabled (true);
        settings->setFeatureQobuzEnabled (true);
        settings->setFeatureHPRemoteEnabled (true);
        settings->setFeatureRemoteEnabled (true);
        settings->setFeatureZPHEnabled (true);
        setName ("Orvane Vell");

        m_mainComponent = std::make_unique<OFLMainComponent> (this, m_formatManager);
        setContentNonOwned (m_mainComponent.get(), false);
        m_mainComponent->addKeyListener (this);
        setResizable (true, false);

        if (electron)
        {
            m_mainComponent->showControlPanel();
            setResizeLimits (400, 250, 400, 250);
            setName ("Orvane Control Panel");
        }
        else
        {
            setResizeLimits (640, 129, 2800, 1200);
            centreWithSize (kDefaultBounds.getWidth(), kDefaultBounds.getHeight());
            setVisible (true);
        }

        applyBoundsMenusAndKeys();

        // The graph is built once; a later pass keeps it, since the remote
        // coordinator and the library hold on to its player from then on.
        m_mainComponent->loadGraph();

        if (auto* player = processorOfKind (m_mainComponent.get(), kGraphNodeFilePlayer))
            player->addChangeListener (this);

        if (auto* app = OrvaneForLyvoApplication::getApp())
            app->getPlaylistManager().addChangeListener (this);

        menuItemsChanged();

        static bool priorityRaised = false;

        if (! priorityRaised)
        {
            juce::Process::setPriority (juce::Process::HighPriority);
            priorityRaised = true;
        }

        m_contentBuilt = true;
        return;
    }

    // A new user (no local library file yet) starts on the settings page.
    const auto localLibrary = OFPPlaylistManager::getLibraryFile ("local");

    if (localLibrary.getFullPathName().isEmpty() || ! localLibrary.existsAsFile())
        navigateWebInterface ("settings");

    if (! electron && ! settings->getLaunchInBrowser())
    {
        m_interfaceUrl = getInterfacePageAddress().toString (true);
        m_mainComponent->setVisible (true);
        setVisible (true);
    }

    applyBoundsMenusAndKeys();
    menuItemsChanged();

    // Once per run, in the background: start-up never waits for the site.
    if (m_updateCheck == nullptr)
    {
        m_updateCheck = std::make_unique<SoftwareUpdateCheck>();
        m_updateCheck->checkForSoftwareUpdate();
    }

    m_firstBuildDone = true;
}

void OFLMainWindow::refreshMainContent()
{
    buildMainContent();
}

void OFLMainWindow::applyBoundsMenusAndKeys()
{
    auto* settings = CAppSettings::getInstance();

    if (auto* manager = OrvaneForLyvoApplication::getCommandManager())
    {
        addKeyListener (manager->getKeyMappings());
        manager->setFirstCommandTarget (this);
    }

    if (settings->getLaunchInBrowser() || settings->getUseElectron() != 0)
        setBounds (kSmallBounds);
    else if (settings->getSystemWindowPos().isEmpty() || ! ScreenPlacement::restoreWindowState (*this, settings->getSystemWindowPos()))
        setBounds (ScreenPlacement::keepOnVisibleScreen (kDefaultBounds));

    setMenuBar (this, kMenuBarHeight);
}

void OFLMainWindow::startWebInterface()
{
    auto* settings = CAppSettings::getInstance();
    const auto page = getInterfacePage();

    if (settings->getLaunchInBrowser())
    {
        openInterfaceInBrowser();
    }
    else
    {
        m_interfaceUrl = getInterfacePageAddress().toString (true);

        if (m_mainComponent != nullptr)
            m_mainComponent->resized();

        if (m_interfaceUrl.isEmpty() && settings->getUseElectron() == 0 && m_mainComponent != nullptr)
        {
            // Without its own server the window shows why, and no page: a page
            // looking for a player would find another program's.
            m_mainComponent->showMessage (kNoServerTitle, noServerText());
            std::fprintf (stderr, "Orvane: The window shows no interface page: its server is not running.\n");
            std::fflush (stderr);
            setVisible (true);
        }
        else if (page.existsAsFile() && settings->getUseElectron() == 0 && m_mainComponent != nullptr)
        {
            if (m_mainComponent->showWebPage (m_interfaceUrl))
            {
                setVisible (true);
                claimWindowKeys();

                if (auto* view = m_mainComponent->getWebBrowser())
                    view->onEngineEnded = [this]
                    {
                        // A quit ends the engine too (a session's end signals every
                        // process): no box, no browser, the quit goes on.
                        auto* messages = juce::MessageManager::getInstanceWithoutCreating();

                        if (AppState::isQuitting() || (messages != nullptr && messages->hasStopMessageBeenSent()))
                            return;

                        showInterfaceInBrowserInstead ("The built-in web view stopped: its browser engine ended.");
                    };
            }
            else
            {
                showInterfaceInBrowserInstead ("The built-in web view could not be started on this system (WebKitGTK "
                                               "is missing or failed to start).");
            }
        }
        else
        {
            // No interface to show: the task-bar icon is the way to the program.
            setBounds (kSmallBounds);
            setVisible (true);
            setMinimised (true);
        }
    }

    m_taskBarIcon.reset();
    // The icon's commands are this window's; it goes with the window. Without a
    // tray host it would be a stray window: the menus hold the same commands.
    if (SystemTray::hasTrayHost())
        m_taskBarIcon = std::make_unique<OrvaneTaskBarComponent> (
            "Orvane Vell", [this] (int commandId) { perform (juce::ApplicationCommandTarget::InvocationInfo (commandId)); },
            [] {
                if (auto* application = juce::JUCEApplicationBase::getInstance())
                    application->systemRequestedQuit();
            },
            [this] (int commandId) {
                juce::ApplicationCommandInfo info (commandId);
                getCommandInfo (commandId, info);
                return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
            });
}

juce::Array<juce::KeyPress> OFLMainWindow::getWindowKeys()
{
    const auto ctrl = juce::ModifierKeys::commandModifier;
    juce::Array<juce::KeyPress> keys { juce::KeyPress (juce::KeyPress::F11Key), juce::KeyPress (juce::KeyPress::F12Key),
                                       juce::KeyPress (juce::KeyPress::upKey, ctrl, 0),
                                       juce::KeyPress (juce::KeyPress::downKey, ctrl, 0),
                                       juce::KeyPress (juce::KeyPress::leftKey, ctrl, 0),
                                       juce::KeyPress (juce::KeyPress::rightKey, ctrl, 0) };

    auto* manager = OrvaneForLyvoApplication::getCommandManager();

    if (manager == nullptr)
        return keys;

    // Every command's keys, the menus' and the application's Quit alike. A key
    // without a modifier (Space) stays the page's: the page plays and pauses
    // with it, and it types a blank in a text field.
    for (int index = 0; index < manager->getNumCommands(); ++index)
        if (auto* command = manager->getCommandForIndex (index))
            for (const auto& key : manager->getKeyMappings()->getKeyPressesAssignedToCommand (command->commandID))
                if (key.getModifiers().isCommandDown() || key.getModifiers().isAltDown())
                    keys.addIfNotAlreadyThere (key);

    return keys;
}

void OFLMainWindow::claimWindowKeys()
{
    // The web view's engine is a process of its own: while it has the keyboard,
    // the window sees a key only by holding it.
    m_keyClaim = std::make_unique<WindowKeyClaim> (*this, getWindowKeys());

    // A held key starts at the component that has the focus, or at the window
    // itself when none in it has: the window's own keys are taken there too,
    // before the menus' key mappings.
    removeKeyListener (this);
    addKeyListener (this);
}

void OFLMainWindow::showInterfaceInBrowserInstead (const juce::String& reason)
{
    // No browser engine here: the default browser shows the interface and this
    // window becomes its small control panel.
    Prompts::showWarning ("Orvane Vell", reason + "\nThe Orvane Vell interface opens in your default web browser instead.");

    if (m_mainComponent != nullptr)
        m_mainComponent->showControlPanel();

    setBounds (kSmallBounds);
    setVisible (true);
    openInterfaceInBrowser();
}

void OFLMainWindow::openInterfaceInBrowser()
{
    openServedInterface ({});
}

bool OFLMainWindow::checkEqPresetsAvailable()
{
    if (m_eqPresetsAvailable)
        return true;

    m_eqPresetsAvailable = eqPresetFileExists();

    if (m_eqPresetsAvailable)
        CAppSettings::getInstance()->setFeatureEQRemoteEnabled (true);

    return m_eqPresetsAvailable;
}

void OFLMainWindow::showFirstRunPrompt()
{
    if (Prompts::askOkCancel ("Would you like assistance setting up Orvane?", "Choose OK for setup instructions."))
        openHelpPage (kSetupPagePath);
}

void OFLMainWindow::stopPlaybackBeforeQuit()
{
    if (auto* playState = valueOf (processorOfKind (m_mainComponent.get(), kGraphNodeFilePlayer), kFpPlayState))
    {
        // A stop request: the audio thread fades the last block out and stops.
        if ((int) playState->getValueFromAnyThread() == kPlayStatePlaying)
            playState->setValue (kPlayStateStopRequested);

        for (int i = 0; i < kStopWaits && (int) playState->getValueFromAnyThread() != kPlayStateStopped; ++i)
            juce::Thread::sleep (kStopWaitMs);
    }

    setVisible (false);
}

//==============================================================================
void OFLMainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void OFLMainWindow::maximiseButtonPressed()
{
    if (! CAppSettings::getInstance()->getLaunchInBrowser())
        toggleFitToScreen();
}

int OFLMainWindow::getDesktopWindowStyleFlags() const
{
    int flags = juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasMinimiseButton
                | juce::ComponentPeer::windowHasCloseButton;

    if (isDropShadowEnabled())
        flags |= juce::ComponentPeer::windowHasDropShadow;

    if (isUsingNativeTitleBar())
    {
        flags |= juce::ComponentPeer::windowHasTitleBar;

        if (isResizable())
            flags |= juce::ComponentPeer::windowIsResizable;
    }

    return flags;
}

void OFLMainWindow::resized()
{
    if (! isFullScreen())
        m_savedWindowState = getWindowStateAsString();

    juce::DocumentWindow::resized();
}

void OFLMainWindow::toggleFitToScreen()
{
    if (isFullScreen())
    {
        setFullScreen (false);
        ScreenPlacement::restoreWindowState (*this, m_savedWindowState);
    }
    else
    {
        m_savedWindowState = getWindowStateAsString();
        setFullScreen (true);
    }

    menuItemsChanged();
}

void OFLMainWindow::setCompactMode (bool on)
{
    auto* settings = CAppSettings::getInstance();

    if (on)
    {
        settings->setMinimizeWindow (true);
        applyCompactBounds();
    }
    else
    {
        settings->setMinimizeWindow (false);

        if (g_compactBounds.getWidth() == 0 && g_compactBounds.getHeight() == 0)
            ScreenPlacement::restoreWindowState (*this, settings->getSystemWindowPos());
        else if (g_compactBounds.getWidth() != 0 && g_compactBounds.getHeight() > kCompactMinHeight)
            setBounds (ScreenPlacement::keepOnVisibleScreen (g_compactBounds));

        if (getHeight() < kCompactMinHeight)
            setBounds (ScreenPlacement::keepOnVisibleScreen (kDefaultBounds));
    }

    menuItemsChanged();
}

void OFLMainWindow::applyCompactBounds()
{
    const auto bounds = getBounds();
    g_compactBounds = bounds;

    if (bounds.getX() != 0 && bounds.getWidth() != 0)
    {
        if (bounds.getHeight() != kCompactHeight && ! g_compactResizing)
        {
            const juce::ScopedValueSetter<bool> guard (g_compactResizing, true);
            setBounds (bounds.withHeight (kCompactHeight));
        }
    }
    else if (bounds.getHeight() > kCompactHeight)
    {
        CAppSettings::getInstance()->setMinimizeWindow (false);
    }
}

juce::DocumentWindow* OFLMainWindow::getPluginListWindow() const noexcept
{
    return m_pluginListWindow.get();
}

//==============================================================================
void OFLMainWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    menuItemsChanged();

    if (m_pluginListWindow != nullptr)
    {
        if (auto xml = m_knownPluginList.createXml())
        {
            if (auto* settings = CAppSettings::getInstance()->getUserSettings())
                settings->setValue (kPluginListKey, xml.get());

            CAppSettings::getInstance()->save();
        }
    }
}

//==============================================================================
bool OFLMainWindow::changeVolume (bool up)
{
    auto* gain = valueOf (processorOfKind (m_mainComponent.get(), kGraphNodeMeters), kMeterParamGain);

    if (gain == nullptr)
        return false;

    const auto current = (float) (double) gain->getValueFromAnyThread();
    const auto step = volumeStepAt (current);
    auto next = up ? current + step : current - step;

    // Never louder than full level by a key; a gain already above it is not
    // lowered by a press that asks for more.
    if (up)
        next = juce::jmin (next, juce::jmax (current, kMaxKeyGainDb));
    else
        next = juce::jmax (next, juce::jmin (current, kMinGainDb));

    gain->setValue ((double) next);
    CAppSettings::getInstance()->setMainGain (next);
    return true;
}

void OFLMainWindow::moveGainBy (float decibels)
{
    auto* gain = valueOf (processorOfKind (m_mainComponent.get(), kGraphNodeMeters), kMeterParamGain);

    if (gain == nullptr)
        return;

    // Read again: the command before has just moved it. Kept within the gain's
    // range, full level to its floor.
    const auto current = (float) (double) gain->getValueFromAnyThread();
    const auto next = juce::jlimit (juce::jmin (current, kMinGainDb), juce::jmax (current, kMaxKeyGainDb), current + decibels);

    gain->setValue ((double) next);
    CAppSettings::getInstance()->setMainGain (next);
}

bool OFLMainWindow::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    auto* playState = valueOf (filePlayerOf (m_mainComponent.get()), kFpPlayState);

    if (playState == nullptr)
        return false;

    const auto code = key.getKeyCode();
    const auto ctrl = key.getModifiers().isCommandDown();

    if (code == juce::KeyPress::spaceKey)
    {
        playOrPause();
        return true;
    }

    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        // The track before or after, as the transport commands step.
        if (code == juce::KeyPress::rightKey)
            nextTrack();
        else
            previousTrack();

        return true;
    }

    const auto volumeDown = code == juce::KeyPress::F11Key || (ctrl && code == juce::KeyPress::downKey);
    const auto volumeUp = code == juce::KeyPress::F12Key || (ctrl && code == juce::KeyPress::upKey);

    if (volumeUp || volumeDown)
    {
        // The key does what the menu's Volume Up or Down does, and then moves
        // the gain 1 dB further the same way: a key press goes farther than the
        // menu item. It is handled here once per press (the menus' key
        // mappings never see it, this listener having taken it).
        perform (juce::ApplicationCommandTarget::InvocationInfo (volumeUp ? kVolumeUpCommand : kVolumeDownCommand));
        moveGainBy (volumeUp ? kVolumeKeyExtraDb : -kVolumeKeyExtraDb);
        return true;
    }

    // Any other key is not the window's. One without Ctrl or Alt that reaches the
    // window while it shows the page was typed for the page: the framework moves
    // the keyboard into the page in two steps, through a window of its own, and
    // a key pressed in between comes here (the first letter after a click into
    // the page's search box, on a loaded machine). It goes on to the page.
    auto* view = m_mainComponent != nullptr ? m_mainComponent->getWebBrowser() : nullptr;
    return view != nullptr && ! ctrl && ! key.getModifiers().isAltDown() && view->passKeyToPage (key);
}

void OFLMainWindow::playOrPause()
{
    auto* player = filePlayerOf (m_mainComponent.get());
    auto* playState = valueOf (player, kFpPlayState);

    if (playState == nullptr)
        return;

    // A pause written as complete while the track sounds is carried out by the
    // player as its own pause: the last block fades out and the place is kept.
    if ((int) playState->getValueFromAnyThread() == kPlayStatePlaying)
    {
        requestPlayState (*playState, kPlayStatePauseCompleted);
        return;
    }

    if (PlayerQueue (*player).size() == 0)
    {
        // Not from inside the command: a remote request may be waiting for it.
        juce::MessageManager::callAsync ([]
                                         { Prompts::showInformation ("Nothing to play", kNothingToPlayText); });
        return;
    }

    requestPlayState (*playState, kPlayStatePlaying);
}

void OFLMainWindow::stopPlayback()
{
    if (auto* playState = valueOf (filePlayerOf (m_mainComponent.get()), kFpPlayState))
        requestPlayState (*playState, kPlayStateStopped);
}

void OFLMainWindow::nextTrack()
{
    auto* player = filePlayerOf (m_mainComponent.get());

    if (player == nullptr)
        return;

    const auto current = (int) player->getParam (kFpCurrentFile);
    const auto total = (int) player->getParam (kFpTotalTracks);

    // Nothing after the last track.
    if (current >= 0 && current < total - 1 && PlayerQueue (*player).size() > 0)
        selectInPlayerList (*player, player->getNextTrackIndex());
}

void OFLMainWindow::previousTrack()
{
    auto* player = filePlayerOf (m_mainComponent.get());

    if (player == nullptr)
        return;

    const auto current = (int) player->getParam (kFpCurrentFile);
    // The player's own position: the one its timer reports lags a seek or a new
    // track by up to a tick.
    const auto played = player->getPositionWithSeek();

    if (played >= kRestartThresholdSamples)
    {
        // A second or more in: the track starts again.
        player->setParam (kFpStartSamplePosition, 1);
        player->setParam (kFpStartSamplePosition, 0);
        selectInPlayerList (*player, current);
    }
    else if (current > 0)
    {
        selectInPlayerList (*player, current - 1);
    }
}

void OFLMainWindow::addToLibrary()
{
    auto* library = playlistManager();

    if (isLibraryBusy (library))
    {
        // Not from inside the command: a remote request may be waiting for it.
        juce::MessageManager::callAsync ([]
                                         { Prompts::showInformation ("Add To Library", "Loading files in progress. Please wait"); });
    }
    else if (auto* remote = OrvaneRemoteManager::getInstance())
    {
        // The coordinator's chooser: what the user picks is added when the
        // answer comes.
        int status = 0;
        remote->chooseFolderToAdd ({}, status);
    }

    menuItemsChanged();
}

bool OFLMainWindow::toggleInputSource()
{
    auto* graph = m_mainComponent != nullptr ? m_mainComponent->getGraphDocument() : nullptr;
    auto* settings = CAppSettings::getInstance();

    if (graph == nullptr)
        return true;

    if (graph->getSourceMode() != kSourceDeviceInput)
    {
        graph->connectGraph (kSourceDeviceInput);

        if (! hasActiveInputChannels())
        {
            // Nothing comes in: the player stays the source until a restart opens
            // the device with its input.
            graph->connectGraph (kSourceFilePlayer);
            settings->setAudioSource (2);
            settings->setFeatureStreamEnabled (false);

            if (Prompts::askOkCancel ("You should Quit and relaunch application", "Are you sure you want to Quit?."))
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();

                return false;
            }
        }
    }
    else
    {
        settings->setAudioSource (0);
        graph->connectGraph (kSourceFilePlayer);
    }

    menuItemsChanged();
    return true;
}

//==============================================================================
juce::StringArray OFLMainWindow::getMenuBarNames()
{
    if (CAppSettings::getInstance()->getUseElectron() != 0)
        return { "Window", "Help " };

    return { "Window", "Transport", "Help " };
}

juce::PopupMenu OFLMainWindow::getMenuForIndex (int index, const juce::String&)
{
    juce::PopupMenu menu;
    auto* manager = OrvaneForLyvoApplication::getCommandManager();

    if (manager == nullptr)
        return menu;

    if (index == 1 && CAppSettings::getInstance()->getUseElectron() != 0)
        index = 2;

    switch (index)
    {
        case 0:
            for (auto id : { kDeviceSettingsCommand, kEqualizerCommand, kPairingCommand, kLaunchInBrowserCommand })
                menu.addCommandItem (manager, id);

            menu.addSeparator();
            menu.addCommandItem (manager, kFitToScreenCommand);

            if (CAppSettings::getInstance()->getFeatureStreamEnabled() && CAppSettings::getInstance()->getAudioSource() == 2)
                menu.addCommandItem (manager, kInputSourceCommand);

            menu.addSeparator();
            menu.addCommandItem (manager, kSaveCommand);
            menu.addCommandItem (manager, kPreferencesCommand);
            break;

        case 1:
            for (auto id : { kPlayCommand, kStopCommand, kNextTrackCommand, kPreviousTrackCommand, kMuteCommand,
                             kVolumeUpCommand, kVolumeDownCommand })
                menu.addCommandItem (manager, id);
            break;

        case 2:
            for (auto id : { kUserManualCommand, kFaqCommand, kSetupCommand })
                menu.addCommandItem (manager, id);
            break;

        default:
            break;
    }

    return menu;
}

//==============================================================================
juce::ApplicationCommandTarget* OFLMainWindow::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

void OFLMainWindow::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.addArray ({ kDeviceSettingsCommand, kPreferencesCommand, kLibraryCommand, kPairingCommand, kEqualizerCommand,
                         kShowPluginCommand, kChoosePluginCommand, kClosePluginCommand, kShowPluginListCommand,
                         kDownloadCommand, kUserManualCommand, kFaqCommand, kSetupCommand, kFitToScreenCommand,
                         kScanITunesCommand, kSaveCommand, kITunesModeCommand, kMinimizeCommand, kLaunchInBrowserCommand,
                         kLyvoStreamingCommand, kAddToLibraryCommand, kPlayCommand, kStopCommand, kNextTrackCommand,
                         kPreviousTrackCommand, kVolumeUpCommand, kVolumeDownCommand, kMuteCommand });
}

void OFLMainWindow::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    auto* settings = CAppSettings::getInstance();
    const auto hasContent = m_mainComponent != nullptr;
    const auto hasPlugin = hasContent && m_currentPluginName.isNotEmpty();
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const juce::String category ("General");

    auto set = [&] (const juce::String& name, bool active = true, const juce::String& description = {})
    {
        result.setInfo (name, description, category, 0);
        result.setActive (active);
    };

    switch (commandID)
    {
        case kDeviceSettingsCommand: set ("Device Settings"); break;
        case kPreferencesCommand: set ("Preferences"); result.addDefaultKeypress (',', ctrl); break;
        case kLibraryCommand: set ("Library"); result.addDefaultKeypress ('t', ctrl); break;
        case kPairingCommand: set ("Pairing...", hasContent); break;
        case kEqualizerCommand: set ("EQ..."); break;
        case kShowPluginCommand:
            set (m_currentPluginName.isNotEmpty() ? "Show " + m_currentPluginName : juce::String ("Show Plugin"), hasPlugin);
            result.addDefaultKeypress ('p', ctrl);
            break;
        case kChoosePluginCommand: set ("Choose Plugin", hasContent); break;
        case kClosePluginCommand: set ("Close Plugin", hasPlugin); break;
        case kShowPluginListCommand: set ("Show Plugin List", hasContent); break;
        case kDownloadCommand: set ("Download"); result.addDefaultKeypress ('d', ctrl); break;
        case kUserManualCommand: set ("User Manual...", true, "User Manual..."); break;
        case kFaqCommand: set ("Orvane FAQ...", true, "Orvane FAQ..."); break;
        case kSetupCommand: set ("Orvane Setup...", true, "Orvane Setup..."); break;
        case kFitToScreenCommand:
            set (isFullScreen() ? "Exit Fit to Screen" : "Fit to Screen");
            result.addDefaultKeypress ('f', ctrl);
            break;
        case kScanITunesCommand: set ("Scan iTunes Library...", ! isLibraryBusy (playlistManager())); break;
        case kSaveCommand:
            set ("Save", hasUnsavedLibrary (playlistManager()));
            result.addDefaultKeypress ('s', ctrl);
            break;
        case kAddToLibraryCommand: set ("Add To Library...", ! isLibraryBusy (playlistManager())); break;
        case kInputSourceCommand:
        {
            auto* graph = hasContent ? m_mainComponent->getGraphDocument() : nullptr;
            const auto fromPlayer = graph != nullptr && graph->getSourceMode() != kSourceDeviceInput;

            if (settings->getAudioSource() != 2 && fromPlayer)
                set ("Enable Kavel Stream", hasContent);
            else
                set ("Disable Kavel Stream", hasContent);

            result.setTicked (settings->getAudioSource() == 2);
            break;
        }
        case kITunesModeCommand: set ("Enable iTunes Mode"); result.setTicked (settings->getAudioSource() == 1); break;
        case kMinimizeCommand: set ("Minimize Orvane", settings->getFeatureiTunesEnabled()); break;
        case kLaunchInBrowserCommand:
            set ("Launch In Browser", hasContent);
            result.setTicked (settings->getLaunchInBrowser());
            break;
        case kLyvoStreamingCommand: set ("lyvo Streaming..."); break;
        case kNextTrackCommand: set ("Next Track"); result.addDefaultKeypress (juce::KeyPress::rightKey, ctrl); break;
        case kPreviousTrackCommand: set ("Previous Track"); result.addDefaultKeypress (juce::KeyPress::leftKey, ctrl); break;
        case kPlayCommand: set ("Play"); result.addDefaultKeypress (juce::KeyPress::spaceKey, juce::ModifierKeys::noModifiers); break;
        case kStopCommand: set ("Stop"); result.addDefaultKeypress ('.', ctrl); break;
        case kVolumeUpCommand:
            set ("Volume Up", ! settings->getBypassMode());
            result.addDefaultKeypress (juce::KeyPress::upKey, ctrl);
            break;
        case kVolumeDownCommand:
            set ("Volume Down", ! settings->getBypassMode());
            result.addDefaultKeypress (juce::KeyPress::downKey, ctrl);
            break;
        case kMuteCommand:
        {
            auto* mute = valueOf (processorOfKind (m_mainComponent.get(), kGraphNodeMeters), kMeterParamGainBypass);
            set (mute != nullptr && (bool) mute->getValueFromAnyThread() ? "UnMute" : "Mute");
            result.addDefaultKeypress ('m', ctrl);
            break;
        }
        case kZphCommand: set ("zPH", hasContent); result.addDefaultKeypress ('i', ctrl); break;
        default: break;
    }
}

bool OFLMainWindow::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    auto* content = m_mainComponent.get();

    switch (info.commandID)
    {
        case kDeviceSettingsCommand:
        case kLibraryCommand:
            if (content != nullptr)
                content->showPanel (info.commandID);
            break;

        case kPairingCommand:
        case kEqualizerCommand:
        case kShowPluginCommand:
        case kChoosePluginCommand:
            if (content != nullptr)
                content->showPanel (info.commandID == kChoosePluginCommand ? (int) kShowPluginCommand : info.commandID);
            break;

        case kPreferencesCommand:
            navigateWebInterface ("settings");
            break;

        case kClosePluginCommand:
            if (content != nullptr && content->getPluginNodeId() != 0)
            {
                content->removePlugin();
                m_currentPluginName.clear();
            }
            break;

        case kShowPluginListCommand:
            if (m_pluginListWindow == nullptr)
                m_pluginListWindow = std::make_unique<OFLPluginListWindow> (*this, m_formatManager);

            m_pluginListWindow->toFront (true);
            break;

        case kUserManualCommand: openHelpPage (kManualPagePath); break;
        case kFaqCommand: openHelpPage (kFaqPagePath); break;
        case kSetupCommand: openHelpPage (kSetupPagePath); break;
        case kFitToScreenCommand: toggleFitToScreen(); break;

        case kMinimizeCommand:
            setCompactMode (true);
            applyCompactBounds();
            break;

        case kLaunchInBrowserCommand:
            // Only the browser is sent there: a page change asked of the
            // interface would move every page that shows it, this window's too.
            openInterfaceInBrowser();
            break;

        case kLyvoStreamingCommand:
            openServedInterface ("pages/index.html");
            navigateWebInterface ("nowPlaying");
            CAppSettings::getInstance()->setMinimizeWindow (true);
            applyCompactBounds();
            break;

        case kCompactBoundsCommand: applyCompactBounds(); break;

        case kPlayCommand: playOrPause(); break;
        case kStopCommand: stopPlayback(); break;

        case kNextTrackCommand: nextTrack(); break;
        case kPreviousTrackCommand: previousTrack(); break;

        case kSaveCommand:
            if (auto* library = playlistManager(); hasUnsavedLibrary (library))
                library->saveLibrary ({}, true);
            break;

        case kAddToLibraryCommand: addToLibrary(); break;

        case kScanITunesCommand:
            // A library file that iTunes wrote (on another computer, say): the
            // import asks for it and runs in the background.
            if (auto* library = playlistManager())
                library->scanITunesLibrary();
            break;

        case kInputSourceCommand:
            if (! toggleInputSource())
                return true;
            break;

        case kVolumeUpCommand:
        case kVolumeDownCommand:
            changeVolume (info.commandID == kVolumeUpCommand);
            break;

        case kMuteCommand:
            if (auto* mute = valueOf (processorOfKind (content, kGraphNodeMeters), kMeterParamGainBypass))
                mute->setValue (! (bool) mute->getValueFromAnyThread());
            break;

        case kDownloadCommand:
        case kITunesModeCommand:
        case kZphCommand:
        case kQuitRequestCommand:
        case kInputSourceMenusCommand:
            break;

        default:
            return false;
    }

    menuItemsChanged();
    return true;
}
