// The download manager: the job list, the slot limit, the filing hand-over and
// the state file "DownloadManager.xml" (UTF-16 with a byte-order mark, elements
// only), written through a temporary file and read only for its own user.
#include "services/downloads/CDownloadManager.h"

#include "app/XmlText.h"
#include "library/OFPPlaylistManager.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
// Written as XmlVersion by buildStateText and compared by loadState, which moves a file with
// another number aside. Raising it therefore means that lists saved until then are no longer
// loaded.
constexpr int kStateFileVersion = 1;

// The ampersand has to be replaced first. "a<b" becomes "a&lt;b"; with the order turned round, the
// "&" of that "&lt;" would be replaced again, giving "a&amp;lt;b", and would load as the wrong
// text.
juce::String escaped (const juce::String& text)
{
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;").replace ("'", "&apos;");
}

// Only the text is escaped. The name goes out as it is, so it has to be a valid tag name, and the
// same one that loadState asks for.
void element (juce::String& out, const char* name, const juce::String& text)
{
    out << "<" << name << ">" << escaped (text) << "</" << name << ">";
}

void element (juce::String& out, const char* name, int number)
{
    element (out, name, juce::String (number));
}

// Reads the digits at the front and ignores what follows: "1.5" gives 1, while empty text or text
// without a leading number gives 0. loadState uses it for states and percentages as well, so a
// damaged number there loads as 0, which is idle for a state.
int leadingVersionInteger (const juce::String& text)
{
    return text.trimStart().getIntValue();
}

// The element's text, or false when the child is missing.
bool childText (const juce::XmlElement& parent, const char* name, juce::String& text)
{
    // An element that is present but empty counts as found and gives empty text. When the child is
    // missing, `text` keeps what it held before, so a caller that reuses one variable must look at
    // the result before using it.
    auto* child = parent.getChildByName (name);
    if (child == nullptr)
        return false;
    text = child->getAllSubText();
    return true;
}

// A job or file that was on its way when the state was saved starts again from
// idle (the job goes on by itself, see isResumePending); a paused one stays paused.
int loadedState (int state)
{
    // 1 and 2 become 0; 3, 4, 5 and 6 pass unchanged. Which of the two it was is lost here, so
    // loadState asks wasOnItsWay about the saved number, not about this result.
    return (state == kDownloadQueued || state == kDownloadRunning) ? kDownloadIdle : state;
}

bool wasOnItsWay (int state)
{
    return state == kDownloadQueued || state == kDownloadRunning;
}
} // namespace

// The new item is idle at 0 percent and has no local name yet. addDownloadItem gives it one,
// because a unique name can only be found against the files already listed.
std::unique_ptr<CDownloadItem> makeDownloadItem (const juce::String& mediaId, const CDLQueueItem& entry)
{
    auto item = std::make_unique<CDownloadItem>();
    item->setMediaId (mediaId);
    item->setLink (entry.url);
    item->setName (entry.title);
    item->setFilename (entry.filename);
    item->setShowTitle (entry.showOrAlbumTitleNoArtist);
    item->setArtistName (entry.artistName);
    item->setMd5 (entry.md5.trim());
    return item;
}

// The default instance stands in when a caller passes no job. It is not part of `instances`, so it
// is neither counted in canStart nor written to the state file.
CDownloadManager::CDownloadManager (juce::File file)
    : stateFile (std::move (file)),
      defaultInstance (std::make_unique<CDownloadInstance> ("DownloadInstance", *this))
{
}

CDownloadManager::~CDownloadManager()
{
    // The list is emptied under the lock, but the jobs are stopped outside it: their threads take
    // the same lock in isListed and canStart, so waiting for them while holding it could block for
    // good. A job that ends from here on is no longer listed, and jobFinished then saves nothing.
    std::vector<std::unique_ptr<CDownloadInstance>> jobs;
    {
        const juce::ScopedLock sl (jobEndLock);
        jobs.swap (instances);
    }

    // All jobs are asked to stop before the first is waited for, so they wind down side by side.
    // Unfinished files are kept (false). The wait itself is in each job's destructor, run by
    // clear().
    for (auto& job : jobs)
        job->requestStop (false);

    jobs.clear();

    defaultInstance.reset();
}

juce::File CDownloadManager::getDefaultStateFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kavelworks")
        .getChildFile ("Orvane Vell")
        .getChildFile ("DownloadManager.xml");
}

//==============================================================================
int CDownloadManager::initDownloadFolder (const juce::String& libraryFolder)
{
    {
        const std::lock_guard<std::mutex> guard (textLock);
        downloadFolder = libraryFolder.isNotEmpty()
                           ? libraryFolder
                           : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Music").getFullPathName();
    }
    // getDownloadFolder takes textLock itself, and a std::mutex cannot be taken twice by one
    // thread, so the block above has to end first.
    defaultInstance->setOutputLocation (getDownloadFolder());
    // Called for its side effect: it stores the limit, raised to at least 1, in maxDownloads.
    getMaxDownloads();
    return 0;
}

// Returns 0 when the folder was taken and 1 when it was refused. On a refusal the previous folder
// stays in force and is handed to the jobs once more.
int CDownloadManager::setDownloadFolder (const juce::String& folder)
{
    int result = 0;
    const juce::File wanted (folder);

    // The folder is created if need be, and what counts is whether it is a directory afterwards,
    // so one that exists already is accepted too. A relative path is refused before anything is
    // created.
    if (juce::File::isAbsolutePath (folder) && (wanted.createDirectory(), wanted.isDirectory()))
    {
        const std::lock_guard<std::mutex> guard (textLock);
        downloadFolder = wanted.getFullPathName();
    }
    else
    {
        result = 1;
    }

    const auto current = getDownloadFolder();
    defaultInstance->setOutputLocation (current);

    const juce::ScopedLock sl (jobEndLock);
    for (auto& job : instances)
        job->setOutputLocation (current);

    return result;
}

juce::String CDownloadManager::getDownloadFolder() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return downloadFolder;
}

juce::String CDownloadManager::getUser() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return user;
}

void CDownloadManager::setUser (const juce::String& name)
{
    // Loading waits until textLock is released, because loadState reads the user and the download
    // folder through getters that take that lock. Signing in as "a", out (an empty name) and in as
    // "a" again loads once: the second insert finds the name present.
    bool load = false;
    {
        const std::lock_guard<std::mutex> guard (textLock);
        if (name == user)
            return;

        user = name;
        // A user's saved jobs are read once a run, however often they sign in.
        load = name.isNotEmpty() && loadedUsers.insert (name).second;
    }

    if (load)
        loadState();
}

//==============================================================================
std::unique_ptr<CDownloadInstance> CDownloadManager::makeJob()
{
    // The job is not listed yet. Until the caller puts it in `instances`, setDownloadFolder does
    // not reach it and isListed does not know it.
    auto job = std::make_unique<CDownloadInstance> ("Download", *this);
    job->setOutputLocation (getDownloadFolder());
    return job;
}

// Compares in lower case, since many file systems treat "Song.flac" and "song.flac" as one file.
// With "Song.flac" taken, the next gets "Song (2).flac", then "Song (3).flac". `pending` is a job
// still being loaded, whose items are not in the list yet but use up names all the same.
juce::String CDownloadManager::uniqueLocalName (const juce::String& mediaId, const juce::String& filename,
                                               const CDownloadInstance* pending)
{
    // Names that reduce alike get a number, in list order, so that no file of
    // the show overwrites another.
    const auto wanted = OFPPlaylistManager::makeSafePathComponent (filename);
    // The working directory only makes the name a full path, so that juce::File can split it into
    // name and extension. No file is looked for there.
    const juce::File plain (juce::File::getCurrentWorkingDirectory().getChildFile (wanted));
    juce::StringArray taken;

    const juce::ScopedLock sl (jobEndLock);
    // Goes by the item's show across all jobs, not by one job: addDownloadItem gives each new file
    // a job of its own, so the files of one show are spread over several.
    auto collect = [&] (const CDownloadInstance& job)
    {
        for (auto& item : job.getItems())
            if (item->getMediaId() == mediaId)
                taken.add (item->getLocalName().toLowerCase());
    };

    for (auto& job : instances)
        collect (*job);
    if (pending != nullptr)
        collect (*pending);

    auto name = wanted;
    for (int number = 2; taken.contains (name.toLowerCase()); ++number)
        name = plain.getFileNameWithoutExtension() + " (" + juce::String (number) + ")" + plain.getFileExtension();

    return name;
}

int CDownloadManager::addDownloadItem (std::unique_ptr<CDownloadItem> item, const CLyvoUser& account)
{
    if (item == nullptr)
        return 1;

    // Held from the search to the push_back, so two requests for the same file cannot both find it
    // missing and list it twice. The lock is reentrant, which lets uniqueLocalName take it again.
    const juce::ScopedLock sl (jobEndLock);
    const auto mediaId = item->getMediaId();
    const auto filename = item->getFilename();

    for (auto& job : instances)
    {
        if (job->getMediaId() != mediaId)
            continue;

        for (auto& existing : job->getItems())
            if (existing->getFilename() == filename && existing->getMediaId() == mediaId)
            {
                // A file already listed is refreshed with the new address, texts and checksum, but
                // keeps its state, its progress and its local name, so a partial file on disk
                // still belongs to it. The item passed in is dropped.
                existing->setLink (item->getLink());
                existing->setName (item->getName());
                existing->setShowTitle (item->getShowTitle());
                existing->setArtistName (item->getArtistName());
                existing->setMd5 (item->getMd5());
                return 0;
            }
    }

    // The name is chosen while the item is still outside the list, so it cannot collide with
    // itself.
    item->setLocalName (uniqueLocalName (mediaId, filename, nullptr));
    auto job = makeJob();
    job->credentials = account.credentials;
    job->setMediaId (mediaId);
    job->addItem (std::move (item));
    instances.push_back (std::move (job));
    return 0;
}

// Compares addresses and never looks into `job`, so it may be asked about a pointer whose job is
// gone. The control methods below call it before they use the pointer.
bool CDownloadManager::isListed (const CDownloadInstance* job) const
{
    const juce::ScopedLock sl (jobEndLock);
    for (auto& listed : instances)
        if (listed.get() == job)
            return true;
    return false;
}

// Null means the default instance. Returns 2 for a job that is not listed, otherwise 0, which says
// that the request was passed on, not that a download is running. The lock inside isListed ends
// with that call, so the caller has to hold the list lock to keep the job alive up to setState.
int CDownloadManager::startDownload (CDownloadInstance* job)
{
    auto* target = job != nullptr ? job : defaultInstance.get();
    if (job != nullptr && ! isListed (job))
        return 2;
    target->setState (kDownloadRunning);
    return 0;
}

int CDownloadManager::pauseDownload (CDownloadInstance* job)
{
    auto* target = job != nullptr ? job : defaultInstance.get();
    if (job != nullptr && ! isListed (job))
        return 2;
    target->setState (kDownloadPaused);
    return 0;
}

// Same checks and results as startDownload. The cancel goes through setState, so the job stays in
// the list here.
int CDownloadManager::cancelDownload (CDownloadInstance* job)
{
    auto* target = job != nullptr ? job : defaultInstance.get();
    if (job != nullptr && ! isListed (job))
        return 2;
    target->setState (kDownloadCancelled);
    return 0;
}

int CDownloadManager::resumeDownload (CDownloadInstance* job)
{
    // The default instance is started only from idle or done; in any other state the answer is 3
    // and nothing changes.
    if (job == nullptr)
    {
        const auto state = defaultInstance->getState();
        if (state != kDownloadIdle && state != kDownloadDone)
            return 3;
        defaultInstance->setState (kDownloadRunning);
        return 0;
    }

    if (! isListed (job))
        return 2;

    // A job whose files are all there answers 0 without being started, so its state stays as it
    // was.
    if (job->isCompleteOnDisk())
        return 0;

    job->setState (kDownloadRunning);
    return 0;
}

int CDownloadManager::removeDownloadItem (CDownloadInstance* job, const juce::String& link)
{
    if (job != nullptr && ! isListed (job))
        return 2;

    auto* target = job != nullptr ? job : defaultInstance.get();
    // A job's item list may change only while its thread is idle, so both are asked: the state
    // must be idle and the thread must have ended. Otherwise the answer is 3.
    if (job != nullptr && (job->getState() != kDownloadIdle || job->isThreadRunning()))
        return 3;

    return target->removeItem (link, {});
}

void CDownloadManager::shutdown()
{
    const juce::ScopedLock sl (jobEndLock);

    // A stopped thread leaves its job cancelled, so what each job was doing is
    // taken first.
    std::vector<int> statesAtQuit;
    // Takes every state and asks every job to stop before the first wait, so the stops overlap.
    // Entry n of statesAtQuit belongs to job n of the list, which the lock keeps unchanged.
    for (auto& job : instances)
    {
        statesAtQuit.push_back (job->getState());
        job->requestStop (false);
    }

    for (size_t index = 0; index < instances.size(); ++index)
    {
        auto& job = instances[index];
        job->waitUntilStopped();

        // Unfinished files stay as partials for a later resume; nothing filed
        // is touched.
        for (auto& item : job->getItems())
        {
            // The percentage goes back to 0 with the state. Paused, done and failed files keep
            // both.
            const auto state = item->getState();
            if (state == kDownloadQueued || state == kDownloadRunning)
            {
                item->setState (kDownloadIdle);
                item->setPercentComplete (0);
            }
        }

        // One that was on its way goes on at the next start; a paused one
        // stays paused.
        const auto state = statesAtQuit[index];
        // A job running at quit (2) becomes idle and marked here, is written as queued (1) by
        // buildStateText, and loads as idle and marked again. The second half of the test keeps
        // the mark of a job loaded earlier that has not been started since.
        if (wasOnItsWay (state) || (state == kDownloadIdle && job->isResumePending()))
        {
            job->setStateValue (kDownloadIdle);
            job->setResumePending (true);
        }
        else if (state == kDownloadPaused)
        {
            job->setStateValue (kDownloadPaused);
        }
    }

    // Has to come last: the states put right above are the ones to be written.
    saveState();
}

//==============================================================================
int CDownloadManager::getMaxDownloads()
{
    // The source is asked at each call, so a changed setting counts from the next canStart on. 0
    // or a negative number becomes 1, since a limit of 0 would keep every job waiting for good.
    // Without a source the last stored number holds.
    const auto wanted = maxDownloadsSource ? maxDownloadsSource() : maxDownloads.load();
    maxDownloads = std::max (1, wanted);
    return maxDownloads.load();
}

// Only answers whether `job` may run now; it changes no state. With a limit of 2, one running job
// leaves a slot and two do not. After that comes the order: first within the show, then jobs that
// have not failed ahead of those trying again. A job trying again gives way only to one that could
// use the slot, that is, one whose thread is alive and which is not itself waiting behind another.
bool CDownloadManager::canStart (const CDownloadInstance& job)
{
    const juce::ScopedLock sl (jobEndLock);
    int running = 0;
    for (auto& listed : instances)
        if (listed->getState() == kDownloadRunning)
            ++running;

    if (running >= getMaxDownloads())
        return false;

    // A queued job waits for the jobs of its show queued before it, except for
    // one that waits to try a failed file again: a file that keeps failing
    // holds back no other.
    const auto waitsBehind = [this] (const CDownloadInstance& candidate)
    {
        // Walks the list in order and stops at the candidate, so only jobs listed before it count.
        // With A1 and A2 of one show queued, A2 waits until A1 has left the queue; A1 merely
        // running no longer holds it back, and both can then run if there are slots.
        const auto mediaId = candidate.getMediaId();
        for (auto& listed : instances)
        {
            if (listed.get() == &candidate)
                return false;
            if (listed->getMediaId() == mediaId && listed->getState() == kDownloadQueued && ! listed->isRetrying())
                return true;
        }
        return false;
    };

    if (waitsBehind (job))
        return false;

    // A job trying a failed file again lets a job that has not failed go first.
    if (job.isRetrying())
        for (auto& listed : instances)
            if (listed.get() != &job && listed->getState() == kDownloadQueued && ! listed->isRetrying()
                && listed->isThreadRunning() && ! waitsBehind (*listed))
                return false;

    return true;
}

juce::StringArray CDownloadManager::getShowsToResume() const
{
    const juce::ScopedLock sl (jobEndLock);
    // A show with several marked jobs appears once, in list order.
    juce::StringArray shows;
    for (auto& job : instances)
        if (job->isResumePending())
            shows.addIfNotAlreadyThere (job->getMediaId());
    return shows;
}

// Failed files count as finished, so one that cannot be had does not hold up the rest: done and
// failed gives true, done and paused gives false. Idle, queued and cancelled files also keep the
// show open. A show without any listed file gives true.
bool CDownloadManager::isMediaComplete (const juce::String& mediaId)
{
    const juce::ScopedLock sl (jobEndLock);
    for (auto& job : instances)
        for (auto& item : job->getItems())
            if (item->getMediaId() == mediaId && item->getState() != kDownloadDone && item->getState() != kDownloadFailed)
                return false;
    return true;
}

// Matches the show of each item and not that of its job, as isMediaComplete does.
void CDownloadManager::setItemsLocation (const juce::String& folder, const juce::String& mediaId)
{
    const juce::ScopedLock sl (jobEndLock);
    for (auto& job : instances)
        for (auto& item : job->getItems())
            if (item->getMediaId() == mediaId)
                item->setLocalLocation (folder);
}

// The hexadecimal MD5 of the file's content is joined with the user's name and hashed again, so
// the same file has a different signature for another user. A missing or unreadable file gives an
// empty text. The whole file is read, which takes time for a long recording.
juce::String CDownloadManager::computeSignature (const juce::String& path) const
{
    const juce::File file (path);
    if (! file.existsAsFile())
        return {};

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    const auto content = juce::MD5 (in).toHexString();
    return juce::MD5 ((content + getUser()).toUTF8()).toHexString();
}

bool CDownloadManager::fileShow (const juce::String& showFolder, juce::String& location)
{
    // Cleared first, so that no earlier location is left in it when no filer is set. Without a
    // filer the answer is false, the same as for a show that was not filed.
    location.clear();
    return showFiler ? showFiler (showFolder, location) : false;
}

void CDownloadManager::fileCover (const juce::File& albumFolder, const juce::File& picture)
{
    if (coverFiler)
        coverFiler (albumFolder, picture);
}

// Reaches only the jobs listed now; one added to the show later has no picture until this is
// called again.
void CDownloadManager::setShowImageUrl (const juce::String& mediaId, const juce::String& url)
{
    const juce::ScopedLock sl (jobEndLock);
    for (auto& job : instances)
        if (job->getMediaId() == mediaId)
            job->setImageUrl (url);
}

// The listener runs on the calling thread, which can be a job's thread.
void CDownloadManager::notifyStateChanged()
{
    if (stateListener)
        stateListener();
}

std::unique_ptr<juce::OutputStream> CDownloadManager::openSink (const juce::File& file, bool append)
{
    if (sinkFactory)
        return sinkFactory (file, append);

    // juce::FileOutputStream opens an existing file at its end. A fresh start therefore deletes
    // the old file first, or the new data would land behind it; appending relies on just that
    // behaviour.
    if (! append)
        file.deleteFile();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    // Null tells the caller that the file could not be opened, so the result has to be checked
    // before writing.
    if (! stream->openedOk())
        return nullptr;
    return stream;
}

void CDownloadManager::jobFinished (CDownloadInstance& job)
{
    // The default instance and jobs already taken out by the destructor end here, without a save
    // or a message.
    if (! isListed (&job))
        return;

    // Saved on the job's thread, so a finished show is on disk even when the
    // message thread is busy or the program is killed right after.
    saveState();
    sendChangeMessage();
}

//==============================================================================
juce::String CDownloadManager::buildStateText()
{
    // Held for the whole text, so the list cannot change between two jobs. getUser takes textLock
    // inside it: the order is list lock first, textLock second, and taking them the other way
    // round elsewhere could deadlock.
    const juce::ScopedLock sl (jobEndLock);
    juce::String out;
    out << "<DownloadManager>";
    element (out, "XmlVersion", kStateFileVersion);
    element (out, "User", getUser());

    for (auto& job : instances)
    {
        out << "<DownloadInstance>";
        element (out, "m_mediaId", job->getMediaId());
        // An idle job with the resume mark is written as queued (1). The mark has no element of
        // its own; loadState gets it back from this number.
        element (out, "m_state", job->isResumePending() && job->getState() == kDownloadIdle ? (int) kDownloadQueued : job->getState());
        element (out, "m_percentTotalCompleted", job->getPercentTotalCompleted());
        element (out, "m_percentCurrentCompleted", job->getPercentCurrentCompleted());
        element (out, "m_outputLocation", job->getOutputLocation());
        element (out, "m_localLocation", job->getLocalLocation());
        element (out, "m_imageUrl", job->getImageUrl());

        for (auto& item : job->getItems())
        {
            out << "<DownloadItem>";
            element (out, "m_mediaId", item->getMediaId());
            element (out, "m_link", item->getLink());
            element (out, "m_name", item->getName());
            element (out, "m_filename", item->getFilename());
            element (out, "m_localLocation", item->getLocalLocation());
            element (out, "m_state", item->getState());
            element (out, "m_percentComplete", item->getPercentComplete());
            element (out, "m_signature", item->getSignature());
            element (out, "m_showTitle", item->getShowTitle());
            element (out, "m_artistName", item->getArtistName());
            element (out, "m_md5", item->getMd5());
            // Why a failed file failed, for the page after a restart.
            element (out, "m_error", item->getState() == kDownloadFailed ? item->getError() : juce::String());
            out << "</DownloadItem>";
        }

        out << "</DownloadInstance>";
    }

    out << "</DownloadManager>";
    return out;
}

void CDownloadManager::saveState()
{
    {
        // With no jobs nothing is written, and a file already on disk stays as it is.
        const juce::ScopedLock sl (jobEndLock);
        if (instances.empty())
            return;
    }

    // The text is built before saveLock is taken. shutdown arrives here already holding the list
    // lock, so a thread that held saveLock and then wanted the list lock could deadlock with it.
    const auto text = buildStateText();
    const std::lock_guard<std::mutex> guard (saveLock);
    stateFile.getParentDirectory().createDirectory();

    // The text goes to a file beside the target and replaces it only once complete, so a crash or
    // a full disk halfway leaves the previous list intact.
    juce::TemporaryFile temporary (stateFile, juce::TemporaryFile::useHiddenFile);
    bool written = false;
    {
        // The inner block closes the stream before the temporary file takes the target's place;
        // Windows can refuse to move a file that is still open.
        juce::FileOutputStream out (temporary.getFile());
        written = out.openedOk() && out.writeText (text, true, true, nullptr);
        out.flush();
        // The stream buffers, so a write error may show only after the flush. That is why the
        // status is asked again here.
        written = written && out.getStatus().wasOk();
    }

    if (! written || ! temporary.overwriteTargetFileWithTemporary())
        juce::Logger::writeToLog ("Download: the download list could not be saved to " + stateFile.getFullPathName());
}

void CDownloadManager::loadState()
{
    // No file is normal for a first run and is not logged.
    if (! stateFile.existsAsFile())
        return;

    auto root = parseWholeXmlDocument (stateFile.loadFileAsString());
    if (root == nullptr || ! root->hasTagName ("DownloadManager"))
    {
        juce::Logger::writeToLog ("Download: the download list is not readable and was left as it is");
        return;
    }

    juce::String versionText;
    childText (*root, "XmlVersion", versionText);
    const auto version = leadingVersionInteger (versionText);

    // A missing or empty version reads as 0 and is set aside as "version 0". "1.5" reads as 1 and
    // is accepted.
    if (versionText.trim().isEmpty() || version != kStateFileVersion)
    {
        // A file of another version is kept aside, never deleted with its jobs.
        const auto aside = stateFile.getSiblingFile ("DownloadManager (version " + juce::String (version) + ").xml")
                               .getNonexistentSibling();
        stateFile.moveFileTo (aside);
        juce::Logger::writeToLog ("Download: a download list of another version was moved to " + aside.getFileName());
        return;
    }

    juce::String fileUser;
    childText (*root, "User", fileUser);
    // The file holds the list of one user. For another user nothing is loaded, and the file is not
    // touched here.
    if (fileUser != getUser())
        return;

    for (auto* jobElement : root->getChildWithTagNameIterator ("DownloadInstance"))
    {
        juce::String mediaId, stateText, outputLocation, localLocation;
        // Show, state and output location must be present, or the job is skipped and the rest
        // still load. The elements read further down are optional and leave the job's defaults
        // when missing.
        if (! childText (*jobElement, "m_mediaId", mediaId) || ! childText (*jobElement, "m_state", stateText)
            || ! childText (*jobElement, "m_outputLocation", outputLocation))
            continue;

        childText (*jobElement, "m_localLocation", localLocation);
        juce::String text;

        auto job = makeJob();
        job->setMediaId (mediaId);
        // The number as saved is kept because two things come from it: 2 gives an idle job with
        // the resume mark, 3 a paused job without it.
        const auto savedState = leadingVersionInteger (stateText);
        job->setStateValue (loadedState (savedState));
        job->setResumePending (wasOnItsWay (savedState));
        job->setLocalLocation (localLocation);
        if (childText (*jobElement, "m_imageUrl", text))
            job->setImageUrl (text);
        if (childText (*jobElement, "m_percentTotalCompleted", text))
            job->setPercentTotalCompleted (leadingVersionInteger (text));
        if (childText (*jobElement, "m_percentCurrentCompleted", text))
            job->setPercentCurrentCompleted (leadingVersionInteger (text));

        for (auto* itemElement : jobElement->getChildWithTagNameIterator ("DownloadItem"))
        {
            juce::String itemMediaId, link, name, filename, itemState, percent, itemLocation, signature;
            // An item needs a show and an address that are not empty. Its name and file name may
            // be empty but have to be present. A skipped item does not stop the others of its job.
            if (! childText (*itemElement, "m_mediaId", itemMediaId) || itemMediaId.isEmpty()
                || ! childText (*itemElement, "m_link", link) || link.isEmpty()
                || ! childText (*itemElement, "m_name", name) || ! childText (*itemElement, "m_filename", filename)
                || ! childText (*itemElement, "m_state", itemState)
                || ! childText (*itemElement, "m_percentComplete", percent))
                continue;

            childText (*itemElement, "m_localLocation", itemLocation);
            childText (*itemElement, "m_signature", signature);
            // (A file saved before the reason was kept has none: it loads empty.)
            juce::String showTitle, artistName, md5, error;
            childText (*itemElement, "m_showTitle", showTitle);
            childText (*itemElement, "m_artistName", artistName);
            childText (*itemElement, "m_md5", md5);
            childText (*itemElement, "m_error", error);

            auto item = std::make_unique<CDownloadItem>();
            // Local names are not saved but given afresh in the file's order. The job is passed
            // along because it is not listed yet: without it, two equal file names within the job
            // would get the same local name.
            item->setLocalName (uniqueLocalName (itemMediaId, filename, job.get()));
            item->setMediaId (itemMediaId);
            item->setLink (link);
            item->setName (name);
            item->setFilename (filename);
            item->setLocalLocation (itemLocation);
            item->setSignature (signature);
            item->setShowTitle (showTitle);
            item->setArtistName (artistName);
            item->setMd5 (md5);
            // In a paused job, a file saved as running (2) first becomes idle (0) and then paused
            // (3). Done and failed files keep their state.
            auto state = loadedState (leadingVersionInteger (itemState));
            // A file waiting in a paused job waits paused with it.
            if (job->getState() == kDownloadPaused && state != kDownloadDone && state != kDownloadFailed)
                state = kDownloadPaused;
            item->setState (state);
            if (state == kDownloadFailed)
                item->setError (error);
            // Only a finished file keeps its percentage; any other shows 0 until its download
            // reports again.
            item->setPercentComplete (state == kDownloadDone ? leadingVersionInteger (percent) : 0);
            job->addItem (std::move (item));
        }

        // Files that vanished since are downloaded again.
        job->forgetVanishedFiles();

        // Checked after forgetVanishedFiles, which can turn a done job idle. getShowsToResume
        // looks at the mark alone, so a job in any other state must not carry it.
        if (job->getState() != kDownloadIdle)
            job->setResumePending (false);

        // The folder is set again under the list lock because setDownloadFolder reaches only
        // listed jobs. If the folder changed while this job was being read, makeJob's value is out
        // of date; read here, it is either the new one already or is replaced once
        // setDownloadFolder gets the lock.
        const juce::ScopedLock sl (jobEndLock);
        job->setOutputLocation (getDownloadFolder());
        instances.push_back (std::move (job));
    }
}
