/*
 * Tests the PNG reader and writer against an independent Python reader and writer and against
 * ImageMagick's convert and identify, so python3 and those tools must be installed. The PngTest
 * fixture writes the Python script into a fresh temporary folder for each test. Make has it build
 * a named fixture file there, and Check has it print a file's header, text chunks and pixels. Hex
 * turns a bitmap into the same RGBA hex layout the script prints, so the two outputs compare as
 * plain strings.
 */
#include "Files.h"
#include "PictureFormats.h"
#include "Streams.h"
#include "TestUtil.h"
#include "pngImage32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

namespace {

// An independent PNG reader and writer on Python's zlib: "check FILE" prints the header, the
// text chunks and the RGBA pixels of an 8-bit RGBA file; "make FILE KIND" writes the fixture
// KIND names.
const char* const PngTool = R"PY(
import struct, sys, zlib

def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))

def png(w, h, depth, ctype, rows, extra_before=b'', extra_after=b''):
    raw = b''.join(b'\0' + r for r in rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0, 0))
            + extra_before + chunk(b'IDAT', zlib.compress(raw)) + extra_after + chunk(b'IEND', b''))

def make(name, kind):
    w, h = 4, 3
    if kind == 'rgb':
        out = png(w, h, 8, 2, [b''.join(bytes([10 * x, 20 * y, 7]) for x in range(w)) for y in range(h)])
    elif kind == 'rgb-trns':
        rows = [b''.join(bytes([9, 9, 9]) if (x + y) % 2 else bytes([10 * x, 20 * y, 7]) for x in range(w)) for y in range(h)]
        out = png(w, h, 8, 2, rows, chunk(b'tRNS', struct.pack('>HHH', 9, 9, 9)))
    elif kind == 'palette8':
        plte = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3])
        rows = [bytes([(x + y) % 4 for x in range(w)]) for y in range(h)]
        out = png(w, h, 8, 3, rows, chunk(b'PLTE', plte) + chunk(b'tRNS', bytes([0, 128])))
    elif kind == 'palette2':
        plte = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3])
        rows = [bytes([sum(((x + y) % 4) << (6 - 2 * x) for x in range(w))]) for y in range(h)]
        out = png(w, h, 2, 3, rows, chunk(b'PLTE', plte) + chunk(b'tRNS', bytes([0, 128])))
    elif kind == 'grey':
        out = png(w, h, 8, 0, [bytes([40 * x + y for x in range(w)]) for y in range(h)],
                  chunk(b'tRNS', struct.pack('>H', 41)))
    elif kind == 'grey1':
        out = png(w, h, 1, 0, [bytes([0b10100000 if y % 2 else 0b01010000]) for y in range(h)])
    elif kind == 'grey-alpha':
        out = png(w, h, 8, 4, [b''.join(bytes([30 * x, 60 * y]) for x in range(w)) for y in range(h)])
    elif kind == 'rgba16':
        out = png(w, h, 16, 6, [b'\x12\x34\xab\xcd\x00\xff\x80\x00' * w for y in range(h)])
    elif kind == 'texts':
        itxt = chunk(b'iTXt', b'Lang\0\0\0en\0Lang\0magyar')
        ztxt = chunk(b'zTXt', b'Title\0\0' + zlib.compress(b'Cica = macska'))
        out = png(w, h, 8, 6, [b'\x01\x02\x03\x04' * w for y in range(h)],
                  chunk(b'tEXt', b'Author\0Anna') + itxt, ztxt + chunk(b'tEXt', b'Empty\0'))
    elif kind == 'huge':
        out = png(100000, 100000, 8, 6, [b'\0' * 4])
    open(name, 'wb').write(out)

def unfilter(data, h, stride, bpp):
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(h):
        f, line = data[i], bytearray(data[i + 1:i + 1 + stride]); i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0; b = prev[x]; c = prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line)); prev = line
    return b''.join(rows)

def check(name):
    d = open(name, 'rb').read()
    assert d[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
    i, idat = 8, b''
    while i < len(d):
        n, t = struct.unpack('>I4s', d[i:i + 8]); body = d[i + 8:i + 8 + n]
        assert struct.unpack('>I', d[i + 8 + n:i + 12 + n])[0] == zlib.crc32(t + body), 'crc'
        i += 12 + n
        if t == b'IHDR':
            w, h, depth, ctype, _, _, lace = struct.unpack('>IIBBBBB', body)
            print('IHDR', w, h, depth, ctype, lace)
        elif t == b'tEXt':
            k, v = body.split(b'\0', 1); print('tEXt', (k + b'=' + v).decode('latin-1'))
        elif t == b'zTXt':
            k, rest = body.split(b'\0', 1); print('zTXt', (k + b'=' + zlib.decompress(rest[1:])).decode('latin-1'))
        elif t == b'IDAT':
            idat += body
    if (depth, ctype, lace) == (8, 6, 0):
        print('pixels', unfilter(zlib.decompress(idat), h, w * 4, 4).hex())

if sys.argv[1] == 'make': make(sys.argv[2], sys.argv[3])
else: check(sys.argv[2])
)PY";

class PngTest : public ::testing::Test {
  protected:
    // Each test gets its own folder, so the files the tests write never collide between tests.
    TTempDir Dir;
    // Tool is built from Dir, which works only because Dir is declared first and so is initialized
    // first.
    std::string Tool = Dir / "pngtool.py";
    // The script must exist before any Check or Make call, which is why it is written here.
    void SetUp() override { WriteFileBytes(Tool, PngTool); }
    std::string Check(const std::string& file) {
        std::string out;
        // A nonzero exit status fails the test and prints the script's output. The printed text is
        // still returned so the caller can compare it.
        EXPECT_EQ(RunCommand("python3 '" + Tool + "' check '" + file + "'", &out), 0) << out;
        return out;
    }
    std::string Make(const std::string& kind) {
        // The file is named after the kind. The kind goes to the shell unquoted, so it has to be a
        // single plain word.
        const std::string file = Dir / (kind + ".png");
        EXPECT_EQ(RunCommand("python3 '" + Tool + "' make '" + file + "' " + kind), 0);
        return file;
    }
};

// Pixels go row by row, each as red, green, blue, alpha with two lowercase digits per channel. For
// example, 200 gives digits[12] and digits[8], "c8". This matches Python's bytes.hex() of
// unfiltered RGBA rows.
std::string Hex(const TBitmap32& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TColor32 c = b.Pixel(x, y);
            for (uint8_t v : {RedOf(c), GreenOf(c), BlueOf(c), AlphaOf(c)}) {
                s += digits[v >> 4];
                s += digits[v & 15];
            }
        }
    return s;
}

// A figure: an opaque middle with a half-transparent edge on a transparent ground.
TBitmap32 Figure() {
    // The outer ring has alpha 0. The next ring has alpha 60+x+y, for instance 62 at (1,1) and 72
    // at (7,5). The middle is opaque. Red x*30 and green y*40 reach at most 240, so they fit a
    // byte, and every pixel has different colour values.
    TBitmap32 b(9, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool edge = x == 1 || x == 7 || y == 1 || y == 5;
            const bool out = x == 0 || x == 8 || y == 0 || y == 6;
            b.SetPixel(x, y,
                       Color32(uint8_t(x * 30), uint8_t(y * 40), 200,
                               out    ? 0
                               : edge ? uint8_t(60 + x + y)
                                      : 255));
        }
    return b;
}

TStringList Lines(std::initializer_list<const char*> items) {
    TStringList l;
    for (const char* s : items)
        l.Add(s);
    return l;
}

} // namespace

// The Python reader must see a non-interlaced 8-bit RGBA header, meaning depth 8 and colour type
// 6, followed by one text chunk per line. Chunks are zTXt when compressed and tEXt otherwise. A
// line without "=" is saved under the key Comment, and the key ends at the first "=", so the rest
// of "Title=Cica = macska" stays in the value.
TEST_F(PngTest, WrittenPngIsRgbaWithTextChunksForAnotherReader) {
    const TBitmap32 fig = Figure();
    const TStringList lines = Lines({"Author=Anna", "Title=Cica = macska", "no keyword"});
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        const std::string file = Dir / "fig.png";
        SaveBitmap32ToPng(file, fig, &lines, compressed);
        const std::string kind = compressed ? "zTXt " : "tEXt ";
        EXPECT_EQ(Check(file), "IHDR 9 7 8 6 0\n" + kind + "Author=Anna\n" + kind +
                                   "Title=Cica = macska\n" + kind + "Comment=no keyword\n" +
                                   "pixels " + Hex(fig) + "\n");
        std::string id;
        RunCommand("identify -format '%w %h %[channels]' '" + file + "'", &id);
        EXPECT_EQ(id, "9 7 srgba");

        // Reading the file back must give the same bitmap and the same three lines, with the key
        // added to the third.
        TPngBitmap32 back;
        back.LoadFromFile(file);
        EXPECT_EQ(back.Bitmap, fig);
        EXPECT_EQ(back.Lines.Text(),
                  "Author=Anna\r\nTitle=Cica = macska\r\nComment=no keyword\r\n");
    }
    // TPngBitmap32 saves uncompressed text; no lines, no text chunks.
    TPngBitmap32 p;
    p.Bitmap = fig;
    p.SaveToFile(Dir / "p.png");
    // The Python reader prints no text lines here, only the header and the pixels.
    EXPECT_EQ(Check(Dir / "p.png"), "IHDR 9 7 8 6 0\npixels " + Hex(fig) + "\n");
}

TEST_F(PngTest, ReadsEveryColourTypeByItsTransparency) {
    struct Case {
        const char* Kind;
        const char* Pixels; // RGBA hex of the 4 x 3 fixture, rows top-down
    };
    // Worked examples: in rgb, pixel (1,0) is 10,0,7, which gives "0a0007ff". In rgb-trns, pixels
    // with odd x+y are 9,9,9, the colour named in tRNS, so their alpha is 0. Both palette kinds
    // use index (x+y)%4 with tRNS alphas 0 and 128 for indexes 0 and 1; palette2 packs the same
    // indexes two bits each. In grey, the value at (1,1) is 41, the tRNS grey, so it is
    // transparent. In grey1, the bits 0101 of row 0 give black, white, black, white.
    const Case cases[] = {
        {"rgb", "000007ff0a0007ff140007ff1e0007ff001407ff0a1407ff141407ff1e1407ff002807ff0a2807ff"
                "142807ff1e2807ff"},
        {"rgb-trns", "000007ff0909090014000 7ff09090900090909000a1407ff09090900 1e1407ff002807ff"
                     "09090900142807ff09090900"},
        {"palette8", "ff00000000ff0080 0000ffff010203ff00ff00800000ffff010203ffff000000"
                     "0000ffff010203ffff00000000ff0080"},
        {"palette2", "ff00000000ff0080 0000ffff010203ff00ff00800000ffff010203ffff000000"
                     "0000ffff010203ffff00000000ff0080"},
        {"grey", "000000ff282828ff505050ff787878ff010101ff29292900515151ff797979ff020202ff2a2a2aff"
                 "525252ff7a7a7aff"},
        {"grey1", "000000ffffffffff000000ffffffffffffffffff000000ffffffffff000000ff000000ffffffffff"
                  "000000ffffffffff"},
        {"grey-alpha", "00000000 1e1e1e00 3c3c3c00 5a5a5a00 0000003c 1e1e1e3c 3c3c3c3c 5a5a5a3c"
                       "00000078 1e1e1e78 3c3c3c78 5a5a5a78"},
        {"rgba16", // each channel's high byte
         "12ab0080 12ab0080 12ab0080 12ab0080 12ab0080 12ab0080 12ab0080 12ab0080 12ab0080"
         "12ab0080 12ab0080 12ab0080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        TBitmap32 b;
        // Make runs inside the check, so a script failure and a throwing reader both stop this
        // case.
        ASSERT_NO_THROW(LoadPngToBitmap32(Make(c.Kind), b));
        std::string want = c.Pixels;
        // The spaces in the expected strings are only for reading and are removed before
        // comparing.
        std::erase(want, ' ');
        ASSERT_EQ(b.Width(), 4);
        ASSERT_EQ(b.Height(), 3);
        EXPECT_EQ(Hex(b), want);
    }
}

TEST_F(PngTest, ReadsPngsOtherProgramsMake) {
    const TBitmap32 fig = Figure();
    SaveBitmap32ToPng(Dir / "fig.png", fig, nullptr, false);
    // Adam7 interlacing gives the same pixels.
    ASSERT_EQ(RunCommand("convert '" + (Dir / "fig.png") + "' -interlace PNG PNG32:'" +
                         (Dir / "lace.png") + "'"),
              0);
    // In the header line, the trailing 1 is the interlace method, which proves convert really
    // interlaced the file.
    ASSERT_NE(Check(Dir / "lace.png").find("IHDR 9 7 8 6 1"), std::string::npos);
    TBitmap32 b;
    LoadPngToBitmap32(Dir / "lace.png", b);
    EXPECT_EQ(b, fig);
    // An ImageMagick palette file: colours and alpha through the palette and its tRNS.
    ASSERT_EQ(RunCommand("convert '" + (Dir / "fig.png") + "' PNG8:'" + (Dir / "pal.png") + "'"),
              0);
    std::string type;
    // Byte 25 is the IHDR colour type: 8 signature bytes, 4 length, 4 type, 8 for width and
    // height, then 1 for depth. The value 3 means a palette file.
    RunCommand("python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); print(d[25])\" '" +
                   (Dir / "pal.png") + "'",
               &type);
    EXPECT_EQ(type, "3\n");
    LoadPngToBitmap32(Dir / "pal.png", b);
    std::string theirs;
    RunCommand("convert '" + (Dir / "pal.png") + "' -depth 8 rgba:-", &theirs);
    // convert writes 4 bytes for each of the 63 pixels, 252 in all.
    ASSERT_EQ(theirs.size(), size_t(9 * 7 * 4));
    for (int i = 0; i < 9 * 7; ++i) {
        const TColor32 c = b.Pixel(i % 9, i / 9);
        const auto* t = reinterpret_cast<const uint8_t*>(theirs.data()) + i * 4;
        EXPECT_EQ(AlphaOf(c), t[3]) << i;
        // Colours are compared only where convert's pixel is not fully transparent, and only in
        // the low three bytes of each value; alpha is checked on its own above.
        if (t[3] != 0) {
            EXPECT_EQ(c & 0xFFFFFF, Color32(t[0], t[1], t[2]) & 0xFFFFFF) << i;
        }
    }
}

TEST_F(PngTest, TextChunksComeInFileOrderAndIgnoreInternationalText) {
    TBitmap32 b;
    TStringList lines;
    lines.Add("old");
    // The fixture holds tEXt Author and an iTXt before the image data, and zTXt Title and an empty
    // tEXt after it. The result keeps that order across chunk types, skips the iTXt and replaces
    // the old line instead of appending to it.
    LoadPngToBitmap32(Make("texts"), b, &lines);
    EXPECT_EQ(lines.Text(), "Author=Anna\r\nTitle=Cica = macska\r\nEmpty=\r\n");
    LoadPngToBitmap32(Make("rgb"), b, &lines);
    // A file without text chunks leaves the list empty.
    EXPECT_EQ(lines.Count(), 0);
}

TEST_F(PngTest, BadFilesRaiseAndLeaveTheBitmapAlone) {
    SaveBitmap32ToPng(Dir / "good.png", Figure(), nullptr, false);
    const std::string good = ReadFileBytes(Dir / "good.png");
    // Width and height are written big-endian at bytes 16 and 20. The CRC is recomputed over the
    // 17 bytes from offset 12, the type plus the 13 header bytes, and stored at 29. This way only
    // the size values, not a bad checksum, make the file invalid.
    auto ihdr = [&](uint32_t w, uint32_t h) {
        std::string s = good;
        for (int i = 0; i < 4; ++i) {
            s[16 + i] = char(w >> (24 - 8 * i));
            s[20 + i] = char(h >> (24 - 8 * i));
        }
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(s.data() + 12), 17);
        for (int i = 0; i < 4; ++i)
            s[29 + i] = char(crc >> (24 - 8 * i));
        return s;
    };
    std::string badCrc = good;
    // The width is changed without updating the CRC, so only the checksum is wrong.
    badCrc[17] ^= 1;
    // idat is the offset of the chunk type, and its data starts at idat+4. One data byte is
    // garbled, and the CRC over the type and data is recomputed from the low two bytes of the
    // length field. That leaves the damage for the inflater to find.
    const size_t idat = good.find("IDAT");
    std::string badZlib = good;
    badZlib[idat + 8] ^= 0x55;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(badZlib.data() + idat),
                            uInt((uint8_t(good[idat - 2]) << 8 | uint8_t(good[idat - 1])) + 4));
    for (int i = 0; i < 4; ++i)
        badZlib[idat + 4 + ((uint8_t(good[idat - 2]) << 8) | uint8_t(good[idat - 1])) + i] =
            char(crc >> (24 - 8 * i));
    struct Case {
        const char* Name;
        std::string Bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"wrong signature", "\x89PNX" + good.substr(4)},
        {"signature only", good.substr(0, 8)},
        {"truncated image", good.substr(0, good.size() - 30)},
        {"no end chunk", good.substr(0, good.size() - 12)},
        {"header checksum", badCrc},
        {"damaged deflate data", badZlib},
        {"zero width", ihdr(0, 7)},
        {"zero height", ihdr(9, 0)},
        {"huge size", ihdr(60000, 60000)},
        {"larger than the data holds", ihdr(9, 200000)},
        // A side chunk declaring 2 GB is refused before anything of that size is allocated.
        {"huge text chunk",
         good.substr(0, 33) + std::string("\x7F\xFF\xFF\x00tEXtAuthor\0x", 15) + good.substr(33)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(Dir / "bad.png", c.Bytes);
        // Both the bitmap and the list are filled beforehand, so any write by a failing load shows
        // up in the comparisons below.
        TBitmap32 b(2, 2, 0x12345678);
        TStringList lines;
        lines.Add("kept");
        EXPECT_THROW(LoadPngToBitmap32(Dir / "bad.png", b, &lines), EInvalidGraphic);
        EXPECT_EQ(b, TBitmap32(2, 2, 0x12345678));
        EXPECT_EQ(lines.Count(), 1);
    }
    TBitmap32 b;
    // The huge fixture declares 100000 by 100000 pixels but carries a single row of data.
    EXPECT_THROW(LoadPngToBitmap32(Make("huge"), b), EInvalidGraphic);
    // A missing file raises a different exception type than a bad one.
    EXPECT_THROW(LoadPngToBitmap32(Dir / "missing.png", b), EFOpenError);
    // Saving an empty bitmap is refused, and no file may be created.
    EXPECT_THROW(SaveBitmap32ToPng(Dir / "e.png", TBitmap32(), nullptr, false), EInvalidGraphic);
    EXPECT_FALSE(FileExists(Dir / "e.png"));
}

TEST_F(PngTest, StreamReadStopsAfterTheEndChunkAndTheRegistryKnowsPng) {
    const TBitmap32 fig = Figure();
    TMemoryStream m;
    SaveBitmap32ToPngStream(m, fig, nullptr, false);
    const int64_t size = m.Size();
    // Four bytes are appended after the end chunk; the reader must stop before them and leave the
    // stream position right after the image.
    m.WriteBuffer("tail", 4);
    m.SetPosition(0);
    TBitmap32 b;
    LoadPngFromStream(m, b);
    EXPECT_EQ(b, fig);
    EXPECT_EQ(m.Position(), size);

    // The tail is cut off before saving, so the file holds only the PNG.
    m.SetSize(size);
    m.SaveToFile(Dir / "f.PNG");
    b = TBitmap32();
    // The loader is chosen from the upper-case extension, and b was emptied first, so the equality
    // shows the load filled it.
    LoadPictureFromFile(Dir / "f.PNG", b);
    EXPECT_EQ(b, fig);
}
