// The console report, plus what the comparison tables printed after it need:
// per benchmark, the CPU time of one iteration (the machine may be shared, and
// every benchmark here runs on one thread) and its counters, from the median
// of repeated runs when there is one, else from its single run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter
{
public:
    struct Result
    {
        double cpuSeconds = 0.0;
        std::map<std::string, double> counters;
    };

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && ! median)
                continue;

            // Runs of one function with other arguments are kept apart ("BM_X/1").
            const auto& name = run.run_name;
            auto& [result, isMedian] = results[name.function_name + (name.args.empty() ? "" : "/" + name.args)];
            if (isMedian && ! median)
                continue;

            result.cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
            for (const auto& [name, counter] : run.counters)
                result.counters[name] = counter.value;
            isMedian = median;
        }
    }

    // The first benchmark whose name starts with prefix, or null.
    const Result* find (const std::string& prefix) const
    {
        for (const auto& [name, entry] : results)
            if (name.rfind (prefix, 0) == 0)
                return &entry.first;
        return nullptr;
    }

private:
    std::map<std::string, std::pair<Result, bool>> results;   // result, is a median
};
