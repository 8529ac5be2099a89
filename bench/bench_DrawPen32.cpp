// One dab of the image editor's soft brush on a 640 x 480 picture against QPainter erasing
// the same soft disc (a radial gradient through DestinationOut) from a picture of that size;
// prints the time ratios ours / Qt for the default brush size and the largest.
#include "DrawPen32.h"

#include "BenchUtil.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <cstdlib>

namespace {

constexpr int W = 640, H = 480;

template <int Size> void BM_BrushDab(benchmark::State& state) {
    TBitmap32 tip;
    MakeSoftBrush(tip, Size);
    TBitmap32 picture(W, H, 0xFF80A0C0);
    const int x = W / 2 - tip.Width() / 2, y = H / 2 - tip.Height() / 2;
    for (auto _ : state) {
        EraseAlpha(x, y, tip, picture);
        PaintAlpha(x, y, tip, picture); // keeps the picture as it was for the next round
        benchmark::DoNotOptimize(picture.Bits());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

template <int Size> void BM_QPainterSoftDisc(benchmark::State& state) {
    TBitmap32 tip;
    MakeSoftBrush(tip, Size);
    const int n = tip.Width();
    const double r = n / 2;
    QImage picture(W, H, QImage::Format_ARGB32);
    picture.fill(QColor(0x80, 0xA0, 0xC0));
    const QPointF centre(W / 2.0, H / 2.0);
    QRadialGradient soft(centre, r);
    soft.setColorAt(0, QColor(0, 0, 0, 255));
    soft.setColorAt(1, QColor(0, 0, 0, 0));
    QRadialGradient back(centre, r);
    back.setColorAt(0, QColor(0x80, 0xA0, 0xC0, 255));
    back.setColorAt(1, QColor(0x80, 0xA0, 0xC0, 0));
    for (auto _ : state) {
        QPainter p(&picture);
        p.setPen(Qt::NoPen);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(soft);
        p.drawEllipse(centre, r, r);
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        p.setBrush(back);
        p.drawEllipse(centre, r, r);
        p.end();
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(BM_BrushDab<20>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QPainterSoftDisc<20>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BrushDab<100>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QPainterSoftDisc<100>)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("brush 20 (21 x 21 tip), erase and restore", "BM_BrushDab<20>",
                        "BM_QPainterSoftDisc<20>");
    reporter.PrintRatio("brush 100 (101 x 101 tip), erase and restore", "BM_BrushDab<100>",
                        "BM_QPainterSoftDisc<100>");
    benchmark::Shutdown();
    return 0;
}
