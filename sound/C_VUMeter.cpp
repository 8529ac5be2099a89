/*
 * Draws a segmented level bar with a falling peak into a bitmap, along with colour helpers that
 * scale each channel of a colour value. Draw moves Peak toward Position, resizes the bitmap to the
 * fields, then paints segments along the bar.
 */
#include "C_VUMeter.h"

#include "SysUtils.h"

#include <algorithm>

namespace {

// Scales each channel by its factor over 255 and caps it at 255. DimColor on 0x00FFFF gives red
// 150 and green 120; BrightColor turns 100 into 157 and 200 into 255.
uint32_t Scale(uint32_t c, int r, int g, int b) {
    auto part = [](uint32_t v, int m) {
        return uint32_t(std::min<int64_t>(255, Round(double(v) * m / 255)));
    };
    return part(c & 0xFF, r) | part(c >> 8 & 0xFF, g) << 8 | part(c >> 16 & 0xFF, b) << 16;
}

} // namespace

QRgb ColorValueToRgb(uint32_t c) {
    return qRgb(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF));
}
uint32_t DimColor(uint32_t c) {
    return Scale(c, 150, 120, 150);
}
uint32_t BrightColor(uint32_t c) {
    return Scale(c, 400, 400, 400);
}

TxVUMeter::TxVUMeter() : Bitmap(100, 100, QImage::Format_RGB888) {}

void TxVUMeter::Draw() {
    // The peak jumps up to the level at once and falls by one percent per Draw call.
    if (Peak < Position)
        Peak = Position;
    else if (Peak > 0)
        --Peak;

    if (Bitmap.width() != Width || Bitmap.height() != Height)
        Bitmap = QImage(std::max(Width, 0), std::max(Height, 0), QImage::Format_RGB888);
    const QRgb back = ColorValueToRgb(ColorBackground);
    Bitmap.fill(back);
    // An unknown orientation or an empty bitmap leaves only the background.
    if (Orientation > 1 || Bitmap.isNull()) return;

    const bool vertical = Orientation == 0;
    const int len = vertical ? Height : Width;
    const int low = int(Round(LowPercent / 100.0 * len));
    const int high = int(Round(HighPercent / 100.0 * len));
    // Vertical positions count from the top: Position 75 on a 100-pixel bar gives level 25, and
    // segments starting above i = 75 are dimmed.
    const int level = int(Round((vertical ? 100 - Position : Position) / 100.0 * len));
    const int indicator = int(Round((vertical ? 100 - Peak : Peak) / 100.0 * len));
    const int step = std::max(SegmentSize, 1);

    // A rectangle outlined in the background colour with its right and bottom edge left out,
    // its inside filled.
    auto segment = [&](int l, int t, int r, int b, QRgb fill) {
        for (int y = std::max(t, 0); y < std::min(b, Height); ++y)
            for (int x = std::max(l, 0); x < std::min(r, Width); ++x) {
                const bool edge = x == l || x == r - 1 || y == t || y == b - 1;
                Bitmap.setPixel(x, y, edge ? back : fill);
            }
    };
    for (int i = 0; i < len; i += step) {
        // The band colour depends on where a segment starts: with len 100, segments starting below
        // 75 use ColorLow.
        const uint32_t base = i < low ? ColorLow : i < high ? ColorMid : ColorHigh;
        const bool dim = vertical ? len - i < level : i > level;
        uint32_t fill = dim ? DimColor(base) : base;
        int l, t, r, b, px, py;
        if (vertical) {
            l = 0, t = len - i - step, r = Width - 1, b = len - i;
            px = 5, py = indicator - 1;
        } else {
            l = i, t = 0, r = i + step, b = Height;
            px = indicator - 1, py = 5;
        }
        // The segment that holds the peak pixel is brightened. Vertical Peak 90 on 100 pixels
        // gives py 9, which lies inside the segment from 8 to 12 that starts at i = 88.
        if (px >= l && px < r && py >= t && py < b) fill = BrightColor(base);
        segment(l, t, r, b, ColorValueToRgb(fill));
    }
}
