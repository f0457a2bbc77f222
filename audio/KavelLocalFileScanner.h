// Turns music files on the local disks into metadata records for the library:
// walks folders for audio files, opens each to learn its real format, reads its
// tags and pictures, and hands back one CMetadataSet per accepted file.
#pragma once

#include "app/CMetadataSet.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

// Configured by its owner; `run` executes on the scanner's own thread (startThread)
// or directly on the caller's, and reads its batch on a pool of workers. While a
// batch runs the owner may read the counters and the percent complete only.
class KavelLocalFileScanner : public juce::Thread
{
public:
    KavelLocalFileScanner();
    ~KavelLocalFileScanner() override;

    // Reads the next batch: at most the batch limit of files (all that remain
    // when the limit is negative), starting where the previous batch stopped.
    void run() override;

    // Reads scan-list entry `index`. Null when the file is rejected or the
    // thread's exit was requested; otherwise the caller owns the set.
    virtual CMetadataSet* getFileMetadata (int index);

    // Starts a new scan of `folders`; both logs are emptied and restarted.
    bool setFolders (std::vector<juce::String> folders,
                     std::vector<juce::String> files,
                     juce::String scanLogPath,
                     juce::String skipLogPath);

    // Starts a new scan of exactly these files, in this order.
    bool setFiles (std::vector<juce::String> files, juce::String scanLogPath, juce::String skipLogPath);

    // One file read on its own (appended to the scan list on every run).
    bool setFile (juce::String path);

    void setBatchLimit (int n);

    // Deletes the sets of the last batch and empties the result list.
    void clearResults();

    // Tags, technical properties and pictures of `path`, relative to this scan's folders.
    bool readFileTags (const juce::String& path, std::vector<CNameValuePair*>& pairs);

    static bool isSupportedFile (const juce::File& file);
    // The extensions a scan adds, with their dot, in the order they are tested.
    static juce::StringArray getSupportedExtensions();

    int getTotal() const { return m_total.load(); }
    int getProcessedCount() const { return m_processedCount.load(); }
    // Files of this scan that could not be read as music (unreadable or damaged).
    int getRejectedCount() const { return m_rejectedCount.load(); }
    int getNextIndex() const { return m_nextIndex.load(); }
    float getPercentComplete() const { return m_percentComplete.load(); }
    bool isReady() const { return m_ready.load(); }
    juce::String getCurrentFolder() const;

    // One slot per file of the last batch, null for a rejected file; owned by
    // the scanner until clearResults.
    const std::vector<CMetadataSet*>& getResults() const { return m_results; }

private:
    std::vector<juce::String> m_scanList;
    std::vector<juce::String> m_folderList;
    std::vector<juce::String> m_fileList;
    juce::String m_singleFile;
    juce::String m_currentFolder;
    std::atomic<float> m_percentComplete { 0.0f };
    std::atomic<bool> m_ready { true };
    int m_batchLimit = -1;
    std::atomic<int> m_total { 0 };
    std::atomic<int> m_nextIndex { 0 };
    std::atomic<int> m_processedCount { 0 };
    std::atomic<int> m_rejectedCount { 0 };
    std::ofstream m_scanLog;
    std::ofstream m_skipLog;
    std::vector<CMetadataSet*> m_results;

    // Workers append to the logs concurrently: each line goes out whole under this lock.
    std::mutex m_logLock;
    mutable std::mutex m_currentFolderLock;

    void collectFiles();
    void readBatchFile (std::mutex& batchLock, int start, int slot);
    void writeLine (std::ofstream& log, const juce::String& line);
    static void restartLog (std::ofstream& log, const juce::String& path);

    JUCE_DECLARE_NON_COPYABLE (KavelLocalFileScanner)
};
