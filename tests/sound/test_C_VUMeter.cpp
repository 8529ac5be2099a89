// The level meter's pixels on the recorder's bar (319 x 12, horizontal, segments of 4).
#include "C_VUMeter.h"

#include <gtest/gtest.h>

namespace {

TxVUMeter RecorderBar() {
    TxVUMeter m;
    m.Width = 319;
    m.Height = 12;
    m.Orientation = 1;
    return m;
}

// The inside colour of the segment starting at I.
QRgb Inside(const TxVUMeter& m, int i) {
    return m.Bitmap.pixel(i + 1, 5);
}

const QRgb Green = qRgb(0, 128, 0), Yellow = qRgb(255, 255, 0), Red = qRgb(255, 0, 0);
const QRgb DimGreen = qRgb(0, 60, 0), DimYellow = qRgb(150, 120, 0), DimRed = qRgb(150, 0, 0);
const QRgb BrightGreen = qRgb(0, 201, 0), Black = qRgb(0, 0, 0);

} // namespace

TEST(TxVUMeter, SegmentsAtZeroHalfAndFull) {
    struct TCase {
        int Position;
        int LastLit; // start of the last lit segment; -1 none
    } cases[] = {{0, 0}, {50, 160}, {100, 316}, {-3, -1}, {150, 316}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Position);
        TxVUMeter m = RecorderBar();
        m.Position = c.Position;
        m.Peak = 1000; // falls, but stays off the bar's end
        m.Draw();
        ASSERT_EQ(m.Bitmap.size(), QSize(319, 12));
        for (int i = 0; i < 319; i += 4) {
            const bool lit = i <= c.LastLit;
            // Yellow begins at 240 (low 239), red at 312 (high 309).
            const QRgb want = i < 239   ? (lit ? Green : DimGreen)
                              : i < 309 ? (lit ? Yellow : DimYellow)
                                        : (lit ? Red : DimRed);
            ASSERT_EQ(Inside(m, i), want) << "segment " << i;
            // The outlines in the background colour separate the segments.
            ASSERT_EQ(m.Bitmap.pixel(i, 5), Black);
            ASSERT_EQ(m.Bitmap.pixel(i + 1, 0), Black);
            ASSERT_EQ(m.Bitmap.pixel(i + 1, 11), Black);
        }
    }
}

TEST(TxVUMeter, PeakBrightensOneSegmentAndFalls) {
    TxVUMeter m = RecorderBar();
    m.Position = 40;
    m.Draw();
    EXPECT_EQ(m.Peak, 40);
    // The indicator at round(0.40 x 319) = 128: the segment holding x 127.
    EXPECT_EQ(Inside(m, 124), BrightGreen);
    EXPECT_EQ(Inside(m, 120), Green);

    m.Position = 80;
    m.Draw();
    m.Position = -80; // silence
    for (int expected : {79, 78, 77}) {
        m.Draw();
        EXPECT_EQ(m.Peak, expected);
    }
    TxVUMeter quiet = RecorderBar();
    quiet.Draw();
    EXPECT_EQ(quiet.Peak, 0);
    for (int i = 0; i < 319; i += 4)
        EXPECT_NE(Inside(quiet, i), BrightGreen);
}

TEST(TxVUMeter, ProgressColoursMakeTheLitPartOneColour) {
    TxVUMeter m = RecorderBar();
    m.ColorLow = m.ColorMid = m.ColorHigh = 0xFF6464;
    m.Position = 100;
    m.Draw();
    for (int i : {0, 240, 312})
        EXPECT_EQ(Inside(m, i), qRgb(100, 100, 255));
    EXPECT_EQ(DimColor(0xFF6464), uint32_t(59 | 47 << 8 | 150 << 16));
}
