// Playback-rate rules of the file player.
#include "engine/player/PlaybackRatePolicy.h"

#include "audio/tags/DSFHeader.h"
#include "engine/CTrack.h"

#include <cmath>

namespace
{
// Settles a track's playback rate in stages. choose first tries the DoP rate of a DSD source, then
// asks chooseByTable what the settings want and lets fitToDevice turn that into a rate the device
// offers. The device's rate list is the one piece of shared state, and an empty list means
// unknown. The accessors take the non-recursive lock themselves, so a method that holds it must
// not call another of them.
constexpr int kDsd64RateHz = 2822400;

// Multiples of 11025 form one family and everything else the other: 22050 and 88200 match, as do
// 32000 and 48000.
bool sameFamily (int a, double b)
{
    const auto family = [] (double r) { return std::fmod (r, 11025.0) == 0.0 ? 0 : 1; };
    return family ((double) a) == family (b);
}
} // namespace

void PlaybackRatePolicy::setDeviceRates (std::vector<double> rates)
{
    const std::lock_guard<std::mutex> lock (m_lock);
    m_deviceRates = std::move (rates);
}

std::vector<double> PlaybackRatePolicy::getDeviceRates() const
{
    const std::lock_guard<std::mutex> lock (m_lock);
    // Returns a copy, so callers can walk the rates without holding the lock.
    return m_deviceRates;
}

bool PlaybackRatePolicy::deviceOffersRate (int rate) const
{
    const std::lock_guard<std::mutex> lock (m_lock);

    // The comparison is exact, so a rate reported with a fraction never matches a whole one.
    for (auto r : m_deviceRates)
        if (r == (double) rate)
            return true;
    return false;
}

bool PlaybackRatePolicy::isDsdSource (const CTrack& track)
{
    const auto type = track.getFileType().toUpperCase();
    return type.contains ("DSD") || type.contains ("DSF") || track.getFile().endsWithIgnoreCase (".dsf");
}

int PlaybackRatePolicy::dsdRateOf (const CTrack& track)
{
    // The file says it best: once loaded, the track's own rate is what its
    // reader produced (DoP words or decimated PCM).
    if (const auto path = track.getFile(); path.endsWithIgnoreCase (".dsf") && juce::File::isAbsolutePath (path))
    {
        // Only the header is read; a file that is missing or shorter than that falls through to
        // the track's recorded rate.
        juce::FileInputStream in { juce::File (path) };
        char data[DSFHeader::headerSize] {};
        if (in.openedOk() && in.read (data, (int) sizeof (data)) == (int) sizeof (data))
        {
            const DSFHeader header (TagLib::ByteVector (data, (unsigned int) sizeof (data)));
            if (header.isValid() && header.samplingFrequency() >= (unsigned int) kDsd64RateHz)
                return (int) header.samplingFrequency();
        }
    }

    // A DSD64 file loaded as DoP has 176400 here, and times 32 that would give 5644800, twice the
    // true rate; hence the header comes first. A scanned 88200 gives the right 2822400.
    const int r = track.m_sampleRate;
    if (r >= kDsd64RateHz)
        return r;
    return r > 0 ? r * 32 : kDsd64RateHz;
}

int PlaybackRatePolicy::choose (const CTrack& track, const PlaybackRateSettings& settings) const
{
    // DoP words must reach the device untouched: at one-bit rate / 16, never converted.
    if (settings.dop && isDsdSource (track))
    {
        // 2822400 gives 176400 and 5644800 gives 352800. If the device lists rates without this
        // one, the table below decides instead.
        const int dopRate = dopRateOf (track);
        const auto rates = getDeviceRates();
        if (rates.empty() || deviceOffersRate (dopRate))
            return dopRate;
    }

    return fitToDevice (chooseByTable (track, settings), settings.deviceRate);
}

int PlaybackRatePolicy::chooseByTable (const CTrack& track, const PlaybackRateSettings& settings) const
{
    bool up = settings.upSampling;
    const int max = settings.deviceMaxRate;
    int r = track.m_sampleRate;

    // A 48000 track counts as 96000 from here on, unless pass-through keeps its rate and switches
    // up-sampling off.
    if (track.m_mqa)
    {
        if (! settings.passThrough)
            r = 2 * r;
        else
            up = false;
    }

    if (isDsdSource (track))
    {
        if (settings.dop)
        {
            if (max >= 704000)
                return (r == 704000 || r == 384000 || r == 176400) ? r : 768000;
            if (max >= 352800)
                return (r == 384000 || r == 176400) ? r : 352800;
            if (max >= 96000)
                return r == 192000 ? 192000 : (max >= 176400 ? 176400 : 88200);
            return 44100;
        }

        // Tested from the highest limit down: a limit of 192000 gives 176400. Below 96000 the
        // source goes on to the general rules.
        if (max >= 352800)
            return 352800;
        if (max >= 176400)
            return 176400;
        if (max >= 96000)
            return 88200;
    }

    // The closing 44100 is not checked against the list; fitToDevice replaces it if need be.
    const auto offered = [this] (int rate) { return deviceOffersRate (rate); };
    const auto chain48 = [&] { return offered (48000) ? 48000 : 44100; };
    const auto chain176 = [&] { return offered (176400) ? 176400 : offered (88200) ? 88200 : chain48(); };
    const auto chain192 = [&] { return offered (192000) ? 192000 : offered (96000) ? 96000 : chain48(); };

    // The chains can also lower a rate: 352800 becomes 176400 where that is offered.
    if (up)
    {
        if (r == 44100 || r == 88200 || r == 352800)
            return chain176();
        if (r == 48000 || r == 96000 || r == 384000)
            return chain192();

        switch (r)
        {
            case 192000: return chain192();
            case 176400: return chain176();
            case 32000:
            case 22050: return 44100;
            default: return r;
        }
    }

    // Without up-sampling the source rate stands; fitToDevice finds an offered
    // rate of its family where the device lacks it.
    return r;
}

int PlaybackRatePolicy::fitToDevice (int rate, double deviceRate) const
{
    const auto rates = getDeviceRates();
    if (rates.empty() || rate <= 0 || deviceOffersRate (rate))
        return rate;

    // With the device at 96000, a 22050 track gets 96000. An unknown rate of 0 is not in the list,
    // so the search goes on.
    if (rate <= kNoSwitchBelowRate && deviceOffersRate ((int) deviceRate))
        return (int) deviceRate;

    // Zero means none found. For 88200 with 44100, 48000 and 192000 offered, nothing of the family
    // lies above, so 44100 wins.
    int above = 0, below = 0;
    for (auto r : rates)
    {
        if (! sameFamily (rate, r))
            continue;
        if (r >= rate && (above == 0 || r < above))
            above = (int) r;
        if (r < rate && r > below)
            below = (int) r;
    }

    if (above != 0)
        return above;
    if (below != 0)
        return below;

    // Reached when the device has no rate of the family; on a tie the earlier entry stays.
    double nearest = rates.front();
    for (auto r : rates)
        if (std::abs (r - rate) < std::abs (nearest - rate))
            nearest = r;
    return (int) nearest;
}
