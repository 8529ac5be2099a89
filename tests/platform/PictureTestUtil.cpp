/*
 * Builds test bitmaps and turns pixels into raw byte strings, so that tests can compare a bitmap
 * with what ImageMagick's tools read from a file. Any nonzero command exit gives an empty string.
 */
#include "PictureTestUtil.h"

#include "TestUtil.h"

TBitmap32 PatternBitmap(int width, int height, bool withAlpha) {
    TBitmap32 b(width, height);
    // Channels wrap modulo 256. For example, pixel (1,2) is red 59, green 147, blue 3 and alpha
    // 72. The +1 keeps pixel (0,0) from being fully transparent.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.SetPixel(x, y,
                       Color32(uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 71), uint8_t(x ^ y),
                               withAlpha ? uint8_t(x * 13 + y * 29 + 1) : 255));
    return b;
}

std::string MagickPixels(const std::string& fileName, const std::string& form) {
    std::string out;
    // Error output is discarded, so failures show only as the empty result.
    if (RunCommand("convert '" + fileName + "' -depth 8 " + form + ":- 2>/dev/null", &out) != 0)
        return "";
    return out;
}

std::string MagickIdentify(const std::string& fileName, const std::string& format) {
    std::string out;
    if (RunCommand("identify -format '" + format + "' '" + fileName + "' 2>/dev/null", &out) != 0)
        return "";
    return out;
}

std::string RawPixels(const TBitmap32& bitmap, const std::string& form) {
    std::string s;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor32 c = bitmap.Pixel(x, y);
            s += char(RedOf(c));
            s += char(GreenOf(c));
            s += char(BlueOf(c));
            // Any form other than "rgba" gives three bytes per pixel, row by row.
            if (form == "rgba") s += char(AlphaOf(c));
        }
    return s;
}
