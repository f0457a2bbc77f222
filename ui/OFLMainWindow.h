// The program's native main window: hosts the main component (and with it the
// processing graph), runs the window's steps of start-up and quit, and is the
// first target of the application's commands.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class OFLMainComponent;
class OrvaneTaskBarComponent;

// Message thread only, except the two start-up flags, which request threads read.
class OFLMainWindow : public juce::DocumentWindow,
                      public juce::MenuBarModel,
                      public juce::ApplicationCommandTarget,
                      public juce::ChangeListener
{
public:
    // Main-window commands.
    static constexpr int kRefreshMenusCommand = 0x40007;

    // Restores the known plug-in list from "pluginList". The window has no
    // content and is not visible yet.
    explicit OFLMainWindow (juce::AudioPluginFormatManager& formatManager);
    ~OFLMainWindow() override;

    // Creates the content with the processing graph on the first call, shows it
    // and sizes the window.
    void buildMainContent();
    void refreshMainContent();

    // The web interface (in the default browser with kLaunchInBrowser) and the
    // task-bar icon.
    void startWebInterface();

    // The first-run question; OK opens the setup page of the help site.
    void showSetupAssistancePrompt();

    // Stops a playing file player (waiting up to 4 x 500 ms), then hides.
    void stopPlaybackBeforeQuit();

    void closeButtonPressed() override;

    OFLMainComponent* getMainComponent() const noexcept { return m_mainComponent.get(); }
    OrvaneTaskBarComponent* getTaskBarIcon() const noexcept { return m_taskBarIcon.get(); }
    juce::KnownPluginList& getKnownPluginList() noexcept { return m_knownPluginList; }

    // Start-up flags that request threads read: the library files were loaded,
    // and the window's content was refreshed at the end of start-up. Neither goes
    // back to false.
    bool isLibraryLoaded() const noexcept { return m_libraryLoaded.load(); }
    void setLibraryLoaded (bool loaded) noexcept { m_libraryLoaded = loaded; }
    bool isStartupComplete() const noexcept { return m_startupComplete.load(); }
    void setStartupComplete (bool complete) noexcept { m_startupComplete = complete; }

    // Menu bar.
    juce::StringArray getMenuBarNames() override { return {}; }
    juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
    void menuItemSelected (int, int) override {}

    // Commands.
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    juce::AudioPluginFormatManager& m_formatManager;
    std::unique_ptr<OFLMainComponent> m_mainComponent;
    std::unique_ptr<OrvaneTaskBarComponent> m_taskBarIcon;
    juce::KnownPluginList m_knownPluginList;
    std::atomic<bool> m_libraryLoaded { false };
    std::atomic<bool> m_startupComplete { false };
};
