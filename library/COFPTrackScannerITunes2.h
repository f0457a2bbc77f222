// The iTunes import: reads the library file that iTunes writes (an XML property
// list) and brings its local files and its playlists into the local library.
#pragma once

#include "app/CKavelError.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

class CMetadataSet;
class CTrackList;
class OFPPlaylistManager;

// One track of the library file, as the import reads it.
struct ITunesTrackEntry
{
    juce::String location;     // a path on this system, decoded from the file address
    juce::String trackId;
    juce::String name;
    juce::String artist;
    juce::String album;
    juce::String sampleRate { "44100" };
    juce::String duration { "0.0" };   // seconds
    juce::String discNumber;
};

// One ordinary playlist of the library file: its name and its items' track ids.
struct ITunesPlaylistEntry
{
    juce::String name;
    juce::StringArray trackIds;
    // A folder of playlists: it holds no tracks of its own (its playlists are
    // entries of their own), and the library's playlists hold no folders.
    bool folder = false;
};

// Everything the import takes from a library file, collected before anything in
// the library changes.
struct ITunesLibraryContents
{
    std::vector<ITunesTrackEntry> tracks;          // the importable ones, in file order
    std::vector<ITunesPlaylistEntry> playlists;    // the special lists left out
    int tracksInFile = 0;
};

// Threads: constructed, started and deleted by the playlist manager (message
// thread or a request thread); `run` on its own thread. The contents are written
// by loadLibraryXml before the thread starts and only read after.
class COFPTrackScannerITunes2 : public juce::Thread,
                                public juce::ChangeBroadcaster
{
public:
    static constexpr int kBatchSize = 200;

    // `generation` numbers the import for the manager's report of its end.
    COFPTrackScannerITunes2 (OFPPlaylistManager& manager, const juce::String& threadName, int generation = 0);
    ~COFPTrackScannerITunes2() override;

    // Reads and parses `file` and collects its tracks and playlists. False, with
    // `error` saying why in words that name the file, when the file is missing,
    // unreadable, empty, not XML, a binary property list, no property list, or
    // holds no "Tracks".
    bool loadLibraryXml (const juce::File& file, juce::String& error);
    // The same for a library file's bytes, and for its text (`name` is what
    // messages call it).
    static bool parseLibraryBytes (const void* data, size_t size, const juce::String& name,
                                   ITunesLibraryContents& contents, juce::String& error);
    static bool parseLibrary (const juce::String& text, const juce::String& name, ITunesLibraryContents& contents,
                              juce::String& error);

    // Starts the import thread; the text is kept and not read. Always true.
    bool startScan (const juce::String& text, CKavelError& error);
    void run() override;

    // The playlist pass: each collected playlist becomes a local playlist made of
    // copies of the imported tracks; a same-named local playlist is replaced once
    // the new one is complete. False when there is nothing to import.
    bool importPlaylists();

    // A file address of the library file as a path on this system: both
    // "file://localhost/P" and "file:///P" give "/P", "%" escapes are decoded
    // once as UTF-8 and a "+" stays. Anything but a file address gives "".
    static juce::String decodeLocation (const juce::String& location);
    // Playlists that iTunes makes itself and the import leaves out.
    static bool isSpecialPlaylist (const juce::String& name);

    // A file's tags completed with what iTunes knows: its "Track ID" always, the
    // artist, album, duration, sample rate and disc number only where missing.
    static void completeWithITunesValues (CMetadataSet& set, const ITunesTrackEntry& entry);

    // What was collected from the library file; emptied when the import has ended.
    const ITunesLibraryContents& getContents() const noexcept { return m_contents; }
    // The number of files of each batch read so far (the import thread's own).
    const std::vector<int>& getBatchSizes() const noexcept { return m_batchSizes; }
    bool playlistsAllowed() const noexcept { return m_playlistsAllowed.load(); }

private:
    void importTracks();
    void processBatch (class KavelLocalFileScanner& scanner, size_t first, size_t count, CTrackList& accumulator);

    // The import's report so far, handed to the manager after each batch.
    void publishReport (bool running);
    // Frees what was collected for the import once its report is published.
    void releaseCollected();

    OFPPlaylistManager& m_manager;
    ITunesLibraryContents m_contents;
    juce::String m_libraryFile;
    int m_added = 0, m_alreadyInLibrary = 0;
    std::vector<std::pair<juce::String, juce::String>> m_notAdded;   // file, why
    juce::String m_text;
    std::atomic<bool> m_playlistsAllowed { false };
    std::vector<int> m_batchSizes;
    const int m_generation;

    JUCE_DECLARE_NON_COPYABLE (COFPTrackScannerITunes2)
};
