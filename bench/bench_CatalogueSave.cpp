// The figure manager's save of 400 words in 2 languages (each catalogue's words and its topic
// items rewritten) against writing the same two files once each as the save does at its end:
// a new file, one sync, a rename. Prints the ratio.
#include "BenchUtil.h"
#include "FolderGlobals.h"
#include "Files.h"
#include "IniFiles.h"
#include "Streams.h"
#include "SysUtils.h"
#include "utils_CONTENT.h"
#include "xTale.h"

#include <QDir>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Words = 400;
const char* const Signs[] = {"eng", "hun"};

std::string Root;
std::unique_ptr<TFolderGlobals> Folders;
std::vector<TWordRow> Rows[2];
std::string Saved[2]; // each catalogue as the save writes it

std::string Catalogue(int language) {
    return FigureFolder + Signs[language] + ".lng";
}

// Catalogues of 400 figures with their words and 4 topics of 100 items each; the rows of the
// grid give every figure a new word.
void MakeFolder() {
    for (int language = 0; language < 2; ++language) {
        std::string figures = "[_FIGURES]\r\n", topics;
        for (int i = 0; i < Words; ++i) {
            const std::string file = "figure" + IntToStr(i);
            const std::string word = std::string(Signs[language]) + " word " + IntToStr(i);
            figures += file + "=" + word + "\r\n";
            if (i % 100 == 0) topics += "\r\n[topic " + IntToStr(i / 100) + "]\r\n";
            topics += word + "=" + file + "\r\n";
            Rows[language].push_back({file + ".png", word + " new"});
        }
        TMemoryStream text;
        text.Write((figures + topics).data(), int64_t(figures.size() + topics.size()));
        text.SaveToFile(Catalogue(language));
    }
    for (int i = 0; i < Words; ++i)
        TFileStream(FigureFolder + "figure" + IntToStr(i) + ".png", fmCreate).WriteBuffer("x", 1);
}

void BM_SaveWordsOfTwoLanguages(benchmark::State& state) {
    for (auto _ : state)
        for (int language = 0; language < 2; ++language)
            SaveCatalogueWords(Catalogue(language), 2, Rows[language]);
    state.SetItemsProcessed(state.iterations() * 2 * Words);
}

// The same bytes written as a save writes its file: new file, sync, rename.
void BM_WriteTheFilesOnceWithASync(benchmark::State& state) {
    for (auto _ : state)
        for (int language = 0; language < 2; ++language) {
            const std::string part = Catalogue(language) + ".new";
            {
                TFileStream f(part, fmCreate);
                f.WriteBuffer(Saved[language].data(), int64_t(Saved[language].size()));
                if (!f.Flush()) std::abort();
            }
            if (!RenameFile(part, Catalogue(language))) std::abort();
        }
    state.SetItemsProcessed(state.iterations() * 2 * Words);
}

BENCHMARK(BM_SaveWordsOfTwoLanguages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTheFilesOnceWithASync)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Beside the program, on a disk like the one the catalogues are on (a temporary folder may
    // be held in memory, where a sync costs nothing).
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return 1;
    Root = ExtractFilePath(exe) + "vimbra-bench-catalogue-" + std::to_string(getpid()) + "/";
    Folders = std::make_unique<TFolderGlobals>(Root + "prog/", Root, Root + "temp/");
    MakeFolder();
    for (int language = 0; language < 2; ++language) {
        SaveCatalogueWords(Catalogue(language), 2, Rows[language]);
        TMemoryStream m;
        m.LoadFromFile(Catalogue(language));
        Saved[language].assign(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
    }
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("400 words in 2 languages, against writing both files once with a sync",
                        "BM_SaveWordsOfTwoLanguages", "BM_WriteTheFilesOnceWithASync");
    benchmark::Shutdown();
    Folders.reset();
    QDir(QString::fromStdString(Root)).removeRecursively();
    return 0;
}
