#include "BmpFile.h"
#include "FuzzPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzPicture(data, size, [](TStream& s, TBitmap32& b) {
        LoadBmpFromStream(s, b);
        // A second picture may follow the first in a tale's stream.
        if (s.Remaining() > 0) LoadBmpFromStream(s, b);
    });
}
