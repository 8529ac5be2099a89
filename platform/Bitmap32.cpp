// The 32-bit ARGB picture: sizing, clearing and its QImage views.
#include "Bitmap32.h"

#include <algorithm>
#include <cstring>

void TBitmap32::SetSize(int width, int height, TColor32 fill) {
    // The product is taken in 64 bits, so sizes such as 50000 x 50000 cannot overflow int before
    // the MaxPixels test; zero sizes pass and are handled next.
    if (width < 0 || height < 0 || int64_t(width) * height > MaxPixels)
        throw EInvalidGraphic(
            TLangText("517", "Invalid picture size %d x %d", {IntToStr(width), IntToStr(height)}));
    // A size of 0 x 5 becomes 0 x 0, so Width, Height and Empty all agree with a pixel count of
    // zero.
    if (width == 0 || height == 0) width = height = 0;
    // The pixels first: when memory runs out the bitmap stays as it was.
    FPixels.assign(size_t(width) * size_t(height), fill);
    FWidth = width;
    FHeight = height;
}

void TBitmap32::SetSizeNoClear(int width, int height) {
    if (width < 0 || height < 0 || int64_t(width) * height > MaxPixels)
        throw EInvalidGraphic(
            TLangText("517", "Invalid picture size %d x %d", {IntToStr(width), IntToStr(height)}));
    if (width == 0 || height == 0) width = height = 0;
    const size_t count = size_t(width) * size_t(height);
    // Only a growth past capacity needs new memory; otherwise resize keeps the buffer, and the
    // allocator leaves any added pixels uninitialised.
    if (count > FPixels.capacity()) {
        // Fresh memory: the old pixels need not be copied over.
        decltype(FPixels) fresh;
        fresh.resize(count);
        // The old buffer goes away with Fresh; a plain resize would copy its pixels over first.
        FPixels.swap(fresh);
    } else {
        FPixels.resize(count);
    }
    FWidth = width;
    FHeight = height;
}

void TBitmap32::Clear(TColor32 color) {
    std::fill(FPixels.begin(), FPixels.end(), color);
}

QImage TBitmap32::Image() {
    if (Empty()) return QImage();
    // No copy is made, so drawing through the QImage changes FPixels directly; each row is exactly
    // FWidth x 4 bytes.
    return QImage(reinterpret_cast<uchar*>(FPixels.data()), FWidth, FHeight, FWidth * 4,
                  QImage::Format_ARGB32);
}

QImage TBitmap32::ToImage() const {
    if (Empty()) return QImage();
    QImage img(FWidth, FHeight, QImage::Format_ARGB32);
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(img.scanLine(y), ScanLine(y), size_t(FWidth) * 4);
    return img;
}

void TBitmap32::FromImage(const QImage& image) {
    // Any source format becomes ARGB32, so its rows match TColor32 byte for byte and can be copied
    // whole.
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    // A picture larger than MaxPixels throws here, before any pixel is copied.
    SetSize(src.width(), src.height());
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(ScanLine(y), src.constScanLine(y), size_t(FWidth) * 4);
}
