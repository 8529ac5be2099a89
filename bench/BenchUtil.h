// What the benchmark programs share: rounds of every benchmark run in a shuffled order, so that
// the two sides of a comparison alternate through the run and a busy machine slows both alike,
// and a console reporter that prints each pair's ratio as the median of its rounds' ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The arguments with the rounds added unless the command line chooses its own: Rounds
// repetitions of every benchmark, interleaved at random.
class TAlternatingArgs {
public:
    TAlternatingArgs(int argc, char** argv, int rounds = 9) {
        bool repetitions = false, interleaving = false;
        for (int i = 0; i < argc; ++i) {
            FArgs.push_back(argv[i]);
            repetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
            interleaving |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
        }
        if (!repetitions) FAdded.push_back("--benchmark_repetitions=" + std::to_string(rounds));
        if (!interleaving) FAdded.push_back("--benchmark_enable_random_interleaving=true");
        for (std::string& a : FAdded) FArgs.push_back(a.data());
        FArgs.push_back(nullptr);
        Argc = int(FArgs.size()) - 1;
        Argv = FArgs.data();
    }
    int Argc;
    char** Argv;

private:
    std::vector<std::string> FAdded;
    std::vector<char*> FArgs;
};

// Runs the benchmarks of each size on its own (those whose argument is Size), unless the command
// line names its own: the sides of a pair alternate within a size, and a fixture that costs much
// to make is made once per size.
template <class TReporter>
void RunBySize(TReporter& reporter, const std::vector<int>& sizes) {
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (!filter.empty() && filter != "." && filter != "all") {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        return;
    }
    for (int n : sizes) benchmark::RunSpecifiedBenchmarks(&reporter, "/" + std::to_string(n) + "(/|$)");
}

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    struct TRound {
        double Real, Cpu;
    };
    // The rounds of each benchmark ("BM_Name" or "BM_Name/arg") by repetition.
    std::map<std::string, std::vector<TRound>> Rounds;

    static std::string NameOf(const Run& r) {
        const auto& n = r.run_name;
        return n.args.empty() ? n.function_name : n.function_name + "/" + n.args;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
                auto& v = Rounds[NameOf(r)];
                const size_t k = r.repetition_index < 0 ? 0 : size_t(r.repetition_index);
                if (v.size() <= k) v.resize(k + 1, {0, 0});
                v[k] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
            }
            // One line per benchmark: its median and spread when it ran in rounds.
            const bool rounds = r.repetitions > 1;
            if (!rounds || r.error_occurred ||
                (r.run_type == Run::RT_Aggregate &&
                 (r.aggregate_name == "median" || r.aggregate_name == "cv")))
                shown.push_back(r);
        }
        ConsoleReporter::ReportRuns(shown);
    }

    // Prints "label: a / b = ratio" in real and CPU time, the median of the ratios of rounds
    // of the same number, with the lowest and highest; nothing when either did not run.
    void PrintRatio(const char* label, const std::string& a, const std::string& b) const {
        const auto x = Rounds.find(a), y = Rounds.find(b);
        if (x == Rounds.end() || y == Rounds.end()) return;
        std::vector<double> real, cpu;
        for (size_t k = 0; k < std::min(x->second.size(), y->second.size()); ++k) {
            const TRound &p = x->second[k], &q = y->second[k];
            if (p.Real > 0 && q.Real > 0) real.push_back(p.Real / q.Real);
            if (p.Cpu > 0 && q.Cpu > 0) cpu.push_back(p.Cpu / q.Cpu);
        }
        if (real.empty()) return;
        std::printf("%s: %s / %s = %.3f (real time, %zu rounds %.3f..%.3f)", label, a.c_str(),
                    b.c_str(), Median(real), real.size(), Min(real), Max(real));
        if (!cpu.empty()) std::printf(", %.3f (CPU time)", Median(cpu));
        std::printf("\n");
    }

private:
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    static double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
    static double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
};
