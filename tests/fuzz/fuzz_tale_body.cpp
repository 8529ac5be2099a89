// The tale body's readers on damaged input that bzip2's checks never see: the body read into a
// tale, then every page it reads shown on the canvas. An error or a result, never a crash, a
// hang, a write outside the work folder or memory beyond the tale's bounds.
#include "FuzzTaleCanvas.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    InitTaleCanvas(argc, argv, "body");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream body;
    body.WriteBuffer(data, int64_t(size));
    body.SetPosition(0);
    TxTale tale;
    UseCanvas(tale);
    try {
        tale.ReadBody(body);
    } catch (const std::exception&) {
        return 0; // a body the reader refuses
    }
    if (tale.PageCount() > MaxTalePages) {
        std::fprintf(stderr, "%d pages past their bound\n", tale.PageCount());
        std::abort();
    }
    ShowEveryPage(tale);
    return 0;
}
