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
// What a function needs to use the wide lists below, which only such functions may; they run
// only where BZ2WideVectors() says so.
#define BZ2_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi,bmi2")))

// The place of every byte of the 256 as its own number: byte K of register R stands for 64R + K.
struct TBZ2WidePlaces {
    BZ2_WIDE_TARGET TBZ2WidePlaces() {
        alignas(64) uint8_t n[256];
        for (int i = 0; i < 256; ++i)
            n[i] = uint8_t(i);
        P0 = _mm512_load_si512(n);
        P1 = _mm512_load_si512(n + 64);
        P2 = _mm512_load_si512(n + 128);
        P3 = _mm512_load_si512(n + 192);
    }
    // The byte at place At (which every byte of I holds) of R0..R3 taken as one table of 256,
    // in every byte of the result.
    BZ2_WIDE_TARGET static __m512i Lookup(__m512i i, int at, __m512i r0, __m512i r1, __m512i r2,
                                          __m512i r3) {
        const __m512i low = _mm512_permutex2var_epi8(r0, i, r1),
                      high = _mm512_permutex2var_epi8(r2, i, r3);
        return _mm512_mask_blend_epi8(_cvtu64_mask64(uint64_t(0) - uint64_t(at >> 7)), low, high);
    }
    __m512i P0, P1, P2, P3;
};

// A move-to-front list of 256 bytes, kept as the place of each byte value in four 512-bit
// registers, for the coder: a byte's place is looked up in them, and the places before it
// each grow by one, all in a few instructions that take no branch.
class TBZ2WideRanks : TBZ2WidePlaces {
  public:
    // The list of the 256 different bytes at Bytes.
    BZ2_WIDE_TARGET explicit TBZ2WideRanks(const uint8_t* bytes) {
        alignas(64) uint8_t rank[256];
        for (int i = 0; i < 256; ++i)
            rank[bytes[i]] = uint8_t(i);
        F0 = _mm512_load_si512(rank);
        F1 = _mm512_load_si512(rank + 64);
        F2 = _mm512_load_si512(rank + 128);
        F3 = _mm512_load_si512(rank + 192);
    }
    // Moves C to the front and gives where it was.
    BZ2_WIDE_TARGET int MoveToFront(uint8_t c) {
        const __m512i key = _mm512_set1_epi8(char(c));
        const __m512i at = Lookup(key, c, F0, F1, F2, F3);
        const __m512i one = _mm512_set1_epi8(1);
        F0 = Step(F0, at, P0, key, one);
        F1 = Step(F1, at, P1, key, one);
        F2 = Step(F2, at, P2, key, one);
        F3 = Step(F3, at, P3, key, one);
        return _mm512_cvtsi512_si32(at) & 0xFF;
    }

  private:
    // The places of the bytes Values of F: those before At one further on, C's the first.
    BZ2_WIDE_TARGET static __m512i Step(__m512i f, __m512i at, __m512i values, __m512i c,
                                        __m512i one) {
        const __m512i grown = _mm512_mask_add_epi8(f, _mm512_cmplt_epu8_mask(f, at), f, one);
        return _mm512_maskz_mov_epi8(_mm512_cmpneq_epi8_mask(values, c), grown);
    }
    __m512i F0, F1, F2, F3;
};

// A move-to-front list of 256 bytes in four 512-bit registers, for the decoder: the byte at a
// place is looked up, and the bytes up to it move up by one under a mask of their places, with
// no branch on the place.
class TBZ2WideList : TBZ2WidePlaces {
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
    // Moves the byte at Pos to the front and gives it.
    BZ2_WIDE_TARGET uint8_t Take(int pos) {
        const __m512i at = _mm512_set1_epi8(char(pos));
        const __m512i b = Lookup(at, pos, F0, F1, F2, F3);
        // Byte K of a register takes the byte before it, the first one the last byte of the
        // register before; the list's first byte takes B.
        const __m512i up0 = _mm512_maskz_permutexvar_epi8(~__mmask64(0), FUp, F0);
        const __m512i moved0 = _mm512_mask_mov_epi8(up0, 1, b),
                      moved1 = _mm512_permutex2var_epi8(F1, FUp, F0),
                      moved2 = _mm512_permutex2var_epi8(F2, FUp, F1),
                      moved3 = _mm512_permutex2var_epi8(F3, FUp, F2);
        F0 = _mm512_mask_mov_epi8(F0, _mm512_cmple_epu8_mask(P0, at), moved0);
        F1 = _mm512_mask_mov_epi8(F1, _mm512_cmple_epu8_mask(P1, at), moved1);
        F2 = _mm512_mask_mov_epi8(F2, _mm512_cmple_epu8_mask(P2, at), moved2);
        F3 = _mm512_mask_mov_epi8(F3, _mm512_cmple_epu8_mask(P3, at), moved3);
        return uint8_t(_mm512_cvtsi512_si32(b));
    }

  private:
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
    // How many copies of a shorter string the block was before its runs of four were undone
    // (1 for most blocks; more for a power, such as a block of zeros).
    int64_t Repeats = 0;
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
    // Makes the table and the walk's bytes present for a block of Entries bytes at once, one
    // call to the system instead of a fault per page; what lies beyond is faulted in as it is
    // written. A small block so costs only the memory it uses.
    void Populate(size_t entries);
    // What it holds for Level.
    static size_t Bytes(int level);

  private:
    int FLevel;
    uint8_t* FBase;
    size_t FSize;
    uint32_t* FTable;
    uint8_t* FWalk;
    size_t FPopulated = 0; // the entries made present so far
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
