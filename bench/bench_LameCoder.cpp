// Encoding 60 s of 44.1 kHz mono: TLameCoder (WAV file to MP3 file, with its progress events
// and message pumping) against libmp3lame called directly in a plain loop on the same
// samples. The two sides alternate, one run each, and the medians are compared.
#include "LameCoder.h"
#include "System.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace lame {
#include <lame.h>
}

namespace {

constexpr int Rate = 44100;
constexpr int Seconds = 60;

std::vector<int16_t>& Samples() {
    // A tone with a slow sweep and some noise, so the encoder has real work.
    static std::vector<int16_t> s = [] {
        std::vector<int16_t> v(size_t(Rate) * Seconds);
        // The generator state wraps modulo 2^32 through uint32_t arithmetic, so each call of the
        // lambda yields the same noise sequence and both sides encode identical samples.
        uint32_t noise = 1;
        for (size_t i = 0; i < v.size(); ++i) {
            const double t = double(i) / Rate;
            noise = noise * 1664525 + 1013904223;
            // The phase is 2π(300t + 20t²), so the frequency climbs from 300 Hz at t = 0 to 2700
            // Hz at t = 60. noise >> 20 keeps 12 bits (0..4095), shifted to -2048..2047, so the
            // peak of 9000 + 2047 stays inside int16_t.
            v[i] = int16_t(9000 * std::sin(2 * std::numbers::pi * (300 + 20 * t) * t) +
                           int(noise >> 20) - 2048);
        }
        return v;
    }();
    return s;
}

// Emits the low n bytes of v, least significant first; for example, Le(16, 4) gives the bytes 16,
// 0, 0, 0.
std::string Le(uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char(v >> (8 * i) & 0xFF);
    return s;
}

const std::string& WavFile() {
    static const std::string name = [] {
        const std::string file = GetTempFolder() + "bench_lame.wav";
        const std::vector<int16_t>& s = Samples();
        // 2,646,000 samples of 2 bytes each give 5,292,000 data bytes.
        const uint32_t data = uint32_t(s.size() * 2);
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk (8 +
        // 16) and the data header (8), which is 36 plus the samples. The fmt fields are PCM (1),
        // one channel, 44100 Hz, 88200 bytes per second, 2-byte blocks and 16 bits.
        f << "RIFF" << Le(data + 36, 4) << "WAVEfmt " << Le(16, 4) << Le(1, 2) << Le(1, 2)
          << Le(Rate, 4) << Le(Rate * 2, 4) << Le(2, 2) << Le(16, 2) << "data" << Le(data, 4);
        f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(data));
        return file;
    }();
    return name;
}

void BM_TLameCoder(benchmark::State& state) {
    const std::string wav = WavFile();
    for (auto _ : state) {
        // A new coder in every iteration, so its setup falls inside the timed run, as lame_init
        // does on the direct side.
        TLameCoder coder;
        coder.SampleRate = Rate;
        coder.Bitrate = 96;
        coder.MaxBitrate = 192;
        coder.SetMode(MONO);
        int progress = 0;
        coder.OnProgress = [&](TLameCoder*, uint16_t p) { progress = p; };
        coder.SetInputFiles({wav});
        coder.Encode();
        benchmark::DoNotOptimize(progress);
    }
}

void BM_LameDirect(benchmark::State& state) {
    const std::vector<int16_t>& s = Samples();
    const std::string out = GetTempFolder() + "bench_direct.mp3";
    for (auto _ : state) {
        lame::lame_global_flags* gf = lame::lame_init();
        lame::lame_set_in_samplerate(gf, Rate);
        lame::lame_set_num_channels(gf, 1);
        lame::lame_set_mode(gf, lame::MONO);
        lame::lame_set_brate(gf, 96);
        lame::lame_set_quality(gf, 5);
        lame::lame_set_error_protection(gf, 1);
        lame::lame_set_bWriteVbrTag(gf, 0);
        lame::lame_init_params(gf);
        std::FILE* f = std::fopen(out.c_str(), "wb");
        // 1152 * 5 / 4 + 7200 = 8640 bytes for each call's output.
        std::vector<unsigned char> buf(1152 * 5 / 4 + 7200);
        // Blocks of 1152 samples: 2296 full ones, then a last block of 2,646,000 - 2,644,992 =
        // 1008.
        for (size_t i = 0; i < s.size(); i += 1152) {
            const int n = int(std::min<size_t>(1152, s.size() - i));
            const int bytes =
                lame::lame_encode_buffer(gf, &s[i], &s[i], n, buf.data(), int(buf.size()));
            // A negative result is an error code; clamping it to 0 writes nothing for that block.
            std::fwrite(buf.data(), 1, size_t(std::max(bytes, 0)), f);
        }
        // Writes out the frames still held in the encoder after the last block.
        const int bytes = lame::lame_encode_flush(gf, buf.data(), int(buf.size()));
        std::fwrite(buf.data(), 1, size_t(std::max(bytes, 0)), f);
        std::fclose(f);
        lame::lame_close(gf);
    }
}

// Keeps every run's time by side.
class TSideReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, std::vector<std::pair<double, double>>> Times;
    // Only iteration runs are kept, so aggregate rows are skipped. The runs are appended in the
    // order they ran, and they still go on to the console.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                Times[r.run_name.function_name].push_back(
                    {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()});
        ConsoleReporter::ReportRuns(runs);
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // For an even count it takes the mean of the two middle values, e.g. {1, 3, 5, 7} gives 4.
        // It is only called with non-empty vectors.
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    // The median of the ratios of the runs of the same round (A and B ran one after the other).
    void PrintRatio(const std::string& a, const std::string& b) {
        const auto& x = Times[a];
        const auto& y = Times[b];
        std::vector<double> real, cpu;
        // Pairs the i-th run of each side, which ran in the same round. Unmatched runs on the
        // longer side are dropped, and zero denominators are skipped.
        for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            if (y[i].first > 0) real.push_back(x[i].first / y[i].first);
            if (y[i].second > 0) cpu.push_back(x[i].second / y[i].second);
        }
        if (real.empty() || cpu.empty()) return;
        std::printf("%s / %s = %.3f (real time), %.3f (CPU time), medians of the ratios of %zu "
                    "rounds\n",
                    a.c_str(), b.c_str(), Median(real), Median(cpu), real.size());
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Writes the WAV before any run, so no timed iteration includes creating it.
    WavFile();
    // The sides alternate: A B A B ..., so load on the machine falls on both alike.
    for (int i = 0; i < 9; ++i) {
        benchmark::RegisterBenchmark("BM_TLameCoder", BM_TLameCoder)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_LameDirect", BM_LameDirect)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    TSideReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_TLameCoder", "BM_LameDirect");
    benchmark::Shutdown();
    return 0;
}
