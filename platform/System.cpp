// Ticks, computer and user names, the program file and the shell folders.
#include "System.h"

#include "CodePage.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <malloc.h>
#include <mutex>
#include <fstream>
#include <sstream>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {
std::function<uint32_t()>& TickSource() {
    static std::function<uint32_t()> source;
    return source;
}

// Field Field (counted from 1) of the process status line in File, as a number; 0 where there
// is no such line or field, and with Living, for a process that has ended and is not reaped.
uint64_t StatField(const std::string& file, int field, bool living) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return 0;
    char buf[2048] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so the fields
    // are counted from the last ")".
    const char* p = n > 0 ? std::strrchr(buf, ')') : nullptr;
    if (!p || p[1] != ' ' || (living && (p[2] == 'Z' || p[2] == 'X'))) return 0;
    p += 2;
    for (int i = 3; i < field && p; ++i) {
        p = std::strchr(p, ' ');
        if (p) ++p;
    }
    return p ? std::strtoull(p, nullptr, 10) : 0;
}
} // namespace

uint32_t GetTickCount() {
    if (TickSource()) return TickSource()();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec / 1000000));
}

void SetTickSource(std::function<uint32_t()> source) {
    TickSource() = std::move(source);
}

std::string GetTempFolder() {
    std::string t = QToCpName(QDir::tempPath());
    if (t.empty() || t.back() != '/') t += '/';
    return t;
}

std::string GetHostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
    return Utf8ToCp(buf);
}

std::string GetLoginName() {
    if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return Utf8ToCp(pw->pw_name);
    if (const char* u = std::getenv("USER")) return Utf8ToCp(u);
    return std::string();
}

uint64_t ProcessStartTime(int64_t pid) {
    return pid > 0 ? StatField("/proc/" + std::to_string(pid) + "/stat", 22, true) : 0;
}

namespace {
// A quota's processors, rounded up, from its time and period in the same unit; 0 for none:
// a time that is no plain number ("max", v1's -1), or either of them 0.
unsigned QuotaProcessors(const std::string& quota, uint64_t period) {
    uint64_t q = 0;
    const char* const last = quota.data() + quota.size();
    const auto [end, error] = std::from_chars(quota.data(), last, q); // no sign taken
    if (error != std::errc() || end != last || q == 0 || period == 0) return 0;
    return unsigned(std::min<uint64_t>((q + period - 1) / period, UINT_MAX));
}

// The quota of one cgroup folder: v2's "max 100000" sets none, "150000 100000" one and a
// half processors; v1 gives the two numbers in files of their own, -1 for none.
unsigned FolderQuota(const std::string& folder) {
    std::string quota;
    uint64_t period = 0;
    if (std::ifstream f(folder + "/cpu.max"); f >> quota >> period)
        return QuotaProcessors(quota, period);
    std::ifstream q(folder + "/cpu.cfs_quota_us"), p(folder + "/cpu.cfs_period_us");
    if (q >> quota && p >> period) return QuotaProcessors(quota, period);
    return 0;
}

// A path of the mount table, whose blanks and backslashes are written as octal escapes.
std::string MountPath(const std::string& field) {
    std::string r;
    for (size_t i = 0; i < field.size(); ++i) {
        const std::string digits = field.substr(i + 1, 3);
        if (field[i] == '\\' && digits.size() == 3 &&
            digits.find_first_not_of("01234567") == std::string::npos) {
            r += char(std::stoi(digits, nullptr, 8));
            i += 3;
        } else {
            r += field[i];
        }
    }
    return r;
}

// Where the cgroup Path of a hierarchy shows in the file system: the mount of that hierarchy
// (v2's, or v1's of the cpu controller) whose root holds Path, and in Rest the part of Path
// below that root; '' where none is mounted.
std::string CgroupFolder(const std::string& mountInfoFile, bool v2, const std::string& path,
                         std::string& rest) {
    std::ifstream f(mountInfoFile);
    for (std::string line; std::getline(f, line);) {
        // "id parent major:minor root mount-point options [optional...] - type source super"
        std::istringstream in(line);
        std::string id, parent, device, root, mount, field;
        if (!(in >> id >> parent >> device >> root >> mount)) continue;
        while (in >> field && field != "-") {
        }
        std::string type, source, super;
        if (!(in >> type >> source >> super)) continue;
        if (type != (v2 ? "cgroup2" : "cgroup")) continue;
        bool cpu = v2;
        std::istringstream options(super);
        for (std::string o; std::getline(options, o, ',');)
            cpu = cpu || o == "cpu";
        if (!cpu) continue;
        root = MountPath(root);
        if (root != "/" && path != root && path.rfind(root + "/", 0) != 0) continue;
        rest = root == "/" ? path : path.substr(root.size());
        if (rest.empty()) rest = "/";
        return MountPath(mount);
    }
    return std::string();
}
} // namespace

unsigned CgroupProcessorQuota(const std::string& root, const std::string& path) {
    unsigned least = 0;
    std::string at = path;
    for (;;) {
        const unsigned n = FolderQuota(root + (at == "/" ? std::string() : at));
        if (n > 0 && (least == 0 || n < least)) least = n;
        if (at.empty() || at == "/") break;
        const size_t slash = at.rfind('/');
        at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
    }
    return least;
}

unsigned ProcessCgroupQuota(const std::string& cgroupFile, const std::string& mountInfoFile) {
    unsigned least = 0;
    std::ifstream groups(cgroupFile);
    // "0::/path" for v2; "4:cpu,cpuacct:/path" for the v1 hierarchy of the cpu controller.
    for (std::string line; std::getline(groups, line);) {
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        const bool v2 = line.compare(0, a, "0") == 0 && controllers.empty();
        bool cpu = false;
        std::istringstream names(controllers);
        for (std::string c; std::getline(names, c, ',');)
            cpu = cpu || c == "cpu";
        if (!v2 && !cpu) continue;
        std::string rest;
        std::string folder = CgroupFolder(mountInfoFile, v2, path, rest);
        if (folder.empty() && v2) {
            folder = "/sys/fs/cgroup"; // its usual place, where the mount table says nothing
            rest = path;
        }
        if (folder.empty()) continue;
        const unsigned n = CgroupProcessorQuota(folder, rest);
        if (n > 0 && (least == 0 || n < least)) least = n;
    }
    return least;
}

unsigned UsableProcessors() {
    unsigned n = 0;
    // The affinity's set grows until it holds every processor the system numbers.
    for (size_t count = 1024; count <= (size_t(1) << 20); count *= 4) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        const bool got = sched_getaffinity(0, size, set) == 0;
        const bool tooSmall = !got && errno == EINVAL;
        if (got) n = unsigned(CPU_COUNT_S(size, set));
        CPU_FREE(set);
        if (!tooSmall) break;
    }
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    const unsigned quota = ProcessCgroupQuota("/proc/self/cgroup", "/proc/self/mountinfo");
    if (quota > 0) n = std::min(n, quota);
    return std::max(1u, n);
}

std::string GetProgramFile() {
    char buf[PATH_MAX + 1] = {};
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return std::string();
    buf[n] = 0;
    return Utf8ToCp(buf);
}

void Beep() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

void ProcessEventsFor(uint32_t ms) {
    const uint32_t start = GetTickCount();
    while (GetTickCount() - start < ms) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else
            QThread::msleep(1);
    }
}

std::string ShellFolderPath(int csidl) {
    QString path;
    switch (csidl) {
    case CSIDL_PERSONAL:
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case CSIDL_COMMON_DOCUMENTS: {
        const QByteArray env = qgetenv("VIMBRA_COMMON_DOCUMENTS");
        path = env.isEmpty() ? QStringLiteral("/var/lib/vimbra/documents")
                             : QString::fromLocal8Bit(env);
        break;
    }
    case CSIDL_DESKTOPDIRECTORY:
        path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        break;
    case CSIDL_PROGRAMS:
        path = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        break;
    default:
        return std::string();
    }
    std::string r = QToCpName(path);
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

// Pictures, a tale's body and the blocks that decode and encode it are large and come and go:
// the heap is kept in large pages where the system gives them, so that first touching the
// memory of a picture costs one fault for 2 MB rather than one for each 4 KB, and what is
// freed stays for the next picture rather than being given back and faulted in again.
void KeepHeapInLargePages() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr size_t Reserve = size_t(256) << 20;
        // Every thread's memory in the one heap, large blocks there too (not mapped one by
        // one), and the reserve kept when what is at its top is freed.
        mallopt(M_ARENA_MAX, 1);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, int(2 * Reserve));
        // The heap grows by the reserve at once (address space only: nothing is touched).
        mallopt(M_TOP_PAD, int(Reserve));
        // (Kept in a volatile, as a block freed unused may be left out by the compiler.)
        void* volatile grow = malloc(size_t(8) << 20);
        mallopt(M_TOP_PAD, 128 << 10);
        // All of the heap is marked for large pages, from where it starts: what is free below
        // the reserve is taken first. The start is the system's (field 47 of the process's
        // stat line); where it cannot be read, the reserve alone is marked.
        uintptr_t start = uintptr_t(StatField("/proc/self/stat", 47, false));
        const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
        const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
        if (start == 0 || start >= after) start = reinterpret_cast<uintptr_t>(grow);
        start &= ~(page - 1);
        if (grow != nullptr && start != 0 && after != uintptr_t(-1) && after > start)
            madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
        free(grow);
    });
#endif
}
