#include "BZip2.h"
#include "BZip2Block.h"
#include "BZip2BlockWriter.h"
#include "BZip2Crafted.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {
using TBytes = std::vector<uint8_t>;

// The places libbz2 fills a level 9 block to: input without runs takes one a byte.
constexpr size_t kFull = 900000 - 19, kFull1 = 100000 - 19;

TBytes LibBz2(const TBytes& in, int level) {
    std::vector<char> out(in.size() + in.size() / 100 + 601);
    unsigned size = unsigned(out.size());
    char none = 0; // libbz2 takes no null source, not even for nothing
    char* source = in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, source, unsigned(in.size()), level, 0, 0),
              BZ_OK);
    return TBytes(out.begin(), out.begin() + size);
}

// Runs Check with the block writer's and decoder's 512-bit vectors and without them (twice
// without where the processor has none), told which.
void InBothWidths(const std::function<void(const std::string&)>& check) {
    const bool had = BZ2WideVectors();
    for (const bool wide : {true, false}) {
        BZ2UseWideVectors(wide);
        check(BZ2WideVectors() ? "512-bit vectors" : "128-bit vectors");
    }
    BZ2UseWideVectors(had);
}

// "ab" over and over, then "c": after the sort, one long run of "b".
TBytes LongRunAfterSort(size_t pairs) {
    TBytes b(2 * pairs + 1, 'a');
    for (size_t i = 1; i < 2 * pairs; i += 2)
        b[i] = 'b';
    b.back() = 'c';
    return b;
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

// What libbz2 decodes Packed to, or "(not decoded)" when it fails.
TBytes LibBz2Decoded(const TBytes& packed, size_t room) {
    TBytes out(room + 1);
    unsigned size = unsigned(out.size());
    if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size,
                                   reinterpret_cast<char*>(const_cast<uint8_t*>(packed.data())),
                                   unsigned(packed.size()), 0, 0) != BZ_OK)
        return {'(', 'n', 'o', 't', ' ', 'd', 'e', 'c', 'o', 'd', 'e', 'd', ')'};
    out.resize(size);
    return out;
}

// Rows of 640 pixels (blue, green, red, alpha) as the pictures of a tale are carried: smooth
// shading, the same with noise in its low bits, or with its top left quarter one colour.
enum class TPicture { Smooth, Noisy, Flat };
TBytes Picture(TPicture kind, int rows, uint32_t seed = 1) {
    TBytes b;
    b.reserve(size_t(rows) * 640 * 4);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t px[4] = {uint8_t(127 + 120 * std::sin(x / 40.0) * std::cos(y / 30.0)),
                             uint8_t(x * 255 / 640), uint8_t(y), 255};
            if (kind == TPicture::Noisy)
                for (int k = 0; k < 3; ++k)
                    px[k] = uint8_t(px[k] + Next(seed) % 8);
            if (kind == TPicture::Flat && x < 320 && y % 480 < 240)
                px[0] = 200, px[1] = 180, px[2] = 40;
            b.insert(b.end(), px, px + 4);
        }
    return b;
}

// Times copies of N bytes in which no two neighbours are equal, nor the last and the first.
TBytes Copies(size_t n, int times) {
    TBytes root = NoRuns(n, 5);
    while (root.back() == root.front() || root.back() == root[n - 2])
        ++root.back();
    TBytes b;
    for (int i = 0; i < times; ++i)
        b.insert(b.end(), root.begin(), root.end());
    return b;
}

// One pixel again and again.
TBytes Period4(size_t n) {
    TBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t("\x0A\xC8\x1E\xFF"[i % 4]);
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

// Writes In through a writer in pieces of the sizes given (repeated; none: all at once), the
// writer told Expected bytes are to come where that is not negative.
TBytes Written(const TBytes& in, int level, int threads, const std::vector<size_t>& pieces,
               int64_t expected = -1) {
    TStringStream out;
    TBZ2Writer w(out, level, threads);
    if (expected >= 0) w.ExpectSize(expected);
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

// Whatever the input and however it is handed over, libbz2 decodes the writer's stream to it,
// and the writer makes the same stream.
TEST(BZ2Writer, LibBz2DecodesWhatItWrote) {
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
        {"pictures with flat areas", Picture(TPicture::Flat, 500)},
        {"one pixel", Period4(2 * kFull)},
        // At level 1 a block holds some 5 MB of zeros.
        {"blocks of zeros", Cat(TBytes(12 << 20, 0), NoRuns(1000)), 1},
        {"copies of one text in each block", Copies(kFull1 / 27, 27 * 12), 1},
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
        TBytes first;
        for (const auto& w : ways) {
            const TBytes packed = Written(c.in, c.level, w.threads, w.pieces);
            EXPECT_TRUE(LibBz2Decoded(packed, c.in.size()) == c.in) << c.name << ", " << w.name;
            ASSERT_GE(packed.size(), 4u);
            EXPECT_EQ(packed[3], '0' + c.level) << c.name;
            if (first.empty()) first = packed;
            EXPECT_TRUE(packed == first) << c.name << ", " << w.name;
        }
    }
}

// Each block the block writer makes is one that libbz2, as a stream of its own, decodes to its
// input, and that the block decoder takes itself, unless the block is a power of a shorter
// string (whose walk back is no single cycle, which that decoder leaves to libbz2): picture
// rows, one pixel over and over, runs of one byte value, every byte value.
TEST(BZ2BlockWriter, EveryBlockDecodesToItsInput) {
    TBytes every(256 * 40);
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = uint8_t(i * 7 + i / 256);
    TBytes twoPixels = Period4(400000);
    for (size_t i = 0; i < 200000; i += 4)
        twoPixels[i] = 0x0B;
    const struct {
        const char* name;
        TBytes in;
        int level = 9;
        bool power = false; // after the first run coding
    } cases[] = {
        {"one byte", {42}},
        {"two bytes", {42, 7}},
        {"four equal bytes, then their count", TBytes(4, 'a')},
        {"smooth", Picture(TPicture::Smooth, 340)},
        {"noisy", Picture(TPicture::Noisy, 340)},
        {"flat areas", Picture(TPicture::Flat, 340)},
        {"one pixel, a full block", Period4(kFull - 1), 9, true},
        {"one pixel, a block of a length it does not divide", Period4(100001)},
        {"two pixels, each over half the block", twoPixels},
        {"a power of two bytes", Cat(Text(2), Text(2)), 9, true},
        {"runs of one byte value", TBytes(4000000, 'x')},
        {"runs of one byte value, each as long as a run gets", TBytes(255 * 3000, 'x'), 9, true},
        {"every byte value", every},
        {"random", NoRuns(kFull, 9)},
        {"text", Text(kFull)},
        {"runs of every length", Runs(300000, 300, 7), 1},
        {"a run after the sort longer than 16 digits", LongRunAfterSort(200000)},
    };
    TBZ2BlockWriter writer9(9), writer1(1);
    for (const auto& c : cases) {
        const TBytes& in = c.in;
        TBZ2BlockWriter& writer = c.level == 9 ? writer9 : writer1;
        ASSERT_LE(BZ2BlockPlaces(in.data(), in.size()), size_t(c.level) * 100000) << c.name;
        // Both ways of moving to front write the same block.
        std::vector<TBZ2Block> written;
        InBothWidths([&](const std::string&) {
            written.emplace_back();
            writer.Write(in.data(), in.size(), written.back());
        });
        const TBZ2Block& b = written[0];
        EXPECT_EQ(b.BitCount, written[1].BitCount) << c.name;
        EXPECT_TRUE(b.Bits == written[1].Bits) << c.name;
        ASSERT_GE(b.Bits.size(), (b.BitCount + 7) / 8 + BZ2BlockPadding) << c.name;
        // The block as a stream: header, block, end mark and the stream's CRC (the block's).
        TBytes stream = {'B', 'Z', 'h', uint8_t('0' + c.level)};
        uint64_t at = 32;
        stream.resize(4 + (b.BitCount + 80 + 7) / 8, 0);
        const auto put = [&](uint64_t value, int count) {
            for (int i = count - 1; i >= 0; --i, ++at)
                if ((value >> i) & 1) stream[size_t(at >> 3)] |= uint8_t(0x80 >> (at & 7));
        };
        for (uint64_t i = 0; i < b.BitCount; ++i)
            put((b.Bits[size_t(i >> 3)] >> (7 - (i & 7))) & 1, 1);
        put(0x177245385090ull, 48);
        put(b.Crc, 32);
        EXPECT_TRUE(LibBz2Decoded(stream, in.size()) == in) << c.name;
        InBothWidths([&](const std::string& width) {
            TBZ2BlockOutput out;
            EXPECT_TRUE(BZ2DecodeBlock(b.Bits.data(), 0, b.BitCount, c.level, out,
                                       [](int64_t) { return true; }))
                << c.name << ", " << width;
            // A power is decoded as copies of its root.
            EXPECT_EQ(out.Repeats > 1, c.power) << c.name << ", " << width;
            TBytes back;
            for (auto& [data, size] : out.Pieces)
                back.insert(back.end(), data.get(), data.get() + size);
            EXPECT_TRUE(back == in) << c.name << ", " << width;
        });
    }
    // More than a block takes is refused.
    TBZ2Block b;
    const TBytes big = NoRuns(900001);
    EXPECT_THROW(writer9.Write(big.data(), big.size(), b), EBZip2Error);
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

namespace {
// A source that holds Prefix, then Packed, then Suffix, and can refuse to go back: a stream
// the parallel decoder splits whole never needs the plain decoder's second pass.
class TSource : public TMemoryStream {
  public:
    bool ForwardOnly = false;
    TSource(const TBytes& packed, const TBytes& suffix = {}) {
        const TBytes prefix = {'T', 'A', 'L', 'E'};
        WriteBuffer(prefix.data(), int64_t(prefix.size()));
        if (!packed.empty()) WriteBuffer(packed.data(), int64_t(packed.size()));
        if (!suffix.empty()) WriteBuffer(suffix.data(), int64_t(suffix.size()));
        SetPosition(int64_t(prefix.size()));
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t now = TMemoryStream::Seek(0, soCurrent);
        const int64_t to = origin == soBeginning ? offset
                           : origin == soCurrent ? now + offset
                                                 : TMemoryStream::Seek(0, soEnd) + offset;
        TMemoryStream::Seek(now, soBeginning);
        if (ForwardOnly && to < now) throw EReadError();
        return TMemoryStream::Seek(offset, origin);
    }
};

TBytes ReadAll(TPieceStream& s) {
    TBytes b(size_t(s.Size()));
    s.SetPosition(0);
    if (!b.empty()) s.ReadBuffer(b.data(), int64_t(b.size()));
    return b;
}

// What a decoder makes of Packed: the output, or the error's message.
struct TDecoded {
    TBytes Out;
    std::string Error;
    int64_t End = 0; // the source's position afterwards
};
TDecoded Decode(const TBytes& packed, bool parallel, int64_t maxOut = int64_t(1) << 30,
                int threads = 4, bool forwardOnly = false, const TBytes& suffix = {}) {
    TSource source(packed, suffix);
    source.ForwardOnly = forwardOnly;
    TPieceStream out;
    TDecoded d;
    try {
        if (parallel)
            BZ2DecompressParallel(source, int64_t(packed.size() + suffix.size()), out, maxOut,
                                  threads);
        else
            BZ2Decompress(source, int64_t(packed.size() + suffix.size()), out, maxOut);
        d.Out = ReadAll(out);
        d.End = source.Position();
    } catch (const EBZip2Error& e) {
        d.Error = e.what();
    }
    return d;
}

// Random bytes taken from the byte values whose bits are set in Used (256 bits, highest of
// each 16 first).
TBytes FromSet(size_t n, const std::vector<uint16_t>& used, uint32_t seed) {
    std::vector<uint8_t> values;
    for (int g = 0; g < 16; ++g)
        for (int j = 0; j < 16; ++j)
            if (used[size_t(g)] & (0x8000 >> j)) values.push_back(uint8_t(16 * g + j));
    TBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = values[Next(seed) % values.size()];
    return b;
}

// A block whose map of the byte values used holds a mark's 48 bits: a mark inside a block.
TBytes WithMarkInside(uint64_t mark) {
    std::vector<uint16_t> used(16, 0x8001);
    for (int k = 0; k < 3; ++k)
        used[size_t(5 + k)] = uint16_t(mark >> (32 - 16 * k));
    return FromSet(20000, used, 5);
}
} // namespace

// Streams of one, several and many blocks decode to their input, with any bytes after the
// stream left alone, and without ever needing the plain decoder's second pass.
TEST(BZ2DecompressParallel, DecodesWhatLibbz2Wrote) {
    const struct {
        const char* name;
        TBytes in;
        int level = 9;
    } cases[] = {
        {"empty", {}},
        {"one byte", {42}},
        {"exactly a block", NoRuns(kFull)},
        {"a full block and its last byte", NoRuns(kFull + 1)},
        {"runs of every length", Runs(3 << 20, 300, 7)},
        {"random, many blocks", NoRuns(6 << 20, 9)},
        {"text", Text(2 << 20)},
        {"blocks of zeros", Cat(TBytes(12 << 20, 0), NoRuns(1000)), 1},
        {"copies of one text in each block", Copies(kFull1 / 27, 27 * 12), 1},
        {"small blocks", Runs(700000, 5, 10), 1},
    };
    const TBytes suffix = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 'B', 'Z', 'h', '9'};
    for (const auto& c : cases) {
        const TBytes packed = LibBz2(c.in, c.level);
        for (int threads : {2, 8}) {
            const TDecoded d = Decode(packed, true, int64_t(1) << 30, threads, true, suffix);
            EXPECT_EQ(d.Error, "") << c.name << ", " << threads;
            EXPECT_TRUE(d.Out == c.in) << c.name << ", " << threads;
            EXPECT_EQ(d.End, int64_t(4 + packed.size() + suffix.size())) << c.name;
        }
    }
}

// A mark that turns up inside a block's own bits is no block: the stream still decodes.
TEST(BZ2DecompressParallel, AMarkInsideABlockIsNoBlock) {
    for (uint64_t mark : {0x314159265359ull, 0x177245385090ull}) {
        const TBytes in = Cat(Cat(NoRuns(kFull, 3), WithMarkInside(mark)), NoRuns(kFull, 4));
        const TBytes packed = LibBz2(in, 9);
        const TDecoded d = Decode(packed, true);
        EXPECT_EQ(d.Error, "") << std::hex << mark;
        EXPECT_TRUE(d.Out == in) << std::hex << mark;
    }
}

// A damaged stream fails with the plain decoder's error; a bound is kept by both alike.
TEST(BZ2DecompressParallel, FailsAsThePlainDecoder) {
    const TBytes in = Cat(Cat(NoRuns(2 * kFull, 12), Text(300000)), Runs(kFull, 40, 13));
    // The streams of libbz2 and of the writer, damaged alike.
    const std::pair<const char*, TBytes> streams[] = {{"libbz2", LibBz2(in, 9)},
                                                      {"the writer", Written(in, 9, 4, {})}};
    for (const auto& [who, good] : streams) {
        const auto flip = [&](size_t at) {
            TBytes b = good;
            b[at] ^= 0x10;
            return b;
        };
        const auto cut = [&](size_t n) { return TBytes(good.begin(), good.begin() + long(n)); };
        const struct {
            const char* name;
            TBytes packed;
            int64_t maxOut = int64_t(1) << 30;
        } cases[] = {
            {"a bit of the first block", flip(2000)},
            {"a bit of a middle block", flip(good.size() / 2)},
            {"a bit of the last block", flip(good.size() - 2000)},
            {"the first block's CRC", flip(8)},
            {"the stream's CRC", flip(good.size() - 2)},
            {"the end mark", flip(good.size() - 7)},
            {"the level", [&] { TBytes b = good; b[3] = '0'; return b; }()},
            {"not bzip2", TBytes(1000, 'x')},
            {"the header alone", cut(4)},
            {"cut in a block", cut(good.size() / 2)},
            {"cut in the end", cut(good.size() - 3)},
            {"nothing", {}},
            {"a bound in the second block", good, int64_t(kFull + 1000)},
            {"a bound one byte short", good, int64_t(in.size()) - 1},
            {"a bound just enough", good, int64_t(in.size())},
        };
        for (const auto& c : cases) {
            const TDecoded plain = Decode(c.packed, false, c.maxOut);
            const TDecoded parallel = Decode(c.packed, true, c.maxOut);
            EXPECT_EQ(parallel.Error, plain.Error) << who << ", " << c.name;
            EXPECT_TRUE(parallel.Out == plain.Out) << who << ", " << c.name;
            EXPECT_EQ(parallel.End, plain.End) << who << ", " << c.name;
        }
        EXPECT_EQ(Decode(flip(good.size() / 2), true).Error, "The compressed data is damaged")
            << who;
    }
}

// A damaged block that libbz2 finds damaged only as it writes its bytes, 2,359,533 bytes in
// (found by the fuzz target). Whether such a stream is too large or damaged is decided by where
// the damage shows against the bound, not by the sizes of the decoders' pieces: the plain and
// the parallel decoder give the same error for any bound around it.
TEST(BZ2DecompressParallel, DamageFoundAsTheBytesComeOutMeetsTheBoundAsInThePlainDecoder) {
    const std::string hex =
        "425a68313141592653599f6e1cb6000168998040007fe82384c4002000882146989ffaaa340022a93ff5"
        "2a1ea06834e266263999898ae98cad4be2db7c5ccc058500a8d6b5ad7a51375137d79f3decccc84db32c"
        "d84aabaa822aaaa5aaa87513144fca270a27d513f289c289e0513a2001fc3c0164994d663d02ec001cbe"
        "2e66010001ffa08e1310008001a05858585858585845534d374d26181918afd6bc606468923e48d0763c"
        "1d0ec78300d843a2ee48a70a120e55ae2480";
    TBytes packed;
    for (size_t i = 0; i < hex.size(); i += 2)
        packed.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    const std::string tooLarge = "The compressed data is too large",
                      damaged = "The compressed data is damaged";
    const struct {
        int64_t maxOut;
        const std::string& error;
    } cases[] = {
        {int64_t(1) << 20, tooLarge}, {int64_t(2) << 20, tooLarge}, {2359532, tooLarge},
        {2359533, damaged},           {int64_t(3) << 20, damaged},  {int64_t(1) << 30, damaged},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(packed, false, c.maxOut).Error, c.error) << c.maxOut;
        for (int threads : {2, 8})
            EXPECT_EQ(Decode(packed, true, c.maxOut, threads).Error, c.error)
                << c.maxOut << ", " << threads << " threads";
    }
}

// A stream that decodes to far more than the bound stops at it, without first making all of
// its output: the blocks in work stop as soon as their output together passes the bound.
TEST(BZ2DecompressParallel, ABombStopsAtTheBound) {
    const TBytes packed = LibBz2(TBytes(size_t(250) << 20, 0), 9); // some 6 blocks of 45 MB
    constexpr int64_t bound = 50 << 20, piece = 1 << 20;
    TSource source(packed);
    TPieceStream out;
    try {
        BZ2DecompressParallel(source, int64_t(packed.size()), out, bound, 8);
        ADD_FAILURE() << "no error";
    } catch (const EBZip2Error& e) {
        EXPECT_STREQ(e.what(), "The compressed data is too large");
    }
    // What was kept: the output up to the bound, and the room of its last pieces.
    EXPECT_LE(out.Size(), bound + 2 * piece);
}

// The block-splitting decoder gives back what libbz2 gives back from the writer's stream: the
// input.
TEST(BZ2DecompressParallel, ReadsBackWhatTheWriterWrote) {
    const TBytes in = Cat(Cat(Cat(NoRuns(3 * kFull, 21), Text(700000)), Runs(2 * kFull, 200, 22)),
                          Picture(TPicture::Flat, 800));
    const TBytes packed = Written(in, 9, 4, {65543});
    TBytes back(in.size() + 1);
    unsigned size = unsigned(back.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &size,
                                         reinterpret_cast<char*>(const_cast<uint8_t*>(packed.data())),
                                         unsigned(packed.size()), 0, 0),
              BZ_OK);
    back.resize(size);
    const TDecoded d = Decode(packed, true, int64_t(1) << 30, 4, true);
    EXPECT_EQ(d.Error, "");
    EXPECT_TRUE(d.Out == back);
    EXPECT_TRUE(d.Out == in);
}

namespace {
// Where the blocks of a stream written by libbz2 start, and where its end mark does.
std::vector<uint64_t> Marks(const TBytes& packed) {
    std::vector<uint64_t> marks;
    const auto bits = [&](uint64_t at) {
        uint64_t v = 0;
        for (int i = 0; i < 48; ++i, ++at)
            v = v << 1 | ((packed[size_t(at >> 3)] >> (7 - (at & 7))) & 1);
        return v;
    };
    for (uint64_t at = 32; at + 48 <= packed.size() * 8; ++at) {
        const uint64_t v = bits(at);
        if (v == 0x314159265359ull || v == 0x177245385090ull) marks.push_back(at);
    }
    return marks;
}

// What the block decoder makes of the bits [From, From + Count) of Packed; false when it
// leaves them to libbz2.
bool DecodeOneBlock(const TBytes& packed, uint64_t from, uint64_t count, int level, TBytes& out,
                    int64_t* repeats = nullptr) {
    TBytes padded = packed;
    padded.resize(packed.size() + BZ2BlockPadding, 0xA5);
    TBZ2BlockOutput o;
    if (!BZ2DecodeBlock(padded.data(), from, count, level, o, [](int64_t) { return true; }))
        return false;
    if (repeats) *repeats = o.Repeats;
    const size_t before = out.size();
    for (auto& [data, size] : o.Pieces)
        out.insert(out.end(), data.get(), data.get() + size);
    EXPECT_EQ(o.Size, int64_t(out.size() - before));
    return true;
}
} // namespace

// Told how much is to come, the writer starts and ends on shorter blocks than libbz2's (on one
// thread it makes libbz2's); libbz2 and the parallel decoder read every such stream back, and
// so when the size it was told is wrong.
TEST(BZ2Writer, EndsOnShorterBlocksWhenToldTheSize) {
    const TBytes in = Cat(Cat(NoRuns(5 * kFull, 31), Picture(TPicture::Flat, 600)), Text(300000));
    const TBytes plain = Written(in, 9, 4, {});
    const size_t plainBlocks = Marks(plain).size() - 1;
    const int64_t size = int64_t(in.size());
    const struct {
        const char* name;
        int64_t expected;
        int threads;
        bool more; // more blocks than libbz2's
    } cases[] = {
        {"the size", size, 4, true},
        {"a third of it", size / 3, 4, true},
        {"none", 0, 4, true},
        {"much more", 4 * size, 4, true},
        {"the size, on one thread", size, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TBytes packed = Written(in, 9, c.threads, {65543}, c.expected);
        EXPECT_TRUE(LibBz2Decoded(packed, in.size()) == in);
        const TDecoded d = Decode(packed, true);
        EXPECT_EQ(d.Error, "");
        EXPECT_TRUE(d.Out == in);
        const size_t blocks = Marks(packed).size() - 1;
        if (c.more) EXPECT_GT(blocks, plainBlocks);
        else EXPECT_TRUE(packed == plain);
    }
}

// Each block libbz2 writes is taken by the block decoder itself (not left to libbz2) and gives
// its bytes: runs of four and a count, the longest runs, every byte value, small and full
// blocks, the end of a block in every bit of a byte, and blocks that are copies of a shorter
// string (then the first Powers blocks are decoded as such).
TEST(BZ2DecodeBlock, TakesEveryBlockLibbz2Writes) {
    TBytes every(256 * 40);
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = uint8_t(i * 7 + i / 256);
    const struct {
        const char* name;
        TBytes in;
        int level = 9;
        size_t powers = 0;
    } cases[] = {
        {"eight copies of one text", Copies(100000, 8), 9, 1},
        {"27 copies in each block", Cat(Copies(kFull1 / 27, 27 * 16), Text(5)), 1, 16},
        {"runs of one byte value, each as long as a run gets", TBytes(255 * 3000, 'x'), 9, 1},
        {"a full block of zeros", TBytes(50 << 20, 0), 9, 1},
        {"one pixel, a full block", Period4(kFull - 1), 9, 1},
        {"one byte", {42}},
        {"four equal bytes, then their count", TBytes(4, 'a')},
        {"four equal bytes at the end of other bytes", Cat(Text(1000), TBytes(4, 'z'))},
        {"runs of every length", Runs(3 << 20, 300, 7)},
        {"a block of one byte value", TBytes(5 << 20, 0)},
        {"every byte value", every},
        {"random, full blocks", NoRuns(2 * kFull + 5, 9)},
        {"text", Text(2 << 20)},
        {"small blocks", Runs(700000, 5, 10), 1},
        {"small random blocks", NoRuns(300000, 4), 1},
        {"a run after the sort longer than 16 digits", LongRunAfterSort(200000)},
    };
    for (const auto& c : cases) {
        const TBytes packed = LibBz2(c.in, c.level);
        const std::vector<uint64_t> marks = Marks(packed);
        ASSERT_GE(marks.size(), 2u) << c.name;
        InBothWidths([&](const std::string& width) {
            TBytes out;
            for (size_t b = 0; b + 1 < marks.size(); ++b) {
                int64_t repeats = 0;
                EXPECT_TRUE(DecodeOneBlock(packed, marks[b], marks[b + 1] - marks[b], c.level, out,
                                           &repeats))
                    << c.name << ", block " << b << ", " << width;
                EXPECT_EQ(repeats > 1, b < c.powers) << c.name << ", block " << b << ", " << width;
            }
            EXPECT_TRUE(out == c.in) << c.name << ", " << width;
        });
    }
}

// Bits that are not exactly one sound block are left to libbz2: a changed bit of the data or
// the CRC, a block cut short or running on into the next one's mark, a wrong level.
TEST(BZ2DecodeBlock, LeavesWhatIsNotOneSoundBlock) {
    const TBytes packed = LibBz2(Cat(Text(400000), NoRuns(1200000, 3)), 9);
    const std::vector<uint64_t> marks = Marks(packed);
    ASSERT_GE(marks.size(), 3u);
    const uint64_t from = marks[1], count = marks[2] - marks[1];
    const auto flipped = [&](uint64_t bit) {
        TBytes b = packed;
        b[size_t(bit >> 3)] ^= uint8_t(0x80 >> (bit & 7));
        return b;
    };
    const struct {
        const char* name;
        TBytes packed;
        uint64_t from, count;
        int level = 9;
    } cases[] = {
        {"a bit of the mark", flipped(from + 3), from, count},
        {"a bit of the CRC", flipped(from + 60), from, count},
        {"a bit of the table", flipped(from + 300), from, count},
        {"a bit of the data", flipped(from + count / 2), from, count},
        {"a bit near the end", flipped(from + count - 5), from, count},
        {"one bit short", packed, from, count - 1},
        {"one bit more", packed, from, count + 1},
        {"half of it", packed, from, count / 2},
        {"the mark alone", packed, from, 80},
        {"a smaller level", packed, from, count, 1},
        {"no level", packed, from, count, 0},
    };
    InBothWidths([&](const std::string& width) {
        for (const auto& c : cases) {
            TBytes out;
            EXPECT_FALSE(DecodeOneBlock(c.packed, c.from, c.count, c.level, out))
                << c.name << ", " << width;
        }
        TBytes out;
        EXPECT_TRUE(DecodeOneBlock(packed, from, count, 9, out)) << width;
    });
}

// A caller that says stop ends the block's decoding as a failure, with the piece it was told.
TEST(BZ2DecodeBlock, StopsWhenTheCallerSaysSo) {
    const TBytes packed = LibBz2(TBytes(30 << 20, 'x'), 9); // one block of many pieces
    const std::vector<uint64_t> marks = Marks(packed);
    TBytes padded = packed;
    padded.resize(packed.size() + BZ2BlockPadding);
    TBZ2BlockOutput o;
    int64_t seen = 0;
    EXPECT_FALSE(BZ2DecodeBlock(padded.data(), marks[0], marks[1] - marks[0], 9, o,
                                [&](int64_t n) { return (seen += n) < (3 << 20); }));
    EXPECT_GE(seen, 3 << 20);
    EXPECT_LT(seen, 4 << 20);
    EXPECT_EQ(o.Size, seen);
}

// A reader that stops its stream stops the decoder feeding it at the next of its 1 MiB pieces,
// the parallel one too (its first block gives its pieces as they are made, though the block
// holds some 46 MB of bzip2's runs of zeros), long before the 300 MB the stream holds. What is
// fed before the stop depends on when the reader runs, so what is fed after it is counted.
TEST(BZ2DecompressParallel, AStoppedReaderStopsTheDecoder) {
    const std::string packed = Bzip2Bomb("", int64_t(300) << 20);
    const struct {
        const char* name;
        bool parallel;
        int64_t most; // bytes fed after the stop at most
    } cases[] = {{"plain", false, 3 << 20}, {"parallel", true, 4 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSource source(Bytes(packed));
        TPieceStream out;
        out.BeginFeed();
        std::thread decoder([&] {
            try {
                if (c.parallel)
                    BZ2DecompressParallel(source, int64_t(packed.size()), out, int64_t(1) << 30, 8);
                else
                    BZ2Decompress(source, int64_t(packed.size()), out, int64_t(1) << 30);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            out.EndFeed();
        });
        ASSERT_TRUE(out.Holds(5));
        uint8_t head[5];
        out.ReadBuffer(head, 5);
        const int64_t fedBefore = out.Fed();
        out.Stop();
        decoder.join();
        EXPECT_GT(out.Fed(), 0);
        EXPECT_LE(out.Fed() - fedBefore, c.most);
        EXPECT_LT(out.Fed(), int64_t(300) << 20);
        EXPECT_EQ(source.Position(), int64_t(4 + packed.size())); // left after the stream
    }
}

namespace {
// What the parallel decoder makes of Packed on Threads threads, its output read on another
// thread as it comes, as the tale reader reads it.
TDecoded DecodeAsItComes(const TBytes& packed, int threads, int64_t maxOut = int64_t(1) << 30) {
    TSource source(packed);
    TPieceStream out;
    out.BeginFeed();
    std::thread decoder([&] {
        std::exception_ptr failure;
        try {
            BZ2DecompressParallel(source, int64_t(packed.size()), out, maxOut, threads, true);
        } catch (...) {
            failure = std::current_exception();
        }
        out.EndFeed(failure);
    });
    TDecoded d;
    try {
        uint8_t piece[4096];
        while (out.Holds(1)) {
            const int64_t n = out.Read(piece, sizeof piece);
            d.Out.insert(d.Out.end(), piece, piece + n);
        }
        if (out.Failure()) std::rethrow_exception(out.Failure());
        d.End = source.Position();
    } catch (const EBZip2Error& e) {
        d.Error = e.what();
        d.Out.clear();
    }
    decoder.join();
    return d;
}

// A bzip2 stream of one block of Text, level 9, as bits and its CRC.
std::string LibBz2Block(const TBytes& in, uint32_t& crc) {
    const TBytes packed = LibBz2(in, 9);
    return BZ2Crafted::TStream::BlockOf(std::string(packed.begin(), packed.end()), crc);
}

TBytes AsBytes(const std::string& s) {
    return TBytes(s.begin(), s.end());
}

// Streams of blocks whose symbols spell a block or end mark at every bit of a byte, in one
// block and in several, among libbz2's blocks; At gets where the marks start.
struct TCraftedCase {
    const char* name;
    TBytes packed;
    std::vector<uint64_t> at;
};
std::vector<TCraftedCase> CraftedStreams() {
    using BZ2Crafted::kBlockMark;
    using BZ2Crafted::kEndMark;
    std::vector<std::pair<uint64_t, int>> blockMarks, endMarks, both;
    for (int bit = 0; bit < 8; ++bit) {
        blockMarks.push_back({kBlockMark, bit});
        endMarks.push_back({kEndMark, bit});
        both.push_back({bit % 2 ? kEndMark : kBlockMark, (3 * bit) % 8});
    }
    std::vector<TCraftedCase> cases;
    const auto add =
        [&](const char* name,
            const std::function<void(BZ2Crafted::TStream&, std::vector<uint64_t>&)>& make) {
            BZ2Crafted::TStream s;
            TCraftedCase c{name, {}, {}};
            make(s, c.at);
            c.packed = AsBytes(s.Bytes());
            cases.push_back(std::move(c));
        };
    add("one block, block marks",
        [&](auto& s, auto& at) { s.AddBlock(20000, blockMarks, 1, &at, 4097); });
    add("one block, end marks",
        [&](auto& s, auto& at) { s.AddBlock(20000, endMarks, 2, &at, 4097); });
    add("one block, a mark first and last", [&](auto& s, auto& at) {
        s.AddBlock(0, {{kEndMark, 5}}, 3, &at);
    });
    add("a large block, both marks",
        [&](auto& s, auto& at) { s.AddBlock(100000, both, 4, &at, 16384); });
    add("several blocks among libbz2's", [&](auto& s, auto& at) {
        uint32_t crc = 0;
        const std::string text = LibBz2Block(Text(300000), crc);
        s.AddBits(text, crc);
        s.AddBlock(20000, blockMarks, 5, &at, 4097);
        s.AddBlock(20000, endMarks, 6, &at, 4097);
        const std::string random = LibBz2Block(NoRuns(200000, 8), crc);
        s.AddBits(random, crc);
        s.AddBlock(20000, both, 7, &at, 4097);
        s.AddBlock(100, {{kBlockMark, 2}}, 8, &at);
    });
    return cases;
}
} // namespace

// A block whose symbols happen to spell a block or end mark: the parallel decoder, on any count
// of threads, in either vector width, read as it comes or not, gives what libbz2 gives, and no
// byte of the false block that the mark seems to start.
TEST(BZ2DecompressParallel, AMarkSpelledByABlocksSymbolsIsNoBlock) {
    for (const TCraftedCase& c : CraftedStreams()) {
        SCOPED_TRACE(c.name);
        // The marks are there, each where it was put.
        const std::vector<uint64_t> marks = Marks(c.packed);
        for (uint64_t at : c.at)
            EXPECT_TRUE(std::find(marks.begin(), marks.end(), at) != marks.end()) << at;
        const TBytes expected = LibBz2Decoded(c.packed, 64 << 20);
        ASSERT_FALSE(expected.empty());
        const TDecoded plain = Decode(c.packed, false);
        EXPECT_EQ(plain.Error, "");
        EXPECT_TRUE(plain.Out == expected);
        InBothWidths([&](const std::string& width) {
            for (int threads = 1; threads <= 8; ++threads) {
                const TDecoded d = Decode(c.packed, true, int64_t(1) << 30, threads);
                EXPECT_EQ(d.Error, "") << width << ", " << threads;
                EXPECT_TRUE(d.Out == expected) << width << ", " << threads;
                const TDecoded read = DecodeAsItComes(c.packed, threads);
                EXPECT_EQ(read.Error, "") << width << ", " << threads << ", as it comes";
                EXPECT_TRUE(read.Out == expected) << width << ", " << threads << ", as it comes";
            }
        });
    }
}

// The same streams cut, damaged and bounded around their false marks: the parallel decoder's
// verdict and output are the plain decoder's, read as it comes or not.
TEST(BZ2DecompressParallel, AStreamWithAFalseMarkFailsAsThePlainDecoder) {
    for (const TCraftedCase& c : CraftedStreams()) {
        const uint64_t mark = c.at[c.at.size() / 2];
        const auto cut = [&](uint64_t bit) {
            return TBytes(c.packed.begin(),
                          c.packed.begin() +
                              long(std::min<uint64_t>((bit + 7) / 8, c.packed.size())));
        };
        const auto flip = [&](uint64_t bit) {
            TBytes b = c.packed;
            b[size_t(bit >> 3)] ^= uint8_t(0x80 >> (bit & 7));
            return b;
        };
        const int64_t size = int64_t(LibBz2Decoded(c.packed, 64 << 20).size());
        const struct {
            const char* name;
            TBytes packed;
            int64_t maxOut = int64_t(1) << 30;
        } cases[] = {
            {"cut right after the mark", cut(mark + 48)},
            {"cut after the mark and a CRC", cut(mark + 48 + 40)},
            {"cut before the end", cut(c.packed.size() * 8 - 90)},
            {"a bit after the mark", flip(mark + 100)},
            {"a bit before the mark", flip(mark - 3)},
            {"the stream's CRC", flip(c.packed.size() * 8 - 12)},
            {"a bound one byte short", c.packed, size - 1},
            {"a bound of half", c.packed, size / 2},
            {"a bound just enough", c.packed, size},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + k.name);
            const TDecoded plain = Decode(k.packed, false, k.maxOut);
            for (int threads : {2, 3, 8}) {
                const TDecoded d = Decode(k.packed, true, k.maxOut, threads);
                EXPECT_EQ(d.Error, plain.Error) << threads;
                EXPECT_TRUE(d.Out == plain.Out) << threads;
                EXPECT_EQ(d.End, plain.End) << threads;
                const TDecoded read = DecodeAsItComes(k.packed, threads, k.maxOut);
                EXPECT_EQ(read.Error, plain.Error) << threads << ", as it comes";
                EXPECT_TRUE(read.Out == plain.Out) << threads << ", as it comes";
            }
        }
    }
}

// lbzip2's blocks are the block decoder's own, not left to libbz2: those with a second code
// table that no group uses and whose lengths make no complete code, and lbzip2 -9's blocks of
// copies of a short string; the parallel decoder gives back their input.
TEST(BZ2DecodeBlock, TakesLbzip2sBlocks) {
    ASSERT_TRUE(Have("lbzip2"));
    TTempDir dir;
    const struct {
        const char* name;
        TBytes in;
        int level = 9;
    } cases[] = {
        {"text", Text(2 << 20)},
        {"random", NoRuns(1 << 20, 3)},
        {"runs of every length", Runs(1 << 20, 300, 7)},
        {"eight copies of one text", Copies(100000, 8)},
        {"one pixel", Period4(3 * kFull)},
        {"zeros", TBytes(3 << 20, 0)},
        {"a few bytes", Text(40)},
        {"one byte value then another", Cat(TBytes(5000, 'a'), TBytes(5000, 'b'))},
        {"small blocks of text", Text(500000), 1},
        {"small blocks of copies", Copies(kFull1 / 7, 7 * 4), 1},
    };
    for (const auto& c : cases) {
        WriteFileBytes(dir / "in", std::string(c.in.begin(), c.in.end()));
        ASSERT_EQ(RunCommand("lbzip2 -" + std::to_string(c.level) + " -n 2 -c " + dir / "in" +
                             " > " + dir / "in.bz2"),
                  0);
        const TBytes packed = Bytes(ReadFileBytes(dir / "in.bz2"));
        const std::vector<uint64_t> marks = Marks(packed);
        ASSERT_GE(marks.size(), 2u) << c.name;
        InBothWidths([&](const std::string& width) {
            TBytes out;
            for (size_t b = 0; b + 1 < marks.size(); ++b)
                EXPECT_TRUE(DecodeOneBlock(packed, marks[b], marks[b + 1] - marks[b], c.level, out))
                    << c.name << ", block " << b << ", " << width;
            EXPECT_TRUE(out == c.in) << c.name << ", " << width;
        });
        const TDecoded d = Decode(packed, true);
        EXPECT_EQ(d.Error, "") << c.name;
        EXPECT_TRUE(d.Out == c.in) << c.name;
    }
}
