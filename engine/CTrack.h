// One playable track: a local file or a stream with its tags, service ids,
// technical data, stream address and the state of its decoded audio.
#pragma once

#include "audio/TrackWindow.h"
#include "engine/CPlaylistItem.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <string>

namespace TrackXmlText
{
class IndexedElement;
enum class StoredPath;
}

// The whole decoded audio of a track, sized once when the file is opened, or,
// for a track too long to hold whole, a window of it that moves with the play
// position. Shared by reference count, so that a buffer the audio thread may
// still read is freed by whoever drops the last reference, never by the audio
// thread: whoever hands the buffer to the audio thread keeps a reference and
// drops it off that thread.
class CTrackSamples final : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CTrackSamples>;

    CTrackSamples (int numChannels, int numFrames) : buffer (numChannels, numFrames) {}
    // A window of numFrames frames through a track of totalFrames.
    CTrackSamples (int numChannels, int numFrames, juce::int64 totalFrames)
        : buffer (numChannels, numFrames), window (std::make_unique<TrackWindow> (buffer, totalFrames))
    {
    }

    juce::AudioSampleBuffer buffer;
    // Null when the buffer holds the whole track.
    const std::unique_ptr<TrackWindow> window;
};

// Threads: descriptive fields are created, changed and read on the message thread
// or a library worker thread. The audio state is written by the loader thread
// (samples first, then the loaded count with release ordering, then the flags)
// and read by the audio thread with acquire ordering and without a lock.
//
// The loader also corrects what the opened file says of itself (its rate,
// channels and length) while the REST threads describe the playing track: those
// fields are stored with storeMeasured() and read elsewhere with loadMeasured(),
// each value whole; they are independent of each other, so no lock joins them.
template <typename T>
T loadMeasured (const T& field) noexcept
{
    T value;
    __atomic_load (&field, &value, __ATOMIC_RELAXED);
    return value;
}

template <typename T, typename V>
void storeMeasured (T& field, V newValue) noexcept
{
    auto value = (T) newValue;
    __atomic_store (&field, &value, __ATOMIC_RELAXED);
}
//
// Tracks are shared by reference count between the library's lists and the
// player's queue, so neither side can delete a track the other still lists.
class CTrack : public CPlaylistItem,
               public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CTrack>;

    // A stream address is reused for this long after it was fetched.
    static constexpr juce::int64 kStreamUrlLifetimeSeconds = 1740;

    CTrack();
    ~CTrack() override;

    // Tracks are made from a pool of huge-page memory (engine/HugePagePool.h):
    // a library's tens of thousands are then a few page faults.
    static void* operator new (std::size_t bytes);
    static void operator delete (void* track, std::size_t bytes) noexcept;

    // The content of the track's "KavelTrack" element.
    bool writeXml (juce::String& out) const override;
    // Reads a "KavelTrack" element (any root name); false when it has no "File"
    // or no "Title". The count is not used.
    bool readXml (const juce::String& text, int maxCount = -1) override;
    bool readXml (const juce::XmlElement& element);
    // The same from an element of a library file.
    bool readXml (const TrackXmlText::IndexedElement& element);
    // The same, for a reader that has already looked up the file the element's
    // "File" names (TrackXmlText::lookUpStoredPath).
    bool readXml (const juce::XmlElement& element, TrackXmlText::StoredPath storedFile);
    bool readXml (const TrackXmlText::IndexedElement& element, TrackXmlText::StoredPath storedFile);

    // The element content in UTF-8, appended to `out`; one step of save progress.
    void appendXml (std::string& out) const;

    // A web address, or a path beginning with "./" or "../", is stored as it
    // stands; otherwise the path must name an existing file, whose name fills an
    // empty title. False (and nothing changed) for a folder or a missing file.
    bool setFile (const juce::String& path);
    // An empty address changes nothing and gives false. The caller sets m_urlTime.
    bool setTempStreamUrl (const juce::String& url);
    // Whether the stored stream address is younger than 1741 s (or dated in the future).
    bool hasValidStreamUrl() const;
    bool hasValidStreamUrlAt (juce::int64 nowSeconds) const;
    // Title, artist, album artist, album and file compare equal ignoring letter
    // case and the length of white-space runs.
    bool isSameTrack (const CTrack& other) const;
    // A deep copy of the descriptive and playback state with the same identity;
    // no audio: the copy's own samples are released and its load state reset.
    bool copyFrom (const CTrack* other);
    static Ptr createCopy (const CTrack* other);
    // createCopy with the folder and the equaliser preset too: every field that
    // the track's XML text holds, as a reading of the same text gives them.
    static Ptr createFullCopy (const CTrack* other);

    // Releases the samples and clears m_loading, m_loaded and m_loadedSamples.
    bool unload();

    //==============================================================================
    // Audio. The loader creates the buffer when the file is opened and keeps the
    // returned reference while it writes.
    // With totalFrames, the buffer is a window of that many frames through the track.
    CTrackSamples::Ptr createSamples (int numChannels, int numFrames, juce::int64 totalFrames = -1);
    // A counted reference to the current buffer, or null. Not for the audio thread.
    CTrackSamples::Ptr getSamples() const;
    // Audio thread: the current buffer without touching its count; valid while a
    // reference taken with getSamples is held elsewhere (the file player keeps one
    // for the current and the next track).
    CTrackSamples* getSamplesUnretained() const noexcept { return m_samplesView.load (std::memory_order_acquire); }

    // Loader: frames valid in the buffer, published after they were written.
    void publishLoadedSamples (juce::int64 count) noexcept { m_loadedSamples.store (count, std::memory_order_release); }
    juce::int64 getLoadedSamples() const noexcept { return m_loadedSamples.load (std::memory_order_acquire); }
    // Loaded share of the buffer in percent; 0 without a buffer.
    float getPercentLoaded() const noexcept;

    //==============================================================================
    juce::String getFile() const { return File; }
    juce::String getFolder() const { return Folder; }
    void setFolder (const juce::String& folder) { Folder = folder; }
    juce::String getTitle() const { return Title; }
    // The title itself, for the many comparisons of a search or a placing in
    // title order; valid while the track's title stays (the library lock).
    const juce::String& getTitleRef() const noexcept { return Title; }
    // The same for the texts the picture look-up of a list reads of each of
    // thousands of tracks, where copying each (a count changed in memory that
    // is not cached) cost more than reading it.
    const juce::String& getFileRef() const noexcept { return File; }
    const juce::String& getArtistRef() const noexcept { return Artist; }
    const juce::String& getAlbumRef() const noexcept { return Album; }
    void setTitle (const juce::String& text) { Title = text; }
    juce::String getArtist() const { return Artist; }
    void setArtist (const juce::String& text) { Artist = text; }
    juce::String getArtistId() const { return ArtistId; }
    void setArtistId (const juce::String& text) { ArtistId = text; }
    juce::String getAlbum() const { return Album; }
    void setAlbum (const juce::String& text) { Album = text; }
    juce::String getAlbumId() const { return AlbumId; }
    void setAlbumId (const juce::String& text) { AlbumId = text; }
    juce::String getAlbumArtist() const { return AlbumArtist; }
    void setAlbumArtist (const juce::String& text) { AlbumArtist = text; }
    juce::String getComposer() const { return Composer; }
    void setComposer (const juce::String& text) { Composer = text; }
    juce::String getYear() const { return Year; }
    void setYear (const juce::String& text) { Year = text; }
    juce::String getGenre() const { return Genre; }
    void setGenre (const juce::String& text) { Genre = text; }
    juce::String getTidalId() const { return TidalId; }
    void setTidalId (const juce::String& text) { TidalId = text; }
    juce::String getTempStreamUrl() const { return TempStreamUrl; }
    juce::String getTidalAlbumId() const { return m_tidalAlbumId; }
    void setTidalAlbumId (const juce::String& text) { m_tidalAlbumId = text; }
    juce::String getTidalArtistId() const { return m_tidalArtistId; }
    void setTidalArtistId (const juce::String& text) { m_tidalArtistId = text; }
    juce::String getFileType() const { return m_fileType; }
    // The rate the track plays at: the rate chosen for it, or its own.
    int getPlaybackRate() const noexcept
    {
        const auto chosen = loadMeasured (m_playbackRate);
        return chosen > 0 ? chosen : loadMeasured (m_sampleRate);
    }
    void setFileType (const juce::String& text) { m_fileType = text; }
    juce::String getStreamingQuality() const { return m_streamingQuality; }
    void setStreamingQuality (const juce::String& text) { m_streamingQuality = text; }
    juce::String getMqaGain() const { return m_mqaGain; }
    void setMqaGain (const juce::String& text) { m_mqaGain = text; }
    juce::String getMqaPeak() const { return m_mqaPeak; }
    void setMqaPeak (const juce::String& text) { m_mqaPeak = text; }
    juce::String getEqPreset() const { return m_eqPreset; }
    void setEqPreset (const juce::String& text) { m_eqPreset = text; }
    // Library-only text that travels with copies but not with the XML text.
    juce::String getLibraryNote() const { return m_libraryNote; }
    void setLibraryNote (const juce::String& text) { m_libraryNote = text; }

    //==============================================================================
    juce::int64 Timestamp = 0; // file modification time, ms since 1970
    int TrackIndex = -1;
    int DiskNumber = -1;
    int DiscNumber = 1;
    int SetIndex = -1;
    // The disc that orders the track within its album: the set a live recording's
    // file name gives, else the disc number of an iTunes entry, else its tags'.
    int getDiscIndex() const noexcept { return SetIndex > 0 ? SetIndex : DiskNumber > 0 ? DiskNumber : DiscNumber; }
    bool m_availableForStreaming = true;
    juce::int64 m_urlTime = 0; // when TempStreamUrl was fetched, s since 1970

    int m_sampleRate = 44100;
    int m_bitDepth = -1;
    int m_numChannels = 2;
    int m_duration = 0; // whole seconds
    bool m_isCompilation = false;
    bool m_containsArtwork = true;
    bool m_mqa = false;
    bool m_downloadedMqa = false;

    double StartPosition = 0.0; // seconds
    double EndPosition = 0.0;   // seconds

    // Set by the loader before it publishes m_opened, and by the player when a
    // setting changes the rate it chooses (storeMeasured, loadMeasured).
    int m_playbackRate = -1;
    juce::int64 m_totalSamples = 0;

    std::atomic<bool> m_loading { false };
    std::atomic<bool> m_loaded { false };
    std::atomic<bool> m_opened { false };
    // The loader's last try at the track's stream found no connection; it tries
    // again a few times, but nobody should wait for it meanwhile. Still set when
    // those tries are spent and the load failed.
    std::atomic<bool> m_unreachable { false };
    // Why the service gave the loader no stream address, or that the stream
    // broke off part-way (what arrived plays, then the track ends): what the user
    // is told when the track is passed over or ends. Cleared when the track is
    // handed over anew.
    enum StreamFault
    {
        kStreamFaultNone,
        kStreamFaultRefused,
        kStreamFaultUnanswered,
        kStreamFaultCut
    };
    std::atomic<int> m_streamFault { kStreamFaultNone };

private:
    template <typename Element>
    bool readElement (const Element& element, const TrackXmlText::StoredPath* storedFile = nullptr);

    juce::String File;
    juce::String Folder;
    // The defaults share one string each among all tracks.
    static const juce::String& unknownTitle();
    static const juce::String& unknownAlbum();
    static const juce::String& unknownComposer();

    juce::String Title { unknownTitle() };
    juce::String Artist;
    juce::String ArtistId;
    juce::String Album { unknownAlbum() };
    juce::String AlbumId;
    juce::String AlbumArtist;
    juce::String Composer { unknownComposer() };
    juce::String Year;
    juce::String Genre;
    juce::String TidalId;
    juce::String TempStreamUrl;
    juce::String m_tidalAlbumId;
    juce::String m_tidalArtistId;
    juce::String m_streamingQuality;
    juce::String m_fileType;
    juce::String m_mqaGain;
    juce::String m_mqaPeak;
    juce::String m_eqPreset;
    juce::String m_libraryNote;

    // The owning reference, changed under the lock; the view mirrors it for the
    // audio thread.
    mutable juce::SpinLock m_samplesLock;
    CTrackSamples::Ptr m_samples;
    std::atomic<CTrackSamples*> m_samplesView { nullptr };
    std::atomic<juce::int64> m_loadedSamples { 0 };

    JUCE_DECLARE_NON_COPYABLE (CTrack)
};
