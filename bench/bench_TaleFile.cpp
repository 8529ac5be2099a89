// Saving and reading tales of 10, 30 and 100 pages, each page with pictures of its own,
// against libbz2 alone on the same body: decompressing into a buffer made beforehand, and
// compressing into one and writing the file, synced to the disk as the tale's save is. The
// tale format should cost little beyond the compression itself.
#include "BmpFile.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "xTale.h"

#include <QApplication>
#include "BenchUtil.h"

#include <bzlib.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace {
const int PageCounts[] = {10, 30, 100};

// The body of a saved tale file, decompressed, and its bzip2 form.
void ReadBody(const std::string& file, std::vector<uint8_t>& packed, std::vector<uint8_t>& body) {
    TMemoryStream m;
    m.LoadFromFile(file);
    int32_t n;
    std::memcpy(&n, m.Memory() + 73, 4);
    const size_t start = 77 + size_t(n);
    packed.assign(m.Memory() + start, m.Memory() + m.Size());
    body.resize(size_t(MaxTaleBodySize));
    unsigned size = unsigned(body.size());
    if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(body.data()), &size,
                                   reinterpret_cast<char*>(packed.data()), unsigned(packed.size()),
                                   0, 0) != BZ_OK)
        size = 0;
    body.resize(size);
}

struct Fixture {
    std::string root = "/tmp/vimbra-bench-" + std::to_string(getpid()) + "/";
    TFolderGlobals folders{root, root, root + "VimbraTale/"};
    std::string file, resaved;
    std::unique_ptr<TxTale> tale;
    std::vector<uint8_t> body, packed;
    bool sameAfterLoad = false; // saving the tale as read carries the same body

    explicit Fixture(int pages) {
        file = root + "big.tale";
        resaved = root + "again.tale";
        tale = std::make_unique<TxTale>();
        // Smooth pictures with some detail, as drawn pictures are: ten backgrounds shared by
        // the pages and two figures of every page's own.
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
        for (int f = 0; f < 2 * pages; ++f) {
            TBitmap32 fig(120 + f % 40, 110 + f % 30);
            const double cx = fig.Width() / 2.0, cy = fig.Height() / 2.0;
            for (int y = 0; y < fig.Height(); ++y)
                for (int x = 0; x < fig.Width(); ++x) {
                    const double d = std::hypot(x - cx, y - cy) / cx;
                    const uint8_t a = d < 0.9 ? 255 : d < 1.0 ? uint8_t((1.0 - d) * 2550) : 0;
                    fig.SetPixel(x, y, Color32(uint8_t(f * 6), uint8_t(x), uint8_t(y), a));
                }
            SaveBmp32ToFile(fig, TempFolder + "fig" + std::to_string(f) + ".bmp");
        }
        for (int p = 0; p < pages; ++p) {
            TPageRec* page = p == 0 ? tale->FPages->Get(0) : tale->FPages->Add(p + 1);
            page->BackFile = "bg" + std::to_string(p % 10);
            page->BackWord = "word";
            for (int k = 0; k < 4; ++k) {
                TFigure fig;
                fig.FId = p * 4 + k + 1;
                fig.FFile = "fig" + std::to_string(2 * p + k % 2);
                fig.FX = 100 + k * 100;
                fig.FY = 240;
                fig.FScale = 1.2;
                fig.SaveToStream(page->Content);
                if (page->FigureFiles.IndexOf(fig.FFile) < 0) page->FigureFiles.Add(fig.FFile);
            }
            WriteTagStr(page->Content, "!TEXT", "Once upon a time there was a page.");
        }
        MaxFigureId = 4 * pages;
        tale->SaveToFile(file);
        ReadBody(file, packed, body);
        // The benchmarks read the tale and save what they read, in either order.
        std::vector<uint8_t> p2, b2;
        if (tale->LoadFromFile(file)) {
            tale->SaveToFile(resaved);
            ReadBody(resaved, p2, b2);
        }
        sameAfterLoad = b2 == body;
        if (!sameAfterLoad)
            std::printf("%d pages: the tale saved after reading it has a body of %zu bytes, not "
                        "%zu\n",
                        pages, b2.size(), body.size());
    }
    ~Fixture() {
        tale.reset();
        std::system(("rm -rf '" + root + "'").c_str());
    }
};

// One tale at a time: the figure library and the work folder are the program's own.
Fixture& Tale(int pages) {
    static std::unique_ptr<Fixture> f;
    static int count = 0;
    if (!f || count != pages) {
        f.reset();
        f = std::make_unique<Fixture>(pages);
        count = pages;
    }
    return *f;
}

void BM_SaveToFile(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    for (auto _ : state) f.tale->SaveToFile(f.resaved);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.body.size()));
}

void BM_Bzip2Compress(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    std::vector<char> out(f.body.size() + f.body.size() / 100 + 601);
    for (auto _ : state) {
        unsigned size = unsigned(out.size());
        BZ2_bzBuffToBuffCompress(out.data(), &size,
                                 reinterpret_cast<char*>(const_cast<uint8_t*>(f.body.data())),
                                 unsigned(f.body.size()), 9, 0, 0);
        const int fd = ::open(f.resaved.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, out.data(), size) != ssize_t(size) || ::fsync(fd) != 0)
            state.SkipWithError("file not written");
        if (fd >= 0) ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.body.size()));
}

void BM_LoadFromFile(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    for (auto _ : state) {
        if (!f.tale->LoadFromFile(f.file)) state.SkipWithError("tale not read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.body.size()));
}

void BM_Bzip2Decompress(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    std::vector<char> out(f.body.size());
    for (auto _ : state) {
        unsigned size = unsigned(out.size());
        if (BZ2_bzBuffToBuffDecompress(out.data(), &size,
                                       reinterpret_cast<char*>(f.packed.data()),
                                       unsigned(f.packed.size()), 0, 0) != BZ_OK)
            state.SkipWithError("not decompressed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.body.size()));
}

// Resident memory in kB: "VmRSS" now, "VmHWM" its peak since the last reset.
int64_t MemoryKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field) + 1);
    return 0;
}

// The memory a read needs above what the program held before it, as a multiple of the body:
// at its peak, and what stays (the tale's pictures).
void BM_LoadPeakMemory(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    double peak = 0, kept = 0;
    for (auto _ : state) {
        f.tale->Clear();
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const int64_t before = MemoryKb("VmRSS:");
        if (!f.tale->LoadFromFile(f.file)) state.SkipWithError("tale not read");
        peak = double(MemoryKb("VmHWM:") - before) * 1024 / double(f.body.size());
        kept = double(MemoryKb("VmRSS:") - before) * 1024 / double(f.body.size());
    }
    state.counters["peak/body"] = peak;
    state.counters["kept/body"] = kept;
}

void Counts(benchmark::internal::Benchmark* b) {
    for (int n : PageCounts) b->Arg(n);
    // Process CPU time: the save compresses on threads of its own.
    b->Unit(benchmark::kMillisecond)->MinTime(0.5)->MeasureProcessCPUTime();
}
BENCHMARK(BM_SaveToFile)->Apply(Counts);
BENCHMARK(BM_Bzip2Compress)->Apply(Counts);
BENCHMARK(BM_LoadFromFile)->Apply(Counts);
BENCHMARK(BM_Bzip2Decompress)->Apply(Counts);
BENCHMARK(BM_LoadPeakMemory)->Arg(10)->Arg(30)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TAlternatingArgs args(argc, argv, 5);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    RunBySize(reporter, {std::begin(PageCounts), std::end(PageCounts)});
    for (int n : PageCounts) {
        const std::string a = "/" + std::to_string(n), pages = std::to_string(n) + " pages";
        reporter.PrintRatio(("saving, " + pages).c_str(), "BM_SaveToFile" + a, "BM_Bzip2Compress" + a);
        reporter.PrintRatio(("reading, " + pages).c_str(), "BM_LoadFromFile" + a,
                            "BM_Bzip2Decompress" + a);
    }
    benchmark::Shutdown();
    return 0;
}
