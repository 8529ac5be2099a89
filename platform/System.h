// What the programs ask of the system: ticks, names, the program file and the shell folders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Milliseconds of a monotonic clock (wraps like the system's 32-bit tick counter).
uint32_t GetTickCount();
// Replaces the tick source, for tests that advance time themselves; an empty one restores
// the clock.
void SetTickSource(std::function<uint32_t()> source);

std::string GetTempFolder();   // the system's temporary folder, ending in "/"
std::string GetHostName();     // '' when unavailable
std::string GetLoginName();    // '' when unavailable
std::string GetProgramFile();  // the running program file
// When the running process Pid started, in clock ticks since the system booted; with its pid
// it names one process for good, as pids are used again. 0 when no such process runs (one
// that has ended but is not yet reaped counts as ended).
uint64_t ProcessStartTime(int64_t pid);
// The system's short warning sound.
void Beep();
// Blocks for Ms milliseconds of the tick counter while the user interface handles its events.
void ProcessEventsFor(uint32_t ms);

// The number of threads worth running at once: the processors this process may run on (its
// affinity, as taskset or a container's cpuset sets it), no more than its cgroup's processor
// quota allows where one is set (rounded up), at least 1.
unsigned UsableProcessors();
// The processors the cgroup quotas (cpu.max of cgroup v2, cpu.cfs_quota_us over
// cpu.cfs_period_us of v1) allow the cgroup Path (from "/", as /proc/self/cgroup names it) of
// the hierarchy mounted at Root: the least of its own and its ancestors' quotas, rounded up; 0
// where none is set.
unsigned CgroupProcessorQuota(const std::string& root, const std::string& path);
// The same for a process from its cgroup list and its mount table (/proc/self/cgroup and
// /proc/self/mountinfo): the least quota of its v2 cgroup and of its v1 cgroup of the cpu
// controller, each looked up where its hierarchy is mounted; 0 where none is set.
unsigned ProcessCgroupQuota(const std::string& cgroupFile, const std::string& mountInfoFile);

// Keeps the heap in large pages where the system gives them (once a process; the programs call
// it at their start): pictures and tale bodies then cost far fewer page faults.
void KeepHeapInLargePages();

// Shell folder numbers the programs ask for.
enum : int {
    CSIDL_PROGRAMS = 2,
    CSIDL_PERSONAL = 5,
    CSIDL_DESKTOPDIRECTORY = 16,
    CSIDL_COMMON_DOCUMENTS = 46,
};
// The folder of that number without a trailing "/", '' when there is none.
std::string ShellFolderPath(int csidl);
