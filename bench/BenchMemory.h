// The process's resident memory and its peak, and the allocator's blocks in use,
// for the benchmarks' memory counters.
#pragma once

#include <malloc.h>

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

// Kilobytes the allocator has handed out and not been given back (small blocks
// and mapped ones): what the program holds, apart from how scattered it lies.
inline long heapInUseKilobytes()
{
    const auto info = ::mallinfo2();
    return (long) ((info.uordblks + info.hblkhd) / 1024);
}
