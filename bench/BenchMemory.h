// The process's resident memory and its peak, for the benchmarks' memory counters.
#pragma once

#include <fstream>
#include <string>

// A field of /proc/self/status in kilobytes; 0 when unknown.
inline long statusKilobytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string prefix = std::string (field) + ":";

    while (std::getline (status, line))
        if (line.rfind (prefix, 0) == 0)
            return std::stol (line.substr (prefix.size()));

    return 0;
}

// Resident set size in kilobytes, as the kernel reports it.
inline long residentKilobytes() { return statusKilobytes ("VmRSS"); }

// Kilobytes of the process's peak resident set since the last reset.
inline long peakResidentKb() { return statusKilobytes ("VmHWM"); }

inline void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}
