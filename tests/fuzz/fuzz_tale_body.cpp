// The tale body's readers on damaged input that bzip2's checks never see: the body read into a
// tale, then every page it reads shown on the canvas. An error or a result, never a crash, a
// hang, a write outside the work folder or memory beyond the tale's bounds.
#include "Image32.h"
#include "xTale.h"

#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
// Both live until the process ends: Qt's own state is gone by the time globals are destroyed.
QApplication* App = nullptr;
TImage32* Canvas = nullptr;

int64_t LayerPixels(const TImage32& image) {
    int64_t n = 0;
    for (int i = 0; i < image.Layers.Count(); ++i)
        n += int64_t(image.Layers[i]->Bitmap().Width()) * image.Layers[i]->Bitmap().Height();
    return n;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    App = new QApplication(*argc, *argv);
    Canvas = new TImage32;
    Canvas->resize(640, 480);
    TempFolder = "/tmp/vimbra-fuzz-body-" + std::to_string(getpid()) + "/VimbraTale/";
    FigureFolder = TempFolder + "figure/";
    BackgroundFolder = TempFolder + "background/";
    SoundFolder = TempFolder + "sound/";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream body;
    body.WriteBuffer(data, int64_t(size));
    body.SetPosition(0);
    TxTale tale;
    tale.FImage = Canvas;
    tale.ClearBackground();
    try {
        tale.ReadBody(body);
    } catch (const std::exception&) {
        return 0; // a body the reader refuses
    }
    if (tale.PageCount() > MaxTalePages) {
        std::fprintf(stderr, "%d pages past their bound\n", tale.PageCount());
        std::abort();
    }
    for (int i = 0; i < tale.PageCount(); ++i) {
        tale.FPage = tale.FPages->Get(i);
        tale.LoadPage();
        if (LayerPixels(*Canvas) > MaxPageFigurePixels) {
            std::fprintf(stderr, "page %d: figures past their bound\n", i);
            std::abort();
        }
    }
    return 0;
}
