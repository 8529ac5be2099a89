/*
 * Checks the BMP reader and writers in five ways: the 32-bit file layout field by field, round
 * trips through files, pictures written by an external converter, hand-built 16-bit and run-length
 * files, and bad input that must raise. Small helpers read and write 2- and 4-byte fields at fixed
 * byte offsets in a std::string. Rle8Bytes and Bmp16Bytes use those helpers to build whole files
 * in memory. The tests then feed these bytes through StreamOf and LoadBmpFromStream. The external
 * `convert` and MagickPixels serve as an independent reader and writer to compare pixels against.
 */
#include "BmpFile.h"
#include "Files.h"
#include "PictureTestUtil.h"
#include "Streams.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Copies through memcpy because header fields sit at unaligned offsets such as 2, 18 or 22; the
// value comes back in host byte order.
uint32_t U32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
uint16_t U16(const std::string& s, size_t at) {
    uint16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}
void Set32(std::string& s, size_t at, uint32_t v) {
    std::memcpy(s.data() + at, &v, 4);
}

// An 8-bit run-length BMP of a grey palette whose pixel data is Data.
std::string Rle8Bytes(int w, int h, const std::string& data) {
    // 14-byte file header plus 40-byte info header, then a 256-entry palette of 4 bytes each: 1078
    // bytes before the run-length data.
    std::string s(54 + 256 * 4, '\0');
    s[0] = 'B';
    s[1] = 'M';
    // The file size field counts the headers, the palette and the data, e.g. 1078 + 22 for five
    // 4-byte rows and the 2-byte end mark.
    Set32(s, 2, uint32_t(s.size() + data.size()));
    Set32(s, 10, uint32_t(s.size()));
    Set32(s, 14, 40);
    Set32(s, 18, uint32_t(w));
    Set32(s, 22, uint32_t(h));
    s[26] = 1;
    s[28] = 8;
    Set32(s, 30, 1); // BI_RLE8
    // The image size field equals the run-length byte count; one bad-data case overwrites it
    // afterwards to claim more than is there.
    Set32(s, 34, uint32_t(data.size()));
    // Entry i gets i in each of its three colour bytes and leaves the fourth byte zero, so index
    // 200 is grey 200.
    for (int i = 0; i < 256; ++i)
        s[size_t(54 + 4 * i)] = s[size_t(55 + 4 * i)] = s[size_t(56 + 4 * i)] = char(i);
    return s + data;
}

// A one-row 16-bit BMP: no masks (5 bits each), or Masks after a header of InfoSize bytes.
std::string Bmp16Bytes(const std::vector<uint16_t>& pixels, std::vector<uint32_t> masks = {},
                       uint32_t infoSize = 40) {
    // Masks only add bytes after a 40-byte header; with a 124-byte header they land at offsets 54
    // onward, which lie inside that header (14..138).
    const size_t maskBytes = masks.empty() || infoSize > 40 ? 0 : 4 * masks.size();
    std::string s(14 + infoSize + maskBytes, '\0');
    s[0] = 'B';
    s[1] = 'M';
    Set32(s, 10, uint32_t(s.size()));
    Set32(s, 14, infoSize);
    // Width is the pixel count and height is 1, so the whole picture is this one row.
    Set32(s, 18, uint32_t(pixels.size()));
    Set32(s, 22, 1);
    s[26] = 1;
    s[28] = 16;
    // Compression stays 0 without masks, which the tests read as the 5-5-5 layout.
    if (!masks.empty()) Set32(s, 30, 3); // BI_BITFIELDS
    for (size_t i = 0; i < masks.size(); ++i)
        Set32(s, 54 + 4 * i, masks[i]);
    std::string row;
    for (uint16_t p : pixels)
        row += std::string{char(p & 0xFF), char(p >> 8)};
    // Rows pad to a multiple of 4 bytes, e.g. three pixels give 6 bytes padded to 8.
    row.resize((row.size() + 3) / 4 * 4, '\0');
    s += row;
    // The size field is set last, once the padded row has been appended.
    Set32(s, 2, uint32_t(s.size()));
    return s;
}

// Runs the stream writer into memory so the tests can inspect and patch its exact bytes.
std::string Bmp32Bytes(const TBitmap32& b) {
    TMemoryStream m;
    SaveBmp32ToStream(b, m);
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

} // namespace

TEST(BmpFile, Bmp32HasTheTaleFileLayout) {
    TBitmap32 b(3, 2);
    b.SetPixel(0, 0, 0x80102030); // top-left
    b.SetPixel(2, 1, 0x01A0B0C0); // bottom-right
    const std::string s = Bmp32Bytes(b);
    // At 4 bytes a pixel, rows need no padding: 3 × 2 × 4 = 24 pixel bytes after the 54-byte
    // header.
    ASSERT_EQ(s.size(), 54u + 3 * 2 * 4);
    EXPECT_EQ(s.substr(0, 2), "BM");
    EXPECT_EQ(U32(s, 2), s.size());
    EXPECT_EQ(U32(s, 6), 0u);
    EXPECT_EQ(U32(s, 10), 54u);
    EXPECT_EQ(U32(s, 14), 40u);
    EXPECT_EQ(int32_t(U32(s, 18)), 3);
    EXPECT_EQ(int32_t(U32(s, 22)), 2); // positive: bottom-up
    EXPECT_EQ(U16(s, 26), 1);
    EXPECT_EQ(U16(s, 28), 32);
    // Compression 0: plain, unmasked pixels.
    EXPECT_EQ(U32(s, 30), 0u);
    EXPECT_EQ(U32(s, 34), 24u);
    // Covers the four fields from 38 to 53, which the writer leaves zero.
    for (size_t at = 38; at < 54; at += 4)
        EXPECT_EQ(U32(s, at), 0u) << at;
    // First row in the file is the bottom row; bytes blue, green, red, alpha.
    EXPECT_EQ(s.substr(54 + 8, 4), std::string("\xC0\xB0\xA0\x01", 4));
    // The top row comes second in the file, at 54 + 12; pixel 0x80102030 is stored low byte first
    // as 30 20 10 80.
    EXPECT_EQ(s.substr(54 + 12, 4), std::string("\x30\x20\x10\x80", 4));
}

TEST(BmpFile, RoundTripsKeepAlphaAndOtherReadersSeeTheSamePixels) {
    TTempDir dir;
    // The widths need varied 24-bit padding: 5 × 3 = 15 bytes a row pad to 16, and 64 × 3 = 192
    // needs none.
    for (const auto& [w, h] : {std::pair{1, 1}, {5, 3}, {64, 17}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const TBitmap32 src = PatternBitmap(w, h);
        TBitmap32 back;
        SaveBmp32ToFile(src, dir / "a.bmp");
        LoadBmpFromFile(dir / "a.bmp", back);
        EXPECT_EQ(back, src);
        // An external reader must decode the 32-bit file to the same RGB values as the source.
        EXPECT_EQ(MagickPixels(dir / "a.bmp", "rgb"), RawPixels(src, "rgb"));

        // The 24-bit form pads its rows and comes back opaque.
        SaveBmp24ToFile(src, dir / "b.bmp");
        // E.g. 5 × 3: rows of (15 + 3) / 4 × 4 = 16 bytes, so the file is 54 + 16 × 3 = 102 bytes.
        EXPECT_EQ(FileSize(dir / "b.bmp"), 54 + int64_t((w * 3 + 3) / 4 * 4) * h);
        EXPECT_EQ(MagickIdentify(dir / "b.bmp", "%w %h %z"),
                  std::to_string(w) + " " + std::to_string(h) + " 8");
        EXPECT_EQ(MagickPixels(dir / "b.bmp", "rgb"), RawPixels(src, "rgb"));
        LoadBmpFromFile(dir / "b.bmp", back);
        // The expected value is the pattern built with false, since the 24-bit file keeps no
        // alpha.
        EXPECT_EQ(back, PatternBitmap(w, h, false));
    }
}

TEST(BmpFile, StreamReadStopsAfterOnePictureByItsSizeField) {
    const TBitmap32 a = PatternBitmap(3, 3), b = PatternBitmap(2, 5);
    std::string bytesB = Bmp32Bytes(b);
    // The position check below shows that reading ends at the end of the stream.
    Set32(bytesB, 2, 100000); // a size field beyond the stream is clamped to it
    // A size field naming more than the pixels (here 4 trailing bytes) is honoured.
    std::string first = Bmp32Bytes(a);
    Set32(first, 2, uint32_t(first.size() + 4));
    TMemoryStream m = StreamOf(first + "tail" + bytesB);
    TBitmap32 r;
    LoadBmpFromStream(m, r);
    EXPECT_EQ(r, a);
    // The four bytes of "tail" are consumed with the first picture, so the second load starts at
    // the second header.
    EXPECT_EQ(m.Position(), int64_t(first.size() + 4));
    LoadBmpFromStream(m, r);
    EXPECT_EQ(r, b);
    EXPECT_EQ(m.Position(), m.Size());

    // A size field of 0, as some writers leave it, still takes exactly the pixels.
    std::string zero = Bmp32Bytes(a);
    // With size 0 the reader counts the header and pixel data itself and leaves "xyz" unread.
    Set32(zero, 2, 0);
    m = StreamOf(zero + "xyz");
    LoadBmpFromStream(m, r);
    EXPECT_EQ(r, a);
    EXPECT_EQ(m.Position(), int64_t(zero.size()));
}

TEST(BmpFile, ReadsOtherProgramsBmpsForBackgrounds) {
    TTempDir dir;
    const TBitmap32 src = PatternBitmap(7, 5, false);
    SaveBmp24ToFile(src, dir / "src.bmp");
    struct Case {
        const char* Name;
        const char* Args;
        // Only the RGB565 case allows a difference, up to 7 in any byte.
        int Tolerance; // readers widen 5-bit channels differently
    };
    for (const Case c :
         {Case{"palette8", "-type Palette -colors 200 BMP3:", 0},
          Case{"palette4", "-type Palette -colors 12 BMP3:", 0},
          Case{"rgb565", "-define bmp:subtype=RGB565 BMP:", 7}, Case{"v5", "BMP:", 0}}) {
        SCOPED_TRACE(c.Name);
        const std::string out = dir / (std::string(c.Name) + ".bmp");
        // The external converter rewrites the 24-bit source in each format; a nonzero exit stops
        // this case.
        ASSERT_EQ(RunCommand("convert '" + (dir / "src.bmp") + "' " + c.Args + "'" + out + "'"), 0);
        TBitmap32 r;
        LoadBmpFromFile(out, r);
        ASSERT_EQ(r.Width(), 7);
        ASSERT_EQ(r.Height(), 5);
        const std::string ours = RawPixels(r, "rgba"), theirs = MagickPixels(out, "rgba");
        ASSERT_EQ(ours.size(), theirs.size());
        int d = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            d = std::max(d, std::abs(int(uint8_t(ours[i])) - int(uint8_t(theirs[i]))));
        EXPECT_LE(d, c.Tolerance);
    }

    // Run-length rows: a run of 7 pixels of grey 200, then the end of the row, five times.
    {
        std::string rows;
        // Each row is a run of count 7 of palette index 0xC8 (200), then the 00 00 end-of-row
        // mark; 00 01 ends the picture.
        for (int y = 0; y < 5; ++y) rows += std::string("\x07\xC8\x00\x00", 4);
        TMemoryStream m = StreamOf(Rle8Bytes(7, 5, rows + std::string("\x00\x01", 2)));
        TBitmap32 r;
        LoadBmpFromStream(m, r);
        // The palette's zero fourth byte still gives opaque pixels: 0xFFC8C8C8.
        EXPECT_EQ(r, TBitmap32(7, 5, 0xFFC8C8C8));
    }

    // Top-down rows: a negative height.
    std::string s = ReadFileBytes(dir / "src.bmp");
    // 7 pixels × 3 bytes = 21, padded to a 24-byte stride.
    const size_t stride = (7 * 3 + 3) / 4 * 4;
    std::string flipped = s.substr(0, 54);
    // Height −5 marks rows stored top first.
    Set32(flipped, 22, uint32_t(-5));
    // Copies the bottom-up rows in reverse so that the file's first row is the top one.
    for (int row = 4; row >= 0; --row)
        flipped += s.substr(54 + row * stride, stride);
    TMemoryStream m = StreamOf(flipped);
    TBitmap32 r;
    LoadBmpFromStream(m, r);
    EXPECT_EQ(r, src);
}

// Each channel of a 16-bit pixel widens to 8 bits with its high bits repeated below: full on
// is 255 and off is 0, so a white picture stays white.
TEST(BmpFile, SixteenBitChannelsWidenToTheFullRange) {
    const std::vector<uint32_t> rgb565{0xF800, 0x07E0, 0x001F};
    struct Case {
        const char* Name;
        std::string Bytes;
        std::vector<TColor32> Expected;
    };
    // Worked case: 0x4210 in 5-5-5 has each channel 10000b, which widens to 10000100b = 132. In
    // 5-6-5, 0x8410 has green 100000b, which widens to 10000010b = 130.
    const Case cases[] = {
        {"rgb555",
         Bmp16Bytes({0x7FFF, 0x0000, 0x7C00, 0x4210}),
         {Color32(255, 255, 255), Color32(0, 0, 0), Color32(255, 0, 0), Color32(132, 132, 132)}},
        {"rgb565 after the header",
         Bmp16Bytes({0xFFFF, 0x0000, 0x07E0, 0x8410}, rgb565),
         {Color32(255, 255, 255), Color32(0, 0, 0), Color32(0, 255, 0), Color32(132, 130, 132)}},
        {"rgb565 in a v5 header",
         Bmp16Bytes({0xFFFF, 0x0000, 0x001F, 0x0020}, rgb565, 124),
         {Color32(255, 255, 255), Color32(0, 0, 0), Color32(0, 0, 255), Color32(0, 4, 0)}},
        {"argb4444 in a v5 header",
         Bmp16Bytes({0xFFFF, 0x0F00, 0x8000}, {0x0F00, 0x00F0, 0x000F, 0xF000}, 124),
         {Color32(255, 255, 255), Color32(255, 0, 0, 0), Color32(0, 0, 0, 136)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream m = StreamOf(c.Bytes);
        TBitmap32 r;
        LoadBmpFromStream(m, r);
        ASSERT_EQ(r.Width(), int(c.Expected.size()));
        ASSERT_EQ(r.Height(), 1);
        for (size_t x = 0; x < c.Expected.size(); ++x)
            EXPECT_EQ(r.Pixel(int(x), 0), c.Expected[x]) << "pixel " << x;
        // The whole stream, row padding included, must be consumed.
        EXPECT_EQ(m.Position(), int64_t(c.Bytes.size()));
    }
}

TEST(BmpFile, BadDataRaisesAndLeavesTheBitmapAlone) {
    const std::string good = Bmp32Bytes(PatternBitmap(4, 4));
    // Returns a copy of the good file with one 4-byte field replaced.
    auto with = [&](size_t at, uint32_t v) {
        std::string s = good;
        Set32(s, at, v);
        return s;
    };
    struct Case {
        const char* Name;
        std::string Bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"signature only", "BM"},
        {"wrong signature", "XY" + good.substr(2)},
        {"truncated header", good.substr(0, 30)},
        {"truncated pixels", good.substr(0, good.size() - 1)},
        {"zero width", with(18, 0)},
        {"zero height", with(22, 0)},
        {"negative width", with(18, uint32_t(-4))},
        {"smallest height", with(22, 0x80000000u)},
        {"huge size", with(18, 100000) /* 100000 x 4 rows the data cannot hold */},
        {"huge both", with(22, 1000000000u)},
        {"bad header size", with(14, 1000)},
        {"bad bit depth", with(28, 7)},
        {"pixel offset past the end", with(10, 1u << 30)},
        {"pixel offset inside the header", with(10, 20)},
        // 11 bytes that would unpack to 5600 x 5600 pixels: the end of the picture at once.
        {"run-length data far too short", Rle8Bytes(5600, 5600, std::string("\x00\x01", 2))},
        {"run-length data shorter than it says",
         [] {
             std::string s = Rle8Bytes(7, 5, std::string(40, '\0'));
             // Claims 400 bytes of run-length data where only 40 follow.
             Set32(s, 34, 400);
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream m = StreamOf(c.Bytes);
        // Starts from a marked 2 × 2 bitmap, so that any partial write on failure shows in the
        // check below.
        TBitmap32 b(2, 2, 0x12345678);
        EXPECT_THROW(LoadBmpFromStream(m, b), EInvalidGraphic);
        EXPECT_EQ(b, TBitmap32(2, 2, 0x12345678));
    }
}

TEST(BmpFile, SavingFailsCleanly) {
    TTempDir dir;
    TMemoryStream m;
    // An empty bitmap cannot be written.
    EXPECT_THROW(SaveBmp32ToStream(TBitmap32(), m), EInvalidGraphic);
    EXPECT_THROW(SaveBmp32ToFile(PatternBitmap(2, 2), dir / "missing/a.bmp"), EFCreateError);
    // A failed create must leave no file, partial or otherwise, in the folder.
    EXPECT_TRUE(FindFiles(dir.Path()).empty());
    TBitmap32 b;
    EXPECT_THROW(LoadBmpFromFile(dir / "none.bmp", b), EFOpenError);
}
