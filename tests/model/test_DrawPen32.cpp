/*
 * Tests the soft round brush's size and weights, and the two alpha pens, which lower or raise only
 * a target pixel's alpha by the tip's weight. The tip may lie partly or wholly off the picture,
 * and the colour bytes are never touched.
 */
#include "DrawPen32.h"

#include <gtest/gtest.h>

// The side is always odd, so there is a centre pixel: size 0 or 1 gives 3, size 4 gives 5 and size
// 100 gives 101. The centre carries full weight and the middle of the edge carries none.
TEST(SoftBrush, SizeAndWeights) {
    TBitmap32 b;
    for (const auto& [size, n] :
         {std::pair{0, 3}, {1, 3}, {2, 5}, {3, 5}, {4, 5}, {5, 7}, {100, 101}}) {
        MakeSoftBrush(b, size);
        EXPECT_EQ(b.Width(), n) << size;
        EXPECT_EQ(b.Height(), n) << size;
        EXPECT_EQ(b.Pixel(n / 2, n / 2), 0xFFFFFFFFu) << size;
        EXPECT_EQ(b.Pixel(0, n / 2), 0u) << size; // the radius and beyond weigh nothing
    }
    MakeSoftBrush(b, 4);
    const TColor32 neighbour = Color32(127, 127, 127, 127); // 127.5 rounds to the even 128
    EXPECT_EQ(b.Pixel(1, 2), neighbour);
    EXPECT_EQ(b.Pixel(3, 2), neighbour);
    EXPECT_EQ(b.Pixel(2, 1), neighbour);
    EXPECT_EQ(b.Pixel(2, 3), neighbour);
    EXPECT_EQ(b.Pixel(1, 1), Color32(75, 75, 75, 75)); // 255 - round(sqrt 2 / 2 * 255)
    for (const auto& [x, y] : {std::pair{0, 0}, {4, 0}, {0, 4}, {4, 4}})
        EXPECT_EQ(b.Pixel(x, y), 0u);
}

TEST(AlphaPen, EraseAndPaintChangeOnlyAlpha) {
    TBitmap32 tip(1, 1, 0x80000000); // weight 128
    TBitmap32 t(1, 1, 0xFF123456);
    // A tip weight of 128 scales alpha by (255 − 128) / 255: 255 becomes 127 (0x7F), then 63
    // (0x3F).
    EraseAlpha(0, 0, tip, t);
    EXPECT_EQ(t.Pixel(0, 0), 0x7F123456u);
    EraseAlpha(0, 0, tip, t);
    EXPECT_EQ(t.Pixel(0, 0), 0x3F123456u);

    tip.Clear(0xC8FFFFFF); // weight 200
    t.Clear(0x64123456);
    // Painting adds the weight and saturates: 100 + 200 stops at 255, 0 + 200 gives 200, and
    // erasing with 255 clears alpha.
    PaintAlpha(0, 0, tip, t);
    EXPECT_EQ(t.Pixel(0, 0), 0xFF123456u);
    t.Clear(0x00123456);
    PaintAlpha(0, 0, tip, t);
    EXPECT_EQ(t.Pixel(0, 0), 0xC8123456u);
    tip.Clear(0xFF000000);
    EraseAlpha(0, 0, tip, t);
    EXPECT_EQ(t.Pixel(0, 0), 0x00123456u);
}

// Only the pixels under the 3 × 3 tip change. At (−1, −2) that is columns 0–1 of row 0, two
// pixels; at (1, −1) it is columns 1–3 of rows 0–1, six pixels.
TEST(AlphaPen, TipOverEdgesChangesOnlyThePartOnThePicture) {
    TBitmap32 tip(3, 3, 0xFF000000);
    for (const auto& [x, y, changed] : {std::tuple{-1, -2, 2},
                                        {3, 3, 1},
                                        {-3, 0, 0},
                                        {4, 0, 0},
                                        {1, -1, 6},
                                        {INT32_MIN, INT32_MAX, 0}}) {
        TBitmap32 t(4, 4, 0xFF102030);
        EraseAlpha(x, y, tip, t);
        int count = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                // Widening to int64_t keeps y + 3 from overflowing when y is INT32_MAX.
                const bool under = i >= x && i < int64_t(x) + 3 && j >= y && j < int64_t(y) + 3;
                EXPECT_EQ(t.Pixel(i, j), under ? 0x00102030u : 0xFF102030u) << x << "," << y;
                count += under;
            }
        EXPECT_EQ(count, changed);
    }
}
