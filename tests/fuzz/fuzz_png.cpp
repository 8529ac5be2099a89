/*
 * Fuzz target handing each input to FuzzPicture with a PNG loader.
 */
#include "FuzzPicture.h"
#include "pngImage32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzPicture(data, size, [](TStream& s, TBitmap32& b) {
        // This list takes any text lines the loader reads from the PNG.
        TStringList lines;
        LoadPngFromStream(s, b, &lines);
    });
}
