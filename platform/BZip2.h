// bzip2 compression of whole streams, and bounded decompression.
#pragma once

#include "Streams.h"

#include <cstddef>
#include <cstdint>

// A bzip2 stream that is damaged, cut short, or larger than the caller allows.
class EBZip2Error : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Compresses Count bytes at Data into one bzip2 stream written at Dest's position.
void BZ2Compress(const uint8_t* data, size_t count, TStream& dest, int blockSize100k = 9);
// Decompresses the bzip2 stream at Data (bytes after its end are ignored) onto Dest, in
// 64 KiB pieces; raises EBZip2Error when it is damaged or would exceed MaxOut bytes.
void BZ2Decompress(const uint8_t* data, size_t count, TStream& dest, int64_t maxOut);
// The same for the bzip2 stream in the next Count bytes of Source, read in 64 KiB pieces and
// decompressed straight into new pieces of Dest; Source is left after the Count bytes.
void BZ2Decompress(TStream& source, int64_t count, TPieceStream& dest, int64_t maxOut);
