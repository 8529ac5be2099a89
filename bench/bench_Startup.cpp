// The editor's start to the first painted start screen (settings, language, skin, the tale
// and its canvas, the first screen) against a minimal Qt window shown and painted in the same
// run: the window alone inside one process, and whole program runs (the editor started as a
// user starts it, the minimal side a program that links nothing of the project's).
#include "BenchUtil.h"
#include "DemoFolders.h"
#include "Files.h"
#include "Startup.h"
#include "frmTale.h"
#include "xTale.h"

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Notes the first paint of a window or of any control in it.
class TPaintWatch : public QObject {
public:
    explicit TPaintWatch(QWidget* window) : FWindow(window) { qApp->installEventFilter(this); }
    ~TPaintWatch() override { qApp->removeEventFilter(this); }
    bool Painted = false;
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            if (auto* w = qobject_cast<QWidget*>(target); w && w->window() == FWindow)
                Painted = true;
        return false;
    }

private:
    QWidget* FWindow;
};

void WaitForPaint(TPaintWatch& watch) {
    while (!watch.Painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::string Temp;

void BM_EditorFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        TDemoFolders demo(Temp);
        auto form = std::make_unique<TFormTale>();
        TPaintWatch watch(form.get());
        form->show();
        WaitForPaint(watch);
        state.PauseTiming();
        form.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_MinimalWindowFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        auto w = std::make_unique<QLabel>("Vimbra");
        w->resize(800, 600);
        TPaintWatch watch(w.get());
        w->show();
        WaitForPaint(watch);
        state.PauseTiming();
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

// Whole program runs: process start, libraries, application object, window, first paint.
void RunProbe(benchmark::State& state, const char* program, const char* mode) {
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(program, program, mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("probe failed");
    }
}
void BM_EditorProcessFirstPaint(benchmark::State& state) { RunProbe(state, STARTUP_PROBE, "editor"); }
void BM_MinimalProcessFirstPaint(benchmark::State& state) { RunProbe(state, MINIMAL_PROBE, nullptr); }

BENCHMARK(BM_EditorFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalWindowFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorProcessFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinimalProcessFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VIMBRA_ALSA_DEVICE", "null", 0);
    Temp = "/tmp/vimbra-bench-start-" + std::to_string(getpid()) + "/VimbraTale/";
    // The editor starts as a user's does (no "/MULTI"): it looks for a running editor in a
    // runtime folder of its own, so it finds none and does all of its start.
    const std::string runtime = ExtractFileDir(ExcludeTrailingPathDelimiter(Temp)) + "/run";
    ForceDirectories(runtime);
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QApplication app(argc, argv);
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("window to the first paint, in one process", "BM_EditorFirstPaint",
                        "BM_MinimalWindowFirstPaint");
    reporter.PrintRatio("program start to the first paint", "BM_EditorProcessFirstPaint",
                        "BM_MinimalProcessFirstPaint");
    benchmark::Shutdown();
    std::system(("rm -rf '" + ExtractFileDir(ExcludeTrailingPathDelimiter(Temp)) + "'").c_str());
    return 0;
}
