/*
 * Checks the JPEG writer and reader against ImageMagick. Pictures made by Smooth are saved, then
 * described by identify and read back. Files that convert turns into other kinds of JPEG are
 * decoded by both sides and compared byte for byte. Broken or oversized input must raise
 * EInvalidGraphic and leave the target bitmap as it was. JpegBytes returns an encoded picture as a
 * string, so a test can splice, truncate or patch it before reading it from a memory stream.
 */
#include "JpegFile.h"
#include "PictureTestUtil.h"
#include "Streams.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Encodes into a memory stream and copies Size() bytes from Memory(), so the string holds exactly
// one complete JPEG.
std::string JpegBytes(const TBitmap32& b, int quality) {
    TMemoryStream m;
    SaveJpegToStream(b, m, quality);
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

// Largest difference of a colour channel between two pictures of one size.
int MaxDifference(const TBitmap32& a, const TBitmap32& b) {
    // Shifts of 0, 8 and 16 compare the three low bytes of each pixel and leave the top byte out.
    // b must be at least as large as a.
    int d = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            for (int sh : {0, 8, 16})
                d = std::max(
                    d, std::abs(int(a.Pixel(x, y) >> sh & 255) - int(b.Pixel(x, y) >> sh & 255)));
    return d;
}

// Two channels change by 2 per pixel, which keeps the lossy error small. The fourth value is x, so
// it is 0 at (0,0); reading 255 back there shows the writer dropped it.
TBitmap32 Smooth(int w, int h) {
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x * 2), uint8_t(y * 2), 128, uint8_t(x)));
    return b;
}

} // namespace

TEST(JpegFile, WrittenJpegIsABaselineOfTheRightSizeAndQuality) {
    TTempDir dir;
    const TBitmap32 src = Smooth(128, 96);
    // Two qualities are used, so a writer that ignored its argument cannot pass the %Q check for
    // both.
    for (int q : {99, 90}) {
        SaveJpegToFile(src, dir / "t.jpg", q);
        EXPECT_EQ(MagickIdentify(dir / "t.jpg", "%m %w %h %Q"), "JPEG 128 96 " + std::to_string(q));
        std::string verbose;
        // The verbose listing shows that the file is not interlaced (baseline) and is in sRGB.
        RunCommand("identify -verbose '" + (dir / "t.jpg") + "'", &verbose);
        EXPECT_NE(verbose.find("Interlace: None"), std::string::npos);
        EXPECT_NE(verbose.find("Colorspace: sRGB"), std::string::npos);
        TBitmap32 back;
        LoadJpegFromFile(dir / "t.jpg", back);
        ASSERT_EQ(back.Width(), 128);
        ASSERT_EQ(back.Height(), 96);
        // For these 2-per-pixel gradients, no channel may drift by more than 6 after the save and
        // load.
        EXPECT_LE(MaxDifference(back, src), 6);
        EXPECT_EQ(AlphaOf(back.Pixel(0, 0)), 255); // alpha was ignored, the result is opaque
        EXPECT_EQ(AlphaOf(back.Pixel(127, 95)), 255);
    }
}

TEST(JpegFile, ReadsOtherKindsOfJpeg) {
    TTempDir dir;
    SaveJpegToFile(Smooth(40, 30), dir / "src.jpg", 95);
    struct Case {
        const char* Name;
        const char* Args;
        int Tolerance;
    };
    // Each case rewrites the same source with one convert option. The CMYK case allows an error of
    // 12 against 3 for the rest.
    for (const Case c :
         {Case{"grey", "-colorspace Gray", 3}, Case{"progressive", "-interlace Plane", 3},
          Case{"cmyk", "-colorspace CMYK", 12}, Case{"odd size", "-crop 33x17+0+0", 3}}) {
        SCOPED_TRACE(c.Name);
        const std::string out = dir / "out.jpg";
        ASSERT_EQ(RunCommand("convert '" + (dir / "src.jpg") + "' " + c.Args + " -quality 95 '" +
                             out + "'"),
                  0);
        TBitmap32 r;
        LoadJpegFromFile(out, r);
        const std::string theirs = MagickPixels(out, "rgb");
        // The raw dump has 3 bytes per pixel, so equal lengths mean both decoders agree on the
        // size; the 33x17 crop gives 1683 bytes.
        ASSERT_EQ(theirs.size(), size_t(r.Width()) * r.Height() * 3);
        const std::string ours = RawPixels(r, "rgb");
        int d = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            d = std::max(d, std::abs(int(uint8_t(ours[i])) - int(uint8_t(theirs[i]))));
        EXPECT_LE(d, c.Tolerance);
        EXPECT_EQ(AlphaOf(r.Pixel(0, 0)), 255);
    }
}

TEST(JpegFile, StreamReadStopsAfterTheEndMarker) {
    const std::string a = JpegBytes(Smooth(50, 40), 80), b = JpegBytes(Smooth(20, 10), 80);
    // Two JPEGs are followed by trailing text. Each load must stop just after its end marker, so
    // the first leaves the position at a.size() and the second starts there.
    TMemoryStream m = StreamOf(a + b + "rest");
    TBitmap32 r;
    LoadJpegFromStream(m, r);
    EXPECT_EQ(r.Width(), 50);
    EXPECT_EQ(m.Position(), int64_t(a.size()));
    LoadJpegFromStream(m, r);
    EXPECT_EQ(r.Width(), 20);
    EXPECT_EQ(m.Position(), int64_t(a.size() + b.size()));
}

TEST(JpegFile, BadDataRaisesAndLeavesTheBitmapAlone) {
    const std::string good = JpegBytes(Smooth(64, 64), 90);
    // The frame header (SOF0) holds height and width after its marker, length and precision.
    const size_t sof = good.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    auto sized = [&](int w, int h) {
        std::string s = good;
        // Bytes 5 to 8 past the marker hold height, then width, high byte first; 65000 is written
        // as 0xFD then 0xE8.
        s[sof + 5] = char(h >> 8);
        s[sof + 6] = char(h);
        s[sof + 7] = char(w >> 8);
        s[sof + 8] = char(w);
        return s;
    };
    struct Case {
        const char* Name;
        std::string Bytes;
    };
    // The last two cases keep a valid 64x64 scan but declare a size that its data cannot fill.
    const Case cases[] = {
        {"empty", ""},
        {"not a JPEG", "GIF89a" + good},
        {"header only", good.substr(0, 200)},
        {"truncated scan", good.substr(0, good.size() - 40)},
        {"zero width", sized(0, 64)},
        {"zero height", sized(64, 0)},
        {"huge size", sized(65000, 65000)},
        {"larger than the data holds", sized(8000, 8000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream m = StreamOf(c.Bytes);
        // A 2x2 bitmap filled with a known value lets the check after the throw catch any change
        // of size or pixels.
        TBitmap32 b(2, 2, 0x12345678);
        EXPECT_THROW(LoadJpegFromStream(m, b), EInvalidGraphic);
        EXPECT_EQ(b, TBitmap32(2, 2, 0x12345678));
    }
}

TEST(JpegFile, SavingFailsCleanly) {
    TTempDir dir;
    TMemoryStream m;
    // Saving an empty bitmap raises EInvalidGraphic, while a path into a folder that does not
    // exist raises EFCreateError.
    EXPECT_THROW(SaveJpegToStream(TBitmap32(), m, 90), EInvalidGraphic);
    EXPECT_THROW(SaveJpegToFile(Smooth(8, 8), dir / "missing/a.jpg", 90), EFCreateError);
}
