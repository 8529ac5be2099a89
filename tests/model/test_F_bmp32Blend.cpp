#include "F_bmp32Blend.h"

#include <gtest/gtest.h>

TEST(BlendToBitmap, LaysAlphaOnTheBackColour) {
    TBitmap32 s(4, 1);
    s.SetPixel(0, 0, 0x00FF00FF); // transparent
    s.SetPixel(1, 0, 0xFF123456); // opaque
    s.SetPixel(2, 0, 0x80000000); // black at alpha 128
    s.SetPixel(3, 0, 0x40C08040);
    TBitmap32 d;
    BlendToBitmap(s, d, clWhite);
    ASSERT_EQ(d.Width(), 4);
    ASSERT_EQ(d.Height(), 1);
    EXPECT_EQ(d.Pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(d.Pixel(1, 0), 0xFF123456u);
    EXPECT_EQ(d.Pixel(2, 0), 0xFF7F7F7Fu);
    // round(((255 - 64) * 255 + c * 64) / 255) for c = 0xC0, 0x80, 0x40
    EXPECT_EQ(d.Pixel(3, 0), Color32(239, 223, 207));

    // The back colour is a Windows colour: red in the low byte.
    d = TBitmap32();
    BlendToBitmap(s, d, RGBColor(10, 20, 30));
    EXPECT_EQ(d.Pixel(0, 0), Color32(10, 20, 30));
    BlendToBitmap(s, s, RGBColor(224, 224, 224));
    EXPECT_EQ(s.Pixel(0, 0), Color32(224, 224, 224));
    EXPECT_EQ(s.Pixel(1, 0), 0xFF123456u);
}

TEST(BlendToBitmap, DestWithASizeSamplesTheNearestPixel) {
    TBitmap32 s(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            s.SetPixel(x, y, Color32(uint8_t(x), uint8_t(y), 0));
    TBitmap32 d(2, 3);
    BlendToBitmap(s, d, 0);
    ASSERT_EQ(d.Width(), 2);
    ASSERT_EQ(d.Height(), 3);
    // columns Round(x * 2): 0, 2; rows Round(y * 4 / 3): 0, 1, 3 (2.67)
    EXPECT_EQ(d.Pixel(1, 0), Color32(2, 0, 0));
    EXPECT_EQ(d.Pixel(1, 1), Color32(2, 1, 0));
    EXPECT_EQ(d.Pixel(0, 2), Color32(0, 3, 0));
    TBitmap32 empty;
    BlendToBitmap(TBitmap32(), empty, 0);
    EXPECT_TRUE(empty.Empty());
}

TEST(CropToOpaque, KeepsTheSmallestRectangleOfVisiblePixels) {
    TBitmap32 s(100, 100, 0x03FFFFFF); // a halo of alpha 3 everywhere is transparent
    s.SetPixel(10, 20, 0x04112233);
    s.SetPixel(29, 59, 0xFF445566);
    s.SetPixel(15, 30, 0x01FFFFFF);
    TBitmap32 d;
    CropToOpaque(s, d);
    ASSERT_EQ(d.Width(), 20);
    ASSERT_EQ(d.Height(), 40);
    EXPECT_EQ(d.Pixel(0, 0), 0x04112233u);
    EXPECT_EQ(d.Pixel(19, 39), 0xFF445566u);
    EXPECT_EQ(d.Pixel(5, 10), 0x01FFFFFFu); // copied unchanged
    CropToOpaque(s, s);
    EXPECT_EQ(s, d);
    CropToOpaque(TBitmap32(5, 5, 0x03000000), d);
    EXPECT_TRUE(d.Empty());
}

// The size a picture's thumbnail takes, and that it is laid on light grey.
TEST(ManagerThumbnail, FitsIntoSixtyFourByFortyEightKeepingTheProportion) {
    struct Case {
        int w, h, tw, th;
    };
    const Case cases[] = {
        {640, 480, 64, 48}, // 4 : 3 exactly: the width decides
        {800, 600, 64, 48}, {100, 100, 48, 48}, {300, 100, 64, 21},
        {100, 300, 16, 48}, {641, 480, 64, 48}, {639, 480, 64, 48},
        {2000, 10, 64, 1},  // never thinner than a pixel
        {10, 2000, 1, 48},  {1, 1, 48, 48},     {33, 10, 64, 19},
        {0, 5, 0, 0},       // nothing to show
    };
    for (const Case& c : cases) {
        TBitmap32 picture;
        if (c.w > 0) picture.SetSize(c.w, c.h, 0x00000000);
        const TBitmap32 thumb = ManagerThumbnail(picture);
        EXPECT_EQ(thumb.Width(), c.tw) << c.w << " x " << c.h;
        EXPECT_EQ(thumb.Height(), c.th) << c.w << " x " << c.h;
        if (thumb.Empty()) continue;
        EXPECT_EQ(thumb.Pixel(0, 0), Color32(224, 224, 224)) << c.w << " x " << c.h;
    }
    TBitmap32 red(80, 60, Color32(255, 0, 0));
    EXPECT_EQ(ManagerThumbnail(red).Pixel(10, 10), Color32(255, 0, 0));
}
