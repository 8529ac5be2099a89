// 32-bit ARGB picture: alpha in the top byte, not premultiplied, rows top-down in memory.
#pragma once

#include "SysUtils.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

using TColor32 = uint32_t; // 0xAARRGGBB

constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}
constexpr uint8_t AlphaOf(TColor32 c) {
    return uint8_t(c >> 24);
}
constexpr uint8_t RedOf(TColor32 c) {
    return uint8_t(c >> 16);
}
constexpr uint8_t GreenOf(TColor32 c) {
    return uint8_t(c >> 8);
}
constexpr uint8_t BlueOf(TColor32 c) {
    return uint8_t(c);
}

// A colour of the user interface as Windows writes it: red in the low byte, then green, then
// blue (0xB4CBD2 is red 210, green 203, blue 180).
using TColor = uint32_t;
constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(b) << 16 | uint32_t(g) << 8 | r;
}
constexpr TColor clWhite = 0xFFFFFF;

// A picture that cannot be read or written.
class EInvalidGraphic : public Exception {
  public:
    using Exception::Exception;
};

// Leaves the elements a vector grows by uninitialised unless a value is given: a picture about
// to be drawn whole need not be cleared first.
template <class T>
struct TNoInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TNoInitAllocator<U>;
    };
    TNoInitAllocator() = default;
    template <class U>
    TNoInitAllocator(const TNoInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class TBitmap32 {
  public:
    // The largest picture the programs accept, so a damaged size field cannot ask for
    // gigabytes.
    static constexpr int64_t MaxPixels = int64_t(8192) * 8192;

    TBitmap32() = default;
    TBitmap32(int width, int height, TColor32 fill = 0) { SetSize(width, height, fill); }
    TBitmap32(const TBitmap32&) = default;
    TBitmap32& operator=(const TBitmap32&) = default;
    // A bitmap moved from is empty.
    TBitmap32(TBitmap32&& o) noexcept
        : FWidth(o.FWidth), FHeight(o.FHeight), FPixels(std::move(o.FPixels)) {
        o.FWidth = o.FHeight = 0;
        o.FPixels.clear();
    }
    TBitmap32& operator=(TBitmap32&& o) noexcept {
        if (this != &o) {
            FWidth = o.FWidth;
            FHeight = o.FHeight;
            FPixels = std::move(o.FPixels);
            o.FWidth = o.FHeight = 0;
            o.FPixels.clear();
        }
        return *this;
    }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    // New size; every pixel becomes Fill. Raises EInvalidGraphic for negative or huge sizes.
    void SetSize(int width, int height, TColor32 fill = 0);
    void Clear(TColor32 color);
    // New size without clearing: the pixel values are unspecified (old memory is reused), for
    // code that then writes every pixel itself.
    void SetSizeNoClear(int width, int height);

    TColor32* Bits() { return FPixels.data(); }
    const TColor32* Bits() const { return FPixels.data(); }
    TColor32* ScanLine(int y) { return FPixels.data() + size_t(y) * size_t(FWidth); }
    const TColor32* ScanLine(int y) const { return FPixels.data() + size_t(y) * size_t(FWidth); }
    TColor32 Pixel(int x, int y) const { return FPixels[size_t(y) * size_t(FWidth) + size_t(x)]; }
    void SetPixel(int x, int y, TColor32 c) { FPixels[size_t(y) * size_t(FWidth) + size_t(x)] = c; }
    // Pixel with bounds check: 0 outside the picture.
    TColor32 PixelS(int x, int y) const {
        return x < 0 || y < 0 || x >= FWidth || y >= FHeight ? 0 : Pixel(x, y);
    }

    // A QImage over the same memory (Format_ARGB32), for drawing text and lines; valid until
    // the next SetSize.
    QImage Image();
    // A deep copy as a QImage, and the reverse.
    QImage ToImage() const;
    void FromImage(const QImage& image);

    bool operator==(const TBitmap32& o) const = default;

  private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<TColor32, TNoInitAllocator<TColor32>> FPixels;
};
