// The local folder scanner: collection of the files to read, batches on the
// worker pool, reconciliation of the tags with the file's real format, the logs.
#include "audio/KavelLocalFileScanner.h"

#include "audio/CKavelAudioFile.h"
#include "audio/ThreadPool.h"
#include "audio/tags/ReadFileTags.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace
{
// How `open` is asked to read a file: only the header matters here.
constexpr int probePlaybackRate = 96000;
constexpr int probeDsdMode = 1;
constexpr int probeDsdPcmRate = 96000;
constexpr double probeDsdGain = 6.0;

constexpr int lowestSampleRate = 44100;
constexpr int highestBitDepth = 64;

const char* const supportedExtensions[] = { ".dsf", ".aifc", ".aif", ".aiff", ".m4a", ".wav", ".bwf", ".ogg",
                                            ".mp3", ".mp4", ".aac", ".alac", ".wmv", ".wma", ".asf", ".flac" };

std::filesystem::path toPath (const juce::String& path)
{
    return std::filesystem::u8path (path.toStdString());
}

// What the tags said, and what the opened file says instead.
class Reconciler
{
public:
    Reconciler (const juce::String& p, const CKavelAudioFile& f) : path (p), file (f) {}

    void apply (CMetadataSet& set)
    {
        const juce::int64 seconds = file.m_sampleRate > 0 ? file.m_numSamples / file.m_sampleRate : 0;

        for (auto* pair : set.pairs)
        {
            const auto& name = pair->name;
            if (name.equalsIgnoreCase ("Sample Rate"))
            {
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
            add ("Sample Rate", juce::String (file.m_sampleRate));
            if (file.m_sampleRate < lowestSampleRate)
                rejectRate();
        }

        if (! hasBits)
        {
            add ("Bit Depth", juce::String (file.m_bitsPerSample));
            if (file.m_bitsPerSample > highestBitDepth)
            {
                message << "Invalid Bit Depth: " << file.m_bitsPerSample << " " << path;
                rejected = true;
            }
        }

        if (! hasChannels)
            add ("Channels", juce::String (file.m_numChannels));

        if (! hasDuration)
            add ("Duration", juce::String (seconds));

        if (! hasType)
            add ("File Type", fileType());

        const juce::File asFile (path);
        if (! hasTitle)
            add ("Title", asFile.getFileNameWithoutExtension());

        addNumbersFromName (set, asFile.getFileNameWithoutExtension());
    }

    bool rejected = false;
    juce::String message;

private:
    const juce::String& path;
    const CKavelAudioFile& file;
    bool hasRate = false, hasBits = false, hasChannels = false, hasTitle = false;
    bool hasDuration = false, hasType = false, hasTrack = false;
    bool rateNoted = false;

    void rejectRate()
    {
        if (! rateNoted)
            message << "Invalid Sample Rate: " << file.m_sampleRate << " " << path;
        rateNoted = true;
        rejected = true;
    }

    juce::String fileType() const
    {
        if (file.getFormatName().contains ("FLAC"))
            return "FLAC";

        const auto extension = juce::File (path).getFileExtension();
        if (extension.equalsIgnoreCase (".aiff") || extension.equalsIgnoreCase (".aif"))
            return "AIFC";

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
                set.pairs.push_back (new CNameValuePair ("Set Number", juce::String (first[length - 1] - '0')));
                setFound = true;
            }
        }

        if (hasTrack)
            return;

        if (setFound)
        {
            set.pairs.push_back (new CNameValuePair ("Track Number", parts[1]));
            return;
        }

        const auto words = juce::StringArray::fromTokens (name, false);
        if (words.size() >= 2 && words[0].getIntValue() != 0)
            set.pairs.push_back (new CNameValuePair ("Track Number", words[0]));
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

    restartLog (m_scanLog, scanLogPath);
    restartLog (m_skipLog, skipLogPath);

    // Flushed at once, so a log read while the scanner lives is never left half written.
    const auto header = "Scanning folder" + (folders.empty() ? juce::String() : folders.front());
    writeLine (m_scanLog, header);
    writeLine (m_skipLog, header);

    m_folderList.insert (m_folderList.end(), folders.begin(), folders.end());
    m_fileList.insert (m_fileList.end(), files.begin(), files.end());

    m_nextIndex = 0;
    m_total = 0;
    m_processedCount = 0;
    m_rejectedCount = 0;
    m_ready = true;
    return true;
}

bool KavelLocalFileScanner::setFiles (std::vector<juce::String> files, juce::String scanLogPath, juce::String skipLogPath)
{
    const bool result = setFolders ({}, {}, scanLogPath, skipLogPath);
    m_scanList = std::move (files);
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

void KavelLocalFileScanner::restartLog (std::ofstream& log, const juce::String& path)
{
    if (log.is_open())
        log.close();

    // Without a path every write is dropped by the closed stream.
    if (path.isEmpty())
        return;

    std::error_code ignored;
    std::filesystem::remove (toPath (path), ignored);
    log.clear();
    log.open (toPath (path), std::ios::out | std::ios::app);
}

void KavelLocalFileScanner::writeLine (std::ofstream& log, const juce::String& line)
{
    const auto text = (line + "\n").toStdString();
    const std::lock_guard<std::mutex> lock (m_logLock);
    log.write (text.data(), (std::streamsize) text.size());
    log.flush();
}

bool KavelLocalFileScanner::isSupportedFile (const juce::File& file)
{
    const auto name = file.getFileName();
    if (name.startsWith (".") || file.getFullPathName().contains (".Trashes") || name.contains (".pmbmf"))
        return false;

    const auto extension = file.getFileExtension();
    return std::any_of (std::begin (supportedExtensions), std::end (supportedExtensions),
                        [&extension] (const char* e) { return extension.equalsIgnoreCase (e); });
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
            const auto found = juce::File (folder).findChildFiles (juce::File::findFiles, true, "*",
                                                                   juce::File::FollowSymlinks::noCycles);
            for (const auto& file : found)
            {
                if (isSupportedFile (file))
                    m_scanList.push_back (file.getFullPathName());
                else
                    writeLine (m_skipLog, "File not supported: " + file.getFullPathName());
            }
        }
    }

    m_total = (int) m_scanList.size();
}

void KavelLocalFileScanner::run()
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
        return;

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
        return;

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
}

void KavelLocalFileScanner::readBatchFile (std::mutex& batchLock, int start, int slot)
{
    auto* set = getFileMetadata (start + slot);
    if (set == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (batchLock);
    m_results[(size_t) slot] = set;
    writeLine (m_scanLog, m_scanList[(size_t) (start + slot)]);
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

    try
    {
        CKavelAudioFile audioFile (path, nullptr);
        if (! audioFile.open (probePlaybackRate, probeDsdMode, probeDsdPcmRate, false, nullptr, probeDsdGain))
        {
            message = "Unable to open kavel file " + path;
        }
        else
        {
            set = std::make_unique<CMetadataSet>();
            readFileTags (path, set->pairs);

            Reconciler reconciler (path, audioFile);
            reconciler.apply (*set);
            if (reconciler.rejected)
            {
                message = reconciler.message;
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
        writeLine (m_skipLog, message);
        // One call per message, so lines from several workers never interleave.
        const auto text = (message + "\n").toStdString();
        std::fwrite (text.data(), 1, text.size(), stderr);
    }

    ++m_processedCount;
    return set.release();
}
