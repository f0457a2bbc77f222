// The file player's audio thread: each block plays the next frames of the
// current track from memory, carries out stop and pause with a fade, and moves
// on to the next track where one ends, gaplessly when it can.
#include "engine/CKavelFilePlayerAudioProcessor.h"

#include "app/KavelConstants.h"

namespace
{
// Missing data for about this long with no loader running starts one; the
// length is counted in blocks of a nominal size.
constexpr int kSilentSecondsBeforeLoader = 3;
constexpr int kNominalBlockFrames = 1024;

// A missing or unreadable file, or a stream whose load failed, is passed over.
bool isPlayable (const CTrack& track)
{
    return track.m_available.load() && ! track.m_loadFailed.load();
}

int wholeSeconds (const CTrack& track)
{
    // A stream cut short is measured again by its loader while it plays.
    return (int) (loadMeasured (track.EndPosition) - loadMeasured (track.StartPosition));
}

// Output channel c plays track channel c; a mono track feeds every output, and
// outputs beyond a track's channels stay silent.
void copyTrack (juce::AudioBuffer<float>& out, int outStart, const juce::AudioSampleBuffer& in, juce::int64 inStart, int num)
{
    if (num <= 0)
        return;

    const int trackChannels = in.getNumChannels();

    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        const int source = ch < trackChannels ? ch : (trackChannels == 1 ? 0 : -1);

        if (source < 0)
            out.clear (ch, outStart, num);
        else
            juce::FloatVectorOperations::copy (out.getWritePointer (ch, outStart), in.getReadPointer (source) + inStart, num);
    }
}
} // namespace

struct CKavelFilePlayerAudioProcessor::Block
{
    juce::AudioBuffer<float>& out;
    const int numFrames;
    const bool dop;
    const int ps;
    const FilePlayerQueueView& view;
    const int repeat;
    const bool shuffle;

    // A shuffled queue fades the tracks it joins inside a block out and in.
    bool fadesJoins() const noexcept { return shuffle && repeat != kRepeatTrack && view.size() > 1 && ! dop; }
};

void CKavelFilePlayerAudioProcessor::silence (juce::AudioBuffer<float>& buffer, int start, int num, bool dop) const
{
    if (num <= 0)
        return;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        // DSD over PCM needs real zero words, never a block marked clear.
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

void CKavelFilePlayerAudioProcessor::moveToTrack (const FilePlayerQueueView& view, int index)
{
    setParam (kFpCurrentFile, index);
    listValue (kSelectedTrackFromProcessBlock)->setValue (1);
    listValue (kSelectedTrack)->setValue (index);
    listValue (kPlayingTrack)->setValue (index);
    view.markPlayed (index);
}

void CKavelFilePlayerAudioProcessor::noteHeard (const CTrack& track)
{
    if (&track == m_lastHeard)
        return;

    m_lastHeard = &track;
    // The same track may fail later (handed over anew): it is passed over anew.
    m_lastPassedOver = nullptr;
    m_heard.note (track);
}

void CKavelFilePlayerAudioProcessor::notePassedOver (const CTrack& track, bool stops)
{
    // The stop at the end of a list of such tracks passes over the same one
    // again in its last block.
    if (&track == m_lastPassedOver)
        return;

    m_lastPassedOver = &track;
    m_passedOver.note (track, stops);
}

void CKavelFilePlayerAudioProcessor::requestPrepare (int index)
{
    listValue (kSelectedTrackPlayNow)->setValue (1);
    listValue (kSelectedTrack)->setValue (index);
    m_prepareRequested = true;
}

void CKavelFilePlayerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int N = buffer.getNumSamples();
    const bool dop = m_dopActive.load();

    if (m_switchPending.load() && m_desiredRate.load() == (int) m_deviceRate.load())
        m_switchPending = false;

    if (isBypassed() || m_switchPending.load())
        return;

    const int asked = (int) getParam (kFpPlayState);
    int ps = asked;

    // A pause written as already complete while the track still sounds is carried
    // out as the player's own pause: one more block, faded to silence. Paused,
    // the player keeps its place until it plays again.
    if (ps == kPlayStatePauseCompleted && m_sounding)
        ps = kPlayStatePauseRequested;

    // Play pressed again on a track that cannot be played (the Play button, a
    // phone, a double-click in the queue) passes over it again: it is said
    // again, however the play was asked for.
    if (ps == kPlayStatePlaying && ! m_sounding)
        m_lastPassedOver = nullptr;

    if (ps != kPlayStateStopRequested && ps != kPlayStatePlaying && ps != kPlayStatePauseRequested)
    {
        m_sounding = false;
        silence (buffer, 0, N, dop);
        return;
    }

    // A seek lands on a block boundary, whatever the block that ran meanwhile did.
    // The position holds it before it stops being pending, so that the other
    // threads never read the place it left (a newer seek stays pending).
    if (auto sought = m_pendingSeek.load(); sought >= 0)
    {
        m_playPosition = sought;
        m_pendingSeek.compare_exchange_strong (sought, -1);
    }

    // The queue's order and the buffers read below stay alive until the end of
    // the block, whatever the other threads do.
    struct ReleaseAtEnd
    {
        SampleRetirement& retirement;
        ~ReleaseAtEnd() { retirement.releaseAll(); }
    } releaseAtEnd { m_retirement };

    if (auto* view = m_queue.viewForAudio())
    {
        Block block { buffer, N, dop, ps, *view, (int) getParam (kFpRepeatMode), (int) getParam (kFpShuffleMode) != 0 };
        renderTracks (block);
    }

    m_sounding = ps == kPlayStatePlaying;
    completeRequests (buffer, ps, asked, dop);
}

void CKavelFilePlayerAudioProcessor::renderTracks (Block& block)
{
    const auto& view = block.view;
    const int count = view.size();
    const int N = block.numFrames;
    int j = (int) getParam (kFpCurrentFile);

    if (m_noteAgain.load())
    {
        m_noteAgain = false;
        m_lastPassedOver = nullptr;
    }

    // An edited queue: the track that plays keeps playing at its new place.
    if (&view != m_audioView)
    {
        const auto* playing = m_audioTrack.load();
        if (view.reordered && playing != nullptr)
            for (int i = 0; i < count; ++i)
                if (view.get (i) == playing && i != j)
                {
                    j = i;
                    setParam (kFpCurrentFile, i);
                    listValue (kSelectedTrack)->setValue (i);
                    listValue (kPlayingTrack)->setValue (i);
                }
        m_audioView = &view;
    }

    if (! juce::isPositiveAndBelow (j, count))
        return;

    if (! isPlayable (*view.get (j)))
    {
        // Every track passed over is noted, also those after it that failed
        // already (loaded ahead); the last one before the end is where playback
        // stops when nothing after it can be played.
        int k = j + 1;
        while (k < count && ! isPlayable (*view.get (k)))
            ++k;

        // (The stop's own block comes here again: the run was noted already.)
        if (m_lastPassedOver != view.get (k - 1))
            for (int passed = j; passed < k; ++passed)
                notePassedOver (*view.get (passed), k >= count && passed == count - 1);

        if (k >= count)
        {
            // Nothing after it can be played: the player stops, as at the end
            // of the list, instead of waiting on a track that will never load.
            silence (block.out, 0, N, block.dop);
            setParam (kFpPlayState, kPlayStateStopRequested);
            return;
        }

        // The position first: whoever reads the index then reads its position.
        m_playPosition = 0;
        moveToTrack (view, k);
        j = k;
    }

    auto* t = view.get (j);
    const auto protect = [this] (const CTrack* track) {
        return m_retirement.protect<CTrackSamples> (SampleRetirement::kSlotCurrent,
                                                    [track] { return track->getSamplesUnretained(); });
    };
    auto* samples = t != nullptr ? protect (t) : nullptr;

    if (t == nullptr || samples == nullptr || ! t->m_opened.load() || t->getLoadedSamples() == 0)
    {
        renderWithoutData (block, t != nullptr);
        return;
    }

    m_silentBlocks = 0;
    int written = 0;
    int fadeInFrom = -1;

    // More than one track can end inside a block when tracks are very short.
    for (int tracksStarted = 0; written < N && tracksStarted <= count;)
    {
        m_audioTrack = t;
        const bool loaded = t->m_loaded.load();
        auto* window = samples->window.get();
        const juce::int64 length = window != nullptr ? window->getTotalFrames() : samples->buffer.getNumSamples();
        // Only frames the loader has published are ever read.
        const juce::int64 available = juce::jmin (t->getLoadedSamples(), length);
        const juce::int64 L = window != nullptr || ! loaded ? length : available;
        juce::int64 pos = m_playPosition.load();

        if (pos == 0 && written == 0 && ! beginTrack (block, *t))
            return;

        if (window == nullptr && ! loaded && available < juce::jmin (pos + (N - written), L))
        {
            // Decoding is behind: silence, and the position waits for it.
            silence (block.out, written, N - written, block.dop);
            return;
        }

        const int n = (int) juce::jlimit ((juce::int64) 0, (juce::int64) (N - written), L - pos);

        if (window != nullptr)
        {
            // A long track plays through its window; where the window does not
            // hold the frames yet (a seek, a loader behind), silence, and the
            // position waits while the loader follows it there.
            window->want (pos);
            if (! window->read (block.out, written, pos, n))
            {
                silence (block.out, written, N - written, block.dop);
                return;
            }
            window->want (pos + n);
        }
        else
        {
            copyTrack (block.out, written, samples->buffer, pos, n);
        }
        if (std::exchange (fadeInFrom, -1) >= 0 && n > 0)
            block.out.applyGainRamp (written, n, 0.0f, 1.0f);
        if (n > 0 && block.ps == kPlayStatePlaying)
            noteHeard (*t);
        pos += n;
        written += n;
        m_playPosition = pos;

        if (pos < L)
            return;

        // A stop or pause completes on this block; the track change waits for a play.
        if (block.ps != kPlayStatePlaying)
        {
            silence (block.out, written, N - written, block.dop);
            return;
        }

        // A stream that broke off for good ends where what arrived ends: it
        // could not be played whole, and that is said.
        if (t->m_streamFault.load() == CTrack::kStreamFaultCut)
            notePassedOver (*t);

        const int next = finishTrack (block, j, n, written);
        if (next == FilePlayerQueue::kEndOfList || ! startNext (block, j, next, written))
            return;

        if (block.fadesJoins() && written < N)
            fadeInFrom = written;
        j = next;
        t = view.get (j);
        samples = protect (t);
        ++tracksStarted;

        if (samples == nullptr || t->getLoadedSamples() == 0)
        {
            silence (block.out, written, N - written, block.dop);
            return;
        }
    }
}

bool CKavelFilePlayerAudioProcessor::beginTrack (Block& block, const CTrack& track)
{
    const int rate = trackRate (&track);
    m_desiredRate = rate;
    setParam (kFpTrackLength, (juce::int64) rate * wholeSeconds (track));
    m_uuidChanged = true;

    if (! needsSwitchTo (rate))
        return true;

    // Nothing of the track plays until the device runs at its rate.
    m_switchPending = true;
    block.out.clear();
    return false;
}

int CKavelFilePlayerAudioProcessor::finishTrack (Block& block, int current, int framesOfTrack, int written)
{
    const int next = m_queue.indexAfter (block.view, current, block.repeat, block.shuffle);

    // In order, the tracks between the one that ended and the next are those
    // the queue passed over (missing or unreadable).
    if (! block.shuffle && block.repeat != kRepeatTrack)
        for (int i = current + 1, steps = 1; steps < block.view.size(); ++i, ++steps)
        {
            if (i >= block.view.size())
            {
                if (! repeatsList (block.repeat))
                    break;
                i = 0;
            }
            if (i == next || i == current)
                break;
            // At the end of the list the last track passed over is where playback stops.
            notePassedOver (*block.view.get (i), next == FilePlayerQueue::kEndOfList && i == block.view.size() - 1);
        }

    if (next == FilePlayerQueue::kEndOfList)
    {
        // The end of the list: the rest stays silent and the stop completes with
        // the next block; "Current File" stays on the last track, at its start.
        silence (block.out, written, block.numFrames - written, block.dop);
        m_startPosition = 0;
        setParam (kFpPlayState, kPlayStateStopRequested);
        return next;
    }

    if (block.fadesJoins() && written < block.numFrames)
        block.out.applyGainRamp (written - framesOfTrack, framesOfTrack, 1.0f, 0.0f);

    return next;
}

bool CKavelFilePlayerAudioProcessor::startNext (Block& block, int current, int next, int written)
{
    const int N = block.numFrames;
    auto* u = block.view.get (next);

    // The position first: an observer that sees the new index never pairs it
    // with the old track's end.
    m_playPosition = 0;
    m_startPosition = 0;
    if (next != current)
        moveToTrack (block.view, next);

    if (! u->m_opened.load())
    {
        // Prepared on the message thread, which then starts it.
        silence (block.out, written, N - written, block.dop);
        requestPrepare (next);
        return false;
    }

    const int rate = trackRate (u);
    m_desiredRate = rate;
    setParam (kFpTrackLength, (juce::int64) rate * wholeSeconds (*u));
    m_uuidChanged = true;

    if (needsSwitchTo (rate))
    {
        // The block ends the old track with a fade; the new one starts once the
        // device runs at its rate.
        silence (block.out, written, N - written, block.dop);
        if (! block.dop)
            block.out.applyGainRamp (0, N, 1.0f, 0.0f);
        m_switchPending = true;
        return false;
    }

    return true;
}

void CKavelFilePlayerAudioProcessor::renderWithoutData (Block& block, bool validIndex)
{
    if (block.dop)
        silenceExtraChannels (block.out, true);
    else
        silence (block.out, 0, block.numFrames, false);

    if (! validIndex)
        return;

    if (m_numReadThreads.load() > 0)
        m_silentBlocks = 0;

    if (m_silentBlocks > kSilentSecondsBeforeLoader * (m_desiredRate.load() / kNominalBlockFrames) && m_numReadThreads.load() == 0)
        m_loaderRequested = true;
    else
        ++m_silentBlocks;
}

void CKavelFilePlayerAudioProcessor::completeRequests (juce::AudioBuffer<float>& buffer, int ps, int asked, bool dop)
{
    if (ps == kPlayStateStopRequested || ps == kPlayStatePauseRequested)
    {
        if (dop)
            silenceExtraChannels (buffer, true);
        else
            buffer.applyGainRamp (0, buffer.getNumSamples(), 1.0f, 0.0f);

        m_stoppedAtPosition = m_playPosition.load();

        // A stop returns to the start position; a paused track keeps its place
        // there, so that a stop from the pause does not move it.
        if (ps == kPlayStatePauseRequested)
            m_startPosition = m_playPosition.load();

        // A state written while the block ran (a Play pressed during the fade)
        // is newer than the request: it stays, and the next block carries it out.
        if ((int) getParam (kFpPlayState) == asked)
            setParam (kFpPlayState, ps == kPlayStateStopRequested ? kPlayStateStopped : kPlayStatePauseCompleted);
    }

    if (dop)
        silenceExtraChannels (buffer, true);
    else if (! buffer.hasBeenCleared())
        silenceExtraChannels (buffer, false);
}
