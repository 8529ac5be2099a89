// The installer's wizard on the product's package, from its start to the first painted page,
// against a minimal Qt window of the same size: inside one process (the wizard's creation reads
// the package index, the settings, the script and the language, and sets up START), and as
// whole program runs. The benchmarks run in interleaved rounds; the ratios are medians of the
// rounds' ratios.
#include "BenchUtil.h"
#include "Package.h"
#include "frmInstall.h"

#include <QApplication>
#include <QLabel>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class TPaintWatch : public QObject {
public:
    explicit TPaintWatch(QWidget* window) : FWindow(window) { qApp->installEventFilter(this); }
    ~TPaintWatch() override { qApp->removeEventFilter(this); }
    bool Painted = false;
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            if (auto* w = qobject_cast<QWidget*>(target); w && w->window() == FWindow) Painted = true;
        return false;
    }

private:
    QWidget* FWindow;
};

template <typename Make>
void FirstPaint(benchmark::State& state, Make make) {
    for (auto _ : state) {
        std::unique_ptr<QWidget> w = make();
        TPaintWatch watch(w.get());
        w->show();
        while (!watch.Painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_Wizard(benchmark::State& state) {
    FirstPaint(state, [] { return std::make_unique<TFormVimbraInstall>(VIMBRA_PRODUCT_INSTALLER); });
}
void BM_Minimal(benchmark::State& state) {
    FirstPaint(state, [] {
        auto l = std::make_unique<QLabel>("Vimbra");
        l->resize(480, 300);
        return l;
    });
}

void RunProbe(benchmark::State& state, const char* mode) {
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(INSTALL_PROBE, INSTALL_PROBE, mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("probe failed");
    }
}
void BM_WizardProcess(benchmark::State& state) { RunProbe(state, "wizard"); }
void BM_MinimalProcess(benchmark::State& state) { RunProbe(state, "minimal"); }

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    BENCHMARK(BM_Wizard)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_Minimal)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_WizardProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_MinimalProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("wizard to its first painted page, in one process", "BM_Wizard", "BM_Minimal");
    reporter.PrintRatio("program start to the first painted page", "BM_WizardProcess",
                        "BM_MinimalProcess");
    benchmark::Shutdown();
    return 0;
}
