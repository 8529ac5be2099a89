// Moving between two pages of 10, 30 or 100 figures, most of them turned, each page with a
// background of its own (StorePage of one page, LoadPage of the other and the first compose of
// the page shown), and re-rendering a figure while it is turned on a page of 30, each against
// the floor of the pixel work: the figure transforms and copying the background in memory. The
// two pages show the same figures turned alike, so each switch finds the figures' pictures kept
// from the page before; a switch to a page not shown lately (its figures turned otherwise than
// on any page in between, more pages in turn than the kept pictures hold) is measured against
// the same floor. The first compose after a load is also set against a later one.
#include "BmpFile.h"
#include "F_bmp32Fx.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "Image32.h"
#include "xTale.h"

#include <QApplication>
#include "BenchUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {
const int FigureCounts[] = {10, 30, 100};

struct Fixture {
    std::string root;
    std::unique_ptr<TFolderGlobals> folders;
    TImage32 img;
    std::unique_ptr<TxTale> tale;
    TPageRec* pages[2] = {};
    std::vector<TPageRec*> others; // shown in turn, each figure turned otherwise on each

    explicit Fixture(int figures) {
        root = "/tmp/vimbra-bench-canvas-" + std::to_string(getpid()) + "-" +
               std::to_string(figures) + "/";
        folders = std::make_unique<TFolderGlobals>(root, root, root + "VimbraTale/");
        for (int i = 0; i < 30; ++i) {
            TBitmap32 fig(190 + i % 21, 200 + i % 13);
            const double c = fig.Width() / 2.0;
            for (int y = 0; y < fig.Height(); ++y)
                for (int x = 0; x < fig.Width(); ++x) {
                    const double d = std::hypot(x - c, y - c) / c;
                    fig.SetPixel(x, y, d < 1 ? Color32(uint8_t(i * 8), uint8_t(x), uint8_t(y)) : 0);
                }
            SaveBmp32ToFile(fig, TempFolder + "f" + std::to_string(i) + ".bmp");
        }
        for (int b = 0; b < 2; ++b) {
            TBitmap32 back(640, 480);
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    back.SetPixel(x, y, Color32(uint8_t(x / 3 + b * 50), uint8_t(y / 2), uint8_t(x ^ y)));
            SaveBmp32ToFile(back, BackgroundFolder + "back" + std::to_string(b) + ".bmp");
        }
        img.resize(700, 540);
        tale = std::make_unique<TxTale>();
        tale->FImage = &img;
        tale->ClearBackground();
        pages[0] = tale->FPage;
        pages[1] = tale->FPages->Add(2);
        const auto makePage = [&](TPageRec* page, int p, double turn) {
            tale->FPage = page;
            tale->ClearPage();
            tale->SetBackground("back" + std::to_string(p % 2) + "=word");
            for (int i = 0; i < figures; ++i) {
                TFigure* f = tale->AddFigure(p * 1000 + i + 1, "f" + std::to_string(i % 30));
                f->FX = (20 * i) % 640;
                f->FY = 100 + 10 * (i % 20);
                f->FScale = 0.8 + 0.02 * (i % 30);
                f->FAngle = 7.0 * i + turn;
                f->FFlipH = i % 2 == 0;
                tale->RenderFigure(f);
            }
            tale->StorePage();
        };
        for (int p = 0; p < 2; ++p)
            makePage(pages[p], p, 0);
        // A page's pictures with their premultiplied forms, against the 64 MB kept.
        int64_t bytes = 0;
        for (int i = 0; i < img.Layers.Count(); ++i)
            bytes += int64_t(img.Layers[i]->Bitmap().Width()) *
                     img.Layers[i]->Bitmap().Height() * 8;
        const int64_t count =
            std::max<int64_t>(3, (int64_t(64) << 20) / std::max<int64_t>(1, bytes) + 2);
        for (int64_t k = 0; k < count; ++k) {
            others.push_back(tale->FPages->Add(int(k) + 3));
            makePage(others.back(), int(k) + 2, 0.37 * double(k + 1));
        }
        tale->FPage = pages[0];
        tale->LoadPage();
    }
    ~Fixture() {
        tale.reset();
        std::system(("rm -rf '" + root + "'").c_str());
    }
};

// One tale at a time: the figure library and the work folder are the program's own.
Fixture& Tale(int figures) {
    static std::unique_ptr<Fixture> f;
    static int count = 0;
    if (!f || count != figures) {
        f.reset();
        f = std::make_unique<Fixture>(figures);
        count = figures;
    }
    return *f;
}

// Each round leaves the page shown for the one Next gives and composes it.
template <typename Next>
void SwitchPages(benchmark::State& state, Fixture& f, Next next) {
    TBitmap32 shown(640, 480);
    for (auto _ : state) {
        f.tale->StorePage();
        f.tale->FPage = next();
        f.tale->LoadPage();
        f.img.PaintTo(shown, QRect(0, 0, 640, 480));
        benchmark::DoNotOptimize(shown.Bits());
    }
}

void BM_PageSwitch(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    int p = 0;
    SwitchPages(state, f, [&] { return f.pages[p ^= 1]; });
}

void BM_NewPageSwitch(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    size_t k = 0;
    SwitchPages(state, f, [&] { return f.others[k = (k + 1) % f.others.size()]; });
    // The floor and the other switches measure the first page's figures.
    f.tale->StorePage();
    f.tale->FPage = f.pages[0];
    f.tale->LoadPage();
}

// The work a page switch cannot avoid: every figure of the page shown transformed, each into a
// picture of its own (kept from one round to the next, as the layers' memory is), and the
// page's background copied from memory.
void BM_PageTransformsFloor(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    std::vector<TBitmap32> out(f.tale->FFigures.size());
    const TBitmap32 background = f.img.Bitmap();
    TBitmap32 page(640, 480);
    for (auto _ : state) {
        page = background;
        benchmark::DoNotOptimize(page.Bits());
        for (size_t i = 0; i < out.size(); ++i) {
            const TFigure& fig = *f.tale->FFigures[i];
            RotateFlipScale(*fig.FBitmap, out[i], fig.FFlipH, fig.FFlipV, float(fig.FAngle),
                            float(fig.FScale));
            benchmark::DoNotOptimize(out[i].Bits());
        }
    }
}

// The compose right after a page is loaded (the layers' pictures new) and a later one.
void BM_FirstCompose(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    TBitmap32 shown(640, 480);
    for (auto _ : state) {
        state.PauseTiming();
        f.tale->StorePage();
        f.tale->LoadPage();
        state.ResumeTiming();
        f.img.PaintTo(shown, QRect(0, 0, 640, 480));
        benchmark::DoNotOptimize(shown.Bits());
    }
}

void BM_LaterCompose(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    TBitmap32 shown(640, 480);
    f.img.PaintTo(shown, QRect(0, 0, 640, 480));
    for (auto _ : state) {
        f.img.PaintTo(shown, QRect(0, 0, 640, 480));
        benchmark::DoNotOptimize(shown.Bits());
    }
}

void BM_RenderWhileTurning(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    TFigure* fig = f.tale->FFigures.front().get();
    double angle = 0;
    for (auto _ : state) {
        fig->FAngle = angle += 1.5;
        f.tale->RenderFigure(fig);
    }
}

void BM_TurnTransformFloor(benchmark::State& state) {
    Fixture& f = Tale(int(state.range(0)));
    const TFigure* fig = f.tale->FFigures.front().get();
    TBitmap32 out;
    double angle = 0;
    for (auto _ : state) {
        RotateFlipScale(*fig->FBitmap, out, fig->FFlipH, fig->FFlipV, float(angle += 1.5),
                        float(fig->FScale));
        benchmark::DoNotOptimize(out.Bits());
    }
}

void Counts(benchmark::internal::Benchmark* b) {
    for (int n : FigureCounts) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->MinTime(0.3);
}
BENCHMARK(BM_PageSwitch)->Apply(Counts);
BENCHMARK(BM_NewPageSwitch)->Apply(Counts);
BENCHMARK(BM_PageTransformsFloor)->Apply(Counts);
BENCHMARK(BM_FirstCompose)->Apply(Counts);
BENCHMARK(BM_LaterCompose)->Apply(Counts);
BENCHMARK(BM_RenderWhileTurning)->Arg(30)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_TurnTransformFloor)->Arg(30)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VIMBRA_ALSA_DEVICE", "null", 0);
    QApplication app(argc, argv);
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    RunBySize(reporter, {std::begin(FigureCounts), std::end(FigureCounts)});
    for (int n : FigureCounts) {
        const std::string a = "/" + std::to_string(n);
        reporter.PrintRatio(("page switch, " + std::to_string(n) + " figures").c_str(),
                            "BM_PageSwitch" + a, "BM_PageTransformsFloor" + a);
        reporter.PrintRatio(("page switch to a page not shown lately, " + std::to_string(n) +
                             " figures").c_str(),
                            "BM_NewPageSwitch" + a, "BM_PageTransformsFloor" + a);
        reporter.PrintRatio(("first compose after a load / a later one, " + std::to_string(n) +
                             " figures").c_str(),
                            "BM_FirstCompose" + a, "BM_LaterCompose" + a);
    }
    reporter.PrintRatio("rendering while turning, 30 figures", "BM_RenderWhileTurning/30",
                        "BM_TurnTransformFloor/30");
    benchmark::Shutdown();
    return 0;
}
