// bzip2 compression of whole streams and bounded decompression, over libbz2.
#include "BZip2.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace {
constexpr size_t kChunk = 64 * 1024;

// bzip2 counts its input in unsigned int: large inputs are fed in pieces, the next one once
// the last is used up.
void Feed(bz_stream& s, const uint8_t* data, size_t count, size_t& fed) {
    if (s.avail_in != 0 || fed >= count) return;
    const size_t n = std::min<size_t>(count - fed, UINT_MAX / 2);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data + fed));
    s.avail_in = static_cast<unsigned>(n);
    fed += n;
}
} // namespace

void BZ2Compress(const uint8_t* data, size_t count, TStream& dest, int blockSize100k) {
    bz_stream s{};
    if (BZ2_bzCompressInit(&s, blockSize100k, 0, 0) != BZ_OK)
        throw EBZip2Error("bzip2: cannot start the compressor");
    std::vector<char> out(kChunk);
    size_t fed = 0;
    try {
        for (;;) {
            Feed(s, data, count, fed);
            s.next_out = out.data();
            s.avail_out = static_cast<unsigned>(out.size());
            const int action = fed < count ? BZ_RUN : BZ_FINISH;
            const int rc = BZ2_bzCompress(&s, action);
            if (rc < 0) throw EBZip2Error("bzip2: compression failed");
            dest.WriteBuffer(out.data(), int64_t(out.size() - s.avail_out));
            if (rc == BZ_STREAM_END) break;
        }
    } catch (...) {
        BZ2_bzCompressEnd(&s);
        throw;
    }
    BZ2_bzCompressEnd(&s);
}

void BZ2Decompress(const uint8_t* data, size_t count, TStream& dest, int64_t maxOut) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        throw EBZip2Error("bzip2: cannot start the decompressor");
    std::vector<char> out(kChunk);
    size_t fed = 0;
    int64_t total = 0;
    try {
        for (;;) {
            Feed(s, data, count, fed);
            s.next_out = out.data();
            s.avail_out = static_cast<unsigned>(out.size());
            const unsigned before = s.avail_in;
            const int rc = BZ2_bzDecompress(&s);
            if (rc != BZ_OK && rc != BZ_STREAM_END)
                throw EBZip2Error("The compressed data is damaged");
            const int64_t produced = int64_t(out.size() - s.avail_out);
            total += produced;
            if (total > maxOut) throw EBZip2Error("The compressed data is too large");
            dest.WriteBuffer(out.data(), produced);
            if (rc == BZ_STREAM_END) break;
            if (produced == 0 && s.avail_in == before && fed >= count)
                throw EBZip2Error("The compressed data ends early");
        }
    } catch (...) {
        BZ2_bzDecompressEnd(&s);
        throw;
    }
    BZ2_bzDecompressEnd(&s);
}

void BZ2Decompress(TStream& source, int64_t count, TPieceStream& dest, int64_t maxOut) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        throw EBZip2Error("bzip2: cannot start the decompressor");
    std::vector<char> in(kChunk);
    constexpr int64_t PieceSize = 1 << 20;
    int64_t left = count, total = 0, room = 0;
    try {
        for (;;) {
            if (s.avail_in == 0 && left > 0) {
                const int64_t n = std::min<int64_t>(left, int64_t(in.size()));
                source.ReadBuffer(in.data(), n);
                left -= n;
                s.next_in = in.data();
                s.avail_in = static_cast<unsigned>(n);
            }
            if (room == 0) {
                s.next_out = reinterpret_cast<char*>(dest.AddPiece(PieceSize));
                room = PieceSize;
            }
            s.avail_out = static_cast<unsigned>(room);
            const unsigned beforeIn = s.avail_in;
            const int rc = BZ2_bzDecompress(&s);
            if (rc != BZ_OK && rc != BZ_STREAM_END)
                throw EBZip2Error("The compressed data is damaged");
            const int64_t produced = room - int64_t(s.avail_out);
            room = s.avail_out;
            total += produced;
            if (total > maxOut) throw EBZip2Error("The compressed data is too large");
            if (rc == BZ_STREAM_END) break;
            if (produced == 0 && s.avail_in == beforeIn && left == 0)
                throw EBZip2Error("The compressed data ends early");
        }
    } catch (...) {
        BZ2_bzDecompressEnd(&s);
        throw;
    }
    BZ2_bzDecompressEnd(&s);
    dest.TrimLastPiece(PieceSize - room);
    // Bytes after the end of the bzip2 data are not part of it.
    if (left > 0) source.Seek(left, soCurrent);
}

// ---- TBZ2Writer ---------------------------------------------------------------------------
//
// libbz2 gathers its input into blocks as runs of equal bytes (up to 255 long; four or more
// take five places in the block). A block is full once a run is added that brings it to
// 100000 * level - 19 places; the byte that ended that run starts the next block, unless it is
// the last byte of all, which then goes into the full block. Each block depends on its own bytes
// only, so the same cuts found here give the same blocks when each piece is compressed alone:
// the one-block streams, less their header and end, joined bit by bit, with the stream's CRC
// made again from the blocks' CRCs, are the single stream.

namespace {
constexpr uint8_t kBlockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr uint8_t kEndMagic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
constexpr size_t kOutFlush = 1 << 20;

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool BitsAt(const uint8_t* p, uint64_t bit, const uint8_t* pattern, int bytes) {
    for (int i = 0; i < bytes * 8; ++i, ++bit) {
        const int a = (p[bit >> 3] >> (7 - (bit & 7))) & 1;
        const int b = (pattern[i >> 3] >> (7 - (i & 7))) & 1;
        if (a != b) return false;
    }
    return true;
}

// One block as a stream of its own makes: its bits after the stream header, and its CRC.
struct TBlock {
    std::vector<uint8_t> Bits;
    uint64_t BitCount = 0;
    uint32_t Crc = 0;
};

TBlock CompressBlock(const std::vector<uint8_t>& data, int level) {
    std::vector<uint8_t> out(data.size() + data.size() / 100 + 601);
    unsigned size = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                 const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                 unsigned(data.size()), level, 0, 0) != BZ_OK)
        throw EBZip2Error("bzip2: compression failed");
    const auto fail = [] { return EBZip2Error("bzip2: a block came out in another form"); };
    if (size < 4 + 10 + 10 || std::memcmp(out.data() + 4, kBlockMagic, 6) != 0) throw fail();
    TBlock b;
    b.Crc = BigEndian32(out.data() + 10);
    // The stream ends with the end mark, the stream CRC (here the block's) and up to seven
    // zero bits; the mark cannot be found at two of those places.
    uint8_t end[10];
    std::memcpy(end, kEndMagic, 6);
    for (int i = 0; i < 4; ++i)
        end[6 + i] = uint8_t(b.Crc >> (24 - 8 * i));
    const uint64_t total = uint64_t(size) * 8;
    int pad = -1;
    for (int z = 0; z < 8; ++z) {
        const uint8_t last = out[size - 1];
        if (z > 0 && (last & ((1u << z) - 1)) != 0) break;
        if (BitsAt(out.data(), total - uint64_t(z) - 80, end, 10)) {
            if (pad >= 0) throw fail();
            pad = z;
        }
    }
    if (pad < 0) throw fail();
    b.BitCount = total - uint64_t(pad) - 80 - 32;
    b.Bits.assign(out.begin() + 4, out.begin() + 4 + long((b.BitCount + 7) / 8));
    return b;
}

// Bits put one after the other, written to the stream a megabyte at a time.
class TBitSink {
  public:
    explicit TBitSink(TStream& dest) : FDest(dest) { FBuf.reserve(kOutFlush + 4096); }
    // The low Count bits of Value (Count at most 24), highest first.
    void Put(uint32_t value, int count) {
        FAcc = (FAcc << count) | (value & ((1u << count) - 1));
        FCount += count;
        while (FCount >= 8) {
            FCount -= 8;
            FBuf.push_back(uint8_t(FAcc >> FCount));
        }
        FAcc &= (1u << FCount) - 1;
    }
    void PutBytes(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            Put(p[i], 8);
    }
    void PutBits(const uint8_t* p, uint64_t bits) {
        const size_t whole = size_t(bits / 8);
        if (FCount == 0) {
            FBuf.insert(FBuf.end(), p, p + whole);
        } else {
            const size_t at = FBuf.size();
            FBuf.resize(at + whole);
            uint8_t* o = FBuf.data() + at;
            const int k = FCount;
            uint32_t acc = FAcc;
            for (size_t i = 0; i < whole; ++i) {
                o[i] = uint8_t((acc << (8 - k)) | (p[i] >> k));
                acc = p[i] & ((1u << k) - 1);
            }
            FAcc = acc;
        }
        if (const int rest = int(bits % 8)) Put(p[whole] >> (8 - rest), rest);
        if (FBuf.size() >= kOutFlush) Flush();
    }
    // Fills the last byte with zero bits and writes everything.
    void Close() {
        if (FCount > 0) Put(0, 8 - FCount);
        Flush();
    }

  private:
    void Flush() {
        FDest.WriteBuffer(FBuf.data(), int64_t(FBuf.size()));
        FBuf.clear();
    }
    TStream& FDest;
    std::vector<uint8_t> FBuf;
    uint32_t FAcc = 0;
    int FCount = 0;
};
} // namespace

struct TBZ2Writer::TImpl {
    TImpl(TStream& dest, int level, int threads)
        : Dest(dest), Out(dest), Level(level), NBlockMax(uint32_t(100000 * level - 19)) {
        Threads =
            threads > 0 ? unsigned(threads) : std::max(1u, std::thread::hardware_concurrency());
        Piece.reserve(kPieceRoom);
    }

    // Feeds bytes through libbz2's run gathering; returns the first byte from I on that starts
    // a block, or N.
    size_t FindCut(const uint8_t* p, size_t i, size_t n) {
        uint32_t ch = Ch, len = Len, used = Used;
        for (; i < n; ++i) {
            const uint32_t c = p[i];
            if (c != ch || len == 255) {
                used += len < 4 ? len : 5;
                ch = c;
                len = 1;
                if (used >= NBlockMax) {
                    Ch = ch;
                    Len = len;
                    Used = 0;
                    return i;
                }
            } else {
                ++len;
            }
        }
        Ch = ch;
        Len = len;
        Used = used;
        return n;
    }

    void Write(const uint8_t* p, size_t n) {
        if (CutBeforeLast) { // more follows, so the piece ends before its last byte
            const uint8_t last = Piece.back();
            Piece.pop_back();
            Submit();
            Piece.push_back(last);
            CutBeforeLast = false;
        }
        size_t from = 0, i = 0;
        while (i < n) {
            const size_t cut = FindCut(p, i, n);
            if (cut == n) break;
            if (cut + 1 == n) {
                CutBeforeLast = true;
                break;
            }
            Piece.insert(Piece.end(), p + from, p + cut);
            Submit();
            from = cut;
            i = cut + 1;
        }
        Piece.insert(Piece.end(), p + from, p + n);
    }

    void Submit() {
        auto piece = std::make_shared<std::vector<uint8_t>>();
        piece->reserve(kPieceRoom);
        piece->swap(Piece);
        if (Threads > 1) {
            try {
                Jobs.push_back(std::async(std::launch::async, [piece, level = Level] {
                    return CompressBlock(*piece, level);
                }));
            } catch (const std::system_error&) { // no thread to be had: done here
                Drain(0);
                Put(CompressBlock(*piece, Level));
                return;
            }
            Drain(Threads);
            // Blocks already done go out at once, so that their memory goes.
            while (!Jobs.empty() &&
                   Jobs.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                Drain(Jobs.size() - 1);
        } else {
            Put(CompressBlock(*piece, Level));
        }
    }

    // Writes the oldest blocks until at most Keep are in work.
    void Drain(size_t keep) {
        while (Jobs.size() > keep) {
            TBlock b = Jobs.front().get();
            Jobs.pop_front();
            Put(b);
        }
    }

    void Put(const TBlock& b) {
        if (Blocks++ == 0) {
            const uint8_t head[4] = {'B', 'Z', 'h', uint8_t('0' + Level)};
            Out.PutBytes(head, 4);
        }
        Out.PutBits(b.Bits.data(), b.BitCount);
        Crc = ((Crc << 1) | (Crc >> 31)) ^ b.Crc;
    }

    void Finish() {
        Finished = true;
        if (!Piece.empty()) Submit();
        Drain(0);
        if (Blocks == 0) { // nothing written: libbz2's own empty stream
            char empty[64], none[1] = {};
            unsigned size = sizeof empty;
            if (BZ2_bzBuffToBuffCompress(empty, &size, none, 0, Level, 0, 0) != BZ_OK)
                throw EBZip2Error("bzip2: compression failed");
            Dest.WriteBuffer(empty, size);
            return;
        }
        Out.PutBytes(kEndMagic, 6);
        for (int i = 0; i < 4; ++i)
            Out.Put(Crc >> (24 - 8 * i), 8);
        Out.Close();
    }

    static constexpr size_t kPieceRoom = 1 << 20;
    TStream& Dest;
    TBitSink Out;
    int Level;
    uint32_t NBlockMax;
    unsigned Threads = 1;
    // The run being gathered and the places the block being gathered takes so far.
    uint32_t Ch = 256, Len = 0, Used = 0;
    std::vector<uint8_t> Piece; // the input of the block being gathered
    bool CutBeforeLast = false;
    std::deque<std::future<TBlock>> Jobs;
    uint64_t Blocks = 0;
    uint32_t Crc = 0;
    int64_t Total = 0;
    bool Finished = false;
};

TBZ2Writer::TBZ2Writer(TStream& dest, int blockSize100k, int threads) {
    if (blockSize100k < 1 || blockSize100k > 9)
        throw EBZip2Error("bzip2: cannot start the compressor");
    F = std::make_unique<TImpl>(dest, blockSize100k, threads);
}

// Blocks still in work are waited for (their futures do so) and dropped.
TBZ2Writer::~TBZ2Writer() = default;

int64_t TBZ2Writer::Write(const void* buffer, int64_t count) {
    if (count <= 0 || F->Finished) return 0;
    F->Write(static_cast<const uint8_t*>(buffer), size_t(count));
    F->Total += count;
    return count;
}

int64_t TBZ2Writer::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset != (origin == soBeginning ? F->Total : 0)) throw EWriteError();
    return F->Total;
}

void TBZ2Writer::Finish() {
    if (!F->Finished) F->Finish();
}
