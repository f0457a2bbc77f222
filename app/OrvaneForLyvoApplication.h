// The application object: owns the long-lived managers, keeps the program to one
// instance, runs the start-up sequence with its recovery prompts, and the quit
// and shutdown sequences.
#pragma once

#include "app/KavelConstants.h"
#include "engine/CDeviceManager.h"
#include "library/OFPArtworkManager.h"
#include "app/RecentlyPlayedReporter.h"
#include "library/OFPPlaylistManager.h"
#include "platform/SingleInstanceGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class FilterGraph;
class GraphDocumentComponent;
class KavelLookAndFeel;
class OFLMainWindow;
class OrvaneRemoteManager;

// Threads: everything on the message thread, except getApp, invokeCommand and the
// flags, which request threads and workers use.
class OrvaneForLyvoApplication : public juce::JUCEApplication,
                                 public juce::Timer,
                                 public juce::AsyncUpdater
{
public:
    // Polling period of a web client's quit request in browser mode.
    static constexpr int kBrowserQuitPollMs = 3000;
    // How long invokeCommand from another thread waits for the message thread.
    static constexpr int kInvokeCommandTimeoutMs = 5000;
    // How long a second instance tries to reach the running one.
    static constexpr int kHandOverTimeoutMs = 2000;
    // How long the save after the display went away may take before the
    // program ends without it.
    static constexpr int kDisplayLossSaveMs = 8000;

    OrvaneForLyvoApplication();
    ~OrvaneForLyvoApplication() override;

    const juce::String getApplicationName() override { return "Orvane Vell"; }
    const juce::String getApplicationVersion() override { return kApplicationVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    // Refuses a second instance (handing it over the command line), reads the
    // command line, installs the look-and-feel and posts the start-up.
    void initialise (const juce::String& commandLine) override;

    // After the loop has ended, and on the early exits of the start-up: any
    // number of calls, with or without a main window.
    void shutdown() override;

    // The command line of a later instance; it is only kept.
    void anotherInstanceStarted (const juce::String& commandLine) override;

    // The orderly quit; a request while one runs returns at once.
    void systemRequestedQuit() override;

    // Browser mode: turns a web client's quit request into a quit.
    void timerCallback() override;

    // The start-up sequence.
    void handleAsyncUpdate() override;

    // Step 7 of the start-up: the device from "audioDeviceState", or "Virtual
    // Output" after a start that crashed while opening a device.
    void restoreAudioDevice();
    // Tells the user once that the last run quit during a local scan.
    void tellOfAnInterruptedScan();
    // The library's report keeps that folder marked as interrupted, in this run
    // and the next ones, until a scan of it ends whole.
    void restoreInterruptedScan();

    // The running application; null when there is none. Any thread.
    static OrvaneForLyvoApplication* getApp() noexcept;
    static juce::ApplicationCommandManager* getCommandManager() noexcept;

    // Runs a main-window command; false without a main window. From another
    // thread the command is posted to the message thread and waited for, at most
    // kInvokeCommandTimeoutMs, and given up (false) once a quit has begun.
    bool invokeCommand (int commandId);

    // The processing graph of the main window; null without one.
    GraphDocumentComponent* getGraphDocument() const;
    FilterGraph* getFilterGraph() const;
    juce::AudioProcessorGraph* getProcessorGraph() const;

    OFLMainWindow* getMainWindow() const noexcept { return m_mainWindow.get(); }
    OrvaneRemoteManager* getRemoteManager() const noexcept { return m_remoteManager.get(); }
    CDeviceManager& getDeviceManager() noexcept { return m_deviceManager; }
    juce::AudioPluginFormatManager& getPluginFormatManager() noexcept { return m_pluginFormatManager; }
    OFPPlaylistManager& getPlaylistManager() noexcept { return m_playlistManager; }
    // What the file player reports each new track to.
    PlayedTrackListener& getPlayedTrackListener() noexcept { return m_recentlyPlayedReporter; }
    OFPArtworkManager& getArtworkManager() noexcept { return m_artworkManager; }

    // True while the quit sequence runs (also the process-wide AppState flag).
    static bool isQuitting() noexcept;
    bool isFirstRun() const noexcept { return m_firstRun.load(); }
    // The user chose at start-up not to load the library (No after an
    // interrupted scan, or Shift and Alt held). Any thread.
    bool isLibrarySkipped() const noexcept { return m_librarySkipped.load(); }
    juce::String getOtherInstanceCommandLine() const { return m_otherInstanceCommandLine; }

    // The "-c" flag: the start-up skips the windows, the device, the library and
    // the remote service.
    static bool isStartupSkipped() noexcept;

protected:
    // Every write of the start-up marker kAppLaunched (saved at once).
    virtual void storeAppLaunched (int value);

    // Ends the message loop (the framework's quit).
    virtual void endDispatchLoop();

private:
    void setMainWindow (std::unique_ptr<OFLMainWindow> window);
    bool libraryHasUnsavedWork();
    // The display went away: what can be saved without it is saved and the
    // instance lock given back; the process ends right after.
    void saveAfterDisplayLoss();
    void deliverHandOver (const juce::String& text);

    juce::ApplicationCommandManager m_commandManager;
    std::unique_ptr<OFLMainWindow> m_mainWindow;
    std::unique_ptr<OrvaneRemoteManager> m_remoteManager;
    CDeviceManager m_deviceManager;
    juce::AudioPluginFormatManager m_pluginFormatManager;
    OFPPlaylistManager m_playlistManager;
    RecentlyPlayedReporter m_recentlyPlayedReporter { m_playlistManager };
    OFPArtworkManager m_artworkManager;
    std::atomic<bool> m_firstRun { false };
    std::atomic<bool> m_librarySkipped { false };
    juce::String m_otherInstanceCommandLine;

    // What other threads may read of the main window: whether there is one.
    std::atomic<OFLMainWindow*> m_mainWindowForOtherThreads { nullptr };
    SingleInstanceGuard m_instanceGuard;
};
