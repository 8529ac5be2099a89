// The pen and brush tips of the figure image editor and the alpha they lower or raise.
#include "DrawPen32.h"

#include <algorithm>
#include <cmath>

void MakeSoftBrush(TBitmap32& Bitmap, int Size) {
    int s = Size;
    if (Size < 3) s = s + 1;
    const int n = s + s % 2 + 1;
    Bitmap.SetSize(n, n);
    const int r = n / 2;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double d = std::sqrt(double((x - r) * (x - r) + (y - r) * (y - r)));
            const auto w = uint8_t(255 - Round(std::min(255.0, d / r * 255)));
            Bitmap.SetPixel(x, y, Color32(w, w, w, w));
        }
}

namespace {

// Walks the tip pixels that lie on Target, row by row, changing only alpha.
template <typename Op> void WalkTip(int X, int Y, const TBitmap32& Tip, TBitmap32& Target, Op op) {
    const int64_t x = X, y = Y;
    const int64_t i0 = std::max<int64_t>(0, -x),
                  i1 = std::min<int64_t>(Tip.Width(), Target.Width() - x);
    const int64_t j0 = std::max<int64_t>(0, -y),
                  j1 = std::min<int64_t>(Tip.Height(), Target.Height() - y);
    for (int64_t j = j0; j < j1; ++j) {
        const TColor32* t = Tip.ScanLine(int(j));
        TColor32* d = Target.ScanLine(int(y + j));
        for (int64_t i = i0; i < i1; ++i) {
            TColor32& p = d[x + i];
            p = (p & 0x00FFFFFF) | TColor32(op(AlphaOf(t[i]), AlphaOf(p))) << 24;
        }
    }
}

} // namespace

void EraseAlpha(int X, int Y, const TBitmap32& Tip, TBitmap32& Target) {
    // (255 - W) * A / 255 is never halfway, so adding 127 rounds it.
    WalkTip(X, Y, Tip, Target, [](int w, int a) { return ((255 - w) * a + 127) / 255; });
}

void PaintAlpha(int X, int Y, const TBitmap32& Tip, TBitmap32& Target) {
    WalkTip(X, Y, Tip, Target, [](int w, int a) { return std::min(255, w + a); });
}
