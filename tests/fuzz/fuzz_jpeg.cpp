/*
 * Fuzz target handing each input to FuzzPicture with a JPEG loader.
 */
#include "FuzzPicture.h"
#include "JpegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzPicture(data, size, [](TStream& s, TBitmap32& b) { LoadJpegFromStream(s, b); });
}
