// A bzip2 block, written from the format: the block's bytes with runs of four to 255 equal
// bytes as four bytes and a count, the last column of the sorted rotations of that and where the
// unrotated one stands among them, then that column moved to front with runs of the front
// symbol in bijective base 2 (RUNA, RUNB), coded in groups of 50 symbols by the cheapest of
// 2-6 Huffman tables.
//
// The rotations are sorted as suffixes. Rotated to its least rotation, a string that is not a
// power of a shorter one is a Lyndon word, and the order of a Lyndon word's suffixes (a suffix
// before the longer ones it begins) is the order of its rotations: where one suffix begins
// another, the rest of the shorter rotation is the whole word and that of the longer one a
// proper suffix of it, which is greater and begins no prefix of it. A string that is the k-th
// power of a shorter one has each rotation of that root k times, all alike.
#include "BZip2BlockWriter.h"
#include "BZip2.h"
#include "BZip2Block.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
constexpr uint64_t kBlockMark = 0x314159265359;
constexpr int kGroupSize = 50;
constexpr int kMaxGroups = 6;
constexpr int kMaxAlphabet = 258;
constexpr int kMaxLength = 17; // libbz2's decoder takes 20; 17 keeps every table well inside
constexpr int kPasses = 3;     // rounds of choosing tables and making them again

// Bits put one after the other, highest first, into a growing vector.
class TBitWriter {
  public:
    explicit TBitWriter(std::vector<uint8_t>& out) : FOut(out) { FOut.clear(); }
    // The low Count bits of Value, Count at most 32.
    void Put(uint32_t value, int count) {
        FAcc = (FAcc << count) | (value & ((uint64_t(1) << count) - 1));
        FCount += count;
        if (FCount >= 32) {
            FCount -= 32;
            const uint32_t w = uint32_t(FAcc >> FCount);
            FOut.push_back(uint8_t(w >> 24));
            FOut.push_back(uint8_t(w >> 16));
            FOut.push_back(uint8_t(w >> 8));
            FOut.push_back(uint8_t(w));
        }
    }
    uint64_t Bits() const { return uint64_t(FOut.size()) * 8 + unsigned(FCount); }
    // The last bits, filled with zeros to a byte, and the padding.
    void Close() {
        if (const int rest = FCount) {
            uint64_t acc = FAcc << (64 - rest);
            for (int i = 0; i < rest; i += 8, acc <<= 8)
                FOut.push_back(uint8_t(acc >> 56));
        }
        FOut.insert(FOut.end(), BZ2BlockPadding, 0);
        FCount = 0;
    }

  private:
    std::vector<uint8_t>& FOut;
    uint64_t FAcc = 0;
    int FCount = 0;
};

// Code lengths of at most kMaxLength for the weights W[0..N) (each at least 1): a Huffman code,
// made again from halved weights while it is too long.
void MakeLengths(const uint32_t* freq, int n, uint8_t* length) {
    uint32_t w[kMaxAlphabet];
    for (int i = 0; i < n; ++i)
        w[i] = std::max<uint32_t>(1, freq[i]);
    for (;;) {
        // Two queues: the leaves by weight, then the inner nodes as they are made, which come
        // out in the order of their weights.
        int order[kMaxAlphabet];
        for (int i = 0; i < n; ++i)
            order[i] = i;
        std::sort(order, order + n,
                  [&](int a, int b) { return w[a] < w[b] || (w[a] == w[b] && a < b); });
        uint64_t weight[2 * kMaxAlphabet];
        int parent[2 * kMaxAlphabet];
        for (int i = 0; i < n; ++i)
            weight[i] = w[order[i]];
        int leaf = 0, inner = n, made = n;
        const auto take = [&]() {
            if (leaf < n && (inner == made || weight[leaf] <= weight[inner])) return leaf++;
            return inner++;
        };
        while (made < 2 * n - 1) {
            const int a = take(), b = take();
            weight[made] = weight[a] + weight[b];
            parent[a] = parent[b] = made;
            ++made;
        }
        // Depths from the root down: parents are made after their children.
        int depth[2 * kMaxAlphabet];
        depth[2 * n - 2] = 0;
        int longest = 0;
        for (int i = 2 * n - 3; i >= 0; --i) {
            depth[i] = depth[parent[i]] + 1;
            if (i < n) longest = std::max(longest, depth[i]);
        }
        if (longest <= kMaxLength) {
            for (int i = 0; i < n; ++i)
                length[order[i]] = uint8_t(depth[i]);
            return;
        }
        for (int i = 0; i < n; ++i)
            w[i] = 1 + w[i] / 2;
    }
}

// The canonical codes of the lengths: shorter codes first, equal lengths by symbol.
void MakeCodes(const uint8_t* length, int n, uint32_t* code) {
    uint32_t next = 0;
    for (int l = 1; l <= kMaxLength; ++l) {
        for (int i = 0; i < n; ++i)
            if (length[i] == l) code[i] = next++;
        next <<= 1;
    }
}

// The position of C in the first 256 bytes of List (it is there).
inline int FindInList(const uint8_t* list, uint8_t c) {
#ifdef __SSE2__
    const __m128i key = _mm_set1_epi8(char(c));
    // The first 64 bytes in one go: most symbols are there, and the search takes no branch
    // that depends on where.
    const auto mask = [&](int j) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + j));
        return uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, key))));
    };
    const uint64_t first = mask(0) | mask(16) << 16 | mask(32) << 32 | mask(48) << 48;
    if (first != 0) return __builtin_ctzll(first);
    for (int j = 64;; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + j));
        const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, key)));
        if (m != 0) return j + __builtin_ctz(m);
    }
#else
    int j = 0;
    while (list[j] != c)
        ++j;
    return j;
#endif
}
// The bits of every byte, lowest first, as RUNA (0) and RUNB (1).
struct TByteDigits {
    uint16_t Of[256][8];
    constexpr TByteDigits() : Of() {
        for (int b = 0; b < 256; ++b)
            for (int d = 0; d < 8; ++d)
                Of[b][d] = uint16_t((b >> d) & 1);
    }
};
constexpr TByteDigits ByteDigits;

// The digits of a run of Zeros of the front symbol, lowest first, at Sym; their number. They
// are the bits of Zeros + 1 below its highest one, RUNB for a 1 and RUNA for a 0 (the run's
// length in bijective base 2). Sixteen places are written whatever the run.
[[gnu::always_inline]] inline int RunDigits(uint32_t zeros, uint16_t* sym) {
    const uint32_t v = zeros + 1;
    const int digits = 31 - __builtin_clz(v);
    std::memcpy(sym, ByteDigits.Of[v & 0xFF], 16);
    std::memcpy(sym + 8, ByteDigits.Of[(v >> 8) & 0xFF], 16);
    if (digits > 16) [[unlikely]]
        for (int d = 16; d < digits; ++d)
            sym[d] = uint16_t((v >> d) & 1);
    return digits;
}

// The move to front of the N bytes at Last, each first given its place among the byte values
// used (Seq), in List, into Sym; each symbol counted in Freq. The number of symbols. Sym has
// room for 32 more than it takes. A step takes no branch on the symbol: the front symbol again
// moves nothing, and a run's digits are written at every step and kept where it ends.
template <class TList>
[[gnu::always_inline]] inline size_t MoveToFrontWith(TList& list, const uint8_t* last, size_t n,
                                                     const uint8_t* seq, uint16_t* sym,
                                                     uint32_t* freq) {
    size_t count = 0;
    uint32_t zeros = 0, digitsAll = 0, runB = 0;
    for (size_t i = 0; i < n; ++i) {
        const int j = list.MoveToFront(seq[last[i]]);
        const uint32_t digits = uint32_t(RunDigits(zeros, sym + count));
        const bool ends = j != 0;
        digitsAll += ends ? digits : 0;
        runB += ends ? uint32_t(__builtin_popcount(zeros + 1)) - 1 : 0;
        count += ends ? digits : 0;
        sym[count] = uint16_t(j + 1);
        count += ends;
        freq[j + 1] += ends;
        zeros = ends ? 0 : zeros + 1;
    }
    if (zeros != 0) {
        const uint32_t digits = uint32_t(RunDigits(zeros, sym + count));
        digitsAll += digits;
        runB += uint32_t(__builtin_popcount(zeros + 1)) - 1;
        count += digits;
    }
    freq[1] += runB;
    freq[0] += digitsAll - runB;
    return count;
}

// The list in memory, sixteen bytes at a time.
struct TNarrowList {
    alignas(16) uint8_t Bytes[256 + 16] = {};
    explicit TNarrowList(const uint8_t* bytes) { std::memcpy(Bytes, bytes, 256); }
    int MoveToFront(uint8_t c) {
        const int j = FindInList(Bytes, c);
        BZ2MoveToFront(Bytes, j);
        return j;
    }
};

size_t MoveToFront(const uint8_t* last, size_t n, const uint8_t* seq, uint16_t* sym,
                   uint32_t* freq, const uint8_t* start) {
    TNarrowList list(start);
    return MoveToFrontWith(list, last, n, seq, sym, freq);
}

#if defined(__x86_64__)
BZ2_WIDE_TARGET size_t MoveToFrontWide(const uint8_t* last, size_t n, const uint8_t* seq,
                                       uint16_t* sym, uint32_t* freq, const uint8_t* start) {
    TBZ2WideRanks list(start);
    return MoveToFrontWith(list, last, n, seq, sym, freq);
}
#endif

// Memory mapped from the system, in large pages where it has them; std::bad_alloc when none.
struct TMappedMemory {
    static constexpr size_t Huge = size_t(2) << 20;
    uint8_t* Base = nullptr;
    void* Mapped = nullptr;
    size_t Size = 0;
    explicit TMappedMemory(size_t size) : Size(size + Huge) {
        Mapped = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Mapped == MAP_FAILED) throw std::bad_alloc();
        Base = reinterpret_cast<uint8_t*>(
            (reinterpret_cast<uintptr_t>(Mapped) + Huge - 1) & ~uintptr_t(Huge - 1));
        madvise(Base, size, MADV_HUGEPAGE);
    }
    ~TMappedMemory() { munmap(Mapped, Size); }
    TMappedMemory(const TMappedMemory&) = delete;
    TMappedMemory& operator=(const TMappedMemory&) = delete;
};
} // namespace

struct TBZ2BlockWriter::TImpl {
    int Level;
    size_t Max;
    // One piece of memory for all of them, taken only as far as a block uses it (none of it
    // is cleared first) and asked for in large pages where the system has them: the sort
    // reads all over it, and memory new to the process costs a fault for every small page.
    TMappedMemory Memory;
    uint8_t* Block;    // after the first run coding; then the last column of its sorted rotations
    uint8_t* Rotated;  // the block from its least rotation on
    saidx_t* Sorted;   // suffix order; first the border lengths of Rotated
    uint16_t* Symbols; // moved to front and run coded; 32 places more

    explicit TImpl(int level)
        : Level(level), Max(size_t(level) * 100000),
          Memory(2 * Round(Max) + Round(Max * sizeof(saidx_t)) + Round((Max + 33) * 2)) {
        uint8_t* p = Memory.Base;
        Block = p;
        Rotated = p += Round(Max);
        Sorted = reinterpret_cast<saidx_t*>(p += Round(Max));
        Symbols = reinterpret_cast<uint16_t*>(p += Round(Max * sizeof(saidx_t)));
    }
    static size_t Round(size_t n) { return (n + 63) & ~size_t(63); }

    size_t RunCode(const uint8_t* p, size_t n) {
        size_t out = 0;
        uint8_t* b = Block;
        size_t i = 0;
        while (i < n) {
            const uint8_t c = p[i];
            size_t len = 1;
            while (i + len < n && p[i + len] == c && len < 255)
                ++len;
            const size_t places = len < 4 ? len : 5;
            if (out + places > Max) throw EBZip2Error("bzip2: a block came out too large");
            if (len < 4) {
                for (size_t k = 0; k < len; ++k)
                    b[out++] = c;
            } else {
                b[out] = b[out + 1] = b[out + 2] = b[out + 3] = c;
                b[out + 4] = uint8_t(len - 4);
                out += 5;
            }
            i += len;
        }
        return out;
    }

    // Where the least rotation of the N bytes of Block starts. Two candidates are kept, I and
    // J, and every place below the greater of them but those two starts a greater rotation;
    // so when one of them runs out, the least rotation stands at one place only, and the
    // block is no power of a shorter string (which has it at one place in each copy). When
    // they are found equal instead, Power says so; the block is then a power or not.
    size_t LeastRotation(size_t n, bool& power) const {
        const uint8_t* t = Block;
        size_t i = 0, j = 1, k = 0;
        power = false;
        if (n < 2) return 0;
        while (i < n && j < n) {
            if (k == n) {
                power = true;
                break;
            }
            const size_t a = i + k < n ? i + k : i + k - n, b = j + k < n ? j + k : j + k - n;
            if (t[a] == t[b]) {
                ++k;
                continue;
            }
            if (t[a] > t[b]) i += k + 1;
            else j += k + 1;
            if (i == j) ++j;
            k = 0;
        }
        return std::min(i, j);
    }

    // The shortest P that the N bytes of Rotated are a power of (N when there is none).
    size_t Root(size_t n) {
        const uint8_t* t = Rotated;
        saidx_t* border = Sorted; // border[i]: the longest proper border of t[0..i]
        border[0] = 0;
        for (size_t i = 1; i < n; ++i) {
            saidx_t k = border[i - 1];
            while (k > 0 && t[i] != t[k])
                k = border[k - 1];
            if (t[i] == t[k]) ++k;
            border[i] = k;
        }
        const size_t p = n - size_t(border[n - 1]);
        return p < n && n % p == 0 ? p : n;
    }

    // The last column of the block's sorted rotations over the block; the row of the unrotated
    // block.
    size_t Transform(size_t n) {
        bool power;
        const size_t s = LeastRotation(n, power);
        std::memcpy(Rotated, Block + s, n - s);
        std::memcpy(Rotated + (n - s), Block, s);
        const size_t p = power ? Root(n) : n, copies = n / p;
        const uint8_t* t = Rotated;
        saidx_t* sa = Sorted;
        if (p == 1) sa[0] = 0;
        else if (divsufsort(t, sa, saidx_t(p)) != 0) throw EBZip2Error("bzip2: compression failed");
        // The unrotated block is the rotation of Rotated at N - S, alike with all others of the
        // same place in the root.
        const size_t home = (n - s) % n % p;
        size_t row = 0;
        uint8_t* last = Block;
        size_t at = 0;
        for (size_t r = 0; r < p; ++r) {
            const size_t start = size_t(sa[r]);
            if (start == home) row = at;
            const uint8_t c = t[start == 0 ? p - 1 : start - 1];
            if (copies == 1) last[at++] = c;
            else {
                std::memset(last + at, c, copies);
                at += copies;
            }
        }
        return row;
    }

    void Write(const uint8_t* data, size_t count, TBZ2Block& out) {
        const size_t n = RunCode(data, count);
        if (n == 0) throw EBZip2Error("bzip2: an empty block");
        out.Crc = ~BZ2CrcUpdate(0xFFFFFFFFu, data, count);
        const size_t origin = Transform(n);

        // The byte values used, in order, and the move to front with runs.
        const uint8_t* last = Block;
        bool used[256] = {};
        for (size_t i = 0; i < n; ++i)
            used[last[i]] = true;
        uint8_t seq[256];
        int inUse = 0;
        for (int c = 0; c < 256; ++c)
            if (used[c]) seq[c] = uint8_t(inUse++);
        const int alphabet = inUse + 2, endOfBlock = inUse + 1;
        uint32_t freq[kMaxAlphabet] = {};
        uint16_t* sym = Symbols;
        uint8_t start[256];
        for (int i = 0; i < 256; ++i)
            start[i] = uint8_t(i);
#if defined(__x86_64__)
        size_t nSym = BZ2WideVectors() ? MoveToFrontWide(last, n, seq, sym, freq, start)
                                       : MoveToFront(last, n, seq, sym, freq, start);
#else
        size_t nSym = MoveToFront(last, n, seq, sym, freq, start);
#endif
        sym[nSym++] = uint16_t(endOfBlock);
        ++freq[endOfBlock];

        // The tables: first each for a range of symbols of like total weight, then chosen for
        // each group and made again from the groups that chose them.
        const int groups = nSym < 200 ? 2 : nSym < 600 ? 3 : nSym < 1200 ? 4 : nSym < 2400 ? 5 : 6;
        const size_t selectors = (nSym + kGroupSize - 1) / kGroupSize;
        uint8_t length[kMaxGroups][kMaxAlphabet];
        {
            size_t left = nSym;
            int from = 0;
            for (int t = 0; t < groups; ++t) {
                const int after = groups - t - 1; // tables still to come, a symbol each
                const size_t want = left / size_t(after + 1);
                size_t have = 0;
                int to = from;
                if (after == 0) to = alphabet;
                else
                    while (to < alphabet - after && (to == from || have < want))
                        have += freq[to++];
                for (int v = 0; v < alphabet; ++v)
                    length[t][v] = v >= from && v < to ? 0 : 15;
                left -= std::min(left, have);
                from = to;
            }
        }
        std::vector<uint8_t> choices(selectors);
        uint8_t* choice = choices.data();
        for (int pass = 0; pass < kPasses; ++pass) {
            // Counted in four sets by the symbol's place, so that a run of one symbol does not
            // wait on its own count.
            uint32_t counts[4][kMaxGroups][kMaxAlphabet] = {};
            // Each symbol's lengths in all tables at once: 16 bits a table.
            uint64_t packedLow[kMaxAlphabet], packedHigh[kMaxAlphabet];
            for (int v = 0; v < alphabet; ++v) {
                uint64_t lo = 0, hi = 0;
                for (int t = 0; t < groups && t < 4; ++t)
                    lo |= uint64_t(length[t][v]) << (16 * t);
                for (int t = 4; t < groups; ++t)
                    hi |= uint64_t(length[t][v]) << (16 * (t - 4));
                packedLow[v] = lo;
                packedHigh[v] = hi;
            }
            for (size_t g = 0; g < selectors; ++g) {
                const size_t a = g * kGroupSize, b = std::min(nSym, a + kGroupSize);
                uint64_t lo = 0, hi = 0;
                for (size_t i = a; i < b; ++i) {
                    lo += packedLow[sym[i]];
                    hi += packedHigh[sym[i]];
                }
                int best = 0;
                uint32_t bestCost = uint32_t(lo & 0xFFFF);
                for (int t = 1; t < groups; ++t) {
                    const uint32_t cost =
                        uint32_t((t < 4 ? lo >> (16 * t) : hi >> (16 * (t - 4))) & 0xFFFF);
                    if (cost < bestCost) bestCost = cost, best = t;
                }
                choice[g] = uint8_t(best);
                for (size_t i = a; i < b; ++i)
                    ++counts[i & 3][best][sym[i]];
            }
            for (int t = 0; t < groups; ++t) {
                uint32_t tableFreq[kMaxAlphabet];
                for (int v = 0; v < alphabet; ++v)
                    tableFreq[v] = counts[0][t][v] + counts[1][t][v] + counts[2][t][v] +
                                   counts[3][t][v];
                MakeLengths(tableFreq, alphabet, length[t]);
            }
        }
        uint32_t code[kMaxGroups][kMaxAlphabet];
        for (int t = 0; t < groups; ++t)
            MakeCodes(length[t], alphabet, code[t]);

        out.Bits.reserve(n + n / 8 + 4096 + BZ2BlockPadding);
        TBitWriter w(out.Bits);
        w.Put(uint32_t(kBlockMark >> 24), 24);
        w.Put(uint32_t(kBlockMark & 0xFFFFFF), 24);
        w.Put(out.Crc, 32);
        w.Put(0, 1); // not randomised
        w.Put(uint32_t(origin), 24);
        uint32_t ranges = 0;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                if (used[r * 16 + c]) ranges |= 0x8000u >> r;
        w.Put(ranges, 16);
        for (int r = 0; r < 16; ++r) {
            if (!(ranges & (0x8000u >> r))) continue;
            uint32_t bits = 0;
            for (int c = 0; c < 16; ++c)
                if (used[r * 16 + c]) bits |= 0x8000u >> c;
            w.Put(bits, 16);
        }
        w.Put(uint32_t(groups), 3);
        w.Put(uint32_t(selectors), 15);
        uint8_t tables[kMaxGroups];
        for (int t = 0; t < groups; ++t)
            tables[t] = uint8_t(t);
        for (size_t g = 0; g < selectors; ++g) {
            int j = 0;
            while (tables[j] != choice[g])
                ++j;
            std::memmove(tables + 1, tables, size_t(j));
            tables[0] = choice[g];
            w.Put((1u << (j + 1)) - 2, j + 1); // J ones and a zero
        }
        for (int t = 0; t < groups; ++t) {
            int current = length[t][0];
            w.Put(uint32_t(current), 5);
            for (int v = 0; v < alphabet; ++v) {
                while (current < length[t][v]) w.Put(2, 2), ++current; // 10: one longer
                while (current > length[t][v]) w.Put(3, 2), --current; // 11: one shorter
                w.Put(0, 1);
            }
        }
        for (size_t g = 0; g < selectors; ++g) {
            const uint8_t* len = length[choice[g]];
            const uint32_t* cd = code[choice[g]];
            const size_t a = g * kGroupSize, b = std::min(nSym, a + kGroupSize);
            for (size_t i = a; i < b; ++i)
                w.Put(cd[sym[i]], len[sym[i]]);
        }
        out.BitCount = w.Bits();
        w.Close();
    }
};

TBZ2BlockWriter::TBZ2BlockWriter(int level) : F(std::make_unique<TImpl>(level)) {}
TBZ2BlockWriter::~TBZ2BlockWriter() = default;
int TBZ2BlockWriter::Level() const {
    return F->Level;
}
void TBZ2BlockWriter::Write(const uint8_t* data, size_t count, TBZ2Block& block) {
    F->Write(data, count, block);
}

size_t BZ2BlockPlaces(const uint8_t* data, size_t count) {
    size_t places = 0, i = 0;
    while (i < count) {
        size_t len = 1;
        while (i + len < count && data[i + len] == data[i] && len < 255)
            ++len;
        places += len < 4 ? len : 5;
        i += len;
    }
    return places;
}
