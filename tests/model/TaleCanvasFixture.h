// A tale bound to a real canvas control in a private work folder, with figure pictures made
// by the test, and mouse clicks sent to the control as a user's would be.
#pragma once

#include "Files.h"
#include "FolderGlobals.h"
#include "Image32.h"
#include "TestUtil.h"
#include "pngImage32.h"
#include "xTale.h"

#include <QTest>
#include <gtest/gtest.h>

class TaleCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VIMBRA_ALSA_DEVICE", "null", 1);
        MaxFigureId = 0;
        // The page at its own size in the top-left corner, with room beyond its edges.
        img.resize(800, 600);
        img.SetScaleMode(smNormal);
        img.SetBitmapAlign(baTopLeft);
        img.show();
        tale = std::make_unique<TxTale>();
        tale->FImage = &img;
        tale->ClearBackground();
        img.OnMouseDown = [this](TMouseButton b, TShiftState s, int x, int y, TBitmapLayer* l) {
            tale->MouseDown(b, s, x, y, l);
        };
        img.OnMouseMove = [this](TShiftState s, int x, int y, TBitmapLayer* l) {
            tale->MouseMove(s, x, y, l);
        };
        img.OnMouseUp = [this](TMouseButton b, TShiftState s, int x, int y, TBitmapLayer* l) {
            tale->MouseUp(b, s, x, y, l);
        };
        tale->FOnChange = [this](TxTale* t) {
            if (t->FModified) ++changes;
        };
        // A 40 x 40 red square with a transparent top-left quarter, and a blue 20 x 30 bar.
        TBitmap32 square(40, 40, 0xFFFF0000);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) square.SetPixel(x, y, 0);
        SaveBitmap32ToPng(FigureFolder + "square.png", square, nullptr, false);
        SaveBitmap32ToPng(FigureFolder + "bar.png", TBitmap32(20, 30, 0xFF0000FF), nullptr, false);
    }
    void TearDown() override {
        tale.reset();
        unsetenv("VIMBRA_ALSA_DEVICE");
    }

    // Page and widget pixels are the same here.
    void Press(int x, int y, Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(&img, Qt::LeftButton, mods, QPoint(x, y));
    }
    void Move(int x, int y, Qt::KeyboardModifiers mods = {}) {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), img.mapToGlobal(QPointF(x, y)),
                      Qt::NoButton, Qt::LeftButton, mods);
        QApplication::sendEvent(&img, &e);
    }
    void Release(int x, int y, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseRelease(&img, Qt::LeftButton, mods, QPoint(x, y));
    }
    void Click(int x, int y, Qt::KeyboardModifiers mods = {}) {
        Press(x, y, mods);
        Release(x, y, mods);
    }

    TTempDir dir;
    TFolderGlobals folders{dir.Path(), dir.Path(), dir / "VimbraTale/"};
    TImage32 img;
    std::unique_ptr<TxTale> tale;
    int changes = 0;
};
