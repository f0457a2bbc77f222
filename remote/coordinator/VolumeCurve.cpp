// The remote volume curve and its inverse.
#include "remote/coordinator/VolumeCurve.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kGainRangeDb = 144.0;
} // namespace

double gainForVolume (double x)
{
    if (x <= 0.0)
        return x * kGainRangeDb - kGainRangeDb;

    return kGainRangeDb * std::pow (x, 0.25) - kGainRangeDb;
}

double volumeForGain (double gainDb)
{
    // std::clamp would let NaN through, and the cast to int in volumeLevelForGain would then be
    // undefined.
    if (std::isnan (gainDb))
        return 0.0;

    const auto g = std::clamp (gainDb, -kGainRangeDb, 0.0);
    return std::pow ((g + kGainRangeDb) / kGainRangeDb, 4.0);
}

int volumeLevelForGain (double gainDb)
{
    // The cast drops the fraction, so adding a half rounds: -72 dB gives 0.0625, then 6.75, then
    // 6.
    return std::min (100, (int) (volumeForGain (gainDb) * 100.0 + 0.5));
}

double gainForVolumeLevel (int volume)
{
    return gainForVolume (std::clamp (volume, 0, 100) * 0.01);
}
