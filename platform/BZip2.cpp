// bzip2 compression of whole streams and bounded decompression, over libbz2.
#include "BZip2.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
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
            if (rc != BZ_OK && rc != BZ_STREAM_END) throw EBZip2Error("The compressed data is damaged");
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
            if (rc != BZ_OK && rc != BZ_STREAM_END) throw EBZip2Error("The compressed data is damaged");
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
