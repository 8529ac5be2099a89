// The player's start to the first painted page of a tale of 10, 30 and 100 pages (the argument),
// its pictures smooth, noisy or with flat areas, as whole program runs on an X server
// (tools/run-bench.sh runs it under Xvfb): from a plain tale file named on the command line,
// and as a self-running tale, against a minimal Qt window program that links nothing of
// the project's, alone and followed by lbzip2 decompressing the tale's body on every
// processor (what the start must do at least: show a window and decompress the body).
#include "BenchUtil.h"
#include "TalePictures.h"
#include "BmpFile.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "System.h"
#include "TaleExe.h"
#include "xTale.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int PageCounts[] = {10, 30, 100};
std::string Root;
std::map<int64_t, std::string> PlainTale, SelfRunning, PackedBody; // by page count

// Pages with a background for every three of them (smooth, noisy and with flat areas in turn),
// three of 20 figures on each, every page with a thumbnail of the size the reader keeps.
void WriteTale(const std::string& path, int pages) {
    TxTale tale;
    ForceDirectories(TempFolder);
    for (int i = 0; i < (pages + 2) / 3; ++i)
        SaveBmp32ToFile(BenchBackground(PictureKinds[i % 3], 640, 480, i),
                        TempFolder + "back" + std::to_string(i) + ".bmp");
    for (int i = 0; i < 20; ++i)
        SaveBmp32ToFile(BenchFigure(PictureKinds[i % 3], 120 + i * 4, 120, i),
                        TempFolder + "fig" + std::to_string(i) + ".bmp");
    int id = 0;
    for (int p = 0; p < pages; ++p) {
        TPageRec* page = p == 0 ? tale.FPages->Get(0) : tale.FPages->Add(p + 1);
        page->BackFile = "back" + std::to_string(p / 3);
        page->PageThumb = BenchBackground(PictureKinds[p / 3 % 3], ThumbWidth, ThumbHeight, p / 3);
        for (int k = 0; k < 3; ++k) {
            TFigure f;
            f.FId = ++id;
            f.FFile = "fig" + std::to_string((p * 3 + k) % 20);
            f.FX = 150 + k * 160;
            f.FY = 240;
            f.FScale = 1;
            f.SaveToStream(page->Content);
            if (page->FigureFiles.IndexOf(f.FFile) < 0) page->FigureFiles.Add(f.FFile);
        }
    }
    MaxFigureId = id;
    tale.SaveToFile(path);
}

// Whole runs of Program; with ChildCpu the time of a run is the CPU time the child used (user
// and system), which a loaded machine disturbs less than the wall clock.
void Run(benchmark::State& state, const std::string& program, const char* arg, bool childCpu) {
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), arg, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("probe failed");
        if (childCpu)
            state.SetIterationTime(double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
    }
}
void BM_PlayerPlainTaleFirstPage(benchmark::State& s) {
    Run(s, PLAYER_PROBE, PlainTale[s.range(0)].c_str(), false);
}
void BM_PlayerSelfRunningFirstPage(benchmark::State& s) {
    Run(s, SelfRunning[s.range(0)], nullptr, false);
}
void BM_MinimalWindowFirstPaint(benchmark::State& s) {
    Run(s, MINIMAL_PROBE, nullptr, false);
}
void BM_MinimalWindowAndLbzip2(benchmark::State& state) {
    const std::string threads = "-n" + std::to_string(UsableProcessors());
    for (auto _ : state) {
        const pid_t window = fork();
        if (window == 0) {
            execl(MINIMAL_PROBE, MINIMAL_PROBE, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(window, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("probe failed");
        const pid_t lbzip2 = fork();
        if (lbzip2 == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, 1) < 0) _exit(126);
            execlp("lbzip2", "lbzip2", "-dc", threads.c_str(), PackedBody[state.range(0)].c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        waitpid(lbzip2, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("lbzip2 failed");
    }
}
void BM_PlayerPlainTaleFirstPageCpu(benchmark::State& s) {
    Run(s, PLAYER_PROBE, PlainTale[s.range(0)].c_str(), true);
}
void BM_PlayerSelfRunningFirstPageCpu(benchmark::State& s) {
    Run(s, SelfRunning[s.range(0)], nullptr, true);
}
void BM_MinimalWindowFirstPaintCpu(benchmark::State& s) {
    Run(s, MINIMAL_PROBE, nullptr, true);
}

// Where the time goes: reading the same tale alone, in this process.
void BM_TaleLoadOnly(benchmark::State& state) {
    TFolderGlobals folders(Root + "load/", Root + "load/", Root + "load/VimbraTale/");
    for (auto _ : state) {
        TxTale tale;
        if (!tale.LoadFromFile(PlainTale[state.range(0)])) state.SkipWithError("tale not read");
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int n : PageCounts) b->Arg(n);
}
#define PROCESS_RUN(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->Repetitions(9)
PROCESS_RUN(BM_PlayerPlainTaleFirstPage)->Apply(Sizes)->UseRealTime();
PROCESS_RUN(BM_PlayerSelfRunningFirstPage)->Apply(Sizes)->UseRealTime();
PROCESS_RUN(BM_MinimalWindowFirstPaint)->UseRealTime();
PROCESS_RUN(BM_MinimalWindowAndLbzip2)->Apply(Sizes)->UseRealTime();
PROCESS_RUN(BM_PlayerPlainTaleFirstPageCpu)->Apply(Sizes)->UseManualTime();
PROCESS_RUN(BM_PlayerSelfRunningFirstPageCpu)->Apply(Sizes)->UseManualTime();
PROCESS_RUN(BM_MinimalWindowFirstPaintCpu)->UseManualTime();
PROCESS_RUN(BM_TaleLoadOnly)->Apply(Sizes)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VIMBRA_ALSA_DEVICE", "null", 0);
    Root = "/tmp/vimbra-bench-player-" + std::to_string(getpid()) + "/";
    // The runs share no running window, settings or work folder with anything else.
    ForceDirectories(Root + "run/");
    chmod((Root + "run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (Root + "run").c_str(), 1);
    setenv("TMPDIR", Root.c_str(), 1);
    for (int pages : PageCounts) {
        const std::string name = Root + "Tale" + std::to_string(pages);
        PlainTale[pages] = name + ".tale";
        {
            TFolderGlobals folders(Root + "write/", Root + "write/", Root + "write/VimbraTale/");
            WriteTale(PlainTale[pages], pages);
        }
        SelfRunning[pages] = MakeTaleExe(PlainTale[pages], PLAYER_PROBE);
        // The tale's body as a bzip2 file of its own: after the header and the thumbnail.
        TMemoryStream m;
        m.LoadFromFile(PlainTale[pages]);
        int32_t n;
        std::memcpy(&n, m.Memory() + 73, 4);
        PackedBody[pages] = name + ".bz2";
        TFileStream f(PackedBody[pages], fmCreate);
        f.WriteBuffer(m.Memory() + 77 + n, m.Size() - 77 - n);
    }

    QApplication app(argc, argv);
    // The sides take turns, so a machine's changing load falls on all of them alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int pages : PageCounts) {
        const std::string a = "/" + std::to_string(pages), size = std::to_string(pages) + " pages";
        for (const char* cpu : {"", "Cpu"}) {
            const std::string plain = std::string("BM_PlayerPlainTaleFirstPage") + cpu + a;
            const std::string self = std::string("BM_PlayerSelfRunningFirstPage") + cpu + a;
            const std::string minimal = std::string("BM_MinimalWindowFirstPaint") + cpu;
            std::printf("-- %s, %s\n", size.c_str(),
                        *cpu ? "child CPU time (first column)" : "wall clock");
            reporter.PrintRatio("plain tale start to the first page / minimal window", plain,
                                minimal);
            reporter.PrintRatio("self-running start to the first page / minimal window", self,
                                minimal);
            reporter.PrintRatio("self-running / plain", self, plain);
        }
        reporter.PrintRatio(("plain tale start / (minimal window + lbzip2 of the body), wall "
                             "clock, " + size).c_str(),
                            "BM_PlayerPlainTaleFirstPage" + a, "BM_MinimalWindowAndLbzip2" + a);
        reporter.PrintRatio(("self-running start / (minimal window + lbzip2 of the body), wall "
                             "clock, " + size).c_str(),
                            "BM_PlayerSelfRunningFirstPage" + a, "BM_MinimalWindowAndLbzip2" + a);
        reporter.PrintRatio(("reading the tale alone / the plain start, " + size).c_str(),
                            "BM_TaleLoadOnly" + a, "BM_PlayerPlainTaleFirstPage" + a);
    }
    benchmark::Shutdown();
    std::system(("rm -rf '" + ExcludeTrailingPathDelimiter(Root) + "'").c_str());
    return 0;
}
