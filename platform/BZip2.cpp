// bzip2 compression of whole streams and bounded decompression, over libbz2.
#include "BZip2.h"
#include "BZip2Block.h"
#include "BZip2BlockWriter.h"
#include "System.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
constexpr size_t kChunk = 64 * 1024;

// The sizes of the pieces output goes into, for Count compressed bytes: the first about twice
// their size, each next one twice the last, up to Most. A small stream takes little more
// memory than it gives, a large one few pieces.
class TPieceSizes {
  public:
    TPieceSizes(int64_t count, int64_t most)
        : FNext(std::clamp<int64_t>((2 * count + 4095) & ~int64_t(4095), 4096, most)), FMost(most) {
    }
    int64_t Next() {
        const int64_t n = FNext;
        FNext = std::min(2 * FNext, FMost);
        return n;
    }

  private:
    int64_t FNext;
    const int64_t FMost;
};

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
        throw EBZip2Error(TLangText("505", "bzip2: cannot start the compressor"));
    std::vector<char> out(kChunk);
    size_t fed = 0;
    try {
        for (;;) {
            Feed(s, data, count, fed);
            s.next_out = out.data();
            s.avail_out = static_cast<unsigned>(out.size());
            const int action = fed < count ? BZ_RUN : BZ_FINISH;
            const int rc = BZ2_bzCompress(&s, action);
            if (rc < 0) throw EBZip2Error(TLangText("506", "bzip2: compression failed"));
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
        throw EBZip2Error(TLangText("507", "bzip2: cannot start the decompressor"));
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
                throw EBZip2Error(TLangText("502", "The compressed data is damaged"));
            const int64_t produced = int64_t(out.size() - s.avail_out);
            total += produced;
            if (total > maxOut)
                throw EBZip2Error(TLangText("503", "The compressed data is too large"));
            dest.WriteBuffer(out.data(), produced);
            if (rc == BZ_STREAM_END) break;
            if (produced == 0 && s.avail_in == before && fed >= count)
                throw EBZip2Error(TLangText("504", "The compressed data ends early"));
        }
    } catch (...) {
        BZ2_bzDecompressEnd(&s);
        throw;
    }
    BZ2_bzDecompressEnd(&s);
}

namespace {
// The output a decoder feeding a stream that is read as it comes may give ahead of its reader,
// for a stream of Count compressed bytes; past it, the decoder waits for the reader. A body
// decoded before anyone reads it (begun ahead of its load, or while the reader's window is
// busy) then does not run on to its bound, while an ordinary body, whose output is a few times
// its compressed bytes, never meets the limit.
int64_t ReaderLead(int64_t count) {
    return std::max<int64_t>(int64_t(16) << 20, 16 * count);
}

// Whether the reader of a stream is so far behind that the decoder should wait for it. A reader
// that waits for more than has come (a picture larger than the lead), or that has stopped, is
// not waited for. One that has not moved for a while has stopped reading without saying so (it
// gave up on an error of its own, and the stream frees what comes) or is busy elsewhere: the
// decoder then goes on without waiting, as it would had the stream not been read as it comes.
class TReaderPace {
  public:
    TReaderPace(TPieceStream& dest, bool read, int64_t count)
        : FDest(dest), FRead(read), FLead(ReaderLead(count)) {}
    bool Behind() {
        if (!FRead || FDest.Stopped() || !FDest.FeederAhead(FLead)) return false;
        const int64_t at = FDest.Position();
        const std::lock_guard<std::mutex> lock(FLock);
        const auto now = std::chrono::steady_clock::now();
        if (at != FAt || FSince == std::chrono::steady_clock::time_point()) {
            FAt = at;
            FSince = now;
        }
        if (now - FSince < Patience) return true;
        FRead = false;
        return false;
    }
    // Waits while the reader is behind, or until Stop.
    void Await(const std::atomic<bool>* stop = nullptr) {
        while (!(stop && *stop) && Behind())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    static constexpr std::chrono::seconds Patience{2};
    TPieceStream& FDest;
    std::atomic<bool> FRead;
    const int64_t FLead;
    std::mutex FLock;
    int64_t FAt = -1;
    std::chrono::steady_clock::time_point FSince;
};

// The stream decoder: the first Skip bytes of the output are decoded but not kept (another
// decoder has already put them on Dest).
void DecompressPlain(TStream& source, int64_t count, TPieceStream& dest, int64_t maxOut,
                     int64_t skip, bool read = false) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        throw EBZip2Error(TLangText("507", "bzip2: cannot start the decompressor"));
    std::vector<char> in(size_t(std::clamp<int64_t>(count, 1, int64_t(kChunk)))), unused;
    TPieceSizes sizes(count, int64_t(1) << 20);
    int64_t left = count, total = 0, room = 0;
    // The piece being filled: it goes onto Dest once full, so that a reader of Dest on another
    // thread sees only decoded bytes.
    TPieceBuffer piece;
    int64_t pieceSize = 0;
    bool inPiece = false; // the room is in Piece
    TReaderPace pace(dest, read, count);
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
                if (inPiece) pace.Await();
                if (inPiece) dest.AddPiece(std::move(piece), pieceSize);
                inPiece = false;
                if (dest.Stopped()) break; // the reader wants no more
                if (total < skip) {
                    unused.resize(kChunk);
                    s.next_out = unused.data();
                    room = std::min<int64_t>(int64_t(kChunk), skip - total);
                    inPiece = false;
                } else {
                    pieceSize = sizes.Next();
                    piece = TPieceBuffer(pieceSize);
                    s.next_out = reinterpret_cast<char*>(piece.get());
                    room = pieceSize;
                    inPiece = true;
                }
            }
            // No call passes the first byte past the bound. libbz2 finds damage as it writes
            // and then leaves the bytes of that call uncounted: so the stream is too large when
            // that byte comes out before the damage, whatever the pieces' sizes.
            const int64_t give = maxOut - total < room ? maxOut - total + 1 : room;
            s.avail_out = static_cast<unsigned>(give);
            const unsigned beforeIn = s.avail_in;
            const int rc = BZ2_bzDecompress(&s);
            if (rc != BZ_OK && rc != BZ_STREAM_END)
                throw EBZip2Error(TLangText("502", "The compressed data is damaged"));
            const int64_t produced = give - int64_t(s.avail_out);
            room -= produced;
            total += produced;
            if (total > maxOut)
                throw EBZip2Error(TLangText("503", "The compressed data is too large"));
            if (rc == BZ_STREAM_END) break;
            if (produced == 0 && s.avail_in == beforeIn && left == 0)
                throw EBZip2Error(TLangText("504", "The compressed data ends early"));
        }
    } catch (...) {
        BZ2_bzDecompressEnd(&s);
        throw;
    }
    BZ2_bzDecompressEnd(&s);
    if (inPiece) dest.AddPiece(std::move(piece), pieceSize - room);
    // Bytes after the end of the bzip2 data are not part of it.
    if (left > 0) source.Seek(left, soCurrent);
}
} // namespace

void BZ2Decompress(TStream& source, int64_t count, TPieceStream& dest, int64_t maxOut) {
    DecompressPlain(source, count, dest, maxOut, 0);
}

// ---- TBZ2Writer ---------------------------------------------------------------------------
//
// The input is cut into blocks where libbz2 cuts it: it gathers its input as runs of equal
// bytes (up to 255 long; four or more take five places in the block), and a block is full once
// a run is added that brings it to 100000 * level - 19 places; the byte that ended that run
// starts the next block, unless it is the last byte of all, which then goes into the full block.
// Each block depends on its own bytes only, so the blocks are written each alone, by the block
// writer of BZip2BlockWriter, and joined bit by bit, with the stream's CRC made again from the
// blocks' CRCs. Every block is decoded again before it goes out and must give its input back;
// one that does not (or that the block writer refuses) is made by libbz2 instead, and checked
// the same way.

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

using TBlock = TBZ2Block;

// The memory libbz2's compressor asks for, kept from one block to the next: its tables are
// some 7.6 MB at level 9, and memory new to the process costs a good part of a block's work to
// fault in. Each piece is given again only for the size it was asked for; what is kept goes
// when the last block and the writer holding the store are done.
class TCompressMemory {
  public:
    TCompressMemory() = default;
    TCompressMemory(const TCompressMemory&) = delete;
    TCompressMemory& operator=(const TCompressMemory&) = delete;
    ~TCompressMemory() {
        for (const TPiece& p : FFree)
            std::free(p.Memory);
    }
    static void* Alloc(void* self, int items, int size) {
        return static_cast<TCompressMemory*>(self)->Take(size_t(items) * size_t(size));
    }
    static void Free(void* self, void* memory) {
        static_cast<TCompressMemory*>(self)->Give(memory);
    }

  private:
    struct TPiece {
        void* Memory;
        size_t Size;
    };
    // A piece starts with its size, so that it can be told when it comes back.
    static constexpr size_t Head = 64;
    void* Take(size_t size) {
        {
            const std::lock_guard lock(FLock);
            for (size_t i = 0; i < FFree.size(); ++i)
                if (FFree[i].Size == size) {
                    void* m = FFree[i].Memory;
                    FFree[i] = FFree.back();
                    FFree.pop_back();
                    return static_cast<uint8_t*>(m) + Head;
                }
        }
        void* m = std::malloc(size + Head);
        if (!m) return nullptr;
        std::memcpy(m, &size, sizeof size);
        return static_cast<uint8_t*>(m) + Head;
    }
    void Give(void* memory) {
        if (!memory) return;
        void* m = static_cast<uint8_t*>(memory) - Head;
        size_t size;
        std::memcpy(&size, m, sizeof size);
        try {
            const std::lock_guard lock(FLock);
            FFree.push_back({m, size});
        } catch (const std::bad_alloc&) {
            std::free(m);
        }
    }
    std::mutex FLock;
    std::vector<TPiece> FFree;
};

// One libbz2 stream of Data, as BZ2_bzBuffToBuffCompress makes it, into Out; its size.
unsigned CompressStream(const std::vector<uint8_t>& data, int level, std::vector<uint8_t>& out,
                        TCompressMemory& memory) {
    bz_stream z{};
    z.bzalloc = &TCompressMemory::Alloc;
    z.bzfree = &TCompressMemory::Free;
    z.opaque = &memory;
    if (BZ2_bzCompressInit(&z, level, 0, 0) != BZ_OK)
        throw EBZip2Error(TLangText("506", "bzip2: compression failed"));
    z.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    z.avail_in = unsigned(data.size());
    z.next_out = reinterpret_cast<char*>(out.data());
    z.avail_out = unsigned(out.size());
    const int rc = BZ2_bzCompress(&z, BZ_FINISH);
    const unsigned size = unsigned(out.size()) - z.avail_out;
    BZ2_bzCompressEnd(&z);
    if (rc != BZ_STREAM_END) throw EBZip2Error(TLangText("506", "bzip2: compression failed"));
    return size;
}

TBlock CompressBlock(const std::vector<uint8_t>& data, int level, TCompressMemory& memory) {
    std::vector<uint8_t> out(data.size() + data.size() / 100 + 601);
    const unsigned size = CompressStream(data, level, out, memory);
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
    b.Bits.resize(b.Bits.size() + BZ2BlockPadding);
    return b;
}

// The memory a block is written and checked in, kept from one block to the next.
struct TBlockWork {
    explicit TBlockWork(int level) : Writer(level), Check(level) {}
    TBZ2BlockWriter Writer;
    TBZ2BlockMemory Check;
    TBZ2BlockOutput Checked; // its pieces kept for the next block's check
};

class TWorkPool {
  public:
    std::unique_ptr<TBlockWork> Take(int level) {
        {
            const std::lock_guard lock(FLock);
            if (!FFree.empty()) {
                std::unique_ptr<TBlockWork> w = std::move(FFree.back());
                FFree.pop_back();
                return w;
            }
        }
        return std::make_unique<TBlockWork>(level);
    }
    void Give(std::unique_ptr<TBlockWork> work) {
        try {
            const std::lock_guard lock(FLock);
            FFree.push_back(std::move(work));
        } catch (const std::bad_alloc&) {
        }
    }

  private:
    std::mutex FLock;
    std::vector<std::unique_ptr<TBlockWork>> FFree;
};

// Puts the low Count bits of Value at bit At of P (its bits there are zero), highest first.
void PutBitsAt(uint8_t* p, uint64_t& at, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++at)
        if ((value >> i) & 1) p[at >> 3] |= uint8_t(0x80 >> (at & 7));
}

// True when the block decodes to Data: by the block decoder, or where that one leaves it, by
// libbz2 with the block as a stream of its own.
bool DecodesTo(const TBlock& b, const std::vector<uint8_t>& data, int level,
               TBZ2BlockMemory& memory, TBZ2BlockOutput& out) {
    // The output goes into the pieces of the last check, and back to them (two at most: a block
    // of long runs may make many).
    struct TRecycle {
        TBZ2BlockOutput& Out;
        ~TRecycle() {
            for (auto& piece : Out.Pieces)
                if (Out.Spare.size() < 2) Out.Spare.push_back(std::move(piece.first));
            Out.Pieces.clear();
            Out.Size = 0;
        }
    } recycle{out};
    out.Spare.reserve(2);
    if (out.Spare.empty()) out.Spare.emplace_back(BZ2BlockPiece, true);
    // A block that makes more than its input is no check of it.
    const int64_t most = int64_t(data.size());
    if (BZ2DecodeBlock(b.Bits.data(), 0, b.BitCount, memory, out,
                       [&](int64_t) { return out.Size <= most; })) {
        if (out.Size != int64_t(data.size())) return false;
        size_t at = 0;
        for (const auto& [piece, size] : out.Pieces) {
            if (std::memcmp(piece.get(), data.data() + at, size_t(size)) != 0) return false;
            at += size_t(size);
        }
        return true;
    }
    const size_t bytes = size_t((b.BitCount + 7) / 8);
    std::vector<uint8_t> stream(4 + bytes + 11, 0);
    stream[0] = 'B', stream[1] = 'Z', stream[2] = 'h', stream[3] = uint8_t('0' + level);
    std::memcpy(stream.data() + 4, b.Bits.data(), bytes);
    if (const unsigned tail = unsigned(b.BitCount & 7))
        stream[4 + bytes - 1] &= uint8_t(0xFF00 >> tail);
    uint64_t at = 32 + b.BitCount;
    PutBitsAt(stream.data(), at, BigEndian32(kEndMagic), 32);
    PutBitsAt(stream.data(), at, uint64_t(kEndMagic[4]) << 8 | kEndMagic[5], 16);
    PutBitsAt(stream.data(), at, b.Crc, 32);
    std::vector<char> back(data.size() + 1);
    unsigned size = unsigned(back.size());
    return BZ2_bzBuffToBuffDecompress(back.data(), &size, reinterpret_cast<char*>(stream.data()),
                                      unsigned((at + 7) / 8), 0, 0) == BZ_OK &&
           size == data.size() && std::memcmp(back.data(), data.data(), size) == 0;
}

// The block of Data, checked.
TBlock MakeBlock(const std::vector<uint8_t>& data, int level, TWorkPool& pool,
                 TCompressMemory& memory) {
    std::unique_ptr<TBlockWork> work = pool.Take(level);
    TBlock b;
    bool sound = false;
    try {
        work->Writer.Write(data.data(), data.size(), b);
        sound = DecodesTo(b, data, level, work->Check, work->Checked);
    } catch (const EBZip2Error&) {
    }
    if (!sound) {
        b = CompressBlock(data, level, memory);
        if (!DecodesTo(b, data, level, work->Check, work->Checked))
            throw EBZip2Error("bzip2: a compressed block does not decode to its input");
    }
    pool.Give(std::move(work));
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
        Threads = threads > 0 ? unsigned(threads) : UsableProcessors();
        Piece.reserve(kPieceRoom);
    }

    // The places the block starting at byte At of the input, after Index blocks, may take:
    // libbz2's, and near the end of the input expected, what is left shared among the threads,
    // but not under kShortestBlock. A block takes about the time of its places, so that the
    // last blocks, each started as another ends, are done about together. At the start, the
    // first blocks grow to libbz2's in as many steps as there are threads, so that all of them
    // have work sooner.
    uint32_t BlockPlaces(int64_t at, uint64_t index) const {
        if (Expected < 0 || Threads == 1) return NBlockMax;
        const int64_t share = (Expected - at) / int64_t(Threads);
        int64_t places = std::min<int64_t>(NBlockMax, std::max(share, kShortestBlock));
        if (index < Threads)
            places = std::min(places, std::max(kShortestBlock, int64_t(NBlockMax) *
                                                                   int64_t(index + 1) /
                                                                   int64_t(Threads)));
        return uint32_t(places);
    }

    // Feeds bytes through libbz2's run gathering; returns the first byte from I on that starts
    // a block, or N. Base is the place of P in the input.
    size_t FindCut(const uint8_t* p, size_t i, size_t n, int64_t base) {
        uint32_t ch = Ch, len = Len, used = Used;
        for (; i < n; ++i) {
#ifdef __SSE2__
            // Sixteen bytes, the first unlike the run before and none like the one before it,
            // end that run and are fifteen runs of one and the start of another; no block ends
            // in them while its places stay under the limit.
            while (n - i >= 16 && used + 5 + 15 < Limit) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                // (No run yet reads as one of zeros: a first zero then takes the byte loop.)
                const __m128i before =
                    _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(int(ch & 0xFF)));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, before)) != 0) break;
                used += (len < 4 ? len : 5) + 15;
                ch = p[i + 15];
                len = 1;
                i += 16;
            }
            if (i == n) break;
#endif
            const uint32_t c = p[i];
            if (c != ch || len == 255) {
                used += len < 4 ? len : 5;
                ch = c;
                len = 1;
                if (used >= Limit) {
                    Ch = ch;
                    Len = len;
                    Used = 0;
                    Limit = BlockPlaces(base + int64_t(i), Blocks + Jobs.size() + 1);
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

    // N bytes at P, after the Total bytes written before.
    void Write(const uint8_t* p, size_t n, int64_t total) {
        if (CutBeforeLast) { // more follows, so the piece ends before its last byte
            const uint8_t last = Piece.back();
            Piece.pop_back();
            Submit();
            Piece.push_back(last);
            CutBeforeLast = false;
        }
        size_t from = 0, i = 0;
        while (i < n) {
            const size_t cut = FindCut(p, i, n, total);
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
            // A new block starts as soon as any block in work is done, not only the oldest
            // (blocks take unlike times); the ones done wait in order to be written. Up to
            // kAhead blocks gathered wait for a thread beside those in work, so that a thread
            // that is done goes on with the next at once rather than waiting for this one to
            // gather its input.
            std::promise<TBlock> result;
            Jobs.push_back(result.get_future());
            bool start = false;
            {
                std::unique_lock<std::mutex> lock(Running->Lock);
                const auto free = [&] {
                    return Running->Count < Threads || Running->Waiting.size() < kAhead;
                };
                while (!Running->Done.wait_for(lock, WaitStep(), free)) {
                    lock.unlock();
                    OnWait();
                    lock.lock();
                }
                if (Running->Count < Threads) {
                    ++Running->Count;
                    start = true;
                } else {
                    Running->Waiting.push_back({piece, std::move(result)});
                }
            }
            if (start) {
                try {
                    std::thread(MakeBlocks, piece, std::move(result), Level, Running, Memory, Pool)
                        .detach();
                } catch (const std::system_error&) { // no thread to be had: done here
                    {
                        std::lock_guard<std::mutex> lock(Running->Lock);
                        --Running->Count;
                    }
                    Jobs.pop_back();
                    Drain(0);
                    Put(MakeBlock(*piece, Level, *Pool, *Memory));
                    return;
                }
            }
            Drain(2 * size_t(Threads));
            // Blocks already done go out at once, so that their memory goes.
            while (!Jobs.empty() &&
                   Jobs.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                Drain(Jobs.size() - 1);
        } else {
            Put(MakeBlock(*piece, Level, *Pool, *Memory));
        }
    }

    // Writes the oldest blocks until at most Keep are in work.
    void Drain(size_t keep) {
        while (Jobs.size() > keep) {
            while (Jobs.front().wait_for(WaitStep()) != std::future_status::ready)
                OnWait();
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
                throw EBZip2Error(TLangText("506", "bzip2: compression failed"));
            Dest.WriteBuffer(empty, size);
            return;
        }
        Out.PutBytes(kEndMagic, 6);
        for (int i = 0; i < 4; ++i)
            Out.Put(Crc >> (24 - 8 * i), 8);
        Out.Close();
    }

    // Without a watcher a wait is one long wait.
    std::chrono::milliseconds WaitStep() const {
        return OnWait ? WaitInterval : std::chrono::hours(24);
    }

    static constexpr size_t kPieceRoom = 1 << 20;
    static constexpr size_t kAhead = 2;
    std::function<void()> OnWait;
    std::chrono::milliseconds WaitInterval{50};
    static constexpr int64_t kShortestBlock = 100000;
    TStream& Dest;
    TBitSink Out;
    int Level;
    uint32_t NBlockMax;
    uint32_t Limit = NBlockMax; // the places of the block being gathered
    int64_t Expected = -1;      // the input expected in all; -1: not told
    unsigned Threads = 1;
    // The run being gathered and the places the block being gathered takes so far.
    uint32_t Ch = 256, Len = 0, Used = 0;
    std::vector<uint8_t> Piece; // the input of the block being gathered
    bool CutBeforeLast = false;
    // A block gathered and the promise of what it makes.
    struct TJob {
        std::shared_ptr<std::vector<uint8_t>> Input;
        std::promise<TBlock> Result;
    };
    struct TRunning {
        std::mutex Lock;
        std::condition_variable Done; // a thread has ended or taken a block that waited
        unsigned Count = 0;           // the threads making blocks
        std::deque<TJob> Waiting;     // blocks gathered that wait for a thread
    };

    // A thread's work: the block of Input, then the ones that wait, in their order.
    static void MakeBlocks(std::shared_ptr<std::vector<uint8_t>> input,
                           std::promise<TBlock> result, int level,
                           std::shared_ptr<TRunning> running,
                           std::shared_ptr<TCompressMemory> memory,
                           std::shared_ptr<TWorkPool> pool) {
        for (;;) {
            try {
                result.set_value(MakeBlock(*input, level, *pool, *memory));
            } catch (...) {
                result.set_exception(std::current_exception());
            }
            input.reset();
            std::unique_lock<std::mutex> lock(running->Lock);
            const bool last = running->Waiting.empty();
            if (last) {
                --running->Count;
            } else {
                input = std::move(running->Waiting.front().Input);
                result = std::move(running->Waiting.front().Result);
                running->Waiting.pop_front();
            }
            lock.unlock();
            running->Done.notify_all();
            if (last) return;
        }
    }

    // Blocks still in work are waited for; those still waiting for a thread are dropped.
    ~TImpl() {
        std::unique_lock<std::mutex> lock(Running->Lock);
        Running->Waiting.clear();
        Running->Done.wait(lock, [&] { return Running->Count == 0; });
    }
    std::shared_ptr<TRunning> Running = std::make_shared<TRunning>();
    std::shared_ptr<TCompressMemory> Memory = std::make_shared<TCompressMemory>();
    std::shared_ptr<TWorkPool> Pool = std::make_shared<TWorkPool>();
    std::deque<std::future<TBlock>> Jobs;
    uint64_t Blocks = 0;
    uint32_t Crc = 0;
    int64_t Total = 0;
    bool Finished = false;
};

TBZ2Writer::TBZ2Writer(TStream& dest, int blockSize100k, int threads) {
    if (blockSize100k < 1 || blockSize100k > 9)
        throw EBZip2Error(TLangText("505", "bzip2: cannot start the compressor"));
    F = std::make_unique<TImpl>(dest, blockSize100k, threads);
}

TBZ2Writer::~TBZ2Writer() = default;

int64_t TBZ2Writer::Write(const void* buffer, int64_t count) {
    if (count <= 0 || F->Finished) return 0;
    F->Write(static_cast<const uint8_t*>(buffer), size_t(count), F->Total);
    F->Total += count;
    return count;
}

void TBZ2Writer::ExpectSize(int64_t bytes) {
    F->Expected = bytes;
    if (F->Total == 0) F->Limit = F->BlockPlaces(0, 0);
}

int64_t TBZ2Writer::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset != (origin == soBeginning ? F->Total : 0)) throw EWriteError();
    return F->Total;
}

void TBZ2Writer::SetOnWait(std::function<void()> onWait, std::chrono::milliseconds interval) {
    F->OnWait = std::move(onWait);
    F->WaitInterval = std::max(interval, std::chrono::milliseconds(1));
}

void TBZ2Writer::Finish() {
    if (!F->Finished) F->Finish();
}

// ---- BZ2DecompressParallel ----------------------------------------------------------------
//
// A stream is its header ("BZh" and the level), its blocks, each opening with the block mark
// and the CRC of its own output, then the end mark and the stream's CRC, made of the blocks'
// CRCs. A block starts at any bit and needs nothing before it, so each one is decoded alone:
// by the block decoder of BZip2Block, or, where that one leaves it, put behind a header of its
// own and followed by an end whose CRC is the block's, as a stream that libbz2 decodes; the
// outputs, joined in order, are the stream's. The marks are found by their 48 bits, so where
// a block starts is a guess until the block before it is decoded and ends exactly there; one
// that appears inside a block's data by chance cuts that block short, which then fails to
// decode. So a block's bytes go out only once it is joined (decoded whole, its CRC checked,
// after all the blocks before it), or, as it is made, where the block comes after the blocks
// joined and its bits were read to their end as one block: the bytes the plain decoder gives
// there before it checks the CRC. libbz2 on a block alone makes bytes before it has read its
// bits to their end: those go out only with the block joined. At the first block that fails,
// as at every other fault, the plain decoder does the stream again from its start, past the
// output given, which is its own, and so ends as it would have alone.

namespace {
constexpr uint64_t kBlockMark = 0x314159265359, kEndMark = 0x177245385090;
constexpr size_t kReadPiece = 1 << 20;
constexpr int64_t kOutPiece = 1 << 20;
// The memory the decoders may take above a plain decoding's, for a stream whose quarter of the
// output is less.
constexpr int64_t kSmallBodyRoom = int64_t(64) << 20;
// The output a block decodes ahead of the blocks before it; past it, its decoding waits until
// they are joined. A block of a few bytes may stand for 46 MB of output (bzip2's runs of one
// byte): so the blocks in work from the start make little more than their tables before the
// reader has judged the output before them.
constexpr int64_t kAheadOut = int64_t(2) << 20;

// Count bits (at most 57) from bit At of P[0..N), highest first; bits past N read as 0.
uint64_t BitsOf(const uint8_t* p, size_t n, uint64_t at, int count) {
    uint64_t v = 0;
    const size_t first = size_t(at >> 3);
    for (size_t i = 0; i < 8; ++i)
        v = v << 8 | (first + i < n ? p[first + i] : 0);
    return (v << (at & 7)) >> (64 - count);
}

// For each byte value, the shifts s at which a mark starting at bit s of the byte before
// would give this byte: bit s for the block mark, bit 8 + s for the end mark.
struct TMarkTable {
    uint16_t Shifts[256] = {};
    TMarkTable() {
        for (int s = 0; s < 8; ++s) {
            Shifts[(kBlockMark >> (32 + s)) & 0xFF] |= uint16_t(1u << s);
            Shifts[(kEndMark >> (32 + s)) & 0xFF] |= uint16_t(1u << (8 + s));
        }
    }
};
const TMarkTable MarkTable;

// The first block or end mark wholly inside P[0..N) that starts at bit From or later: true
// and its bit and kind, or false and the bit from which a longer P must be searched again.
bool FindMark(const uint8_t* p, size_t n, uint64_t from, uint64_t& at, bool& end) {
    for (size_t j = std::max<size_t>(1, size_t(from >> 3) + 1); j < n; ++j) {
        const unsigned m = MarkTable.Shifts[p[j]];
        if (m == 0) continue;
        for (int s = 0; s < 8; ++s) {
            if ((m & (0x101u << s)) == 0) continue;
            const uint64_t bit = uint64_t(j - 1) * 8 + unsigned(s);
            if (bit < from || bit + 48 > uint64_t(n) * 8) continue;
            const uint64_t v = BitsOf(p, n, bit, 48);
            if (((m >> s) & 1) && v == kBlockMark) {
                at = bit, end = false;
                return true;
            }
            if (((m >> (8 + s)) & 1) && v == kEndMark) {
                at = bit, end = true;
                return true;
            }
        }
    }
    const uint64_t limit = uint64_t(n) * 8;
    at = std::max(from, limit > 47 ? limit - 47 : 0);
    return false;
}

// libbz2's memory for one block: its large table is mapped from the system and given back when
// the block is done, so that the decoders' memory is that of the blocks in work. (Keeping it
// for the worker's next block saves faulting it in again, but holds tables that the bound no
// longer allows once the output has grown.) For a block with bits enough to fill much of it,
// the table is mapped present: a full block writes all of it, and faulting it in a page at a
// time cost a fifth of the decoding's time.
struct TDecoderMemory {
    std::vector<TPieceBuffer> Big;
    bool Populate = true; // the block may fill much of its table
    static void* Alloc(void* opaque, int n, int m) {
        auto* self = static_cast<TDecoderMemory*>(opaque);
        const size_t size = size_t(n) * size_t(m);
        if (size < (1u << 20)) return std::malloc(size);
        try {
            self->Big.emplace_back(int64_t(size), self->Populate);
            return self->Big.back().get();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    static void Free(void* opaque, void* p) {
        auto& big = static_cast<TDecoderMemory*>(opaque)->Big;
        for (auto it = big.begin(); it != big.end(); ++it)
            if (it->get() == p) {
                big.erase(it);
                return;
            }
        std::free(p);
    }
};

// Bytes of a block in work, in memory mapped for them and given back when they go: from the
// allocator, blocks handed from thread to thread leave their memory in the arenas of threads
// that no longer need it.
struct TBlockBytes {
    TPieceBuffer Data;
    size_t Size = 0;
    explicit TBlockBytes(size_t size = 0) : Data(int64_t(size)), Size(size) {}
    uint8_t* data() const { return Data.get(); }
    size_t size() const { return Size; }
};

struct TBlockJob {
    TBlockBytes Raw; // the bytes that hold the block's bits, and one more
    int64_t Held = 0; // their count, for the memory they took
    uint64_t From = 0, Bits = 0;
    uint32_t Crc = 0;
    int Level = 9;
    enum { Waiting, Decoded, Failed } State = Waiting;
    std::vector<std::pair<TPieceBuffer, int64_t>> Out;
    int64_t OutSize = 0;
    // The first Handed pieces of the output, Streamed bytes, went out while the block was
    // decoded, as it was the first not yet joined and its bits were sound.
    size_t Handed = 0;
    int64_t Streamed = 0;
};

// Told the output a block has made so far, says whether its decoding goes on (and may wait
// before it answers). Sound: the block's bits were read to their end and are one block that
// libbz2, going through the stream, would decode to the same bytes, whatever its CRC says.
using TProceed = std::function<bool(int64_t made, bool sound)>;
// Gives the whole pieces of a block's output to the stream as they are made, where the block is
// the first not yet joined: its start is then sure, and only a block whose bits are sound
// hands them (the plain decoder gives those bytes before it comes to the block's CRC too).
using THandOut = std::function<void(std::vector<std::pair<TPieceBuffer, int64_t>>&)>;

// The block as a stream of its own: header, its bits, the end mark and its CRC.
TBlockBytes Reframe(const TBlockJob& job) {
    const size_t bytes = size_t((job.Bits + 7) / 8);
    TBlockBytes out(4 + size_t((job.Bits + 80 + 7) / 8) + 1);
    std::memset(out.data() + 4 + bytes, 0, out.size() - 4 - bytes);
    out.data()[0] = 'B', out.data()[1] = 'Z', out.data()[2] = 'h';
    out.data()[3] = uint8_t('0' + job.Level);
    const uint8_t* q = job.Raw.data() + (job.From >> 3);
    const unsigned r = unsigned(job.From & 7);
    uint8_t* o = out.data() + 4;
    if (r == 0) std::memcpy(o, q, bytes);
    else
        for (size_t i = 0; i < bytes; ++i)
            o[i] = uint8_t(q[i] << r | q[i + 1] >> (8 - r));
    if (const unsigned tail = unsigned(job.Bits & 7)) o[bytes - 1] &= uint8_t(0xFF00 >> tail);
    uint64_t at = 32 + job.Bits;
    const auto put = [&](uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i, ++at)
            if ((value >> i) & 1) out.data()[size_t(at >> 3)] |= uint8_t(0x80 >> (at & 7));
    };
    put(kEndMark, 48);
    put(job.Crc, 32);
    out.Size = size_t((at + 7) / 8);
    return out;
}

// libbz2 on the block alone: true when it decoded whole, with its CRC; its output is then in
// Job.Out. Its bits are not known to be one block before libbz2 has come to their end: a mark
// found inside a block cuts it short, and libbz2 reads on into the end put after it.
bool DecodeBlockWithLibbz2(TBlockJob& job, const TProceed& proceed) {
    TDecoderMemory memory;
    // A symbol takes a bit at least; a table entry (four bytes) is written for each.
    memory.Populate = job.Bits >= uint64_t(job.Level) * 100000 / 2;
    TPieceSizes sizes(int64_t(job.Bits / 8), kOutPiece);
    TBlockBytes in;
    try {
        in = Reframe(job);
    } catch (const std::bad_alloc&) {
        return false;
    }
    job.Raw = TBlockBytes();
    bz_stream s{};
    s.bzalloc = TDecoderMemory::Alloc;
    s.bzfree = TDecoderMemory::Free;
    s.opaque = &memory;
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
    bool done = false;
    s.next_in = reinterpret_cast<char*>(in.data());
    s.avail_in = unsigned(in.size());
    int64_t room = 0;
    try {
        for (;;) {
            if (room == 0) {
                if (!proceed(job.OutSize, false)) break;
                room = sizes.Next();
                job.Out.emplace_back(TPieceBuffer(room), 0);
                s.next_out = reinterpret_cast<char*>(job.Out.back().first.get());
            }
            s.avail_out = unsigned(room);
            const int rc = BZ2_bzDecompress(&s);
            const int64_t n = room - int64_t(s.avail_out);
            room = s.avail_out;
            job.Out.back().second += n;
            job.OutSize += n;
            if (rc == BZ_STREAM_END) {
                done = true;
                break;
            }
            if (rc != BZ_OK || (s.avail_in == 0 && s.avail_out > 0)) break;
        }
    } catch (const std::bad_alloc&) {
    }
    BZ2_bzDecompressEnd(&s);
    if (!done) job.Out.clear();
    return done;
}

// True when the block decoded whole, with its CRC; its output is then in Job.Out, but for the
// pieces HandOut took on the way. Our own block decoder, in Memory when there is one, takes
// nearly every block; what it leaves is libbz2's to judge, unless some of its output went out
// already (then the block fails, and the plain decoder goes on after that output, which is its
// own). Proceed is told the block's output so far before each piece. The block decoder makes
// its bytes only once it has read the bits to their end as one block: they are sound.
bool DecodeBlock(TBlockJob& job, TBZ2BlockMemory* memory, const TProceed& proceed,
                 const THandOut& handOut) {
    if (memory) {
        TBZ2BlockOutput out;
        int64_t added = 0;
        bool stopped = false;
        const bool done =
            BZ2DecodeBlock(job.Raw.data(), job.From, job.Bits, *memory, out, [&](int64_t n) {
                added += n;
                if (!proceed(added, true)) stopped = true;
                if (!stopped) handOut(out.Pieces);
                return !stopped;
            });
        if (done) {
            job.Raw = TBlockBytes();
            job.Out = std::move(out.Pieces);
            job.OutSize = out.Size;
            return true;
        }
        if (stopped || job.Streamed > 0) return false;
    }
    return DecodeBlockWithLibbz2(job, proceed);
}

class TParallelDecoder {
  public:
    TParallelDecoder(TStream& source, int64_t count, TPieceStream& dest, int64_t maxOut,
                     unsigned threads, bool read)
        : FSource(source), FLeft(count), FCount(count), FDest(dest), FMaxOut(maxOut),
          FThreads(threads), FPace(dest, read, count) {}
    ~TParallelDecoder() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FQuit = true;
            FStop = true;
        }
        FWork.notify_all();
        FTurn.notify_all();
        for (std::thread& t : FWorkers)
            t.join();
    }
    TParallelDecoder(const TParallelDecoder&) = delete;
    TParallelDecoder& operator=(const TParallelDecoder&) = delete;

    // True when the whole stream was decoded onto Dest; false when the plain decoder must take
    // over after the Committed bytes already there.
    bool Run() {
        if (!Need(4) || FIn[0] != 'B' || FIn[1] != 'Z' || FIn[2] != 'h' || FIn[3] < '1' ||
            FIn[3] > '9')
            return false;
        FLevel = FIn[3] - '0';
        uint64_t start = 32, at = 0;
        bool end = false;
        if (!Need(4 + 10) || !FindMark(FIn.data(), FIn.size(), start, at, end) || at != start)
            return false;
        while (!end) {
            // A reader that stopped wants no more: the blocks in work stop with the decoder.
            if (FDest.Stopped()) return true;
            // The block's mark and CRC are at its start; the next mark can only come after.
            if (!Need(size_t((start + 80) / 8) + 1 - FBase)) return false;
            const uint32_t crc = uint32_t(Bits(start + 48, 32));
            uint64_t from = start + 80;
            while (!FindMark(FIn.data(), FIn.size(), from - FBase * 8, at, end)) {
                from = at + FBase * 8;
                if (!More()) return false;
            }
            at += FBase * 8;
            if (!Dispatch(start, at, crc)) return FDest.Stopped();
            Drop(at / 8);
            start = at;
        }
        // The end: its mark and the stream's CRC.
        if (!Need(size_t((start + 80 + 7) / 8) - FBase)) return false;
        const uint32_t streamCrc = uint32_t(Bits(start + 48, 32));
        if (!Settle(0)) return FDest.Stopped();
        return FDest.Stopped() || streamCrc == FCrc;
    }
    int64_t Committed() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FCommitted;
    }
    // Whether the output joined would have passed the bound (as the plain decoder's does).
    bool TooLarge() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FTooLarge;
    }

  private:
    uint64_t Bits(uint64_t bit, int count) const {
        return BitsOf(FIn.data(), FIn.size(), bit - FBase * 8, count);
    }
    // Reads a next piece of the source; false at its end.
    bool More() {
        if (FLeft == 0) return false;
        const size_t n = size_t(std::min<int64_t>(FLeft, int64_t(kReadPiece)));
        const size_t at = FIn.size();
        FIn.resize(at + n);
        FSource.ReadBuffer(FIn.data() + at, int64_t(n));
        FLeft -= int64_t(n);
        return true;
    }
    // At least N bytes from FBase on in memory.
    bool Need(size_t n) {
        while (FIn.size() < n)
            if (!More()) return false;
        return true;
    }
    // The bytes before Byte are not needed any more.
    void Drop(uint64_t byte) {
        const size_t n = size_t(byte - FBase);
        if (n < kReadPiece) return;
        FIn.erase(FIn.begin(), FIn.begin() + long(n));
        FBase += n;
    }

    // Blocks that may be decoded at once. Each takes the block decoder's memory for its level
    // (a table and the block's bytes in the walk's order; kept for the next block while the
    // bound allows it, and counted here as in work); the memory of all of them stays within
    // what decoding the stream in one piece would hold at its end (the compressed stream, the
    // output and one table) and a quarter of the output more, or 64 MB more where that is
    // larger, so that a small stream has all its blocks in work from the first (what a block
    // makes ahead of the blocks before it is bounded by kAheadOut): the output
    // still to come is taken as the compressed bytes not yet handed out times the smallest
    // ratio of output to input a joined block had, and at least 0.9 times them (a bzip2
    // block's output is hardly ever smaller than its bits); what is in memory of the output at
    // most what was joined (the reader frees the pieces it has passed; what it keeps of them
    // is not larger), and a table is kept in reserve for the workers' other memory and for the
    // table of a block just begun, which is present at once.
    size_t Allowed(uint64_t handedOut) const {
        const int64_t table = int64_t(TBZ2BlockMemory::Bytes(FLevel));
        const int64_t toCome = FCount - int64_t(handedOut);
        const int64_t outToCome = int64_t(double(toCome) * std::max(0.9, FRatio));
        const int64_t body = FCommitted + outToCome;
        const int64_t more = std::max(body / 4, kSmallBodyRoom);
        const int64_t room = more + FCount + outToCome - int64_t(FIn.size()) - FHeld - table;
        const int64_t n = 1 + std::max<int64_t>(0, room) / table;
        return size_t(std::min<int64_t>(n, FThreads));
    }

    // Hands the block from bit Start to bit End to a worker.
    bool Dispatch(uint64_t start, uint64_t end, uint32_t crc) {
        auto job = std::make_unique<TBlockJob>();
        const size_t first = size_t(start / 8 - FBase);
        const size_t last = std::min(FIn.size(), size_t((end + 7) / 8 - FBase) + 1);
        job->Raw = TBlockBytes(last - first + BZ2BlockPadding);
        std::memcpy(job->Raw.data(), FIn.data() + first, last - first);
        std::memset(job->Raw.data() + (last - first), 0, BZ2BlockPadding);
        job->Held = int64_t(job->Raw.size());
        job->From = start & 7;
        job->Bits = end - start;
        job->Crc = crc;
        job->Level = FLevel;
        // Room for it: fewer blocks in work than allowed, and not too many waiting to be joined.
        for (;;) {
            FPace.Await(&FStop);
            if (!Commit()) return false;
            std::unique_lock<std::mutex> lock(FMutex);
            const size_t allowed = Allowed(end / 8);
            FAllowed = allowed;
            // Memory kept for blocks to come, as much as the bound still allows.
            while (!FPool.empty() && FPool.size() + FDecoding > allowed) FPool.pop_back();
            if (FDecoding < allowed && FJobs.size() < 2 * allowed + 2) break;
            FDone.wait(lock, [&] { return FJobs.front()->State != TBlockJob::Waiting; });
        }
        std::lock_guard<std::mutex> lock(FMutex);
        if (FDecoding >= FWorkers.size()) {
            try {
                FWorkers.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                if (FWorkers.empty()) return false;
            }
        }
        FHeld += 3 * job->Held; // its bytes, the same again as a stream of its own, and room
        FQueue.push_back(job.get());
        FJobs.push_back(std::move(job));
        ++FDecoding;
        FWork.notify_one();
        return true;
    }

    // Joins the blocks decoded at the front; false at one that failed, and once the reader
    // stopped (the blocks in work then stop too). Pieces go out under the lock, so that those of
    // the block that comes to the front follow them.
    bool Commit() {
        for (;;) {
            std::unique_ptr<TBlockJob> job;
            {
                std::lock_guard<std::mutex> lock(FMutex);
                if (FDest.Stopped()) {
                    FStop = true;
                    FTurn.notify_all();
                    return false;
                }
                if (FJobs.empty() || FJobs.front()->State == TBlockJob::Waiting) return true;
                if (FJobs.front()->State == TBlockJob::Failed) return false;
                job = std::move(FJobs.front());
                FJobs.pop_front();
                for (size_t i = job->Handed; i < job->Out.size(); ++i)
                    if (!Give(job->Out[i].first, job->Out[i].second)) return false;
                FTurn.notify_all(); // the next block is at the front now
            }
            job->Out.clear();
            FCrc = ((FCrc << 1) | (FCrc >> 31)) ^ job->Crc;
            // A short last block says little of the others.
            const double in = double(job->Bits) / 8;
            if (in >= 65536) {
                const double ratio = double(job->OutSize) / in;
                FRatio = FRatio == 0 ? ratio : std::min(FRatio, ratio);
            }
        }
    }

    // A piece of output onto Dest, under the lock; false, and everything stops, where it would
    // pass the bound (the plain decoder would stop there too, with the same bytes before).
    bool Give(TPieceBuffer& data, int64_t size) {
        if (FCommitted + size > FMaxOut) {
            FTooLarge = true;
            FStop = true;
            FTurn.notify_all();
            return false;
        }
        FDest.AddPiece(std::move(data), size);
        FCommitted += size;
        return true;
    }

    // Waits for the blocks in work and joins them.
    bool Settle(size_t keep) {
        for (;;) {
            if (!Commit()) return false;
            std::unique_lock<std::mutex> lock(FMutex);
            if (FJobs.size() <= keep) return true;
            FDone.wait(lock, [&] { return FJobs.front()->State != TBlockJob::Waiting; });
        }
    }

    void Work() {
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            FWork.wait(lock, [&] { return FQuit || !FQueue.empty(); });
            if (FQuit) return;
            TBlockJob* job = FQueue.front();
            FQueue.pop_front();
            std::unique_ptr<TBZ2BlockMemory> memory;
            if (!FPool.empty()) {
                memory = std::move(FPool.back());
                FPool.pop_back();
            }
            lock.unlock();
            if (!memory) try {
                    memory = std::make_unique<TBZ2BlockMemory>(FLevel);
                } catch (const std::bad_alloc&) {
                }
            // Past kAheadOut, a block waits for its turn at the front; every block stops when
            // the decoder does or its reader wants no more. A block at the front whose output
            // passes the bound stops there: where its bits are sound, the plain decoder would
            // pass the bound in it too; where they are not, it is the plain decoder's to judge.
            const auto proceed = [this, job](int64_t made, bool sound) {
                if (made <= kAheadOut) return !FStop && !FDest.Stopped();
                std::unique_lock<std::mutex> wait(FMutex);
                FTurn.wait(wait, [&] { return FStop || FJobs.front().get() == job; });
                if (FStop || FDest.Stopped()) return false;
                // (Its pieces given so far are in both.)
                if (FCommitted - job->Streamed + made <= FMaxOut) return true;
                if (sound) FTooLarge = true;
                FStop = true;
                FTurn.notify_all();
                return false;
            };
            // The first block not yet joined gives out its whole pieces at once: the reader
            // may judge what a block starts with, long before it is done. It waits while the
            // reader is far behind.
            const THandOut handOut = [this, job](auto& pieces) {
                for (;;) {
                    {
                        std::lock_guard<std::mutex> hold(FMutex);
                        if (FStop || FJobs.front().get() != job) return;
                        if (!FPace.Behind()) {
                            for (; job->Handed < pieces.size(); ++job->Handed) {
                                auto& [data, size] = pieces[job->Handed];
                                if (!Give(data, size)) return;
                                job->Streamed += size;
                            }
                            return;
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
            const bool done = DecodeBlock(*job, memory.get(), proceed, handOut);
            lock.lock();
            if (memory && FDecoding + FPool.size() <= FAllowed) FPool.push_back(std::move(memory));
            FHeld -= 3 * job->Held;
            job->State = done ? TBlockJob::Decoded : TBlockJob::Failed;
            if (!done) FStop = true; // the rest is the plain decoder's
            --FDecoding;
            FDone.notify_all();
            if (!done) FTurn.notify_all();
        }
    }

    TStream& FSource;
    int64_t FLeft, FCount;
    TPieceStream& FDest;
    int64_t FMaxOut;
    int64_t FThreads;
    TReaderPace FPace;
    int FLevel = 9;
    std::vector<uint8_t> FIn; // the source from byte FBase of the stream on
    uint64_t FBase = 0;
    int64_t FCommitted = 0;
    uint32_t FCrc = 0;
    double FRatio = 0; // the smallest output / input of the blocks joined; 0 before the first

    std::mutex FMutex;
    std::condition_variable FWork, FDone, FTurn;
    std::vector<std::thread> FWorkers;
    std::deque<std::unique_ptr<TBlockJob>> FJobs; // in stream order, until joined
    std::deque<TBlockJob*> FQueue;                // not yet taken by a worker
    std::vector<std::unique_ptr<TBZ2BlockMemory>> FPool; // block memory not in use
    size_t FDecoding = 0, FAllowed = 1;
    int64_t FHeld = 0; // memory the blocks in work hold besides the tables
    bool FQuit = false;
    std::atomic<bool> FStop{false};
    bool FTooLarge = false; // the output joined would pass the bound
};
} // namespace

void BZ2DecompressParallel(TStream& source, int64_t count, TPieceStream& dest, int64_t maxOut,
                           int threads, bool readAsItComes) {
    const unsigned n = threads > 0 ? unsigned(threads) : UsableProcessors();
    if (n == 1) return DecompressPlain(source, count, dest, maxOut, 0, readAsItComes);
    const int64_t start = source.Position();
    int64_t committed;
    bool tooLarge;
    {
        TParallelDecoder decoder(source, count, dest, maxOut, n, readAsItComes);
        if (decoder.Run()) {
            source.Seek(start + count, soBeginning);
            return;
        }
        committed = decoder.Committed();
        tooLarge = decoder.TooLarge();
    }
    if (tooLarge) throw EBZip2Error(TLangText("503", "The compressed data is too large"));
    source.Seek(start, soBeginning);
    DecompressPlain(source, count, dest, maxOut, committed, readAsItComes);
}
