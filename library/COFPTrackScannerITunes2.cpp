// The iTunes import's reader and importer thread: the whole library file is
// parsed and every importable track and playlist collected before the library is
// touched; then the tracks are read in batches by the folder scanner, completed
// with what iTunes knows of them, filed, and the playlists made of them.
#include "library/COFPTrackScannerITunes2.h"

#include "app/AppState.h"
#include "app/CMetadataSet.h"
#include "app/XmlText.h"
#include "audio/KavelLocalFileScanner.h"
#include "library/OFPPlaylistManager.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <malloc.h>

namespace
{
// The lists iTunes makes itself. "iTunes U" holds a no-break space, "90’s Music"
// a right single quotation mark.
const juce::String& specialPlaylistName (size_t index)
{
    static const juce::String names[] = {
        "Library", "####!####", "Music", "Music Videos", "Audiobooks", "Home Videos", "Podcasts", "Apps", "Tones",
        "Genius", "PDFs", "Books", juce::String (juce::CharPointer_UTF8 ("iTunes\xc2\xa0U")), "Movies", "Rentals",
        "TV Shows", juce::String (juce::CharPointer_UTF8 ("90\xe2\x80\x99s Music")),
    };
    return names[index];
}

constexpr size_t kSpecialPlaylists = 17;

// The element after a key in a property-list "dict", when it has the expected
// type; the value of a key is always the next element.
const juce::XmlElement* plistValueOf (const juce::XmlElement& key, const char* type)
{
    const auto* value = key.getNextElement();
    return value != nullptr && value->hasTagName (type) ? value : nullptr;
}

juce::String plistTextOf (const juce::XmlElement* element)
{
    return element != nullptr ? element->getAllSubText() : juce::String();
}

// A piece of markup: where it starts, where it ends (one past its '>'), and for
// an element's tag its name and whether it closes an element or stands alone
// ("<dict/>"). Comments and instructions are passed over; a piece left open
// (no end before the text's) is `broken`.
struct PlistTag
{
    enum class Kind { element, characterData, declaration };

    Kind kind = Kind::element;
    size_t start = 0, end = 0;
    std::string_view name;
    bool closing = false, standsAlone = false, broken = false;
};

// The next piece of markup at or after `from`; false when there is none, or
// when it is broken.
bool nextMarkup (std::string_view bytes, size_t from, PlistTag& tag)
{
    tag.broken = false;
    auto i = from;

    while ((i = bytes.find ('<', i)) != std::string_view::npos)
    {
        const auto rest = bytes.substr (i);
        const auto startsWith = [&rest] (const char* text) { return rest.rfind (text, 0) == 0; };
        const bool comment = startsWith ("<!--"), instruction = startsWith ("<?");
        const bool characterData = startsWith ("<![CDATA["), declaration = ! comment && ! characterData && startsWith ("<!");

        if (comment || instruction || characterData || declaration)
        {
            const char* endText = comment ? "-->" : instruction ? "?>" : characterData ? "]]>" : ">";
            const auto past = bytes.find (endText, i);

            if (past == std::string_view::npos)
                return ! (tag.broken = true);

            if (comment || instruction)
            {
                i = past + std::strlen (endText);
                continue;
            }

            tag.kind = characterData ? PlistTag::Kind::characterData : PlistTag::Kind::declaration;
            tag.start = i;
            tag.end = past + std::strlen (endText);
            tag.name = {};
            tag.closing = tag.standsAlone = false;
            return true;
        }

        tag.closing = rest.size() > 1 && rest[1] == '/';
        const auto nameStart = i + (tag.closing ? 2 : 1);
        auto nameEnd = nameStart;

        while (nameEnd < bytes.size() && bytes[nameEnd] != '>' && bytes[nameEnd] != '/'
               && ! std::isspace ((unsigned char) bytes[nameEnd]))
            ++nameEnd;

        // The tag's end, past attribute values in quotes.
        auto end = nameEnd;
        char quote = 0;

        while (end < bytes.size() && (quote != 0 || bytes[end] != '>'))
        {
            if (quote == 0 && (bytes[end] == '"' || bytes[end] == '\''))
                quote = bytes[end];
            else if (bytes[end] == quote)
                quote = 0;

            ++end;
        }

        if (end >= bytes.size())
            return ! (tag.broken = true);

        tag.kind = PlistTag::Kind::element;
        tag.start = i;
        tag.end = end + 1;
        tag.name = bytes.substr (nameStart, nameEnd - nameStart);
        tag.standsAlone = ! tag.closing && bytes[end - 1] == '/';
        return true;
    }

    return false;
}

// The next element tag at or after `from`; false when there is none.
bool nextTag (std::string_view bytes, size_t from, PlistTag& tag)
{
    for (auto at = from; nextMarkup (bytes, at, tag); at = tag.end)
        if (tag.kind == PlistTag::Kind::element)
            return true;

    return false;
}

// Whether the text's tags nest properly (every element closed in order, the
// declarations, comments and instructions closed, one root). The framework's
// reader can take minutes over a damaged file of a few kilobytes whose tags are
// out of order; this walk takes one pass and lets only well-nested text through.
bool tagsNest (std::string_view bytes)
{
    std::vector<std::string_view> open;
    bool rootSeen = false;
    PlistTag tag;

    for (size_t at = 0; nextMarkup (bytes, at, tag); at = tag.end)
    {
        if (tag.kind == PlistTag::Kind::characterData)
        {
            if (open.empty())
                return false;
        }
        else if (tag.kind == PlistTag::Kind::declaration)
        {
            // A document type comes before the root only.
            if (rootSeen)
                return false;
        }
        else if (tag.name.empty())
        {
            return false;
        }
        else if (tag.closing)
        {
            if (open.empty() || open.back() != tag.name)
                return false;

            open.pop_back();
        }
        else if (! tag.standsAlone)
        {
            if (open.empty() && rootSeen)
                return false;

            open.push_back (tag.name);
            rootSeen = true;
        }
    }

    return ! tag.broken && open.empty() && rootSeen;
}

// Where the element opened by `open` closes: the start of its closing tag.
std::optional<size_t> closeOf (std::string_view bytes, const PlistTag& open)
{
    PlistTag tag;
    int depth = 1;

    for (auto at = open.end; nextTag (bytes, at, tag); at = tag.end)
    {
        if (tag.closing)
        {
            if (--depth == 0)
                return tag.start;
        }
        else if (! tag.standsAlone)
        {
            ++depth;
        }
    }

    return std::nullopt;
}

// The inside of the top dict's "Tracks" dict, as byte offsets, and where each
// track's dict lies in it. A large library holds tens of thousands of tracks:
// each is read on its own, so that the framework's tree of the whole file (many
// times the file's size) is never built.
struct TracksSpan
{
    size_t innerStart = 0, innerEnd = 0;
    std::vector<std::pair<size_t, size_t>> tracks;
};

std::optional<TracksSpan> findTracks (std::string_view bytes)
{
    PlistTag tag;
    int depth = 0;
    size_t keyText = 0;
    bool afterTracksKey = false;

    for (size_t at = 0; nextTag (bytes, at, tag); at = tag.end)
    {
        if (tag.closing)
        {
            if (--depth == 2 && tag.name == "key")
                afterTracksKey = juce::String (juce::CharPointer_UTF8 (bytes.data() + keyText),
                                               juce::CharPointer_UTF8 (bytes.data() + tag.start)).trim() == "Tracks";
            continue;
        }

        if (depth == 2)
        {
            if (afterTracksKey && tag.name == "dict" && ! tag.standsAlone)
            {
                TracksSpan span;
                span.innerStart = tag.end;
                const auto close = closeOf (bytes, tag);

                if (! close)
                    return std::nullopt;

                span.innerEnd = *close;

                // The values of the "Tracks" dict: a dict per track.
                PlistTag inner;
                for (auto from = span.innerStart; nextTag (bytes.substr (0, span.innerEnd), from, inner);)
                {
                    if (inner.closing)
                        return std::nullopt;

                    if (inner.standsAlone)
                    {
                        if (inner.name == "dict")
                            span.tracks.emplace_back (inner.start, inner.end);

                        from = inner.end;
                        continue;
                    }

                    const auto innerClose = closeOf (bytes, inner);

                    if (! innerClose)
                        return std::nullopt;

                    const auto pieceEnd = bytes.find ('>', *innerClose) + 1;

                    if (inner.name == "dict")
                        span.tracks.emplace_back (inner.start, pieceEnd);

                    from = pieceEnd;
                }

                return span;
            }

            afterTracksKey = false;

            if (tag.name == "key")
                keyText = tag.end;
        }

        if (! tag.standsAlone)
            ++depth;
    }

    return std::nullopt;
}

ITunesTrackEntry readTrack (const juce::XmlElement& track, bool& isProtected)
{
    ITunesTrackEntry entry;
    isProtected = false;

    for (const auto* key : track.getChildWithTagNameIterator ("key"))
    {
        const auto name = key->getAllSubText();

        if (name == "Location")
        {
            // A stream keeps its address, so that it is recognised and left out.
            const auto address = plistTextOf (plistValueOf (*key, "string"));
            entry.location = address.startsWithIgnoreCase ("http") ? address
                                                                     : COFPTrackScannerITunes2::decodeLocation (address);
        }
        else if (name == "Name")        entry.name = plistTextOf (plistValueOf (*key, "string"));
        else if (name == "Artist")      entry.artist = plistTextOf (plistValueOf (*key, "string"));
        else if (name == "Album")       entry.album = plistTextOf (plistValueOf (*key, "string"));
        else if (name == "Disc Number") entry.discNumber = plistTextOf (plistValueOf (*key, "integer"));
        else if (name == "Track ID")    entry.trackId = plistTextOf (plistValueOf (*key, "integer"));
        else if (name == "Total Time")
        {
            if (const auto* value = plistValueOf (*key, "integer"))
                entry.duration = juce::String ((double) value->getAllSubText().getLargeIntValue() * 0.001);
        }
        else if (name == "Sample Rate")
        {
            if (const auto* value = plistValueOf (*key, "integer"))
                entry.sampleRate = juce::String (value->getAllSubText().getIntValue());
        }
        else if (name == "Kind")
        {
            if (plistTextOf (plistValueOf (*key, "string")).contains ("Protected AAC"))
            {
                std::fprintf (stderr, "Skipping Protected AAC file: %s\n", entry.name.toRawUTF8());
                isProtected = true;
            }
        }
    }

    // Without an album the folder holding the file names it.
    if (entry.album.isEmpty())
        entry.album = entry.location.upToLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("/", false, false);

    return entry;
}

ITunesPlaylistEntry readPlaylist (const juce::XmlElement& playlist)
{
    ITunesPlaylistEntry entry;

    for (const auto* key : playlist.getChildWithTagNameIterator ("key"))
    {
        if (key->getAllSubText() == "Name")
        {
            entry.name = plistTextOf (plistValueOf (*key, "string"));
        }
        else if (key->getAllSubText() == "Folder")
        {
            entry.folder = plistValueOf (*key, "true") != nullptr;
        }
        else if (key->getAllSubText() == "Playlist Items")
        {
            if (const auto* items = plistValueOf (*key, "array"))
                for (const auto* item : items->getChildWithTagNameIterator ("dict"))
                    for (const auto* itemKey : item->getChildWithTagNameIterator ("key"))
                        if (itemKey->getAllSubText() == "Track ID")
                            entry.trackIds.add (plistTextOf (plistValueOf (*itemKey, "integer")));
        }
    }

    return entry;
}

// The value of a key in the top "dict", or null.
const juce::XmlElement* topValue (const juce::XmlElement& top, const char* keyText, const char* type)
{
    for (const auto* key : top.getChildWithTagNameIterator ("key"))
        if (key->getAllSubText() == keyText)
            if (const auto* value = plistValueOf (*key, type))
                return value;

    return nullptr;
}
} // namespace

//==============================================================================
COFPTrackScannerITunes2::COFPTrackScannerITunes2 (OFPPlaylistManager& manager, const juce::String& threadName,
                                                  int generation)
    : juce::Thread (threadName), m_manager (manager), m_generation (generation)
{
}

COFPTrackScannerITunes2::~COFPTrackScannerITunes2()
{
    stopThread (-1);
}

juce::String COFPTrackScannerITunes2::decodeLocation (const juce::String& location)
{
    juce::String path;

    if (location.startsWithIgnoreCase ("file://localhost/"))
        path = location.substring (16);
    else if (location.startsWithIgnoreCase ("file://"))
        path = location.substring (7);
    else
        return {};

    // "%" escapes are bytes of UTF-8 text; everything else stands for itself.
    juce::MemoryOutputStream bytes;
    const auto utf8 = path.replaceCharacter ('\\', '/').toStdString();

    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const auto hex = [] (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) c); };

        if (utf8[i] == '%' && i + 2 < utf8.size() && hex (utf8[i + 1]) >= 0 && hex (utf8[i + 2]) >= 0)
        {
            bytes.writeByte ((char) (hex (utf8[i + 1]) * 16 + hex (utf8[i + 2])));
            i += 2;
        }
        else
        {
            bytes.writeByte (utf8[i]);
        }
    }

    // Escapes that do not make UTF-8 (a lone "%E2", a "%00") name no file the
    // library could hold, and text made of them is unsafe to work on.
    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getDataSize())
        || std::memchr (bytes.getData(), 0, bytes.getDataSize()) != nullptr)
        return {};

    return bytes.toUTF8();
}

bool COFPTrackScannerITunes2::isSpecialPlaylist (const juce::String& name)
{
    for (size_t i = 0; i < kSpecialPlaylists; ++i)
        if (name == specialPlaylistName (i))
            return true;

    return false;
}

bool COFPTrackScannerITunes2::parseLibrary (const juce::String& text, const juce::String& name,
                                             ITunesLibraryContents& contents, juce::String& error)
{
    contents = {};

    if (text.trim().isEmpty())
    {
        error = "The iTunes library file \"" + name + "\" is empty.";
        return false;
    }

    if (text.startsWith ("bplist"))
    {
        error = "The iTunes library file \"" + name
              + "\" is a binary property list: export the library as XML from iTunes and choose that file.";
        return false;
    }

    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (! tagsNest (bytes))
    {
        error = "The iTunes library file \"" + name + "\" is not valid XML (its tags are not closed in order).";
        return false;
    }

    if (! isSafeForXmlReader (text))
    {
        error = "The iTunes library file \"" + name + "\" is not valid XML (it holds a damaged entity or instruction).";
        return false;
    }

    // The tracks are read one by one; the rest of the file (the top dict, the
    // playlists) as a whole, without them.
    const auto span = findTracks (bytes);
    const auto piece = [&bytes] (size_t start, size_t end) {
        return juce::String (juce::CharPointer_UTF8 (bytes.data() + start), juce::CharPointer_UTF8 (bytes.data() + end));
    };
    const auto parse = [&name, &error] (const juce::String& xml) {
        juce::XmlDocument document (xml);
        document.setEmptyTextElementsIgnored (true);
        auto element = document.getDocumentElement();

        if (element == nullptr)
            error = "The iTunes library file \"" + name + "\" is not valid XML ("
                  + (document.getLastParseError().isNotEmpty() ? document.getLastParseError() : juce::String ("no element"))
                  + ").";

        return element;
    };

    const auto root = parse (span ? piece (0, span->innerStart) + piece (span->innerEnd, bytes.size()) : text);

    if (root == nullptr)
        return false;

    const auto* top = root->hasTagName ("plist") ? root->getChildByName ("dict") : nullptr;

    if (top == nullptr)
    {
        error = "The file \"" + name + "\" is not an iTunes library (it holds no property list).";
        return false;
    }

    const auto* tracks = topValue (*top, "Tracks", "dict");

    if (tracks == nullptr)
    {
        error = "The iTunes library file \"" + name + "\" holds no tracks.";
        return false;
    }

    const auto collect = [&contents] (const juce::XmlElement& track) {
        ++contents.tracksInFile;
        bool isProtected = false;
        auto entry = readTrack (track, isProtected);

        // Streams, protected files and tracks without a file are left out.
        if (! isProtected && entry.location.isNotEmpty() && ! entry.location.startsWithIgnoreCase ("http"))
            contents.tracks.push_back (std::move (entry));
    };

    if (span)
    {
        contents.tracks.reserve (span->tracks.size());

        for (const auto& [start, end] : span->tracks)
        {
            const auto track = parse (piece (start, end));

            if (track == nullptr)
            {
                contents = {};
                return false;
            }

            collect (*track);
        }
    }
    else
    {
        for (const auto* track : tracks->getChildWithTagNameIterator ("dict"))
            collect (*track);
    }

    if (const auto* playlists = topValue (*top, "Playlists", "array"))
        for (const auto* playlist : playlists->getChildWithTagNameIterator ("dict"))
        {
            auto entry = readPlaylist (*playlist);

            if (! entry.folder && ! isSpecialPlaylist (entry.name))
                contents.playlists.push_back (std::move (entry));
        }

    return true;
}

bool COFPTrackScannerITunes2::loadLibraryXml (const juce::File& file, juce::String& error)
{
    const auto name = file.getFullPathName();

    if (! file.existsAsFile())
    {
        error = "The iTunes library file \"" + name + "\" does not exist.";
        return false;
    }

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
    {
        error = "The iTunes library file \"" + name + "\" cannot be read.";
        return false;
    }

    m_libraryFile = file.getFullPathName();
    return parseLibraryBytes (bytes.getData(), bytes.getSize(), name, m_contents, error);
}

bool COFPTrackScannerITunes2::parseLibraryBytes (const void* data, size_t size, const juce::String& name,
                                                 ITunesLibraryContents& contents, juce::String& error)
{
    // A binary property list is not text: it is recognised by its first bytes.
    if (size >= 6 && std::memcmp (data, "bplist", 6) == 0)
        return parseLibrary ("bplist", name, contents, error);

    // iTunes writes UTF-8; other bytes are no library file, and the XML reader
    // must never walk text that is not what it claims to be.
    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data), (int) size))
    {
        contents = {};
        error = "The iTunes library file \"" + name + "\" is not valid XML (it is not UTF-8 text).";
        return false;
    }

    return parseLibrary (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size), name, contents, error);
}

bool COFPTrackScannerITunes2::startScan (const juce::String& text, CKavelError&)
{
    m_text = text;
    startThread();
    return true;
}

//==============================================================================
void COFPTrackScannerITunes2::run()
{
    m_manager.setProgress (true, "Scanning iTunes...", 1.0);
    m_manager.setStatusText ("Scanning iTunes...");
    publishReport (true);

    importTracks();

    m_playlistsAllowed = ! threadShouldExit() && ! AppState::isQuitting();
    m_manager.setProgress (true, "Creating Playlists...", 99.0);

    if (m_playlistsAllowed.load())
        importPlaylists();

    m_manager.relinkLocalPlaylists();
    m_manager.setLocalChanged (1);
    m_manager.setUserPlaylistsChanged (1);
    m_manager.stampChanges (true, true, true, true);
    publishReport (false);
    releaseCollected();
    m_manager.setProgress (false, "Complete", 100.0);
    m_manager.setStatusText ("Complete");
    m_manager.postITunesImportFinished (m_generation);
}

void COFPTrackScannerITunes2::releaseCollected()
{
    // The report holds what the user reads of the import; the entries collected
    // from the library file (tens of megabytes for a large library) and the
    // batches' notes are of no use once the tracks are filed.
    std::vector<ITunesTrackEntry>().swap (m_contents.tracks);
    std::vector<ITunesPlaylistEntry>().swap (m_contents.playlists);
    decltype (m_notAdded)().swap (m_notAdded);
    m_text = {};
    // The import's worker threads freed their memory into heaps of their own:
    // it goes back to the system, as after loading the library.
    malloc_trim (0);
}

void COFPTrackScannerITunes2::publishReport (bool running)
{
    OFPPlaylistManager::LocalScanReport report;
    report.folder = m_libraryFile;
    report.running = running;
    report.found = (int) m_contents.tracks.size();
    report.added = m_added;
    report.alreadyInLibrary = m_alreadyInLibrary;

    for (auto& [file, reason] : m_notAdded)
        report.notAdded.push_back ({ file, reason });

    m_manager.setITunesImportReport (report);
}

void COFPTrackScannerITunes2::importTracks()
{
    const auto& entries = m_contents.tracks;
    CTrackList accumulator;

    {
        // One scan of every file, read in batches, so the scan and skip logs
        // cover the whole import.
        KavelLocalFileScanner scanner;
        std::vector<juce::String> files;
        files.reserve (entries.size());

        for (const auto& entry : entries)
            files.push_back (entry.location);

        juce::File (OFPPlaylistManager::getScanLogFile()).getParentDirectory().createDirectory();
        scanner.setFiles (std::move (files), OFPPlaylistManager::getScanLogFile(), OFPPlaylistManager::getSkipLogFile());

        for (size_t first = 0; first < entries.size() && ! threadShouldExit(); first += kBatchSize)
        {
            const auto count = juce::jmin ((size_t) kBatchSize, entries.size() - first);
            processBatch (scanner, first, count, accumulator);

            const auto done = (int) (first + count);
            m_manager.setProgress (true, "Scanning Tracks " + juce::String (done),
                                   juce::jmax (1, done * 100 / juce::jmax (1, (int) entries.size())));
        }
    }

    if (accumulator.getNumTracks() > 0)
    {
        m_manager.setProgress (true, "Creating Albums...", 99.0);
        m_manager.fileNewTracks (accumulator.getTrackVector());
    }
}

void COFPTrackScannerITunes2::processBatch (KavelLocalFileScanner& scanner, size_t first, size_t count,
                                           CTrackList& accumulator)
{
    const juce::ScopedLock scan (m_manager.m_scanLock);

    scanner.setBatchLimit ((int) count);
    scanner.startThread();

    while (! scanner.waitForThreadToExit (20))
        if (threadShouldExit())
            scanner.signalThreadShouldExit();

    // The entries of this batch by location (compared ignoring case).
    std::unordered_map<std::string, const ITunesTrackEntry*> byLocation;

    for (size_t i = first; i < first + count; ++i)
        byLocation.emplace (m_contents.tracks[i].location.toLowerCase().toStdString(), &m_contents.tracks[i]);

    for (auto* set : scanner.getResults())
    {
        if (set == nullptr)
            continue;

        const auto* url = set->find ("URL");
        const auto found = url != nullptr ? byLocation.find (url->value.toLowerCase().toStdString()) : byLocation.end();

        if (found == byLocation.end())
            continue;

        completeWithITunesValues (*set, *found->second);
    }

    m_batchSizes.push_back ((int) count);

    CTrackList batch;
    m_manager.makeTracksFromMetadata (scanner.getResults(), batch, true);
    const auto known = m_manager.addToLocalTracks (batch.getTrackVector());
    m_added += batch.getNumTracks() - known;
    m_alreadyInLibrary += known;

    // Every file of the batch that is not in the library now, with the reason.
    std::unordered_map<std::string, juce::String> skipped;
    for (auto& file : scanner.getSkippedFiles())
        skipped.emplace (file.path.toLowerCase().toStdString(), KavelLocalFileScanner::describe (file.reason));

    std::unordered_set<std::string> taken;
    for (auto& track : batch.getTrackVector())
        taken.insert (track->getFile().toLowerCase().toStdString());

    for (size_t i = first; i < first + count; ++i)
    {
        const auto& location = m_contents.tracks[i].location;
        const auto key = location.toLowerCase().toStdString();
        if (taken.count (key) > 0)
            continue;

        const auto reason = skipped.find (key);
        const juce::File file (location);
        m_notAdded.push_back ({ location, ! file.existsAsFile() ? juce::String ("file not found")
                                          : ! KavelLocalFileScanner::isSupportedFile (file)
                                              ? KavelLocalFileScanner::describe (KavelLocalFileScanner::SkipReason::unsupportedFormat)
                                          : reason != skipped.end() ? reason->second
                                                                    : juce::String ("not read") });
    }

    accumulator.takeTracksFrom (batch);
    scanner.clearResults();
    publishReport (true);
}

void COFPTrackScannerITunes2::completeWithITunesValues (CMetadataSet& set, const ITunesTrackEntry& entry)
{
    set.replacePair (new CNameValuePair ("Track ID", entry.trackId));

    // The file's own tags win; iTunes fills only what they lack. A file without
    // the tag still has the name, empty, and without an album the reader's
    // "Unknown Album": neither is the file's own value.
    const std::pair<const char*, const juce::String*> values[] = {
        { "Artist", &entry.artist },       { "Album", &entry.album },
        { "Duration", &entry.duration },   { "Sample Rate", &entry.sampleRate },
        { "Disk Number", &entry.discNumber },
    };

    for (const auto& [name, value] : values)
    {
        if (value->isEmpty())
            continue;

        const auto* own = set.find (name);
        const auto lacking = own == nullptr || own->value.trim().isEmpty()
                             || (juce::String (name) == "Album" && own->value == "Unknown Album");

        if (lacking)
            set.replacePair (new CNameValuePair (name, *value));
    }
}

//==============================================================================
bool COFPTrackScannerITunes2::importPlaylists()
{
    if (m_contents.playlists.empty())
        return false;

    // The imported tracks by their iTunes id, gathered once for every playlist.
    std::unordered_map<std::string, std::vector<CTrack::Ptr>> byTrackId;

    {
        const juce::ScopedLock lock (m_manager.getLibraryLock());
        auto* localTracks = m_manager.getLocalTracks();

        for (int i = 0; i < localTracks->getNumTracks(); ++i)
        {
            auto track = localTracks->getTrackPtr (i);

            if (track->getLibraryNote().isNotEmpty())
                byTrackId[track->getLibraryNote().toStdString()].push_back (track);
        }
    }

    for (const auto& playlist : m_contents.playlists)
    {
        if (threadShouldExit())
            break;

        std::fprintf (stderr, "Scan iTunes Playlist: %s", playlist.name.toRawUTF8());
        m_manager.setProgress (true, "Add Playlist " + playlist.name, 90.0);

        auto list = std::make_unique<CTrackList>();
        list->setName (playlist.name);
        list->m_playlistId = kKindLocalPlaylists;
        list->m_libraryLocation = 0;

        for (const auto& id : playlist.trackIds)
        {
            const auto found = byTrackId.find (id.toStdString());

            if (found == byTrackId.end())
                continue;

            for (const auto& track : found->second)
            {
                CTrack::Ptr copy (new CTrack());
                copy->copyFrom (track.get());
                list->addTrack (copy);
            }
        }

        list->m_numTracks = list->getNumTracks();

        // The list is complete: only now does it take the place of its namesake.
        const juce::ScopedLock lock (m_manager.getLibraryLock());
        auto* playlists = m_manager.getLocalPlaylists();

        for (const auto& old : playlists->getTrackLists())
            if (old->getName() == playlist.name)
            {
                std::fprintf (stderr, "Scan iTunes: Delete duplicate Playlist: %s\n", playlist.name.toRawUTF8());
                int result = 1;
                m_manager.deleteLocalPlaylist (old->getUuidText(), result);
                break;
            }

        playlists->getTrackLists().push_back (std::move (list));
    }

    return true;
}
