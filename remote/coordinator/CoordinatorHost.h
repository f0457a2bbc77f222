// What the remote coordinator needs of the running program: the processing graph,
// the library, the device list, the main window's start-up flags and its
// commands. The application provides it; tests provide their own chain.
#pragma once

namespace juce
{
class AudioDeviceManager;
}

class CDeviceManager;
class GraphDocumentComponent;
class OFPPlaylistManager;

// Threads: the getters and flags are called from request threads and the message
// thread; the objects they return live at least as long as the coordinator.
// invokeCommand is called on the message thread only.
class CoordinatorHost
{
public:
    virtual ~CoordinatorHost() = default;

    // The processing graph; null before the main window's content is built.
    virtual GraphDocumentComponent* getGraphDocument() = 0;
    // The library; null when the program runs without one.
    virtual OFPPlaylistManager* getPlaylistManager() = 0;
    virtual CDeviceManager* getDeviceManager() = 0;
    virtual juce::AudioDeviceManager* getAudioDeviceManager() = 0;

    // The main window exists and its start-up has finished.
    virtual bool isStartupComplete() = 0;
    // The main window exists and the library files were loaded.
    virtual bool isLibraryLoaded() = 0;
    // The user chose at start-up not to load the library (it stays unloaded
    // for the run).
    virtual bool isLibrarySkipped() { return false; }
    // The application's quit sequence runs.
    virtual bool isQuitInProgress() = 0;

    // Runs a main-window command; false when there is no main window.
    virtual bool invokeCommand (int commandId) = 0;
    // Starts the application's quit sequence (message thread); by default the
    // running application's, when there is one.
    virtual void requestQuit();
};
