// One file of a live-concert show being downloaded: where it comes from, what it
// is called, where it ended up, and how far it got.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

// The state number shared by jobs and items; saved in the state file and
// reported through the REST API.
enum DownloadState
{
    kDownloadIdle = 0,
    kDownloadQueued = 1,
    kDownloadRunning = 2,
    kDownloadPaused = 3,
    kDownloadDone = 4,
    kDownloadCancelled = 5,
    kDownloadFailed = 6
};

// Threads: the job's thread and REST request threads at once; texts are copied
// under the item's lock, numbers are atomic.
class CDownloadItem
{
public:
    CDownloadItem() = default;
    virtual ~CDownloadItem() = default;

#define ORVANE_ITEM_TEXT(Name, field)                                   \
    juce::String get##Name() const                                      \
    {                                                                   \
        const std::lock_guard<std::mutex> guard (lock);                 \
        return field;                                                   \
    }                                                                   \
    void set##Name (const juce::String& text)                           \
    {                                                                   \
        const std::lock_guard<std::mutex> guard (lock);                 \
        field = text;                                                   \
    }

    ORVANE_ITEM_TEXT (MediaId, m_mediaId)
    ORVANE_ITEM_TEXT (Link, m_link)
    ORVANE_ITEM_TEXT (Name, m_name)
    ORVANE_ITEM_TEXT (Filename, m_filename)
    ORVANE_ITEM_TEXT (LocalLocation, m_localLocation)
    ORVANE_ITEM_TEXT (Signature, m_signature)
    // The show's title and artist as its download queue names them, for a page
    // whose purchases list carries neither.
    ORVANE_ITEM_TEXT (ShowTitle, m_showTitle)
    ORVANE_ITEM_TEXT (ArtistName, m_artistName)
    // The file's MD5 as the download queue gives it (32 hexadecimal digits, or
    // empty when the service gave none): a finished file is checked against it.
    ORVANE_ITEM_TEXT (Md5, m_md5)
    // Why the item failed (or, while it waits to be tried again, what went
    // wrong last), for the user; kept across runs for a failed item.
    ORVANE_ITEM_TEXT (Error, m_error)
    // The file's name in the show folder (one safe path component, unique among
    // the show's files), given when the item is listed; not kept across runs.
    ORVANE_ITEM_TEXT (LocalName, m_localName)
#undef ORVANE_ITEM_TEXT

    int getState() const noexcept { return m_state.load(); }
    void setState (int state) noexcept { m_state = state; }
    int getPercentComplete() const noexcept { return m_percentComplete.load(); }
    void setPercentComplete (int percent) noexcept { m_percentComplete = percent; }

private:
    mutable std::mutex lock;
    juce::String m_mediaId, m_link, m_name, m_filename, m_localLocation, m_signature, m_showTitle, m_artistName, m_md5, m_error, m_localName;
    std::atomic<int> m_state { kDownloadIdle };
    std::atomic<int> m_percentComplete { 0 };
};
