// The file player: queue hand-over, track preparation, playback rates, device
// switches and the per-block rendering from memory.
#include "engine/CKavelFilePlayerAudioProcessor.h"

#include "app/AppState.h"
#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CAudioFileReadThread.h"
#include "engine/GraphDocumentComponent.h"
#include "library/OFPPlaylistManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace
{
std::atomic<double> waitScale { 1.0 };

bool hasDisplay()
{
    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

// The audio thread's own pseudo-random draws: the runtime library's rand takes
// a lock.
int audioThreadRandom (int range) noexcept
{
    static std::atomic<juce::uint32> state { 0x9e3779b9u };
    auto x = state.load (std::memory_order_relaxed);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state.store (x, std::memory_order_relaxed);
    return range > 0 ? (int) (x % (juce::uint32) range) : 0;
}

int wholeSeconds (const CTrack& track)
{
    return (int) (track.EndPosition - track.StartPosition);
}
} // namespace

//==============================================================================
CKavelFilePlayerAudioProcessor::CKavelFilePlayerAudioProcessor()
{
    for (auto& hazard : m_hazards)
        hazard.store (nullptr);

    publishQueueView();
    createParameters();
    setParam (kFpTotalTracks, 0);
    startTimer (100);

    {
        const std::lock_guard<std::recursive_mutex> lock (m_listLock);
        startReadThread();
    }

    m_playList.addChangeListener (this);
}

CKavelFilePlayerAudioProcessor::~CKavelFilePlayerAudioProcessor()
{
    if (m_playlistManager != nullptr)
        m_playlistManager->removeChangeListener (this);

    m_playList.removeChangeListener (this);

    if (m_givenList != nullptr)
        m_givenList->removeChangeListener (this);

    stopTimer();
    stopReadThreads();

    {
        const std::lock_guard<std::mutex> lock (m_queueViewLock);
        m_queueViewForAudio.store (nullptr);
        m_queueView = nullptr;
    }

    for (auto& hazard : m_hazards)
        hazard.store (nullptr);

    reclaimRetired();
}

void CKavelFilePlayerAudioProcessor::attachToAudioChain (GraphDocumentComponent* graph, juce::AudioDeviceManager* deviceManager)
{
    m_graph = graph;
    m_deviceManager = deviceManager;
}

void CKavelFilePlayerAudioProcessor::setPlaylistManager (OFPPlaylistManager* manager)
{
    if (m_playlistManager != nullptr)
        m_playlistManager->removeChangeListener (this);

    m_playlistManager = manager;

    if (m_playlistManager != nullptr)
        m_playlistManager->addChangeListener (this);
}

CKavelError CKavelFilePlayerAudioProcessor::createParameters()
{
    return createParamSetFromTable (kFilePlayerParams, CParamSet::TableRange::without);
}

void CKavelFilePlayerAudioProcessor::setUpOnce()
{
    if (claimOneTimeSetup())
    {
        setBypassed (false);
        m_dopActive = false;
        m_recordedIndex = -1;
    }

    timerCallback();
}

juce::AudioProcessorEditor* CKavelFilePlayerAudioProcessor::createEditor()
{
    // The player's panels belong to the windows; without them there is no editor.
    return nullptr;
}

void CKavelFilePlayerAudioProcessor::setWaitScale (double scale)
{
    waitScale = scale;
}

//==============================================================================
CParamValue* CKavelFilePlayerAudioProcessor::value (int id) const noexcept
{
    return getParamSet() != nullptr ? getParamSet()->getParamValue ((unsigned int) id) : nullptr;
}

CParamValue* CKavelFilePlayerAudioProcessor::listValue (int id) const noexcept
{
    auto* set = m_playList.getParamSet();
    return set != nullptr ? set->getParamValue ((unsigned int) id) : nullptr;
}

juce::var CKavelFilePlayerAudioProcessor::getParam (int id) const
{
    auto* v = value (id);
    return v != nullptr ? v->getValueFromAnyThread() : juce::var();
}

void CKavelFilePlayerAudioProcessor::setParam (int id, const juce::var& newValue)
{
    if (auto* v = value (id))
        v->setValue (newValue);
}

int CKavelFilePlayerAudioProcessor::trackRate (const CTrack* track) const noexcept
{
    if (track == nullptr)
        return 0;
    return track->m_playbackRate > 0 ? track->m_playbackRate : track->m_sampleRate;
}

void CKavelFilePlayerAudioProcessor::applyPlaybackRate (CTrack* track, bool upSampling)
{
    const int rate = upSampling && ! track->m_mqa ? choosePlaybackRate (track) : track->m_sampleRate;

    // The loader may be reading the field: it is written only when it changes.
    if (const int stored = rate < 0 ? -1 : rate; track->m_playbackRate != stored)
        track->m_playbackRate = stored;
}

bool CKavelFilePlayerAudioProcessor::waitFor (const std::function<bool()>& condition, int maxPolls, int pollMs)
{
    const int polls = juce::jmax (1, (int) (maxPolls * waitScale.load()));

    for (int i = 0; i < polls; ++i)
    {
        if (condition())
            return true;
        if (AppState::isQuitting())
            return false;
        juce::Thread::sleep (pollMs);
    }

    return condition();
}

//==============================================================================
// Queue view and the audio thread's hazards.

FilePlayerQueueView::Ptr CKavelFilePlayerAudioProcessor::getQueueView() const
{
    const std::lock_guard<std::mutex> lock (m_queueViewLock);
    return m_queueView;
}

void CKavelFilePlayerAudioProcessor::publishQueueView()
{
    FilePlayerQueueView::Ptr view (new FilePlayerQueueView());

    for (int i = 0; i < m_playList.getNumTracks(); ++i)
        view->tracks.push_back (m_playList.getTrackPtr (i));

    FilePlayerQueueView::Ptr old;
    {
        const std::lock_guard<std::mutex> lock (m_queueViewLock);
        old = m_queueView;
        m_queueView = view;
        m_queueViewForAudio.store (view.get());
    }

    if (old != nullptr)
    {
        const std::lock_guard<std::mutex> lock (m_retiredLock);
        m_retired.push_back (old.get());
    }

    reclaimRetired();
}

CTrackSamples* CKavelFilePlayerAudioProcessor::protectSamples (const CTrack* track, HazardSlot slot) noexcept
{
    if (track == nullptr)
    {
        m_hazards[(size_t) slot].store (nullptr);
        return nullptr;
    }

    for (;;)
    {
        auto* samples = track->getSamplesUnretained();
        m_hazards[(size_t) slot].store (samples);
        m_hazardSync.fetch_add (0, std::memory_order_acq_rel);

        if (track->getSamplesUnretained() == samples)
            return samples;
    }
}

bool CKavelFilePlayerAudioProcessor::isInUseByAudioThread (const void* object) const noexcept
{
    for (const auto& hazard : m_hazards)
        if (hazard.load() == object)
            return true;
    return false;
}

void CKavelFilePlayerAudioProcessor::retireSamples (CTrackSamples::Ptr samples)
{
    if (samples == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (m_retiredLock);
    m_retired.push_back (samples.get());
}

void CKavelFilePlayerAudioProcessor::reclaimRetired()
{
    std::vector<juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject>> toFree;
    m_hazardSync.fetch_add (0, std::memory_order_acq_rel);
    {
        const std::lock_guard<std::mutex> lock (m_retiredLock);

        for (auto it = m_retired.begin(); it != m_retired.end();)
        {
            if (isInUseByAudioThread (it->get()))
                ++it;
            else
            {
                toFree.push_back (std::move (*it));
                it = m_retired.erase (it);
            }
        }
    }
    // Freed here, outside the lock, on this (never the audio) thread.
}

//==============================================================================
// Loader threads.

bool CKavelFilePlayerAudioProcessor::startReadThread()
{
    auto thread = std::make_unique<CAudioFileReadThread> (this, &m_playList);

    // Loads must keep ahead of playback, but the process stays in its ordinary
    // scheduling class: only this thread is raised.
    thread->startThread (juce::Thread::Priority::high);

    const std::lock_guard<std::mutex> lock (m_readThreadsLock);
    m_readThreads.push_back (std::move (thread));
    m_numReadThreads = (int) m_readThreads.size();
    return true;
}

bool CKavelFilePlayerAudioProcessor::stopReadThreads()
{
    std::vector<std::unique_ptr<CAudioFileReadThread>> threads;
    {
        const std::lock_guard<std::mutex> lock (m_readThreadsLock);
        threads.swap (m_readThreads);
        m_numReadThreads = 0;
    }

    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
        (*it)->signalThreadShouldExit();

    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
    {
        // The loader sees the request between two blocks of a read.
        while ((*it)->isThreadRunning())
            juce::Thread::sleep (50);
        it->reset();
    }

    return true;
}

//==============================================================================
// Processor interface.

void CKavelFilePlayerAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    m_deviceRate = sampleRate;
    m_recordedIndex = -1;
    m_blockSize = samplesPerBlock;

    const int m = getDeviceMaxRate();
    if (m != 0)
    {
        m_deviceMaxRate = m;
        setParam (kFpDeviceMaxRate, m);
    }
}

void CKavelFilePlayerAudioProcessor::parameterChanged (int id, juce::Value& newValue)
{
    switch (id)
    {
        case kFpPlayState:
        {
            m_recordedIndex = -1;
            const int state = (int) newValue.getValue();
            if (state == kPlayStateStopped || state == 5)
                m_playPosition = m_startPosition.load();
            break;
        }
        case kFpSamplePosition:
            return;
        case kFpStartSamplePosition:
        {
            const auto start = (juce::int64) newValue.getValue();
            m_startPosition = start;
            if (start != 0)
                m_playPosition = start;
            break;
        }
        case kFpCurrentFile:
        {
            const int index = (int) newValue.getValue();
            const auto view = getQueueView();
            if (view != nullptr && juce::isPositiveAndBelow (index, view->size()) && index != m_recordedIndex)
            {
                if (m_playlistManager != nullptr)
                    m_playlistManager->addToRecentlyPlayed (view->get (index));
                m_recordedIndex = index;
            }
            break;
        }
        default:
            break;
    }

    if (id == kFpDeviceMaxRate)
    {
        prepareToPlay (m_deviceRate.load(), m_blockSize.load());
        m_deviceMaxRate = (int) getParam (kFpDeviceMaxRate);
    }

    if ((id == kFpDeviceMaxRate || id == kFpPassThrough) && (int) getParam (kFpPassThrough) != 0)
    {
        if (auto* settings = CAppSettings::getInstance())
        {
            settings->setBypassMode (true);
            settings->setUpSample (false);
        }
        setParam (kFpBypassMode, true);
        setParam (kFpUpSample, false);
    }

    if (id == kFpDeviceMaxRate || id == kFpUpSample || id == kFpDop || id == kFpBypassMode || id == kFpPassThrough)
    {
        m_dopActive = (int) getParam (kFpDop) != 0;
        const bool up = (bool) getParam (kFpUpSample);

        if ((int) getParam (kFpPlayState) == kPlayStatePlaying && id != kFpUpSample)
        {
            setParam (kFpPlayState, kPlayStateStopRequested);
            if (auto* v = listValue (kSelectedTrackPlayNow))
                v->setValue (1);
        }

        stopReadThreads();

        if (const auto view = getQueueView())
        {
            for (auto& t : view->tracks)
            {
                if (t->m_loading || t->m_loaded)
                {
                    t->m_loading = false;
                    t->m_loaded = false;
                    t->m_opened = false;
                }
            }
        }

        const int index = (int) getParam (kFpCurrentFile);
        const auto view = getQueueView();

        if (view != nullptr && juce::isPositiveAndBelow (index, view->size()))
        {
            waitFor ([this] { return (int) getParam (kFpPlayState) != kPlayStateStopRequested; }, 1000, 10);
            juce::Thread::sleep (100);

            auto* track = view->get (index);
            if (! (track->m_loaded && ! track->m_loading && track->hasValidStreamUrl()))
            {
                startReadThread();
                if (! waitFor ([track] { return track->m_opened.load(); }, 500, 10))
                    std::fprintf (stderr, "File Player::onSetFile wait start loading %d\n", 501);
            }

            setPlaylist (&m_playList, false);

            for (auto& t : view->tracks)
            {
                if (id == kFpUpSample)
                    applyPlaybackRate (t.get(), up);
                else if (t->m_playbackRate <= 0 && t->m_playbackRate != (t->m_sampleRate < 0 ? -1 : t->m_sampleRate))
                    t->m_playbackRate = t->m_sampleRate < 0 ? -1 : t->m_sampleRate;
            }

            m_desiredRate = trackRate (track);
            prepareToPlay (m_desiredRate.load(), m_blockSize.load());
            juce::Thread::sleep ((int) (400 * waitScale.load()));
        }
    }

    sendChangeMessage();
}

//==============================================================================
// Timer, shuffle and status.

void CKavelFilePlayerAudioProcessor::timerCallback()
{
    setParam (kFpSamplePosition, m_playPosition.load());

    if (auto* dm = getDeviceManager())
    {
        const auto setup = dm->getAudioDeviceSetup();

        if (m_deviceRate.load() == 0.0 && setup.outputDeviceName.isNotEmpty())
            m_deviceRate = setup.sampleRate;

        if (m_desiredRate.load() > m_deviceMaxRate.load())
            m_desiredRate = m_deviceMaxRate.load();

        if (m_graph != nullptr && setup.outputDeviceName.isNotEmpty() && dm->getCurrentAudioDevice() != nullptr)
        {
            if (m_deviceRate.load() != setup.sampleRate)
                m_deviceRate = setup.sampleRate;

            if ((double) m_desiredRate.load() > 30000.0 && (double) m_desiredRate.load() != m_deviceRate.load())
                followTrackSampleRate();
        }
    }

    m_switchPending = false;
    drawShuffleIndex();

    // Requests of the audio thread.
    if (m_uuidChanged.exchange (false))
    {
        const auto view = getQueueView();
        if (auto* t = view != nullptr ? view->get ((int) getParam (kFpCurrentFile)) : nullptr)
            setParam (kFpCurrentUuid, t->getUuidText());
    }

    if (m_loaderRequested.exchange (false) && m_numReadThreads.load() == 0)
        startReadThread();

    if (m_prepareRequested.exchange (false))
        if (auto* v = listValue (kSelectedTrack))
            v->getValueObject().getValueSource().sendChangeMessage (false);

    reclaimRetired();
}

void CKavelFilePlayerAudioProcessor::drawShuffleIndex()
{
    const std::lock_guard<std::mutex> lock (m_marksLock);

    if (m_nextShuffleIndex.load() != -1 || m_playedMarks.empty())
        return;

    const int count = (int) m_playedMarks.size();
    int idx = juce::Random::getSystemRandom().nextInt (count);

    for (int redraws = 0; m_playedMarks[(size_t) idx] == 1; )
    {
        idx = std::rand() % count;
        if (++redraws == 5)
        {
            std::fill (m_playedMarks.begin(), m_playedMarks.end(), 0);
            break;
        }
    }

    m_playedMarks[(size_t) idx] = 1;
    m_nextShuffleIndex = idx;
}

void CKavelFilePlayerAudioProcessor::rebuildPlayedMarks (int numTracks)
{
    const std::lock_guard<std::mutex> lock (m_marksLock);
    m_playedMarks.assign ((size_t) juce::jmax (0, numTracks), 0);
}

std::vector<int> CKavelFilePlayerAudioProcessor::getPlayedMarks() const
{
    const std::lock_guard<std::mutex> lock (m_marksLock);
    return m_playedMarks;
}

int CKavelFilePlayerAudioProcessor::getNextTrackIndex()
{
    const auto view = getQueueView();
    return nextTrackIndexIn (view.get());
}

int CKavelFilePlayerAudioProcessor::nextTrackIndexIn (const FilePlayerQueueView* view)
{
    const int total = (int) getParam (kFpTotalTracks);
    const int cur = (int) getParam (kFpCurrentFile);
    const int repeat = (int) getParam (kFpRepeatMode);

    if (repeat == 2)
        return cur;

    int n = cur + 1;

    // The drawn track is the one that plays next.
    if ((int) getParam (kFpShuffleMode) != 0)
    {
        const int drawn = m_nextShuffleIndex.exchange (-1);
        n = drawn >= 0 ? drawn : cur + 1;
    }

    if (repeat == 1 || repeat == 3)
    {
        if (view != nullptr && juce::isPositiveAndBelow (n, view->size()) && ! view->get (n)->m_available)
            ++n;
        return n < total ? n : 0;
    }

    if (n == total)
    {
        if (auto* v = listValue (kSelectedTrackPlayNow))
            v->setValue (0);
        if (auto* v = listValue (kSelectedTrackFromProcessBlock))
            v->setValue (1);
        setParam (kFpPlayState, kPlayStateStopped);
    }

    return n;
}

void CKavelFilePlayerAudioProcessor::getPlaybackStatus (PlaybackStatus& status)
{
    const int index = (int) getParam (kFpCurrentFile);
    const auto view = getQueueView();

    if (auto* t = view != nullptr ? view->get (index) : nullptr)
    {
        const double r = trackRate (t);
        status.playbackRate = r;
        status.duration = t->EndPosition - t->StartPosition;
        const auto position = (double) (juce::int64) getParam (kFpSamplePosition);
        const auto loaded = (double) t->getLoadedSamples();
        status.position = r != 0.0 ? position / r : position;
        status.loaded = r != 0.0 ? loaded / r : loaded;
    }
    else
    {
        status.duration = (double) (juce::int64) getParam (kFpTrackLength);
        status.position = (double) (juce::int64) getParam (kFpSamplePosition);
    }

    status.index = index;
    status.uuid = getParam (kFpCurrentUuid).toString();
}

//==============================================================================
// Playback rate and device switching.

int CKavelFilePlayerAudioProcessor::getDeviceMaxRate()
{
    if (auto* dm = getDeviceManager())
        if (auto* device = dm->getCurrentAudioDevice())
        {
            const auto rates = device->getAvailableSampleRates();
            if (! rates.isEmpty())
                return juce::roundToInt (rates.getLast());
        }

    return 48000;
}

void CKavelFilePlayerAudioProcessor::refreshDeviceRates()
{
    auto* dm = getDeviceManager();
    auto* device = dm != nullptr ? dm->getCurrentAudioDevice() : nullptr;

    if (device == nullptr)
        return;

    const auto rates = device->getAvailableSampleRates();
    const std::lock_guard<std::mutex> lock (m_deviceRatesLock);
    m_deviceRates.assign (rates.begin(), rates.end());
}

bool CKavelFilePlayerAudioProcessor::deviceOffersRate (int rate) const
{
    const std::lock_guard<std::mutex> lock (m_deviceRatesLock);

    for (auto r : m_deviceRates)
        if (r == (double) rate)
            return true;
    return false;
}

int CKavelFilePlayerAudioProcessor::choosePlaybackRate (const CTrack* track)
{
    if (track == nullptr)
        return -1;

    const bool dop = (int) getParam (kFpDop) != 0;
    bool up = (bool) getParam (kFpUpSample);
    const int max = m_deviceMaxRate.load();
    int r = track->m_sampleRate;

    if (track->m_mqa)
    {
        if ((int) getParam (kFpPassThrough) == 0)
            r = 2 * r;
        else
            up = false;
    }

    if (track->getFileType().contains ("DSD"))
    {
        if (dop)
        {
            if (max >= 704000)
                return (r == 704000 || r == 384000 || r == 176400) ? r : 768000;
            if (max >= 352800)
                return (r == 384000 || r == 176400) ? r : 352800;
            if (max >= 96000)
                return r == 192000 ? 192000 : (max >= 176400 ? 176400 : 88200);
            return 44100;
        }

        if (max >= 352800)
            return 352800;
        if (max >= 176400)
            return 176400;
        if (max >= 96000)
            return 88200;
    }

    const auto offered = [this] (int rate) { return deviceOffersRate (rate); };
    const auto chain48 = [&] { return offered (48000) ? 48000 : 44100; };
    const auto chain176 = [&] { return offered (176400) ? 176400 : offered (88200) ? 88200 : chain48(); };
    const auto chain192 = [&] { return offered (192000) ? 192000 : offered (96000) ? 96000 : chain48(); };

    if (up)
    {
        if (r == 44100 || r == 88200 || r == 352800)
            return chain176();
        if (r == 48000 || r == 96000 || r == 384000)
            return chain192();
    }

    switch (r)
    {
        case 384000: return offered (384000) ? 384000 : chain192();
        case 352800: return offered (352800) ? 352800 : chain176();
        case 192000: return chain192();
        case 176400: return chain176();
        case 96000: return offered (96000) ? 96000 : chain48();
        case 88200: return offered (88200) ? 88200 : chain48();
        case 48000: return chain48();
        case 44100:
        case 32000:
        case 22050: return 44100;
        default: return r;
    }
}

void CKavelFilePlayerAudioProcessor::followTrackSampleRate()
{
    const int desired = m_desiredRate.load();
    if (desired <= 30000 || desired == (int) m_deviceRate.load())
        return;

    auto* dm = getDeviceManager();
    if (dm == nullptr || m_graph == nullptr)
        return;

    const juce::ScopedTryLock tryLock (m_switchLock);
    if (! tryLock.isLocked())
    {
        juce::Thread::sleep (500);
        return;
    }

    auto a = dm->getAudioDeviceSetup();
    const auto b = a;

    m_graph->stopAudio();

    a.sampleRate = desired;
    auto e = dm->setAudioDeviceSetup (a, true);

    juce::Thread::sleep (250);
    dm->closeAudioDevice();
    dm->restartLastAudioDevice();

    if (e.isNotEmpty())
    {
        juce::Thread::sleep (500);
        e = dm->setAudioDeviceSetup (a, true);
    }

    a = dm->getAudioDeviceSetup();

    if ((int) a.sampleRate != desired)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            e = dm->setAudioDeviceSetup (a, true);
            juce::Thread::sleep (250);
            a = dm->getAudioDeviceSetup();
            if ((int) a.sampleRate == desired)
                break;
        }

        if ((int) a.sampleRate != desired)
            m_desiredRate = (int) a.sampleRate;
    }

    m_graph->startAudio();

    if (e.isNotEmpty())
        dm->setAudioDeviceSetup (b, true);

    m_deviceRate = a.sampleRate;
    juce::Thread::sleep (500);
}

//==============================================================================
// Queue hand-over and track preparation.

void CKavelFilePlayerAudioProcessor::stopAndWait()
{
    const auto view = getQueueView();
    if (view == nullptr || view->size() == 0)
        return;

    if ((int) getParam (kFpPlayState) == kPlayStatePlaying)
        setParam (kFpPlayState, kPlayStateStopRequested);

    waitFor ([this] { return (int) getParam (kFpPlayState) != kPlayStateStopRequested; }, 1000, 10);

    if ((int) getParam (kFpPlayState) != kPlayStateStopped)
        setParam (kFpPlayState, kPlayStateStopped);

    juce::Thread::sleep (100);
}

void CKavelFilePlayerAudioProcessor::setPlaylist (CTrackList* list, bool share)
{
    const bool up = (bool) getParam (kFpUpSample);
    m_nextShuffleIndex = -1;
    rebuildPlayedMarks (0);
    stopAndWait();
    refreshDeviceRates();

    if (list == nullptr)
    {
        const std::lock_guard<std::recursive_mutex> lock (m_listLock);
        stopReadThreads();
        m_playList.clear();
        m_playList.m_uuid = juce::Uuid::null();
        publishQueueView();
        return;
    }

    if (share || list->getNumTracks() == 0)
    {
        if (list != &m_playList)
        {
            const std::lock_guard<std::recursive_mutex> lock (m_listLock);
            m_playList.copyFrom (list, true, 0);
            publishQueueView();
        }
        return;
    }

    const int n = list->getNumTracks();
    const bool shuffle = (int) getParam (kFpShuffleMode) != 0;

    {
        const std::lock_guard<std::recursive_mutex> lock (m_listLock);
        stopReadThreads();

        if (list->m_uuid != m_playList.m_uuid && m_playList.copyFrom (list, false, 0))
            m_playList.m_uuid = list->m_uuid;

        publishQueueView();
    }

    if (list != &m_playList)
    {
        const juce::MessageManagerLock mml;
        if (m_givenList != nullptr && m_givenList != list)
            m_givenList->removeChangeListener (this);
        list->removeChangeListener (this);
        list->addChangeListener (this);
        m_givenList = list;
    }

    m_nextShuffleIndex = std::rand() % n;
    rebuildPlayedMarks (n);
    setParam (kFpTotalTracks, n);

    if (const auto view = getQueueView())
        for (auto& t : view->tracks)
            applyPlaybackRate (t.get(), up);

    int s = 0;
    if (auto* set = list->getParamSet(); set != nullptr && set->getNumValues() > kSelectedTrack)
        s = (int) set->getParamValue (kSelectedTrack)->getValueFromAnyThread();

    int d = s;
    if (s < 0 && shuffle)
    {
        d = m_nextShuffleIndex.load();
        m_nextShuffleIndex = std::rand() % n;
    }
    else if (s < 0)
    {
        d = 0;
    }

    if (auto* v = listValue (kSelectedTrack))
        v->setValue (d);
    if (auto* v = listValue (kPlayingTrack))
        v->setValue (d);
    setParam (kFpCurrentFile, d);

    sendChangeMessage();
}

void CKavelFilePlayerAudioProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == nullptr || source == m_playlistManager)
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

    auto* other = dynamic_cast<CTrackList*> (source);
    if (other == nullptr || other->m_uuid != m_playList.m_uuid)
        return;

    const std::lock_guard<std::recursive_mutex> lock (m_listLock);

    const int selected = (int) listValue (kSelectedTrack)->getValue();
    CTrack::Ptr current = m_playList.getTrackPtr (selected);

    std::vector<CTrack::Ptr> order;
    for (int i = 0; i < other->getNumTracks(); ++i)
    {
        auto theirs = other->getTrackPtr (i);
        CTrack::Ptr mine;

        for (int k = 0; k < m_playList.getNumTracks() && mine == nullptr; ++k)
            if (m_playList.getTrack (k) == theirs.get())
                mine = theirs;

        order.push_back (mine != nullptr ? mine : CTrack::createCopy (theirs.get()));
    }

    m_playList.deleteAllTracks();
    for (auto& t : order)
        m_playList.addTrack (t);

    // The audio thread moves to the new order as a whole.
    publishQueueView();

    if (current != nullptr)
    {
        const int i = juce::jmax (0, m_playList.indexOfUuid (current->getUuidText()));
        if (i != selected)
        {
            setParam (kFpCurrentFile, i);
            listValue (kPlayingTrack)->setValue (i);
            listValue (kSelectedTrack)->setValue (i);
            listValue (kSelectedTrack)->getValueObject().getValueSource().sendChangeMessage (false);
        }
    }
}

bool CKavelFilePlayerAudioProcessor::onSetFile()
{
    const bool cursor = hasDisplay();
    if (cursor)
        juce::MouseCursor::showWaitCursor();

    const bool up = (bool) getParam (kFpUpSample);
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
            const bool reload = ! (track->m_loaded && ! track->m_loading && track->hasValidStreamUrl());
            const bool hadLoader = m_numReadThreads.load() > 0;
            if (reload)
                stopReadThreads();

            applyPlaybackRate (track.get(), up);

            if (track->m_libraryLocation == kSourceLocal)
            {
                const auto path = track->getFile();
                if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
                {
                    if (reload && hadLoader)
                        startReadThread();
                    sendChangeMessage();
                    if (cursor)
                        juce::MouseCursor::hideWaitCursor();
                    return false;
                }
            }

            if (reload)
            {
                startReadThread();
                if (! waitFor ([&track] { return track->m_opened.load(); }, 1000, 10))
                    std::fprintf (stderr, "File Player::onSetFile wait start loading %d\n", 1001);
            }

            m_desiredRate = trackRate (track.get());
            duration = track->EndPosition - track->StartPosition;
        }
    }

    if (track != nullptr)
    {
        const int desired = m_desiredRate.load();

        if (desired > 0 && (double) desired != m_deviceRate.load())
        {
            m_switchPending = true;
            followTrackSampleRate();

            if (track->getPercentLoaded() < 1.5f)
            {
                int polls = 0;
                waitFor ([&] { ++polls; return track->getPercentLoaded() >= 1.5f || track->m_opened.load(); }, 500, 50);
                if (polls >= 500)
                    std::fprintf (stderr, "File Player::onSetFile stop waiting loading %d header loaded: %d\n", polls,
                                  (int) track->m_opened.load());
                if (polls >= 40)
                    std::fprintf (stderr, "File Player::onSetFile stop waiting loading %d header loaded: %d\n", polls,
                                  (int) track->m_opened.load());
            }
        }
        else
        {
            juce::Thread::sleep (200);
            const auto ready = [&] { return track->getPercentLoaded() >= 1.5f || track->m_loaded.load(); };
            if (! waitFor (ready, 500, 25))
            {
                const bool second = waitFor (ready, 500, 25);
                std::fprintf (stderr, "File Player::onSetFile percentLoaded %d\n", (int) track->getPercentLoaded());
                if (! second)
                    std::fprintf (stderr, "File Player::onSetFile stop waiting loading %d\n", 500);
            }
        }
    }

    if (ps == kPlayStatePlaying)
        setParam (kFpSamplePosition, 0);
    setParam (kFpTrackLength, (juce::int64) ((double) m_desiredRate.load() * duration));

    auto* playNow = listValue (kSelectedTrackPlayNow);
    if (ps == kPlayStatePlaying || (int) playNow->getValue() != 0)
    {
        playNow->setValue (0);

        // The seek to frame 1 is applied here rather than when its notification
        // arrives, so the audio thread never starts at 0 and then jumps.
        if ((juce::int64) getParam (kFpStartSamplePosition) != 1)
        {
            m_startPosition = 1;
            m_playPosition = 1;
        }

        m_uuidChanged = true;
        setParam (kFpStartSamplePosition, 1);
        setParam (kFpPlayState, kPlayStatePlaying);
    }

    sendChangeMessage();
    if (cursor)
        juce::MouseCursor::hideWaitCursor();
    return true;
}

//==============================================================================
// Rendering (audio thread).

void CKavelFilePlayerAudioProcessor::silence (juce::AudioBuffer<float>& buffer, int start, int num, bool dop) const
{
    if (num <= 0)
        return;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        if (dop)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch, start), num);
        else
            buffer.clear (ch, start, num);
    }
}

void CKavelFilePlayerAudioProcessor::silenceExtraChannels (juce::AudioBuffer<float>& buffer, bool dop) const
{
    const int n = buffer.getNumSamples();

    for (int ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
    {
        if (dop)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), n);
        else
            buffer.clear (ch, 0, n);
    }
}

void CKavelFilePlayerAudioProcessor::copyTrack (juce::AudioBuffer<float>& out, int outStart, const juce::AudioSampleBuffer& in,
                                                juce::int64 inStart, int num, bool add) const
{
    if (num <= 0)
        return;

    const int trackChannels = in.getNumChannels();

    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        // One to one; a mono track feeds every output.
        const int source = ch < trackChannels ? ch : (trackChannels == 1 ? 0 : -1);

        if (source < 0)
        {
            if (! add)
                out.clear (ch, outStart, num);
            continue;
        }

        const float* src = in.getReadPointer (source) + inStart;
        float* dst = out.getWritePointer (ch, outStart);

        if (add)
            juce::FloatVectorOperations::add (dst, src, num);
        else
            juce::FloatVectorOperations::copy (dst, src, num);
    }
}

void CKavelFilePlayerAudioProcessor::moveToTrack (int index)
{
    setParam (kFpCurrentFile, index);
    listValue (kSelectedTrackFromProcessBlock)->setValue (1);
    listValue (kSelectedTrack)->setValue (index);
    listValue (kPlayingTrack)->setValue (index);
}

void CKavelFilePlayerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int N = buffer.getNumSamples();
    const bool dop = m_dopActive.load();
    const auto fadeOrNot = [&buffer, dop] (int start, int num, float from, float to) {
        if (! dop && num > 0)
            buffer.applyGainRamp (start, num, from, to);
    };

    if (m_switchPending.load() && m_desiredRate.load() == (int) m_deviceRate.load())
        m_switchPending = false;

    if (isBypassed() || m_switchPending.load())
        return;

    const int ps = (int) getParam (kFpPlayState);

    if (ps == kPlayStatePauseCompleted)
    {
        fadeOrNot (0, N, 1.0f, 0.0f);
        setParam (kFpPlayState, kPlayStateStopped);
        m_startPosition = m_playPosition.load();
        return;
    }

    if (ps != kPlayStateStopRequested && ps != kPlayStatePlaying && ps != kPlayStatePauseRequested)
    {
        silence (buffer, 0, N, dop);
        return;
    }

    // The queue view and the buffers read below stay alive until the end of the
    // block, whatever the other threads do.
    FilePlayerQueueView* view = nullptr;
    for (;;)
    {
        view = m_queueViewForAudio.load();
        m_hazards[kHazardQueue].store (view);
        m_hazardSync.fetch_add (0, std::memory_order_acq_rel);
        if (m_queueViewForAudio.load() == view)
            break;
    }

    struct ReleaseHazards
    {
        std::array<std::atomic<const void*>, kNumHazards>& hazards;
        ~ReleaseHazards()
        {
            for (auto& h : hazards)
                h.store (nullptr);
        }
    } releaseHazards { m_hazards };

    const int count = view != nullptr ? view->size() : 0;
    int j = (int) getParam (kFpCurrentFile);

    if (juce::isPositiveAndBelow (j, count))
    {
        if (! view->get (j)->m_available)
        {
            int k = j + 1;
            while (k < count && ! view->get (k)->m_available)
                ++k;

            if (k < count)
            {
                moveToTrack (k);
                j = k;
            }
            else
            {
                j = count;
            }
        }

        const int repeat = (int) getParam (kFpRepeatMode);
        const bool shuffle = (int) getParam (kFpShuffleMode) != 0;

        auto* t = view->get (j);
        auto* samples = protectSamples (t, kHazardCurrent);
        const bool tLoaded = t != nullptr && t->m_loaded.load();
        const juce::int64 published = t != nullptr ? t->getLoadedSamples() : 0;
        const bool playable = t != nullptr && samples != nullptr && t->m_opened.load() && published != 0;

        if (playable)
        do
        {
            m_silentBlocks = 0;
            // Only frames the loader has published are ever read.
            const juce::int64 available = juce::jmin (published, (juce::int64) samples->buffer.getNumSamples());
            const juce::int64 L = tLoaded ? available : (juce::int64) samples->buffer.getNumSamples();
            juce::int64 pos = m_playPosition.load();

            if (pos == 0)
            {
                setParam (kFpTrackLength, (juce::int64) m_desiredRate.load() * wholeSeconds (*t));
                m_uuidChanged = true;
                const int rate = trackRate (t);
                m_desiredRate = rate;

                // A track that starts at another rate waits for the switch.
                if (rate > 30000 && rate != (int) m_deviceRate.load())
                {
                    m_switchPending = true;
                    buffer.clear();
                    break;
                }
            }

            if (! tLoaded && available < juce::jmin (pos + N, L))
            {
                silence (buffer, 0, N, dop);
            }
            else
            {
                int n = (int) juce::jmin ((juce::int64) N, L - pos);

                if (n > 0)
                {
                    copyTrack (buffer, 0, samples->buffer, pos, n, false);

                    if (n != N && ! dop && pos < 32 * (juce::int64) N)
                        buffer.applyGainRamp (0, N, (float) pos / (float) (32 * N), (float) (pos + N) / (float) (32 * N));
                }

                bool crossed = false;

                if (n > 0 && n < N)
                {
                    silence (buffer, n, N - n, dop);

                    if (repeat != 2)
                        ++j;

                    if (count > 1 && repeat != 2 && shuffle)
                    {
                        int next = m_nextShuffleIndex.exchange (-1);
                        if (next < 0)
                            next = audioThreadRandom (count);
                        j = next;
                        fadeOrNot (0, n, 1.0f, 0.0f);
                    }

                    if (auto* u = view->get (j); u != nullptr)
                    {
                        crossed = true;
                        moveToTrack (j);
                        const int r = N - n;
                        juce::int64 newPos = r;

                        if (u->m_opened.load())
                        {
                            m_desiredRate = trackRate (u);

                            if (m_desiredRate.load() != (int) m_deviceRate.load())
                            {
                                if (dop)
                                    silence (buffer, n, N - n, true);
                                else
                                    buffer.applyGainRamp (0, N, 1.0f, 0.0f);
                                m_switchPending = true;
                                newPos = 0;
                            }
                            else
                            {
                                auto* next = protectSamples (u, kHazardNext);
                                const auto uPublished = u->getLoadedSamples();
                                const auto uAvailable = next != nullptr ? juce::jmin (uPublished, (juce::int64) next->buffer.getNumSamples()) : 0;
                                const int take = (int) juce::jmin ((juce::int64) r, uAvailable);

                                if (take > 0)
                                {
                                    copyTrack (buffer, n, next->buffer, 0, take, true);

                                    if (shuffle && count > 1)
                                    {
                                        if (dop)
                                            silence (buffer, n, N - n, true);
                                        else
                                            buffer.applyGainRamp (n, N - n, 0.0f, 1.0f);
                                    }
                                }

                                // Frames of the next track not yet decoded are played
                                // in the next blocks, not skipped.
                                newPos = take;
                            }

                            setParam (kFpTrackLength, (juce::int64) m_desiredRate.load() * wholeSeconds (*u));
                            m_uuidChanged = true;
                        }
                        else
                        {
                            listValue (kSelectedTrackPlayNow)->setValue (1);
                            listValue (kSelectedTrack)->setValue (j);
                            m_prepareRequested = true;
                        }

                        m_playPosition = newPos;
                        pos = newPos;
                    }
                }

                if (! crossed)
                {
                    pos += juce::jmax (0, n);
                    m_playPosition = pos;

                    if (L > 0 && pos >= L)
                    {
                        const int c = (int) getParam (kFpCurrentFile);

                        if (repeat != 2 && juce::isPositiveAndBelow (c + 1, count))
                        {
                            m_playPosition = 0;
                            const int x = nextTrackIndexIn (view);
                            moveToTrack (x);
                            listValue (kSelectedTrackFromProcessBlock)->setValue (0);
                            j = x;

                            auto* next = view->get (x);
                            const int rate = trackRate (next != nullptr ? next : t);
                            if (rate > 30000 && rate != (int) m_deviceRate.load() && next != nullptr && next->m_opened.load())
                            {
                                if (dop)
                                {
                                    silence (buffer, juce::jmax (0, n), N - juce::jmax (0, n), true);
                                    setParam (kFpPlayState, kPlayStateStopped);
                                }
                                else
                                {
                                    buffer.applyGainRamp (0, N, 1.0f, 0.0f);
                                }
                                m_desiredRate = rate;
                                m_switchPending = true;
                            }

                            if (next != nullptr && ! next->m_opened.load())
                            {
                                listValue (kSelectedTrackPlayNow)->setValue (1);
                                m_prepareRequested = true;
                            }
                        }
                        else if (repeat == 0)
                        {
                            setParam (kFpPlayState, kPlayStateStopRequested);
                        }
                        else
                        {
                            m_playPosition = 0;
                            if (repeat == 1 || repeat == 3)
                            {
                                setParam (kFpCurrentFile, 0);
                                listValue (kSelectedTrack)->setValue (0);
                                listValue (kPlayingTrack)->setValue (0);
                                j = 0;
                            }
                            listValue (kSelectedTrackFromProcessBlock)->setValue (1);
                            setParam (kFpStartSamplePosition, 0);
                        }
                    }
                }
            }
        } while (false);
        else
        {
            if (dop)
                silenceExtraChannels (buffer, true);
            else
                silence (buffer, 0, N, false);

            if (juce::isPositiveAndBelow (j, count))
            {
                if (m_numReadThreads.load() > 0)
                    m_silentBlocks = 0;

                if (m_silentBlocks > 3 * (m_desiredRate.load() / 1024) && m_numReadThreads.load() == 0)
                    m_loaderRequested = true;
                else
                    ++m_silentBlocks;
            }
        }
    }

    if (ps == kPlayStateStopRequested || ps == kPlayStatePauseRequested)
    {
        if (dop)
            silenceExtraChannels (buffer, true);
        else
            buffer.applyGainRamp (0, N, 1.0f, 0.0f);

        setParam (kFpPlayState, ps == kPlayStateStopRequested ? kPlayStateStopped : kPlayStatePauseCompleted);
    }

    if (dop)
        silenceExtraChannels (buffer, true);
    else if (! buffer.hasBeenCleared())
        silenceExtraChannels (buffer, false);
}
