// The file player's loader thread and the progress callback of its loads.
#include "engine/CAudioFileReadThread.h"

#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "app/KavelConstants.h"
#include "remote/StreamUrlRefresh.h"

#include <cstdio>

namespace
{
constexpr int kIdleSleepMs = 200;
// A stream that fails is tried again after 200 ms, doubling up to this.
constexpr int kMaxBackOffMs = 6400;
// Tries at a stream address that gives no connection before its load fails.
constexpr int kStreamConnectTries = 3;
// How often a window through a long track is looked after while nothing else is to do.
constexpr int kWindowFeedMs = 5;

juce::int64 secondsNow()
{
    return juce::Time::currentTimeMillis() / 1000;
}

// The audio thread and the REST threads read these fields of a playing track:
// a field is written only when its value really changes, which, once a track
// plays, it no longer does.
template <typename T, typename V>
void update (T& field, V newValue)
{
    if (field != (T) newValue)
        storeMeasured (field, newValue);
}

template <typename V>
void update (std::atomic<bool>& field, V newValue)
{
    if (field.load() != (bool) newValue)
        field.store ((bool) newValue);
}

bool localFileExists (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists();
}
} // namespace

//==============================================================================
CAudioFileReadCallback::CAudioFileReadCallback (CTrack* track, CKavelAudioFile* file)
    : m_track (track), m_file (file)
{
}

CAudioFileReadCallback::~CAudioFileReadCallback() = default;

juce::AudioSampleBuffer* CAudioFileReadCallback::provideBuffer (int numChannels, int numFrames)
{
    if (m_track == nullptr)
        return nullptr;

    // A failed allocation throws out of here; the audio file reports the load
    // as failed and the track is marked so.
    m_samples = m_track->createSamples (numChannels, numFrames);
    return &m_samples->buffer;
}

TrackWindow* CAudioFileReadCallback::provideWindow (int numChannels, int numFrames, juce::int64 totalFrames)
{
    if (m_track == nullptr)
        return nullptr;

    m_samples = m_track->createSamples (numChannels, numFrames, totalFrames);
    return m_samples->window.get();
}

void CAudioFileReadCallback::notify (int code, juce::int64 value)
{
    if (m_track == nullptr)
        return;

    auto& t = *m_track;

    switch (code)
    {
        case CKavelAudioFile::kOpened:
            if (m_file != nullptr && value >= 44100 && value <= 705600)
            {
                update (t.m_playbackRate, (int) value);
                update (t.m_sampleRate, m_file->m_sampleRate);
                update (t.m_numChannels, m_file->m_numChannels);
                update (t.m_totalSamples, m_file->m_numSamples);

                if (m_file->m_sampleRate > 0)
                {
                    update (t.EndPosition, (double) m_file->m_numSamples / (double) m_file->m_sampleRate);
                    update (t.m_duration, (int) t.EndPosition);
                }
            }
            t.m_opened = true;
            break;
        case 3:
            break;
        case CKavelAudioFile::kProgress:
            t.publishLoadedSamples (value);
            break;
        case CKavelAudioFile::kLoaded:
            // Before the flag: whoever sees the track loaded sees it cut short.
            if (m_file != nullptr && m_file->wasCutShort())
                t.m_streamFault = CTrack::kStreamFaultCut;
            t.m_loaded = true;
            break;
        case CKavelAudioFile::kStopped:
            t.m_loadFailed = value != 0;
            break;
        default:
            t.m_loaded = false;
            t.m_opened = false;
            break;
    }
}

//==============================================================================
CAudioFileReadThread::CAudioFileReadThread (CKavelFilePlayerAudioProcessor* player, CTrackList* playList)
    : juce::Thread ("File Read"), m_player (player), m_playList (playList)
{
}

CAudioFileReadThread::~CAudioFileReadThread()
{
    stopThread (-1);

    // Nobody feeds these windows any more: their tracks are loaded anew (from
    // where they play) by the next loader.
    for (auto& feed : m_feeds)
        if (feed.track->getSamplesUnretained() == feed.samples.get())
            unloadTrack (*feed.track);
    for (auto& feed : m_feeds)
        m_player->retireSamples (std::move (feed.samples));
    m_feeds.clear();
}

bool CAudioFileReadThread::feedWindows()
{
    bool decoded = false;

    for (auto it = m_feeds.begin(); it != m_feeds.end();)
    {
        if (it->track->getSamplesUnretained() != it->samples.get() || ! it->track->m_loaded.load())
        {
            m_player->retireSamples (std::move (it->samples));
            it = m_feeds.erase (it);
            continue;
        }

        decoded = it->file->feedWindow (16) || decoded;
        ++it;
    }

    return decoded;
}

bool CAudioFileReadThread::needsStreamRefresh (const CTrack& track, juce::int64 now)
{
    if (! track.m_availableForStreaming)
        return false;

    return track.getTempStreamUrl().isEmpty() || ! track.hasValidStreamUrlAt (now);
}

juce::int64 CAudioFileReadThread::decodedBytes (const std::vector<CTrack::Ptr>& tracks)
{
    juce::int64 total = 0;

    for (const auto& track : tracks)
        if (auto samples = track->getSamples())
            total += (juce::int64) samples->buffer.getNumChannels() * (juce::int64) samples->buffer.getNumSamples() * 4;

    return total;
}

void CAudioFileReadThread::unloadTrack (CTrack& track)
{
    // The audio thread may still be reading this buffer: the player frees it
    // once the audio thread has let go.
    auto samples = track.getSamples();
    track.unload();

    if (samples != nullptr)
        m_player->retireSamples (std::move (samples));
}

void CAudioFileReadThread::backOff()
{
    const int ms = juce::jmin (kMaxBackOffMs, kIdleSleepMs << juce::jmin (m_failedStreamAttempts, 5));
    ++m_failedStreamAttempts;
    wait (ms);
}

int CAudioFileReadThread::noteUnreachable (const CTrack& track)
{
    if (m_unreachableTrack != &track)
    {
        m_unreachableTrack = &track;
        m_unreachableTries = 0;
    }
    return ++m_unreachableTries;
}

void CAudioFileReadThread::run()
{
    if (m_playList == nullptr || m_player == nullptr)
        return;

    const int window = (int) m_player->getParam (kFpShuffleMode) == 0 ? 2 : 1;

    while (! threadShouldExit())
    {
        m_player->reclaimRetired();
        const bool fed = feedWindows();

        // A window is kept up with the play position at a short interval.
        if (! loadOnePass (window) && ! fed)
            wait (m_feeds.empty() ? kIdleSleepMs : kWindowFeedMs);
    }
}

bool CAudioFileReadThread::loadOnePass (int window)
{
    const auto view = m_player->getQueueView();
    const int count = view != nullptr ? view->size() : 0;

    int k = (int) m_player->getParam (kFpCurrentFile);
    if (! juce::isPositiveAndBelow (k, count))
        k = 0;

    for (int i = 0; i < count; ++i)
        if (i < k || i >= k + window)
            if (auto* t = view->get (i); t->getSamplesUnretained() != nullptr || t->m_loaded || t->m_loading)
                unloadTrack (*t);

    CTrack* track = nullptr;

    for (int i = k; i < juce::jmin (k + window, count) && track == nullptr; ++i)
    {
        auto* t = view->get (i);
        // A track whose load failed stays failed until it is handed over anew.
        if (! t->m_loaded && ! t->m_loading && t->m_available && ! t->m_loadFailed)
            track = t;
    }

    if (track == nullptr)
        return false;

    track->m_loading = true;
    track->m_loaded = false;
    track->m_opened = false;

    const auto file = track->getFile();

    if (track->m_libraryLocation == kSourceLocal)
    {
        update (track->m_available, localFileExists (file));
        if (! track->m_available)
            track->m_loading = false;
    }

    if (file.isNotEmpty() && file.endsWith (".m4p"))
    {
        track->m_loading = false;
        track->m_loaded = false;
        track->m_opened = false;
        update (track->m_available, false);
    }

    if (! track->m_available)
        return false;

    const auto refresh = needsStreamRefresh (*track, secondsNow()) ? refreshStreamUrl (track) : StreamRefresh::tried;

    // A streamed track plays only from the address its service gave: the file
    // it holds is a web page (Tidal) or its album's cover (Qobuz).
    const bool servedTrack = track->m_libraryLocation == kSourceTidal || track->m_libraryLocation == kSourceQobuz;

    if (refresh != StreamRefresh::tried || (servedTrack && track->getTempStreamUrl().isEmpty()))
    {
        // The track fails as a stream that answered an error does, with the
        // service's part in it kept for the words the user reads.
        if (threadShouldExit())
        {
            track->m_loading = false;
            return true;
        }

        track->m_streamFault = refresh == StreamRefresh::unanswered ? CTrack::kStreamFaultUnanswered
                                                                    : CTrack::kStreamFaultRefused;
        track->m_loading = false;
        track->m_loadFailed = true;
        return true;
    }

    juce::String source = track->getTempStreamUrl();
    if (source.isEmpty())
    {
        if (! track->m_availableForStreaming)
        {
            track->m_loading = false;
            backOff();
            return true;
        }
        source = file;
    }

    if (! CKavelFilePlayerAudioProcessor::isWithinMemoryCap (decodedBytes (view->tracks)))
    {
        wait (kIdleSleepMs);
        track->m_loading = false;
        return true;
    }

    std::fprintf (stderr, "CKavelAudioFile::open = %s\n", file.toRawUTF8());

    // A buffer left from an earlier attempt may still be played from.
    if (track->getSamplesUnretained() != nullptr)
    {
        auto samples = track->getSamples();
        track->unload();
        track->m_loading = true;
        m_player->retireSamples (std::move (samples));
    }

    auto ownedFile = std::make_unique<CKavelAudioFile> (source, this);
    auto& audioFile = *ownedFile;

    const bool dop = (int) m_player->getParam (kFpDop) != 0;
    const double dsdGain = (double) m_player->getParam (kFpDsdGain);
    const int maxRate = (int) m_player->getParam (kFpDeviceMaxRate);

    const bool keepNativeRate = track->m_mqa
                                || (track->getStreamingQuality() == "MQA" && juce::URL::isProbablyAWebsiteURL (file));

    const int rate = keepNativeRate ? track->getPlaybackRate()
                                    : m_player->playbackRateFor (*track);

    // DSD over PCM only where the track's rate is its DoP rate, which the device
    // takes as it is: DoP words that were converted would be noise.
    const bool dsdAsDop = source.endsWithIgnoreCase (".dsf") && dop && rate == PlaybackRatePolicy::dopRateOf (*track);
    const int dsdMode = dsdAsDop ? 1 : 0;
    const int dsdPcmRate = dsdAsDop ? rate : maxRate;

    m_callback = new CAudioFileReadCallback (track, &audioFile);
    track->m_loadFailed = false;
    track->m_streamFault = CTrack::kStreamFaultNone;

    const bool isStream = track->m_libraryLocation != kSourceLocal || juce::URL::isProbablyAWebsiteURL (source);

    if (audioFile.open (rate, dsdMode, dsdPcmRate, keepNativeRate, m_callback, dsdGain))
    {
        track->m_unreachable = false;
        m_unreachableTrack = nullptr;

        if (audioFile.getFormatName().isNotEmpty())
        {
            std::fputs ("CKavelAudioFile::open after read header\n", stderr);
            update (track->m_sampleRate, audioFile.m_sampleRate);
            update (track->m_numChannels, audioFile.m_numChannels);
            if (audioFile.m_sampleRate > 0)
            {
                update (track->EndPosition, (double) audioFile.m_numSamples / (double) audioFile.m_sampleRate);
                update (track->m_duration, (int) track->EndPosition);
            }
            track->m_opened = true;
        }
        else
        {
            track->m_opened = false;
        }

        juce::AudioSampleBuffer* buffer = nullptr;
        audioFile.readFile (&buffer);
        m_callback = nullptr;

        if (audioFile.loaded)
        {
            m_failedStreamAttempts = 0;
            m_unreachableTrack = nullptr;
            if (audioFile.isWindowed())
                m_feeds.push_back ({ track, track->getSamples(), std::move (ownedFile) });
            update (track->m_numChannels, audioFile.m_numChannels);
            update (track->m_sampleRate, audioFile.m_sampleRate);
            track->m_opened = true;
            track->m_loading = false;
            track->m_loaded = true;

            if (audioFile.m_sampleRate > 0)
            {
                update (track->EndPosition, (double) audioFile.m_numSamples / (double) audioFile.m_sampleRate);
                update (track->m_duration, (int) track->EndPosition);
                const auto chosenRate = loadMeasured (track->m_playbackRate);
                const auto length = chosenRate > 0
                                        ? (juce::int64) ((double) audioFile.m_numSamples * chosenRate / audioFile.m_sampleRate)
                                        : audioFile.m_numSamples;
                m_player->setParam (kFpTrackLength, length);
            }
        }
        else
        {
            track->m_loading = false;
            track->m_loaded = false;
            track->m_opened = false;

            // A buffer that could not be allocated, a broken file, or a stream
            // that answered an error, was cut off or holds no audio: not tried
            // again until the track is handed over anew, and the player moves
            // past it. A stream's track stays available in the library.
            if (track->m_loadFailed && ! isStream)
                update (track->m_available, false);
            else if (isStream && ! track->m_loadFailed && ! threadShouldExit())
                backOff();
        }
    }
    else
    {
        m_callback = nullptr;
        track->m_loading = false;

        if (! isStream)
        {
            // A file that exists but that no format reads fails once and stays
            // failed until it is handed over anew: the queue moves past it.
            if (! threadShouldExit())
                track->m_loadFailed = true;
            update (track->m_available, localFileExists (file) && ! track->m_loadFailed);
        }
        else if (! track->m_loadFailed && ! threadShouldExit())
        {
            // No connection at all: tried again after a pause, a few times;
            // then the stream fails as one that answered an error does.
            track->m_unreachable = true;
            if (noteUnreachable (*track) >= kStreamConnectTries)
                track->m_loadFailed = true;
            else
                backOff();
        }
    }

    return true;
}
