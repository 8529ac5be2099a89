// Pictures of the kinds tales carry, for the benchmarks' tales: smooth shading as drawn
// pictures have, the same with noise in its low bits as photographs have, and the smooth one
// with a quarter of it one colour, as children's pictures have flat areas.
#pragma once

#include "Bitmap32.h"

#include <cmath>
#include <cstdint>
#include <string>

enum class TPictureKind { Smooth = 0, Noisy = 1, Flat = 2 };
constexpr TPictureKind PictureKinds[] = {TPictureKind::Smooth, TPictureKind::Noisy,
                                         TPictureKind::Flat};

inline const char* PictureKindName(TPictureKind kind) {
    switch (kind) {
    case TPictureKind::Noisy: return "noisy";
    case TPictureKind::Flat: return "flat";
    default: return "smooth";
    }
}

// A background of W x H of Kind; Seed makes each one its own.
inline TBitmap32 BenchBackground(TPictureKind kind, int w, int h, int seed) {
    TBitmap32 bg(w, h);
    uint32_t noise = uint32_t(seed) * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = int(127 + 120 * std::sin((x + seed * 37) / 40.0) * std::cos(y / 30.0));
            int b = v, g = (x * 255) / w, r = (y * 255) / h + seed;
            if (kind == TPictureKind::Noisy) {
                noise = noise * 1664525u + 1013904223u;
                b += int(noise >> 29), g += int((noise >> 26) & 7), r += int((noise >> 23) & 7);
            }
            if (kind == TPictureKind::Flat && x < w / 2 && y < h / 2)
                b = 200, g = 180, r = 40 + seed;
            bg.SetPixel(x, y, Color32(uint8_t(b), uint8_t(g), uint8_t(r)));
        }
    return bg;
}

// A round figure of W x H with a soft edge, of Kind inside.
inline TBitmap32 BenchFigure(TPictureKind kind, int w, int h, int seed) {
    TBitmap32 fig = BenchBackground(kind, w, h, seed);
    const double cx = w / 2.0, cy = h / 2.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy) / cx;
            const uint8_t a = d < 0.9 ? 255 : d < 1.0 ? uint8_t((1.0 - d) * 2550) : 0;
            fig.SetPixel(x, y, (fig.Pixel(x, y) & 0x00FFFFFFu) | uint32_t(a) << 24);
        }
    return fig;
}
