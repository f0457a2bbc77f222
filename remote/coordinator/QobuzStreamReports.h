// The Qobuz streaming reports of what the player plays: one start when a Qobuz
// track begins to sound (with the format the service delivered for it) and one
// end when it stops sounding, however that comes (its end, a skip, a stop, a
// new list, the quit).
#pragma once

#include "engine/CTrack.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

class CKavelFilePlayerAudioProcessor;

// Threads: its own thread watches the player and sends the reports (they
// block on the service); wake and the destructor on any other thread. The
// destructor sends the end of a track still sounding, bounded by the
// service's time-outs.
class QobuzStreamReports final : private juce::Thread
{
public:
    using PlayerSource = std::function<CKavelFilePlayerAudioProcessor*()>;
    // The report senders are given so that tests can record them.
    struct Senders
    {
        std::function<void (int trackId, int formatId)> start;
        std::function<void (int trackId, int formatId, int seconds)> end;
    };

    QobuzStreamReports (PlayerSource player, Senders senders);
    ~QobuzStreamReports() override;

    // Looks at the player now instead of at the next tick.
    void wake();

private:
    struct Sounding
    {
        CTrack::Ptr track;
        int trackId = 0;
        int formatId = 0;
        bool started = false;
        double seconds = 0.0;
    };

    void run() override;
    void look();
    void finish();

    PlayerSource m_player;
    Senders m_senders;
    std::optional<Sounding> m_sounding;
};
