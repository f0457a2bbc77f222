// The live-concert downloads as the web pages drive them: the purchases list, a
// show's files, queueing a show, starting, pausing, resuming, cancelling and
// removing it, and the progress of every download. Each request that asks the
// service asks it for a fresh token first. Service calls are made before any
// lock is taken, so a slow service never holds up a status poll or a job that
// finishes.
#include "remote/OrvaneRemoteManager.h"

#include "app/CAppSettings.h"
#include "library/OFPPlaylistManager.h"
#include "remote/OrvaneServices.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "services/downloads/CDownloadManager.h"
#include "services/lyvo/LyvoClient.h"
#include "services/ServiceStop.h"
#include "remote/coordinator/RequestCodes.h"

#include <map>
#include <set>

namespace
{

using QueueEntries = std::vector<std::unique_ptr<CDLQueueItem>>;

// The status of a request whose token request failed: no reply, a reply that
// could not be read, or a refusal.
int tokenFailureStatus (int error)
{
    if (error == kLyvoNoReply)
        return kStatusNoReply;
    return error == kLyvoUnreadableReply ? kStatusUnreadableAnswer : kStatusFailed;
}

juce::var itemRecord (const CDownloadItem& item)
{
    auto* record = new juce::DynamicObject();
    record->setProperty ("mediaId", item.getMediaId());
    record->setProperty ("itemName", item.getName());
    record->setProperty ("itemUrl", item.getLink());
    record->setProperty ("itemFilename", item.getFilename());
    record->setProperty ("itemState", item.getState());
    record->setProperty ("itemPercentComplete", item.getPercentComplete());
    record->setProperty ("hasBeenDownloaded", item.getLocalLocation().isNotEmpty());
    if (item.getError().isNotEmpty())
        record->setProperty ("itemError", item.getError());
    return juce::var (record);
}

int groupState (const std::vector<const CDownloadItem*>& items)
{
    int count[7] = {};
    for (auto* item : items)
    {
        const auto state = item->getState();
        if (state >= 0 && state < 7)
            ++count[state];
    }

    if (count[kDownloadFailed] > 0)
        return kDownloadFailed;
    if (count[kDownloadRunning] > 0)
        return kDownloadRunning;
    if (count[kDownloadQueued] > 0)
        return kDownloadQueued;
    if (count[kDownloadPaused] > 0)
        return kDownloadPaused;
    if (count[kDownloadDone] == (int) items.size())
        return kDownloadDone;
    // A show cancelled part-way keeps the files it had; it still reads cancelled.
    if (count[kDownloadCancelled] > 0)
        return kDownloadCancelled;
    return kDownloadIdle;
}

struct ByUtf8Bytes
{
    bool operator() (const juce::String& a, const juce::String& b) const
    {
        return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
    }
};

// The show `sku` of a purchases list, whatever the list's outer layout; void
// when it is not there.
juce::var stashShow (const juce::var& stash, const juce::String& sku)
{
    auto list = stash["Response"]["stash"];
    if (! list.isArray())
        list = stash["stash"];
    if (! list.isArray())
        list = stash;

    if (auto* shows = list.getArray())
        for (auto& show : *shows)
            if (show["sku"].toString() == sku)
                return show;
    return {};
}

// Gives each job of the show the fresh address of every file it holds.
void refreshLinks (CDownloadInstance& job, const QueueEntries& entries)
{
    for (auto& entry : entries)
        for (auto& item : job.getItems())
            if (item->getFilename() == entry->filename)
            {
                item->setLink (entry->url);
                item->setMd5 (entry->md5.trim());
            }
}
} // namespace

//==============================================================================
LyvoServiceConfig OrvaneRemoteManager::lyvoConfigFromSettings()
{
    auto* settings = CAppSettings::getInstance();
    LyvoServiceConfig config;
    config.secureApiBase = settings->getLyvoSecureApiBaseUrl();
    config.webBase = settings->getLyvoWebBaseUrl();
    config.sisterSite1Base = settings->getLyvoSisterSite1BaseUrl();
    config.sisterSite2Base = settings->getLyvoSisterSite2BaseUrl();
    config.clientId = settings->getLyvoClientId();
    config.developerKey = settings->getLyvoDeveloperKey();
    config.queueSalt = settings->getLyvoQueueSalt();
    return config;
}

void OrvaneRemoteManager::setUpLiveConcerts()
{
    lyvoSession = std::make_unique<CLyvoSession>();
    lyvoUser = std::make_unique<CLyvoUser>();
    downloadManager = std::make_unique<CDownloadManager>();
    lyvoUser->credentials.setService (lyvoConfigFromSettings());

    auto* settings = CAppSettings::getInstance();
    downloadManager->initDownloadFolder (settings->getUserLocalLibraryLocation());
    downloadManager->setMaxDownloadsSource ([] { return CAppSettings::getInstance()->getUserMaxDownloads(); });

    auto hostToUse = host;
    downloadManager->setShowFiler ([hostToUse] (const juce::String& showFolder, juce::String& location) {
        auto* library = hostToUse->getPlaylistManager();
        if (library == nullptr)
            return false;
        // The show folder lies in the download folder, so the files go to
        // <download folder>/<artist>/<album>.
        return library->scanFolder (showFolder, location, true, true, true, nullptr);
    });

    downloadManager->setCoverFiler ([hostToUse] (const juce::File& albumFolder, const juce::File& picture) {
        if (auto* library = hostToUse->getPlaylistManager())
            library->setCoverOfFolder (albumFolder, picture);
    });

    // A status poll that waits wakes on every change of a download.
    downloadManager->setStateListener ([this] {
        if (auto server = getCoordinator())
            server->getLibraryService()->setUpdated();
    });
}

void OrvaneRemoteManager::resumeDownloadsOfStoredAccount()
{
    // A download cut off by the last end (a crash, a kill, a quit) goes on as
    // soon as its user is signed in, which a stored account is now. Shows are
    // filed into the library, so it is waited for first.
    auto* settings = CAppSettings::getInstance();
    if (settings->getLoginLyvoUser().isNotEmpty() && settings->getLoginLyvoPassword().isNotEmpty())
        liveConcertStart = std::thread ([this] {
            // The close gives up the sign-in's fetches, so that it need not wait
            // for a service that does not answer.
            const ServiceStop::Scope stop (liveConcertsClosing);

            for (int waited = 0; ! liveConcertsClosing.load() && waited < startupWaitMs.load(); waited += 100)
            {
                if (host->isStartupComplete() && host->isLibraryLoaded())
                    break;
                juce::Thread::sleep (100);
            }

            int error = 0;
            if (! liveConcertsClosing.load())
                signInStoredLyvoUser (CAppSettings::getInstance()->getLoginService(), error);
        });
}

void OrvaneRemoteManager::shutDownLiveConcerts()
{
    liveConcertsClosing = true;
    if (liveConcertStart.joinable())
        liveConcertStart.join();

    if (downloadManager != nullptr)
        downloadManager->shutdown();
}

void OrvaneRemoteManager::resumeInterruptedDownloads()
{
    for (auto& sku : downloadManager->getShowsToResume())
    {
        if (liveConcertsClosing.load())
            return;

        QueueEntries entries;
        if (requestFreshQueue (sku, entries) != kStatusDone)
            continue;

        const juce::ScopedLock sl (downloadManager->getListLock());
        for (auto& job : downloadManager->getInstances())
            if (job->getMediaId() == sku && job->isResumePending())
            {
                refreshLinks (*job, entries);
                downloadManager->resumeDownload (job.get());
            }
    }

    downloadManager->saveState();
}

CDownloadManager* OrvaneRemoteManager::getDownloadManager() const noexcept
{
    return downloadManager.get();
}

CLyvoUser* OrvaneRemoteManager::getLyvoUser() const noexcept
{
    return lyvoUser.get();
}

juce::String OrvaneRemoteManager::refreshLyvoToken (bool keepHeldWithoutOne, int& error)
{
    auto& credentials = lyvoUser->credentials;
    // The account follows the settings, so an address changed there is used
    // from the next request on.
    credentials.setService (lyvoConfigFromSettings());

    const auto token = lyvoGetUserToken (credentials, error);
    if (token.isNotEmpty() || ! keepHeldWithoutOne)
        credentials.setToken (token);
    return token;
}

void OrvaneRemoteManager::forgetLyvoReplies()
{
    const std::lock_guard<std::mutex> guard (lyvoCacheLock);
    lastStash.clear();
}

int OrvaneRemoteManager::requestFreshQueue (const juce::String& sku, std::vector<std::unique_ptr<CDLQueueItem>>& entries)
{
    int error = 0;
    refreshLyvoToken (false, error);

    auto reply = LyvoReply::none;
    if (! lyvoUser->requestDownloadQueue ({ sku }, entries, &reply))
    {
        entries.clear();
        return kStatusFailed;
    }

    if (! entries.empty())
        return kStatusDone;

    // No file to fetch: say why, for the page's words.
    if (reply == LyvoReply::unreadable)
        return kStatusUnreadableAnswer;
    if (reply == LyvoReply::none || error == kLyvoNoReply)
        return kStatusNoReply;
    return kStatusFailed;
}

//==============================================================================
void OrvaneRemoteManager::onGetStash (int& status)
{
    status = kStatusFailed;
    int error = 0;
    if (refreshLyvoToken (true, error).isEmpty())
    {
        status = tokenFailureStatus (error);
        return;
    }

    const auto stash = lyvoUser->getStash (false);
    if (stash.isEmpty())
    {
        status = kStatusNoReply;
        return;
    }

    {
        const std::lock_guard<std::mutex> guard (lyvoCacheLock);
        lastStash = stash;
    }

    if (auto server = getCoordinator())
        server->getLibraryService()->setStash (stash.toRawUTF8());
    status = kStatusDone;
}

void OrvaneRemoteManager::onGetItemsForSkuId (const juce::String& sku, int& status)
{
    status = kStatusFailed;
    int error = 0;
    refreshLyvoToken (false, error);
    auto reply = LyvoReply::none;
    const auto text = lyvoUser->lyvoGetDownloadQueueText (sku, &reply);

    // The queue's own answer is handed on; no reply, or one that could not be
    // read, says so (neither is a refused session).
    if (reply != LyvoReply::read)
    {
        status = reply == LyvoReply::unreadable ? kStatusUnreadableAnswer : kStatusNoReply;
        return;
    }

    if (auto server = getCoordinator())
        server->getLibraryService()->setItemsForSkuId (text.toRawUTF8());
    status = kStatusDone;
}

void OrvaneRemoteManager::onAddDownload (const juce::String& sku, const juce::String&, const juce::String&,
                                         const juce::String&, int& status)
{
    status = kStatusFailed;
    if (sku.isEmpty())
        return;

    QueueEntries entries;
    status = requestFreshQueue (sku, entries);
    if (status != kStatusDone)
        return;

    for (auto& entry : entries)
        status = downloadManager->addDownloadItem (makeDownloadItem (sku, *entry), *lyvoUser);

    // The show's picture becomes its album's cover once it is filed: from the
    // purchases list the page read, asked for only when that lacks the show
    // (with the token just fetched).
    juce::String stash;
    {
        const std::lock_guard<std::mutex> guard (lyvoCacheLock);
        stash = lastStash;
    }
    auto show = stashShow (juce::JSON::parse (stash), sku);
    if (show.isVoid() && lyvoUser->credentials.getToken().isNotEmpty())
    {
        stash = lyvoUser->getStash (false);
        show = stashShow (juce::JSON::parse (stash), sku);
        if (! show.isVoid())
        {
            const std::lock_guard<std::mutex> guard (lyvoCacheLock);
            lastStash = stash;
        }
    }

    const auto picture = show["imageUrl"].toString();
    if (lyvoIsFetchableLink (picture))
        downloadManager->setShowImageUrl (sku, picture);

    downloadManager->saveState();
    downloadManager->notifyStateChanged();
}

void OrvaneRemoteManager::onStartDownload (const juce::String& sku, int& status)
{
    status = kStatusFailed;

    if (sku.isEmpty())
    {
        const juce::ScopedLock sl (downloadManager->getListLock());
        for (auto& job : downloadManager->getInstances())
        {
            status = downloadManager->resumeDownload (job.get());
            if (status != kStatusDone)
                break;
        }
        return;
    }

    QueueEntries entries;
    const auto queueStatus = requestFreshQueue (sku, entries);
    if (queueStatus != kStatusDone)
    {
        status = queueStatus;
        return;
    }

    const juce::ScopedLock sl (downloadManager->getListLock());
    bool anyStarted = false;

    for (auto& job : downloadManager->getInstances())
    {
        if (job->getMediaId() != sku)
            continue;

        // A show whose files were deleted from the library since is fetched again.
        if (job->getState() == kDownloadDone)
            job->forgetVanishedFiles();

        refreshLinks (*job, entries);
        // Only a start that has something to fetch is one: a show still whole
        // in the library fetches nothing, and says so.
        const bool fetches = ! job->isCompleteOnDisk();
        status = downloadManager->resumeDownload (job.get());
        anyStarted = anyStarted || (status == kStatusDone && fetches);
    }

    if (! anyStarted)
        status = kStatusFailed;
    else
        downloadManager->saveState();   // a show under way is resumed after a crash
}

void OrvaneRemoteManager::onResumeDownload (const juce::String& sku, int& status)
{
    status = kStatusFailed;
    QueueEntries entries;
    const auto queueStatus = requestFreshQueue (sku, entries);
    if (queueStatus != kStatusDone)
    {
        status = queueStatus;
        return;
    }

    const juce::ScopedLock sl (downloadManager->getListLock());
    const juce::ScopedLock slots (downloadManager->getSlotLock());

    for (auto& job : downloadManager->getInstances())
    {
        if (job->getMediaId() != sku)
            continue;

        refreshLinks (*job, entries);
        status = downloadManager->startDownload (job.get());
    }

    if (status == kStatusDone)
        downloadManager->saveState();
}

void OrvaneRemoteManager::onPauseDownload (const juce::String& sku, int& status)
{
    status = kStatusFailed;
    const juce::ScopedLock sl (downloadManager->getListLock());
    const juce::ScopedLock slots (downloadManager->getSlotLock());

    for (auto& job : downloadManager->getInstances())
        if (job->getMediaId() == sku)
            status = downloadManager->pauseDownload (job.get());

    if (status == kStatusDone)
        downloadManager->saveState();
}

void OrvaneRemoteManager::onCancelDownload (const juce::String& sku, int& status)
{
    status = kStatusFailed;
    const juce::ScopedLock sl (downloadManager->getListLock());

    for (auto& job : downloadManager->getInstances())
        if (job->getMediaId() == sku)
            status = downloadManager->cancelDownload (job.get());

    if (status == kStatusDone)
        downloadManager->saveState();
}

void OrvaneRemoteManager::onRemoveDownload (const juce::String& sku, int& status)
{
    status = kStatusFailed;
    const juce::ScopedLock sl (downloadManager->getListLock());

    // Every idle job of the show gives up the items that the request names; a
    // busy one refuses (3) and keeps its items.
    bool matched = false;
    for (auto& job : downloadManager->getInstances())
    {
        if (job->getMediaId() != sku)
            continue;

        const auto result = downloadManager->removeDownloadItem (job.get(), sku);
        if (! matched || result != kStatusDone)
            status = result;
        matched = true;
    }
}

void OrvaneRemoteManager::onGetDownloadStatus (int& status)
{
    std::map<juce::String, std::vector<const CDownloadItem*>, ByUtf8Bytes> groups;
    std::set<juce::String> resuming;
    juce::Array<juce::var> reply;
    bool vanished = false;

    {
        const juce::ScopedLock sl (downloadManager->getListLock());

        for (auto& job : downloadManager->getInstances())
        {
            // A show deleted from the library by hand no longer reads as
            // downloaded: it can be downloaded again.
            if (job->getState() == kDownloadDone && job->forgetVanishedFiles())
                vanished = true;

            for (auto& item : job->getItems())
                groups[item->getMediaId()].push_back (item.get());
            if (job->isResumePending())
                resuming.insert (job->getMediaId());
        }

        for (auto& [mediaId, items] : groups)
        {
            juce::Array<juce::var> tracks;
            float percentSum = 0.0f;
            bool allDownloaded = true;

            for (auto* item : items)
            {
                tracks.add (itemRecord (*item));
                percentSum += (float) item->getPercentComplete();
                allDownloaded = allDownloaded && item->getLocalLocation().isNotEmpty();
            }

            // The show's names as its queue gave them, for pages whose
            // purchases list names it otherwise or not at all.
            juce::String showTitle, artistName;
            for (auto* item : items)
            {
                if (showTitle.isEmpty())
                    showTitle = item->getShowTitle();
                if (artistName.isEmpty())
                    artistName = item->getArtistName();
            }

            auto* media = new juce::DynamicObject();
            media->setProperty ("artistName", artistName);
            media->setProperty ("hasBeenDownloaded", allDownloaded);
            media->setProperty ("mediaId", mediaId);
            media->setProperty ("percentComplete", percentSum / (float) items.size());
            media->setProperty ("resuming", resuming.count (mediaId) > 0);
            media->setProperty ("showOrAlbumTitleNoArtist", showTitle);
            media->setProperty ("state", groupState (items));
            media->setProperty ("tracks", tracks);
            reply.add (juce::var (media));
        }
    }

    if (vanished)
        downloadManager->saveState();

    if (auto server = getCoordinator())
        server->getLibraryService()->setDownloadStatus (juce::JSON::toString (juce::var (reply), true).toRawUTF8());
    status = kStatusDone;
}
