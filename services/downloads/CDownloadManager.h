// The user's live-concert downloads: one job per show, a limit on how many jobs
// download at once, the download folder, and the state file that keeps the jobs
// across runs ("DownloadManager.xml").
#pragma once

#include "services/downloads/CDownloadInstance.h"

#include <functional>
#include <set>

// A new item for one entry of a show's download queue.
std::unique_ptr<CDownloadItem> makeDownloadItem (const juce::String& mediaId, const CDLQueueItem& entry);

// Threads: the coordinator calls it on REST request threads, holding the list
// lock around walks of the job list; jobs call canStart under the slot lock and
// file their shows under the list lock; change messages arrive on the message
// thread of its listeners. Results: 0 done, 1 folder not created, 2 unknown job, 3 job busy.
class CDownloadManager : public juce::ChangeBroadcaster
{
public:
    // Moves a finished show's files into the library; `location` gets the album
    // folder of the last file moved. False when the library could not take it.
    using ShowFiler = std::function<bool (const juce::String& showFolder, juce::String& location)>;

    explicit CDownloadManager (juce::File stateFile = getDefaultStateFile());
    ~CDownloadManager() override;

    static juce::File getDefaultStateFile();

    int initDownloadFolder (const juce::String& libraryFolder);
    int setDownloadFolder (const juce::String& folder);
    juce::String getDownloadFolder() const;
    void setUser (const juce::String& name);
    juce::String getUser() const;

    int addDownloadItem (std::unique_ptr<CDownloadItem> item, const CLyvoUser& account);
    int startDownload (CDownloadInstance* job);
    int pauseDownload (CDownloadInstance* job);
    int cancelDownload (CDownloadInstance* job);
    int resumeDownload (CDownloadInstance* job);
    int removeDownloadItem (CDownloadInstance* job, const juce::String& link);
    void shutdown();

    bool canStart (const CDownloadInstance& job);
    bool isMediaComplete (const juce::String& mediaId);
    // The shows of which a job was on its way when the program last ended.
    juce::StringArray getShowsToResume() const;
    void setItemsLocation (const juce::String& folder, const juce::String& mediaId);
    juce::String computeSignature (const juce::String& path) const;
    int getMaxDownloads();

    // A listed job ended a show: the state file is saved and the manager's
    // listeners get a change message. Any thread.
    void jobFinished (CDownloadInstance& job);

    // The job list, in list order; walk it only while holding the list lock.
    const std::vector<std::unique_ptr<CDownloadInstance>>& getInstances() const noexcept { return instances; }
    juce::CriticalSection& getListLock() noexcept { return jobEndLock; }
    juce::CriticalSection& getSlotLock() noexcept { return slotLock; }

    void saveState();
    void loadState();

    //==========================================================================
    // Wiring (set once at start-up, before any job runs).
    void setShowFiler (ShowFiler filer) { showFiler = std::move (filer); }
    // Gives a filed show's picture (a file in its album folder) to the library.
    using CoverFiler = std::function<void (const juce::File& albumFolder, const juce::File& picture)>;
    void setCoverFiler (CoverFiler filer) { coverFiler = std::move (filer); }
    // The picture of every job of a show, by its address.
    void setShowImageUrl (const juce::String& mediaId, const juce::String& url);
    // Read at every slot check; below 1 counts as 1.
    void setMaxDownloadsSource (std::function<int()> source) { maxDownloadsSource = std::move (source); }
    // Called on the job's thread whenever a job or item changes state.
    void setStateListener (std::function<void()> listener) { stateListener = std::move (listener); }
    // Tries per file, and the pause before the first retry (it grows by as much
    // with every further one).
    void setRetryPolicy (int retries, int pauseMs) { retryCount = retries; retryPauseMs = pauseMs; }
    int getRetryCount() const noexcept { return retryCount.load(); }
    int getRetryPauseMs() const noexcept { return retryPauseMs.load(); }
    // Where a job writes a file; tests put a sink that fails in its place.
    using SinkFactory = std::function<std::unique_ptr<juce::OutputStream> (const juce::File&, bool append)>;
    void setSinkFactory (SinkFactory factory) { sinkFactory = std::move (factory); }
    std::unique_ptr<juce::OutputStream> openSink (const juce::File& file, bool append);

    // Used by the jobs.
    bool fileShow (const juce::String& showFolder, juce::String& location);
    void fileCover (const juce::File& albumFolder, const juce::File& picture);
    void notifyStateChanged();

private:
    bool isListed (const CDownloadInstance* job) const;
    juce::String uniqueLocalName (const juce::String& mediaId, const juce::String& filename,
                                  const CDownloadInstance* pending);
    std::unique_ptr<CDownloadInstance> makeJob();
    juce::String buildStateText();

    juce::File stateFile;
    std::unique_ptr<CDownloadInstance> defaultInstance;
    std::vector<std::unique_ptr<CDownloadInstance>> instances;

    mutable std::mutex textLock;
    juce::String downloadFolder;
    juce::String user;
    std::set<juce::String> loadedUsers;

    juce::CriticalSection jobEndLock;
    juce::CriticalSection slotLock;
    std::mutex saveLock;

    std::atomic<int> maxDownloads { 10 };
    std::atomic<int> retryCount { 10 };
    std::atomic<int> retryPauseMs { 1000 };
    ShowFiler showFiler;
    CoverFiler coverFiler;
    std::function<int()> maxDownloadsSource;
    std::function<void()> stateListener;
    SinkFactory sinkFactory;

    JUCE_DECLARE_NON_COPYABLE (CDownloadManager)
};
