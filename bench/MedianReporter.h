// The report --benchmark_format asks for (console, json or csv), plus what the
// comparison tables printed after it need: per benchmark, the CPU time of one
// iteration (the machine may be shared, and every benchmark here runs on one
// thread) and its counters, from the median of repeated runs when there is
// one, else from its single run. The tables are written to summary(): beside
// the console report on standard output, or on standard error when standard
// output carries json or csv, which its readers take whole.
#pragma once

#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

// Standard output as the program found it, for a json or csv report: asked for
// on the command line, it takes standard output for itself before anything
// else is made (the core's objects made while the program loads write log lines
// to std::cout, which then go to standard error). Null for the console report.
inline std::ostream* machineReadableOutput()
{
    static std::ostream* const stream = []() -> std::ostream* {
        std::ifstream file ("/proc/self/cmdline", std::ios::binary);
        const std::string arguments ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        const auto at = arguments.find ("--benchmark_format=");
        if (at == std::string::npos || (at > 0 && arguments[at - 1] != '\0')
            || arguments.compare (at + 19, 7, "console") == 0)
            return nullptr;
        static __gnu_cxx::stdio_filebuf<char> original (::dup (STDOUT_FILENO), std::ios::out);
        static std::ostream out (&original);
        std::cout.rdbuf (std::cerr.rdbuf());
        return &out;
    }();
    return stream;
}

namespace
{
// Made while the benchmark's own file is loaded, before the core's objects.
[[maybe_unused]] std::ostream* const g_machineReadableOutput = machineReadableOutput();
} // namespace

// Where the closing tables go (see MedianReporter::summary): standard output
// until a reporter is made.
inline std::FILE*& benchSummary()
{
    static std::FILE* stream = stdout;
    return stream;
}

class MedianReporter : public benchmark::BenchmarkReporter
{
public:
    struct Result
    {
        double cpuSeconds = 0.0;
        double realSeconds = 0.0;   // wall time of one iteration, paused parts left out
        std::map<std::string, double> counters;
    };

    // Made after benchmark::Initialize, which reads the format flags. The
    // default reporter is the library's own (it keeps it), and is used only
    // through this one.
    MedianReporter() : m_display (benchmark::CreateDefaultDisplayReporter())
    {
        if (auto* out = machineReadableOutput())
            m_display->SetOutputStream (out);
        benchSummary() = summary();
    }

    bool ReportContext (const Context& context) override { return m_display->ReportContext (context); }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        m_display->ReportRuns (runs);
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
            result.realSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
            for (const auto& [name, counter] : run.counters)
                result.counters[name] = counter.value;
            isMedian = median;
        }
    }

    void Finalize() override
    {
        m_display->Finalize();
        m_display->GetOutputStream().flush();
        std::fflush (stdout);
    }

    // The first benchmark whose name starts with prefix, or null.
    const Result* find (const std::string& prefix) const
    {
        for (const auto& [name, entry] : results)
            if (name.rfind (prefix, 0) == 0)
                return &entry.first;
        return nullptr;
    }

    // Where the closing tables go.
    std::FILE* summary() const { return dynamic_cast<benchmark::ConsoleReporter*> (m_display) != nullptr ? stdout : stderr; }

private:
    benchmark::BenchmarkReporter* m_display;
    std::map<std::string, std::pair<Result, bool>> results;   // result, is a median
};
