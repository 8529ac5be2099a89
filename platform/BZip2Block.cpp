// A bzip2 block: its mark and CRC, whether it is randomised, where the original string starts
// in the sorted ones, which byte values occur, 2-6 Huffman tables and which of them codes each
// group of 50 symbols, then the symbols: runs of the front byte of a move-to-front list
// (RUNA/RUNB, a count in bijective base 2), positions in that list, and the end. What they give
// is the last column of the block's sorted rotations; walking it back gives the block, in which
// four equal bytes are followed by a count of more.
//
// libbz2 reads codes a bit at a time; here a table of the next 10 bits gives most symbols at
// once. Only what libbz2 would decode to the same bytes is taken: codes that fit in their
// lengths (complete ones, as libbz2 writes them, or with room to spare, as lbzip2 writes some;
// bits that start none of them are damage), no randomised blocks, at most the selectors libbz2
// keeps, and the block must end exactly where its bits do.
#include "BZip2Block.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The fuzz targets of the readers above the decoder build their two loops over every byte of a
// block without coverage callbacks: those targets' time goes to the readers, while the bzip2
// target compiles this file again with them.
#ifdef VIMBRA_BZIP2_LOOPS_UNCOVERED
#define BZ2_BYTE_LOOP __attribute__((no_sanitize("coverage")))
#else
#define BZ2_BYTE_LOOP
#endif

namespace {
constexpr uint64_t kBlockMark = 0x314159265359;
constexpr int kFastBits = 10;
constexpr int kMaxCodeLength = 20;
constexpr int kGroupSize = 50;
constexpr int kMaxGroups = 6;
constexpr int kMaxAlphabet = 258;
constexpr int kMaxSelectors = 18002;
constexpr int64_t kPiece = BZ2BlockPiece;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23; // Linux 5.14; older systems refuse it and fault the pages in
#endif

struct TCrcTables {
    uint32_t T[8][256];
    TCrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            T[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i)
                T[k][i] = (T[k - 1][i] << 8) ^ T[0][T[k - 1][i] >> 24];
    }
};
const TCrcTables CrcTables;

uint32_t Load32Be(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// The bits of the block, read from a position that may run past its end into the padding.
struct TBits {
    const uint8_t* P;
    uint64_t Pos, End;
    // The next 57 bits or more, highest first.
    uint64_t Peek() const {
        uint64_t v;
        std::memcpy(&v, P + (Pos >> 3), 8);
        return __builtin_bswap64(v) << (Pos & 7);
    }
    // The next Count bits (1-32).
    uint32_t Get(int count) {
        const uint32_t v = uint32_t(Peek() >> (64 - count));
        Pos += unsigned(count);
        return v;
    }
    bool Over() const { return Pos > End; }
};

// One Huffman table: codes of up to kFastBits bits straight from Fast (symbol << 5 | length;
// 0 for the start of a longer code), longer ones by their length.
struct TCodeTable {
    uint16_t Fast[1 << kFastBits];
    uint32_t First[kMaxCodeLength + 1], Count[kMaxCodeLength + 1], Offset[kMaxCodeLength + 1];
    uint16_t Sorted[kMaxAlphabet];

    // False where the lengths make more codes than there is room for. They may make fewer (a
    // table that no group uses, as lbzip2 writes it, or that codes few symbols): the bits that
    // start no code are then no symbol, as in libbz2, which reads the codes it has the same way.
    bool Make(const uint8_t* length, int alphabet) {
        std::memset(Count, 0, sizeof Count);
        for (int i = 0; i < alphabet; ++i)
            ++Count[length[i]];
        uint32_t kraft = 0;
        for (int l = 1; l <= kMaxCodeLength; ++l)
            kraft += Count[l] << (kMaxCodeLength - l);
        if (kraft > 1u << kMaxCodeLength) return false;
        uint32_t code = 0, offset = 0;
        for (int l = 1; l <= kMaxCodeLength; ++l) {
            First[l] = code;
            Offset[l] = offset;
            code = (code + Count[l]) << 1;
            offset += Count[l];
        }
        uint32_t next[kMaxCodeLength + 1];
        std::memcpy(next, Offset, sizeof next);
        for (int i = 0; i < alphabet; ++i)
            Sorted[next[length[i]]++] = uint16_t(i);
        std::memset(Fast, 0, sizeof Fast);
        for (int l = 1; l <= kFastBits; ++l)
            for (uint32_t k = 0; k < Count[l]; ++k) {
                const uint32_t c = First[l] + k, span = 1u << (kFastBits - l);
                const uint16_t entry = uint16_t(Sorted[Offset[l] + k] << 5 | l);
                for (uint32_t j = 0; j < span; ++j)
                    Fast[(c << (kFastBits - l)) + j] = entry;
            }
        return true;
    }

    // The next symbol, or -1 where the bits start no code.
    int Decode(TBits& bits) const {
        const uint64_t v = bits.Peek();
        const uint32_t e = Fast[v >> (64 - kFastBits)];
        if (e != 0) {
            bits.Pos += e & 31;
            return int(e >> 5);
        }
        const uint32_t top = uint32_t(v >> (64 - kMaxCodeLength));
        for (int l = kFastBits + 1; l <= kMaxCodeLength; ++l) {
            const uint32_t c = (top >> (kMaxCodeLength - l)) - First[l];
            if (c < Count[l]) {
                bits.Pos += unsigned(l);
                return Sorted[Offset[l] + c];
            }
        }
        return -1;
    }
};

constexpr int kLanes = 16, kPiecesPerLane = 4;
constexpr size_t kWalkChunk = 4096;
// Entries the symbols may write past a full block's table (whatever they write there is not read).
constexpr size_t kTablePadding = 64;
constexpr size_t kHugePage = size_t(2) << 20;
size_t TableBytes(int level) {
    return size_t(level) * 400000 + kTablePadding;
}
} // namespace

// The walk's table comes first. Its reads go all over it, one after the other; with small
// pages nearly every one would also miss the processor's cache of addresses. For a block that
// fills much of it, its first 2 MiB are asked for as one large page where the system has them;
// the rest stays on small pages, so that it takes no more memory than it needs.
TBZ2BlockMemory::TBZ2BlockMemory(int level) : FLevel(level) {
    FSize = Bytes(level) + kHugePage;
    void* p = mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    FBase = static_cast<uint8_t*>(p);
    auto* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(FBase) + kHugePage - 1) &
                                          ~uintptr_t(kHugePage - 1));
    FTable = reinterpret_cast<uint32_t*>(at);
    FWalk = at + TableBytes(level);
}

void TBZ2BlockMemory::Populate(size_t entries) {
    entries = std::min(entries, size_t(FLevel) * 100000);
    if (entries <= FPopulated) return;
    auto* table = reinterpret_cast<uint8_t*>(FTable);
    const size_t tableBytes = TableBytes(FLevel);
    // The large page only where the block's table passes half of it: a smaller block's walk
    // stays within the cache of addresses, and a large page would be cleared whole for it.
    if (FPopulated == 0 && tableBytes >= kHugePage && entries * 4 >= kHugePage / 2)
        madvise(table, kHugePage, MADV_HUGEPAGE);
    const auto present = [&](uint8_t* from, uint8_t* to) {
        const auto page = uintptr_t(4096);
        const uintptr_t a = reinterpret_cast<uintptr_t>(from) & ~(page - 1);
        const uintptr_t b = std::min((reinterpret_cast<uintptr_t>(to) + page - 1) & ~(page - 1),
                                     reinterpret_cast<uintptr_t>(FBase + FSize));
        if (b > a) madvise(reinterpret_cast<void*>(a), b - a, kPopulateWrite);
    };
    // The symbols write up to 16 entries past the block; the walk's pieces a chunk more each.
    present(table + FPopulated * 4, std::min(table + (entries + 16) * 4, table + tableBytes));
    const size_t walkRoom = (kLanes * kPiecesPerLane + 1) * kWalkChunk;
    present(FWalk + (FPopulated == 0 ? 0 : FPopulated + walkRoom), FWalk + entries + walkRoom);
    FPopulated = entries;
}

TBZ2BlockMemory::~TBZ2BlockMemory() {
    munmap(FBase, FSize);
}

size_t TBZ2BlockMemory::Bytes(int level) {
    return TableBytes(level) + size_t(level) * 100000 + (kLanes * kPiecesPerLane + 1) * kWalkChunk;
}

namespace {
// Output in pieces, their CRC taken as each is done. The bytes are written through a cursor
// the caller holds, so that it stays in a register.
class TOutput {
  public:
    // The first piece is of First bytes, the size the block will likely have.
    TOutput(TBZ2BlockOutput& out, const std::function<bool(int64_t)>& proceed, int64_t first)
        : FOut(out), FProceed(proceed),
          FNext(out.Spare.empty() ? std::clamp<int64_t>(first, 4096, kPiece) : kPiece) {}
    // A new piece after the bytes of the last up to At; false to stop.
    bool Next(uint8_t*& at, uint8_t*& end) {
        if (!Close(at)) return false;
        if (!FOut.Spare.empty()) {
            FOut.Pieces.emplace_back(std::move(FOut.Spare.back()), 0);
            FOut.Spare.pop_back();
        } else {
            // Written whole: present at once.
            FOut.Pieces.emplace_back(TPieceBuffer(FNext, true), 0);
        }
        at = FOut.Pieces.back().first.get();
        end = at + FNext;
        FNext = kPiece;
        return true;
    }
    bool Repeat(uint8_t b, size_t n, uint8_t*& at, uint8_t*& end) {
        while (n > 0) {
            if (at == end && !Next(at, end)) return false;
            const size_t k = std::min(n, size_t(end - at));
            std::memset(at, b, k);
            at += k;
            n -= k;
        }
        return true;
    }
    // The last piece ends at At; false to stop.
    bool Close(uint8_t* at) {
        if (FOut.Pieces.empty()) return true;
        auto& [data, size] = FOut.Pieces.back();
        const int64_t added = (at - data.get()) - size;
        FCrc = BZ2CrcUpdate(FCrc, data.get() + size, size_t(added));
        FOut.Size += added;
        size += added;
        return FProceed(added);
    }
    uint32_t Crc() const { return ~FCrc; }

  private:
    TBZ2BlockOutput& FOut;
    const std::function<bool(int64_t)>& FProceed;
    int64_t FNext;
    uint32_t FCrc = 0xFFFFFFFFu;
};

// What a block says before its symbols: its CRC, where the walk starts, the byte values used,
// and the Huffman tables with the one each group of symbols takes.
struct TBlockHeader {
    uint32_t Crc = 0, OrigPtr = 0;
    int InUse = 0, Groups = 0, Selectors = 0;
    uint8_t SeqToUnseq[256];
    uint8_t Selector[kMaxSelectors];
    TCodeTable Tables[kMaxGroups];
};

// False where libbz2 would stop or could decode otherwise.
bool ReadHeader(TBits& bits, TBlockHeader& h) {
    const uint64_t markHigh = bits.Get(24);
    if ((markHigh << 24 | bits.Get(24)) != kBlockMark) return false;
    h.Crc = bits.Get(32);
    if (bits.Get(1) != 0) return false; // randomised: left to libbz2
    h.OrigPtr = bits.Get(24);
    const uint32_t inUse16 = bits.Get(16);
    for (int i = 0; i < 16; ++i) {
        if (!(inUse16 & (0x8000u >> i))) continue;
        const uint32_t w = bits.Get(16);
        for (int j = 0; j < 16; ++j)
            if (w & (0x8000u >> j)) h.SeqToUnseq[h.InUse++] = uint8_t(i * 16 + j);
    }
    if (h.InUse == 0) return false;
    const int alphabet = h.InUse + 2;
    h.Groups = int(bits.Get(3));
    if (h.Groups < 2 || h.Groups > kMaxGroups) return false;
    h.Selectors = int(bits.Get(15));
    if (h.Selectors < 1 || h.Selectors > kMaxSelectors) return false;
    uint8_t order[kMaxGroups];
    for (int i = 0; i < h.Groups; ++i)
        order[i] = uint8_t(i);
    for (int i = 0; i < h.Selectors; ++i) {
        int j = 0;
        while (bits.Get(1))
            if (++j >= h.Groups) return false;
        if (bits.Over()) return false;
        const uint8_t g = order[j];
        for (; j > 0; --j)
            order[j] = order[j - 1];
        order[0] = g;
        h.Selector[i] = g;
    }
    uint8_t length[kMaxAlphabet];
    for (int t = 0; t < h.Groups; ++t) {
        int current = int(bits.Get(5));
        for (int i = 0; i < alphabet; ++i) {
            for (;;) {
                if (current < 1 || current > kMaxCodeLength || bits.Over()) return false;
                if (!bits.Get(1)) break;
                current += bits.Get(1) ? -1 : 1;
            }
            length[i] = uint8_t(current);
        }
        if (!h.Tables[t].Make(length, alphabet)) return false;
    }
    return !bits.Over();
}

// The symbols into the low bytes of Tt, their count in Count, with the move-to-front list
// Front (the byte values used, in order); false where libbz2 would stop. Tt has room for 16
// entries past MaxBlock. A step takes no branch on the kind of symbol: a run's digit takes the
// front byte, which moves nothing, and every step writes the run gathered before it, of no
// bytes unless the symbol ends it.
template <class TList>
[[gnu::always_inline]] inline bool ReadSymbolsWith(TBits& bits, const TBlockHeader& h,
                                                   uint32_t* tt, int maxBlock, uint32_t count[256],
                                                   int& size, TList& front) {
    const int end = h.InUse + 1;
    int n = 0, group = -1, left = 0;
    const TCodeTable* table = nullptr;
    uint32_t run = 0;
    int runShift = 0;
    uint8_t first = h.SeqToUnseq[0];
    for (;;) {
        if (left == 0) {
            if (++group >= h.Selectors || bits.Over()) return false;
            table = &h.Tables[h.Selector[group]];
            left = kGroupSize;
        }
        --left;
        const int sym = table->Decode(bits);
        if (sym < 0) return false;
        const bool digit = sym <= 1;
        const uint32_t ended = digit ? 0 : run;
        if (ended > uint32_t(maxBlock - n)) return false;
        for (int k = 0; k < 16; ++k)
            tt[n + k] = first;
        if (ended > 16) [[unlikely]]
            for (uint32_t k = 16; k < ended; ++k)
                tt[n + int(k)] = first;
        count[first] += ended;
        n += int(ended);
        run = digit ? run + (uint32_t(sym + 1) << runShift) : 0;
        runShift = digit ? runShift + 1 : 0;
        if (runShift > 21) return false;
        if (sym == end) break;
        if (n + !digit > maxBlock) return false;
        first = front.Take(digit ? 0 : sym - 1);
        tt[n] = first;
        count[first] += !digit;
        n += !digit;
    }
    size = n;
    return bits.Pos == bits.End && h.OrigPtr < uint32_t(n);
}

// The list in memory, sixteen bytes at a time.
struct TNarrowList {
    alignas(16) uint8_t Bytes[256] = {};
    explicit TNarrowList(const uint8_t* bytes) { std::memcpy(Bytes, bytes, 256); }
    uint8_t Take(int pos) { return BZ2MoveToFront(Bytes, pos); }
};

#if defined(__x86_64__)
BZ2_WIDE_TARGET BZ2_BYTE_LOOP bool ReadSymbolsWide(TBits& bits, const TBlockHeader& h, uint32_t* tt,
                                                   int maxBlock, uint32_t count[256], int& size,
                                                   const uint8_t* start) {
    TBZ2WideList front(start);
    return ReadSymbolsWith(bits, h, tt, maxBlock, count, size, front);
}
#endif

BZ2_BYTE_LOOP bool ReadSymbols(TBits& bits, const TBlockHeader& h, uint32_t* tt, int maxBlock,
                               uint32_t count[256], int& size) {
    uint8_t start[256] = {};
    std::memcpy(start, h.SeqToUnseq, size_t(h.InUse));
#if defined(__x86_64__)
    if (BZ2WideVectors()) return ReadSymbolsWide(bits, h, tt, maxBlock, count, size, start);
#endif
    TNarrowList front(start);
    return ReadSymbolsWith(bits, h, tt, maxBlock, count, size, front);
}

// The block's bytes in the order of the walk, in pieces.
using TRawBlock = std::vector<std::pair<const uint8_t*, size_t>>;

// The walk takes N steps through the table from the place libbz2 starts at, each step waiting
// for the answer of the last. Walked from many places at once, the waits overlap: each lane
// walks from a place of its own until it comes to a place where another one started, so the
// walk is cut into pieces, which are then put in the order of the cycle from the start. Most
// tables are one cycle through all places. A block that is a power of a shorter string (a
// picture of one colour, a block of zeros, copies of one text) makes a table of as many
// cycles: the N steps then go round the start's cycle again and again, as libbz2's do, and
// its bytes are put one copy after the other into Repeated (room for N bytes; the table's own
// memory, of no more use once walked). Repeats is the number of times the cycle begins.
BZ2_BYTE_LOOP bool Walk(uint32_t* tt, uint32_t origPtr, int n, uint8_t* free, TRawBlock& raw,
                        uint8_t* repeated, int64_t& repeats) {
    constexpr uint32_t mark = 0x80000000u; // a place where a piece starts
    constexpr int lanes = kLanes, piecesPerLane = kPiecesPerLane;
    constexpr size_t chunk = kWalkChunk;
    struct TPiece {
        explicit TPiece(uint32_t start) : Start(start) {}
        uint32_t Start;
        int Next = -1;
        size_t Length = 0;
        std::vector<uint8_t*> Chunks;
    };
    // Pieces of some 2 KiB at least, so that the lanes' starts and ends weigh little.
    const int wanted = std::clamp(n / 2048, 1, lanes * piecesPerLane);
    std::vector<TPiece> pieces;
    pieces.reserve(size_t(wanted));
    pieces.emplace_back(tt[origPtr] >> 8);
    for (int i = 1; i < wanted; ++i) {
        const uint32_t at = uint32_t(int64_t(i) * n / wanted);
        if (at != pieces[0].Start) pieces.emplace_back(at);
    }
    for (const TPiece& piece : pieces)
        tt[piece.Start] |= mark;
    struct TLane {
        uint32_t At;
        uint8_t *Out, *End;
        int Piece;
    };
    TLane lane[lanes];
    size_t started = 0, walked = 0;
    int active = 0;
    // Free has room for N bytes and a chunk more for each piece: each wastes at most the rest
    // of its last chunk.
    const auto newChunk = [&](TLane& l) {
        pieces[size_t(l.Piece)].Chunks.push_back(free);
        l.Out = free;
        l.End = free + chunk;
        free += chunk;
    };
    const auto start = [&](TLane& l) {
        if (started == pieces.size()) {
            l.Piece = -1;
            return;
        }
        l.Piece = int(started++);
        const uint32_t e = tt[pieces[size_t(l.Piece)].Start] & ~mark;
        newChunk(l);
        *l.Out++ = uint8_t(e);
        l.At = e >> 8;
        ++walked;
        ++active;
    };
    const auto finish = [&](TLane& l) {
        TPiece& piece = pieces[size_t(l.Piece)];
        piece.Length = (piece.Chunks.size() - 1) * chunk + size_t(l.Out - piece.Chunks.back());
        for (size_t i = 0; i < pieces.size(); ++i)
            if (pieces[i].Start == l.At) piece.Next = int(i);
        --active;
        start(l);
    };
    // A small block has fewer pieces than lanes: only those lanes go round.
    const size_t used = std::min(pieces.size(), size_t(lanes));
    for (size_t k = 0; k < used; ++k)
        start(lane[k]);
    while (active > 0) {
        for (size_t k = 0; k < used; ++k) {
            TLane& l = lane[k];
            if (l.Piece < 0) continue;
            const uint32_t e = tt[l.At];
            if (e & mark) [[unlikely]] {
                finish(l);
                continue;
            }
            if (l.Out == l.End) [[unlikely]]
                newChunk(l);
            *l.Out++ = uint8_t(e);
            l.At = e >> 8;
            ++walked;
        }
        // A cycle without a start in it would go round for ever.
        if (walked > size_t(n)) return false;
    }
    // The pieces in the order of the cycle: from the first, each to the one it ran into, back
    // to the first; n places in all where the table is one cycle.
    std::vector<bool> seen(pieces.size());
    size_t total = 0;
    int at = 0;
    do {
        if (at < 0 || seen[size_t(at)]) return false;
        seen[size_t(at)] = true;
        const TPiece& piece = pieces[size_t(at)];
        total += piece.Length;
        for (size_t c = 0; c < piece.Chunks.size(); ++c)
            raw.emplace_back(piece.Chunks[c],
                             c + 1 < piece.Chunks.size()
                                 ? chunk
                                 : piece.Length - (piece.Chunks.size() - 1) * chunk);
        at = piece.Next;
    } while (at != 0);
    repeats = 1;
    if (total == size_t(n)) return true;
    if (total == 0 || total > size_t(n)) return false;
    // A shorter cycle: its bytes once, then copies of what is there, doubling, up to N.
    size_t made = 0;
    for (const auto& [data, size] : raw) {
        std::memcpy(repeated + made, data, size);
        made += size;
    }
    while (made < size_t(n)) {
        const size_t k = std::min(made, size_t(n) - made);
        std::memcpy(repeated + made, repeated, k);
        made += k;
    }
    repeats = int64_t((size_t(n) + total - 1) / total);
    raw.assign(1, {repeated, size_t(n)});
    return true;
}
} // namespace

namespace {
bool ProcessorHasWideVectors() {
#if defined(__x86_64__)
    // The compiler's check asks the system too whether it keeps the 512-bit registers. It is
    // made while the program's objects are made, so the features are read first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}
std::atomic<bool> UseWideVectors{ProcessorHasWideVectors()};
} // namespace

bool BZ2WideVectors() {
    return UseWideVectors.load(std::memory_order_relaxed);
}

void BZ2UseWideVectors(bool use) {
    UseWideVectors.store(use && ProcessorHasWideVectors(), std::memory_order_relaxed);
}

uint32_t BZ2CrcUpdate(uint32_t crc, const uint8_t* p, size_t n) {
    const auto& t = CrcTables.T;
    for (; n >= 8; p += 8, n -= 8) {
        const uint32_t a = crc ^ Load32Be(p), b = Load32Be(p + 4);
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^
              t[3][b >> 24] ^ t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
    }
    for (; n > 0; ++p, --n)
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
    return crc;
}

bool BZ2DecodeBlock(const uint8_t* p, uint64_t from, uint64_t bits, int level,
                    TBZ2BlockOutput& output, const std::function<bool(int64_t)>& proceed) {
    if (level < 1 || level > 9) return false;
    try {
        TBZ2BlockMemory memory(level);
        return BZ2DecodeBlock(p, from, bits, memory, output, proceed);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool BZ2DecodeBlock(const uint8_t* p, uint64_t from, uint64_t bits, TBZ2BlockMemory& memory,
                    TBZ2BlockOutput& output, const std::function<bool(int64_t)>& proceed) {
    const int level = memory.Level();
    if (bits < 48 + 32) return false;
    const int maxBlock = 100000 * level;
    try {
        TBits in{p, from, from + bits};
        auto header = std::make_unique<TBlockHeader>();
        if (!ReadHeader(in, *header)) return false;
        uint32_t* tt = memory.Table();
        uint32_t count[256] = {};
        int n = 0;
        // A symbol takes a bit at least: only runs make more bytes than the block has bits.
        memory.Populate(size_t(std::min<uint64_t>(bits, uint64_t(maxBlock))));
        if (!ReadSymbols(in, *header, tt, maxBlock, count, n)) return false;
        memory.Populate(size_t(n));

        // Where each byte of the last column goes in the first, sorted one.
        uint32_t next[256];
        for (uint32_t i = 0, sum = 0; i < 256; ++i) {
            next[i] = sum;
            sum += count[i];
        }
        for (int i = 0; i < n; ++i)
            tt[next[tt[i] & 0xFF]++] |= uint32_t(i) << 8;

        // The walk back through the block, then the runs of four and a count undone.
        TRawBlock raw;
        if (!Walk(tt, header->OrigPtr, n, memory.WalkBytes(), raw,
                  reinterpret_cast<uint8_t*>(tt), output.Repeats))
            return false;
        // Without runs of four the output is as long as the block.
        TOutput out(output, proceed, (int64_t(n) + 4095) & ~int64_t(4095));
        uint8_t *o = nullptr, *end = nullptr;
        int run = 0;
        uint8_t last = 0;
        bool countNext = false;
        for (const auto& [data, size] : raw)
            for (const uint8_t *q = data, *qEnd = data + size; q != qEnd; ++q) {
#ifdef __SSE2__
                // Sixteen bytes of which none equals the one before it hold no run of four:
                // they go out as they are.
                while (!countNext && qEnd - q >= 16 && end - o >= 16) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                    const __m128i before =
                        _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(last));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, before)) != 0) break;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
                    o += 16;
                    q += 16;
                    last = q[-1];
                    run = 1;
                }
                if (q == qEnd) break;
#endif
                const uint8_t b = *q;
                if (countNext) [[unlikely]] {
                    if (!out.Repeat(last, b, o, end)) return false;
                    countNext = false;
                    run = 0;
                    continue;
                }
                if (o == end && !out.Next(o, end)) [[unlikely]]
                    return false;
                *o++ = b;
                run = (run & -int(b == last)) + 1;
                last = b;
                countNext = run == 4;
            }
        // Four equal bytes without their count: libbz2 takes the block as damaged.
        if (countNext || !out.Close(o)) return false;
        return out.Crc() == header->Crc;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
