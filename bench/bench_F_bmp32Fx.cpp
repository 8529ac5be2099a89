// RotateFlipScale against Qt's raster engine doing the same nearest-neighbour transform of a
// 400 x 400 figure at scale 1.7 and 33 degrees; prints the time ratio ours / Qt.
#include "F_bmp32Fx.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTransform>
#include "BenchUtil.h"

#include <cstdlib>

#include <cstdio>
#include <map>

namespace {

// Both sides transform the same generated figure each round: ours into a bitmap it sizes itself,
// Qt's into an image made the size of that bitmap once before timing, so both write the same
// number of pixels. The alternating arguments interleave the two, and the printed ratio is ours
// over Qt, below 1 when ours is faster.
constexpr int Size = 400;
constexpr float Angle = 33, Scale = 1.7f;

// Each channel wraps past 255 through the uint8_t casts (x = 300 gives 44), so alpha varies across
// the figure too.
TBitmap32 Figure() {
    TBitmap32 b(Size, Size);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(x + y)));
    return b;
}

void BM_RotateFlipScale(benchmark::State& state) {
    const TBitmap32 src = Figure();
    TBitmap32 dst;
    for (auto _ : state) {
        RotateFlipScale(src, dst, false, false, Angle, Scale);
        benchmark::DoNotOptimize(dst.Bits());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(dst.Width()) * dst.Height());
}

void BM_QtTransform(benchmark::State& state) {
    // Converted once here, so the timed drawImage needs no format conversion per round.
    const QImage src = Figure().ToImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    TBitmap32 sized;
    RotateFlipScale(Figure(), sized, false, false, Angle, Scale);
    QImage dst(sized.Width(), sized.Height(), QImage::Format_ARGB32_Premultiplied);
    // Qt turns clockwise for positive angles with y pointing down.
    QTransform t;
    // QTransform applies these to points in reverse order: the figure's centre goes to the origin,
    // is scaled and turned, then lands on the destination's centre.
    t.translate(dst.width() / 2.0, dst.height() / 2.0);
    t.rotate(-Angle);
    t.scale(Scale, Scale);
    t.translate(-Size / 2.0, -Size / 2.0);
    for (auto _ : state) {
        // Cleared each round so the corners outside the turned figure stay transparent; Source
        // mode then copies pixels without blending.
        dst.fill(Qt::transparent);
        QPainter p(&dst);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setTransform(t);
        p.drawImage(0, 0, src);
        p.end();
        benchmark::DoNotOptimize(dst.constBits());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(dst.width()) * dst.height());
}

BENCHMARK(BM_RotateFlipScale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtTransform)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("400 x 400, scale 1.7, 33 degrees", "BM_RotateFlipScale",
                        "BM_QtTransform");
    benchmark::Shutdown();
    return 0;
}
