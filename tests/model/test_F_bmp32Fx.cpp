/*
 * Tests RotateFlipScale and the colour-key helpers. RotateFlipScale mirrors or flips a 32-bit
 * bitmap, turns it counter-clockwise by a number of degrees, and scales it by nearest neighbour
 * into a destination sized to hold the turned corners. The colour-key helpers zero the alpha of
 * matching pixels. The tests compare against a position-coded pattern and a reference mirror-flip
 * built here.
 */
#include "F_bmp32Fx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Every channel depends on position, so a misplaced pixel shows as a colour change. Alpha is 1 + x
// + y, which stays nonzero while x + y is below 255, so such pixels never equal the empty value 0.
TBitmap32 Pattern(int w, int h) {
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       Color32(uint8_t(x), uint8_t(y), uint8_t(x * 7 + y), uint8_t(1 + x + y)));
    return b;
}

// Mirror reverses the columns and flip reverses the rows, as a per-pixel reference independent of
// RotateFlipScale.
TBitmap32 MirrorFlip(const TBitmap32& s, bool mirror, bool flip) {
    TBitmap32 d(s.Width(), s.Height());
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            d.SetPixel(x, y,
                       s.Pixel(mirror ? s.Width() - 1 - x : x, flip ? s.Height() - 1 - y : y));
    return d;
}

TBitmap32 Transformed(const TBitmap32& s, bool flipH, bool flipV, float angle, float scale) {
    TBitmap32 d;
    RotateFlipScale(s, d, flipH, flipV, angle, scale);
    return d;
}

} // namespace

TEST(RotateFlipScale, DestSizeHoldsTheTurnedCornersRoundedHalvesToEven) {
    struct Case {
        int W, H;
        float Angle, Scale;
        int DW, DH;
    };
    const Case cases[] = {
        {100, 50, 0, 1, 100, 50},   {101, 50, 0, 1, 102, 50},   {100, 51, 0, 1, 100, 52},
        {100, 50, 90, 1, 52, 102},  {100, 50, 270, 1, 52, 102}, {100, 50, -90, 1, 52, 102},
        {100, 50, 180, 1, 100, 50}, {100, 50, 450, 1, 52, 102}, {10, 10, 0, 2, 22, 22},
        {10, 10, 45, 1, 16, 16},    {3, 2, 0, 2, 7, 6},         {400, 400, 0, 0.5f, 200, 200},
    };
    for (const Case& c : cases) {
        const TBitmap32 d =
            Transformed(TBitmap32(c.W, c.H, 0xFFFFFFFF), false, false, c.Angle, c.Scale);
        EXPECT_EQ(d.Width(), c.DW) << c.W << "x" << c.H << " " << c.Angle << " " << c.Scale;
        EXPECT_EQ(d.Height(), c.DH) << c.W << "x" << c.H << " " << c.Angle << " " << c.Scale;
    }
}

TEST(RotateFlipScale, UntransformedFlippedAndHalfTurnedPicturesArePixelExact) {
    const TBitmap32 s = Pattern(100, 50);
    EXPECT_EQ(Transformed(s, false, false, 0, 1), s);
    EXPECT_EQ(Transformed(s, true, false, 0, 1), MirrorFlip(s, true, false));
    EXPECT_EQ(Transformed(s, false, true, 0, 1), MirrorFlip(s, false, true));
    EXPECT_EQ(Transformed(s, true, true, 0, 1), MirrorFlip(s, true, true));
    EXPECT_EQ(Transformed(s, false, false, 180, 1), MirrorFlip(s, true, true));
    // A mirror followed by a half turn equals a plain flip.
    EXPECT_EQ(Transformed(s, true, false, 180, 1), MirrorFlip(s, false, true));
    // Resampled half turns land on the same pixels as the mirror-and-flip shortcut.
    EXPECT_EQ(Transformed(s, false, false, -180, 1), MirrorFlip(s, true, true));
    EXPECT_EQ(Transformed(s, false, false, 540, 1), MirrorFlip(s, true, true));

    // An odd width: the picture's centre lands on Dest's centre, which leaves the last column
    // empty.
    const TBitmap32 odd = Pattern(101, 50);
    // A width of 101 gives a destination 102 wide, and its last column stays zero.
    const TBitmap32 d = Transformed(odd, false, false, 0, 1);
    ASSERT_EQ(d.Width(), 102);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 101; ++x)
            ASSERT_EQ(d.Pixel(x, y), odd.Pixel(x, y)) << x << "," << y;
        EXPECT_EQ(d.Pixel(101, y), 0u);
    }
}

TEST(RotateFlipScale, QuarterTurnIsCounterClockwise) {
    const TBitmap32 s = Pattern(100, 50);
    const TBitmap32 d = Transformed(s, false, false, 90, 1);
    ASSERT_EQ(d.Width(), 52);
    ASSERT_EQ(d.Height(), 102);
    // Corners at x 25 to 75 and y -25 to 75 before Dest's centre is put on the picture's:
    // the source's top-right pixel lands near Dest's top-left, with an empty border of one.
    for (int j = 0; j < 102; ++j)
        for (int i = 0; i < 52; ++i) {
            // Destination pixel (1, 1) takes source pixel (99, 0); the source's columns run down
            // the destination's rows.
            const bool in = i >= 1 && i <= 50 && j >= 1 && j <= 100;
            ASSERT_EQ(d.Pixel(i, j), in ? s.Pixel(100 - j, i - 1) : 0u) << i << "," << j;
        }
    EXPECT_EQ(Transformed(d, false, false, 270, 1), Transformed(d, false, false, -90, 1));
}

// Every pixel against the rule worked out in long double: Dest's pixel centre mapped back to
// the source falls on the pixel it takes. Pixels whose position lies within a ten-millionth
// of a pixel of a pixel edge may go either way and are not compared.
TEST(RotateFlipScale, EveryPixelFollowsTheNearestNeighbourRule) {
    // A fixed seed makes the random cases the same on every run.
    std::mt19937 rng(7);
    struct Case {
        int W, H;
        float Angle, Scale;
        bool FlipH, FlipV;
    };
    std::vector<Case> cases = {{400, 400, 33, 1.7f, false, false},
                               {37, 21, -12.5f, 0.3f, true, false},
                               {64, 48, 90, 2.5f, false, true},
                               {5, 9, 200, 1, true, true},
                               {120, 80, 1, 1, false, false}};
    // The random cases have sides from 1 to 90, angles from −360.0 to 359.9 in tenths, and scales
    // from 0.05 to 4.04.
    for (int k = 0; k < 12; ++k)
        cases.push_back({int(rng() % 90 + 1), int(rng() % 90 + 1),
                         float(int(rng() % 7200) - 3600) / 10, float(rng() % 400 + 5) / 100,
                         bool(rng() & 1), bool(rng() & 2)});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " angle " +
                     std::to_string(c.Angle) + " scale " + std::to_string(c.Scale));
        const TBitmap32 s = Pattern(c.W, c.H);
        const TBitmap32 f = MirrorFlip(s, c.FlipH, c.FlipV);
        const TBitmap32 d = Transformed(s, c.FlipH, c.FlipV, c.Angle, c.Scale);
        const long double a = (long double)c.Angle * 3.14159265358979323846264338327950288L / 180;
        long double sn = std::sin(a), cs = std::cos(a);
        // For multiples of 90 degrees, sin and cos are snapped to exactly 0 or ±1, so quarter
        // turns are not shifted by the rounding error of sin.
        if (std::fmod(c.Angle, 90.0f) == 0) {
            sn = std::round(sn);
            cs = std::round(cs);
        }
        int compared = 0;
        for (int j = 0; j < d.Height(); ++j)
            for (int i = 0; i < d.Width(); ++i) {
                // x and y give the destination pixel's centre relative to the destination's
                // centre. u and v map it back by the inverse turn, divide by the scale, and shift
                // to the source's centre.
                const long double x = i + 0.5L - d.Width() / 2.0L, y = j + 0.5L - d.Height() / 2.0L;
                const long double u = c.W / 2.0L + (cs * x - sn * y) / c.Scale;
                const long double v = c.H / 2.0L + (sn * x + cs * y) / c.Scale;
                if (std::fabs(u - std::round(u)) < 1e-7L || std::fabs(v - std::round(v)) < 1e-7L)
                    continue;
                const bool in = u >= 0 && u < c.W && v >= 0 && v < c.H;
                // Pixels are taken from the mirrored or flipped copy, since the flip applies
                // before the turn.
                const TColor32 want = in ? f.Pixel(int(u), int(v)) : 0;
                ASSERT_EQ(d.Pixel(i, j), want) << i << "," << j;
                ++compared;
            }
        // Requiring over half the pixels compared keeps the edge skipping from emptying the check.
        EXPECT_GT(compared, d.Width() * d.Height() / 2);
    }
}

// Source and destination may be the same bitmap; a quarter turn of 10 × 6 gives 6 × 10. A zero,
// negative or NaN scale, a NaN angle, or an empty source give an empty result, while a scale of
// 1e8 throws EInvalidGraphic.
TEST(RotateFlipScale, SameBitmapAndUnusableArguments) {
    TBitmap32 b = Pattern(10, 6);
    RotateFlipScale(b, b, true, false, 0, 1);
    EXPECT_EQ(b, MirrorFlip(Pattern(10, 6), true, false));
    RotateFlipScale(b, b, false, false, 90, 1);
    EXPECT_EQ(b.Width(), 6);
    EXPECT_EQ(b.Height(), 10);
    for (const float scale : {0.0f, -1.0f, NAN})
        EXPECT_TRUE(Transformed(Pattern(4, 4), false, false, 0, scale).Empty()) << scale;
    EXPECT_TRUE(Transformed(Pattern(4, 4), false, false, NAN, 1).Empty());
    EXPECT_TRUE(Transformed(TBitmap32(), false, false, 30, 2).Empty());
    EXPECT_THROW(Transformed(Pattern(4, 4), false, false, 0, 1e8f), EInvalidGraphic);
}

TEST(ColorKey, KeyColourMakesExactlyThoseTransparent) {
    const TColor32 back = 0xFF10A020, other = 0xFF000000;
    TBitmap32 b(5, 4, back);
    b.SetPixel(2, 1, other);
    b.SetPixel(3, 2, 0x8010A020); // the key's colour with another alpha is not the key
    b.SetPixel(4, 3, 0x40123456);

    TBitmap32 c = b;
    // The top-left pixel's full ARGB value is the key: exact matches lose their alpha, and every
    // other pixel is made fully opaque. A pixel with the key's colour but alpha 0x80 is therefore
    // not a match.
    MakeCornerColorTransparent(c);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const TColor32 p = b.Pixel(x, y);
            EXPECT_EQ(c.Pixel(x, y), p == back ? 0x0010A020 : p | 0xFF000000) << x << "," << y;
        }
    c = b;
    // Only exact matches change, so other pixels keep alpha 0x80 and 0x40.
    ClearColorAlpha(c, back);
    EXPECT_EQ(c.Pixel(0, 0), 0x0010A020u);
    EXPECT_EQ(c.Pixel(3, 2), 0x8010A020u);
    EXPECT_EQ(c.Pixel(4, 3), 0x40123456u);
    c = b;
    // The key includes alpha 0x40, so only pixel (4, 3) matches; the half-transparent pixel at (3,
    // 2) becomes fully opaque.
    MakeColorTransparent(c, 0x40123456);
    EXPECT_EQ(c.Pixel(4, 3), 0x00123456u);
    EXPECT_EQ(c.Pixel(3, 2), 0xFF10A020u);
    TBitmap32 empty;
    MakeCornerColorTransparent(empty);
    EXPECT_TRUE(empty.Empty());
}
