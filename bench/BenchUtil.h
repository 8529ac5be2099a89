// What the benchmark programs share: a console reporter that keeps each benchmark's time
// (the median when it is repeated) so that a program can print its ratios after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Real and CPU time per iteration by benchmark function name.
    std::map<std::string, std::pair<double, double>> Times;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string& name = r.run_name.function_name;
            const std::pair<double, double> t{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !Times.count(name))
                Times[name] = t;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") Times[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "label: a / b = ratio" in real and CPU time; nothing when either did not run.
    void PrintRatio(const char* label, const std::string& a, const std::string& b) const {
        const auto x = Times.find(a), y = Times.find(b);
        if (x == Times.end() || y == Times.end()) return;
        std::printf("%s: %s / %s = %.3f (real time), %.3f (CPU time)\n", label, a.c_str(),
                    b.c_str(), x->second.first / y->second.first,
                    x->second.second / y->second.second);
    }
};
