// What the fuzz targets of the tale's pages share: an offscreen canvas with its application,
// folders of the fuzzing process's own, and every page read shown with its figures held to
// their bound.
#pragma once

#include "Image32.h"
#include "xTale.h"

#include <QApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>

namespace {
// Both live until the process ends: Qt's own state is gone by the time globals are destroyed.
QApplication* App = nullptr;
TImage32* Canvas = nullptr;

// Makes the canvas and points the working folders at Name's folder of this process.
void InitTaleCanvas(int* argc, char*** argv, const std::string& name) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    App = new QApplication(*argc, *argv);
    Canvas = new TImage32;
    Canvas->resize(640, 480);
    TempFolder = "/tmp/vimbra-fuzz-" + name + "-" + std::to_string(getpid()) + "/VimbraTale/";
    FigureFolder = TempFolder + "figure/";
    BackgroundFolder = TempFolder + "background/";
    SoundFolder = TempFolder + "sound/";
}

// Puts Tale on the canvas. The last input's tale cleared the canvas to white as it went; only a
// canvas of another size is made anew, so that an input costs no more fills of the page than
// its reading takes.
void UseCanvas(TxTale& tale) {
    tale.FImage = Canvas;
    const TBitmap32& page = std::as_const(*Canvas).Bitmap();
    if (page.Width() != 640 || page.Height() != 480) tale.ClearBackground();
}

int64_t LayerPixels(const TImage32& image) {
    int64_t n = 0;
    for (int i = 0; i < image.Layers.Count(); ++i)
        n += int64_t(image.Layers[i]->Bitmap().Width()) * image.Layers[i]->Bitmap().Height();
    return n;
}

// Shows every page of Tale; figures past their bound of memory are a finding.
void ShowEveryPage(TxTale& tale) {
    for (int i = 0; i < tale.PageCount(); ++i) {
        tale.FPage = tale.FPages->Get(i);
        tale.LoadPage();
        if (LayerPixels(*Canvas) > MaxPageFigurePixels) {
            std::fprintf(stderr, "page %d: figures past their bound\n", i);
            std::abort();
        }
    }
}
} // namespace
