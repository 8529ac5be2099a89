#include "BZip2.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {
using TBytes = std::vector<uint8_t>;

// The places libbz2 fills a level 9 block to: input without runs takes one a byte.
constexpr size_t kFull = 900000 - 19;

TBytes LibBz2(const TBytes& in, int level) {
    std::vector<char> out(in.size() + in.size() / 100 + 601);
    unsigned size = unsigned(out.size());
    char none = 0; // libbz2 takes no null source, not even for nothing
    char* source = in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, source, unsigned(in.size()), level, 0, 0),
              BZ_OK);
    return TBytes(out.begin(), out.begin() + size);
}

uint32_t Next(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Bytes where no two neighbours are equal.
TBytes NoRuns(size_t n, uint32_t seed = 1) {
    TBytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = uint8_t(Next(seed));
        if (i > 0 && b[i] == b[i - 1]) b[i] ^= 0x55;
    }
    return b;
}

// Runs of random bytes and lengths up to MaxRun.
TBytes Runs(size_t n, uint32_t maxRun, uint32_t seed) {
    TBytes b;
    b.reserve(n);
    while (b.size() < n) {
        const uint8_t c = uint8_t(Next(seed) % 7);
        b.insert(b.end(), std::min<size_t>(1 + Next(seed) % maxRun, n - b.size()), c);
    }
    return b;
}

TBytes Cat(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TBytes Text(size_t n) {
    const std::string line = "Once upon a time there was a page, and a figure on it. ";
    TBytes b;
    while (b.size() < n)
        b.insert(b.end(), line.begin(), line.end());
    b.resize(n);
    return b;
}

// Takes up to Room bytes, as a disk that fills up.
class TStringStream : public TStream {
  public:
    TBytes Bytes;
    int64_t Room = INT64_MAX;
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* p, int64_t n) override {
        n = std::min(n, Room - int64_t(Bytes.size()));
        Bytes.insert(Bytes.end(), static_cast<const uint8_t*>(p),
                     static_cast<const uint8_t*>(p) + n);
        return n;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return int64_t(Bytes.size()); }
    void SetSize(int64_t) override {}
};

// Writes In through a writer in pieces of the sizes given (repeated; none: all at once).
TBytes Written(const TBytes& in, int level, int threads, const std::vector<size_t>& pieces) {
    TStringStream out;
    TBZ2Writer w(out, level, threads);
    size_t at = 0;
    for (size_t k = 0; at < in.size(); ++k) {
        const size_t n =
            pieces.empty() ? in.size() : std::min(pieces[k % pieces.size()], in.size() - at);
        w.WriteBuffer(in.data() + at, int64_t(n));
        at += n;
    }
    w.Finish();
    return out.Bytes;
}
} // namespace

// Whatever the input and however it is handed over, the writer makes libbz2's own stream.
TEST(BZ2Writer, MakesTheBytesOfOneLibbz2Call) {
    const struct {
        const char* name;
        TBytes in;
        int level = 9;
    } cases[] = {
        {"empty", {}},
        {"one byte", {42}},
        {"a run", TBytes(300, 'a')},
        {"one place short of a block", NoRuns(kFull - 1)},
        {"exactly a block", NoRuns(kFull)},
        {"a full block and its last byte", NoRuns(kFull + 1)},
        {"two bytes in the second block", NoRuns(kFull + 2)},
        {"three bytes in the second block", NoRuns(kFull + 3)},
        {"two full blocks and the last byte", NoRuns(2 * kFull + 1)},
        {"three bytes in the third block", NoRuns(2 * kFull + 3)},
        {"a run of five places across the cut",
         Cat(Cat(NoRuns(kFull - 3), TBytes(9, 0xEE)), NoRuns(50, 3))},
        {"a run of three places up to the cut",
         Cat(Cat(NoRuns(kFull - 3), TBytes(3, 0xEE)), NoRuns(50, 3))},
        {"a long run across the cut",
         Cat(Cat(NoRuns(kFull - 100), TBytes(1000, 0xEE)), NoRuns(50))},
        {"runs of every length", Runs(2 << 20, 300, 7)},
        {"short runs", Runs(2 << 20, 6, 8)},
        {"random", NoRuns(2 << 20, 9)},
        {"text", Text(2 << 20)},
        // At level 1 a block holds some 5 MB of zeros.
        {"blocks of zeros", Cat(TBytes(12 << 20, 0), NoRuns(1000)), 1},
        {"small blocks", Runs(700000, 5, 10), 1},
    };
    const struct {
        const char* name;
        int threads;
        std::vector<size_t> pieces;
    } ways[] = {
        {"at once, on threads", 4, {}},
        {"in odd pieces, on threads", 4, {1, 3, 4093, 65543, 1000003}},
        {"cut right after a full block, on one thread", 1, {kFull + 1, 1}},
    };
    for (const auto& c : cases) {
        const TBytes want = LibBz2(c.in, c.level);
        for (const auto& w : ways)
            EXPECT_TRUE(Written(c.in, c.level, w.threads, w.pieces) == want)
                << c.name << ", " << w.name;
    }
}

// A failing destination ends the writing with the stream's write error, blocks still in work
// or not.
TEST(BZ2Writer, AFullDiskRaisesTheWriteError) {
    const TBytes in = NoRuns(6 * kFull, 11);
    for (int64_t room : {0, 100, 300000}) {
        TStringStream out;
        out.Room = room;
        EXPECT_THROW(
            {
                TBZ2Writer w(out, 9, 4);
                w.WriteBuffer(in.data(), int64_t(in.size()));
                w.Finish();
            },
            EWriteError)
            << room;
        EXPECT_EQ(int64_t(out.Bytes.size()), room);
    }
}
