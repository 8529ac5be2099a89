// A damaged tale's pages shown on the canvas: the reader may refuse the file, but every page it
// reads is shown without an error leaving LoadPage, and the page's figures stay within their
// bound of memory.
#include "FuzzTaleCanvas.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitTaleCanvas(argc, argv, "page");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TxTale tale;
    UseCanvas(tale);
    try {
        if (tale.LoadFromStream(stream) != 0) return 0;
    } catch (const std::exception&) {
        return 0; // a file the reader refuses
    }
    ShowEveryPage(tale);
    return 0;
}
