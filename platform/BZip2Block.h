// One block of a bzip2 stream decoded on its own, for the parallel decoder: faster than libbz2
// on a block, and strict, so that whatever it does not take is left to libbz2 to judge.
#pragma once

#include "Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Bytes that must be readable past a block's last byte (their values do not matter).
constexpr size_t BZ2BlockPadding = 512;

// What a block decoded to, in pieces of up to 1 MiB.
struct TBZ2BlockOutput {
    std::vector<std::pair<TPieceBuffer, int64_t>> Pieces;
    int64_t Size = 0;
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
