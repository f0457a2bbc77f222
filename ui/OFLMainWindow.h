// The program's native main window: hosts the main component (and with it the
// processing graph and the HTML interface), runs the window's steps of start-up
// and quit, handles the transport and volume keys, and is the first target of
// the application's commands.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class OFLMainComponent;
class OrvaneTaskBarComponent;
class SoftwareUpdateCheck;
class WindowKeyClaim;

// Message thread only, except the start-up flags, which request threads read.
class OFLMainWindow : public juce::DocumentWindow,
                      public juce::MenuBarModel,
                      public juce::ApplicationCommandTarget,
                      public juce::ChangeListener,
                      public juce::KeyListener
{
public:
    // Main-window commands.
    enum CommandIds
    {
        kDeviceSettingsCommand = 0x30000,
        kLibraryCommand = 0x30001,
        kDownloadCommand = 0x30002,
        kUserManualCommand = 0x30003,
        kFaqCommand = 0x30004,
        kFitToScreenCommand = 0x30005,
        kEqualizerCommand = 0x30006,
        kPairingCommand = 0x30007,
        kZphCommand = 0x30009,
        kPreferencesCommand = 0x3000a,
        kShowPluginCommand = 0x3000b,
        kChoosePluginCommand = 0x3000c,
        kSetupCommand = 0x3001b,
        kShowPluginListCommand = 0x3001c,
        kClosePluginCommand = 0x3001d,
        kLaunchInBrowserCommand = 0x40003,
        kAddToLibraryCommand = 0x40004,
        kScanITunesCommand = 0x40005,
        kSaveCommand = 0x40006,
        kQuitRequestCommand = 0x40007,
        kLyvoStreamingCommand = 0x40008,
        kInputSourceCommand = 0x40011,
        kInputSourceMenusCommand = 0x40012,
        kITunesModeCommand = 0x40014,
        kMinimizeCommand = 0x40015,
        kCompactBoundsCommand = 0x40016,
        kPlayCommand = 0x50001,
        kStopCommand = 0x50002,
        kNextTrackCommand = 0x50003,
        kPreviousTrackCommand = 0x50004,
        kVolumeUpCommand = 0x50005,
        kVolumeDownCommand = 0x50006,
        kMuteCommand = 0x50007
    };

    // A command that only refreshes the menus (the REST quit request's).
    static constexpr int kRefreshMenusCommand = kQuitRequestCommand;

    // The loudest gain the volume keys and commands reach, in dB.
    static constexpr float kMaxKeyGainDb = 0.0f;
    // The output gain's floor: Volume Down never goes below it.
    static constexpr float kMinGainDb = -144.0f;
    // How much farther a volume key moves the gain than the menu's command.
    static constexpr float kVolumeKeyExtraDb = 1.0f;

    // Restores the known plug-in list from "pluginList". The window has no
    // content and is not visible yet.
    explicit OFLMainWindow (juce::AudioPluginFormatManager& formatManager);
    ~OFLMainWindow() override;

    // First call: creates the content with the processing graph, sizes and shows
    // the window. Later calls (refreshMainContent): sends a new user to the
    // settings page and loads the library once if start-up has not. Both apply
    // the stored bounds (kept on a visible screen), the menu bar and the keys.
    void buildMainContent();
    void refreshMainContent();

    // The web interface: in the embedded web view, or in the default browser with
    // kLaunchInBrowser or when no browser engine can be started here (then the
    // window shows the control panel). Creates the task-bar icon.
    void startWebInterface();

    // Whether the factory equaliser presets exist; a true answer is kept.
    bool checkEqPresetsAvailable();

    // The first-run question; OK opens the setup page of the help site.
    void showFirstRunPrompt();

    // Stops a playing file player (waiting up to 4 x 500 ms), then hides.
    void stopPlaybackBeforeQuit();

    // "Minimize Orvane" and "Fit to Screen".
    void setCompactMode (bool on);
    void toggleFitToScreen();

    // The page of the HTML interface: bin/index.html beside the program, or in
    // the folder set for tests.
    static juce::File getInterfacePage();
    static void setInterfaceFolder (const juce::File& folder);

    // Where this program's interface is: the page on disk told its own server's
    // port ("index.html?port=N"), and the server itself for a browser (a subpath
    // such as "pages/index.html" within it), so that neither can join another
    // player on the machine. Both are empty while the server does not listen:
    // the window then shows why instead of a page, and a browser is not opened.
    static juce::URL getInterfacePageAddress();
    static juce::URL getServedInterfaceAddress (const juce::String& subpath = {});
    juce::String getInterfaceUrl() const { return m_interfaceUrl; }

    void closeButtonPressed() override;
    void maximiseButtonPressed() override;
    int getDesktopWindowStyleFlags() const override;
    void resized() override;

    OFLMainComponent* getMainComponent() const noexcept { return m_mainComponent.get(); }
    OrvaneTaskBarComponent* getTaskBarIcon() const noexcept { return m_taskBarIcon.get(); }
    juce::KnownPluginList& getKnownPluginList() noexcept { return m_knownPluginList; }
    juce::DocumentWindow* getPluginListWindow() const noexcept;

    // Start-up flags that request threads read: the library files were loaded,
    // and the window's content was refreshed at the end of start-up. Neither goes
    // back to false.
    bool isLibraryLoaded() const noexcept { return m_libraryLoaded.load(); }
    void setLibraryLoaded (bool loaded) noexcept { m_libraryLoaded = loaded; }
    bool isStartupComplete() const noexcept { return m_startupComplete.load(); }
    void setStartupComplete (bool complete) noexcept { m_startupComplete = complete; }

    // Menu bar: "Window", "Transport", "Help ".
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int index, const juce::String& name) override;
    void menuItemSelected (int, int) override {}

    // Commands.
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // The keys the window takes also while the web view has the keyboard: its
    // own (F11/F12, Ctrl+arrows) and those the menus show with a modifier.
    juce::Array<juce::KeyPress> getWindowKeys();
    // Null until the web view shows the interface.
    WindowKeyClaim* getWindowKeyClaim() const noexcept { return m_keyClaim.get(); }

    // Space, the arrows, F11/F12 and Ctrl+Up/Down; whether the key was used.
    using juce::DocumentWindow::keyPressed;
    using juce::DocumentWindow::keyStateChanged;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged (bool, juce::Component*) override { return false; }

private:
    class OFLPluginListWindow;

    void applyBoundsMenusAndKeys();
    void openInterfaceInBrowser();
    // The default browser shows the served page; without the server a box says
    // why and nothing is opened (false).
    bool openServedInterface (const juce::String& subpath);
    void claimWindowKeys();
    // The default browser shows the interface, after one message saying why.
    void showInterfaceInBrowserInstead (const juce::String& reason);
    void applyCompactBounds();
    bool changeVolume (bool up);
    // Moves the output gain by `decibels` within its range and stores it.
    void moveGainBy (float decibels);
    void nextTrack();
    void previousTrack();
    // Pause while playing, otherwise play (or resume); with an empty queue
    // nothing plays and the user is told so.
    void playOrPause();
    void stopPlayback();
    void addToLibrary();
    bool toggleInputSource();
    static void navigateWebInterface (const juce::String& page);

    bool m_contentBuilt = false;
    bool m_firstBuildDone = false;
    bool m_eqPresetsAvailable = false;
    juce::String m_interfaceUrl;
    juce::AudioPluginFormatManager& m_formatManager;
    std::unique_ptr<OFLMainComponent> m_mainComponent;
    std::unique_ptr<OrvaneTaskBarComponent> m_taskBarIcon;
    std::unique_ptr<SoftwareUpdateCheck> m_updateCheck;
    std::unique_ptr<WindowKeyClaim> m_keyClaim;
    juce::KnownPluginList m_knownPluginList;
    std::atomic<bool> m_libraryLoaded { false };
    std::atomic<bool> m_startupComplete { false };
    std::unique_ptr<OFLPluginListWindow> m_pluginListWindow;
    juce::String m_savedWindowState;
    juce::String m_currentPluginName;
};
