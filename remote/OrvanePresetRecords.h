// Processor presets as the remote clients see them: whole equaliser presets and
// the name and id of the other processors' presets.
#pragma once

#include <string>
#include <vector>

struct EqualizerBandParams
{
    double order = 0.0;
    double fband = 0.0;
    double bband = 0.0;
    double qband = 0.0;
    int filter = 0;
};

struct EqualizerPresetParams
{
    std::string name;                              // UTF-8
    int id = 0;
    std::vector<EqualizerBandParams> paramset;     // in band order
};

struct PresetInfo
{
    std::string name;                              // UTF-8
    int id = 0;
};

// An entry of the WK processor's preset list; the server reads its name and id.
using WKPresetEntry = PresetInfo;
