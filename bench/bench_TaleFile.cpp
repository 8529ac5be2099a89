// Saving and reading tales of 10, 30 and 100 pages, each page with pictures of its own (smooth,
// noisy, or with flat areas: the second argument), against
// the same body given to libbz2 alone (decompressed into fresh memory; compressed, written and
// synced as the tale's save is) and to lbzip2 with as many threads as the tale's own writer and
// reader use (compressing into a synced file; decompressing to /dev/null). Memory: the peak of
// a load in a fresh process against the peak of libbz2 decompressing the same body in one.
#include "BmpFile.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "System.h"
#include "xTale.h"

#include <QApplication>
#include "BenchUtil.h"
#include "TalePictures.h"

#include <bzlib.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <thread>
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
    std::string file, resaved, packedFile, bodyFile;
    std::unique_ptr<TxTale> tale;
    std::vector<uint8_t> body, packed;
    bool sameAfterLoad = false; // saving the tale as read carries the same body

    Fixture(int pages, TPictureKind kind) {
        file = root + "big.tale";
        resaved = root + "again.tale";
        tale = std::make_unique<TxTale>();
        // A background for every three pages and two figures of every page's own.
        const int backgrounds = (pages + 2) / 3;
        for (int b = 0; b < backgrounds; ++b)
            SaveBmp32ToFile(BenchBackground(kind, 640, 480, b),
                            TempFolder + "bg" + std::to_string(b) + ".bmp");
        for (int f = 0; f < 2 * pages; ++f)
            SaveBmp32ToFile(BenchFigure(kind, 120 + f % 40, 110 + f % 30, f),
                            TempFolder + "fig" + std::to_string(f) + ".bmp");
        for (int p = 0; p < pages; ++p) {
            TPageRec* page = p == 0 ? tale->FPages->Get(0) : tale->FPages->Add(p + 1);
            page->BackFile = "bg" + std::to_string(p / 3);
            page->BackWord = "word";
            // The page strip's thumbnail, of the size the reader keeps: the page in small.
            page->PageThumb = BenchBackground(kind, ThumbWidth, ThumbHeight, p / 3);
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
        // The benchmarks read the tale and save what they read, in either order: the reference
        // gets the body of the tale as read.
        std::vector<uint8_t> p2, b2;
        if (tale->LoadFromFile(file)) {
            tale->SaveToFile(resaved);
            ReadBody(resaved, p2, b2);
        }
        sameAfterLoad = b2 == body;
        if (!b2.empty()) {
            body = std::move(b2);
            packed = std::move(p2);
        }
        packedFile = root + "body.bz2";
        bodyFile = root + "body";
        std::ofstream(packedFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
        std::ofstream(bodyFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
        std::printf("%d pages, %s pictures: body %.1f MB, compressed %.1f MB\n", pages,
                    PictureKindName(kind), double(body.size()) / 1e6, double(packed.size()) / 1e6);
        if (!sameAfterLoad)
            std::printf("%d pages: the tale saved after reading it has another body\n", pages);
    }
    ~Fixture() {
        tale.reset();
        std::system(("rm -rf '" + root + "'").c_str());
    }
};

// One tale at a time: the figure library and the work folder are the program's own.
Fixture& Tale(const benchmark::State& state) {
    static std::unique_ptr<Fixture> f;
    static int64_t count = 0, kind = -1;
    if (!f || count != state.range(0) || kind != state.range(1)) {
        f.reset();
        f = std::make_unique<Fixture>(int(state.range(0)), TPictureKind(state.range(1)));
        count = state.range(0);
        kind = state.range(1);
    }
    return *f;
}

void BM_SaveToFile(benchmark::State& state) {
    Fixture& f = Tale(state);
    for (auto _ : state) f.tale->SaveToFile(f.resaved);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.body.size()));
}

void BM_Bzip2Compress(benchmark::State& state) {
    Fixture& f = Tale(state);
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

// A whole run of a program with Args, its output to Out; false when it failed.
bool RunProgram(const std::vector<std::string>& args, const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::string Threads = std::to_string(UsableProcessors());

// lbzip2 with the writer's threads, into a file synced to the disk as the tale's save is.
void BM_Lbzip2Compress(benchmark::State& state) {
    Fixture& f = Tale(state);
    for (auto _ : state) {
        if (!RunProgram({"lbzip2", "-9", "-n" + Threads, "-c", f.bodyFile}, f.resaved))
            state.SkipWithError("lbzip2 failed");
        const int fd = ::open(f.resaved.c_str(), O_WRONLY);
        if (fd < 0 || ::fsync(fd) != 0) state.SkipWithError("file not synced");
        if (fd >= 0) ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.body.size()));
}

void BM_LoadFromFile(benchmark::State& state) {
    Fixture& f = Tale(state);
    for (auto _ : state) {
        if (!f.tale->LoadFromFile(f.file)) state.SkipWithError("tale not read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.body.size()));
}

// libbz2 on one thread, into memory new for every round as the load's is.
void BM_Bzip2Decompress(benchmark::State& state) {
    Fixture& f = Tale(state);
    for (auto _ : state) {
        std::unique_ptr<char[]> out(new char[f.body.size()]);
        unsigned size = unsigned(f.body.size());
        if (BZ2_bzBuffToBuffDecompress(out.get(), &size, reinterpret_cast<char*>(f.packed.data()),
                                       unsigned(f.packed.size()), 0, 0) != BZ_OK)
            state.SkipWithError("not decompressed");
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.body.size()));
}

// lbzip2 with a thread for each processor, from the body's bzip2 file to /dev/null.
void BM_Lbzip2Decompress(benchmark::State& state) {
    Fixture& f = Tale(state);
    for (auto _ : state)
        if (!RunProgram({"lbzip2", "-dc", "-n" + Threads, f.packedFile}, "/dev/null"))
            state.SkipWithError("lbzip2 failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.body.size()));
}

// Resident memory in kB: "VmRSS" now, "VmHWM" its peak.
int64_t MemoryKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field) + 1);
    return 0;
}

// In a fresh process (this program run again with "--probe"): the peak memory above what the
// process held before, of a load of the tale or of libbz2 decompressing its body into new
// memory from the body's bzip2 file read whole, in bytes.
int Probe(const std::string& mode, const std::string& file, size_t bodySize) {
    if (mode == "load") {
        const std::string root = ExtractFilePath(file) + "probe-" + std::to_string(getpid()) + "/";
        TFolderGlobals folders(root, root, root + "VimbraTale/");
        int64_t peak;
        {
            TxTale tale;
            const int64_t before = MemoryKb("VmRSS:");
            if (!tale.LoadFromFile(file)) return 1;
            peak = MemoryKb("VmHWM:") - before;
        }
        std::system(("rm -rf '" + root + "'").c_str());
        std::printf("%lld\n", static_cast<long long>(peak * 1024));
        return 0;
    }
    const int64_t before = MemoryKb("VmRSS:");
    TMemoryStream packed;
    packed.LoadFromFile(file);
    std::unique_ptr<char[]> out(new char[bodySize]);
    unsigned size = unsigned(bodySize);
    if (BZ2_bzBuffToBuffDecompress(out.get(), &size, reinterpret_cast<char*>(packed.Memory()),
                                   unsigned(packed.Size()), 0, 0) != BZ_OK)
        return 1;
    benchmark::DoNotOptimize(out.get());
    std::printf("%lld\n", static_cast<long long>((MemoryKb("VmHWM:") - before) * 1024));
    return 0;
}

std::string Self;

// The probe's answer, or -1.
double ProbePeak(const char* mode, const std::string& file, size_t bodySize) {
    const std::string out = file + ".probe";
    if (!RunProgram({Self, "--probe", mode, file, std::to_string(bodySize)}, out)) return -1;
    std::ifstream in(out);
    double v = -1;
    in >> v;
    return v;
}

// The excess of a load's peak over libbz2's, as a part of the body, and both peaks beside:
// each the median of its rounds, the two sides taking turns.
void BM_LoadMemoryExcess(benchmark::State& state) {
    Fixture& f = Tale(state);
    std::vector<double> load, libbz2;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            load.push_back(ProbePeak("load", f.file, f.body.size()));
            libbz2.push_back(ProbePeak("libbz2", f.packedFile, f.body.size()));
        }
    }
    std::sort(load.begin(), load.end());
    std::sort(libbz2.begin(), libbz2.end());
    const double body = double(f.body.size()), l = load[load.size() / 2], b = libbz2[libbz2.size() / 2];
    if (l < 0 || b < 0) state.SkipWithError("probe failed");
    state.counters["excess/body"] = (l - b) / body;
    state.counters["load/body"] = l / body;
    state.counters["libbz2/body"] = b / body;
}

void Counts(benchmark::internal::Benchmark* b) {
    for (int n : PageCounts)
        for (TPictureKind k : PictureKinds) b->Args({n, int64_t(k)});
    // Real time is the measure; the CPU column counts the whole process (the save and the load
    // work on threads of their own; lbzip2's time is its own process's, not in that column).
    b->Unit(benchmark::kMillisecond)->MinTime(0.5)->MeasureProcessCPUTime()->UseRealTime();
}
BENCHMARK(BM_SaveToFile)->Apply(Counts);
BENCHMARK(BM_Bzip2Compress)->Apply(Counts);
BENCHMARK(BM_Lbzip2Compress)->Apply(Counts);
BENCHMARK(BM_LoadFromFile)->Apply(Counts);
BENCHMARK(BM_Bzip2Decompress)->Apply(Counts);
BENCHMARK(BM_Lbzip2Decompress)->Apply(Counts);
void MemoryCounts(benchmark::internal::Benchmark* b) {
    for (int n : PageCounts)
        for (TPictureKind k : PictureKinds) b->Args({n, int64_t(k)});
    b->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_LoadMemoryExcess)->Apply(MemoryCounts);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The heap as the programs keep it.
    KeepHeapInLargePages();
    if (argc == 5 && std::strcmp(argv[1], "--probe") == 0)
        return Probe(argv[2], argv[3], size_t(std::atoll(argv[4])));
    Self = "/proc/" + std::to_string(getpid()) + "/exe";
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    // Each tale on its own: the sides of a pair alternate, and a tale is made once. A filter
    // names the benchmarks to run (by their names, without arguments).
    std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "." || filter == "all") filter = "BM_[A-Za-z0-9]+";
    for (int n : PageCounts)
        for (TPictureKind k : PictureKinds)
            benchmark::RunSpecifiedBenchmarks(&reporter, "^(" + filter + ")/" + std::to_string(n) +
                                                             "/" + std::to_string(int(k)) +
                                                             "(/|$)");
    for (int n : PageCounts)
        for (TPictureKind k : PictureKinds) {
            const std::string a = "/" + std::to_string(n) + "/" + std::to_string(int(k)),
                              pages = std::to_string(n) + " pages, " + PictureKindName(k);
            reporter.PrintRatio(("saving / lbzip2, " + pages).c_str(), "BM_SaveToFile" + a,
                                "BM_Lbzip2Compress" + a);
            reporter.PrintRatio(("saving / libbz2, " + pages).c_str(), "BM_SaveToFile" + a,
                                "BM_Bzip2Compress" + a);
            reporter.PrintRatio(("reading / libbz2, " + pages).c_str(), "BM_LoadFromFile" + a,
                                "BM_Bzip2Decompress" + a);
            reporter.PrintRatio(("reading / lbzip2, " + pages).c_str(), "BM_LoadFromFile" + a,
                                "BM_Lbzip2Decompress" + a);
        }
    benchmark::Shutdown();
    return 0;
}
