// A download job: the files of one show, fetched on a thread of its own within
// the manager's limit of parallel jobs, then handed to the library.
#pragma once

#include "services/downloads/CDownloadItem.h"
#include "services/lyvo/LyvoClient.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

class CDownloadManager;

// Threads: run() on the job's thread; setState, removeItem and the getters on
// REST request threads (under the manager's list lock) and at quit. States and
// percentages are atomic; the item list changes only while the thread is idle.
class CDownloadInstance : public juce::Thread,
                          public juce::ChangeBroadcaster
{
public:
    CDownloadInstance (const juce::String& threadName, CDownloadManager& owner);
    // Stops the thread and waits for it before the items go.
    ~CDownloadInstance() override;

    // 2 start or resume, 3 pause, 5 cancel.
    void setState (int requested);
    int getState() const noexcept { return m_state.load(); }
    // Sets the number only (loading, shutdown).
    void setStateValue (int state) noexcept { m_state = state; }

    bool isCompleteOnDisk() const;
    // Files filed into the library and deleted since are to be downloaded
    // again: their items go back to idle, and so does a job that read done.
    // True when a file had vanished. Not for a job whose thread runs.
    bool forgetVanishedFiles();
    int removeItem (const juce::String& link, const juce::String& name);
    void addItem (std::unique_ptr<CDownloadItem> item);

    juce::String getMediaId() const;
    void setMediaId (const juce::String& id);
    juce::String getOutputLocation() const;
    void setOutputLocation (const juce::String& folder);
    juce::String getLocalLocation() const;
    void setLocalLocation (const juce::String& folder);
    // The show's picture (the purchases list's address), filed as the cover of
    // its album folder once the show is in the library.
    juce::String getImageUrl() const;
    void setImageUrl (const juce::String& url);

    int getPercentTotalCompleted() const noexcept { return m_percentTotalCompleted.load(); }
    void setPercentTotalCompleted (int percent) noexcept { m_percentTotalCompleted = percent; }
    int getPercentCurrentCompleted() const noexcept { return m_percentCurrentCompleted.load(); }
    void setPercentCurrentCompleted (int percent) noexcept { m_percentCurrentCompleted = percent; }
    int getCompletedCount() const noexcept { return completedCount.load(); }

    // A job that was downloading when the program ended: it goes on once its
    // user is signed in again (a start or a cancel clears it).
    bool isResumePending() const noexcept { return resumePending.load(); }
    void setResumePending (bool pending) noexcept { resumePending = pending; }
    void setCompletedCount (int count) noexcept { completedCount = count; }

    // True from a failed try of a file until that file ends: the job has given
    // its download slot up and waits to try again (see CDownloadManager::canStart).
    bool isRetrying() const noexcept { return retrying.load(); }

    // The items, in download order; valid while the caller holds the manager's
    // list lock.
    const std::vector<std::unique_ptr<CDownloadItem>>& getItems() const noexcept { return items; }

    // The folder of the show under the download folder, and the file name an
    // item takes there: one safe path component, unique within the job.
    juce::File getShowFolder() const;
    juce::String getLocalFileName (const CDownloadItem& item) const;

    CLoginCredentials credentials;

    // Tells the thread to stop, also out of a blocking read; `discard` (a cancel)
    // deletes its unfinished file, a stop at quit keeps it for a later resume.
    void requestStop (bool discard);
    // Waits for the thread to end, polling every 200 ms.
    void waitUntilStopped();

    void run() override;

private:
    enum class Outcome
    {
        done,
        failed,
        stopped
    };

    enum class Retry
    {
        again,
        exhausted,
        stopped
    };

    Outcome fetchItem (CDownloadItem& item, const juce::File& target);
    // Waits for a download slot (queued, or paused); false on a stop.
    bool waitForSlot();
    // Uses one retry for `item`, which failed a try for `reason`: exhausted when
    // none is left; otherwise the job gives its slot up for the growing pause,
    // then waits for a slot again.
    Retry useRetry (CDownloadItem& item, int& retriesLeft, int& attempt, const juce::String& reason);
    // Waits while the job or the item is paused; false on a stop.
    bool waitWhilePaused (const CDownloadItem& item);
    bool sleepUnlessStopped (int ms);
    void failItem (CDownloadItem& item, const juce::String& reason);
    void stateChanged();
    void fileShow (const juce::File& showFolder);
    bool holdsUnfiledFiles (const juce::File& showFolder) const;
    // The show's picture as `folder`'s cover, unless it has a picture already.
    void fileCover (const juce::File& folder, const juce::String& url);
    // Set by fileShow for run, on the job's thread only.
    juce::File coverFolder;
    juce::String coverToFetch;
    void deleteUnfiledFiles();

    CDownloadManager& manager;
    std::vector<std::unique_ptr<CDownloadItem>> items;

    mutable std::mutex textLock;
    juce::String m_mediaId, m_localLocation, m_outputLocation, m_imageUrl;

    std::atomic<int> m_state { kDownloadIdle };
    std::atomic<int> m_percentTotalCompleted { 0 };
    std::atomic<int> m_percentCurrentCompleted { 0 };
    std::atomic<int> completedCount { 0 };
    std::atomic<bool> discardOnStop { false };
    std::atomic<bool> resumePending { false };
    std::atomic<bool> retrying { false };

    std::mutex streamLock;
    juce::WebInputStream* activeStream = nullptr;

    // While it lives, a stop request cancels `stream` out of a blocking read.
    struct ActiveStream
    {
        ActiveStream (CDownloadInstance& owner, juce::WebInputStream& stream);
        ~ActiveStream();
        CDownloadInstance& job;
    };

    JUCE_DECLARE_NON_COPYABLE (CDownloadInstance)
};
