// Saving and reading a large tale against bzip2 alone on the same body: the tale format should
// cost little beyond the compression itself.
#include "BZip2.h"
#include "BmpFile.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "xTale.h"

#include <QApplication>
#include "BenchUtil.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <unistd.h>

namespace {
struct Fixture {
    std::string root = "/tmp/vimbra-bench-" + std::to_string(getpid()) + "/";
    TFolderGlobals folders{root, root, root + "VimbraTale/"};
    std::string file;
    std::unique_ptr<TxTale> tale;
    std::vector<uint8_t> body;   // the decompressed body of the saved tale
    std::vector<uint8_t> packed; // and its bzip2 form

    Fixture() {
        file = root + "big.tale";
        tale = std::make_unique<TxTale>();
        // Smooth pictures with some detail, as drawn pictures are.
        for (int b = 0; b < 10; ++b) {
            TBitmap32 bg(640, 480);
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) {
                    const int v = int(127 + 120 * std::sin((x + b * 37) / 40.0) * std::cos(y / 30.0));
                    bg.SetPixel(x, y, Color32(uint8_t(v), uint8_t((x * 255) / 640),
                                              uint8_t((y * 255) / 480 + b)));
                }
            SaveBmp32ToFile(bg, TempFolder + "bg" + std::to_string(b) + ".bmp");
        }
        for (int f = 0; f < 40; ++f) {
            TBitmap32 fig(150 + f, 140 + f);
            const double cx = fig.Width() / 2.0, cy = fig.Height() / 2.0;
            for (int y = 0; y < fig.Height(); ++y)
                for (int x = 0; x < fig.Width(); ++x) {
                    const double d = std::hypot(x - cx, y - cy) / cx;
                    const uint8_t a = d < 0.9 ? 255 : d < 1.0 ? uint8_t((1.0 - d) * 2550) : 0;
                    fig.SetPixel(x, y, Color32(uint8_t(f * 6), uint8_t(x), uint8_t(y), a));
                }
            SaveBmp32ToFile(fig, TempFolder + "fig" + std::to_string(f) + ".bmp");
        }
        for (int p = 0; p < 30; ++p) {
            TPageRec* page = p == 0 ? tale->FPages->Get(0) : tale->FPages->Add(p + 1);
            page->BackFile = "bg" + std::to_string(p % 10);
            page->BackWord = "word";
            for (int k = 0; k < 4; ++k) {
                TFigure fig;
                fig.FId = p * 4 + k + 1;
                fig.FFile = "fig" + std::to_string((p * 4 + k) % 40);
                fig.FX = 100 + k * 100;
                fig.FY = 240;
                fig.FScale = 1.2;
                fig.SaveToStream(page->Content);
                if (page->FigureFiles.IndexOf(fig.FFile) < 0) page->FigureFiles.Add(fig.FFile);
            }
            WriteTagStr(page->Content, "!TEXT", "Once upon a time there was a page.");
        }
        MaxFigureId = 120;
        tale->SaveToFile(file);
        TMemoryStream m;
        m.LoadFromFile(file);
        int32_t n;
        std::memcpy(&n, m.Memory() + 73, 4);
        const size_t start = 77 + size_t(n);
        packed.assign(m.Memory() + start, m.Memory() + m.Size());
        TMemoryStream out;
        BZ2Decompress(packed.data(), packed.size(), out, MaxTaleBodySize);
        body.assign(out.Memory(), out.Memory() + out.Size());
    }
    ~Fixture() {
        tale.reset();
        std::system(("rm -rf '" + root + "'").c_str());
    }
};

Fixture* F = nullptr;

void BM_SaveToFile(benchmark::State& state) {
    for (auto _ : state) F->tale->SaveToFile(F->file);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(F->body.size()));
}

void BM_Bzip2Compress(benchmark::State& state) {
    for (auto _ : state) {
        TMemoryStream out;
        BZ2Compress(F->body.data(), F->body.size(), out, 9);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(F->body.size()));
}

void BM_LoadFromFile(benchmark::State& state) {
    for (auto _ : state) {
        if (!F->tale->LoadFromFile(F->file)) state.SkipWithError("tale not read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(F->body.size()));
}

void BM_Bzip2Decompress(benchmark::State& state) {
    for (auto _ : state) {
        TMemoryStream out;
        BZ2Decompress(F->packed.data(), F->packed.size(), out, MaxTaleBodySize);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(F->body.size()));
}

BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Bzip2Compress)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Bzip2Decompress)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    F = &fixture;
    std::printf("tale body: %zu bytes, compressed %zu bytes\n", fixture.body.size(),
                fixture.packed.size());
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("saving", "BM_SaveToFile", "BM_Bzip2Compress");
    reporter.PrintRatio("reading", "BM_LoadFromFile", "BM_Bzip2Decompress");
    benchmark::Shutdown();
    return 0;
}
