// One block of a bzip2 stream decoded on its own, for the parallel decoder: faster than libbz2
// on a block, and strict, so that whatever it does not take is left to libbz2 to judge.
#pragma once

#include "Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Moves the byte at Pos of List (256 bytes, aligned to 16) to its front and gives it: the bytes
// before it move up by one, sixteen at a time, each sixteen taking in the last of those below
// (loads and stores of the same sixteen bytes, which the processor passes on at once).
inline uint8_t BZ2MoveToFront(uint8_t* list, int pos) {
    const uint8_t b = list[pos];
#ifdef __SSE2__
    auto* v = reinterpret_cast<__m128i*>(list);
    if (pos < 64) {
        // The first 64 bytes in one go, each kept or moved by a mask: no branch on Pos.
        const __m128i c0 = _mm_load_si128(v), c1 = _mm_load_si128(v + 1),
                      c2 = _mm_load_si128(v + 2), c3 = _mm_load_si128(v + 3);
        const __m128i s0 = _mm_or_si128(_mm_slli_si128(c0, 1), _mm_cvtsi32_si128(b)),
                      s1 = _mm_or_si128(_mm_slli_si128(c1, 1), _mm_srli_si128(c0, 15)),
                      s2 = _mm_or_si128(_mm_slli_si128(c2, 1), _mm_srli_si128(c1, 15)),
                      s3 = _mm_or_si128(_mm_slli_si128(c3, 1), _mm_srli_si128(c2, 15));
        const __m128i limit = _mm_set1_epi8(char(pos + 1));
        const __m128i i0 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                      sixteen = _mm_set1_epi8(16);
        const __m128i i1 = _mm_add_epi8(i0, sixteen), i2 = _mm_add_epi8(i1, sixteen),
                      i3 = _mm_add_epi8(i2, sixteen);
        const auto pick = [&](__m128i i, __m128i moved, __m128i kept) {
            const __m128i m = _mm_cmplt_epi8(i, limit);
            return _mm_or_si128(_mm_and_si128(m, moved), _mm_andnot_si128(m, kept));
        };
        _mm_store_si128(v, pick(i0, s0, c0));
        _mm_store_si128(v + 1, pick(i1, s1, c1));
        _mm_store_si128(v + 2, pick(i2, s2, c2));
        _mm_store_si128(v + 3, pick(i3, s3, c3));
        return b;
    }
    const int last = pos >> 4;
    __m128i carry = _mm_cvtsi32_si128(b);
    for (int k = 0; k < last; ++k) {
        const __m128i cur = _mm_load_si128(v + k);
        _mm_store_si128(v + k, _mm_or_si128(_mm_slli_si128(cur, 1), carry));
        carry = _mm_srli_si128(cur, 15);
    }
    const __m128i cur = _mm_load_si128(v + last);
    const __m128i upTo =
        _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                       _mm_set1_epi8(char((pos & 15) + 1)));
    const __m128i moved = _mm_or_si128(_mm_slli_si128(cur, 1), carry);
    _mm_store_si128(v + last,
                    _mm_or_si128(_mm_and_si128(upTo, moved), _mm_andnot_si128(upTo, cur)));
#else
    std::memmove(list + 1, list, size_t(pos));
    list[0] = b;
#endif
    return b;
}

// Bytes that must be readable past a block's last byte (their values do not matter).
constexpr size_t BZ2BlockPadding = 512;

constexpr int64_t BZ2BlockPiece = int64_t(1) << 20;

// What a block decoded to, in pieces of up to 1 MiB. Spare pieces, each of BZ2BlockPiece
// bytes, are written into before new memory is mapped, and then every piece is of that size:
// so that one who decodes many blocks and drops their output can keep its memory.
struct TBZ2BlockOutput {
    std::vector<std::pair<TPieceBuffer, int64_t>> Pieces;
    int64_t Size = 0;
    std::vector<TPieceBuffer> Spare;
};

// The memory a block of a stream of Level is decoded in: a table of four bytes for each byte of
// a full block, and about as much again as the block for its bytes in the walk's order. Kept
// from block to block by whoever decodes many; mapping new memory costs about as much as a
// fast block decoding.
class TBZ2BlockMemory {
  public:
    // std::bad_alloc when there is none.
    explicit TBZ2BlockMemory(int level);
    ~TBZ2BlockMemory();
    TBZ2BlockMemory(const TBZ2BlockMemory&) = delete;
    TBZ2BlockMemory& operator=(const TBZ2BlockMemory&) = delete;
    int Level() const { return FLevel; }
    uint32_t* Table() const { return FTable; }
    uint8_t* WalkBytes() const { return FWalk; }
    // What it holds for Level.
    static size_t Bytes(int level);

  private:
    int FLevel;
    uint8_t* FBase;
    size_t FSize;
    uint32_t* FTable;
    uint8_t* FWalk;
};

// Decodes the block made of the bits [From, From + Bits) of P (counted from the highest bit of
// P[0]): its mark, its CRC and its data, in a stream of blocks of Level x 100 000 bytes. True
// when those bits are exactly one block that libbz2 decodes to the same bytes, whose CRC is the
// one the block names; its output is then in Output. False for everything else (a damaged
// block, one cut short or running on past its bits, the rare forms libbz2 accepts but this
// decoder leaves to it, no memory), and when Proceed, told the size of each piece of output as
// it is done, says to stop.
bool BZ2DecodeBlock(const uint8_t* p, uint64_t from, uint64_t bits, int level,
                    TBZ2BlockOutput& output, const std::function<bool(int64_t)>& proceed);
// The same in Memory, for its level.
bool BZ2DecodeBlock(const uint8_t* p, uint64_t from, uint64_t bits, TBZ2BlockMemory& memory,
                    TBZ2BlockOutput& output, const std::function<bool(int64_t)>& proceed);

// The bzip2 CRC of Count bytes at Data, going on from Crc (start with 0xFFFFFFFF; the CRC of
// the whole is the complement of the last).
uint32_t BZ2CrcUpdate(uint32_t crc, const uint8_t* data, size_t count);
