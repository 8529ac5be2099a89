// Reading and writing of Windows BMP pictures.
#include "BmpFile.h"

#include "PictureFormats.h"
#include "Streams.h"

#include <QImage>
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// Values of the BMP information header's compression field.
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr int FileHeaderSize = 14;
constexpr int InfoHeaderSize = 40;

// BMP fields are little-endian, whatever the machine's byte order.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
uint32_t Get16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
// One channel of a 16-bit pixel, widened to 8 bits by repeating its high bits below its own,
// so that a channel full on is 255 and one off is 0.
struct TChannel16 {
    // Shift counts the mask's trailing zero bits and Bits the width that is left: 0x03E0 gives
    // Shift 5, Mask 0x1F, Bits 5.
    explicit TChannel16(uint32_t mask) {
        mask &= 0xFFFF;
        // A missing channel keeps Bits 0, so Of returns 0; alpha then falls back to opaque where
        // pixels are built.
        if (mask == 0) return;
        while (!(mask & 1)) {
            mask >>= 1;
            ++Shift;
        }
        Mask = mask;
        while (mask) {
            mask >>= 1;
            ++Bits;
        }
    }
    uint8_t Of(uint32_t pixel) const {
        if (Bits == 0) return 0;
        const uint32_t v = (pixel >> Shift) & Mask;
        // Channels of 8 bits or more keep only their top eight.
        if (Bits >= 8) return uint8_t(v >> (Bits - 8));
        uint32_t out = 0;
        // The value is repeated downward until the byte is full: 5 bits of 0x1F give 0xF8 | 0x07 =
        // 0xFF, and 0x10 gives 0x80 | 0x04 = 0x84.
        for (int at = 8 - Bits;; at -= Bits) {
            out |= at >= 0 ? v << at : v >> -at;
            if (at <= 0) break;
        }
        return uint8_t(out);
    }
    int Shift = 0;
    int Bits = 0;
    uint32_t Mask = 0;
};

uint32_t Get32(const uint8_t* p) {
    return Get16(p) | Get16(p + 2) << 16;
}

// Rows are padded to whole 32-bit words: a row 3 pixels wide at 24 bits needs 9 bytes and takes
// 12.
int64_t RowBytes(int64_t width, int bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

void SaveBmp(const TBitmap32& bitmap, TStream& stream, int bitsPerPixel) {
    if (bitmap.Empty()) throw EInvalidGraphic("Cannot save an empty picture as BMP");
    const int w = bitmap.Width(), h = bitmap.Height();
    const int64_t stride = RowBytes(w, bitsPerPixel);
    const int64_t imageSize = stride * h;
    uint8_t head[FileHeaderSize + InfoHeaderSize] = {};
    head[0] = 'B';
    head[1] = 'M';
    // The total file size is the 54 header bytes plus the pixels: 2 x 2 at 24 bits gives 54 + 16 =
    // 70.
    Put32(head + 2, uint32_t(sizeof head + imageSize));
    // The pixels follow the two headers directly.
    Put32(head + 10, sizeof head);
    uint8_t* info = head + FileHeaderSize;
    Put32(info, InfoHeaderSize);
    Put32(info + 4, uint32_t(w));
    Put32(info + 8, uint32_t(h)); // positive: rows run bottom-up
    Put16(info + 12, 1);
    Put16(info + 14, uint32_t(bitsPerPixel));
    Put32(info + 16, BI_RGB);
    Put32(info + 20, uint32_t(imageSize));
    stream.WriteBuffer(head, sizeof head);

    // The buffer is zeroed once; later rows overwrite only pixel bytes, so the padding stays zero.
    std::vector<uint8_t> row(size_t(stride), 0);
    for (int y = h - 1; y >= 0; --y) {
        const TColor32* src = bitmap.ScanLine(y);
        uint8_t* d = row.data();
        if (bitsPerPixel == 32) {
            // Little-endian 0xAARRGGBB lands as blue, green, red, alpha, which keeps the alpha.
            for (int x = 0; x < w; ++x, d += 4)
                Put32(d, src[x]);
        } else {
            for (int x = 0; x < w; ++x, d += 3) {
                d[0] = BlueOf(src[x]);
                d[1] = GreenOf(src[x]);
                d[2] = RedOf(src[x]);
            }
        }
        stream.WriteBuffer(row.data(), stride);
    }
}

[[noreturn]] void Bad(const char* key, const char* why) {
    throw EInvalidGraphic(TLangText("514", "Invalid BMP picture: %s", {TLangText(key, why)}));
}

// A short read means the data ends early; it is reported as bad data rather than left as undefined
// pixels.
void ReadExact(TStream& stream, void* buffer, int64_t count) {
    if (stream.Read(buffer, count) != count) Bad("514a", "unexpected end of data");
}

} // namespace

void SaveBmp32ToStream(const TBitmap32& bitmap, TStream& stream) {
    SaveBmp(bitmap, stream, 32);
}
void SaveBmp24ToStream(const TBitmap32& bitmap, TStream& stream) {
    SaveBmp(bitmap, stream, 24);
}

void LoadBmpFromStream(TStream& stream, TBitmap32& bitmap) {
    // The BMP may start inside a larger stream, so every offset and length is measured from Start.
    const int64_t start = stream.Position();
    const int64_t available = stream.Size() - start;
    // The buffer is zeroed, so any header bytes that are never read count as zero.
    uint8_t head[FileHeaderSize + 124 + 16] = {};
    // The 14-byte file header plus the smallest information header, the 12-byte core form.
    if (available < FileHeaderSize + 12) Bad("514b", "too short");
    // Reads the file header and the information header's own size field, which decides how much
    // more to read.
    ReadExact(stream, head, FileHeaderSize + 4);
    if (head[0] != 'B' || head[1] != 'M') Bad("514c", "no BMP signature");
    const int64_t fileSize = Get32(head + 2);
    const int64_t offBits = Get32(head + 10);
    const int64_t infoSize = Get32(head + FileHeaderSize);
    if (infoSize != 12 && (infoSize < InfoHeaderSize || infoSize > 124))
        Bad("514d", "unknown header");
    // The whole information header must be present before the rest of it is read.
    if (FileHeaderSize + infoSize > available) Bad("514a", "unexpected end of data");
    uint8_t* info = head + FileHeaderSize;
    ReadExact(stream, info + 4, infoSize - 4);

    int64_t width, height;
    int bpp;
    uint32_t compression = BI_RGB;
    bool alphaMasked = false; // masks were given and name no alpha channel
    // The channels of a 16-bit pixel: red, green, blue, alpha (none unless given).
    uint32_t masks16[4] = {0x7C00, 0x03E0, 0x001F, 0};
    if (infoSize == 12) {
        width = Get16(info + 4);
        height = Get16(info + 6); // unsigned here: the core header has no top-down form
        bpp = int(Get16(info + 10));
    } else {
        // Here width and height are signed, and a negative height marks rows stored top-down.
        width = int32_t(Get32(info + 4));
        height = int32_t(Get32(info + 8));
        bpp = int(Get16(info + 14));
        compression = Get32(info + 16);
        // Bit masks follow a 40-byte header as 12 extra bytes; larger headers carry them inside.
        if (compression == BI_BITFIELDS && (bpp == 32 || bpp == 16)) {
            const uint8_t* masks = info + InfoHeaderSize;
            if (infoSize == InfoHeaderSize) {
                if (FileHeaderSize + infoSize + 12 > available)
                    Bad("514a", "unexpected end of data");
                ReadExact(stream, info + InfoHeaderSize, 12);
            }
            if (bpp == 16) {
                for (int i = 0; i < 3; ++i)
                    masks16[i] = Get32(masks + 4 * i);
                // Only headers of 56 bytes or more carry an alpha mask.
                masks16[3] = infoSize >= 56 ? Get32(masks + 12) : 0;
            }
            const bool standard =
                Get32(masks) == 0xFF0000 && Get32(masks + 4) == 0xFF00 && Get32(masks + 8) == 0xFF;
            const uint32_t alphaMask = infoSize >= 56 ? Get32(masks + 12) : 0;
            // Masks with 8 bits a channel lay out a pixel exactly like BI_RGB, so the fast path
            // takes them; without an alpha mask, alpha is forced opaque.
            if (standard && (alphaMask == 0 || alphaMask == 0xFF000000)) {
                compression = BI_RGB;
                alphaMasked = alphaMask == 0;
            }
        }
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0) Bad("514e", "zero or negative size");
    // Each side fits 32 bits, so the product cannot overflow 64; the MaxPixels limit also keeps
    // the int casts below exact.
    if (width * height > TBitmap32::MaxPixels) Bad("514f", "picture too large");
    // The pixels must start after the headers and inside the data.
    if (offBits < FileHeaderSize + infoSize || offBits > available) Bad("514g", "bad pixel offset");

    TBitmap32 result;
    int64_t end;
    if (compression == BI_RGB && (bpp == 24 || bpp == 32)) {
        const int64_t stride = RowBytes(width, bpp);
        // For 3 x 2 at 24 bits with pixels at offset 54, this gives 54 + 12 x 2 = 78 bytes.
        const int64_t needed = offBits + stride * height;
        if (needed > available) Bad("514a", "unexpected end of data");
        // Every pixel is written below: the new memory need not be cleared first.
        result.SetSizeNoClear(int(width), int(height));
        stream.SetPosition(start + offBits);
        // Rows of blue, green, red and alpha are the bitmap's own pixels as they lie in memory.
        const bool asStored =
            bpp == 32 && !alphaMasked && std::endian::native == std::endian::little;
        std::vector<uint8_t> row(asStored ? 0 : static_cast<size_t>(stride));
        for (int64_t r = 0; r < height; ++r) {
            // Bottom-up files store their last row first, so file row r goes to bitmap row height
            // - 1 - r.
            TColor32* d = result.ScanLine(int(topDown ? r : height - 1 - r));
            if (asStored) {
                ReadExact(stream, d, stride);
                continue;
            }
            ReadExact(stream, row.data(), stride);
            const uint8_t* s = row.data();
            if (bpp == 32) {
                for (int64_t x = 0; x < width; ++x, s += 4)
                    d[x] = alphaMasked ? Get32(s) | 0xFF000000u : Get32(s);
            } else {
                for (int64_t x = 0; x < width; ++x, s += 3)
                    d[x] = Color32(s[2], s[1], s[0]);
            }
        }
        // The file's own size is used when it lies between what the pixels need and what the
        // stream holds; otherwise the nearer bound is used, so a size field of 0 gives Needed.
        end = std::clamp(fileSize, needed, available);
    } else if (bpp == 16 && (compression == BI_RGB || compression == BI_BITFIELDS)) {
        const int64_t stride = RowBytes(width, bpp);
        const int64_t needed = offBits + stride * height;
        if (needed > available) Bad("514a", "unexpected end of data");
        const TChannel16 red(masks16[0]), green(masks16[1]), blue(masks16[2]), alpha(masks16[3]);
        result.SetSize(int(width), int(height));
        stream.SetPosition(start + offBits);
        std::vector<uint8_t> row(static_cast<size_t>(stride));
        for (int64_t r = 0; r < height; ++r) {
            ReadExact(stream, row.data(), stride);
            TColor32* d = result.ScanLine(int(topDown ? r : height - 1 - r));
            const uint8_t* s = row.data();
            for (int64_t x = 0; x < width; ++x, s += 2) {
                const uint32_t v = Get16(s);
                // Without an alpha mask every pixel is opaque.
                d[x] = Color32(red.Of(v), green.Of(v), blue.Of(v),
                               alpha.Bits ? alpha.Of(v) : 255);
            }
        }
        end = std::clamp(fileSize, needed, available);
    } else {
        // The rarer forms (palettes, run-length coding) go through Qt's reader.
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            Bad("514h", "unsupported bit depth");
        // In BMP, compression 1 and 2 are RLE8 and RLE4.
        const bool rle = compression == 1 || compression == 2;
        if (!rle && offBits + RowBytes(width, bpp) * height > available)
            Bad("514a", "unexpected end of data");
        if (rle) {
            // Run-length data holds every pixel in runs of at most 255, two bytes a run; data
            // shorter than that, or than the size it gives itself, claims pixels it lacks.
            const int64_t runs = height * ((width + 254) / 255);
            // The information header's image-size field, which holds the compressed length.
            const int64_t claimed = Get32(info + 20);
            if (offBits + 2 * runs > available || offBits + claimed > available)
                Bad("514i", "run-length data shorter than its picture");
        }
        // The size field is used only when it reaches past the pixel offset and fits in the
        // stream; otherwise everything up to the stream's end is used.
        end = fileSize > offBits && fileSize <= available ? fileSize : available;
        std::vector<uint8_t> data(static_cast<size_t>(end));
        stream.SetPosition(start);
        ReadExact(stream, data.data(), end);
        QImage image;
        // loadFromData takes an int length, so the length is clamped to INT32_MAX.
        if (!image.loadFromData(data.data(), int(std::min<int64_t>(end, INT32_MAX)), "BMP") ||
            image.isNull())
            Bad("514j", "cannot decode");
        result.FromImage(image);
    }
    // The stream is left just after the picture, so a caller can read what follows.
    stream.SetPosition(start + end);
    // The caller's bitmap is replaced only after a full decode; any throw above leaves it
    // untouched.
    bitmap = std::move(result);
}

void SaveBmp32ToFile(const TBitmap32& bitmap, const std::string& fileName) {
    // The picture is encoded fully in memory first, so an encoding error throws before any file is
    // touched.
    TMemoryStream m;
    SaveBmp32ToStream(bitmap, m);
    SavePictureStreamToFile(m, fileName);
}

void SaveBmp24ToFile(const TBitmap32& bitmap, const std::string& fileName) {
    TMemoryStream m;
    SaveBmp24ToStream(bitmap, m);
    SavePictureStreamToFile(m, fileName);
}

void LoadBmpFromFile(const std::string& fileName, TBitmap32& bitmap) {
    TFileStream f(fileName, fmOpenRead);
    LoadBmpFromStream(f, bitmap);
}
