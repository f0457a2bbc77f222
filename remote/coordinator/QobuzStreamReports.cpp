// Pairs the Qobuz start and end reports by watching the player.
#include "remote/coordinator/QobuzStreamReports.h"

#include "app/KavelConstants.h"
#include "engine/CKavelFilePlayerAudioProcessor.h"
#include "remote/coordinator/ProcessorParams.h"
#include "remote/coordinator/QobuzItems.h"

#include <cmath>

namespace
{
// How often the player is looked at: a track that sounds shorter than this
// may pass unreported, which no real track does.
constexpr int kLookIntervalMs = 50;
} // namespace

QobuzStreamReports::QobuzStreamReports (PlayerSource player, Senders senders)
    : juce::Thread ("Qobuz reports"), m_player (std::move (player)), m_senders (std::move (senders))
{
    startThread();
}

QobuzStreamReports::~QobuzStreamReports()
{
    signalThreadShouldExit();
    notify();
    // The thread sends the last end before it leaves; the sender's own
    // time-outs bound that wait.
    waitForThreadToExit (-1);
}

void QobuzStreamReports::wake()
{
    notify();
}

void QobuzStreamReports::run()
{
    while (! threadShouldExit())
    {
        look();
        wait (kLookIntervalMs);
    }

    // The quit: a track still sounding has ended.
    finish();
}

void QobuzStreamReports::look()
{
    auto* player = m_player ? m_player() : nullptr;

    if (player == nullptr)
    {
        finish();
        return;
    }

    const auto state = readIntParam (player, kFpPlayState);
    // Only what the player publishes for other threads is read here: the
    // playback status reads the track's rate, which the loader writes while it
    // refreshes the track's address.
    const auto index = readIntParam (player, kFpCurrentFile);
    const auto deviceRate = player->getDeviceRate();
    const auto position = deviceRate > 0.0 ? (double) (juce::int64) readParam (player, kFpSamplePosition) / deviceRate : 0.0;
    const auto view = player->getQueueView();
    CTrack::Ptr track = view != nullptr && juce::isPositiveAndBelow (index, view->size())
                            ? view->tracks[(size_t) index]
                            : nullptr;
    // A paused track is still the one sounding; a stop or a stop request ends it.
    const bool sounding = state == kPlayStatePlaying || state == kPlayStatePauseRequested || state == kPlayStatePauseCompleted;
    int trackId = 0;
    const bool qobuz = sounding && track != nullptr && track->m_libraryLocation == kSourceQobuz
                       && qobuzIdOf (track->getTidalId(), trackId);

    if (m_sounding.has_value() && (! qobuz || m_sounding->track != track))
        finish();

    if (! qobuz)
        return;

    if (! m_sounding.has_value())
    {
        // Made whole, not emplaced: clang judges the member's default
        // construction where the class declares it, before its initialisers.
        m_sounding = Sounding { track, trackId, 0, false, 0.0 };
    }

    // The start waits until the track has opened: only then is its address
    // fetched, and with it the format the service chose to deliver.
    if (! m_sounding->started && track->m_opened.load())
    {
        const auto delivered = track->getStreamingQuality();
        m_sounding->formatId = delivered.isNotEmpty() ? qobuzFormatIdForQuality (delivered) : getQobuzFormatId();
        m_sounding->started = true;

        if (m_senders.start)
            m_senders.start (m_sounding->trackId, m_sounding->formatId);
    }

    if (m_sounding->started)
        m_sounding->seconds = juce::jmax (m_sounding->seconds, position);
}

void QobuzStreamReports::finish()
{
    if (! m_sounding.has_value())
        return;

    const auto ended = *m_sounding;
    m_sounding.reset();

    // A track that never sounded was never reported as started.
    if (ended.started && m_senders.end)
        m_senders.end (ended.trackId, ended.formatId, (int) std::lround (ended.seconds));
}
