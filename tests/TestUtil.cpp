/*
 * Shared test helpers built on the process's private temporary root. TestRoot reads TMPDIR once,
 * and TTempDir makes and removes numbered folders below it. The whole-file reads and writes throw
 * runtime_error when the file cannot be opened. RunCommand runs a shell command and collects its
 * standard output, and Bzip2Bomb streams a head and zeros through libbz2.
 */
#include "TestUtil.h"

#include <algorithm>
#include <atomic>
#include <bzlib.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

// The value is worked out on the first call only, so a later change to TMPDIR has no effect. An
// empty TMPDIR falls back to /tmp, and the trailing "/" lets callers append names directly.
const std::string& TestRoot() {
    static const std::string root = [] {
        const char* t = std::getenv("TMPDIR");
        std::string r = t && *t ? t : "/tmp";
        if (r.back() != '/') r += '/';
        return r;
    }();
    return root;
}

// Names take the form case<pid>_<n>. The atomic counter gives each object in the process its own
// n, and remove_all first clears whatever an earlier process with the same pid left under that
// name.
TTempDir::TTempDir() {
    static std::atomic<int> counter{0};
    fs::path p = fs::path(TestRoot()) / ("case" + std::to_string(getpid()) + "_" +
                                         std::to_string(counter++));
    fs::remove_all(p);
    fs::create_directories(p);
    FPath = p.string() + "/";
}

TTempDir::~TTempDir() {
    // Only the error_code forms are used, so the destructor never throws.
    std::error_code ec;
    // Read-only entries left by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(FPath, ec); !ec && it != fs::end(it);
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FPath, ec);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // The whole file is copied through its buffer, so an empty file gives an empty string.
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> NamesBeginning(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> r;
    // The rfind at position 0 is a starts-with test, so an empty prefix matches every entry. Names
    // come in the directory iterator's order, and a missing folder throws filesystem_error.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            r.push_back(e.path().filename().string());
    return r;
}

bool Have(const std::string& tool) {
    return RunCommand("command -v " + tool + " >/dev/null 2>&1") == 0;
}

std::string DriverWaits(const std::string& out) {
    // A missing waits file leaves just the heading.
    std::ifstream f(out + "/waits.txt", std::ios::binary);
    std::ostringstream s;
    s << "\nwaits:\n" << f.rdbuf();
    return s.str();
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string StreamText(const TMemoryStream& m) {
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

TMemoryStream StreamOf(const std::string& bytes) {
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // The stream is rewound so a reader starts at the first byte.
    m.SetPosition(0);
    return m;
}

// Only standard output is read, and it is collected even when out is null. The result is -1 when
// popen fails or the command ends by a signal, and otherwise its exit status.
int RunCommand(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int rc = pclose(p);
    if (out) *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Bzip2Bomb(const std::string& head, int64_t zeros) {
    bz_stream s{};
    if (BZ2_bzCompressInit(&s, 9, 0, 0) != BZ_OK) throw std::runtime_error("bzip2");
    std::string out;
    std::vector<char> buffer(1 << 16), none(1 << 20, '\0');
    // The pump feeds all input through a 64 KiB output buffer, appending what each round produced.
    // With BZ_FINISH it keeps calling until BZ_STREAM_END so the last block is drained.
    const auto pump = [&](char* in, size_t n, int action) {
        s.next_in = in;
        s.avail_in = unsigned(n);
        int rc;
        do {
            s.next_out = buffer.data();
            s.avail_out = unsigned(buffer.size());
            rc = BZ2_bzCompress(&s, action);
            out.append(buffer.data(), buffer.size() - s.avail_out);
        } while (s.avail_in > 0 || (action == BZ_FINISH && rc != BZ_STREAM_END));
    };
    // The head is copied because next_in takes a non-const char pointer.
    std::string h = head;
    pump(h.data(), h.size(), BZ_RUN);
    // Zeros go in 1 MiB pieces: 2.5 MiB becomes 1, 1 and 0.5 MiB, so only 1 MiB of zeros is ever
    // held.
    for (int64_t left = zeros; left > 0; left -= int64_t(none.size()))
        pump(none.data(), size_t(std::min<int64_t>(left, int64_t(none.size()))), BZ_RUN);
    pump(nullptr, 0, BZ_FINISH);
    BZ2_bzCompressEnd(&s);
    return out;
}
