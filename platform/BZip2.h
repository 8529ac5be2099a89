// bzip2 compression of whole streams, and bounded decompression.
#pragma once

#include "Streams.h"

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>

// A bzip2 stream that is damaged, cut short, or larger than the caller allows.
class EBZip2Error : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

// Compresses Count bytes at Data into one bzip2 stream written at Dest's position.
void BZ2Compress(const uint8_t* data, size_t count, TStream& dest, int blockSize100k = 9);
// A stream that compresses what is written to it into one bzip2 stream on Dest as it comes, in
// the blocks libbz2 would cut it into; libbz2 decodes it to what was written. Its blocks are
// compressed on up to Threads threads at once (0: one for each processor the process may use),
// and each is decoded again before it goes out: EBZip2Error when one does not give its input
// back. Finish writes the rest and the end. Without Finish (after a failure) the stream on Dest
// stays incomplete. Told how much input is to come, it makes the blocks near its end shorter
// than libbz2's, so that the last ones in work are done together and soon.
class TBZ2Writer : public TStream {
  public:
    explicit TBZ2Writer(TStream& dest, int blockSize100k = 9, int threads = 0);
    ~TBZ2Writer() override;
    TBZ2Writer(const TBZ2Writer&) = delete;
    TBZ2Writer& operator=(const TBZ2Writer&) = delete;

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override;
    // Only tells the position: the number of bytes written.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t) override { throw EWriteError(); }
    // About Bytes of input are written in all (from the start).
    void ExpectSize(int64_t bytes);
    // OnWait is called about every Interval while a write or the finish waits for the
    // compression, in the writing thread; none when empty.
    void SetOnWait(std::function<void()> onWait, std::chrono::milliseconds interval);
    void Finish();

  private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// The decoders onto a TPieceStream stop early, without an error, once its reader has stopped it.
// Decompresses the bzip2 stream at Data (bytes after its end are ignored) onto Dest, in
// 64 KiB pieces; raises EBZip2Error when it is damaged or would exceed MaxOut bytes.
void BZ2Decompress(const uint8_t* data, size_t count, TStream& dest, int64_t maxOut);
// The same for the bzip2 stream in the next Count bytes of Source, read in 64 KiB pieces and
// decompressed straight into new pieces of Dest; Source is left after the Count bytes.
void BZ2Decompress(TStream& source, int64_t count, TPieceStream& dest, int64_t maxOut);
// The same, the stream's blocks decoded on up to Threads threads at once (0: one for each
// processor the process may use; fewer where the decoders' memory would take more than a
// quarter of the output, or 64 MB where that is more, above what the decoder above holds).
// Output, errors and bound are those of the decoder above, which takes over wherever the stream
// cannot be split into sound blocks. No byte of a block goes out before all the blocks before it
// are decoded whole, with their CRCs, and so ended where it starts, and its own bits are known
// to be one block (read to their end as one, or decoded whole with its CRC). With ReadAsItComes (Dest read on another thread while it
// is fed), it waits whenever the reader is more than 16 MB, or 16 times the compressed bytes
// where that is more, behind it: a body that nobody reads yet then takes no more memory.
void BZ2DecompressParallel(TStream& source, int64_t count, TPieceStream& dest, int64_t maxOut,
                           int threads = 0, bool readAsItComes = false);
