// One block of a bzip2 stream made on its own, for the writer: the rotations of the block are
// sorted by a suffix sorter that stays fast on long repeats (flat areas of a picture repeat one
// four-byte pixel), then moved to front, run coded and Huffman coded as the format says. The
// bytes differ from libbz2's (other tables, other choices of them); what they decode to is the
// same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A block as it stands in a stream: its bits from its mark on, and its CRC.
struct TBZ2Block {
    std::vector<uint8_t> Bits; // followed by zero bytes, so that a decoder may read past them
    uint64_t BitCount = 0;
    uint32_t Crc = 0;
};

// The memory a block of a stream of Level is written in, kept from one block to the next by
// whoever writes many: memory new to the process costs a good part of a block's work to fault in.
class TBZ2BlockWriter {
  public:
    // std::bad_alloc when there is no memory.
    explicit TBZ2BlockWriter(int level);
    ~TBZ2BlockWriter();
    TBZ2BlockWriter(const TBZ2BlockWriter&) = delete;
    TBZ2BlockWriter& operator=(const TBZ2BlockWriter&) = delete;
    int Level() const;

    // The block of the Count bytes at Data, which after the format's first run coding (four equal
    // bytes and a count of more) must take no more than Level x 100 000 places; EBZip2Error when
    // they take more.
    void Write(const uint8_t* data, size_t count, TBZ2Block& block);

  private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// The places Count bytes at Data take in a block after the first run coding.
size_t BZ2BlockPlaces(const uint8_t* data, size_t count);
