// The file player's queue hand-over: taking a list to play, following the
// library's changes to it, stopping safely, and preparing and starting a track.
#include "engine/CKavelFilePlayerAudioProcessor.h"

#include "app/KavelConstants.h"
#include "engine/player/DeviceRateSwitcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
bool hasDisplay()
{
    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

// The share of a track that is decoded before it starts.
constexpr float kStartPercent = 1.5f;

// Whether `queue` holds the tracks of `source` (by uuid) in the same order.
bool hasOrderOf (const CTrackList& queue, const CTrackList& source)
{
    if (queue.getNumTracks() != source.getNumTracks())
        return false;

    for (int i = 0; i < queue.getNumTracks(); ++i)
    {
        const auto* a = queue.getTrack (i);
        const auto* b = source.getTrack (i);
        if (a == nullptr || b == nullptr || a->m_uuid != b->m_uuid)
            return false;
    }

    return true;
}

// Shows the wait cursor for the life of the object (when there is a screen).
struct WaitCursor
{
    WaitCursor() : shown (hasDisplay())
    {
        if (shown)
            juce::MouseCursor::showWaitCursor();
    }
    ~WaitCursor()
    {
        if (shown)
            juce::MouseCursor::hideWaitCursor();
    }
    const bool shown;
};
} // namespace

void CKavelFilePlayerAudioProcessor::publishQueue()
{
    std::vector<CTrack::Ptr> order;
    for (int i = 0; i < m_playList.getNumTracks(); ++i)
        order.push_back (m_playList.getTrackPtr (i));
    m_queue.publish (std::move (order));
    noteListIdentity();
}

void CKavelFilePlayerAudioProcessor::noteListIdentity()
{
    const auto name = m_playList.getName();
    const auto uuid = m_playList.m_uuid.isNull() ? juce::String() : m_playList.getUuidText();
    const std::lock_guard<std::mutex> lock (m_identityLock);
    m_listName = name;
    m_listUuid = uuid;
}

void CKavelFilePlayerAudioProcessor::getPlayListIdentity (juce::String& name, juce::String& uuid) const
{
    const std::lock_guard<std::mutex> lock (m_identityLock);
    name = m_listName;
    uuid = m_listUuid;
}

void CKavelFilePlayerAudioProcessor::appendToQueue (CTrack::Ptr track)
{
    if (track == nullptr)
        return;

    int total = 0;
    {
        const std::lock_guard<std::recursive_mutex> lock (m_listLock);
        m_playList.addTrack (track);
        std::vector<CTrack::Ptr> order;
        for (int i = 0; i < m_playList.getNumTracks(); ++i)
            order.push_back (m_playList.getTrackPtr (i));
        // The same queue, longer: the track playing goes on.
        m_queue.publish (std::move (order), true);
        noteListIdentity();
        total = m_playList.getNumTracks();
    }

    applyPlaybackRate (track.get());
    setParam (kFpTotalTracks, total);
}

void CKavelFilePlayerAudioProcessor::writeOwnStartPosition (juce::int64 frame)
{
    if ((juce::int64) getParam (kFpStartSamplePosition) != frame)
    {
        m_ownStartPosition = frame;
        setParam (kFpStartSamplePosition, frame);
    }
}

void CKavelFilePlayerAudioProcessor::seek (juce::int64 frame)
{
    frame = juce::jmax ((juce::int64) 0, frame);
    m_startPosition = frame;

    // While blocks are rendered the seek lands at the next block's start, and
    // only there: a block that had begun could otherwise read the new position
    // before the pending seek and play its frames twice. Otherwise the position
    // is the seek's at once.
    const int ps = (int) getParam (kFpPlayState);
    if (ps != kPlayStatePlaying && ps != kPlayStateStopRequested && ps != kPlayStatePauseRequested)
        m_playPosition = frame;
    m_pendingSeek = frame;
    writeOwnStartPosition (frame);

    // A long track's window starts decoding at the new position at once, also
    // while paused.
    if (const auto view = getQueueView())
        if (auto* track = view->get ((int) getParam (kFpCurrentFile)))
            if (const auto samples = track->getSamples(); samples != nullptr && samples->window != nullptr)
                samples->window->want (frame);

    // Reported at once: the timer would bring "Sample Position" there only at its
    // next tick.
    setParam (kFpSamplePosition, frame);
}

void CKavelFilePlayerAudioProcessor::stopAndWait()
{
    const auto view = getQueueView();
    if (view == nullptr || view->size() == 0)
        return;

    if ((int) getParam (kFpPlayState) == kPlayStatePlaying)
        setParam (kFpPlayState, kPlayStateStopRequested);

    // The audio thread completes the stop with a faded block. While a device
    // switch is pending or under way it renders nothing of a track, and the
    // switch itself moves on only on the message thread, which may be this
    // one: waiting for it would only run into the bound. Without a running
    // device no block comes at all. Nothing is audible then, so the stop is
    // complete.
    waitFor ([this] {
        return (int) getParam (kFpPlayState) != kPlayStateStopRequested || m_switchPending.load() || m_switcher->isAudioOff()
               || ! isDeviceRunning();
    }, 1000, 10);

    if ((int) getParam (kFpPlayState) != kPlayStateStopped)
        setParam (kFpPlayState, kPlayStateStopped);

    juce::Thread::sleep (100);
}

int CKavelFilePlayerAudioProcessor::getNextTrackIndex()
{
    const auto view = getQueueView();
    const int total = (int) getParam (kFpTotalTracks);
    const int cur = (int) getParam (kFpCurrentFile);
    const int repeat = (int) getParam (kFpRepeatMode);

    const int next = view != nullptr ? m_queue.indexAfter (*view, cur, repeat, (int) getParam (kFpShuffleMode) != 0)
                                     : FilePlayerQueue::kEndOfList;
    if (next != FilePlayerQueue::kEndOfList)
        return next;

    // The end of the list without repeat: a playing track stops with a fade.
    if (auto* v = listValue (kSelectedTrackPlayNow))
        v->setValue (0);
    if (auto* v = listValue (kSelectedTrackFromProcessBlock))
        v->setValue (1);
    setParam (kFpPlayState, (int) getParam (kFpPlayState) == kPlayStatePlaying ? kPlayStateStopRequested : kPlayStateStopped);
    return total;
}

void CKavelFilePlayerAudioProcessor::setPlaylist (CTrackList* list, bool share)
{
    m_queue.setNextShuffleIndex (FilePlayerQueue::kNotDrawn);
    stopAndWait();
    refreshDeviceRates();

    if (list == nullptr)
    {
        {
            const std::lock_guard<std::recursive_mutex> lock (m_listLock);
            stopReadThreads();
            m_playList.clear();
            m_playList.m_uuid = juce::Uuid::null();
            publishQueue();
        }

        // No list to follow any more: its owner may delete it.
        if (m_givenList != nullptr)
        {
            const juce::MessageManagerLock mml;
            if (auto* given = m_givenList.get())
                given->removeChangeListener (this);
            m_givenList = nullptr;
        }
        return;
    }

    if (share || list->getNumTracks() == 0)
    {
        if (list != &m_playList)
        {
            const std::lock_guard<std::recursive_mutex> lock (m_listLock);
            m_playList.copyFrom (list, true, 0);
            publishQueue();
            m_queue.startPass ((int) getParam (kFpCurrentFile));
        }
        return;
    }

    const int n = list->getNumTracks();
    const bool shuffle = (int) getParam (kFpShuffleMode) != 0;

    {
        const std::lock_guard<std::recursive_mutex> lock (m_listLock);
        stopReadThreads();

        if (list->m_uuid != m_playList.m_uuid)
        {
            if (m_playList.copyFrom (list, false, 0))
                m_playList.m_uuid = list->m_uuid;
        }
        else if (! hasOrderOf (m_playList, *list))
        {
            // The same list in another order (sorted otherwise by the client that
            // handed it): the queue takes that order, keeping its decoded tracks,
            // so that the index handed with it names the same track.
            auto order = FilePlayerQueue::matchOrder (m_playList, *list);
            m_playList.deleteAllTracks();
            for (auto& t : order)
                m_playList.addTrack (t);
        }

        publishQueue();
    }

    if (list != &m_playList)
    {
        const juce::MessageManagerLock mml;
        if (auto* given = m_givenList.get(); given != nullptr && given != list)
            given->removeChangeListener (this);
        list->removeChangeListener (this);
        list->addChangeListener (this);
        m_givenList = list;
    }

    setParam (kFpTotalTracks, n);

    if (const auto view = getQueueView())
        for (auto& t : view->tracks)
            applyPlaybackRate (t.get());

    int s = 0;
    if (auto* set = list->getParamSet(); set != nullptr && set->getNumValues() > kSelectedTrack)
        s = (int) set->getParamValue (kSelectedTrack)->getValueFromAnyThread();

    int d = s < 0 ? 0 : s;
    if (s < 0 && shuffle)
        if (const auto view = getQueueView())
            d = juce::jmax (0, FilePlayerQueue::drawUnplayed (*view, -1));

    // A new shuffle pass that starts with the first track played, and its next draw.
    m_queue.startPass (d);
    m_queue.drawAhead (d);

    if (auto* v = listValue (kSelectedTrack))
        v->setValue (d);
    if (auto* v = listValue (kPlayingTrack))
        v->setValue (d);
    setParam (kFpCurrentFile, d);

    sendChangeMessage();
}

void CKavelFilePlayerAudioProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == nullptr)
        return;

    if (source == &m_playList)
    {
        auto* fromBlock = listValue (kSelectedTrackFromProcessBlock);
        auto* playNow = listValue (kSelectedTrackPlayNow);

        if (fromBlock != nullptr && (int) fromBlock->getValue() != 0)
            fromBlock->setValue (0);

        if (playNow != nullptr && (int) playNow->getValue() != 0)
        {
            setParam (kFpCurrentFile, (int) listValue (kSelectedTrack)->getValue());
            onSetFile();
        }
        return;
    }

    if (auto* other = dynamic_cast<CTrackList*> (source); other != nullptr && other->m_uuid == m_playList.m_uuid)
        followSourceList (*other);
}

void CKavelFilePlayerAudioProcessor::followSourceList (const CTrackList& source)
{
    const int current = (int) getParam (kFpCurrentFile);
    CTrack::Ptr playing = m_playList.getTrackPtr (current);

    // Tracks the queue already holds stay, with their decoded audio.
    // A change of the list's selection alone leaves the queue as it is: a queue
    // published anew counts as edited, and the audio thread would then follow the
    // track it played last.
    if (hasOrderOf (m_playList, source))
        return;

    auto order = FilePlayerQueue::matchOrder (m_playList, source);

    const auto indexIn = [] (const std::vector<CTrack::Ptr>& tracks, const CTrack* t) {
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].get() == t)
                return (int) i;
        return -1;
    };

    int next = playing != nullptr ? indexIn (order, playing.get()) : -1;
    const bool playingRemoved = playing != nullptr && next < 0;
    bool restart = false;

    if (playingRemoved)
    {
        // As for a track that went missing: the first remaining track after it
        // plays from its start; past the end of the list playback stops (or, when
        // the list repeats, starts over).
        for (int i = current + 1; i < m_playList.getNumTracks() && next < 0; ++i)
            next = indexIn (order, m_playList.getTrack (i));

        const bool wasPlaying = (int) getParam (kFpPlayState) == kPlayStatePlaying;
        if (next < 0 && repeatsList ((int) getParam (kFpRepeatMode)) && ! order.empty())
            next = 0;
        restart = wasPlaying && next >= 0;

        // The audio thread lets go of the removed track before the order changes.
        stopAndWait();
        m_startPosition = 0;
        m_playPosition = 0;
    }

    {
        const std::lock_guard<std::recursive_mutex> lock (m_listLock);
        m_playList.deleteAllTracks();
        for (auto& t : order)
            m_playList.addTrack (t);
        m_queue.publish (order, true);
        noteListIdentity();
        m_queue.setNextShuffleIndex (FilePlayerQueue::kNotDrawn);
    }

    setParam (kFpTotalTracks, (int) order.size());

    if (playing == nullptr)
        return;

    const int index = juce::jmax (0, next);
    if (index != current || playingRemoved)
    {
        setParam (kFpCurrentFile, index);
        listValue (kPlayingTrack)->setValue (index);
        listValue (kSelectedTrack)->setValue (index);
    }

    if (restart)
    {
        listValue (kSelectedTrackPlayNow)->setValue (1);
        onSetFile();
    }
}

bool CKavelFilePlayerAudioProcessor::onSetFile()
{
    return prepareAndStart (0);
}

bool CKavelFilePlayerAudioProcessor::abandonPreparation()
{
    // The newer choice's hand-over, waiting for this thread, starts its own
    // track; nothing left behind (the queue's "play now" flag, which a change
    // message of the queue would act on) may start this one meanwhile.
    if (auto* playNow = listValue (kSelectedTrackPlayNow))
        playNow->setValue (0);

    sendChangeMessage();
    return false;
}

bool CKavelFilePlayerAudioProcessor::takeChoice (unsigned int choice) noexcept
{
    if (m_choicesMade.load() != choice)
        return false;

    m_choiceServed = choice;
    return true;
}

bool CKavelFilePlayerAudioProcessor::prepareAndStart (juce::int64 startFrame)
{
    const WaitCursor cursor;

    // A newer choice ends the waits below: this track is then not started. The
    // preparation of a choice being handed over counts from that choice, so one
    // made while the hand-over stopped the player is newer too.
    auto choice = m_choicesMade.load();
    if (const auto served = m_choiceServed.exchange (0); served != 0)
        choice = served;
    const auto superseded = [this, choice] { return m_choicesMade.load() != choice; };

    const int ps = (int) getParam (kFpPlayState);
    stopAndWait();

    m_startPosition = 0;
    m_playPosition = 0;
    const int index = (int) getParam (kFpCurrentFile);
    double duration = 0.0;
    CTrack::Ptr track;

    {
        const std::lock_guard<std::recursive_mutex> lock (m_listLock);
        const auto view = getQueueView();

        if (view != nullptr && juce::isPositiveAndBelow (index, view->size()))
        {
            track = view->tracks[(size_t) index];
            listValue (kPlayingTrack)->setValue (index);
            setParam (kFpSamplePosition, 0);

            // The loader that gets replaced below must not be writing the
            // track's rates while they are chosen here.
            // A stream that broke off part-way is fetched again: what arrived
            // is not all of it.
            const bool cutShort = track->m_streamFault.load() == CTrack::kStreamFaultCut;
            const bool reload = cutShort || ! (track->m_loaded && ! track->m_loading && track->hasValidStreamUrl());
            const bool hadLoader = m_numReadThreads.load() > 0;
            if (reload)
            {
                stopReadThreads();
                if (cutShort)
                    track->m_loaded = false;
                // Handed over anew: a track whose load failed gets another try.
                track->m_loadFailed = false;
                track->m_unreachable = false;
                track->m_streamFault = CTrack::kStreamFaultNone;
            }

            refreshDeviceRates();
            applyPlaybackRate (track.get());

            if (track->m_libraryLocation == kSourceLocal)
            {
                const auto path = track->getFile();
                if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
                {
                    if (reload && hadLoader)
                        startReadThread();
                    sendChangeMessage();
                    return false;
                }
            }

            if (reload)
            {
                startReadThread();
                // A file that cannot be read ends the wait as well: the audio
                // thread then moves on to the next track.
                // A stream with no connection ends it too: the loader goes on
                // trying, and the window does not freeze meanwhile.
                if (! waitFor ([&track, &superseded] { return track->m_opened.load() || track->m_loadFailed.load() || track->m_unreachable.load() || superseded(); }, 1000, 10))
                    std::fprintf (stderr, "File Player::onSetFile wait start loading %d\n", 1001);
            }

            m_desiredRate = trackRate (track.get());
            duration = loadMeasured (track->EndPosition) - loadMeasured (track->StartPosition);
        }
    }

    if (superseded())
        return abandonPreparation();

    if (track != nullptr && ! track->m_loadFailed.load())
    {
        const int desired = m_desiredRate.load();

        if (desired > 0 && (double) desired != m_deviceRate.load())
        {
            m_switchPending = true;
            followTrackSampleRate();

            if (track->getPercentLoaded() < kStartPercent)
            {
                int polls = 0;
                waitFor ([&] { return track->getPercentLoaded() >= kStartPercent || track->m_opened.load() || track->m_unreachable.load() || superseded(); },
                         500, 50, &polls);
                if (polls >= 40)
                    std::fprintf (stderr, "File Player::onSetFile stop waiting loading %d header loaded: %d\n", polls,
                                  (int) track->m_opened.load());
            }
        }
        else
        {
            const auto ready = [&] {
                return track->getPercentLoaded() >= kStartPercent || track->m_loaded.load() || track->m_loadFailed.load()
                       || track->m_unreachable.load() || superseded();
            };
            if (! waitFor (ready, 500, 25))
            {
                const bool second = waitFor (ready, 500, 25);
                std::fprintf (stderr, "File Player::onSetFile percentLoaded %d\n", (int) track->getPercentLoaded());
                if (! second)
                    std::fprintf (stderr, "File Player::onSetFile stop waiting loading %d\n", 500);
            }
        }
    }

    if (superseded())
        return abandonPreparation();

    if (ps == kPlayStatePlaying)
        setParam (kFpSamplePosition, 0);
    setParam (kFpTrackLength, (juce::int64) ((double) m_desiredRate.load() * duration));

    auto* playNow = listValue (kSelectedTrackPlayNow);
    if (track == nullptr)
    {
        // Past the end of the queue nothing plays: the player stays stopped.
        playNow->setValue (0);
    }
    else if (ps == kPlayStatePlaying || (int) playNow->getValue() != 0)
    {
        playNow->setValue (0);

        if (const auto view = getQueueView(); view != nullptr)
            view->markPlayed (index);

        // The track starts at its first frame (or where a re-preparation left it).
        seek (startFrame);
        m_audioTrack = track.get();
        // Started by hand: a track that fails again is said to fail again.
        m_noteAgain = true;
        m_uuidChanged = true;
        setParam (kFpPlayState, kPlayStatePlaying);
    }

    sendChangeMessage();
    return true;
}
