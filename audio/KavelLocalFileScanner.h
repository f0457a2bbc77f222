// Turns music files on the local disks into metadata records for the library:
// walks folders for audio files, opens each to learn its real format, reads its
// tags and pictures, and hands back one CMetadataSet per accepted file.
#pragma once

#include "app/CMetadataSet.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
    // when the limit is negative), starting where the previous batch stopped;
    // after startReading, every batch that remains.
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
    // Hands the sets of the last batch (null for a rejected file) to the
    // caller and empties the result list. Not while a batch runs.
    std::vector<std::unique_ptr<CMetadataSet>> takeResults();

    // The sets of one batch and whether the scanner's thread goes on to read another.
    using BatchHandler = std::function<void (std::vector<std::unique_ptr<CMetadataSet>> sets, bool more)>;
    // Reads the rest of the scan on the scanner's own thread, batch after batch
    // of at most `limit` files, without waiting for the owner between them: each
    // batch goes to `hand` (called on that thread) as it ends, the last with
    // `more` false. Reading stops at the end of the scan or when the thread is
    // told to exit.
    void startReading (int limit, BatchHandler hand);
    // Waits at most `timeoutMs` for the reading that startReading started to
    // end and its thread to finish; true once it has.
    bool waitForBatch (int timeoutMs);

    // Tags, technical properties and pictures of `path`, relative to this scan's folders.
    bool readFileTags (const juce::String& path, std::vector<CNameValuePair*>& pairs);

    static bool isSupportedFile (const juce::File& file);
    // A picture (cover, booklet scan) by its extension: beside the music it is
    // the music's artwork, met by the scan but no file it turned down.
    static bool isPictureFile (const juce::String& path);
    // Hidden files (a name starting with a dot) and trash folders: a scan
    // passes them over without counting them.
    static bool isHiddenOrTrash (const juce::File& file);

    // Why a file the scan met was not added.
    enum class SkipReason
    {
        unsupportedFormat,
        damaged,         // no reader takes it, or its header is impossible
        belowLowestRate, // below 44.1 kHz
        unreadableName   // a name that is not UTF-8 and could not be linked to
    };

    struct SkippedFile
    {
        juce::String path; // a name that is not UTF-8 shown with its bytes as Latin-1
        SkipReason reason;
    };

    // The words a report gives for a reason ("unsupported format", ...).
    static juce::String describe (SkipReason reason);
    // The files of this scan not added so far, in the order they were met.
    // Any thread.
    std::vector<SkippedFile> getSkippedFiles() const;
    // Every file this scan met (hidden files and the trash aside), added or not.
    int getFilesFound() const { return m_filesFound.load(); }

    // Where a file whose path is not valid UTF-8 gets a link with a readable
    // name, so that it is read (and later played) through the link; without a
    // folder such files are skipped as unreadable names. Set before setFolders.
    void setNameLinkFolder (const juce::File& folder) { m_nameLinkFolder = folder; }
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
    // A log file opened for appending. Every line goes out whole in a write of
    // its own, so lines from several workers never interleave and no worker
    // waits for another's write; a log without a file drops every line.
    class AppendLog
    {
    public:
        AppendLog() = default;
        ~AppendLog();

        // Closes the log, deletes the file at `path` and opens it anew (nothing for an empty path).
        void restart (const juce::String& path);
        void close();
        void writeLine (const juce::String& line) const;

    private:
        int m_descriptor = -1;

        JUCE_DECLARE_NON_COPYABLE (AppendLog)
    };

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
    AppendLog m_scanLog;
    AppendLog m_skipLog;
    std::vector<CMetadataSet*> m_results;
    juce::WaitableEvent m_batchEnded { true };
    BatchHandler m_hand;
    std::atomic<int> m_filesFound { 0 };
    juce::File m_nameLinkFolder;
    // Link path to the readable form of the path it leads to; written while the
    // files are collected, only read while a batch runs.
    std::map<juce::String, juce::String> m_linkedPaths;
    std::vector<SkippedFile> m_skipped;
    mutable std::mutex m_skippedLock;

    mutable std::mutex m_currentFolderLock;

    void collectFiles();
    // One batch as `run` reads it; the number of files it took.
    int readBatch();
    juce::String linkToBytePath (const std::string& rawPath, const juce::String& readableName);
    juce::String shownPath (const juce::String& path) const;
    void noteSkipped (const juce::String& path, SkipReason reason);
    void readBatchFile (std::mutex& batchLock, int start, int slot);

    JUCE_DECLARE_NON_COPYABLE (KavelLocalFileScanner)
};
