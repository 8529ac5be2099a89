// The body every picture fuzz target shares: one input as a stream, read by one reader; bad
// data must end in the picture error, never in a crash.
#pragma once

#include "Bitmap32.h"
#include "Streams.h"

#include <cstddef>
#include <cstdint>

template <typename Reader> int FuzzPicture(const uint8_t* data, size_t size, Reader read) {
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TBitmap32 bitmap;
    try {
        read(stream, bitmap);
    } catch (const EInvalidGraphic&) {
    }
    return 0;
}
