// The canvas composite (a 640 x 480 page with 10, 30 or 100 figures of about 200 x 200, two
// thirds of them opaque inside their soft rim, or all of them translucent so that nothing is
// hidden) against QPainter drawing the same pictures in its fast form (premultiplied, converted
// once before timing), at page size and into a 128 x 96 thumbnail; at page size also with the
// canvas drawing on the calling thread alone, as QPainter does.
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

const int FigureCounts[] = {10, 30, 100};

// Figures as the page shows them: an opaque or translucent disc with a soft rim on a
// transparent square, spread over the page and partly beyond its edges.
struct TScene {
    TImage32 img;
    QImage background;
    std::vector<QImage> figures;
    std::vector<QPoint> positions;

    explicit TScene(int count, bool translucent = false) {
        TBitmap32& page = img.Bitmap();
        page.SetSize(640, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                page.SetPixel(x, y, Color32(uint8_t(x / 3), uint8_t(y / 2), uint8_t(x ^ y)));
        background = page.ToImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < count; ++i) {
            const int w = 190 + (i * 7) % 21, h = 190 + (i * 11) % 21;
            const uint8_t inner = translucent || i % 3 == 0 ? 160 : 255;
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
            figures.push_back(b.ToImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
            positions.push_back(p);
        }
        // What the canvas prepares once per picture is prepared before timing, as for QPainter.
        TBitmap32 warm(640, 480);
        img.PaintTo(warm, QRect(0, 0, 640, 480));
    }
};

TScene& Scene(int count, bool translucent) {
    static std::map<std::pair<int, bool>, std::unique_ptr<TScene>> scenes;
    auto& s = scenes[{count, translucent}];
    if (!s) s = std::make_unique<TScene>(count, translucent);
    return *s;
}

// Threads: as many as a compose may use, 0 for the canvas's own choice.
void Image32(benchmark::State& state, QSize size, bool translucent = false, int threads = 0) {
    TScene& s = Scene(int(state.range(0)), translucent);
    TBitmap32 dest(size.width(), size.height());
    TImage32::SetComposeThreads(threads);
    for (auto _ : state) {
        s.img.PaintTo(dest, QRect(QPoint(0, 0), size));
        benchmark::DoNotOptimize(dest.Bits());
    }
    TImage32::SetComposeThreads(0);
}

void QtPainter(benchmark::State& state, QSize size, bool translucent = false) {
    TScene& s = Scene(int(state.range(0)), translucent);
    QImage dest(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&dest);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.scale(size.width() / 640.0, size.height() / 480.0);
        p.drawImage(0, 0, s.background);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (size_t i = 0; i < s.figures.size(); ++i)
            p.drawImage(s.positions[i], s.figures[i]);
        p.end();
        benchmark::DoNotOptimize(dest.constBits());
    }
}

void BM_Image32_Page(benchmark::State& state) { Image32(state, {640, 480}); }
void BM_QPainter_Page(benchmark::State& state) { QtPainter(state, {640, 480}); }
void BM_Image32_Translucent(benchmark::State& state) { Image32(state, {640, 480}, true); }
void BM_QPainter_Translucent(benchmark::State& state) { QtPainter(state, {640, 480}, true); }
void BM_Image32_Thumbnail(benchmark::State& state) { Image32(state, {128, 96}); }
// The canvas on the calling thread alone, as QPainter draws.
void BM_Image32_PageOneThread(benchmark::State& state) {
    Image32(state, {640, 480}, false, 1);
}
void BM_Image32_TranslucentOneThread(benchmark::State& state) {
    Image32(state, {640, 480}, true, 1);
}
void BM_QPainter_Thumbnail(benchmark::State& state) { QtPainter(state, {128, 96}); }

void Counts(benchmark::internal::Benchmark* b) {
    for (int n : FigureCounts) b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->MinTime(0.2);
}
BENCHMARK(BM_Image32_Page)->Apply(Counts);
BENCHMARK(BM_QPainter_Page)->Apply(Counts);
BENCHMARK(BM_Image32_Translucent)->Apply(Counts);
BENCHMARK(BM_QPainter_Translucent)->Apply(Counts);
BENCHMARK(BM_Image32_Thumbnail)->Apply(Counts);
BENCHMARK(BM_Image32_PageOneThread)->Apply(Counts);
BENCHMARK(BM_Image32_TranslucentOneThread)->Apply(Counts);
BENCHMARK(BM_QPainter_Thumbnail)->Apply(Counts);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Below 1 the canvas is the faster. The real time is the measure (QPainter may hand work
    // to other threads, which the CPU column leaves out); the CPU one is shown beside.
    for (int n : FigureCounts) {
        const std::string a = "/" + std::to_string(n);
        reporter.PrintRatio(("page, " + std::to_string(n) + " figures").c_str(),
                            "BM_Image32_Page" + a, "BM_QPainter_Page" + a);
        reporter.PrintRatio(("page, every figure translucent, " + std::to_string(n) + " figures").c_str(),
                            "BM_Image32_Translucent" + a, "BM_QPainter_Translucent" + a);
        reporter.PrintRatio(("thumbnail, " + std::to_string(n) + " figures").c_str(),
                            "BM_Image32_Thumbnail" + a, "BM_QPainter_Thumbnail" + a);
        reporter.PrintRatio(("page on one thread, " + std::to_string(n) + " figures").c_str(),
                            "BM_Image32_PageOneThread" + a, "BM_QPainter_Page" + a);
        reporter.PrintRatio(
            ("page on one thread, every figure translucent, " + std::to_string(n) + " figures")
                .c_str(),
            "BM_Image32_TranslucentOneThread" + a, "BM_QPainter_Translucent" + a);
    }
    benchmark::Shutdown();
    return 0;
}
