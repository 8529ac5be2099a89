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
#if defined(__x86_64__)
#include <immintrin.h>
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

// Whether the block writer and decoder move to front in 512-bit registers: where the processor
// has their byte instructions, unless told otherwise. Both ways give the same bytes; the
// setting is there so that either can be tried on one processor.
bool BZ2WideVectors();
// Use (where the processor has them) or leave the 512-bit instructions; for every thread.
void BZ2UseWideVectors(bool use);

#if defined(__x86_64__)
// What a function needs to use TBZ2WideList, which only such functions may; they run only where
// BZ2WideVectors() says so.
#define BZ2_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi,bmi2")))

// A move-to-front list of 256 bytes in four 512-bit registers. A byte is found by one compare
// of 64 bytes at a time, and the bytes before it move up by a permute under a mask, so that
// each step waits only on those two.
class TBZ2WideList {
  public:
    // The list of the 256 bytes at Bytes.
    BZ2_WIDE_TARGET explicit TBZ2WideList(const uint8_t* bytes) {
        F0 = _mm512_loadu_si512(bytes);
        F1 = _mm512_loadu_si512(bytes + 64);
        F2 = _mm512_loadu_si512(bytes + 128);
        F3 = _mm512_loadu_si512(bytes + 192);
        alignas(64) uint8_t up[64];
        for (int i = 0; i < 64; ++i)
            up[i] = uint8_t(i == 0 ? 64 + 63 : i - 1);
        FUp = _mm512_load_si512(up);
    }
    // Moves C to the front and gives where it was (C is in the list).
    BZ2_WIDE_TARGET int MoveToFront(uint8_t c) {
        const __m512i key = _mm512_set1_epi8(char(c));
        // The mask up to C's place made in mask registers (M ^ (M - 1)): the way back to the
        // list takes no trip through the general ones.
        const __mmask64 m0 = _mm512_cmpeq_epi8_mask(F0, key);
        if (!_kortestz_mask64_u8(m0, m0)) {
            MoveUp(0, _kxor_mask64(m0, _kadd_mask64(m0, _cvtu64_mask64(~uint64_t(0)))), key);
            return int(_tzcnt_u64(_cvtmask64_u64(m0)));
        }
        const uint64_t m1 = _mm512_cmpeq_epi8_mask(F1, key), m2 = _mm512_cmpeq_epi8_mask(F2, key),
                       m3 = _mm512_cmpeq_epi8_mask(F3, key);
        const int r = m1 ? 1 : m2 ? 2 : 3;
        const uint64_t m = m1 ? m1 : m2 ? m2 : m3;
        MoveUp(r, _blsmsk_u64(m), key);
        return 64 * r + int(_tzcnt_u64(m));
    }
    // Moves the byte at Pos to the front and gives it.
    BZ2_WIDE_TARGET uint8_t Take(int pos) {
        const int r = pos >> 6;
        const __m512i at = _mm512_set1_epi8(char(pos & 63));
        const __m512i b = _mm512_permutexvar_epi8(at, r == 0 ? F0 : r == 1 ? F1 : r == 2 ? F2 : F3);
        MoveUp(r, _bzhi_u64(~uint64_t(0), unsigned(pos & 63) + 1), b);
        return uint8_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(b)));
    }

  private:
    // The bytes of register R under Mask, and all of those before it, move up by one; the
    // first one becomes the byte of B.
    BZ2_WIDE_TARGET void MoveUp(int r, __mmask64 mask, __m512i b) {
        const __m512i moved0 = _mm512_mask_mov_epi8(_mm512_permutexvar_epi8(FUp, F0), 1, b);
        if (r == 0) {
            F0 = _mm512_mask_mov_epi8(F0, mask, moved0);
            return;
        }
        const __m512i moved1 = _mm512_permutex2var_epi8(F1, FUp, F0),
                      moved2 = _mm512_permutex2var_epi8(F2, FUp, F1),
                      moved3 = _mm512_permutex2var_epi8(F3, FUp, F2);
        F0 = moved0;
        if (r == 1) {
            F1 = _mm512_mask_mov_epi8(F1, mask, moved1);
        } else if (r == 2) {
            F1 = moved1;
            F2 = _mm512_mask_mov_epi8(F2, mask, moved2);
        } else {
            F1 = moved1;
            F2 = moved2;
            F3 = _mm512_mask_mov_epi8(F3, mask, moved3);
        }
    }
    __m512i F0, F1, F2, F3, FUp;
};
#endif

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
