#include "System.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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

} // namespace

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
    for (void* p : blocks) std::free(p);
}
