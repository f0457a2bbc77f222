// The cover-art cache: one record per picture met (its image and thumbnail files,
// and what it belongs to), the two index files, default images, thumbnails, and
// the downloads that fill it.
#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CTrack;
class CTrackList;
class OFPPlaylistCollection;

// One picture of the cache. Threads: built and changed under the manager's lock.
// The type, title, artist and album that the manager's look-ups match on are set
// before a record joins a manager, and stay.
class OFPArtwork
{
public:
    OFPArtwork (int artworkType, const juce::String& folder);
    virtual ~OFPArtwork() = default;

    // The record's "OFPArtwork" element; false (and `out` unchanged) when its
    // image file is gone.
    virtual bool writeXml (juce::String& out);
    // Fills the record from one element; false without "m_uid" or "m_artist".
    virtual bool readXml (const juce::XmlElement& element);
    // Writes m_image as PNG and a 320-pixel-wide thumbnail; true when both exist.
    virtual bool saveImage();
    // Stores picture bytes as they are at `path`; false when they could not be written.
    virtual bool writeDataToFile (const std::vector<unsigned char>& data, const juce::String& path);
    // Reads the stored file, or downloads m_originalUrl, and stores it again.
    virtual bool loadImage();
    virtual juce::Image& getImage() { return m_image; }
    virtual bool setImage (juce::Image& image);
    // Gives an embedded picture (thumbnail path equal to its image path) a
    // dedicated thumbnail "<image>thumb" when it is wider than 320 pixels; one
    // that is there but cut short is deleted and made again.
    void makeThumbnail();

    juce::String getUid() const { return m_uid.toString(); }
    juce::String getFilePath() const { return m_filepath; }
    void setFilePath (const juce::String& s) { m_filepath = s; }
    juce::String getThumbFilepath() const { return m_thumbFilepath; }
    void setThumbFilepath (const juce::String& s) { m_thumbFilepath = s; }
    juce::String getOriginalUrl() const { return m_originalUrl; }
    void setOriginalUrl (const juce::String& s) { m_originalUrl = s; }
    juce::String getTrackTitle() const { return m_trackTitle; }
    void setTrackTitle (const juce::String& s) { m_trackTitle = s; }
    juce::String getArtist() const { return m_artist; }
    void setArtist (const juce::String& s) { m_artist = s; }
    juce::String getAlbum() const { return m_album; }
    void setAlbum (const juce::String& s) { m_album = s; }
    juce::String getLibraryItemUuid() const { return m_libraryItemUuid; }
    void setLibraryItemUuid (const juce::String& s) { m_libraryItemUuid = s; }
    juce::String getTidalId() const { return m_tidalId; }
    void setTidalId (const juce::String& s) { m_tidalId = s; }
    int getArtworkType() const noexcept { return m_artworkType; }
    juce::int64 getLastAccessed() const noexcept { return m_lastAccessed; }
    void touch() { m_lastAccessed = juce::Time::currentTimeMillis() / 1000; }

private:
    juce::Uuid m_uid;
    juce::String m_filepath, m_thumbFilepath, m_originalUrl, m_trackTitle, m_artist, m_album, m_libraryItemUuid;
    juce::Image m_image;
    juce::String m_folder;
    int m_artworkType;
    juce::int64 m_lastAccessed;
    juce::String m_tidalId;
};

// Thumbnail of a stored picture file (PNG through stb, JPEG through TurboJPEG's
// scaled decoding) at `destination`, written whole or not at all; see
// OFPArtwork::makeThumbnail. Any thread.
bool makeThumbnailFile (const juce::File& source, const juce::File& destination);

// Whether a picture path may be handed out as a thumbnail: the file exists and,
// when it is one this cache made ("...thumb"), holds a whole picture. Thumbnails
// are written without a sync, so a crash can leave one cut short; each is read
// once per run. Any thread.
bool isWholeThumbnailFile (const juce::String& path);

// Threads: start and stop on the message thread; lookups, attach operations and
// index saves on any thread. Every lookup and every change of the record list
// takes the manager's lock; downloads run outside it. A record pointer stays
// valid until its set is cleared or the manager stops.
class OFPArtworkManager : public juce::ChangeBroadcaster
{
public:
    OFPArtworkManager();
    ~OFPArtworkManager() override;

    OFPArtworkManager (const OFPArtworkManager&) = delete;
    OFPArtworkManager& operator= (const OFPArtworkManager&) = delete;

    // Start-up, once: the local image folder, the index loader thread and the
    // default images.
    void startLoading();
    // Quit: waits for the index loader and forgets every record.
    void stopLoaderAndClear();
    bool isLoading() const noexcept { return m_loading.load(); }
    // Whether the local or the Tidal image folder holds more than the
    // kArtCacheSize megabytes.
    bool isCacheOverLimit();

    // The image folder of a set ("local", "tidal"; the application-data folder
    // for any other word), created when missing and remembered under kArtworkPath.
    static juce::File getArtworkFolder (const juce::String& source);
    // "OrvaneTidalArtwork.xml" for "tidal", "OrvaneArtwork.xml" for any other set.
    static juce::File getArtworkIndexFile (const juce::String& set);

    // Writes the records of a set ("local": no Tidal id, "tidal": a Tidal id)
    // whose image file exists, through a temporary file; always true.
    bool saveArtworkIndex (const juce::String& set);
    // Reads a set's index; false when the file is not a readable index. An
    // index of another version clears the set.
    bool loadArtworkIndex (const juce::String& set);
    // Forgets the records of a set and deletes its images and index; the other
    // set keeps its own index.
    void clearArtworkSet (const juce::String& set);

    OFPArtwork* findArtworkByUrl (const juce::String& url);
    // The record whose stored picture or thumbnail is the file `path`.
    OFPArtwork* findArtworkByFile (const juce::String& path);
    OFPArtwork* findArtworkByTidalId (const juce::String& id);
    OFPArtwork* findArtwork (int artworkType, const juce::String& title, const juce::String& artist, const juce::String& album);
    // The picture file that a run of calls (one batch of an import) last found
    // in place or wrote: an album's tracks carry the same picture, whose file is
    // looked for once per run instead of once per track.
    struct StoredPicture
    {
        juce::String path;
    };

    // The record of an embedded picture, stored once under its MD5 name.
    OFPArtwork* addArtworkFromData (const std::vector<unsigned char>& data, const juce::String& title,
                                    const juce::String& artist, const juce::String& album, StoredPicture* stored = nullptr);

    bool attachTrackArtwork (CTrack* track);
    bool attachTrackListArtwork (CTrackList* list);
    bool attachCollectionArtwork (OFPPlaylistCollection* collection);

    void writeDefaultImages();
    static juce::String getDefaultTrackArtFile();
    static juce::String getDefaultAlbumArtFile();
    static juce::String getDefaultArtistArtFile();
    static juce::String getDefaultPlaylistArtFile();
    // The four from one look at the artwork folder (each of the above looks once).
    struct DefaultArtFiles
    {
        juce::String track, album, artist, playlist;
    };
    static DefaultArtFiles getDefaultArtFiles();

    juce::CriticalSection& getLock() noexcept { return m_lock; }
    int getNumRecords() const;

private:
    class CLoadArtworkCacheThread;
    static bool belongsToSet (const OFPArtwork& record, const juce::String& set);
    OFPArtwork* findWithoutLoading (int artworkType, const juce::String& title, const juce::String& artist, const juce::String& album);
    // The same for a type, title, artist and album given by their trackKey.
    OFPArtwork* findByTrackKey (const std::string& key);
    OFPArtwork* findInLookup (const std::unordered_map<std::string, OFPArtwork*>& map, const std::string& key);
    void buildLookup();
    void appendRecord (std::unique_ptr<OFPArtwork> record);
    void clearRecords();

    // findWithoutLoading's answers: the first record, in the records' order, of
    // each album and of each type, title, artist and album, by the texts'
    // naturalKey (equal exactly when compareNatural finds them equal). Built on
    // first use, kept up as records are appended, dropped when any is removed.
    // Under m_lock.
    struct LookupIndex
    {
        bool built = false;
        std::unordered_map<std::string, OFPArtwork*> byAlbum, byTrack;
    };

    static std::string trackKey (int artworkType, const juce::String& title, const juce::String& artist, const juce::String& album);
    void indexRecord (OFPArtwork& record);
    void indexRecord (OFPArtwork& record, const std::string& key);

    // The file in `folder` of an embedded picture, named by its MD5: the tracks
    // of an album carry the same bytes, whose file is worked out once.
    juce::String picturePath (const std::vector<unsigned char>& data, const juce::String& folder);

    std::vector<std::unique_ptr<OFPArtwork>> m_records;
    LookupIndex m_lookup;
    juce::String m_localImageFolder;
    juce::CriticalSection m_lock;
    // The last picture given a file, its folder and the file; under m_lastPictureLock.
    std::vector<unsigned char> m_lastPicture;
    juce::String m_lastPictureFolder, m_lastPicturePath;
    std::mutex m_lastPictureLock;
    std::unique_ptr<CLoadArtworkCacheThread> m_cacheLoadThread;
    std::atomic<bool> m_loading { false };
};
