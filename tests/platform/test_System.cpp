#include "System.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The flags of the mapping that holds Address, as /proc/self/smaps gives them; '' where none
// holds it.
std::string FlagsOfMappingAt(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-' &&
            line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return {};
}

bool SystemHasLargePages() {
    std::ifstream modes("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(modes, text);
    return !text.empty() && text.find("[never]") == std::string::npos;
}

// The processors this process may run on, by number.
std::vector<int> AffinityProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    return cpus;
}

} // namespace

// Run by the test below under taskset: says what the helper counts.
TEST(System, DISABLED_SaysItsUsableProcessors) {
    std::printf("usable processors: %u\n", UsableProcessors());
}

// A program started under taskset on one, two or all of the processors it may use runs as many
// threads as it was given, whatever the machine has (the cgroup's quota, where one is set, may
// allow fewer).
TEST(System, ThreadsFollowTheProcessorsOfTheAffinity) {
    const std::vector<int> cpus = AffinityProcessors();
    ASSERT_FALSE(cpus.empty());
    const unsigned quota = ProcessCgroupQuota("/proc/self/cgroup", "/proc/self/mountinfo");
    std::vector<size_t> counts = {1, 2, cpus.size()};
    for (const size_t count : counts) {
        if (count > cpus.size()) continue;
        std::string list;
        for (size_t i = 0; i < count; ++i)
            list += (i ? "," : "") + std::to_string(cpus[i]);
        std::string out;
        ASSERT_EQ(RunCommand("taskset -c " + list + " " + GetProgramFile() +
                                 " --gtest_also_run_disabled_tests"
                                 " --gtest_filter=System.DISABLED_SaysItsUsableProcessors 2>&1",
                             &out),
                  0)
            << out;
        const unsigned expected = quota > 0 ? std::min(unsigned(count), quota) : unsigned(count);
        EXPECT_NE(out.find("usable processors: " + std::to_string(expected) + "\n"),
                  std::string::npos)
            << "on " << list << ": " << out;
    }
}

// The quota of a cgroup and of its ancestors, as cgroup v2's cpu.max files or v1's
// cpu.cfs_quota_us and cpu.cfs_period_us give them: the least, rounded up to whole processors;
// none where every level says "max" (v1: -1) or has no file.
TEST(System, ACgroupsQuotaCountsInWholeProcessors) {
    const TTempDir folder;
    const std::string root = folder.Path() + "cgroup";
    const auto put = [&](const std::string& folder, const char* file, const std::string& text) {
        std::filesystem::create_directories(root + folder);
        std::ofstream(root + folder + "/" + file) << text;
    };
    const auto write = [&](const std::string& folder, const std::string& text) {
        put(folder, "cpu.max", text);
    };
    const auto v1 = [&](const std::string& folder, const std::string& quota, const char* period) {
        put(folder, "cpu.cfs_quota_us", quota + "\n");
        put(folder, "cpu.cfs_period_us", std::string(period) + "\n");
    };
    write("", "max 100000\n");
    write("/a", "max 100000\n");
    write("/a/b", "150000 100000\n");
    write("/a/b/c", "max 100000\n");
    write("/a/b/c/d", "300000 50000\n");
    write("/q", "50000 100000\n");
    write("/q/r", "800000 100000\n");
    write("/bad", "-5 100000\n");
    write("/zero", "100000 0\n");
    v1("/v1", "-1", "100000");
    v1("/v1/one", "100000", "100000");
    v1("/v1/one/three", "250000", "100000");
    v1("/v1/half", "50000", "100000");
    v1("/v1/zero", "100000", "0");
    v1("/v1/bad", "x", "100000");
    put("/v1/lone", "cpu.cfs_quota_us", "200000\n"); // no period beside it
    const struct {
        const char* path;
        unsigned processors;
    } cases[] = {
        {"/", 0},         {"/a", 0},      {"/a/b", 2},     {"/a/b/c", 2},        {"/a/b/c/d", 2},
        {"/q/r", 1},      {"/bad", 0},    {"/zero", 0},    {"/none", 0},         {"/a/none/x", 0},
        {"/a/b/none", 2}, {"/v1", 0},     {"/v1/one", 1},  {"/v1/one/three", 1}, {"/v1/half", 1},
        {"/v1/zero", 0},  {"/v1/bad", 0}, {"/v1/lone", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CgroupProcessorQuota(root, c.path), c.processors) << c.path;
}

// A process's quota is looked up where its cgroups are mounted, as its mount table says: v2's
// hierarchy, and v1's of the cpu controller (mounted with others, and with the root of a
// container's cgroup, whose part of the path is not repeated below the mount).
TEST(System, AProcessesQuotaIsFoundWhereItsCgroupsAreMounted) {
    const TTempDir folder;
    const std::string root = folder.Path();
    const auto put = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        std::ofstream(root + path) << text;
    };
    put("v2/cpu.max", "max 100000\n");
    put("v2/user/app/cpu.max", "300000 100000\n");
    put("cpu and acct/cpu.cfs_quota_us", "150000\n");
    put("cpu and acct/cpu.cfs_period_us", "100000\n");
    put("memory/cpu.cfs_quota_us", "100000\n"); // another controller's mount: not looked at
    put("memory/cpu.cfs_period_us", "100000\n");
    const std::string mounts = "25 1 0:22 / " + root +
                               "v2 rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n" +
                               "30 25 0:26 /docker/abc " + root +
                               "cpu\\040and\\040acct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n" +
                               "31 25 0:27 / " + root + "memory rw - cgroup cgroup rw,memory\n";
    put("mountinfo", mounts);
    const struct {
        const char* name;
        std::string groups;
        unsigned processors;
    } cases[] = {
        {"v2", "0::/user/app\n", 3},
        {"v1", "5:memory:/\n4:cpu,cpuacct:/docker/abc\n", 2},
        {"both", "4:cpuacct,cpu:/docker/abc\n0::/user/app\n", 2},
        {"v1 outside the mount's root", "4:cpu,cpuacct:/other\n", 0},
        {"no quota", "0::/\n5:memory:/\n", 0},
    };
    for (const auto& c : cases) {
        put("cgroup", c.groups);
        EXPECT_EQ(ProcessCgroupQuota(root + "cgroup", root + "mountinfo"), c.processors)
            << c.name;
    }
}

// Pictures and tale bodies of every size up to 32 MB come from the heap's large pages, blocks
// freed and taken again among them.
TEST(System, LargeBlocksComeFromTheHeapsLargePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep a heap of their own";
#endif
    if (!SystemHasLargePages()) GTEST_SKIP() << "the system gives no large pages";
    KeepHeapInLargePages();
    KeepHeapInLargePages(); // once a process: a second call changes nothing
    std::vector<void*> blocks;
    for (size_t size : {size_t(1228854), size_t(4) << 20, size_t(900000), size_t(30) << 20}) {
        void* p = std::malloc(size);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
        EXPECT_NE(FlagsOfMappingAt(p).find(" hg"), std::string::npos)
            << size << " bytes at " << p << ": " << FlagsOfMappingAt(p);
    }
    std::free(blocks[1]);
    blocks[1] = std::malloc(size_t(3) << 20);
    EXPECT_NE(FlagsOfMappingAt(blocks[1]).find(" hg"), std::string::npos);
    for (void* p : blocks)
        std::free(p);
}
