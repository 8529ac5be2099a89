// The image editor's view: where the picture lies, the coordinate rule, nearest-neighbour
// display blended over the owner's background, scrolling, and the mouse in view coordinates.
#include "ImgView32.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A view of exactly W x H viewport pixels (no frame; scroll bars only when needed).
struct TView {
    TImgView32 View;
    TView(int w, int h, const TBitmap32& picture, float scale) {
        View.resize(w, h);
        View.show();
        QApplication::processEvents();
        View.Bitmap() = picture;
        View.Changed();
        View.SetScale(scale);
        QApplication::processEvents();
    }
};

TEST(ImgView32, SmallPictureIsCentredAndMapsByTheRoundingRule) {
    TView v(100, 80, TBitmap32(10, 10, 0xFFFF0000), 3.0f);
    ASSERT_EQ(v.View.GetViewportRect(), QRect(0, 0, 100, 80));
    EXPECT_FLOAT_EQ(v.View.OffsetHorz(), 35.0f);
    EXPECT_FLOAT_EQ(v.View.OffsetVert(), 25.0f);
    struct {
        int vx, vy, bx, by;
    } cases[] = {
        {35, 25, 0, 0},    {39, 29, 1, 1}, // 4/3 = 1.33
        {36, 26, 0, 0},                    // 1/3
        {37, 27, 1, 1},                    // 2/3
        {20, 10, -5, -5},                  // outside the picture: -15/3
        {135, 125, 33, 33}                 // 100/3 = 33.3
    };
    for (const auto& c : cases)
        EXPECT_EQ(v.View.ViewToBitmap(c.vx, c.vy), QPoint(c.bx, c.by)) << c.vx << "," << c.vy;
    EXPECT_EQ(v.View.BitmapToView(2, 3), QPoint(41, 34));
}

TEST(ImgView32, HalvesRoundToEven) {
    // Scale 2 with the origin at 0: view 5 is picture 2.5 -> 2, view 7 is 3.5 -> 4.
    TView v(20, 20, TBitmap32(10, 10, 0xFF000000), 2.0f);
    ASSERT_FLOAT_EQ(v.View.OffsetHorz(), 0.0f);
    EXPECT_EQ(v.View.ViewToBitmap(5, 7), QPoint(2, 4));
    EXPECT_EQ(v.View.ViewToBitmap(1, 3), QPoint(0, 2));
    // Scale 0.5: picture 3 is view 1.5 -> 2, picture 5 is 2.5 -> 2.
    TView w(5, 5, TBitmap32(10, 10, 0xFF000000), 0.5f);
    ASSERT_FLOAT_EQ(w.View.OffsetHorz(), 0.0f);
    EXPECT_EQ(w.View.BitmapToView(3, 5), QPoint(2, 2));
}

TEST(ImgView32, NearestNeighbourOverTheBackgroundStage) {
    // A 2 x 1 picture: an opaque red pixel and a half-transparent black one, at scale 4.
    TBitmap32 picture(2, 1);
    picture.SetPixel(0, 0, 0xFFFF0000);
    picture.SetPixel(1, 0, 0x80000000);
    TView v(8, 4, picture, 4.0f);
    int stages = 0;
    v.View.OnPaintStage = [&](TBitmap32& buffer, int stage) {
        if (stage == psBackground) buffer.Clear(0xFFFFFFFF);
        if (stage == psOverlay) buffer.SetPixel(0, 0, 0xFF00FF00);
        ++stages;
    };
    TBitmap32 shown;
    v.View.PaintTo(shown);
    EXPECT_EQ(stages, 2);
    ASSERT_EQ(shown.Width(), 8);
    ASSERT_EQ(shown.Height(), 4);
    EXPECT_EQ(shown.Pixel(0, 0), 0xFF00FF00u); // the overlay comes last
    for (int y = 0; y < 4; ++y) {
        for (int x = 1; x < 4; ++x)
            EXPECT_EQ(shown.Pixel(x, y), 0xFFFF0000u) << x;
        // 255 * 127 / 255 = 127 over white.
        for (int x = 4; x < 8; ++x)
            EXPECT_EQ(shown.Pixel(x, y), 0xFF7F7F7Fu) << x;
    }
}

TEST(ImgView32, ALargePictureScrolls) {
    TView v(100, 100, TBitmap32(100, 100, 0xFF0000FF), 3.0f);
    QScrollBar* h = v.View.horizontalScrollBar();
    ASSERT_GT(h->maximum(), 0);
    const QRect port = v.View.GetViewportRect();
    EXPECT_EQ(h->maximum(), 300 - port.width());
    // The middle stays in the middle when the scale changes.
    EXPECT_NEAR(v.View.ViewToBitmap(port.width() / 2, port.height() / 2).x(), 50, 3);
    const float before = v.View.OffsetHorz();
    v.View.Scroll(-30, 0); // the picture moves 30 pixels to the right
    EXPECT_FLOAT_EQ(v.View.OffsetHorz(), before + 30);
    v.View.Scroll(-10000, -10000); // held within the range
    EXPECT_FLOAT_EQ(v.View.OffsetHorz(), 0.0f);
    EXPECT_FLOAT_EQ(v.View.OffsetVert(), 0.0f);
}

TEST(ImgView32, MouseInViewCoordinates) {
    TView v(60, 60, TBitmap32(10, 10, 0xFF000000), 1.0f);
    QPoint down, moved;
    TMouseButton button = mbLeft;
    TShiftState shift = 0;
    v.View.OnMouseDown = [&](TMouseButton b, TShiftState s, int x, int y) {
        button = b;
        shift = s;
        down = {x, y};
    };
    v.View.OnMouseMove = [&](TShiftState, int x, int y) { moved = {x, y}; };
    QTest::mousePress(v.View.viewport(), Qt::RightButton, Qt::ShiftModifier, QPoint(12, 34));
    QTest::mouseMove(v.View.viewport(), QPoint(20, 21));
    EXPECT_EQ(down, QPoint(12, 34));
    EXPECT_EQ(button, mbRight);
    EXPECT_TRUE(shift & ssShift);
    EXPECT_TRUE(shift & ssRight);
    EXPECT_EQ(moved, QPoint(20, 21));
}

TEST(GaugeBar, PositionKeptInRangeAndEveryChangeNoticed) {
    TGaugeBar g(Qt::Horizontal);
    g.setRange(5, 95);
    int changes = 0;
    g.OnChange = [&] { ++changes; };
    g.SetPosition(50);
    g.SetPosition(200);
    EXPECT_EQ(g.Position(), 95);
    g.SetPosition(-3);
    EXPECT_EQ(g.Position(), 5);
    EXPECT_EQ(changes, 3);
    g.SetPosition(5); // no change, no notice
    EXPECT_EQ(changes, 3);
}

} // namespace
