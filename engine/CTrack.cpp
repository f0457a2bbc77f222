// A track, its in-memory audio and its "KavelTrack" XML text.
#include "engine/CTrack.h"

#include "audio/CKavelMetadata.h"
#include "engine/HugePagePool.h"
#include "engine/TrackXmlText.h"

#include <cstring>

#include <sys/stat.h>

using namespace TrackXmlText;

namespace
{
// Holds a track's fields, its audio samples and their conversion to and from XML. appendXml writes
// one child element per field, and the readXml overloads that take an element all end in
// readElement, a template that serves both kinds of parsed element. The samples are owned by a
// counted pointer under m_samplesLock, with a raw pointer beside it for readers that take no lock.
// createSamples and unload set the loaded count to 0 before they change either pointer. Objects of
// exactly CTrack's size come from a shared pool.
juce::String metadataText (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
}

// Counterpart for the indexed parser, so that the metadata step in readElement compiles for both
// element types.
juce::String metadataText (const IndexedElement& element)
{
    return toXmlText (element.getNode());
}

// What File::existsAsFile answers (something there that is not a folder, as its
// folder test reads the mode), from one status call instead of two: the import
// sets the file of every track it reads.
bool isPlainFile (const char* path)
{
    // The test for an empty path comes first and spares the status call. stat follows links, so a
    // link to a file counts as a file.
    struct stat info {};
    return *path != 0 && ::stat (path, &info) == 0 && (info.st_mode & S_IFDIR) == 0;
}

// A path from the root that the framework names as it stands: no "./" (which
// may be a "." or ".." component), no doubled separator and none at the end.
// Reading such a path into a File (what the import does for every file) only
// copies it.
bool namesItselfAsFile (const char* path)
{
    const auto length = std::strlen (path);
    // "/music/a.flac" passes, while "/", "/music/", "/music//a" and "/music/../a" do not. A folder
    // name ending in a dot, as in "/a./b", fails too, which only sends the path the slower way.
    // The length test must stay first, since path[length - 1] would read outside an empty text.
    return length > 1 && path[0] == '/' && path[length - 1] != '/' && std::strstr (path, "//") == nullptr
           && std::strstr (path, "./") == nullptr;
}
} // namespace

// The address sanitizer watches each track as an allocation of its own.
#if defined(__SANITIZE_ADDRESS__)
 #define ORVANE_POOL_TRACKS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  // With 0, operator new and operator delete below both use the global heap, which the sanitizer
  // can follow.
  #define ORVANE_POOL_TRACKS 0
 #endif
#endif
#ifndef ORVANE_POOL_TRACKS
 #define ORVANE_POOL_TRACKS 1
#endif

namespace
{
// Never destroyed: a track may outlive every other static object.
HugePagePool& trackPool()
{
    // The blocks fit one CTrack and nothing larger, which is why operator new and operator delete
    // compare the size before they use the pool.
    static auto* pool = new HugePagePool (sizeof (CTrack));
    return *pool;
}
} // namespace

CTrack::CTrack() = default;

// A class derived from CTrack has a size of its own and is made as usual.
void* CTrack::operator new (std::size_t bytes)
{
    return ORVANE_POOL_TRACKS && bytes == sizeof (CTrack) ? trackPool().allocate() : ::operator new (bytes);
}

// The destructor is virtual, so `bytes` is the size of the object's real class. The test therefore
// gives the same answer as in operator new, and a block goes back to where it came from. Change
// the two conditions together.
void CTrack::operator delete (void* track, std::size_t bytes) noexcept
{
    if (ORVANE_POOL_TRACKS && bytes == sizeof (CTrack))
        trackPool().release (track);
    else
        ::operator delete (track);
}

const juce::String& CTrack::unknownTitle()
{
    static const juce::String text ("Unknown Title");
    return text;
}

const juce::String& CTrack::unknownAlbum()
{
    static const juce::String text ("Unknown Album");
    return text;
}

const juce::String& CTrack::unknownComposer()
{
    static const juce::String text ("Unknown Composer");
    return text;
}

CTrack::~CTrack()
{
    // Drops only the track's own reference; a buffer that a caller still holds from getSamples
    // lives on.
    unload();
}

//==============================================================================
bool CTrack::setFile (const juce::String& path)
{
    // Web addresses and relative paths are stored without a look at the disk, so true does not
    // mean that the file exists. The title is not filled in here either.
    if (isWebAddress (path) || path.startsWith ("./") || path.startsWith ("../"))
    {
        setNoted (File, path);
        return true;
    }

    const auto* text = path.toRawUTF8();

    // A path in plain form is tested as it stands; any other is first resolved to a full path by
    // localFileFor. When no plain file is there, File and Title keep their values.
    if (! (namesItselfAsFile (text) ? isPlainFile (text) : isPlainFile (localFileFor (path).getFullPathName().toRawUTF8())))
        return false;

    // The path is stored as given, not in the resolved form used for the test.
    setNoted (File, path);

    // Only an empty title is filled: "/music/01 Intro.flac" gives "01 Intro", while a title
    // already read from tags or XML stays.
    if (Title.isEmpty())
        Title = localFileFor (path).getFileNameWithoutExtension();

    return true;
}

bool CTrack::setTempStreamUrl (const juce::String& url)
{
    // An empty address is refused and the old one kept. The age checked in hasValidStreamUrlAt
    // comes from m_urlTime, which this method leaves as it is.
    if (url.isEmpty())
        return false;

    TempStreamUrl = url;
    return true;
}

bool CTrack::hasValidStreamUrl() const
{
    // The clock gives milliseconds, while m_urlTime and the lifetime are in seconds.
    return hasValidStreamUrlAt (juce::Time::currentTimeMillis() / 1000);
}

bool CTrack::hasValidStreamUrlAt (juce::int64 nowSeconds) const
{
    if (TempStreamUrl.isEmpty())
        return false;

    const auto age = nowSeconds - m_urlTime;
    // A negative age, from a m_urlTime ahead of the clock, counts as valid: with m_urlTime 1000
    // and now 990 the age is -10. An age equal to the lifetime is still valid.
    return age < 0 || age <= kStreamUrlLifetimeSeconds;
}

// Compares five texts and no ids, numbers or uuid. compareNatural ignores case by default, so
// "Blue" and "BLUE" match. Two tracks whose five texts are all empty count as the same.
bool CTrack::isSameTrack (const CTrack& other) const
{
    // A copy shares its texts with the track it was made from: the same text
    // needs no comparison.
    const auto same = [] (const juce::String& a, const juce::String& b) {
        return a.getCharPointer() == b.getCharPointer() || a.compareNatural (b) == 0;
    };

    return same (Title, other.Title) && same (Artist, other.Artist) && same (AlbumArtist, other.AlbumArtist)
        && same (Album, other.Album) && same (File, other.File);
}

// Folder, m_eqPreset, m_mqa, m_mqaGain, m_mqaPeak, m_image and m_playlistId are not copied and
// keep their values here; createFullCopy adds the first two. A null source returns false and
// changes nothing.
bool CTrack::copyFrom (const CTrack* other)
{
    if (other == nullptr)
        return false;

    // Must return before unload and clearMetadata below, which would otherwise empty the very
    // track being copied from.
    if (other == this)
        return true;

    Description = other->Description;
    TrackIndex = other->TrackIndex;
    DiskNumber = other->DiskNumber;
    DiscNumber = other->DiscNumber;
    SetIndex = other->SetIndex;
    setNoted (File, other->File);
    Title = other->Title;
    Artist = other->Artist;
    AlbumArtist = other->AlbumArtist;
    ArtistId = other->ArtistId;
    Album = other->Album;
    AlbumId = other->AlbumId;
    Composer = other->Composer;
    Year = other->Year;
    Genre = other->Genre;
    m_sampleRate = other->m_sampleRate;
    m_bitDepth = other->m_bitDepth;
    m_numChannels = other->m_numChannels;
    StartPosition = other->StartPosition;
    EndPosition = other->EndPosition;
    TidalId = other->TidalId;
    TempStreamUrl = other->TempStreamUrl;
    m_urlTime = other->m_urlTime;
    m_tidalAlbumId = other->m_tidalAlbumId;
    m_tidalArtistId = other->m_tidalArtistId;
    m_artworkUrl = other->m_artworkUrl;
    m_availableForStreaming = other->m_availableForStreaming;
    m_streamingQuality = other->m_streamingQuality;
    // The copy takes over the uuid, so the uuid alone cannot tell a track from its copy.
    m_uuid = other->m_uuid;
    setNoted (m_localImageFile, other->m_localImageFile);
    setNoted (m_localThumbImageFile, other->m_localThumbImageFile);
    m_libraryNote = other->m_libraryNote;
    // An atomic cannot be assigned from another atomic, hence the explicit load; m_loadFailed
    // below is the same.
    m_available = other->m_available.load();
    m_containsArtwork = other->m_containsArtwork;
    m_libraryLocation = other->m_libraryLocation;
    m_duration = other->m_duration;
    m_fileType = other->m_fileType;
    m_isCompilation = other->m_isCompilation;
    Timestamp = other->Timestamp;
    m_loadFailed = other->m_loadFailed.load();
    m_downloadedMqa = other->m_downloadedMqa;

    // The other's load flags and count describe samples that are not copied; the
    // copy's own samples belonged to whatever it was before.
    unload();

    clearMetadata();

    // Each metadata set has one owner, so the copy gets new objects instead of sharing the other
    // track's.
    for (auto& metadata : other->m_metadata)
    {
        auto copy = std::make_unique<CKavelMetadata>();
        copy->copyFrom (metadata.get());
        m_metadata.push_back (std::move (copy));
    }

    return true;
}

// The result of copyFrom is ignored, so a null `other` gives a new track with default values.
CTrack::Ptr CTrack::createCopy (const CTrack* other)
{
    CTrack::Ptr copy (new CTrack());
    copy->copyFrom (other);
    return copy;
}

// Unlike createCopy, this needs a non-null `other`, because two of its fields are read directly.
CTrack::Ptr CTrack::createFullCopy (const CTrack* other)
{
    auto copy = createCopy (other);
    copy->Folder = other->Folder;
    copy->m_eqPreset = other->m_eqPreset;
    return copy;
}

bool CTrack::unload()
{
    // The count and flags go first, so the audio thread stops reading before
    // the track lets go of the buffer.
    m_loadedSamples.store (0, std::memory_order_release);
    m_loading = false;
    m_loaded = false;

    // Declared outside the locked block so that the reference is dropped after the spin lock is
    // released. If it is the last one, the buffer is freed without making other threads spin.
    CTrackSamples::Ptr released;
    {
        const juce::SpinLock::ScopedLockType lock (m_samplesLock);
        m_samplesView.store (nullptr, std::memory_order_release);
        std::swap (released, m_samples);
    }
    return true;
}

//==============================================================================
CTrackSamples::Ptr CTrack::createSamples (int numChannels, int numFrames, juce::int64 totalFrames)
{
    // A negative totalFrames selects the constructor without a total; 0 is passed on as a real
    // total.
    CTrackSamples::Ptr samples (totalFrames >= 0 ? new CTrackSamples (numChannels, numFrames, totalFrames)
                                                 : new CTrackSamples (numChannels, numFrames));
    // Set to 0 before the new buffer appears, so that a count belonging to the old buffer is not
    // applied to the new one, which may be shorter.
    m_loadedSamples.store (0, std::memory_order_release);

    // Keeps the old buffer alive until the lock is released, as `released` does in unload.
    CTrackSamples::Ptr replaced;
    {
        const juce::SpinLock::ScopedLockType lock (m_samplesLock);
        replaced = m_samples;
        m_samples = samples;
        // Published after m_samples has taken its reference, so the raw pointer refers to a buffer
        // the track owns.
        m_samplesView.store (samples.get(), std::memory_order_release);
    }
    return samples;
}

CTrackSamples::Ptr CTrack::getSamples() const
{
    // Copying the pointer while createSamples or unload swaps it would be a data race. The
    // returned reference keeps the buffer alive after a later unload.
    const juce::SpinLock::ScopedLockType lock (m_samplesLock);
    return m_samples;
}

float CTrack::getPercentLoaded() const noexcept
{
    auto* samples = getSamplesUnretained();

    // No buffer or an empty one reads as 0 percent, which also avoids dividing by zero.
    if (samples == nullptr || samples->buffer.getNumSamples() <= 0)
        return 0.0f;

    // The division is done in double, as whole numbers would give 0 until the end. 441000 loaded
    // samples of 1764000 give 25.
    return (float) ((double) getLoadedSamples() / (double) samples->buffer.getNumSamples() * 100.0);
}

//==============================================================================
bool CTrack::writeXml (juce::String& out) const
{
    std::string text;
    appendXml (text);
    // Replaces what `out` held, whereas appendXml adds to its text.
    out = juce::String::fromUTF8 (text.data(), (int) text.size());
    return true;
}

void CTrack::appendXml (std::string& out) const
{
    // Each call adds one item's share to the save progress, whoever makes it, so the item total
    // must count every track written.
    LibrarySaveProgress::getInstance().addWrittenItem();

    // Only the child elements are appended, with no element around them. The tag names are the
    // stored format: a renamed tag must also change in readElement, and texts saved before would
    // no longer supply that field.
    appendUuid (out, "m_uuid", m_uuid);
    appendText (out, "File", File);
    appendInt (out, "TrackIndex", TrackIndex);
    appendInt (out, "DiskNumber", DiskNumber);
    appendInt (out, "DiscNumber", DiscNumber);
    appendInt (out, "SetIndex", SetIndex);
    appendText (out, "TidalId", TidalId);
    appendText (out, "TempStreamUrl", TempStreamUrl);
    appendText (out, "Title", Title);
    appendText (out, "m_artworkUrl", m_artworkUrl);
    appendText (out, "Artist", Artist);
    appendText (out, "ArtistId", ArtistId);
    appendText (out, "AlbumArtist", AlbumArtist);
    appendText (out, "Album", Album);
    appendText (out, "AlbumId", AlbumId);
    appendText (out, "Composer", Composer);
    appendText (out, "Year", Year);
    appendText (out, "Genre", Genre);
    appendText (out, "Folder", Folder);
    appendInt (out, "Timestamp", Timestamp);
    appendText (out, "m_localImageFile", m_localImageFile);
    appendText (out, "m_localThumbImageFile", m_localThumbImageFile);
    appendReal (out, "StartPosition", StartPosition);
    appendReal (out, "EndPosition", EndPosition);
    appendText (out, "m_tidalAlbumId", m_tidalAlbumId);
    appendText (out, "m_tidalArtistId", m_tidalArtistId);
    appendFlag (out, "m_availableForStreaming", m_availableForStreaming);
    appendText (out, "m_streamingQuality", m_streamingQuality);
    appendInt (out, "m_libraryLocation", m_libraryLocation);
    appendFlag (out, "m_available", m_available);
    appendFlag (out, "m_containsArtwork", m_containsArtwork);
    appendInt (out, "m_duration", m_duration);
    appendInt (out, "m_sampleRate", m_sampleRate);
    appendInt (out, "m_bitDepth", m_bitDepth);
    appendInt (out, "m_numChannels", m_numChannels);
    appendText (out, "m_fileType", m_fileType);
    appendFlag (out, "m_isCompilation", m_isCompilation);
    appendFlag (out, "m_mqa", m_mqa);
    appendFlag (out, "m_downloadedMqa", m_downloadedMqa);
    // This tag and the next are always written as 0, and readElement does not read them.
    appendInt (out, "m_mqaState", 0);
    appendInt (out, "m_mqaORS", 0);
    appendText (out, "m_mqaGain", m_mqaGain);
    appendText (out, "m_mqaPeak", m_mqaPeak);
    appendText (out, "m_eqPreset", m_eqPreset);
    appendText (out, "Description", Description);

    for (auto& metadata : m_metadata)
    {
        juce::String body;
        metadata->writeXml (body);
        out += "<CKavelMetadata>";
        // The body is already XML, so it goes in unescaped. The tag around it must match the name
        // given to forEachChild in readElement.
        out += body.toStdString();
        out += "</CKavelMetadata>";
    }
}

//==============================================================================
bool CTrack::readXml (const juce::String& text, int /*maxCount*/)
{
    const auto document = parseDocument (text);
    // Text that does not parse returns false before any field changes.
    return document != nullptr && readXml (*document);
}

// Only a missing File or Title tag makes the result false, and even then the remaining fields are
// read, so a false result can leave a partly changed track. Metadata sets are added to those
// already present.
template <typename Element>
bool CTrack::readElement (const Element& element, const StoredPath* storedFile)
{
    bool ok = true;
    juce::String uuidText;

    // Without a readable uuid the track keeps the random one it was constructed with.
    if (readText (element, "m_uuid", uuidText) == Field::read)
        m_uuid = juce::Uuid (uuidText);

    if (readText (element, "File", File) == Field::missing)
        ok = false;

    readSharedText (element, "Folder", Folder);
    readInt64 (element, "Timestamp", Timestamp);

    // A missing number means the writer had none; an empty one keeps the default.
    for (auto [tag, field] : { std::pair { "DiscNumber", &DiscNumber },
                               std::pair { "TrackIndex", &TrackIndex },
                               std::pair { "DiskNumber", &DiskNumber },
                               std::pair { "SetIndex", &SetIndex } })
        if (readInt (element, tag, *field) == Field::missing)
            *field = -1;

    readText (element, "TidalId", TidalId);
    readText (element, "TempStreamUrl", TempStreamUrl);

    if (readText (element, "Title", Title) == Field::missing)
        ok = false;

    readText (element, "m_artworkUrl", m_artworkUrl);
    readSharedText (element, "Artist", Artist);
    readSharedText (element, "ArtistId", ArtistId);
    readSharedText (element, "AlbumArtist", AlbumArtist);
    readSharedText (element, "Album", Album);
    readSharedText (element, "AlbumId", AlbumId);
    readSharedText (element, "Composer", Composer);
    readSharedText (element, "Genre", Genre);
    readSharedText (element, "Year", Year);
    readSharedText (element, "m_localImageFile", m_localImageFile);
    readSharedText (element, "m_localThumbImageFile", m_localThumbImageFile);
    readReal (element, "StartPosition", StartPosition);
    readReal (element, "EndPosition", EndPosition);
    readText (element, "Description", Description);
    readFlag (element, "m_availableForStreaming", m_availableForStreaming);
    readSharedText (element, "m_streamingQuality", m_streamingQuality);
    readFlag (element, "m_available", m_available);
    readFlag (element, "m_isCompilation", m_isCompilation);
    // MQA decoding state never survives a restart.
    m_mqa = false;
    readFlag (element, "m_containsArtwork", m_containsArtwork);
    readInt (element, "m_libraryLocation", m_libraryLocation);
    readInt (element, "m_duration", m_duration);
    readInt (element, "m_sampleRate", m_sampleRate);
    readInt (element, "m_bitDepth", m_bitDepth);
    readInt (element, "m_numChannels", m_numChannels);
    readSharedText (element, "m_tidalAlbumId", m_tidalAlbumId);
    readSharedText (element, "m_tidalArtistId", m_tidalArtistId);
    readSharedText (element, "m_fileType", m_fileType);
    readText (element, "m_eqPreset", m_eqPreset);

    forEachChild (element, "CKavelMetadata", [this] (const auto& child) {
        auto metadata = std::make_unique<CKavelMetadata>();
        // CKavelMetadata reads from text, so the parsed child is turned back into XML first; the
        // overload of metadataText follows the element type.
        metadata->readXml (metadataText (child));
        m_metadata.push_back (std::move (metadata));
        return true;
    });

    // Has to come after File and m_available are read, since it looks up the one and overrides the
    // other. It can only turn the flag off: a track stored as unavailable stays so even when its
    // file is found. An answer supplied by the caller spares the lookup.
    if (const auto stored = storedFile != nullptr ? *storedFile : lookUpStoredPath (File);
        stored == StoredPath::missing || stored == StoredPath::folder)
        m_available = false;

    return ok;
}

// Without a StoredPath, readElement looks up File itself.
bool CTrack::readXml (const juce::XmlElement& element) { return readElement (element); }
bool CTrack::readXml (const TrackXmlText::IndexedElement& element) { return readElement (element); }
// The pointer refers to this call's own parameter, which is enough because readElement uses it
// only before returning.
bool CTrack::readXml (const juce::XmlElement& element, StoredPath storedFile) { return readElement (element, &storedFile); }
bool CTrack::readXml (const TrackXmlText::IndexedElement& element, StoredPath storedFile) { return readElement (element, &storedFile); }
