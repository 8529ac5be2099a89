// Writes the small seed corpus of the fuzz targets into the folders bmp, jpeg, png, tale,
// talebody, taleexe, bzip2, lang and ini below the folder named on the command line.
#include "BZip2.h"
#include "../platform/BZip2Crafted.h"
#include "BmpFile.h"
#include "Files.h"
#include "xTale.h"
#include "JpegFile.h"
#include "Streams.h"
#include "pngImage32.h"

#include <filesystem>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

TBitmap32 Picture(int w, int h) {
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       Color32(uint8_t(x * 40), uint8_t(y * 60), uint8_t(x ^ y), uint8_t(x * 30)));
    return b;
}

void Put(std::string& s, uint32_t v, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i)
        s += char(bigEndian ? v >> (8 * (bytes - 1 - i)) : v >> (8 * i));
}

std::string Chunk(const std::string& type, const std::string& data) {
    std::string s;
    Put(s, uint32_t(data.size()), 4, true);
    s += type + data;
    const std::string td = type + data;
    Put(s, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(td.data()), uInt(td.size()))), 4, true);
    return s;
}

// A PNG of the given header and unfiltered rows; Extra chunks go before the image data.
std::string Png(int w, int h, int depth, int colorType, const std::string& rows,
                const std::string& extra) {
    std::string ihdr;
    Put(ihdr, uint32_t(w), 4, true);
    Put(ihdr, uint32_t(h), 4, true);
    ihdr += char(depth);
    ihdr += char(colorType);
    ihdr += std::string(3, '\0');
    uLongf n = compressBound(uLong(rows.size()));
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(rows.data()),
             uLong(rows.size()));
    z.resize(n);
    return "\x89PNG\r\n\x1a\n" + Chunk("IHDR", ihdr) + extra + Chunk("IDAT", z) + Chunk("IEND", "");
}

// Rows of a w x h picture with Bytes bytes a row, each led by filter byte 0.
std::string Rows(int h, int bytes) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        s += '\0';
        for (int i = 0; i < bytes; ++i)
            s += char(i * 17 + y * 5);
    }
    return s;
}

// An uncompressed 8-bit BMP with a four-colour palette, or its run-length form.
std::string Bmp8(bool rle) {
    const int w = 4, h = 2;
    std::string pixels = rle ? std::string("\x04\x01\x00\x00\x02\x02\x02\x03\x00\x01", 10)
                             : std::string("\x00\x01\x02\x03\x03\x02\x01\x00", 8);
    std::string s = "BM";
    Put(s, uint32_t(14 + 40 + 16 + pixels.size()), 4, false);
    Put(s, 0, 4, false);
    Put(s, 14 + 40 + 16, 4, false);
    Put(s, 40, 4, false);
    Put(s, w, 4, false);
    Put(s, h, 4, false);
    Put(s, 1, 2, false);
    Put(s, 8, 2, false);
    Put(s, rle ? 1 : 0, 4, false);
    Put(s, uint32_t(pixels.size()), 4, false);
    Put(s, 0, 4, false);
    Put(s, 0, 4, false);
    Put(s, 4, 4, false);
    Put(s, 0, 4, false);
    for (uint32_t c : {0x000000u, 0xFF0000u, 0x00FF00u, 0x0000FFu})
        Put(s, c, 4, false);
    return s + pixels;
}

// The bits of the one block of a bzip2 stream, as a text of '0' and '1', and its CRC.
std::string BlockBits(const std::string& stream, uint32_t& crc) {
    const auto bit = [&](size_t i) { return (uint8_t(stream[i / 8]) >> (7 - i % 8)) & 1; };
    const auto bits = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | bit(at + size_t(i));
        return v;
    };
    // The end mark and the CRC stand before up to seven bits of padding.
    size_t end = stream.size() * 8 - 80;
    while (bits(end, 48) != 0x177245385090ull)
        --end;
    crc = uint32_t(bits(end + 48, 32));
    std::string out;
    for (size_t i = 32; i < end; ++i)
        out += char('0' + bit(i));
    return out;
}

// A level 1 stream of the blocks given as BlockBits gives them, with the stream's CRC.
std::string JoinBlocks(const std::vector<std::string>& blocks, uint32_t crc) {
    std::string bits;
    for (const std::string& b : blocks)
        bits += b;
    for (int i = 47; i >= 0; --i)
        bits += char('0' + ((0x177245385090ull >> i) & 1));
    for (int i = 31; i >= 0; --i)
        bits += char('0' + ((crc >> i) & 1));
    while (bits.size() % 8)
        bits += '0';
    std::string out = "BZh1";
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t v = 0;
        for (size_t k = 0; k < 8; ++k)
            v = uint8_t(v << 1 | (bits[i + k] - '0'));
        out += char(v);
    }
    return out;
}

void Save(const std::filesystem::path& file, const std::string& bytes) {
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    m.SaveToFile(file.string());
}

std::string Compressed(const std::string& in, int level) {
    TMemoryStream packed;
    BZ2Compress(reinterpret_cast<const uint8_t*>(in.data()), in.size(), packed, level);
    std::string out(size_t(packed.Size()), '\0');
    packed.SetPosition(0);
    packed.ReadBuffer(out.data(), int64_t(out.size()));
    return out;
}

// Streams whose blocks' symbols spell a block or end mark (whole, cut after the false mark,
// and among other blocks), and blocks of copies of a short string, whose few bytes make much
// output (whole, and with a bit changed in their data). Each decodes in a few milliseconds.
void CraftedAndPeriodic(const std::filesystem::path& folder) {
    using BZ2Crafted::kBlockMark;
    using BZ2Crafted::kEndMark;
    std::vector<uint64_t> at;
    BZ2Crafted::TStream marks(1);
    marks.AddBlock(3000, {{kBlockMark, 0}, {kEndMark, 3}, {kBlockMark, 6}}, 1, &at, 4097);
    const std::string crafted = marks.Bytes();
    Save(folder / "crafted-marks", crafted);
    // The stream up to just past the first false mark: the plain decoder finds it ends early.
    Save(folder / "crafted-cut", crafted.substr(0, size_t((at[0] + 48 + 16) / 8)));
    BZ2Crafted::TStream mixed(1);
    mixed.AddBlock(2000, {{kEndMark, 1}}, 2, nullptr, 4097);
    uint32_t crc = 0;
    std::string text;
    for (int i = 0; text.size() < 300; ++i)
        text += "a page " + std::to_string(i) + ". ";
    mixed.AddBits(BZ2Crafted::TStream::BlockOf(Compressed(text, 1), crc), crc);
    mixed.AddBlock(120, {{kBlockMark, 5}, {kBlockMark, 2}}, 3);
    Save(folder / "crafted-among-blocks", mixed.Bytes());

    std::string copies, pixel;
    for (int i = 0; i < 3000; ++i)
        copies += "abcdefgh";
    for (int i = 0; i < 60000; ++i)
        pixel += "\x0A\xC8\x1E\xFF";
    const std::string periodic = Compressed(copies, 1);
    Save(folder / "periodic", periodic);
    Save(folder / "periodic-pixel", Compressed(pixel, 1));
    std::string damaged = periodic;
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x08);
    Save(folder / "periodic-damaged", damaged);
    // The project's writer, on two threads: blocks of its own block writer.
    TMemoryStream written;
    {
        TBZ2Writer w(written, 1, 2);
        w.Write(copies.data(), int64_t(copies.size()));
        w.Write(pixel.data(), int64_t(pixel.size()));
        w.Finish();
    }
    Save(folder / "periodic-writer",
         std::string(reinterpret_cast<const char*>(written.Memory()), size_t(written.Size())));
}

std::string Bytes(TMemoryStream& m) {
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

// Where a tale file's compressed body begins: after its 77 bytes of head and the JPEG
// thumbnail whose length the head's last four bytes give.
size_t BodyStart(const std::string& bytes) {
    uint32_t jpeg = 0;
    for (int i = 3; i >= 0; --i)
        jpeg = jpeg << 8 | uint8_t(bytes[size_t(73 + i)]);
    return 77 + size_t(jpeg);
}

// The tale file's body, decompressed.
void DecodeBody(const std::string& bytes, TMemoryStream& body) {
    const size_t start = BodyStart(bytes);
    BZ2Decompress(reinterpret_cast<const uint8_t*>(bytes.data()) + start, bytes.size() - start,
                  body, MaxTaleBodySize);
}

// The tale file's body recompressed in blocks of 100 KB: the reader takes any block size, and
// the decoder's tables for one block are then a ninth of those of the writer's 900 KB, so that
// every input of a tale target is read in about a millisecond.
void SmallBlocks(const std::filesystem::path& file) {
    TMemoryStream m;
    m.LoadFromFile(file.string());
    const std::string bytes = Bytes(m);
    const size_t start = BodyStart(bytes);
    TMemoryStream body;
    DecodeBody(bytes, body);
    TMemoryStream out;
    out.WriteBuffer(bytes.data(), int64_t(start));
    BZ2Compress(static_cast<const uint8_t*>(body.Memory()), size_t(body.Size()), out, 1);
    out.SaveToFile(file.string());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    for (const char* d : {"bmp", "jpeg", "png"})
        std::filesystem::create_directories(root / d);

    TMemoryStream m;
    SaveBmp32ToStream(Picture(5, 3), m);
    Save(root / "bmp/bmp32.bmp", Bytes(m));
    m.Clear();
    SaveBmp24ToStream(Picture(3, 2), m);
    Save(root / "bmp/bmp24.bmp", Bytes(m));
    Save(root / "bmp/palette8.bmp", Bmp8(false));
    Save(root / "bmp/rle8.bmp", Bmp8(true));

    for (int q : {50, 99}) {
        m.Clear();
        SaveJpegToStream(Picture(17, 9), m, q);
        Save(root / ("jpeg/q" + std::to_string(q) + ".jpg"), Bytes(m));
    }

    TStringList lines;
    lines.Add("Author=Anna");
    lines.Add("Title=Cica");
    for (bool compressed : {false, true}) {
        m.Clear();
        SaveBitmap32ToPngStream(m, Picture(6, 4), &lines, compressed);
        Save(root / (compressed ? "png/rgba-ztxt.png" : "png/rgba-text.png"), Bytes(m));
    }
    const std::string plte = Chunk("PLTE", std::string("\xFF\0\0\0\xFF\0\0\0\xFF\x10\x20\x30", 12));
    Save(root / "png/palette8.png", Png(4, 3, 8, 3, Rows(3, 4), plte + Chunk("tRNS", "\x00\x80")));
    Save(root / "png/palette2.png", Png(4, 3, 2, 3, Rows(3, 1), plte + Chunk("tRNS", "\x00")));
    Save(root / "png/grey.png",
         Png(4, 3, 8, 0, Rows(3, 4), Chunk("tRNS", std::string("\0\x11", 2))));
    Save(root / "png/grey-alpha.png", Png(4, 3, 8, 4, Rows(3, 8), ""));
    Save(root / "png/rgb-trns.png",
         Png(4, 3, 8, 2, Rows(3, 12), Chunk("tRNS", std::string("\0\x11\0\x22\0\x33", 6))));
    Save(root / "png/rgba16.png", Png(2, 2, 16, 6, Rows(2, 16), ""));

    // Tales: an empty one, and one of two pages with a carried picture and sound.
    std::filesystem::create_directories(root / "tale");
    TempFolder = (root / "tale-work").string() + "/";
    ThumbWidth = 8;
    ThumbHeight = 6;
    {
        TxTale tale;
        tale.SaveToFile((root / "tale/empty.tale").string());
        ForceDirectories(TempFolder);
        SaveBmp32ToFile(Picture(5, 4), TempFolder + "cat.bmp");
        SaveBmp32ToFile(Picture(6, 3), TempFolder + "sea.bmp");
        Save(TempFolder + "meow.mp3", "ID3meow");
        TPageRec* p1 = tale.FPages->Get(0);
        p1->BackFile = "sea";
        p1->BackWord = "tenger";
        TFigure f;
        f.FId = 1;
        f.FFile = "cat";
        f.FSound = "meow";
        f.FScale = 1.5;
        f.FAngle = 30;
        f.FFlipH = true;
        f.SaveToStream(p1->Content);
        WriteTagStr(p1->Content, "!TEXT", "Egyszer");
        WriteTagStr(p1->Content, "!SND_", "11meow");
        p1->FigureFiles.Add("cat");
        p1->SoundNames.Add("meow");
        tale.FPages->Add(2)->BackFile = "sea";
        tale.SaveToFile((root / "tale/two-pages.tale").string());
        // Plain backgrounds, small ones: a body of many bzip2 blocks is fuzz_bzip2's, whose
        // inputs decode in a few milliseconds each.
        for (int i = 0; i < 3; ++i) {
            TBitmap32 plain(64, 48, Color32(uint8_t(40 * i), 90, 200));
            SaveBmp32ToFile(plain, TempFolder + "plain" + std::to_string(i) + ".bmp");
            tale.FPages->Add(3 + i)->BackFile = "plain" + std::to_string(i);
        }
        tale.SaveToFile((root / "tale/backgrounds.tale").string());
    }
    for (const char* name : {"empty", "two-pages", "backgrounds"})
        SmallBlocks(root / "tale" / (std::string(name) + ".tale"));

    // bzip2 streams of one block and of several small ones, so that every input decodes in a
    // few milliseconds: libbz2 fills its blocks, so the small blocks of separate streams are
    // joined into one stream.
    std::filesystem::create_directories(root / "bzip2");
    std::vector<std::string> blocks;
    uint32_t streamCrc = 0;
    // Blocks of a few hundred bytes, each of another size and so with another count of code
    // tables: the decoder's symbol loop takes most of an input's time, a millisecond for every
    // thousand or so bytes of a block.
    const size_t sizes[4] = {800, 400, 200, 100};
    for (int b = 0; b < 4; ++b) {
        std::string text;
        for (size_t i = 0; text.size() < sizes[b]; ++i)
            text += "page " + std::to_string((i + 17 * size_t(b)) % 977) + " of a tale; ";
        TMemoryStream packed;
        BZ2Compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), packed, 1);
        const std::string stream = Bytes(packed);
        if (b == 0) Save(root / "bzip2/one-block", stream);
        uint32_t crc = 0;
        blocks.push_back(BlockBits(stream, crc));
        streamCrc = ((streamCrc << 1) | (streamCrc >> 31)) ^ crc;
    }
    Save(root / "bzip2/blocks", JoinBlocks(blocks, streamCrc));
    CraftedAndPeriodic(root / "bzip2");

    // The same tales' bodies, decompressed.
    std::filesystem::create_directories(root / "talebody");
    for (const char* name : {"empty", "two-pages"}) {
        TMemoryStream file;
        file.LoadFromFile((root / "tale" / (std::string(name) + ".tale")).string());
        TMemoryStream body;
        DecodeBody(Bytes(file), body);
        Save(root / "talebody" / (std::string(name) + ".body"), Bytes(body));
    }

    // Self-running tales: a few program bytes, the two-page tale and the trailer.
    std::filesystem::create_directories(root / "taleexe");
    {
        const std::string program = "\x7f" "ELF program bytes";
        TMemoryStream m;
        m.LoadFromFile((root / "tale/two-pages.tale").string());
        const std::string taleFile = Bytes(m);
        std::string offset(4, '\0');
        offset[0] = char(program.size());
        Save(root / "taleexe/two-pages", program + taleFile + "VIMBRA_TALE" + offset);
        Save(root / "taleexe/old-magic", program + taleFile + "VIMBRA_MESE" + offset);
    }

    // Language files: the special keys, texts with placeholders, line breaks and "=", a key
    // given twice in two cases, code page 1250 letters; one with bare line feeds.
    std::filesystem::create_directories(root / "lang");
    Save(root / "lang/hun.lng", "# Magyar\r\nPROJECT=Mese\r\nLNG=HUN\r\nLANGUAGE=Magyar\r\n"
                                "FONT=Verdana,Tahoma\r\nCHARSET=238\r\n101=Hiba\r\n"
                                "550=A mese nem olvashat\xF3: %s\r\n753c=T\xF6" "bb mint %d oldal\r\n"
                                "300=Open|file\r\n301=a=b\r\n257a=x\r\n257A=y\r\n");
    Save(root / "lang/eng.lng", "LNG=ENG\nCHARSET=0\n105=OK\n549=Cannot start \"%s\": %s\n=no key\n"
                                "116d\n 102 = Warning \n");

    // Settings and catalogue files: sections by computer and user, placeholders, a key given
    // twice, quotes, a section without a closing bracket; one with bare line feeds.
    std::filesystem::create_directories(root / "ini");
    Save(root / "ini/settings.ini",
         "[GENERAL]\r\nLanguage=HUN\r\npathFigure=%PERSONAL%\\figures\r\npathTale=tale\r\n"
         "[PC1.*]\r\npathFigure=e:\\pics\r\n[*.anna]\r\npathFigure=\r\n[pc1.ANNA]\r\n"
         "pathFigure=%USER%-%COMPUTER%\r\nCanRecord=1\r\n[INSTALL]\r\nLANGUAGE=ENG\r\n");
    Save(root / "ini/catalogue.ini", "; topics\n[animals]\ncat=cica\ndog=\"kutya\"\nCat=again\n"
                                     "[ plants ]\n rose = r\xF3zsa \n[broken\nkey without value\n"
                                     "[animals]\nbird=mad\xE1r\n");
    return 0;
}
