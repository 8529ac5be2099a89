// Pictures laid flat on a colour and cut down to their visible part.
#include "F_bmp32Blend.h"

#include "F_bmp32Fx.h"
#include "SysUtils.h"

#include <algorithm>

namespace {

// Round(n / 255) for the blend sums, which are never exactly halfway.
inline uint8_t Div255(int n) {
    // Rounds n / 255 to nearest for sums from 0 to 255 * 255, so the result stays within 0..255;
    // for example 65025 gives (65025 + 127) / 255 = 255.
    return uint8_t((n + 127) / 255);
}

} // namespace

void BlendToBitmap(const TBitmap32& Source, TBitmap32& Dest, TColor BackColor) {
    // Red is taken from the low byte of BackColor and blue from the third byte.
    const int rb = int(BackColor & 255), gb = int(BackColor >> 8 & 255),
              bb = int(BackColor >> 16 & 255);
    const int sw = Source.Width(), sh = Source.Height();
    int dw = Dest.Width(), dh = Dest.Height();
    // A Dest with no width or height takes that side from Source; when Source is empty too, Dest
    // ends up 0 x 0.
    if (dw == 0) dw = sw;
    if (dh == 0) dh = sh;
    if (dw == 0 || dh == 0) {
        Dest.SetSize(0, 0);
        return;
    }
    TBitmap32 copy;
    const TBitmap32* src = &Source;
    // Reading from a copy matters here: resizing Dest would otherwise change the pixels that are
    // still to be sampled.
    if (&Source == &Dest) {
        copy = Source;
        src = &copy;
    }
    if (dw != Dest.Width() || dh != Dest.Height()) Dest.SetSize(dw, dh);
    // An empty Source can still meet a Dest that has its own size; that Dest is filled with the
    // plain background.
    if (src->Empty()) {
        Dest.Clear(Color32(uint8_t(rb), uint8_t(gb), uint8_t(bb)));
        return;
    }
    // The source steps per Dest pixel. For sw 1 and dw 2, x 1 rounds 0.5 and could reach column 1,
    // so the min keeps every index below sw.
    const double rx = double(sw) / dw, ry = double(sh) / dh;
    for (int y = 0; y < dh; ++y) {
        const int sy = int(std::min<int64_t>(Round(y * ry), sh - 1));
        const TColor32* s = src->ScanLine(sy);
        TColor32* d = Dest.ScanLine(y);
        for (int x = 0; x < dw; ++x) {
            const TColor32 c = s[std::min<int64_t>(Round(x * rx), sw - 1)];
            const int a = AlphaOf(c);
            d[x] = Color32(Div255((255 - a) * rb + RedOf(c) * a),
                           Div255((255 - a) * gb + GreenOf(c) * a),
                           Div255((255 - a) * bb + BlueOf(c) * a));
        }
    }
}

void CropToOpaque(const TBitmap32& Source, TBitmap32& Dest) {
    // The bounds start inverted, so maxX stays -1 exactly when no pixel passes the alpha test.
    int minX = Source.Width(), maxX = -1, minY = Source.Height(), maxY = -1;
    for (int y = 0; y < Source.Height(); ++y) {
        const TColor32* s = Source.ScanLine(y);
        for (int x = 0; x < Source.Width(); ++x)
            if (AlphaOf(s[x]) > 3) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    }
    if (maxX < 0) {
        Dest.SetSize(0, 0);
        return;
    }
    // The crop is built apart from Dest, so Source stays readable when both are the same bitmap.
    TBitmap32 result(maxX - minX + 1, maxY - minY + 1);
    for (int y = minY; y <= maxY; ++y)
        std::copy(Source.ScanLine(y) + minX, Source.ScanLine(y) + maxX + 1,
                  result.ScanLine(y - minY));
    Dest = std::move(result);
}

TBitmap32 ManagerThumbnail(const TBitmap32& picture) {
    const int W = picture.Width(), H = picture.Height();
    if (W <= 0 || H <= 0) return TBitmap32();
    int tw, th;
    // This compares W / H < 4 / 3 in 64-bit integers. For 100 x 200, th is 48 and tw is Round(24)
    // = 24.
    if (int64_t(W) * 3 < int64_t(H) * 4) {
        th = 48;
        tw = int(Round(double(W) * 48 / H));
    } else {
        tw = 64;
        th = int(Round(double(H) * 64 / W));
    }
    tw = std::max(tw, 1);
    th = std::max(th, 1);
    TBitmap32 work;
    // One scale factor keeps the proportion; any rounding gap against th is absorbed by
    // BlendToBitmap sampling into the fixed tw x th thumb.
    RotateFlipScale(picture, work, false, false, 0, float(double(tw) / W));
    TBitmap32 thumb(tw, th);
    BlendToBitmap(work, thumb, RGBColor(224, 224, 224));
    return thumb;
}
