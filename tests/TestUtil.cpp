#include "TestUtil.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

const std::string& TestRoot() {
    static const std::string root = [] {
        const char* t = std::getenv("TMPDIR");
        std::string r = t && *t ? t : "/tmp";
        if (r.back() != '/') r += '/';
        return r;
    }();
    return root;
}

TTempDir::TTempDir() {
    static std::atomic<int> counter{0};
    fs::path p = fs::path(TestRoot()) / ("case" + std::to_string(getpid()) + "_" +
                                         std::to_string(counter++));
    fs::remove_all(p);
    fs::create_directories(p);
    FPath = p.string() + "/";
}

TTempDir::~TTempDir() {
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
    s << f.rdbuf();
    return s.str();
}

std::string DriverWaits(const std::string& out) {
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
    m.SetPosition(0);
    return m;
}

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
