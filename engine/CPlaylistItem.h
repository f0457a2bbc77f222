// Common base of everything the library shows or the player plays: tracks, track
// lists and the nodes of the library tree.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <memory>
#include <vector>

class CKavelMetadata;
class CParamSet;

// The kind of a library item ("PlaylistId" in the track-list text). The kinds
// named by getCategoryName are those of the streaming catalogues and the player's
// queue; the library numbers its own top-level kinds.
using PlaylistItemKind = int;

// Display name of a kind; an empty string for a kind without one.
juce::String getCategoryName (int kind);

// Threads: created, changed and destroyed on the message thread or on a library
// worker thread, one thread at a time; m_loadFailed is also written by the loader.
class CPlaylistItem
{
public:
    CPlaylistItem();
    virtual ~CPlaylistItem();

    // Sets `out` to the item's XML text.
    virtual bool writeXml (juce::String& out) const = 0;
    // Reads the item from its XML text; false when required parts are missing.
    virtual bool readXml (const juce::String& text, int maxCount) = 0;

    CParamSet* getParamSet() const noexcept { return m_paramSet.get(); }

    juce::String getUuidText() const { return m_uuid.toString(); }

    juce::String getLocalImageFile() const { return m_localImageFile; }
    void setLocalImageFile (const juce::String& path) { setNoted (m_localImageFile, path); }
    juce::String getLocalThumbImageFile() const { return m_localThumbImageFile; }
    // Without a copy, valid while the item's paths stay (the library lock).
    const juce::String& getLocalImageFileRef() const noexcept { return m_localImageFile; }
    const juce::String& getLocalThumbImageFileRef() const noexcept { return m_localThumbImageFile; }
    void setLocalThumbImageFile (const juce::String& path) { setNoted (m_localThumbImageFile, path); }
    juce::String getArtworkUrl() const { return m_artworkUrl; }
    void setArtworkUrl (const juce::String& url) { m_artworkUrl = url; }
    juce::String getDescription() const { return Description; }
    void setDescription (const juce::String& text) { Description = text; }

    // Deletes every metadata set.
    void clearMetadata();

    // Counts the changes of what the library's path finders look at: the
    // tracks a list holds and the files and pictures of items. An index of
    // them (library/LibraryIndexes.h) is rebuilt when the count has moved.
    // Any thread.
    static juce::uint64 getContentGeneration() noexcept { return contentGeneration().load (std::memory_order_acquire); }
    static void noteContentChange() noexcept { contentGeneration().fetch_add (1, std::memory_order_acq_rel); }

    PlaylistItemKind m_playlistId = 0;
    juce::Image m_image;
    std::vector<std::unique_ptr<CKavelMetadata>> m_metadata;
    // A local file that exists, or a stream the service offers. The loader
    // marks a track it cannot open while the audio thread reads the queue.
    std::atomic<bool> m_available { true };
    // Set from the loader's abort report.
    std::atomic<bool> m_loadFailed { false };
    int m_libraryLocation = 0; // LibrarySource
    juce::Uuid m_uuid;

protected:
    // Sets a field the path finders look at, noting a change when it is one.
    static void setNoted (juce::String& field, const juce::String& value)
    {
        if (field != value)
        {
            field = value;
            noteContentChange();
        }
    }

    // Present in track lists and library collections only.
    std::unique_ptr<CParamSet> m_paramSet;

    juce::String m_localImageFile;
    juce::String m_localThumbImageFile;
    juce::String m_artworkUrl;
    juce::String Description;

private:
    static std::atomic<juce::uint64>& contentGeneration() noexcept
    {
        static std::atomic<juce::uint64> generation { 0 };
        return generation;
    }

    JUCE_DECLARE_NON_COPYABLE (CPlaylistItem)
};

// Progress of a library save. The playlist manager sets the number of items it is
// about to write and reads the percent for its progress reports; every list and
// every track written adds one item's share.
//
// Threads: started and read on the message thread, advanced by the save thread.
class LibrarySaveProgress
{
public:
    static LibrarySaveProgress& getInstance();

    // Percent back to 0 for a save of `itemTotal` items.
    void start (int itemTotal) noexcept;
    void setItemTotal (int itemTotal) noexcept { m_itemTotal.store (itemTotal); }
    int getItemTotal() const noexcept { return m_itemTotal.load(); }
    void setPercent (float percent) noexcept { m_percent.store (percent); }
    float getPercent() const noexcept { return m_percent.load(); }

    // Adds 100 / item total, capped at 100; with no item total the save counts
    // as complete.
    void addWrittenItem() noexcept;

private:
    std::atomic<float> m_percent { 0.0f };
    std::atomic<int> m_itemTotal { 0 };
};
