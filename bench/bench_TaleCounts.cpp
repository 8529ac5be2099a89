// Costs that must grow with the count, not with its square: reading tales that carry 1,000 to
// 100,000 one-byte sounds or one-pixel pictures (past the bound of carried entries the reader
// refuses the tale, so the largest measures the refusal), and looking texts up in a UI string
// table of 1,000 lines against one of the most lines a language file may have. The ratios of
// each large count to the smallest are printed at the end; linear reading gives about the
// ratio of the counts, a look-up by halving about the ratio of their logarithms.
#include "BenchUtil.h"
#include "BZip2.h"
#include "BmpFile.h"
#include "F_Streams.h"
#include "FolderGlobals.h"
#include "SysUtils.h"
#include "xTale.h"

#include <QApplication>

#include <cstdlib>
#include <map>
#include <memory>
#include <unistd.h>

namespace {
const int EntryCounts[] = {1000, 10000, 20000, 100000};
const int TableLines[] = {1000, MaxTextFileLines};

struct Fixture {
    std::string root = "/tmp/vimbra-bench-counts-" + std::to_string(getpid()) + "/";
    TFolderGlobals folders{root, root, root + "VimbraTale/"};
    std::unique_ptr<TxTale> tale = std::make_unique<TxTale>();
    ~Fixture() {
        tale.reset();
        std::system(("rm -rf '" + root + "'").c_str());
    }
};

Fixture& Tale() {
    static Fixture f;
    return f;
}

// A tale file of one page carrying Count entries, each a sound of one byte or a picture of one
// pixel, every one of a name of its own.
const TMemoryStream& TaleFile(int count, bool pictures) {
    static std::map<std::pair<int, bool>, std::unique_ptr<TMemoryStream>> made;
    auto& file = made[{count, pictures}];
    if (file) return *file;
    TMemoryStream body, bmp;
    SaveBmp32ToStream(TBitmap32(1, 1, 0xFF204080), bmp);
    WriteTagInt(body, "!PAGE", 1);
    for (int i = 0; i < count; ++i) {
        WriteTagStr(body, pictures ? "!FIG " : "!SND ", "entry" + std::to_string(i));
        if (pictures) {
            WriteInt(body, int32_t(bmp.Size()));
            body.WriteBuffer(bmp.Memory(), bmp.Size());
        } else {
            WriteInt(body, 1);
            body.WriteBuffer("s", 1);
        }
    }
    file = std::make_unique<TMemoryStream>();
    uint8_t header[64] = {};
    std::memcpy(header, "VIMBRA TALE VERSION 1.x", 23);
    file->WriteBuffer(header, 64);
    BZ2Compress(body.Memory(), size_t(body.Size()), *file, 9);
    return *file;
}

void ReadEntries(benchmark::State& state, bool pictures) {
    Fixture& f = Tale();
    TMemoryStream file;
    const TMemoryStream& made = TaleFile(int(state.range(0)), pictures);
    file.WriteBuffer(made.Memory(), made.Size());
    bool refused = false;
    for (auto _ : state) {
        file.SetPosition(0);
        try {
            if (f.tale->LoadFromStream(file) != 0) state.SkipWithError("tale not read");
        } catch (const ETaleBoundError&) {
            refused = true;
        }
        state.PauseTiming();
        f.tale->Clear(); // the work folder goes with the tale
        ForceTempFolder();
        state.ResumeTiming();
    }
    state.SetLabel(refused ? "refused" : "read");
}

void BM_ReadSounds(benchmark::State& state) {
    ReadEntries(state, false);
}
void BM_ReadPictures(benchmark::State& state) {
    ReadEntries(state, true);
}

// Every look-up of a round finds a text: keys spread over the whole table.
void BM_LangText(benchmark::State& state) {
    const int lines = int(state.range(0));
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += std::to_string(i) + "a=text of " + std::to_string(i) + "\r\n";
    LangStrings.SetSorted(false);
    LangStrings.SetText(text);
    LangStrings.SetSorted(true);
    std::vector<std::string> keys;
    for (int k = 0; k < 64; ++k)
        keys.push_back(std::to_string(int64_t(k) * lines / 64) + "a");
    for (auto _ : state)
        for (const std::string& key : keys)
            benchmark::DoNotOptimize(GetLangText(key, ""));
    LangStrings.Clear();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}

void Entries(benchmark::internal::Benchmark* b) {
    for (int n : EntryCounts)
        b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);
}
BENCHMARK(BM_ReadSounds)->Apply(Entries);
BENCHMARK(BM_ReadPictures)->Apply(Entries);
BENCHMARK(BM_LangText)->Arg(TableLines[0])->Arg(TableLines[1])->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TAlternatingArgs args(argc, argv, 5);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* kind : {"BM_ReadSounds", "BM_ReadPictures"})
        for (int n : EntryCounts)
            if (n != EntryCounts[0])
                reporter.PrintRatio(kind, std::string(kind) + "/" + std::to_string(n),
                                    std::string(kind) + "/" + std::to_string(EntryCounts[0]));
    reporter.PrintRatio("look-up", "BM_LangText/" + std::to_string(TableLines[1]),
                        "BM_LangText/" + std::to_string(TableLines[0]));
    benchmark::Shutdown();
    return 0;
}
