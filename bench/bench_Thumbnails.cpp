// The content managers' thumbnail chain (window command 208, one picture per posted step)
// over 200 figures of about 300 x 300 pixels, with an empty and with a filled thumbnail cache,
// against Qt loading the same files and scaling them with QImage::scaled; prints the ratios.
#include "BenchUtil.h"
#include "FolderGlobals.h"
#include "Files.h"
#include "PictureFormats.h"
#include "Streams.h"
#include "Startup.h"
#include "frmTale.h"
#include "pngImage32.h"
#include "xTale.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Figures = 200;

// Set up in main before any benchmark runs; main frees Form, then Folders, and only then removes
// this root folder.
std::string Root;
std::unique_ptr<TFolderGlobals> Folders;
std::unique_ptr<TFormTale> Form;
// File names without their folder, filled by MakeFigures and read by ResetList and by both Qt
// benchmarks.
std::vector<std::string> Names;

// The text's bytes go into a memory stream that is saved under the given name; main uses this for
// the settings file.
void WriteTextFile(const std::string& name, const std::string& text) {
    TMemoryStream data;
    data.Write(text.data(), int64_t(text.size()));
    SavePictureStreamToFile(data, name);
}

// Figures of 280 to 320 pixels a side with a transparent border and some texture, so the
// PNG coder has real work.
void MakeFigures() {
    for (int i = 0; i < Figures; ++i) {
        // The sizes stay within 280 to 320; for example i = 6 gives w = 280 + 42 % 41 = 281 and h
        // = 280 + 78 % 41 = 317.
        const int w = 280 + (i * 7) % 41, h = 280 + (i * 13) % 41;
        // Starting at 0 and painting only from 10 to side minus 10 leaves a 10-pixel border of
        // zero pixels.
        TBitmap32 b(w, h, 0);
        for (int y = 10; y < h - 10; ++y)
            for (int x = 10; x < w - 10; ++x)
                b.SetPixel(x, y, Color32(uint8_t(x * 3 + i), uint8_t(y * 5), uint8_t((x ^ y) + i)));
        char name[32];
        // %03d gives figure000.png to figure199.png, so the names sort in the order they were
        // made.
        std::snprintf(name, sizeof name, "figure%03d.png", i);
        SaveBitmap32ToPng(FigureFolder + name, b, nullptr, false);
        Names.push_back(name);
    }
}

// The figure manager's list as the window builds it, without thumbnails.
void ResetList() {
    // The list is rebuilt so that every record starts with no Thumb, which is the state RunChain
    // waits on.
    Form->FAddinPage = 2;
    if (!Form->FFigureImages) Form->FFigureImages = std::make_unique<TAddinImageList>();
    Form->FFigureImages->clear();
    for (const std::string& n : Names) {
        auto rec = std::make_unique<TAddinImageRec>();
        rec->Kind = 2;
        rec->Name = n;
        Form->FFigureImages->push_back(std::move(rec));
    }
}

void RunChain() {
    // Each event the form handles makes one picture's thumbnail and posts the next step. The loop
    // delivers the posted events until the last record has a Thumb. The guard caps the passes, and
    // abort ends the run if the chain stalls, so nothing is timed without a finished chain.
    Form->PostCommand(CMD_MAKE_THUMBNAIL | (2 << 8), 2);
    const TAddinImageRec& last = *Form->FFigureImages->back();
    for (int guard = 0; !last.Thumb && guard < 100000; ++guard)
        QCoreApplication::sendPostedEvents(Form.get());
    if (!last.Thumb) std::abort();
}

void BM_ThumbnailChainNoCache(benchmark::State& state) {
    for (auto _ : state) {
        // The cache folder is removed and the list rebuilt outside the timing, so each timed round
        // starts with an empty cache.
        state.PauseTiming();
        QDir(QString::fromStdString(FigureFolder + "thumb")).removeRecursively();
        ResetList();
        state.ResumeTiming();
        RunChain();
    }
    state.SetItemsProcessed(state.iterations() * Figures);
}

void BM_ThumbnailChainCached(benchmark::State& state) {
    ResetList();
    // This untimed pass writes every thumbnail into the cache; after it, rounds only rebuild the
    // list.
    RunChain(); // fills the cache
    for (auto _ : state) {
        state.PauseTiming();
        ResetList();
        state.ResumeTiming();
        RunChain();
    }
    state.SetItemsProcessed(state.iterations() * Figures);
}

void BM_QImageLoadAndScaled(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& n : Names) {
            QImage picture(QString::fromStdString(FigureFolder + n));
            // KeepAspectRatio fits the picture inside 64 x 48; for example figure000 at 280 x 280
            // becomes 48 x 48.
            QImage thumb = picture.scaled(64, 48, Qt::KeepAspectRatio, Qt::FastTransformation);
            benchmark::DoNotOptimize(thumb.constBits());
        }
    state.SetItemsProcessed(state.iterations() * Figures);
}

void BM_QImageScaledOnly(benchmark::State& state) {
    // The pictures are decoded before the timing starts, so only the scaling is measured.
    std::vector<QImage> pictures;
    for (const std::string& n : Names)
        pictures.emplace_back(QString::fromStdString(FigureFolder + n));
    for (auto _ : state)
        for (const QImage& picture : pictures) {
            QImage thumb = picture.scaled(64, 48, Qt::KeepAspectRatio, Qt::FastTransformation);
            benchmark::DoNotOptimize(thumb.constBits());
        }
    state.SetItemsProcessed(state.iterations() * Figures);
}

BENCHMARK(BM_ThumbnailChainNoCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailChainCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QImageLoadAndScaled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QImageScaledOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Root =
        QDir::tempPath().toStdString() + "/vimbra-bench-thumbs-" + std::to_string(getpid()) + "/";
    Folders = std::make_unique<TFolderGlobals>(Root + "prog/", Root, Root + "temp/");
    // The settings file and the language code are set before TFormTale is constructed.
    IniFileName = SystemFolder + "vimbratale.ini";
    WriteTextFile(IniFileName, "[GENERAL]\r\nLanguage=ENG\r\n");
    LanguageCode = "ENG";
    MakeFigures();
    Form = std::make_unique<TFormTale>();
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("200 figures, empty cache, against Qt loading and scaling",
                        "BM_ThumbnailChainNoCache", "BM_QImageLoadAndScaled");
    reporter.PrintRatio("200 figures, filled cache, against Qt loading and scaling",
                        "BM_ThumbnailChainCached", "BM_QImageLoadAndScaled");
    reporter.PrintRatio("200 figures, empty cache, against QImage::scaled of pictures in memory",
                        "BM_ThumbnailChainNoCache", "BM_QImageScaledOnly");
    reporter.PrintRatio("200 figures, filled cache, against QImage::scaled of pictures in memory",
                        "BM_ThumbnailChainCached", "BM_QImageScaledOnly");
    benchmark::Shutdown();
    // Everything is torn down in the reverse order of creation, and the files are removed last.
    Form.reset();
    Folders.reset();
    QDir(QString::fromStdString(Root)).removeRecursively();
    return 0;
}
