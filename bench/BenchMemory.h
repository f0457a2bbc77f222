// The process's resident memory, for the benchmarks' peak-memory counters.
#pragma once

#include <fstream>
#include <string>

// Resident set size in kilobytes, as the kernel reports it; 0 when unknown.
inline long residentKilobytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));

    return 0;
}
