// The turned, scaled, mirrored and flipped figure picture, and the colour-key transparency.
#include "F_bmp32Fx.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Exact values at whole quarter turns, so 90 and 270 degrees give sizes and samples free of
// the last-bit error of sin and cos.
void SinCos(float angle, double& s, double& c) {
    const double turns = std::fmod(double(angle), 360.0);
    if (std::fmod(turns, 90.0) == 0) {
        const int q = (int(turns / 90) % 4 + 4) % 4;
        s = q == 1 ? 1 : q == 3 ? -1 : 0;
        c = q == 0 ? 1 : q == 2 ? -1 : 0;
        return;
    }
    const double a = double(angle) * (M_PI / 180);
    s = std::sin(a);
    c = std::cos(a);
}

void Flip(const TBitmap32& src, TBitmap32& dst, bool flipH, bool flipV) {
    const int w = src.Width(), h = src.Height();
    dst.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        const TColor32* s = src.ScanLine(flipV ? h - 1 - y : y);
        TColor32* d = dst.ScanLine(y);
        if (flipH)
            std::reverse_copy(s, s + w, d);
        else
            std::copy(s, s + w, d);
    }
}

// The real interval of i where lo <= a + i * b < hi, intersected into [from, to).
void Clip(double a, double b, double lo, double hi, double& from, double& to) {
    if (b == 0) {
        if (!(a >= lo && a < hi)) to = from;
        return;
    }
    double t0 = (lo - a) / b, t1 = (hi - a) / b;
    if (b < 0) std::swap(t0, t1);
    from = std::max(from, t0);
    to = std::min(to, t1);
}

} // namespace

bool TransformedSize(int Width, int Height, float Angle, float Scale, int64_t& DestWidth,
                     int64_t& DestHeight) {
    DestWidth = DestHeight = 0;
    if (Width <= 0 || Height <= 0 || !(Scale > 0) || !std::isfinite(Scale) ||
        !std::isfinite(Angle))
        return true;
    const double cx = Width / 2.0, cy = Height / 2.0, scale = Scale;
    double sn, cs;
    SinCos(Angle, sn, cs);
    // Forward: p' = centre + rotate(scale * (p - centre)), y pointing down, so a positive
    // angle turns counter-clockwise on the screen.
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
    for (const auto& [px, py] : {std::pair{0.0, 0.0}, {double(Width), 0.0}, {0.0, double(Height)},
                                 {double(Width), double(Height)}}) {
        const double dx = (px - cx) * scale, dy = (py - cy) * scale;
        const double x = cx + cs * dx + sn * dy, y = cy - sn * dx + cs * dy;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    if (!(maxX - minX < 1e9 && maxY - minY < 1e9)) return false;
    DestWidth = Round(maxX + 0.5) - Round(minX - 0.5);
    DestHeight = Round(maxY + 0.5) - Round(minY - 0.5);
    return DestWidth <= TBitmap32::MaxPixels && DestHeight <= TBitmap32::MaxPixels;
}

void RotateFlipScale(const TBitmap32& Source, TBitmap32& Dest, bool FlipH, bool FlipV, float Angle,
                     float Scale) {
    if (Source.Empty() || !(Scale > 0) || !std::isfinite(Scale) || !std::isfinite(Angle)) {
        Dest.SetSize(0, 0);
        return;
    }
    if (Scale == 1.0f && Angle == 180.0f) {
        FlipH = !FlipH;
        FlipV = !FlipV;
        Angle = 0;
    }
    TBitmap32 temp;
    const TBitmap32* src = &Source;
    if (FlipH || FlipV || &Source == &Dest) {
        Flip(Source, temp, FlipH, FlipV);
        src = &temp;
    }
    const int w = src->Width(), h = src->Height();
    const double cx = w / 2.0, cy = h / 2.0, scale = Scale;
    double sn, cs;
    SinCos(Angle, sn, cs);
    int64_t dw, dh;
    if (!TransformedSize(w, h, Angle, Scale, dw, dh) || dw * dh > TBitmap32::MaxPixels)
        throw EInvalidGraphic("Transformed picture too large");
    // Every pixel is written below, inside the picture or transparent around it.
    Dest.SetSizeNoClear(int(dw), int(dh));
    if (Dest.Empty()) return;

    // Inverse, from the centre of Dest pixel (i, j) to the source position (u, v); the picture's
    // centre sits on Dest's centre. Along a row u and v are linear in i, so each row is one
    // span clipped to the source.
    const double du = cs / scale, dv = sn / scale;
    const TColor32* bits = src->Bits();
    // Inside a span the position steps in fixed point with 32 fraction bits, restarted from
    // the double position every Block pixels, so it never strays more than about 1e-8 of a
    // pixel from it; a block whose last step would leave the source, or steps too large for
    // 64 bits (scales below about a millionth), take the double position at every pixel.
    constexpr int Frac = 32, Block = 64;
    constexpr double One = double(int64_t(1) << Frac);
    const bool fixed = std::fabs(du) < 1e6 && std::fabs(dv) < 1e6;
    const int64_t duf = fixed ? std::llround(du * One) : 0,
                  dvf = fixed ? std::llround(dv * One) : 0;
    const int64_t wf = int64_t(w) << Frac, hf = int64_t(h) << Frac;
    for (int j = 0; j < int(dh); ++j) {
        const double y = j + 0.5 - dh / 2.0, x0 = 0.5 - dw / 2.0;
        const double u0 = cx + (cs * x0 - sn * y) / scale;
        const double v0 = cy + (sn * x0 + cs * y) / scale;
        auto inside = [&](int64_t i) {
            const double u = u0 + double(i) * du, v = v0 + double(i) * dv;
            return u >= 0 && u < w && v >= 0 && v < h;
        };
        double from = 0, to = double(dw);
        Clip(u0, du, 0, w, from, to);
        Clip(v0, dv, 0, h, from, to);
        int64_t i0 = 0, i1 = 0;
        if (from < to + 1) {
            // The real interval is only an estimate; the pixels at its ends are decided by the
            // same test as every other pixel.
            i0 = int64_t(std::clamp(std::floor(from) - 1, 0.0, double(dw)));
            i1 = int64_t(std::clamp(std::ceil(to) + 1, 0.0, double(dw)));
            while (i0 < i1 && !inside(i0))
                ++i0;
            while (i1 > i0 && !inside(i1 - 1))
                --i1;
        }
        TColor32* d = Dest.ScanLine(j);
        std::fill(d, d + i0, 0);
        for (int64_t b = i0; b < i1; b += Block) {
            const int64_t e = std::min(i1, b + Block);
            // Truncation keeps the start inside the source, as its double position is.
            int64_t uf = int64_t((u0 + double(b) * du) * One);
            int64_t vf = int64_t((v0 + double(b) * dv) * One);
            const int64_t ul = uf + (e - 1 - b) * duf, vl = vf + (e - 1 - b) * dvf;
            if (fixed && ul >= 0 && ul < wf && vl >= 0 && vl < hf) {
                for (int64_t i = b; i < e; ++i, uf += duf, vf += dvf)
                    d[i] = bits[size_t(vf >> Frac) * size_t(w) + size_t(uf >> Frac)];
            } else {
                for (int64_t i = b; i < e; ++i) {
                    const int u = int(u0 + double(i) * du), v = int(v0 + double(i) * dv);
                    d[i] = bits[size_t(v) * size_t(w) + size_t(u)];
                }
            }
        }
        std::fill(d + i1, d + dw, 0);
    }
}

void MakeColorTransparent(TBitmap32& Bitmap, TColor32 KeyColor) {
    TColor32* p = Bitmap.Bits();
    for (size_t i = 0, n = size_t(Bitmap.Width()) * size_t(Bitmap.Height()); i < n; ++i)
        p[i] = p[i] == KeyColor ? p[i] & 0x00FFFFFF : p[i] | 0xFF000000;
}

void ClearColorAlpha(TBitmap32& Bitmap, TColor32 KeyColor) {
    TColor32* p = Bitmap.Bits();
    for (size_t i = 0, n = size_t(Bitmap.Width()) * size_t(Bitmap.Height()); i < n; ++i)
        if (p[i] == KeyColor) p[i] &= 0x00FFFFFF;
}

void MakeCornerColorTransparent(TBitmap32& Bitmap) {
    if (!Bitmap.Empty()) MakeColorTransparent(Bitmap, Bitmap.Pixel(0, 0));
}
