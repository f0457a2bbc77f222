// The file player: its parameters and their effects, the timer, the status for
// the remote, and the lifecycle of its loader threads. The queue hand-over, the
// rates and device switches and the rendering live under engine/player/.
#include "engine/CKavelFilePlayerAudioProcessor.h"

#include "app/AppState.h"
#include "app/CAppSettings.h"
#include "app/KavelConstants.h"
#include "engine/CAudioFileReadThread.h"
#include "engine/PlayedTrackListener.h"
#include "engine/player/DeviceRateSwitcher.h"
#include "processors/KWFilePlayerAudioProcessorEditor.h"

#include <algorithm>

namespace
{
std::atomic<double> waitScale { 1.0 };

// The timer's period, which also paces the device-rate tracking.
constexpr int kTimerMs = 100;
} // namespace

//==============================================================================
CKavelFilePlayerAudioProcessor::CKavelFilePlayerAudioProcessor()
{
    m_switcher = std::make_unique<DeviceRateSwitcher> (DeviceRateSwitcher::Callbacks {
        [this] { return m_desiredRate.load(); },
        [this] (int rate) { m_desiredRate = rate; },
        [this] (double rate) { m_deviceRate = rate; } });

    createParameters();
    setParam (kFpTotalTracks, 0);
    startTimer (kTimerMs);

    {
        const std::lock_guard<std::recursive_mutex> lock (m_listLock);
        startReadThread();
    }

    m_playList.addChangeListener (this);
}

CKavelFilePlayerAudioProcessor::~CKavelFilePlayerAudioProcessor()
{
    m_playList.removeChangeListener (this);

    if (auto* given = m_givenList.get())
        given->removeChangeListener (this);

    stopTimer();
    m_switcher.reset();
    stopReadThreads();
    m_queue.clear();
    m_retirement.clear();
}

void CKavelFilePlayerAudioProcessor::attachToAudioChain (GraphDocumentComponent* graph, juce::AudioDeviceManager* deviceManager)
{
    m_graph = graph;
    m_deviceManager = deviceManager;
    m_switcher->attach (graph, deviceManager);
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
    }

    timerCallback();
}

juce::AudioProcessorEditor* CKavelFilePlayerAudioProcessor::createEditor()
{
    return new KWFilePlayerAudioProcessorEditor (*this, m_libraryLink);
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

bool CKavelFilePlayerAudioProcessor::waitFor (const std::function<bool()>& condition, int maxPolls, int pollMs, int* polls)
{
    // The bound is maxPolls periods of pollMs; the condition is looked at every
    // millisecond, so that the wait ends as soon as it holds.
    const double bound = juce::jmax (1, (int) (maxPolls * waitScale.load())) * (double) pollMs;
    const double start = juce::Time::getMillisecondCounterHiRes();
    const auto elapsed = [start] { return juce::Time::getMillisecondCounterHiRes() - start; };
    const auto report = [&] (bool held) {
        if (polls != nullptr)
            *polls = (int) (elapsed() / pollMs);
        return held;
    };

    while (! condition())
    {
        if (AppState::isQuitting())
            return report (false);
        if (elapsed() >= bound)
            return report (condition());
        juce::Thread::sleep (1);
    }

    return report (true);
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

    // Woken from an idle pause, a loader sees the request at once; in a read,
    // between two blocks.
    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
    {
        (*it)->signalThreadShouldExit();
        (*it)->notify();
    }

    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
    {
        (*it)->waitForThreadToExit (-1);
        it->reset();
    }

    return true;
}

void CKavelFilePlayerAudioProcessor::restartLoaders (bool reloadTracks)
{
    stopReadThreads();

    if (reloadTracks)
        if (const auto view = getQueueView())
            for (auto& t : view->tracks)
                if (t->m_loading || t->m_loaded)
                {
                    t->m_loading = false;
                    t->m_loaded = false;
                    t->m_opened = false;
                }

    startReadThread();
}

//==============================================================================
// Processor interface.

void CKavelFilePlayerAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    m_deviceRate = sampleRate;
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
            const int state = (int) newValue.getValue();
            if (state == kPlayStateStopped || state == kPlayStateStoppedToo)
                m_playPosition = m_startPosition.load();
            break;
        }
        case kFpSamplePosition:
            return;
        case kFpShuffleMode:
            // Shuffle turned on starts a pass of its own from the track playing:
            // the tracks heard in order before are drawn again (at the queue's
            // end every track was marked, and Next stopped).
            if ((int) newValue.getValue() != 0)
                m_queue.startPass ((int) getParam (kFpCurrentFile));
            break;
        case kFpStartSamplePosition:
        {
            // A seek; the player's own writes of the value already took effect.
            const auto start = (juce::int64) newValue.getValue();
            if (m_ownStartPosition.exchange (-1) != start)
            {
                m_startPosition = start;
                m_playPosition = start;
                m_pendingSeek = start;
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
        // Re-preparation: every track is read again with the new settings, and
        // what played goes on playing where it was, at its new rate.
        m_dopActive = (int) getParam (kFpDop) != 0;

        const int index = (int) getParam (kFpCurrentFile);
        const auto view = getQueueView();
        auto* current = view != nullptr ? view->get (index) : nullptr;
        const bool wasPlaying = current != nullptr && (int) getParam (kFpPlayState) == kPlayStatePlaying;
        const int oldRate = trackRate (current);
        const auto positionBeforeStop = m_playPosition.load();

        // The track goes on where the stop left it: on a busy machine the audio
        // thread can play on for a good while before it sees the request.
        m_stoppedAtPosition = -1;
        stopAndWait();
        const auto stoppedAt = m_stoppedAtPosition.load();
        const auto resumeFrame = wasPlaying && stoppedAt >= 0 ? stoppedAt : positionBeforeStop;
        const double resumeSeconds = oldRate > 0 ? (double) resumeFrame / oldRate : 0.0;

        stopReadThreads();
        refreshDeviceRates();

        if (view != nullptr)
            for (auto& t : view->tracks)
                applyPlaybackRate (t.get());

        restartLoaders (true);

        if (wasPlaying)
        {
            if (auto* playNow = listValue (kSelectedTrackPlayNow))
                playNow->setValue (1);
            prepareAndStart ((juce::int64) (resumeSeconds * trackRate (current)));
        }
    }

    sendChangeMessage();
}

//==============================================================================
// Timer and status.

juce::int64 CKavelFilePlayerAudioProcessor::getPositionWithSeek() const noexcept
{
    // The audio thread stores the position before it takes the seek: with no seek
    // pending, the position read after holds it.
    const auto sought = m_pendingSeek.load();
    return sought >= 0 ? sought : m_playPosition.load();
}

void CKavelFilePlayerAudioProcessor::timerCallback()
{
    // A seek not yet landed is the place already: the place it left would show
    // the position jumping back for a block, and a Previous asked meanwhile would
    // count from there.
    setParam (kFpSamplePosition, getPositionWithSeek());

    // Without a running device no block reaches the player: a request for the
    // audio thread would never complete, and "playing" would claim what nobody
    // hears. The player pauses where it is (or stops, when asked to).
    m_deviceRunning = isDeviceRunning();

    if (! m_deviceRunning.load() && ! m_switcher->isSwitching())
    {
        const int ps = (int) getParam (kFpPlayState);

        if (ps == kPlayStatePlaying || ps == kPlayStatePauseRequested)
            setParam (kFpPlayState, kPlayStatePauseCompleted);
        else if (ps == kPlayStateStopRequested)
            setParam (kFpPlayState, kPlayStateStopped);
    }

    if (auto* dm = getDeviceManager(); dm != nullptr && ! m_switcher->isSwitching())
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

            if (m_desiredRate.load() > kNoSwitchBelowRate && (double) m_desiredRate.load() != m_deviceRate.load())
                followTrackSampleRate();
        }
    }

    if (! m_switcher->isSwitching())
        m_switchPending = false;

    if ((int) getParam (kFpShuffleMode) != 0)
        m_queue.drawAhead ((int) getParam (kFpCurrentFile));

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

    reportTrackEvents();
    m_retirement.reclaim();
}

void CKavelFilePlayerAudioProcessor::reportTrackEvents()
{
    const auto passedOver = m_passedOver.count.load (std::memory_order_acquire);
    const auto heard = m_heard.count.load (std::memory_order_acquire);
    if (passedOver == m_passedOver.reported && heard == m_heard.reported)
        return;

    // The audio thread names a track by its address only: it is handed on while
    // the queue still holds it, so that nothing freed is ever read.
    const auto view = getQueueView();
    const auto report = [this, &view] (TrackNotes& notes, unsigned int count, bool played) {
        auto c = count - notes.reported > TrackNotes::kSize ? count - TrackNotes::kSize : notes.reported;
        notes.reported = count;

        for (; c != count; ++c)
        {
            const auto* noted = notes.tracks[c % TrackNotes::kSize].load (std::memory_order_relaxed);
            const auto stopped = notes.stops[c % TrackNotes::kSize].load (std::memory_order_relaxed);
            const auto held = view != nullptr && std::any_of (view->tracks.begin(), view->tracks.end(),
                                                               [noted] (const CTrack::Ptr& t) { return t.get() == noted; });
            if (! held || m_playedTrackListener == nullptr)
                continue;
            if (played)
                m_playedTrackListener->trackStartedPlaying (*noted);
            else
                m_playedTrackListener->trackCouldNotPlay (*noted, stopped);
        }
    };

    // Each kind keeps its order; within one tick the tracks passed over are
    // told before those heard (a track shorter than the tick may have come first).
    report (m_passedOver, passedOver, false);
    report (m_heard, heard, true);
}

void CKavelFilePlayerAudioProcessor::getPlaybackStatus (PlaybackStatus& status)
{
    const int index = (int) getParam (kFpCurrentFile);
    const auto view = getQueueView();

    if (auto* t = view != nullptr ? view->get (index) : nullptr)
    {
        const double r = trackRate (t);
        status.playbackRate = r;
        status.duration = loadMeasured (t->EndPosition) - t->StartPosition;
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
