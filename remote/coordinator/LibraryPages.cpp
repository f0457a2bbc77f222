// Library pages and playing a library item: the web interface pages through the
// local library and plays any row it was shown.
#include "remote/OrvaneRemoteManager.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "library/OFPPlaylistCollection.h"
#include "library/OFPPlaylistManager.h"
#include "platform/Prompts.h"
#include "remote/coordinator/CoordinatorHost.h"
#include "remote/coordinator/LibrarySorting.h"
#include "remote/coordinator/PlayerQueue.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/RequestText.h"

namespace
{
// "getLibrary" answers: done, nothing found, the application is quitting or busy.
constexpr int kStatusDone = 0;
constexpr int kStatusNotFound = 1;
constexpr int kStatusUnavailable = 4;

constexpr int kKindMyTracks = 29;
constexpr int kStartupPollMs = 100;
constexpr int kItemChangePauseMs = 200;
constexpr int kRestartPauseMs = 250;

bool filterIncludes (const juce::String& filter, const char* part)
{
    return filter.isEmpty() || filter.contains (part) || filter.contains ("all");
}
} // namespace

bool OrvaneRemoteManager::waitForStartup()
{
    for (int waited = 0; waited < startupWaitMs.load(); waited += kStartupPollMs)
    {
        if (host->isStartupComplete() && host->isLibraryLoaded())
            return true;

        if (closing || host->isQuitInProgress())
            return false;

        juce::Thread::sleep (kStartupPollMs);
    }

    return host->isStartupComplete() && host->isLibraryLoaded();
}

void OrvaneRemoteManager::onGetLibrary (const juce::String& id, const juce::String& index, const juce::String& count,
                                        const juce::String& sortBy, const juce::String& reverseSort,
                                        const juce::String&, const juce::String& filter, int& status)
{
    if (host->isQuitInProgress() || ! waitForStartup())
    {
        status = kStatusUnavailable;
        return;
    }

    const RequestScope scope (*this);
    status = kStatusNotFound;

    if (id.isEmpty())
        return;

    if (getLibraryPage (readLeadingInt (id), index, count, sortBy, reverseSort, filter))
        status = kStatusDone;
}

bool OrvaneRemoteManager::getLibraryPage (int kind, const juce::String& index, const juce::String& count,
                                          const juce::String& sortBy, const juce::String& reverseSort,
                                          const juce::String& filter)
{
    switch (kind)
    {
        case kKindLocalTracks: getLocalTracksPage (index, count, sortBy, reverseSort, filter); return true;
        default: return false;
    }
}

void OrvaneRemoteManager::getLocalTracksPage (const juce::String& index, const juce::String& count,
                                              const juce::String& sortBy, const juce::String& reverseSort,
                                              const juce::String& filter)
{
    // Each page gets a list of its own: the tracks are shared with the library
    // by reference count, so the page outlives any change of the library, and
    // no other request ever sees it half built.
    auto page = std::make_shared<CTrackList>();
    juce::String etag;
    auto total = 0;

    if (auto* library = host->getPlaylistManager(); library != nullptr && filterIncludes (filter, "local"))
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        auto* local = library->findTrackListByKind (kKindLocalTracks);

        if (local == nullptr)
            local = library->findTrackListById (juce::String (kKindLocalTracks));

        if (local != nullptr)
        {
            page->copyFrom (local, true, 0);
            total = local->getNumTracks();
        }

        etag = library->getTracksChangedTime();
    }

    buildTrackPage (*page, index, count, total, sortBy, reverseSort, true, etag);
    page->rememberedSortKind = lastSortKind;
    page->rememberedSortReverse = lastSortReverse;

    const std::lock_guard<std::mutex> lock (trackListLock);
    trackList = std::move (page);
}

std::shared_ptr<CTrackList> OrvaneRemoteManager::getBrowseList() const
{
    const std::lock_guard<std::mutex> lock (trackListLock);
    return trackList;
}

void OrvaneRemoteManager::stopPlaybackBeforeItemChange()
{
    auto* player = getFilePlayer();

    if (player == nullptr)
        return;

    if (readIntParam (player, kFpPlayState) == kPlayStatePlaying)
    {
        writeParam (player, kFpPlayState, kPlayStateStopRequested);

        for (int i = 0; i < 1000 && readIntParam (player, kFpPlayState) == kPlayStateStopRequested && ! closing; ++i)
            juce::Thread::sleep (10);
    }
    else
    {
        juce::Thread::sleep (kItemChangePauseMs);
    }

    streaming = false;
}

void OrvaneRemoteManager::onSetPlaybackItem (const juce::String& uuid, const juce::String& play, const juce::String&,
                                             const juce::String&, const juce::String& parentUuid, int& status)
{
    status = 1;
    const RequestScope scope (*this);
    auto toPlay = std::make_shared<CTrackList>();
    auto isCopy = false;

    if (auto* library = host->getPlaylistManager())
    {
        const juce::ScopedLock lock (library->getLibraryLock());
        CTrackList* found = parentUuid.isNotEmpty() ? library->findTrackListById (parentUuid) : nullptr;

        if (found == nullptr)
            found = library->findTrackListById (uuid);

        if (found == nullptr)
        {
            found = library->findTrackListContainingTrack (uuid);

            // The local tracks play in the order the client was shown them.
            if (found != nullptr && (found->m_playlistId == kKindMyTracks || found->m_playlistId == kKindLocalTracks))
            {
                if (auto browse = getBrowseList())
                    toPlay = browse;
                else
                    toPlay->copyFrom (found, false, 0);

                found = nullptr;
            }
        }

        if (found != nullptr)
        {
            toPlay->copyFrom (found, false, 0);
            toPlay->m_uuid = found->m_uuid;
            isCopy = true;
        }
        else if (toPlay->getNumTracks() == 0)
        {
            if (auto* collection = library->findCollectionById (uuid))
            {
                for (const auto& list : collection->getTrackLists())
                    for (const auto& track : list->getTrackVector())
                        toPlay->addTrack (CTrack::createCopy (track.get()));

                toPlay->m_uuid = collection->m_uuid;
            }
        }
    }

    if (isCopy)
        sortForPlayback (*toPlay, toPlay->rememberedSortKind, toPlay->rememberedSortReverse);

    const auto index = juce::jmax (0, toPlay->indexOfUuid (uuid));
    stopPlaybackBeforeItemChange();

    auto* player = getFilePlayer();

    if (player == nullptr)
        return;

    const auto current = readIntParam (player, kFpCurrentFile);
    juce::String listName, playingUuid;
    getNowPlayingList (listName, playingUuid);
    status = 0;

    if (pendingPlayState.load() == -1 && play == "1")
        juce::Thread::sleep (kRestartPauseMs);
    else if (current == index && toPlay->getUuidText() == playingUuid)
        return;

    auto* track = toPlay->getTrack (index);

    if (track != nullptr && track->m_libraryLocation == kSourceLocal && ! juce::File (track->getFile()).existsAsFile())
    {
        // The box waits for the user on the message thread; the request does not.
        juce::MessageManager::callAsync ([] { Prompts::showWarning ("Can not play track. File does not exist.", {}); });
        return;
    }

    onMessageThread ([this, player, toPlay, index]
                     {
                         startPlayerList (*player, toPlay, index);
                         refreshNowPlayingList();
                     });
}
