// The canvas composite (a 640 x 480 page with 30 figures of 200 x 200) against QPainter
// drawing the same pictures, at page size and into a 128 x 96 thumbnail.
#include "Image32.h"

#include <QApplication>
#include <QPainter>
#include "BenchUtil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int Figures = 30;

// Figures as the page shows them: an opaque or translucent disc with a soft rim on a
// transparent square, spread over the page and partly beyond its edges.
struct TScene {
    TImage32 img;
    QImage background;
    std::vector<QImage> figures;
    std::vector<QPoint> positions;

    TScene() {
        TBitmap32& page = img.Bitmap();
        page.SetSize(640, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                page.SetPixel(x, y, Color32(uint8_t(x / 3), uint8_t(y / 2), uint8_t(x ^ y)));
        background = page.ToImage();
        for (int i = 0; i < Figures; ++i) {
            const int w = 190 + (i * 7) % 21, h = 190 + (i * 11) % 21;
            const uint8_t inner = i % 3 == 0 ? 160 : 255;
            TBitmapLayer* l = img.Layers.Add();
            TBitmap32& b = l->Bitmap();
            b.SetSize(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double d = std::hypot(x - w / 2.0, y - h / 2.0);
                    const double a = d < 80 ? inner : d < 100 ? inner * (100 - d) / 20 : 0;
                    b.SetPixel(x, y, Color32(uint8_t(i * 8), uint8_t(x), uint8_t(y), uint8_t(a)));
                }
            const QPoint p((i * 97) % 740 - 100, (i * 61) % 580 - 100);
            l->SetLocation({float(p.x()), float(p.y()), float(p.x() + w), float(p.y() + h)});
            l->SetScaled(true);
            l->SetDrawMode(dmBlend);
            figures.push_back(b.ToImage());
            positions.push_back(p);
        }
    }
};

TScene& Scene() {
    static std::unique_ptr<TScene> scene(new TScene);
    return *scene;
}

void BM_Image32_Page(benchmark::State& state) {
    TScene& s = Scene();
    TBitmap32 dest(640, 480);
    for (auto _ : state) {
        s.img.PaintTo(dest, QRect(0, 0, 640, 480));
        benchmark::DoNotOptimize(dest.Bits());
    }
}
BENCHMARK(BM_Image32_Page)->Unit(benchmark::kMicrosecond);

void BM_QPainter_Page(benchmark::State& state) {
    TScene& s = Scene();
    QImage dest(640, 480, QImage::Format_ARGB32);
    for (auto _ : state) {
        QPainter p(&dest);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, s.background);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (int i = 0; i < Figures; ++i)
            p.drawImage(s.positions[size_t(i)], s.figures[size_t(i)]);
        p.end();
        benchmark::DoNotOptimize(dest.constBits());
    }
}
BENCHMARK(BM_QPainter_Page)->Unit(benchmark::kMicrosecond);

void BM_Image32_Thumbnail(benchmark::State& state) {
    TScene& s = Scene();
    TBitmap32 dest(128, 96);
    for (auto _ : state) {
        s.img.PaintTo(dest, QRect(0, 0, 128, 96));
        benchmark::DoNotOptimize(dest.Bits());
    }
}
BENCHMARK(BM_Image32_Thumbnail)->Unit(benchmark::kMicrosecond);

void BM_QPainter_Thumbnail(benchmark::State& state) {
    TScene& s = Scene();
    QImage dest(128, 96, QImage::Format_ARGB32);
    for (auto _ : state) {
        QPainter p(&dest);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.scale(0.2, 0.2);
        p.drawImage(0, 0, s.background);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (int i = 0; i < Figures; ++i)
            p.drawImage(s.positions[size_t(i)], s.figures[size_t(i)]);
        p.end();
        benchmark::DoNotOptimize(dest.constBits());
    }
}
BENCHMARK(BM_QPainter_Thumbnail)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // QPainter may spread a large drawImage over worker threads, whose time the CPU column
    // leaves out; the real time is the fair measure, the CPU one is shown beside.
    reporter.PrintRatio("page", "BM_QPainter_Page", "BM_Image32_Page");
    reporter.PrintRatio("thumbnail", "BM_QPainter_Thumbnail", "BM_Image32_Thumbnail");
    benchmark::Shutdown();
    return 0;
}
