// A download job's thread: the slot wait, each file fetched into a ".download"
// file (continued by range after a cut), renamed and signed, and the filing of
// the show into the library once every file of it has arrived.
#include "services/downloads/CDownloadInstance.h"

#include "library/OFPPlaylistManager.h"
#include "services/downloads/CDownloadManager.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>
#include <optional>
#include <utility>

namespace
{
constexpr int kBufferSize = 16384;
constexpr int kDownloadConnectionTimeoutMs = 30000;
constexpr int kDownloadRedirects = 5;
constexpr int kPausePollMs = 200;
constexpr int kSlotPollMs = 500;
constexpr int kMaxRetryPauseMs = 30000;
constexpr const char* kPartialSuffix = ".download";
// A file that arrives but is not the service's is fetched again this many times.
constexpr int kDamagedRefetches = 2;
constexpr const char* kDiskFullReason = "The file could not be written (is the disk full?)";

// What the user is told of a reply that is not the file.
juce::String statusReason (int status)
{
    const auto code = " (HTTP " + juce::String (status) + ")";
    if (status == 404 || status == 410)
        return "The service does not have this file" + code;
    if (status == 401 || status == 403)
        return "The service refused to send this file" + code;
    if (status >= 500)
        return "The service failed to send the file" + code;
    return "The service answered with an error" + code;
}

bool isMd5Text (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdefABCDEF");
}

// Why a file that arrived is not the one the service has: its length is not the
// one the service gave, or its MD5 is not the queue's. Empty when it is whole
// (or the service gave neither).
juce::String damageOf (const juce::File& file, juce::int64 expectedLength, const juce::String& md5)
{
    if (expectedLength >= 0 && file.getSize() != expectedLength)
        return "The file did not arrive whole: it is not as long as the service said";

    if (! isMd5Text (md5))
        return {};

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return "The downloaded file could not be read back to check it";

    if (juce::MD5 (in).toHexString() != md5.toLowerCase())
        return "The file did not arrive whole: it does not match the service's checksum";

    return {};
}

// Makes a folder and its parents. Jobs of one show make the same folders at the
// same moment, and the framework fails a folder whose parent another thread made
// first, so it is asked again.
bool ensureFolder (const juce::File& folder)
{
    for (int attempt = 0; attempt < 4 && ! folder.isDirectory(); ++attempt)
        folder.createDirectory();
    return folder.isDirectory();
}

bool isRestartable (int state)
{
    return state == kDownloadIdle || state == kDownloadPaused || state == kDownloadCancelled || state == kDownloadFailed;
}

// The first byte of a 206 reply's range ("bytes 100-199/200"), -1 when absent.
juce::int64 rangeStartOf (const juce::StringPairArray& headers)
{
    for (auto& key : headers.getAllKeys())
        if (key.equalsIgnoreCase ("content-range"))
        {
            const auto value = headers[key].trim();
            if (value.startsWithIgnoreCase ("bytes "))
                return value.substring (6).upToFirstOccurrenceOf ("-", false, false).getLargeIntValue();
        }
    return -1;
}
} // namespace

CDownloadInstance::CDownloadInstance (const juce::String& threadName, CDownloadManager& owner)
    : juce::Thread (threadName), manager (owner)
{
}

CDownloadInstance::~CDownloadInstance()
{
    requestStop (false);
    waitUntilStopped();
}

//==============================================================================
juce::String CDownloadInstance::getMediaId() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return m_mediaId;
}

void CDownloadInstance::setMediaId (const juce::String& id)
{
    const std::lock_guard<std::mutex> guard (textLock);
    m_mediaId = id;
}

juce::String CDownloadInstance::getOutputLocation() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return m_outputLocation;
}

void CDownloadInstance::setOutputLocation (const juce::String& folder)
{
    const std::lock_guard<std::mutex> guard (textLock);
    m_outputLocation = folder;
}

juce::String CDownloadInstance::getLocalLocation() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return m_localLocation;
}

void CDownloadInstance::setLocalLocation (const juce::String& folder)
{
    const std::lock_guard<std::mutex> guard (textLock);
    m_localLocation = folder;
}

juce::String CDownloadInstance::getImageUrl() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return m_imageUrl;
}

void CDownloadInstance::setImageUrl (const juce::String& url)
{
    const std::lock_guard<std::mutex> guard (textLock);
    m_imageUrl = url;
}

void CDownloadInstance::addItem (std::unique_ptr<CDownloadItem> item)
{
    items.push_back (std::move (item));
}

juce::File CDownloadInstance::getShowFolder() const
{
    return juce::File (getOutputLocation()).getChildFile (OFPPlaylistManager::makeSafePathComponent (getMediaId()));
}

juce::String CDownloadInstance::getLocalFileName (const CDownloadItem& item) const
{
    const auto name = item.getLocalName();
    return name.isNotEmpty() ? name : OFPPlaylistManager::makeSafePathComponent (item.getFilename());
}

bool CDownloadInstance::isCompleteOnDisk() const
{
    for (auto& item : items)
    {
        const auto location = item->getLocalLocation();
        if (item->getState() != kDownloadDone || location.isEmpty()
            || ! juce::File (location).getChildFile (getLocalFileName (*item)).existsAsFile())
            return false;
    }
    return true;
}

bool CDownloadInstance::forgetVanishedFiles()
{
    bool vanished = false;
    int completed = 0;

    for (auto& item : items)
    {
        const auto location = item->getLocalLocation();
        if (location.isNotEmpty() && ! juce::File (location).getChildFile (getLocalFileName (*item)).existsAsFile())
        {
            item->setLocalLocation ({});
            item->setState (kDownloadIdle);
            item->setPercentComplete (0);
            vanished = true;
        }
        if (item->getState() == kDownloadDone)
            ++completed;
    }

    setCompletedCount (completed);

    if (m_state.load() == kDownloadDone && completed != (int) items.size())
    {
        setLocalLocation ({});
        m_state = kDownloadIdle;
    }

    return vanished;
}

int CDownloadInstance::removeItem (const juce::String& link, const juce::String& name)
{
    items.erase (std::remove_if (items.begin(), items.end(),
                                 [&] (const std::unique_ptr<CDownloadItem>& item)
                                 { return item->getLink() == link && item->getName() == name; }),
                 items.end());
    return 0;
}

//==============================================================================
void CDownloadInstance::setState (int requested)
{
    if (requested == kDownloadRunning)
    {
        if (isCompleteOnDisk())
        {
            m_state = kDownloadDone;
            stateChanged();
            return;
        }

        const auto previous = m_state.load();
        if (! isRestartable (previous))
            return;

        // A thread that is just ending (failed or stopped) is let finish before
        // the job starts again; a paused one simply goes on.
        if (previous != kDownloadPaused && isThreadRunning())
            waitUntilStopped();

        // A paused job whose thread still holds its stream goes on where it
        // stopped, so its progress stays as it was.
        const bool continuing = previous == kDownloadPaused && isThreadRunning();

        if (! continuing)
        {
            m_percentTotalCompleted = 0;
            m_percentCurrentCompleted = 0;
            completedCount = 0;
        }

        m_state = kDownloadQueued;
        resumePending = false;

        for (auto& item : items)
            if (isRestartable (item->getState()))
            {
                if (! continuing)
                    item->setPercentComplete (0);
                item->setState (kDownloadQueued);
                item->setError ({});
            }

        discardOnStop = false;
        if (! isThreadRunning())
            startThread();

        stateChanged();
    }
    else if (requested == kDownloadPaused)
    {
        const auto state = m_state.load();
        if (state != kDownloadQueued && state != kDownloadRunning)
            return;

        m_state = kDownloadPaused;
        // Files still waiting for a slot are paused too, so that the show reads
        // as paused rather than waiting.
        for (auto& item : items)
            if (item->getState() == kDownloadRunning || item->getState() == kDownloadQueued)
                item->setState (kDownloadPaused);

        stateChanged();
    }
    else if (requested == kDownloadCancelled)
    {
        m_state = kDownloadCancelled;
        resumePending = false;
        requestStop (true);
        waitUntilStopped();

        for (auto& item : items)
            item->setState (kDownloadCancelled);

        // Music already filed into the library stays where it is.
        deleteUnfiledFiles();
        stateChanged();
    }
}

void CDownloadInstance::deleteUnfiledFiles()
{
    const auto showFolder = getShowFolder();

    for (auto& item : items)
    {
        const auto name = getLocalFileName (*item);
        const auto location = item->getLocalLocation();

        if (location.isEmpty() || juce::File (location) == showFolder)
        {
            showFolder.getChildFile (name).deleteFile();
            showFolder.getChildFile (name + kPartialSuffix).deleteFile();
            item->setLocalLocation ({});
        }
    }

    if (showFolder.isDirectory() && showFolder.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty())
        showFolder.deleteFile();
}

CDownloadInstance::ActiveStream::ActiveStream (CDownloadInstance& owner, juce::WebInputStream& stream) : job (owner)
{
    const std::lock_guard<std::mutex> guard (job.streamLock);
    job.activeStream = &stream;
}

CDownloadInstance::ActiveStream::~ActiveStream()
{
    const std::lock_guard<std::mutex> guard (job.streamLock);
    job.activeStream = nullptr;
}

void CDownloadInstance::requestStop (bool discard)
{
    if (discard)
        discardOnStop = true;

    signalThreadShouldExit();

    const std::lock_guard<std::mutex> guard (streamLock);
    if (activeStream != nullptr)
        activeStream->cancel();
}

void CDownloadInstance::waitUntilStopped()
{
    while (isThreadRunning())
        juce::Thread::sleep (kPausePollMs);
}

void CDownloadInstance::stateChanged()
{
    manager.notifyStateChanged();
}

bool CDownloadInstance::sleepUnlessStopped (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

    while (! threadShouldExit())
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= end)
            return true;
        juce::Thread::sleep ((int) std::min ((juce::uint32) 50, end - now));
    }

    return false;
}

bool CDownloadInstance::waitWhilePaused (const CDownloadItem& item)
{
    while (m_state.load() == kDownloadPaused || item.getState() == kDownloadPaused)
        if (! sleepUnlessStopped (kPausePollMs))
            return false;

    return ! threadShouldExit();
}

CDownloadInstance::Retry CDownloadInstance::useRetry (CDownloadItem& item, int& retriesLeft, int& attempt,
                                                     const juce::String& reason)
{
    if (retriesLeft <= 0)
        return Retry::exhausted;

    --retriesLeft;
    ++attempt;

    // The slot goes to another job for the pause: a file that keeps failing
    // holds no other back. The file waits with what went wrong, for the page.
    retrying = true;
    item.setError (reason);
    if (item.getState() == kDownloadRunning)
        item.setState (kDownloadQueued);
    // Queued unless a pause came first (a pause waits in waitForSlot).
    for (auto current = m_state.load(); current != kDownloadPaused;)
        if (m_state.compare_exchange_weak (current, (int) kDownloadQueued))
            break;
    stateChanged();

    if (! sleepUnlessStopped (std::min (kMaxRetryPauseMs, manager.getRetryPauseMs() * attempt)) || ! waitForSlot())
        return Retry::stopped;

    item.setState (kDownloadRunning);
    stateChanged();
    return Retry::again;
}

bool CDownloadInstance::waitForSlot()
{
    for (;;)
    {
        if (threadShouldExit())
            return false;

        if (m_state.load() == kDownloadPaused)
        {
            sleepUnlessStopped (kPausePollMs);
            continue;
        }

        // The list lock, then the slot lock, in the order the requests take
        // them; only tried, so that a cancel holding the list lock while it
        // waits for this thread is let through.
        bool started = false;
        if (manager.getListLock().tryEnter())
        {
            {
                const juce::ScopedLock sl (manager.getSlotLock());
                auto queued = (int) kDownloadQueued;
                if (manager.canStart (*this) && m_state.compare_exchange_strong (queued, (int) kDownloadRunning))
                    started = true;
            }
            manager.getListLock().exit();
        }

        if (started)
            return true;

        sleepUnlessStopped (kSlotPollMs);
    }
}

void CDownloadInstance::failItem (CDownloadItem& item, const juce::String& reason)
{
    juce::Logger::writeToLog ("Download: " + getMediaId() + " / " + item.getFilename() + ": " + reason);
    item.setError (reason);
    item.setPercentComplete (0);
    item.setState (kDownloadFailed);
    m_state = kDownloadFailed;
    stateChanged();
}

//==============================================================================
void CDownloadInstance::run()
{
    const juce::File output (getOutputLocation());

    if (getOutputLocation().isEmpty() || ! ensureFolder (output))
    {
        juce::Logger::writeToLog ("Download: the download folder cannot be created");
        for (auto& item : items)
            if (item->getState() != kDownloadDone)
            {
                item->setError ("The download folder cannot be created");
                item->setState (kDownloadFailed);
            }
        m_state = kDownloadFailed;
        stateChanged();
        return;
    }

    m_state = kDownloadQueued;
    for (auto& item : items)
        if (item->getState() != kDownloadDone)
            item->setState (kDownloadQueued);
    stateChanged();

    if (! waitForSlot())
    {
        m_state = kDownloadCancelled;
        stateChanged();
        return;
    }

    stateChanged();
    const auto showFolder = getShowFolder();
    ensureFolder (showFolder);

    for (auto& itemPointer : items)
    {
        auto& item = *itemPointer;

        if (threadShouldExit())
        {
            m_state = kDownloadCancelled;
            stateChanged();
            return;
        }

        if (item.getState() == kDownloadDone)
            continue;

        item.setState (kDownloadRunning);
        m_state = kDownloadRunning;
        stateChanged();

        const auto target = showFolder.getChildFile (getLocalFileName (item));
        const auto outcome = target.isAChildOf (output) ? fetchItem (item, target) : (failItem (item, "unsafe file name"), Outcome::failed);

        if (outcome == Outcome::stopped)
        {
            m_state = kDownloadCancelled;
            stateChanged();
            return;
        }

        if (outcome == Outcome::done)
        {
            item.setSignature (manager.computeSignature (target.getFullPathName()));
            item.setLocalLocation (showFolder.getFullPathName());
            item.setPercentComplete (100);
            item.setState (kDownloadDone);
            ++completedCount;
            m_state = kDownloadRunning;
            stateChanged();
        }
    }

    const bool failed = m_state.load() == kDownloadFailed;
    if (m_state.load() != kDownloadRunning && ! failed)
        return;

    if (! failed)
        m_state = kDownloadDone;

    // Finishing jobs check and file one at a time; a cancel that holds the list
    // lock while it waits for this thread is let through.
    while (! manager.getListLock().tryEnter())
        if (! sleepUnlessStopped (50))
            return;

    {
        struct Release
        {
            juce::CriticalSection& lock;
            ~Release() { lock.exit(); }
        } release { manager.getListLock() };

        // A show whose last job to end failed still files what arrived whole:
        // its good files go to the library now, the failed one waits for Try
        // again (which files it beside them). Jobs of a show whose files end
        // together each find it complete: the first files it, and the others
        // find nothing left to file (filed again, the show would read as
        // lying in its removed show folder, so as deleted from the library).
        const bool fileNow = manager.isMediaComplete (getMediaId()) && holdsUnfiledFiles (showFolder);
        if (fileNow)
            fileShow (showFolder);

        if (! failed || fileNow)
            manager.jobFinished (*this);
    }

    if (coverFolder != juce::File())
        fileCover (std::exchange (coverFolder, {}), std::exchange (coverToFetch, {}));

    stateChanged();
}

bool CDownloadInstance::holdsUnfiledFiles (const juce::File& showFolder) const
{
    const auto mediaId = getMediaId();
    for (auto& job : manager.getInstances())
        if (job->getMediaId() == mediaId)
            for (auto& item : job->getItems())
                if (item->getState() == kDownloadDone && showFolder.getChildFile (job->getLocalFileName (*item)).existsAsFile())
                    return true;
    return false;
}

void CDownloadInstance::fileShow (const juce::File& showFolder)
{
    juce::String location;
    const bool filed = manager.fileShow (showFolder.getFullPathName(), location) && location.isNotEmpty();

    // Whatever the library left in the show folder (files it could not read, a
    // failed file's partial) stays there, so nothing downloaded is deleted.
    const bool anythingLeft = ! showFolder.findChildFiles (juce::File::findFiles, true).isEmpty();

    if (filed && ! anythingLeft)
        showFolder.deleteRecursively();
    else if (! filed)
        location = showFolder.getFullPathName();

    setLocalLocation (location);

    // The picture is fetched once the list lock is let go (see run).
    if (filed)
    {
        const auto mediaId = getMediaId();
        for (auto& job : manager.getInstances())
            if (job->getMediaId() == mediaId && coverToFetch.isEmpty())
                coverToFetch = job->getImageUrl();
        coverFolder = juce::File (location);
    }

    // Every file of the show (this job's and those of its other jobs) is where
    // the library put it, or still in the show folder; a failed one is nowhere.
    const auto mediaId = getMediaId();
    for (auto& job : manager.getInstances())
    {
        if (job->getMediaId() != mediaId)
            continue;

        for (auto& item : job->getItems())
        {
            if (item->getState() != kDownloadDone)
                item->setLocalLocation ({});
            else if (showFolder.getChildFile (job->getLocalFileName (*item)).existsAsFile())
                item->setLocalLocation (showFolder.getFullPathName());
            else
                item->setLocalLocation (location);
        }
    }
}

void CDownloadInstance::fileCover (const juce::File& folder, const juce::String& url)
{
    const auto mediaId = getMediaId();
    if (! lyvoIsFetchableLink (url) || ! folder.isDirectory())
        return;

    for (auto* pattern : { "*.jpg", "*.jpeg", "*.png" })
        if (! folder.findChildFiles (juce::File::findFiles, false, pattern).isEmpty())
            return;

    juce::WebInputStream stream (juce::URL::createWithoutParsing (url), false);
    stream.withConnectionTimeout (kDownloadConnectionTimeoutMs).withNumRedirectsToFollow (kDownloadRedirects);
    const ActiveStream active (*this, stream);

    if (threadShouldExit() || ! stream.connect (nullptr) || stream.getStatusCode() != 200)
        return;

    // A picture, not whatever the address gave: JPEG or PNG, within reason.
    constexpr juce::int64 kMaxCoverBytes = 32 * 1024 * 1024;
    juce::MemoryBlock data;
    juce::HeapBlock<char> buffer (kBufferSize);
    while (! stream.isExhausted() && ! threadShouldExit() && (juce::int64) data.getSize() <= kMaxCoverBytes)
    {
        const auto got = stream.read (buffer.get(), kBufferSize);
        if (got <= 0)
            break;
        data.append (buffer.get(), (size_t) got);
    }

    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    const bool jpeg = data.getSize() > 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
    const bool png = data.getSize() > 8 && std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
    if (threadShouldExit() || (juce::int64) data.getSize() > kMaxCoverBytes || ! (jpeg || png))
    {
        juce::Logger::writeToLog ("Download: " + mediaId + ": the show's picture is not a JPEG or PNG image and was left out");
        return;
    }

    const auto cover = folder.getChildFile (jpeg ? "cover.jpg" : "cover.png");
    juce::TemporaryFile temporary (cover);
    if (temporary.getFile().replaceWithData (data.getData(), data.getSize()) && temporary.overwriteTargetFileWithTemporary())
        manager.fileCover (folder, cover);
}

CDownloadInstance::Outcome CDownloadInstance::fetchItem (CDownloadItem& item, const juce::File& target)
{
    const auto partial = target.getSiblingFile (target.getFileName() + kPartialSuffix);
    int retriesLeft = manager.getRetryCount();
    int attempt = 0;
    int damagedArrivals = 0;

    const auto stopped = [&]
    {
        if (discardOnStop.load())
            partial.deleteFile();
        return Outcome::stopped;
    };

    // One more try after what went wrong, or the file fails with it as its reason.
    const auto retryOrFail = [&] (const juce::String& reason) -> std::optional<Outcome>
    {
        switch (useRetry (item, retriesLeft, attempt, reason))
        {
            case Retry::again:
                return std::nullopt;
            case Retry::stopped:
                return stopped();
            case Retry::exhausted:
                break;
        }
        failItem (item, reason);
        return Outcome::failed;
    };

    // Ends each try of the file, whatever way it ends.
    const struct Settle
    {
        std::atomic<bool>& flag;
        ~Settle() { flag = false; }
    } settle { retrying };

    for (;;)
    {
        if (! waitWhilePaused (item))
            return stopped();

        const auto link = item.getLink();
        if (! lyvoIsFetchableLink (link))
        {
            failItem (item, "The download address is not an http or https address");
            return Outcome::failed;
        }

        const auto already = partial.existsAsFile() ? partial.getSize() : (juce::int64) 0;

        juce::WebInputStream stream (juce::URL::createWithoutParsing (link), false);
        stream.withConnectionTimeout (kDownloadConnectionTimeoutMs).withNumRedirectsToFollow (kDownloadRedirects);
        if (already > 0)
            stream.withExtraHeaders ("Range: bytes=" + juce::String (already) + "-");

        const ActiveStream active (*this, stream);

        if (threadShouldExit())
            return stopped();

        const int status = stream.connect (nullptr) ? stream.getStatusCode() : 0;
        const bool connected = status != 0;

        if (threadShouldExit())
            return stopped();

        if (! connected || (status != 200 && status != 202 && status != 206))
        {
            // A range the server cannot serve: the partial is useless.
            if (status == 416)
                partial.deleteFile();

            if (auto end = retryOrFail (connected ? statusReason (status) : juce::String ("The service could not be reached")))
                return *end;
            continue;
        }

        // A range reply continues the partial file; a whole reply starts over.
        const bool append = status == 206 && already > 0 && rangeStartOf (stream.getResponseHeaders()) == already;
        if (status == 206 && ! append)
        {
            partial.deleteFile();
            if (auto end = retryOrFail ("The service sent a part of the file that does not follow the part already here"))
                return *end;
            continue;
        }

        const auto length = stream.getTotalLength();
        const auto expected = length < 0 ? (juce::int64) -1 : (append ? already : 0) + length;
        auto sink = manager.openSink (partial, append);

        if (sink == nullptr)
        {
            item.setPercentComplete (0);
            if (auto end = retryOrFail ("The file cannot be created in the download folder"))
                return *end;
            continue;
        }

        juce::int64 count = append ? already : 0;
        juce::HeapBlock<char> buffer (kBufferSize);
        bool complete = false;
        bool cut = false;

        while (! complete && ! cut)
        {
            if (threadShouldExit())
            {
                sink.reset();
                return stopped();
            }

            if (m_state.load() == kDownloadPaused || item.getState() == kDownloadPaused)
            {
                sink->flush();
                if (! waitWhilePaused (item))
                {
                    sink.reset();
                    return stopped();
                }
            }

            item.setState (kDownloadRunning);
            m_state = kDownloadRunning;

            const auto got = stream.read (buffer.get(), kBufferSize);

            if (got > 0 && ! sink->write (buffer.get(), (size_t) got))
            {
                sink.reset();
                failItem (item, kDiskFullReason);
                return Outcome::failed;
            }

            if (got > 0)
                count += got;

            if (expected >= 0 && count >= expected)
                complete = true;
            else if (got <= 0)
            {
                // Without a length the end of the stream ends the file; whether
                // it is whole, the checksum below tells.
                if (expected < 0 && stream.isExhausted() && ! threadShouldExit())
                    complete = true;
                else
                    cut = true;
            }

            const auto percent = expected > 0 ? (int) ((float) count / (float) expected * 100.0f) : 0;
            m_percentCurrentCompleted = percent;
            item.setPercentComplete (std::min (percent, 100));
        }

        sink->flush();
        auto* file = dynamic_cast<juce::FileOutputStream*> (sink.get());
        const bool written = file == nullptr || file->getStatus().wasOk();
        sink.reset();

        if (threadShouldExit())
            return stopped();

        if (! written)
        {
            failItem (item, kDiskFullReason);
            return Outcome::failed;
        }

        if (cut)
        {
            // The partial stays; the next attempt asks for the rest.
            if (auto end = retryOrFail ("The connection kept dropping before the end of the file"))
                return *end;
            continue;
        }

        // A file that is not the service's (cut where the service gave no
        // length, or damaged on the way) is fetched again from its start, and is
        // never filed.
        const auto damage = damageOf (partial, expected, item.getMd5());
        if (damage.isNotEmpty())
        {
            partial.deleteFile();
            item.setPercentComplete (0);

            if (++damagedArrivals > kDamagedRefetches)
            {
                failItem (item, damage);
                return Outcome::failed;
            }

            if (auto end = retryOrFail (damage))
                return *end;
            continue;
        }

        if (! partial.moveFileTo (target))
        {
            failItem (item, "The downloaded file could not be renamed");
            return Outcome::failed;
        }

        item.setError ({});
        return Outcome::done;
    }
}
