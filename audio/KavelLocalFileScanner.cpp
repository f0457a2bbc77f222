// The local folder scanner: collection of the files to read, batches on the
// worker pool, reconciliation of the tags with the file's real format, the logs.
#include "audio/KavelLocalFileScanner.h"

#include "audio/CKavelAudioFile.h"
#include "audio/ThreadPool.h"
#include "audio/tags/ReadFileTags.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// How `open` is asked to read a file: only the header matters here.
constexpr int probePlaybackRate = 96000;
constexpr int probeDsdMode = 1;
constexpr int probeDsdPcmRate = 96000;
constexpr double probeDsdGain = 6.0;

constexpr int lowestSampleRate = 44100;
constexpr int dsd64Rate = 2822400;
constexpr int highestBitDepth = 64;

const char* const supportedExtensions[] = { ".dsf", ".aifc", ".aif", ".aiff", ".m4a", ".wav", ".bwf", ".ogg",
                                            ".mp3", ".mp4", ".aac", ".alac", ".wmv", ".wma", ".asf", ".flac" };

std::filesystem::path toPath (const juce::String& path)
{
    return std::filesystem::u8path (path.toStdString());
}

bool isValidUtf8 (const std::string& bytes)
{
    return juce::CharPointer_UTF8::isValidString (bytes.c_str(), (int) bytes.size());
}

// A path whose bytes are not valid UTF-8, as a person reads it: each byte
// outside ASCII taken as the Latin-1 character of that value (names from older
// systems are mostly in such an eight-bit set).
juce::String readableFromBytes (const std::string& bytes)
{
    juce::String text;
    text.preallocateBytes (bytes.size() * 2);

    for (const auto byte : bytes)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) byte);

    return text;
}

// One file the walk met: its path as the framework holds it, or, for a path
// whose bytes are not UTF-8, the bytes themselves and their readable form.
struct MetFile
{
    juce::String path;
    std::string rawPath;
    bool utf8 = true;
};

// Every file below `directory`, as the framework's recursive search lists them
// (files only, pattern "*", links followed unless they close a cycle): depth
// first, each folder in name order with case ignored (the order a folder lists in
// on the desktop, and so the order an album's files are filed in; the file
// system's own order is a hash), names made of dots only passed over, a link to
// a directory followed unless the directory it names has been walked already.
// The walk keeps each path's bytes as the file system gave them, so a name that
// is not valid UTF-8 still leads to its file. The listing's own entry type
// answers for plain files and directories; only links and entries of unknown
// type cost a status call.
// One name a folder listed, with the type its listing gave.
struct ListedName
{
    std::string name;
    unsigned char type;
    juce::String key;
};

// The names in `directory` (dots-only names left out) in name order, case
// ignored; names equal but for case keep the order of their bytes.
std::vector<ListedName> namesInOrder (const std::string& directory)
{
    std::vector<ListedName> names;

    if (DIR* listing = opendir (directory.c_str()))
    {
        while (const auto* entry = readdir (listing))
        {
            std::string name (entry->d_name);
            if (name.find_first_not_of ('.') == std::string::npos)
                continue;

            const auto readable = isValidUtf8 (name) ? juce::String::fromUTF8 (name.c_str(), (int) name.size())
                                                     : readableFromBytes (name);
            names.push_back ({std::move (name), entry->d_type, readable.toUpperCase()});
        }

        closedir (listing);
    }

    std::sort (names.begin(), names.end(),
               [] (const ListedName& a, const ListedName& b)
               {
                   const auto order = a.key.compare (b.key);
                   return order != 0 ? order < 0 : a.name < b.name;
               });
    return names;
}

template <typename Visit>
void walkFiles (const std::string& directory, std::set<std::string>& walked, Visit& visit)
{
    const auto entries = namesInOrder (directory);
    const auto prefix = directory.empty() || directory.back() != '/' ? directory + "/" : directory;

    for (const auto& entry : entries)
    {
        const auto found = prefix + entry.name;
        bool isDirectory = entry.type == DT_DIR;

        if (entry.type != DT_DIR && entry.type != DT_REG)
        {
            // The framework's own test: the status of what the name leads to, with its directory bit.
            struct stat64 info;
            isDirectory = stat64 (found.c_str(), &info) == 0 && (info.st_mode & S_IFDIR) != 0;

            if (isDirectory)
            {
                char target[4096];
                const auto length = readlink (found.c_str(), target, sizeof (target) - 1);

                if (length > 0)
                {
                    std::string linked (target, (size_t) length);
                    if (linked.front() != '/')
                        linked = prefix + linked;

                    if (walked.count (juce::File (juce::String::fromUTF8 (linked.c_str())).getFullPathName().toStdString()) != 0
                        || walked.count (linked) != 0)
                        continue;
                }
            }
        }

        if (! isDirectory)
        {
            MetFile met;
            met.rawPath = found;
            met.utf8 = isValidUtf8 (found);
            met.path = met.utf8 ? juce::String::fromUTF8 (found.c_str(), (int) found.size()) : readableFromBytes (found);
            visit (met);
            continue;
        }

        walked.insert (found);
        walkFiles (found, walked, visit);
    }
}

template <typename Visit>
void forEachFileBelow (const juce::File& folder, Visit visit)
{
    const auto root = folder.getFullPathName().toStdString();
    std::set<std::string> walked { root };
    walkFiles (root, walked, visit);
}

// What opening a file told about it; the reader itself is closed before the
// tags are read, so that the two never hold their memory at the same time.
struct OpenedFormat
{
    explicit OpenedFormat (const CKavelAudioFile& file)
        : m_sampleRate (file.m_sampleRate),
          m_numChannels (file.m_numChannels),
          m_bitsPerSample (file.m_bitsPerSample),
          m_numSamples (file.m_numSamples),
          formatName (file.getFormatName())
    {
    }

    int m_sampleRate, m_numChannels, m_bitsPerSample;
    juce::int64 m_numSamples;
    juce::String formatName;
};

// What the tags said, and what the opened file says instead.
class Reconciler
{
public:
    Reconciler (const juce::String& p, const OpenedFormat& f) : path (p), asFile (p), file (f) {}

    void apply (CMetadataSet& set)
    {
        const juce::int64 seconds = file.m_sampleRate > 0 ? file.m_numSamples / file.m_sampleRate : 0;

        for (auto* pair : set.pairs)
        {
            const auto& name = pair->name;
            if (name.equalsIgnoreCase ("Sample Rate"))
            {
                // The tags give a DSD file's one-bit rate; the opened reader its PCM rate.
                taggedRate = pair->value.getIntValue();

                if (file.m_sampleRate >= lowestSampleRate)
                {
                    pair->value = juce::String (file.m_sampleRate);
                    hasRate = true;
                }
                else
                {
                    rejectRate();
                }
            }
            else if (name.equalsIgnoreCase ("Bit Depth"))
                hasBits = true;
            else if (name.equalsIgnoreCase ("Channels"))
            {
                pair->value = juce::String (file.m_numChannels);
                hasChannels = true;
            }
            else if (name.equalsIgnoreCase ("Title"))
                hasTitle = true;
            else if (name.equalsIgnoreCase ("Duration"))
            {
                pair->value = juce::String (seconds);
                hasDuration = true;
            }
            else if (name.equalsIgnoreCase ("File Type"))
                hasType = true;
            else if (name.equalsIgnoreCase ("Track Number"))
                hasTrack = true;
        }

        auto add = [&set] (const juce::String& name, const juce::String& value)
        { set.pairs.push_back (new CNameValuePair (name, value)); };

        if (! hasRate)
        {
            add (PairNames::sampleRate, juce::String (file.m_sampleRate));
            if (file.m_sampleRate < lowestSampleRate)
                rejectRate();
        }

        if (! hasBits)
        {
            add (PairNames::bitDepth, juce::String (file.m_bitsPerSample));
            if (file.m_bitsPerSample > highestBitDepth)
            {
                message << "Invalid Bit Depth: " << file.m_bitsPerSample << " " << path;
                rejected = true;
            }
        }

        if (! hasChannels)
            add (PairNames::channels, juce::String (file.m_numChannels));

        if (! hasDuration)
            add (PairNames::duration, juce::String (seconds));

        if (! hasType)
            add (PairNames::fileType, fileType());

        const auto name = asFile.getFileNameWithoutExtension();
        if (! hasTitle)
            add (PairNames::title, name);

        addNumbersFromName (set, name);
    }

    bool rejected = false;
    KavelLocalFileScanner::SkipReason reason = KavelLocalFileScanner::SkipReason::damaged;
    juce::String message;

private:
    const juce::String& path;
    const juce::File asFile;
    const OpenedFormat& file;
    bool hasRate = false, hasBits = false, hasChannels = false, hasTitle = false;
    bool hasDuration = false, hasType = false, hasTrack = false;
    bool rateNoted = false;
    int taggedRate = 0;

    void rejectRate()
    {
        if (! rateNoted)
            message << "Invalid Sample Rate: " << file.m_sampleRate << " " << path;
        rateNoted = true;
        rejected = true;
        reason = KavelLocalFileScanner::SkipReason::belowLowestRate;
    }

    juce::String fileType() const
    {
        if (file.formatName.contains ("FLAC"))
            return "FLAC";

        const auto extension = asFile.getFileExtension();

        // A plain AIFF is no AIFC; the tag reader tells the two apart where it can.
        if (extension.equalsIgnoreCase (".aiff") || extension.equalsIgnoreCase (".aif"))
            return "AIFF";

        // DSD64, DSD128, ...: the one-bit rate as a multiple of 44.1 kHz.
        if (file.formatName.contains ("DSD") && taggedRate >= dsd64Rate && taggedRate % 44100 == 0)
            return "DSD" + juce::String (taggedRate / 44100);

        return extension.fromFirstOccurrenceOf (".", false, false).toUpperCase();
    }

    // Live-recording names such as "xy1977-05-08d2_03_Song" carry the set
    // (d2) and the track (03); plain names may begin with the track ("07 Song").
    void addNumbersFromName (CMetadataSet& set, const juce::String& name) const
    {
        const auto parts = juce::StringArray::fromTokens (name, "_", "");
        bool setFound = false;

        if (parts.size() > 2)
        {
            const auto& first = parts[0];
            const int length = first.length();
            if (length > 3 && first[length - 2] == 'd' && juce::CharacterFunctions::isDigit (first[length - 1]))
            {
                set.pairs.push_back (new CNameValuePair (PairNames::setNumber, juce::String (first[length - 1] - '0')));
                setFound = true;
            }
        }

        if (hasTrack)
            return;

        if (setFound)
        {
            set.pairs.push_back (new CNameValuePair (PairNames::trackNumber, parts[1]));
            return;
        }

        const auto words = juce::StringArray::fromTokens (name, false);
        if (words.size() >= 2 && words[0].getIntValue() != 0)
            set.pairs.push_back (new CNameValuePair (PairNames::trackNumber, words[0]));
    }
};
} // namespace

KavelLocalFileScanner::KavelLocalFileScanner()
    : juce::Thread ("Kavel Local File Scanner")
{
}

KavelLocalFileScanner::~KavelLocalFileScanner()
{
    // The thread reads the lists: it must be gone before they are.
    stopThread (-1);
    clearResults();
    m_scanLog.close();
    m_skipLog.close();
}

bool KavelLocalFileScanner::setFolders (std::vector<juce::String> folders,
                                        std::vector<juce::String> files,
                                        juce::String scanLogPath,
                                        juce::String skipLogPath)
{
    m_scanList.clear();
    clearResults();
    m_fileList.clear();
    m_folderList.clear();

    m_scanLog.restart (scanLogPath);
    m_skipLog.restart (skipLogPath);

    // Written at once, so a log read while the scanner lives is never left half written.
    const auto header = "Scanning folder" + (folders.empty() ? juce::String() : folders.front());
    m_scanLog.writeLine (header);
    m_skipLog.writeLine (header);

    m_folderList.insert (m_folderList.end(), folders.begin(), folders.end());
    m_fileList.insert (m_fileList.end(), files.begin(), files.end());

    m_nextIndex = 0;
    m_total = 0;
    m_processedCount = 0;
    m_rejectedCount = 0;
    m_filesFound = 0;
    m_linkedPaths.clear();

    {
        const std::lock_guard<std::mutex> lock (m_skippedLock);
        m_skipped.clear();
    }

    m_ready = true;
    return true;
}

bool KavelLocalFileScanner::setFiles (std::vector<juce::String> files, juce::String scanLogPath, juce::String skipLogPath)
{
    const bool result = setFolders ({}, {}, scanLogPath, skipLogPath);
    m_scanList = std::move (files);
    m_filesFound = (int) m_scanList.size();
    return result;
}

bool KavelLocalFileScanner::setFile (juce::String path)
{
    m_singleFile = path;
    return true;
}

void KavelLocalFileScanner::setBatchLimit (int n)
{
    m_batchLimit = n;
}

void KavelLocalFileScanner::clearResults()
{
    while (! m_results.empty())
    {
        delete m_results.back();
        m_results.pop_back();
    }
}

juce::String KavelLocalFileScanner::getCurrentFolder() const
{
    const std::lock_guard<std::mutex> lock (m_currentFolderLock);
    return m_currentFolder;
}

KavelLocalFileScanner::AppendLog::~AppendLog()
{
    close();
}

void KavelLocalFileScanner::AppendLog::close()
{
    if (m_descriptor >= 0)
        ::close (m_descriptor);
    m_descriptor = -1;
}

void KavelLocalFileScanner::AppendLog::restart (const juce::String& path)
{
    close();

    if (path.isEmpty())
        return;

    std::error_code ignored;
    std::filesystem::remove (toPath (path), ignored);
    // A log that cannot be opened stays closed, and its lines are dropped.
    m_descriptor = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

void KavelLocalFileScanner::AppendLog::writeLine (const juce::String& line) const
{
    if (m_descriptor < 0)
        return;

    // Appends of one write each land whole at the end of the file, whichever
    // worker writes; a failed write drops the line like a failed stream would.
    const auto text = (line + "\n").toStdString();
    while (::write (m_descriptor, text.data(), text.size()) < 0 && errno == EINTR)
    {
    }
}

bool KavelLocalFileScanner::isHiddenOrTrash (const juce::File& file)
{
    const auto name = file.getFileName();
    return name.startsWith (".") || file.getFullPathName().contains (".Trashes") || name.contains (".pmbmf");
}

bool KavelLocalFileScanner::isSupportedFile (const juce::File& file)
{
    if (isHiddenOrTrash (file))
        return false;

    const auto extension = file.getFileExtension();
    return std::any_of (std::begin (supportedExtensions), std::end (supportedExtensions),
                        [&extension] (const char* e) { return extension.equalsIgnoreCase (e); });
}

bool KavelLocalFileScanner::isPictureFile (const juce::String& path)
{
    static const char* const pictures[] = { ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".tif", ".tiff" };
    const auto extension = juce::File::createFileWithoutCheckingPath (path).getFileExtension();
    return std::any_of (std::begin (pictures), std::end (pictures), [&extension] (const char* e) { return extension.equalsIgnoreCase (e); });
}

juce::StringArray KavelLocalFileScanner::getSupportedExtensions()
{
    return juce::StringArray (supportedExtensions, (int) std::size (supportedExtensions));
}

void KavelLocalFileScanner::collectFiles()
{
    if (m_singleFile.isNotEmpty())
    {
        m_scanList.push_back (m_singleFile);
        ++m_filesFound;
    }
    else if (m_scanList.empty())
    {
        for (const auto& folder : m_folderList)
        {
            {
                const std::lock_guard<std::mutex> lock (m_currentFolderLock);
                m_currentFolder = folder;
            }

            if (! juce::File::isAbsolutePath (folder) || ! juce::File (folder).isDirectory())
                continue;

            // A link back up the tree must not make the walk endless.
            forEachFileBelow (juce::File (folder), [this] (const MetFile& met) {
                const juce::File file (met.path);

                // Hidden files and the trash are not the user's music: logged, not counted.
                if (isHiddenOrTrash (file))
                {
                    m_skipLog.writeLine ("File not supported: " + met.path);
                    return;
                }

                ++m_filesFound;

                if (! isSupportedFile (file))
                {
                    m_skipLog.writeLine ("File not supported: " + met.path);
                    noteSkipped (met.path, SkipReason::unsupportedFormat);
                    return;
                }

                if (met.utf8)
                {
                    m_scanList.push_back (met.path);
                    return;
                }

                const auto link = linkToBytePath (met.rawPath, file.getFileName());

                if (link.isEmpty())
                {
                    m_skipLog.writeLine ("Unreadable file name: " + met.path);
                    noteSkipped (met.path, SkipReason::unreadableName);
                    return;
                }

                m_linkedPaths[link] = met.path;
                m_scanList.push_back (link);
            });
        }
    }

    m_total = (int) m_scanList.size();
}

juce::String KavelLocalFileScanner::linkToBytePath (const std::string& rawPath, const juce::String& readableName)
{
    if (m_nameLinkFolder == juce::File())
        return {};

    // One folder per path, named by the path's bytes, so that the same file
    // is met under the same link in every scan and two files never share one.
    const auto bytes = juce::MemoryBlock (rawPath.data(), rawPath.size());
    const auto folder = m_nameLinkFolder.getChildFile (juce::String::toHexString ((juce::int64) std::hash<std::string>() (rawPath))
                                                       + juce::String::toHexString ((int) bytes.getSize()));
    const auto link = folder.getChildFile (juce::File::createLegalFileName (readableName));

    if (! folder.createDirectory())
        return {};

    char target[4096];
    const auto length = readlink (link.getFullPathName().toRawUTF8(), target, sizeof (target));

    if (length >= 0 && std::string (target, (size_t) length) == rawPath)
        return link.getFullPathName();

    link.deleteFile();

    if (symlink (rawPath.c_str(), link.getFullPathName().toRawUTF8()) != 0)
        return {};

    return link.getFullPathName();
}

juce::String KavelLocalFileScanner::shownPath (const juce::String& path) const
{
    const auto linked = m_linkedPaths.find (path);
    return linked != m_linkedPaths.end() ? linked->second : path;
}

void KavelLocalFileScanner::noteSkipped (const juce::String& path, SkipReason reason)
{
    const std::lock_guard<std::mutex> lock (m_skippedLock);
    m_skipped.push_back ({ path, reason });
}

std::vector<KavelLocalFileScanner::SkippedFile> KavelLocalFileScanner::getSkippedFiles() const
{
    const std::lock_guard<std::mutex> lock (m_skippedLock);
    return m_skipped;
}

juce::String KavelLocalFileScanner::describe (SkipReason reason)
{
    switch (reason)
    {
        case SkipReason::unsupportedFormat: return "unsupported format";
        case SkipReason::damaged: return "damaged";
        case SkipReason::belowLowestRate: return "below 44.1 kHz";
        case SkipReason::unreadableName: return "unreadable name";
    }

    return {};
}

std::vector<std::unique_ptr<CMetadataSet>> KavelLocalFileScanner::takeResults()
{
    std::vector<std::unique_ptr<CMetadataSet>> taken;
    taken.reserve (m_results.size());

    for (auto* set : m_results)
        taken.emplace_back (set);

    m_results.clear();
    return taken;
}

void KavelLocalFileScanner::startReading (int limit, BatchHandler hand)
{
    setBatchLimit (limit);
    m_hand = std::move (hand);
    m_batchEnded.reset();
    startThread();
}

bool KavelLocalFileScanner::waitForBatch (int timeoutMs)
{
    if (! m_batchEnded.wait (timeoutMs))
        return false;

    // The reading has ended; its thread is only returning (waitForThreadToExit
    // would look again in 2 ms).
    while (isThreadRunning())
        std::this_thread::yield();

    return true;
}

void KavelLocalFileScanner::run()
{
    // However the batch ends, its end is announced.
    const struct Announce
    {
        juce::WaitableEvent& ended;
        ~Announce() { ended.signal(); }
    } announce { m_batchEnded };

    // The handler lives as long as this reading does.
    if (const auto hand = std::exchange (m_hand, nullptr))
    {
        for (;;)
        {
            const auto n = readBatch();
            const auto more = n > 0 && ! threadShouldExit() && m_processedCount.load() < m_total.load();
            hand (takeResults(), more);

            if (! more)
                return;
        }
    }

    readBatch();
}

int KavelLocalFileScanner::readBatch()
{
    collectFiles();

    const int start = m_nextIndex.load();
    int n = std::max (0, m_total.load() - start);
    // A negative limit means no limit.
    if (m_batchLimit >= 0 && m_batchLimit <= n)
        n = m_batchLimit;

    // Slots always belong to this batch, even if the last one was not cleared.
    clearResults();
    m_results.assign ((size_t) n, nullptr);

    if (n == 0)
        return 0;

    Threading::ThreadPool pool (Threading::ThreadPool::defaultWorkerCount());

    std::mutex batchLock;
    std::vector<Threading::TaskHandle<void>> handles;
    handles.reserve ((size_t) n);
    for (int i = 0; i < n; ++i)
        handles.push_back (pool.post ([this, &batchLock, start, i] { readBatchFile (batchLock, start, i); }));

    // Every task refers to this frame: wait for all before anything is raised.
    std::exception_ptr failure;
    for (auto& handle : handles)
    {
        try
        {
            handle.result();
        }
        catch (...)
        {
            if (failure == nullptr)
                failure = std::current_exception();
        }
    }

    m_nextIndex += n;
    pool.shutdown();

    if (failure == nullptr)
        return n;

    // On the scanner's own thread there is nobody to raise it to.
    if (juce::Thread::getCurrentThread() != this)
        std::rethrow_exception (failure);

    try
    {
        std::rethrow_exception (failure);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "Kavel Local File Scanner: %s\n", e.what());
    }
    catch (...)
    {
        std::fprintf (stderr, "Kavel Local File Scanner: batch task failed\n");
    }

    return n;
}

void KavelLocalFileScanner::readBatchFile (std::mutex& batchLock, int start, int slot)
{
    auto* set = getFileMetadata (start + slot);
    if (set == nullptr)
        return;

    // The log's write is a system call: made outside the batch's lock, it never
    // keeps the other workers waiting.
    m_scanLog.writeLine (m_scanList[(size_t) (start + slot)]);

    const std::lock_guard<std::mutex> lock (batchLock);
    m_results[(size_t) slot] = set;
    m_percentComplete = (float) (m_processedCount.load() * 100.0 / (double) m_scanList.size());
}

bool KavelLocalFileScanner::readFileTags (const juce::String& path, std::vector<CNameValuePair*>& pairs)
{
    return ::readFileTags (path, pairs, m_folderList);
}

CMetadataSet* KavelLocalFileScanner::getFileMetadata (int index)
{
    if (threadShouldExit() || index < 0 || (size_t) index >= m_scanList.size())
        return nullptr;

    const auto path = m_scanList[(size_t) index];
    std::unique_ptr<CMetadataSet> set;
    juce::String message;
    auto reason = SkipReason::damaged;

    try
    {
        std::optional<OpenedFormat> format;
        {
            CKavelAudioFile audioFile (path, nullptr);
            if (audioFile.open (probePlaybackRate, probeDsdMode, probeDsdPcmRate, false, nullptr, probeDsdGain))
                format.emplace (audioFile);
        }

        if (! format.has_value())
        {
            message = "Unable to open kavel file " + path;
        }
        else
        {
            set = std::make_unique<CMetadataSet>();
            // Room for the pairs a tagged file usually gets, so the list is not regrown on the way.
            set->pairs.reserve (32);
            readFileTags (path, set->pairs);

            Reconciler reconciler (path, *format);
            reconciler.apply (*set);
            if (reconciler.rejected)
            {
                message = reconciler.message;
                reason = reconciler.reason;
                set.reset();
            }
        }
    }
    catch (const std::exception&)
    {
        // A file that makes its reader fail (out of memory on absurd sizes) is skipped like an unreadable one.
        set.reset();
        message = "Unable to open kavel file " + path;
    }

    if (set == nullptr)
    {
        ++m_rejectedCount;
        noteSkipped (shownPath (path), reason);
        m_skipLog.writeLine (message);
        // One call per message, so lines from several workers never interleave.
        const auto text = (message + "\n").toStdString();
        std::fwrite (text.data(), 1, text.size(), stderr);
    }

    ++m_processedCount;
    return set.release();
}
