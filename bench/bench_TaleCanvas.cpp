// Moving between pages of 30 figures (StorePage of one page, LoadPage of another) and
// re-rendering a figure while it is turned, each against the figure transforms alone as the
// floor: the page model should add little to the pixel work.
#include "BmpFile.h"
#include "F_bmp32Fx.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "Image32.h"
#include "xTale.h"

#include <QApplication>
#include "BenchUtil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

namespace {
constexpr int Figures = 30;

struct Fixture {
    std::string root = "/tmp/vimbra-bench-canvas-" + std::to_string(getpid()) + "/";
    TFolderGlobals folders{root, root, root + "VimbraTale/"};
    TImage32 img;
    std::unique_ptr<TxTale> tale;
    TPageRec* pages[2] = {};

    Fixture() {
        for (int i = 0; i < Figures; ++i) {
            TBitmap32 fig(190 + i % 21, 200 + i % 13);
            const double c = fig.Width() / 2.0;
            for (int y = 0; y < fig.Height(); ++y)
                for (int x = 0; x < fig.Width(); ++x) {
                    const double d = std::hypot(x - c, y - c) / c;
                    fig.SetPixel(x, y, d < 1 ? Color32(uint8_t(i * 8), uint8_t(x), uint8_t(y)) : 0);
                }
            SaveBmp32ToFile(fig, TempFolder + "f" + std::to_string(i) + ".bmp");
        }
        img.resize(700, 540);
        tale = std::make_unique<TxTale>();
        tale->FImage = &img;
        tale->ClearBackground();
        pages[0] = tale->FPage;
        pages[1] = tale->FPages->Add(2);
        for (int p = 0; p < 2; ++p) {
            tale->FPage = pages[p];
            tale->ClearPage();
            for (int i = 0; i < Figures; ++i) {
                TFigure* f = tale->AddFigure(p * 100 + i + 1, "f" + std::to_string(i));
                f->FX = 20 * i;
                f->FY = 100 + 10 * (i % 20);
                f->FScale = 0.8 + 0.02 * i;
                f->FAngle = 7.0 * i;
                f->FFlipH = i % 2 == 0;
                tale->RenderFigure(f);
            }
            tale->StorePage();
        }
        tale->FPage = pages[0];
        tale->LoadPage();
    }
    ~Fixture() {
        tale.reset();
        std::system(("rm -rf '" + root + "'").c_str());
    }
};

Fixture* F = nullptr;

void BM_PageSwitch(benchmark::State& state) {
    int p = 0;
    for (auto _ : state) {
        F->tale->StorePage();
        p ^= 1;
        F->tale->FPage = F->pages[p];
        F->tale->LoadPage();
    }
}

// The transforms a page switch cannot avoid: every figure of the page shown.
void BM_PageTransformsFloor(benchmark::State& state) {
    TBitmap32 out;
    for (auto _ : state)
        for (const auto& f : F->tale->FFigures) {
            RotateFlipScale(*f->FBitmap, out, f->FFlipH, f->FFlipV, float(f->FAngle),
                            float(f->FScale));
            benchmark::DoNotOptimize(out.Bits());
        }
}

void BM_RenderWhileTurning(benchmark::State& state) {
    TFigure* f = F->tale->FFigures.front().get();
    double angle = 0;
    for (auto _ : state) {
        f->FAngle = angle += 1.5;
        F->tale->RenderFigure(f);
    }
}

void BM_TurnTransformFloor(benchmark::State& state) {
    const TFigure* f = F->tale->FFigures.front().get();
    TBitmap32 out;
    double angle = 0;
    for (auto _ : state) {
        RotateFlipScale(*f->FBitmap, out, f->FFlipH, f->FFlipV, float(angle += 1.5),
                        float(f->FScale));
        benchmark::DoNotOptimize(out.Bits());
    }
}

BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTransformsFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderWhileTurning)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TurnTransformFloor)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VIMBRA_ALSA_DEVICE", "null", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    F = &fixture;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("page switch", "BM_PageSwitch", "BM_PageTransformsFloor");
    reporter.PrintRatio("rendering while turning", "BM_RenderWhileTurning",
                        "BM_TurnTransformFloor");
    benchmark::Shutdown();
    return 0;
}
