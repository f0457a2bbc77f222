// The library's load and save workers: the large-file load, the background saves
// and the save at quit.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

class OFPPlaylistManager;

// Runs a piece of library work on a thread of its own while the calling thread
// waits: behind a modal progress window without a cancel button when called on
// the message thread with a display, otherwise plainly (the message loop keeps
// turning when the caller is the message thread).
class LibraryWorkRunner : public juce::Thread
{
public:
    using Work = std::function<void (LibraryWorkRunner&)>;

    // A cancel button asks the work's thread to stop (the work polls
    // currentThreadShouldExit); the thread is waited for, never killed.
    LibraryWorkRunner (const juce::String& threadName, const juce::String& windowTitle, bool showWindow, Work work, bool canCancel = false);
    ~LibraryWorkRunner() override;

    void runAndWait();
    void run() override;

    // Any thread; shown when a window is up.
    void setProgress (double proportion);
    void setStatusMessage (const juce::String& message);

private:
    class Window;
    juce::String m_windowTitle;
    bool m_showWindow;
    bool m_canCancel;
    Work m_work;
    std::atomic<Window*> m_window { nullptr };
};

// Reads one large library file on its own thread while the caller waits.
class CLoadCacheThread : public LibraryWorkRunner,
                         public juce::ChangeBroadcaster
{
public:
    CLoadCacheThread (const juce::String& title, Work work) : LibraryWorkRunner ("Loading Library", title, true, std::move (work)) {}
};

// The save at quit (and the synchronous save): every file, no cancel.
class CSaveCacheThread : public LibraryWorkRunner,
                         public juce::ChangeBroadcaster
{
public:
    CSaveCacheThread (bool showWindow, Work work) : LibraryWorkRunner ("Saving Data", "Saving Data", showWindow, std::move (work)) {}
};

// The background save of every dirty file. A stop request abandons the file being
// written (the old file stays, its dirty flag is raised again).
class CSaveCacheThread2 : public juce::Thread,
                          public juce::ChangeBroadcaster
{
public:
    explicit CSaveCacheThread2 (OFPPlaylistManager& manager);
    ~CSaveCacheThread2() override;
    void run() override;

private:
    OFPPlaylistManager& m_manager;
};

// The background save of the Tidal file.
class CSaveCacheThreadTidal : public juce::Thread,
                              public juce::ChangeBroadcaster
{
public:
    explicit CSaveCacheThreadTidal (OFPPlaylistManager& manager);
    ~CSaveCacheThreadTidal() override;
    void run() override;

private:
    OFPPlaylistManager& m_manager;
};
