// Installing the product's own package against libbz2 alone on the same entries: the
// installer should cost little beyond decompressing and writing the files. Both sides run in
// alternating pairs into fresh folders; the ratio printed is the median over the pairs.
//
// The install side prepares the engine from the package (index, settings, script), compiles
// every job and executes the process lines as the step chain does, without the chain's pauses
// for the window and without the finishing sequence (settings file and uninstall log): once
// only the file lines (the extraction, measured against the reference), once every line.
#include "InstallEngine.h"
#include "Package.h"
#include "Files.h"
#include "SubStr.h"
#include "Unattended.h"

#include "BenchUtil.h"

#include <QCoreApplication>

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct TEntry {
    std::string Dest;
    std::vector<char> Packed;
};

std::string GRoot;
std::vector<TEntry> GEntries; // the packed entries the installation writes
int GRun = 0;

std::string NewFolder() { return GRoot + "run" + std::to_string(GRun++) + "/"; }

// Files only: every line but the copies is passed by, as the reference writes only files.
bool GFilesOnly = false;

void Install(const std::string& folder) {
    TInstallEngine e;
    std::string message;
    if (!PrepareUnattended(e, VIMBRA_PRODUCT_INSTALLER, folder, message))
        throw std::runtime_error(message);
    e.BuildVariables();
    for (e.lbJob.ItemIndex = 0; e.lbJob.ItemIndex < e.lbJob.Items.Count(); ++e.lbJob.ItemIndex)
        e.lbJobClick();
    for (e.lbProcess.ItemIndex = 0; e.lbProcess.ItemIndex < e.lbProcess.Items.Count();
         ++e.lbProcess.ItemIndex)
        if (!GFilesOnly || e.lbProcess.Items[e.lbProcess.ItemIndex].rfind("COPY|", 0) == 0)
            e.ExecuteProcessLine();
    ClosePackageStream();
}

void Extract(const std::string& folder) {
    GFilesOnly = true;
    Install(folder);
    GFilesOnly = false;
}

// The packed entries of one installation, read once from the package as the installer has it.
void CollectEntries() {
    TInstallEngine e;
    std::string message;
    const std::string folder = NewFolder();
    if (!PrepareUnattended(e, VIMBRA_PRODUCT_INSTALLER, folder, message))
        throw std::runtime_error(message);
    for (e.lbJob.ItemIndex = 0; e.lbJob.ItemIndex < e.lbJob.Items.Count(); ++e.lbJob.ItemIndex)
        e.lbJobClick();
    std::ifstream pkg(VIMBRA_PRODUCT_INSTALLER, std::ios::binary);
    for (int i = 0; i < e.lbProcess.Items.Count(); ++i) {
        const std::string line = e.lbProcess.Items[i];
        if (line.rfind("COPY|", 0) != 0) continue;
        const std::string name = GetField(line, 2, '|').substr(1, GetField(line, 2, '|').size() - 2);
        std::string value;
        if (!FindPackageEntry(name, value)) continue;
        char head[8];
        pkg.seekg(std::stoll(GetField(value, 1, '|')));
        pkg.read(head, 8);
        if (std::string(head, 4) != "PACK") continue;
        const uint32_t n = uint8_t(head[4]) | uint8_t(head[5]) << 8 | uint8_t(head[6]) << 16 |
                           uint32_t(uint8_t(head[7])) << 24;
        TEntry entry;
        entry.Dest = SlashPath(name);
        entry.Packed.resize(n);
        pkg.read(entry.Packed.data(), n);
        GEntries.push_back(std::move(entry));
    }
    ClosePackageStream();
    fs::remove_all(folder);
}

void Reference(const std::string& folder) {
    std::vector<char> out;
    for (const TEntry& entry : GEntries) {
        std::ifstream pkg(VIMBRA_PRODUCT_INSTALLER, std::ios::binary); // the entry is read too
        bz_stream s{};
        BZ2_bzDecompressInit(&s, 0, 0);
        s.next_in = const_cast<char*>(entry.Packed.data());
        s.avail_in = unsigned(entry.Packed.size());
        out.resize(1 << 20);
        size_t done = 0;
        int rc;
        do {
            if (done == out.size()) out.resize(out.size() * 2);
            s.next_out = out.data() + done;
            s.avail_out = unsigned(out.size() - done);
            rc = BZ2_bzDecompress(&s);
            done = out.size() - s.avail_out;
        } while (rc == BZ_OK);
        BZ2_bzDecompressEnd(&s);
        const fs::path dest = fs::path(folder) / entry.Dest;
        fs::create_directories(dest.parent_path());
        std::ofstream f(dest, std::ios::binary | std::ios::trunc);
        f.write(out.data(), std::streamsize(done));
    }
}

template <void (*Work)(const std::string&)>
void BM_Side(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = NewFolder();
        fs::create_directories(folder);
        state.ResumeTiming();
        Work(folder);
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
}
} // namespace

int main(int argc, char** argv) {
    GRoot = "/tmp/vimbra-bench-install-" + std::to_string(getpid()) + "/";
    // Every folder the installer writes besides its target lies below the bench's root.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                            "VIMBRA_REGISTRY_DIR", "VIMBRA_COMMON_DOCUMENTS"})
        setenv(var, (GRoot + var).c_str(), 1);
    QCoreApplication app(argc, argv);
    TAlternatingArgs args(argc, argv);
    benchmark::Initialize(&args.Argc, args.Argv);
    fs::create_directories(GRoot);
    CollectEntries();
    size_t packed = 0;
    for (const TEntry& e : GEntries) packed += e.Packed.size();
    std::printf("%zu packed entries, %zu compressed bytes\n", GEntries.size(), packed);

    for (auto [name, side] : {std::pair{"BM_Install", &BM_Side<Install>},
                              std::pair{"BM_Libbz2", &BM_Side<Reference>},
                              std::pair{"BM_Extract", &BM_Side<Extract>}})
        benchmark::RegisterBenchmark(name, side)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("extracting the package's files / libbz2 alone", "BM_Extract", "BM_Libbz2");
    reporter.PrintRatio("the whole script (files, folders, registry, menu entry) / libbz2 alone",
                        "BM_Install", "BM_Libbz2");
    benchmark::Shutdown();
    fs::remove_all(GRoot);
    return 0;
}
