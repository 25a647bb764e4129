#pragma once

// A console reporter that also remembers each benchmark's real and CPU time per iteration and,
// at the end, prints every figure next to its baseline with the ratios between them. On a shared
// machine the CPU-time ratio is the steadier of the two.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    // Pairs of (measured, baseline) benchmark names.
    explicit TRatioReporter(std::initializer_list<std::pair<std::string, std::string>> APairs)
        : ConsoleReporter(OO_None), FPairs(APairs)
    {}

    void ReportRuns(const std::vector<Run>& AReports) override
    {
        // With repetitions the median stands for the benchmark, otherwise its one run.
        for (const Run& run : AReports) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const std::string& name = run.run_name.function_name;
            if (median || (run.run_type == Run::RT_Iteration && !FMedians.count(name))) {
                FTimes[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), run.time_unit};
                if (median)
                    FMedians.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(AReports);
    }

    void PrintRatios() const
    {
        std::printf("\n%-30s %12s %12s   %-24s %12s %12s   %10s %10s\n", "measured", "real", "cpu",
                    "baseline", "real", "cpu", "real ratio", "cpu ratio");
        for (const auto& [measured, baseline] : FPairs) {
            const auto m = FTimes.find(measured);
            const auto b = FTimes.find(baseline);
            if (m == FTimes.end() || b == FTimes.end())
                continue;
            const TTime& mt = m->second;
            const TTime& bt = b->second;
            std::printf("%-30s %9.3f ms %9.3f ms   %-24s %9.3f ms %9.3f ms   %9.2fx %9.2fx\n",
                        measured.c_str(), Ms(mt.Real, mt), Ms(mt.Cpu, mt), baseline.c_str(),
                        Ms(bt.Real, bt), Ms(bt.Cpu, bt), mt.Real / bt.Real * Scale(mt, bt),
                        mt.Cpu / bt.Cpu * Scale(mt, bt));
        }
    }

private:
    struct TTime
    {
        double Real;
        double Cpu;
        benchmark::TimeUnit Unit;
    };

    static double Ms(double AValue, const TTime& ATime)
    {
        return AValue / benchmark::GetTimeUnitMultiplier(ATime.Unit) * 1e3;
    }
    // Turns a ratio of values in two units into a ratio of times.
    static double Scale(const TTime& AMeasured, const TTime& ABaseline)
    {
        return benchmark::GetTimeUnitMultiplier(ABaseline.Unit) /
               benchmark::GetTimeUnitMultiplier(AMeasured.Unit);
    }

    std::vector<std::pair<std::string, std::string>> FPairs;
    std::map<std::string, TTime> FTimes;
    std::set<std::string> FMedians;
};
