// The rate each track is converted to while it loads: the up-sampling, DoP and
// pass-through rules over the rates the output device offers.
#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

class CTrack;

// Desired rates at or below this never switch the device.
constexpr int kNoSwitchBelowRate = 30000;

// What the rules read of the player's settings.
struct PlaybackRateSettings
{
    bool upSampling = false;
    bool dop = false;
    bool passThrough = false;
    int deviceMaxRate = 96000;
    double deviceRate = 0.0; // what the device runs at now; 0 unknown
};

// Threads: the device rates are replaced by the hand-over (any thread); every
// other call runs on any thread.
class PlaybackRatePolicy
{
public:
    void setDeviceRates (std::vector<double> rates);
    std::vector<double> getDeviceRates() const;
    bool deviceOffersRate (int rate) const;

    // The playback rate of a track: the rules of the settings, then, when the
    // device's rates are known, a rate it offers (see fitToDevice). -1 without a
    // track.
    int choose (const CTrack& track, const PlaybackRateSettings& settings) const;

    // A rate the device offers for `rate`: the rate itself when offered; for a
    // rate at or below kNoSwitchBelowRate the rate the device runs at (so such
    // a track is converted and never switches the device); otherwise the
    // lowest offered rate of the same family (44.1 kHz or 48 kHz multiples) at
    // or above it, else the highest of that family below it, else the offered
    // rate nearest to it. Unchanged when the device's rates are unknown.
    int fitToDevice (int rate, double deviceRate) const;

    // DSD sources: the file type says so ("DSD", "DSF") or the file is a ".dsf".
    static bool isDsdSource (const CTrack& track);
    // The one-bit rate of a DSD source: its recorded rate when that is a DSD rate,
    // else the rate the folder scanner records for it (one bit rate / 32) times 32.
    static int dsdRateOf (const CTrack& track);
    // DSD over PCM carries 16 one-bit samples per word and channel.
    static int dopRateOf (const CTrack& track) { return dsdRateOf (track) / 16; }

private:
    int chooseByTable (const CTrack& track, const PlaybackRateSettings& settings) const;

    mutable std::mutex m_lock;
    std::vector<double> m_deviceRates;
};
