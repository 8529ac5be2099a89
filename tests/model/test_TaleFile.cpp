#include "BZip2.h"
#include "BmpFile.h"
#include "Files.h"
#include "JpegFile.h"
#include "PictureFormats.h"
#include "pngImage32.h"
#include "SanitizerBuild.h"
#include "TaleFolderFixture.h"
#include "TestUtil.h"
#include "xTale.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <bzlib.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {
void WriteHeader(TStream& file) {
    uint8_t header[64] = {};
    std::memcpy(header, "VIMBRA TALE VERSION 1.x", 23);
    file.WriteBuffer(header, 64);
}

// A tale file of a header and the body, without a thumbnail field.
TMemoryStream TaleOfBody(const TMemoryStream& body) {
    TMemoryStream file;
    WriteHeader(file);
    BZ2Compress(body.Memory(), size_t(body.Size()), file, 9);
    file.SetPosition(0);
    return file;
}

// The fields of a tale file's body, listed by a reader that shares no code with ours.
std::string Walk(const std::string& file) {
    std::string out;
    const int rc = RunCommand("python3 " TEST_TOOLS_DIR "/walk_tale.py '" + file + "'", &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const TSearchRec& r : FindFiles(folder))
        names.push_back(r.Name);
    std::sort(names.begin(), names.end());
    return names;
}

// Files of this process grow no larger than Bytes while it lives, as on a full disk: a write
// past it fails with EFBIG.
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FSignal);
    }

  private:
    rlimit FOld{};
    void (*FSignal)(int) = nullptr;
};

// A value of /proc/self/status in bytes ("VmHWM", "VmRSS"), -1 when there is none.
int64_t StatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
    return -1;
}

// Starts a new peak of the resident memory; false when the system cannot, or when the address
// sanitizer keeps freed memory resident for its own checks.
bool ResetPeakMemory() {
    if (SanitizerBuild) return false;
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return clear.good() && StatusBytes("VmHWM") >= 0;
}

mode_t ModeOf(const std::string& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

class TaleFile : public TaleFolderTest {
  protected:
    void Picture(const std::string& name, int w, int h, TColor32 c) {
        SaveBmp32ToFile(TBitmap32(w, h, c), TempFolder + name + ".bmp");
    }
    static void AddFigureRecord(TPageRec& page, int id, const std::string& file,
                                const std::string& sound) {
        TFigure f;
        f.FId = id;
        f.FFile = file;
        f.FSound = sound;
        f.FSoundFlags = sfLoop;
        f.FX = 100 + id;
        f.FY = 50;
        f.FScale = 1.5;
        f.FAngle = 30;
        f.FFlipH = id % 2 == 1;
        f.SaveToStream(page.Content);
        if (page.FigureFiles.IndexOf(file) < 0) page.FigureFiles.Add(file);
        if (!sound.empty() && page.SoundNames.IndexOf(sound) < 0) page.SoundNames.Add(sound);
    }
    // Three pages sharing a background, a figure and a sound.
    void MakeTale() {
        Picture("sea", 640, 480, 0xFF2040C0);
        Picture("forest", 640, 480, 0xFF20A040);
        Picture("cat", 30, 20, 0x80FF8000);
        Picture("dog", 25, 40, 0xFF804020);
        WriteFileBytes(TempFolder + "meow.mp3", "ID3meow");
        WriteFileBytes(TempFolder + "page2.mp3", "ID3page");
        TxPages& pages = *tale->FPages;
        TPageRec* p1 = pages.Get(0);
        p1->BackFile = "sea";
        p1->BackWord = "tenger";
        AddFigureRecord(*p1, 1, "cat", "meow");
        AddFigureRecord(*p1, 2, "dog", "");
        WriteTagStr(p1->Content, "!TEXT", "Egyszer volt");
        TPageRec* p2 = pages.Add(2);
        p2->BackFile = "SEA"; // the same picture, named in other case
        p2->SoundName = "page2";
        p2->SoundFlags = sfAutoPlay | sfChgPage;
        AddFigureRecord(*p2, 3, "cat", "meow");
        WriteTagStr(p2->Content, "!SND_", "11page2");
        TPageRec* p3 = pages.Add(3);
        p3->BackFile = "forest";
        p3->PageThumb.Clear(0xFF123456);
        MaxFigureId = 3;
    }
};
} // namespace

TEST_F(TaleFile, NewTaleIsWrittenByteForByte) {
    const std::string file = dir / "empty.tale";
    tale->SaveToFile(file);
    EXPECT_EQ(tale->FFileName, file);
    const std::string bytes = ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 77u);
    const std::string header = std::string("VIMBRA TALE VERSION 1.x") + std::string(9, ' ') +
                               "Ostrenda Ltd." + std::string(19, '\0');
    EXPECT_EQ(bytes.substr(0, 64), header);
    EXPECT_EQ(std::memcmp(tale->FHeader, header.data(), 64), 0);
    EXPECT_EQ(bytes.substr(64, 9), std::string("THUMB\x04\0\0\0", 9));
    int32_t n;
    std::memcpy(&n, bytes.data() + 73, 4);
    TMemoryStream jpeg = StreamOf(bytes.substr(77, size_t(n)));
    TBitmap32 thumb;
    LoadJpegFromStream(jpeg, thumb);
    EXPECT_EQ(thumb.Width(), 128);
    EXPECT_EQ(thumb.Height(), 96);
    EXPECT_EQ(Walk(file), "BZh9\n!IDS  1 0\n!PAGE 1\n!DIA  59x42x32\n!CONT 0 \n");
}

TEST_F(TaleFile, RoundTripCarriesEveryPictureAndSoundOnce) {
    MakeTale();
    const std::string file = dir / "three.tale";
    tale->SaveToFile(file);
    const std::string walk = Walk(file);
    std::string pagesPart = "BZh9\n";
    for (auto& p : tale->FPages->FList) {
        const QByteArray content(reinterpret_cast<const char*>(p->Content.Memory()),
                                 qsizetype(p->Content.Size()));
        pagesPart += "!IDS  3 3\n!PAGE " + std::to_string(p->Id) + "\n!DIA  59x42x32\n!BACK '" +
                     p->BackFile + "'\n!BKNM '" + (p->BackWord.empty() ? "\\x00" : p->BackWord) +
                     "'\n!CONT " + std::to_string(content.size()) + " " +
                     content.toHex().toStdString() + "\n";
    }
    EXPECT_EQ(walk.substr(0, walk.find("!FIG ")), pagesPart);
    const std::string carried = walk.substr(walk.find("!FIG "));
    EXPECT_EQ(carried, "!FIG  'sea' 640x480x32\n!FIG  'cat' 30x20x32\n!FIG  'dog' 25x40x32\n"
                       "!FIG  'forest' 640x480x32\n!SND  'meow' 4944336d656f77\n"
                       "!SND  'page2' 49443370616765\n");

    // What the pages were, to compare after reading.
    std::vector<std::string> contents, backs;
    for (auto& p : tale->FPages->FList) {
        contents.push_back(StreamText(p->Content));
        // A stored empty text reads back as one zero character.
        const std::string word = p->BackWord.empty() ? std::string(1, '\0') : p->BackWord;
        backs.push_back(p->BackFile + "|" + word);
    }
    const std::string catBmp = ReadFileBytes(TempFolder + "cat.bmp");

    TxTale& other = *tale;
    ASSERT_TRUE(other.LoadFromFile(file));
    EXPECT_EQ(other.FFileName, file);
    ASSERT_EQ(other.PageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        TPageRec* p = other.FPages->Get(i);
        EXPECT_EQ(p->Id, i + 1);
        EXPECT_EQ(StreamText(p->Content), contents[size_t(i)]);
        EXPECT_EQ(p->BackFile + "|" + p->BackWord, backs[size_t(i)]);
    }
    EXPECT_EQ(other.FPages->Get(2)->PageThumb.Pixel(3, 3), 0xFF123456u);
    EXPECT_EQ(other.FPage, other.FPages->Get(2)); // the last page read is current
    EXPECT_EQ(MaxPageId, 3);
    EXPECT_EQ(MaxFigureId, 3);
    EXPECT_EQ(ReadFileBytes(TempFolder + "cat.bmp"), catBmp);
    EXPECT_EQ(ReadFileBytes(TempFolder + "meow.mp3"), "ID3meow");
    ASSERT_NE(FigLibrary.Find("cat"), nullptr);
    EXPECT_EQ(FigLibrary.Find("cat")->Bitmap.Pixel(0, 0), 0x80FF8000u); // alpha kept

    // The figure records read back from the page content.
    TPageRec* p1 = other.FPages->Get(0);
    p1->Content.SetPosition(0);
    ASSERT_EQ(ReadTag(p1->Content), "!PICT");
    TFigure f;
    f.LoadFromStream(p1->Content);
    EXPECT_EQ(f.FFile, "cat");
    EXPECT_EQ(f.FSound, "meow");
    EXPECT_EQ(f.FSoundFlags, sfLoop);
    EXPECT_DOUBLE_EQ(f.FScale, 1.5);
    EXPECT_DOUBLE_EQ(f.FAngle, 30);
    EXPECT_TRUE(f.FFlipH);
    EXPECT_EQ(f.FBitmap, &FigLibrary.Find("cat")->Bitmap);
}

// The saved file is the header, the thumbnail and a bzip2 body that libbz2 decodes to the pages
// and then every carried file's bytes. A noisy picture makes the body span several compression
// blocks.
TEST_F(TaleFile, SavedFileIsTheBodyCompressed) {
    MakeTale();
    TBitmap32 noise(900, 700);
    uint32_t seed = 12345;
    for (int y = 0; y < noise.Height(); ++y)
        for (int x = 0; x < noise.Width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            // Runs of equal bytes now and then, as flat areas make them.
            noise.SetPixel(x, y, (x / 16) % 5 == 0 ? 0xFF808080u : (seed >> 8) | 0xFF000000u);
        }
    SaveBmp32ToFile(noise, TempFolder + "noise.bmp");
    tale->FPages->Get(2)->BackFile = "noise";
    const std::string file = dir / "golden.tale";
    tale->SaveToFile(file);
    const std::string bytes = ReadFileBytes(file);

    TMemoryStream body;
    for (auto& p : tale->FPages->FList) {
        WriteTag(body, "!IDS ");
        WriteInt(body, MaxPageId);
        WriteInt(body, MaxFigureId);
        WriteTagInt(body, "!PAGE", p->Id);
        TMemoryStream bmp;
        SaveBmp32ToStream(p->PageThumb, bmp);
        WriteTagInt(body, "!DIA ", int32_t(bmp.Size()));
        body.WriteBuffer(bmp.Memory(), bmp.Size());
        WriteTagStr(body, "!BACK", p->BackFile);
        WriteTagStr(body, "!BKNM", p->BackWord);
        WriteTagInt(body, "!CONT", int32_t(p->Content.Size()));
        body.WriteBuffer(p->Content.Memory(), p->Content.Size());
    }
    const std::pair<const char*, const char*> carried[] = {
        {"!FIG ", "sea.bmp"},   {"!FIG ", "cat.bmp"},  {"!FIG ", "dog.bmp"},
        {"!FIG ", "noise.bmp"}, {"!SND ", "meow.mp3"}, {"!SND ", "page2.mp3"}};
    for (const auto& [tag, name] : carried) {
        const std::string data = ReadFileBytes(TempFolder + name);
        WriteTagStr(body, tag, std::string(name).substr(0, std::strlen(name) - 4));
        WriteInt(body, int32_t(data.size()));
        body.WriteBuffer(data.data(), int64_t(data.size()));
    }
    ASSERT_GT(body.Size(), 2 * 900000); // several blocks
    const std::string want(reinterpret_cast<const char*>(body.Memory()), size_t(body.Size()));
    // What libbz2 makes of the body that starts at Start of Text, or "(not decoded)".
    const auto decoded = [&](const std::string& text, size_t start) {
        std::string out(want.size() + 1, '\0');
        unsigned size = unsigned(out.size());
        std::string packed = text.substr(start);
        if (BZ2_bzBuffToBuffDecompress(out.data(), &size, packed.data(), unsigned(packed.size()), 0,
                                       0) != BZ_OK)
            return std::string("(not decoded)");
        out.resize(size);
        return out;
    };

    TMemoryStream stream;
    tale->SaveToStream(stream);
    const std::string streamed = StreamText(stream);
    EXPECT_EQ(streamed, bytes); // the file and the stream are written alike
    ASSERT_GT(bytes.size(), 77u);
    int32_t n;
    std::memcpy(&n, bytes.data() + 73, 4);
    const size_t start = 77 + size_t(n);
    ASSERT_LE(start, bytes.size());
    EXPECT_TRUE(decoded(bytes, start) == want);

    // Read back (its blocks decoded apart), the file gives the body again: the carried files as
    // they were, and a body that saves to the same bytes.
    std::vector<std::string> files;
    for (const auto& [tag, name] : carried) files.push_back(ReadFileBytes(TempFolder + name));
    ASSERT_TRUE(tale->LoadFromFile(file));
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(ReadFileBytes(TempFolder + carried[i].second) == files[i]) << carried[i].second;
    TMemoryStream again;
    tale->SaveToStream(again);
    const std::string resaved = StreamText(again);
    ASSERT_GT(resaved.size(), 77u);
    std::memcpy(&n, resaved.data() + 73, 4);
    EXPECT_TRUE(resaved.compare(77 + size_t(n), std::string::npos, bytes, start) == 0);
}

TEST_F(TaleFile, SavingNeverDestroysTheTaleThatWasThere) {
    MakeTale();
    const std::string file = dir / "keep.tale";
    tale->SaveToFile(file);
    const std::string before = ReadFileBytes(file);
    const auto names = FolderNames(dir.Path());
    {
        TFileSizeLimit limit(100); // the disk takes no more than the header
        EXPECT_THROW(tale->SaveToFile(file), EFCreateError);
    }
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_EQ(FolderNames(dir.Path()), names);
    EXPECT_THROW(tale->SaveToFile(dir / "no-such-folder/x.tale"), EStreamError);
}

static uint32_t ReadLE32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST_F(TaleFile, HeaderRules) {
    TMemoryStream good;
    tale->SaveToStream(good);
    const std::string bytes = StreamText(good);
    const struct {
        const char* first32;
        int result;
        char pad = ' ';
    } cases[] = {
        {"vimbra tale version 1.x", 0},
        {"VIMBRA MESE VERSION 1.0", 0},
        {"VIMBRA TALE VERSION 0.9", 0},
        {"VIMBRA TALE VERSION 2.0", -2},
        {"VIMBRA TALE VERSION 10.0", -2},
        {"SOMETHING ELSE VERSION 1.0", -1},
        {"VIMBRA TALE 1.0", -1},
        {"VIMBRA MESE", -2}, // no version: "MESE" is read as one
        // No blank after the version: the version text is empty.
        {"VIMBRA TALE VERSION 2.0", 0, '\0'},
        {"VIMBRA TALE VERSION 2.0.0.0.0.0", 0},
    };
    for (auto c : cases) {
        std::string patched = bytes;
        std::string head(c.first32);
        head.resize(32, c.pad);
        patched.replace(0, 32, head);
        TMemoryStream m = StreamOf(patched);
        EXPECT_EQ(tale->LoadFromStream(m), c.result) << c.first32;
    }
    TMemoryStream tiny = StreamOf("VIMBRA TALE");
    EXPECT_EQ(tale->LoadFromStream(tiny), -1);
    // A header with nothing or only the thumbnail after it is a damaged tale, never an empty one.
    const size_t thumbEnd = 64 + 5 + 4 + size_t(ReadLE32(bytes, 64 + 5));
    for (const size_t cut : {size_t(64), size_t(66), thumbEnd}) {
        TMemoryStream m = StreamOf(bytes.substr(0, cut));
        EXPECT_THROW(tale->LoadFromStream(m), EStreamError) << cut;
    }
    EXPECT_FALSE(tale->LoadFromFile(dir / "missing.tale"));
}

TEST_F(TaleFile, BodyWithoutThumbnailAndWithEmptyCounts) {
    tale->FThumbnail.Clear(0xFF00FF00);
    TMemoryStream body;
    WriteTag(body, "!BACK"); // before any page: skipped
    WriteStr(body, "x");
    WriteTagInt(body, "!CONT", 3);
    body.WriteBuffer("abc", 3);
    WriteTagInt(body, "!PAGE", 4);
    WriteTagInt(body, "!DIA ", 0);
    WriteTagStr(body, "!FIG ", "empty");
    WriteInt(body, 0);
    WriteTagStr(body, "!SND ", "quiet");
    WriteInt(body, 0);
    WriteTag(body, "?????"); // unknown: skipped as five bytes
    // Unknown tags for less than a megabyte are skipped too, before a record and at the end.
    const std::string unknown(900000, 'x');
    body.WriteBuffer(unknown.data(), int64_t(unknown.size()));
    WriteTagInt(body, "!CONT", 0);
    body.WriteBuffer(unknown.data(), int64_t(unknown.size()));
    TMemoryStream file = TaleOfBody(body);
    ASSERT_EQ(tale->LoadFromStream(file), 0);
    EXPECT_EQ(tale->FThumbnail.Pixel(5, 5), 0xFF00FF00u); // kept its picture
    ASSERT_EQ(tale->PageCount(), 1);
    EXPECT_EQ(tale->FPages->Get(0)->Id, 4);
    EXPECT_EQ(tale->FPages->Get(0)->BackFile, "");
    EXPECT_EQ(tale->FPages->Get(0)->Content.Size(), 0);
    EXPECT_FALSE(FileExists(TempFolder + "empty.bmp"));
    EXPECT_FALSE(FileExists(TempFolder + "quiet.mp3"));
    EXPECT_TRUE(FigLibrary.FList.empty());
    EXPECT_EQ(MaxPageId, 4);
}

TEST_F(TaleFile, NamesThatAreNotPlainFileNamesAreSkipped) {
    TMemoryStream body;
    WriteTagInt(body, "!PAGE", 1);
    TMemoryStream bmp;
    SaveBmp32ToStream(TBitmap32(2, 2, 0xFFFFFFFF), bmp);
    for (const char* name : {"../escape", "/tmp/abs", "sub/x", "..", "twice", "twice"}) {
        WriteTagStr(body, "!FIG ", name);
        WriteInt(body, int32_t(bmp.Size()));
        body.WriteBuffer(bmp.Memory(), bmp.Size());
        WriteTagStr(body, "!SND ", name);
        WriteInt(body, 3);
        body.WriteBuffer("ID3", 3);
    }
    TMemoryStream file = TaleOfBody(body);
    ASSERT_EQ(tale->LoadFromStream(file), 0);
    EXPECT_FALSE(FileExists(dir / "escape.bmp"));
    EXPECT_FALSE(FileExists(dir / "escape.mp3"));
    EXPECT_FALSE(FileExists("/tmp/abs.bmp"));
    EXPECT_EQ(FigLibrary.FList.size(), 1u); // "twice" once: the first picture stays
    EXPECT_TRUE(FileExists(TempFolder + "twice.bmp"));

    // Writing carries only plain names as well.
    TPageRec* p = tale->FPages->Get(0);
    p->BackFile = "../escape";
    p->SoundName = "/etc/passwd";
    TStringList images, sounds;
    tale->CollectFiles(images, sounds);
    EXPECT_EQ(images.Count() + sounds.Count(), 0);
}

// A carried picture in the work folder's 32-bit form lands there as carried, byte for byte;
// one of another form is written in that form.
TEST_F(TaleFile, CarriedPicturesReachTheWorkFolderInItsForm) {
    TBitmap32 picture(3, 2);
    for (int i = 0; i < 6; ++i)
        picture.SetPixel(i % 3, i / 3, Color32(uint8_t(40 * i), 7, 9, uint8_t(30 + 40 * i)));
    TMemoryStream cached, other;
    SaveBmp32ToStream(picture, cached);
    cached.Memory()[38] = 0x13; // a resolution of its own, which the decoder does not need
    TBitmap32 opaque = picture;
    for (int i = 0; i < 6; ++i)
        opaque.SetPixel(i % 3, i / 3, picture.Pixel(i % 3, i / 3) | 0xFF000000);
    SaveBmp24ToStream(opaque, other);
    TMemoryStream want;
    SaveBmp32ToStream(opaque, want);
    struct Case {
        const char* name;
        const TMemoryStream& carried;
        const TMemoryStream& written;
    };
    const Case cases[] = {{"same", cached, cached}, {"other", other, want}};
    TMemoryStream body;
    WriteTagInt(body, "!PAGE", 1);
    for (const Case& c : cases) {
        WriteTagStr(body, "!FIG ", c.name);
        WriteInt(body, int32_t(c.carried.Size()));
        body.WriteBuffer(c.carried.Memory(), c.carried.Size());
    }
    TMemoryStream file = TaleOfBody(body);
    ASSERT_EQ(tale->LoadFromStream(file), 0);
    for (const Case& c : cases) {
        TMemoryStream got;
        got.LoadFromFile(TempFolder + c.name + ".bmp");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.Memory()), size_t(got.Size())),
                  std::string(reinterpret_cast<const char*>(c.written.Memory()),
                              size_t(c.written.Size())))
            << c.name;
        ASSERT_NE(FigLibrary.Find(c.name), nullptr) << c.name;
    }
    EXPECT_EQ(FigLibrary.Find("same")->Bitmap.Pixel(2, 1), picture.Pixel(2, 1));
}

TEST_F(TaleFile, AttachedTaleLeavesOffItsTrailer) {
    MakeTale();
    TMemoryStream whole;
    tale->SaveToStream(whole);
    whole.Seek(0, soEnd);
    whole.WriteBuffer("VIMBRA_TALE\0\0\0\0", 15);
    whole.SetPosition(0);
    AttachedTale = &whole;
    TxTale& t = *tale;
    ASSERT_EQ(t.LoadFromStream(whole), 0);
    EXPECT_EQ(t.PageCount(), 3);
    AttachedTale = nullptr;
    TMemoryStream plain;
    tale->SaveToStream(plain);
    plain.SetPosition(0);
    TMemoryStream elsewhere;
    AttachedTale = &elsewhere; // another stream is attached: this one is read to its end
    EXPECT_EQ(t.LoadFromStream(plain), 0);
    EXPECT_EQ(t.PageCount(), 3);
}

TEST_F(TaleFile, DamagedFilesFailCleanly) {
    MakeTale();
    TMemoryStream good;
    tale->SaveToStream(good);
    const std::string bytes = StreamText(good);
    int failures = 0;
    // Cut short anywhere.
    for (size_t len = 0; len < bytes.size(); len += 1 + len / 7) {
        TMemoryStream m = StreamOf(bytes.substr(0, len));
        TxTale& t = *tale;
        try {
            // Without its body a file is either no tale or a tale without pages.
            const int r = t.LoadFromStream(m);
            EXPECT_TRUE(r == -1 || (r == 0 && t.PageCount() == 0)) << len;
        } catch (const std::exception&) {
            ++failures;
        }
    }
    EXPECT_GT(failures, 0);
    // Damaged body bytes.
    for (size_t at = 200; at < bytes.size(); at += bytes.size() / 13) {
        std::string broken = bytes;
        broken[at] = char(broken[at] ^ 0x5A);
        TMemoryStream m = StreamOf(broken);
        try {
            tale->LoadFromStream(m);
        } catch (const std::exception&) {
        }
    }
}

TEST_F(TaleFile, LyingLengthsInTheBodyRaise) {
    const auto load = [&](const TMemoryStream& body) {
        TMemoryStream file = TaleOfBody(body);
        return tale->LoadFromStream(file);
    };
    TMemoryStream huge;
    WriteTagInt(huge, "!PAGE", 1);
    WriteTagInt(huge, "!CONT", 0x7FFFFFFF);
    EXPECT_THROW(load(huge), EStreamError);
    TMemoryStream negative;
    WriteTagInt(negative, "!PAGE", 1);
    WriteTagInt(negative, "!DIA ", -5);
    EXPECT_EQ(load(negative), 0);
    TMemoryStream badInt;
    WriteTag(badInt, "!PAGE");
    WriteStr(badInt, "abc");
    EXPECT_THROW(load(badInt), EStreamError);
    TMemoryStream badPicture;
    WriteTagInt(badPicture, "!PAGE", 1);
    WriteTagInt(badPicture, "!DIA ", 10);
    badPicture.WriteBuffer("BMxxxxxxxx", 10);
    EXPECT_THROW(load(badPicture), std::exception);

    TMemoryStream thumb; // a thumbnail field whose size runs past the end
    WriteHeader(thumb);
    WriteTagInt(thumb, "THUMB", 0x10000000);
    thumb.SetPosition(0);
    EXPECT_THROW(tale->LoadFromStream(thumb), EStreamError);
}

TEST_F(TaleFile, CarriedFilesAreNeverWrittenThroughALink) {
    MakeTale();
    const std::string file = dir / "links.tale";
    tale->SaveToFile(file);
    TTempDir elsewhere;
    WriteFileBytes(elsewhere / "victim", "keep");
    // Links planted in the work folder where the tale's pictures and sounds go.
    ASSERT_TRUE(tale->LoadFromFile(file));
    for (const char* name : {"cat.bmp", "cat.bmp.part", "meow.mp3"}) {
        DeleteFile(TempFolder + name);
        ASSERT_EQ(RunCommand("ln -s '" + elsewhere / "victim' '" + TempFolder + name + "'"), 0);
    }
    ASSERT_TRUE(
        tale->LoadFromStream(*std::make_unique<TMemoryStream>(StreamOf(ReadFileBytes(file)))) == 0);
    EXPECT_EQ(ReadFileBytes(elsewhere / "victim"), "keep");
    EXPECT_EQ(ReadFileBytes(TempFolder + "meow.mp3"), "ID3meow");
    TBitmap32 cat;
    LoadBmpFromFile(TempFolder + "cat.bmp", cat);
    EXPECT_EQ(cat.Pixel(0, 0), 0x80FF8000u);
}

TEST_F(TaleFile, OneFigureLibraryForTheProgramsLife) {
    MakeTale();
    const std::string file = dir / "one.tale";
    tale->SaveToFile(file);
    // A second tale beside the first would take the library from under its figures.
    EXPECT_THROW({ TxTale second; }, std::logic_error);
    ASSERT_TRUE(tale->LoadFromFile(file));
    ASSERT_NE(FigLibrary.Find("cat"), nullptr);
    TFigure f;
    f.FFile = "dog";
    EXPECT_TRUE(f.LoadBitmap());
    EXPECT_EQ(f.FBitmap->Width(), 25);
}

TEST_F(TaleFile, PreviewShowsTheThumbnail) {
    tale->FThumbnail.Clear(0xFFFF0000);
    const std::string file = dir / "red.tale";
    tale->SaveToFile(file);
    TTalePreview preview;
    preview.LoadFromFile(file);
    EXPECT_EQ(preview.Width(), 128);
    EXPECT_EQ(preview.Height(), 96);
    EXPECT_GT(RedOf(preview.Pixel(64, 48)), 240);
    TBitmap32 viaRegistry;
    LoadPictureFromFile(file, viaRegistry);
    EXPECT_EQ(viaRegistry, static_cast<TBitmap32&>(preview));
    WriteFileBytes(dir / "plain.tale", std::string(100, 'x'));
    preview.LoadFromFile(dir / "plain.tale");
    EXPECT_TRUE(preview.Empty());
}

// Small hostile files: 100,000 pages of 13 bytes each, and 16 run-length page thumbnails of
// 4096 x 4096. Each is stopped by its bound's own error while the memory stays small.
TEST_F(TaleFile, SmallFilesOfManyPagesOrHugeThumbnailsStopAtTheirBounds) {
    TMemoryStream pages;
    for (int i = 1; i <= 100000; ++i)
        WriteTagInt(pages, "!PAGE", 1);
    // An 8-bit run-length BMP of one colour: every row runs of 255 and the rest.
    const int side = 4096;
    std::string rows;
    for (int y = 0; y < side; ++y) {
        for (int left = side; left > 0; left -= 255)
            rows += {char(std::min(left, 255)), '\1'};
        rows += y + 1 < side ? std::string("\0\0", 2) : std::string("\0\1", 2);
    }
    TMemoryStream bmp;
    const auto put = [&bmp](uint32_t v, int n) { bmp.WriteBuffer(&v, n); };
    bmp.WriteBuffer("BM", 2);
    put(uint32_t(14 + 40 + 8 + rows.size()), 4);
    put(0, 4);
    put(14 + 40 + 8, 4);
    for (uint32_t v : {40u, uint32_t(side), uint32_t(side)})
        put(v, 4);
    put(1, 2);
    put(8, 2);
    for (uint32_t v : {1u, uint32_t(rows.size()), 0u, 0u, 2u, 0u, 0u, 0x123456u})
        put(v, 4);
    bmp.WriteBuffer(rows.data(), int64_t(rows.size()));
    TMemoryStream thumbs;
    for (int i = 1; i <= 16; ++i) {
        WriteTagInt(thumbs, "!PAGE", i);
        WriteTagInt(thumbs, "!DIA ", int32_t(bmp.Size()));
        thumbs.WriteBuffer(bmp.Memory(), bmp.Size());
    }
    const struct {
        const char* name;
        const TMemoryStream& body;
        const char* error;
        int read; // the pages read when the bound stops the reader
    } cases[] = {{"pages", pages, "more than 10000 pages", MaxTalePages},
                 {"thumbnails", thumbs, "pictures and page thumbnails", 8}};
    for (const auto& c : cases) {
        TMemoryStream file = TaleOfBody(c.body);
        EXPECT_LT(file.Size(), 16384) << c.name;
        const bool measured = ResetPeakMemory();
        const int64_t base = StatusBytes("VmRSS");
        try {
            tale->LoadFromStream(file);
            ADD_FAILURE() << c.name << " was read";
        } catch (const ETaleBoundError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(tale->PageCount(), c.read) << c.name;
        if (measured) {
            EXPECT_LT(StatusBytes("VmHWM") - base, int64_t(256) << 20) << c.name;
        }
    }
    // One such thumbnail read: its page keeps only the part of its own that the page strip
    // shows.
    thumbs.SetSize(13 + 13 + bmp.Size());
    TMemoryStream file = TaleOfBody(thumbs);
    ASSERT_EQ(tale->LoadFromStream(file), 0);
    ASSERT_EQ(tale->PageCount(), 1);
    EXPECT_EQ(tale->FPages->Get(0)->PageThumb.Width(), ThumbWidth);
    EXPECT_EQ(tale->FPages->Get(0)->PageThumb.Height(), ThumbHeight);
    EXPECT_EQ(tale->FPages->Get(0)->PageThumb.Pixel(0, 0), 0xFF123456u);
}

// The most pages a tale may have are saved and read back; one more the editor does not add,
// the writer does not write and the reader does not read.
TEST_F(TaleFile, TheMostPagesATaleMayHaveAreSavedAndReadBack) {
    for (int id = 2; id <= MaxTalePages; ++id)
        tale->FPages->Add(id);
    EXPECT_FALSE(tale->CanAddPage());
    tale->FPages->Get(MaxTalePages - 1)->PageThumb.Clear(0xFF123456);
    const std::string file = dir / "pages.tale";
    tale->SaveToFile(file);
    ASSERT_TRUE(tale->LoadFromFile(file));
    ASSERT_EQ(tale->PageCount(), MaxTalePages);
    EXPECT_EQ(tale->FPages->Get(MaxTalePages - 1)->PageThumb.Pixel(1, 1), 0xFF123456u);

    tale->FPages->Add(MaxTalePages + 1);
    EXPECT_THROW(tale->SaveToFile(dir / "more.tale"), ETaleBoundError);
    EXPECT_FALSE(FileExists(dir / "more.tale"));
    TMemoryStream body;
    for (int i = 1; i <= MaxTalePages + 1; ++i)
        WriteTagInt(body, "!PAGE", i);
    TMemoryStream more = TaleOfBody(body);
    EXPECT_THROW(tale->LoadFromStream(more), ETaleBoundError);
}

// A saved tale keeps the mode of the tale it replaces, and its group where the user may set it;
// one without write permission is refused and stays as it was. Both ways of writing: through a
// file without a name and through one of a unique name.
TEST_F(TaleFile, SavingKeepsTheModeAndGroupAndRefusesAReadOnlyTale) {
    gid_t other = 4242; // the administrator sets any group; a user one of its own
    if (geteuid() != 0) {
        std::vector<gid_t> groups(size_t(std::max(0, getgroups(0, nullptr))));
        groups.resize(size_t(std::max(0, getgroups(int(groups.size()), groups.data()))));
        other = getegid();
        for (gid_t g : groups)
            if (g != getegid()) other = g;
    }
    const mode_t mask = umask(022);
    for (const bool unnamed : {true, false}) {
        TReplaceFileStream::UseUnnamedFiles = unnamed;
        const std::string file = dir / (unnamed ? "unnamed.tale" : "named.tale");
        tale->SaveToFile(file);
        EXPECT_EQ(ModeOf(file), 0644u) << unnamed;
        for (const mode_t mode : {0600u, 0640u, 0606u}) {
            ASSERT_EQ(chmod(file.c_str(), mode), 0);
            tale->SaveToFile(file);
            EXPECT_EQ(ModeOf(file), mode) << unnamed;
        }
        ASSERT_EQ(chown(file.c_str(), uid_t(-1), other), 0);
        tale->SaveToFile(file);
        struct stat st {};
        stat(file.c_str(), &st);
        EXPECT_EQ(st.st_gid, other) << unnamed;

        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
        const std::string before = ReadFileBytes(file);
        const auto names = FolderNames(dir.Path());
        tale->FThumbnail.Clear(0xFF00FF00);
        try {
            tale->SaveToFile(file);
            ADD_FAILURE() << "a read-only tale was replaced";
        } catch (const EFCreateError& e) {
            EXPECT_STREQ(e.what(), TReplaceFileStream::ReadOnlyText);
        }
        EXPECT_EQ(ReadFileBytes(file), before);
        EXPECT_EQ(ModeOf(file), 0444u);
        EXPECT_EQ(FolderNames(dir.Path()), names);
    }
    TReplaceFileStream::UseUnnamedFiles = true;
    umask(mask);
}

// A save goes through a temporary file of its own in the tale's folder: a file of the user's
// beside the tale is never touched, a name of 253 bytes is saved, and a failed save leaves
// nothing of its own, with the system's reason.
TEST_F(TaleFile, SavingGoesThroughAUniqueTemporaryFileRemovedOnFailure) {
    MakeTale();
    for (const bool unnamed : {true, false}) {
        TReplaceFileStream::UseUnnamedFiles = unnamed;
        const std::string folder = dir / (unnamed ? "unnamed/" : "named/");
        ForceDirectories(folder);
        const std::string file = folder + std::string(248, 't') + ".tale";
        WriteFileBytes(folder + "mine.tale.part", "mine");
        tale->SaveToFile(file);
        EXPECT_EQ(tale->FFileName, file);
        const std::string saved = ReadFileBytes(file);
        tale->SaveToFile(folder + "mine.tale");
        const auto names = FolderNames(folder);
        EXPECT_EQ(names.size(), 3u) << unnamed;
        {
            TFileSizeLimit limit(1000);
            try {
                tale->SaveToFile(file);
                ADD_FAILURE() << "saved past the disk's end";
            } catch (const EFCreateError& e) {
                EXPECT_STREQ(e.what(), std::strerror(EFBIG));
            }
        }
        EXPECT_EQ(FolderNames(folder), names) << unnamed;
        EXPECT_EQ(ReadFileBytes(file), saved);
        EXPECT_EQ(ReadFileBytes(folder + "mine.tale.part"), "mine");
        ASSERT_TRUE(tale->LoadFromFile(file));
        EXPECT_EQ(tale->PageCount(), 3);
    }
    TReplaceFileStream::UseUnnamedFiles = true;
}

// Where the file system has files without a name, a save in progress has no name in the
// folder: a program killed while saving leaves nothing behind.
TEST_F(TaleFile, ASaveInProgressHasNoNameInTheFolder) {
    struct statfs fs {};
    ASSERT_EQ(statfs(dir.Path().c_str(), &fs), 0);
    constexpr long Ext4 = 0xEF53, Tmpfs = 0x01021994, Xfs = 0x58465342, Btrfs = 0x9123683E;
    if (fs.f_type != Ext4 && fs.f_type != Tmpfs && fs.f_type != Xfs && fs.f_type != Btrfs)
        GTEST_SKIP() << "a file system without files that have no name";
    const auto names = FolderNames(dir.Path());
    {
        TReplaceFileStream f(dir / "new.tale");
        f.WriteBuffer("VIMBRA", 6);
        EXPECT_EQ(FolderNames(dir.Path()), names);
    }
    EXPECT_EQ(FolderNames(dir.Path()), names);
    TReplaceFileStream f(dir / "new.tale");
    f.WriteBuffer("VIMBRA", 6);
    f.Commit();
    EXPECT_EQ(ReadFileBytes(dir / "new.tale"), "VIMBRA");
}

// The body is read while its later blocks are still being decompressed. Whatever the reading
// met, a body that does not decompress fails with the decompression's own error and leaves the
// tale and the work folder as a load that read nothing; a sound body that the reading refuses
// fails with the reading's error.
TEST_F(TaleFile, ABodyReadWhileItDecompressesFailsWithTheDecompressionsErrorFirst) {
    const std::string bmp = [] {
        TMemoryStream m;
        SaveBmp32ToStream(TBitmap32(30, 20, 0xFF804020), m);
        return StreamText(m);
    }();
    // A page, a carried picture and sound, then (when Refused) a picture the reader cannot
    // decode, then 6 MB that do not compress (seven blocks), skipped as a picture without a
    // plain name.
    const auto body = [&](bool refused) {
        TMemoryStream b;
        WriteTagInt(b, "!PAGE", 1);
        WriteTagStr(b, "!FIG ", "cat");
        WriteInt(b, int32_t(bmp.size()));
        b.WriteBuffer(bmp.data(), int64_t(bmp.size()));
        WriteTagStr(b, "!SND ", "meow");
        WriteInt(b, 7);
        b.WriteBuffer("ID3meow", 7);
        if (refused) {
            std::string unknown = bmp;
            unknown[14] = char(200); // a header of no known size
            WriteTagStr(b, "!FIG ", "dog");
            WriteInt(b, int32_t(unknown.size()));
            b.WriteBuffer(unknown.data(), int64_t(unknown.size()));
        }
        std::string noise(6 << 20, '\0');
        uint32_t seed = 99;
        for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        WriteTagStr(b, "!FIG ", "no/plain");
        WriteInt(b, int32_t(noise.size()));
        b.WriteBuffer(noise.data(), int64_t(noise.size()));
        return b;
    };
    // The error the whole body's decompression alone gives, '' when it gives none.
    const auto decompressionError = [](const std::string& file) {
        TMemoryStream m = StreamOf(file.substr(64));
        TPieceStream out;
        try {
            BZ2Decompress(m, m.Size(), out, MaxTaleBodySize);
        } catch (const EBZip2Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    struct TCase {
        const char* name;
        bool refused, damaged;
        std::string error;
    } cases[] = {
        {"damaged late block", false, true, "The compressed data is damaged"},
        {"refused early and damaged late", true, true, "The compressed data is damaged"},
        {"refused early, sound body", true, false, "Invalid BMP picture: unknown header"},
    };
    const std::vector<std::string> before = FolderNames(TempFolder);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = StreamText(TaleOfBody(body(c.refused)));
        if (c.damaged) file[file.size() * 9 / 10] ^= 0x10; // in the last blocks
        EXPECT_EQ(decompressionError(file), c.damaged ? c.error : "");
        MaxPageId = 77;
        TMemoryStream m = StreamOf(file);
        std::string error = "none";
        try {
            tale->LoadFromStream(m);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        if (c.damaged) {
            EXPECT_EQ(tale->PageCount(), 0);
            EXPECT_EQ(FigLibrary.Find("cat"), nullptr);
            EXPECT_EQ(MaxPageId, 77);
            EXPECT_EQ(FolderNames(TempFolder), before);
        } else {
            EXPECT_EQ(tale->PageCount(), 1); // what was read stays, as before
            EXPECT_TRUE(FileExists(TempFolder + "meow.mp3"));
        }
    }
}

// A body decoded ahead serves only a load of that same file unchanged: the result is always
// what a load alone gives, pages and failures alike.
TEST_F(TaleFile, ABodyDecodedAheadGivesWhatALoadAloneGives) {
    MakeTale();
    const std::string a = dir / "a.tale", b = dir / "b.tale", damaged = dir / "damaged.tale";
    tale->SaveToFile(a);
    tale->FPages->Delete(2);
    tale->SaveToFile(b);
    std::string broken = ReadFileBytes(a);
    broken[broken.size() - 40] = char(broken[broken.size() - 40] ^ 0x5A);
    WriteFileBytes(damaged, broken);
    // The pages read, with their backgrounds and figures, or the error raised.
    const auto read = [&](const std::string& file) {
        TxTale& t = *tale;
        std::string out;
        try {
            if (!t.LoadFromFile(file)) return std::string("not read");
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
        for (int i = 0; i < t.PageCount(); ++i)
            out += t.FPages->Get(i)->BackFile + ":" + t.FPages->Get(i)->FigureFiles.Text() + ";";
        return out;
    };
    const std::string aAlone = read(a), bAlone = read(b), damagedAlone = read(damaged);
    ASSERT_NE(aAlone, bAlone);
    ASSERT_EQ(damagedAlone.rfind("error: ", 0), 0u) << damagedAlone;

    struct TCase {
        const char* name;
        std::string ahead, loaded;
        bool rewriteWithB; // the file ahead is written again, with b's bytes, before the load
        bool dropped;      // the decoding ahead is given up before the load
        std::string expected;
    } cases[] = {
        {"same file", a, a, false, false, aAlone},
        {"another file", a, b, false, false, bAlone},
        {"the file changed since", a, a, true, false, bAlone},
        {"a damaged body", damaged, damaged, false, false, damagedAlone},
        {"a file that is not there", dir / "none.tale", a, false, false, aAlone},
        {"not a tale", dir / "b.tale.txt", a, false, false, aAlone},
        {"given up", a, a, false, true, aAlone},
    };
    WriteFileBytes(dir / "b.tale.txt", "just some text, no tale");
    const std::string saved = ReadFileBytes(a);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeTaleBodyAhead(c.ahead);
        if (c.rewriteWithB) WriteFileBytes(a, ReadFileBytes(b));
        if (c.dropped) DropTaleBodyAhead();
        EXPECT_EQ(read(c.loaded), c.expected);
        // What was begun ahead serves one load only.
        EXPECT_EQ(read(c.loaded), c.expected);
        WriteFileBytes(a, saved);
    }
    DropTaleBodyAhead();
}

// A tale attached to a program is read from its place in the program's file, without the
// trailer: decoded ahead from there, it reads as it does alone.
TEST_F(TaleFile, AnAttachedTalesBodyDecodedAheadReadsAsItDoesAlone) {
    MakeTale();
    const std::string a = dir / "a.tale", program = dir / "program";
    tale->SaveToFile(a);
    const std::string prefix(1000, 'P');
    WriteFileBytes(program, prefix + ReadFileBytes(a) + std::string("VIMBRA_TALE\xE8\x03\0\0", 15));
    const auto read = [&] {
        TFileStream f(program, fmOpenRead);
        f.Seek(int64_t(prefix.size()), soBeginning);
        AttachedTale = &f;
        std::string out;
        try {
            out = std::to_string(tale->LoadFromStream(f)) + ":";
        } catch (const std::exception& e) {
            out = std::string("error: ") + e.what();
        }
        AttachedTale = nullptr;
        for (int i = 0; i < tale->PageCount(); ++i)
            out += tale->FPages->Get(i)->BackFile + ";";
        return out;
    };
    const std::string alone = read();
    EXPECT_EQ(alone, "0:sea;SEA;forest;");
    DecodeTaleBodyAhead(program, int64_t(prefix.size()), 15);
    EXPECT_EQ(read(), alone);
    // Begun ahead with the trailer counted in, it is not this tale's body and is not taken.
    DecodeTaleBodyAhead(program, int64_t(prefix.size()), 0);
    EXPECT_EQ(read(), alone);
    DropTaleBodyAhead();
}

// The highest ids a file states are checked against the ids its pages and figures have: a new
// page or figure always gets an id that none of the tale has, the largest ids included.
TEST_F(TaleFile, IdsFromAFileNeverGiveANewPageOrFigureAnIdInUse) {
    constexpr int32_t top = std::numeric_limits<int32_t>::max();
    const struct {
        const char* name;
        int32_t maxPage, maxFigure;   // what "!IDS " states
        std::vector<int32_t> pages;   // the pages' ids
        std::vector<int32_t> figures; // figure ids, on the first page
        int32_t newPage, newFigure;   // the ids a new page and a new figure get
    } cases[] = {
        {"the largest ids", top, top, {top}, {top}, 1, 1},
        {"the largest ids, low ones taken", top, top, {1, 2, top}, {1, top, 2}, 3, 3},
        {"ids stated below those used", 0, 0, {4, 9}, {1, 2, 3}, 10, 4},
        {"negative ids", -7, -9, {1}, {}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream body;
        for (const int32_t id : c.pages) {
            WriteTag(body, "!IDS ");
            WriteInt(body, c.maxPage);
            WriteInt(body, c.maxFigure);
            WriteTagInt(body, "!PAGE", id);
            TMemoryStream content;
            if (id == c.pages.front())
                for (const int32_t f : c.figures) {
                    TFigure figure;
                    figure.FId = f;
                    figure.FFile = "cat";
                    figure.SaveToStream(content);
                }
            WriteTagInt(body, "!CONT", int32_t(content.Size()));
            body.WriteBuffer(content.Memory(), content.Size());
        }
        TMemoryStream file = TaleOfBody(body);
        ASSERT_EQ(tale->LoadFromStream(file), 0);
        EXPECT_EQ(tale->NewPageId(), c.newPage);
        EXPECT_EQ(tale->NewFigureId(), c.newFigure);
        // New pages one after the other, saved and read back: every id stays the page's own.
        for (int i = 0; i < 3; ++i)
            tale->FPages->Add(tale->NewPageId());
        TMemoryStream saved;
        tale->SaveToStream(saved);
        saved.SetPosition(0);
        ASSERT_EQ(tale->LoadFromStream(saved), 0);
        std::vector<int32_t> ids;
        for (const auto& page : tale->FPages->FList)
            ids.push_back(page->Id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        EXPECT_EQ(ids.size(), c.pages.size() + 3);
        EXPECT_GE(MaxPageId, ids.back());
    }
}

// A PNG header whose sides are near 2^32, or a BMP header of sides -1, is no picture a tale
// takes: a page thumbnail of it makes the file unreadable and a figure picture of it is left
// out of a save, with no size computed past what 64 bits hold (the sanitizer build halts on
// that).
TEST_F(TaleFile, PictureHeadersOfHugeSidesAreRefused) {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\xff\xff\0\x04\xff\xff\0\0\x08\x06\0\0\0", 29);
    std::string bmp(
        "BM\x76\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff\1\0\x20\0", 30);
    for (std::string picture : {png, bmp}) {
        SCOPED_TRACE(picture.substr(0, 2));
        picture += std::string(64, '\0');
        TMemoryStream body;
        WriteTagInt(body, "!PAGE", 1);
        WriteTagInt(body, "!DIA ", int32_t(picture.size()));
        body.WriteBuffer(picture.data(), int64_t(picture.size()));
        TMemoryStream file = TaleOfBody(body);
        EXPECT_THROW(tale->LoadFromStream(file), std::exception);

        tale->NewTale();
        tale->FPage = tale->FPages->Add(1);
        tale->FPage->FigureFiles.Add("huge");
        WriteFileBytes(TempFolder + "huge.bmp", picture);
        TMemoryStream saved;
        tale->SaveToStream(saved);
        ASSERT_EQ(tale->FLeftOut.Count(), 1);
        EXPECT_EQ(tale->FLeftOut[0], "huge");
    }
}

// Small tales that decompress to hundreds of MB: a body of zeros, and records that claim about
// 2 GB. Each is refused as soon as the reader sees it, and the decompression stops with it: the
// first block gives its output as it is made, so that only the first megabytes are decoded,
// not the hundreds of MB that follow. So also on the programs' paths: read from the file (the
// editor), or begun ahead of the read (the player), while the window is busy for a while
// before the read starts; the decoder then does not run on without its reader.
TEST_F(TaleFile, BombsAreRefusedAsTheyComeOutOfTheDecoder) {
    const auto field = [](auto write) {
        TMemoryStream m;
        write(m);
        return StreamText(m);
    };
    const std::string page = field([](TStream& m) {
        WriteTag(m, "!IDS ");
        WriteInt(m, 1);
        WriteInt(m, 0);
        WriteTagInt(m, "!PAGE", 1);
    });
    const std::string huge = field([](TStream& m) { WriteInt(m, 0x7FFFFFF0); });
    const std::string name = field([](TStream& m) { WriteStr(m, "cat"); });
    const auto count = [&](int32_t n) { return field([n](TStream& m) { WriteInt(m, n); }); };
    const auto length = [&](int32_t n) { return count(n).substr(4); };
    const struct {
        const char* name;
        std::string head;
        const char* error;
    } cases[] = {
        {"a body of zeros", "", "The tale's data does not begin as a tale's does"},
        {"content", page + "!CONT" + huge, "states a length larger"},
        {"a picture", page + "!FIG " + name + huge, "states a length larger"},
        {"a sound", page + "!SND " + name + huge, "states a length larger"},
        {"a name", page + "!BACK" + huge.substr(4), "a length its kind cannot have"},
        // Records, then data that has stopped making sense.
        {"zeros after the records", page, "runs on with what is no record"},
        {"unknown tags after the records", page + std::string(5 << 10, '?'),
         "runs on with what is no record"},
        // Lengths a field's kind cannot have, refused before their bytes are awaited.
        {"an integer of 1.3 GB", page + "!PAGE" + "!CON" + "T", "a length its kind cannot have"},
        {"the ids of 600 MB", page + "!IDS " + length(600 << 20), "a length its kind cannot have"},
        {"a name of 600 MB", page + "!BKNM" + length(600 << 20), "a length its kind cannot have"},
        {"a page of 100 MB", page + "!CONT" + count(100 << 20), "a length its kind cannot have"},
        // A picture of the bounds' size that begins as none.
        {"a picture of zeros", page + "!FIG " + name + count(256 << 20),
         "A picture of the tale is not one"},
        {"a picture longer than its sides",
         page + "!DIA " + count(64 << 20) + "BM" + std::string(16, '\0') + count(4).substr(4) +
             count(4).substr(4),
         "A picture of the tale is not one"},
    };
    enum TPath { Memory, File, Ahead };
    constexpr int64_t zeros = int64_t(100) << 20;
    const std::string bomb = dir / "bomb.tale";
    for (const auto& c : cases) {
        TMemoryStream file;
        WriteHeader(file);
        const std::string packed = Bzip2Bomb(c.head, zeros);
        file.WriteBuffer(packed.data(), int64_t(packed.size()));
        EXPECT_LT(file.Size(), 16384) << c.name;
        file.SaveToFile(bomb);
        for (const TPath path : {Memory, File, Ahead}) {
            SCOPED_TRACE(std::string(c.name) + (path == Memory ? ", from memory"
                                                : path == File ? ", from the file"
                                                               : ", begun ahead"));
            file.SetPosition(0);
            int64_t decoded = -1;
            bool first = true;
            // The window's loop, run while the reader waits, takes its time once.
            tale->FOnReadProgress = [&](int64_t n) {
                decoded = n;
                if (path != Memory && std::exchange(first, false))
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
            };
            const bool measured = ResetPeakMemory();
            const int64_t base = StatusBytes("VmRSS");
            if (path == Ahead) {
                DecodeTaleBodyAhead(bomb);
                std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the window starts
            }
            std::string error = "none";
            try {
                if (path == Memory)
                    tale->LoadFromStream(file);
                else
                    tale->LoadFromFile(bomb);
            } catch (const ETaleBodyError& e) {
                error = e.what();
            } catch (const std::exception& e) {
                error = std::string("another error: ") + e.what();
            }
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_GE(decoded, 0);
            EXPECT_LE(decoded, int64_t(32) << 20);
            if (measured) {
                EXPECT_LT(StatusBytes("VmHWM") - base, int64_t(160) << 20);
            }
            EXPECT_EQ(tale->PageCount(), c.head.empty() ? 0 : 1);
        }
    }
    tale->FOnReadProgress = nullptr;
    DropTaleBodyAhead();
}

// A carried picture or sound whose name makes a file name longer than the work folder takes is
// left out and named; the rest of the tale is read. A name just short enough is kept.
TEST_F(TaleFile, CarriedFilesOfNamesTooLongForAFileNameAreLeftOutAndNamed) {
    const std::string longest(246, 'k'); // with ".bmp.part" or ".mp3.part", 255 bytes
    const std::string tooLong(300, 'n');
    const std::string accented(124, '\xE1'); // 248 bytes as UTF-8, 257 as a file name
    std::vector<uint8_t> bmp;
    {
        TMemoryStream m;
        SaveBmp32ToStream(TBitmap32(3, 2, 0xFF102030), m);
        bmp.assign(m.Memory(), m.Memory() + m.Size());
    }
    TMemoryStream body;
    WriteTagInt(body, "!PAGE", 1);
    for (const std::string& name : {tooLong, longest, accented, std::string("cat")}) {
        WriteTagStr(body, "!FIG ", name);
        WriteInt(body, int32_t(bmp.size()));
        body.WriteBuffer(bmp.data(), int64_t(bmp.size()));
    }
    for (const std::string& name : {accented, longest, tooLong, std::string("meow")}) {
        WriteTagStr(body, "!SND ", name);
        WriteInt(body, 7);
        body.WriteBuffer("ID3meow", 7);
    }
    TMemoryStream file = TaleOfBody(body);
    ASSERT_EQ(tale->LoadFromStream(file), 0);
    EXPECT_EQ(tale->PageCount(), 1);
    for (const char* name : {"cat", "meow"})
        EXPECT_TRUE(FileExists(TempFolder + name + (name[0] == 'c' ? ".bmp" : ".mp3"))) << name;
    ASSERT_NE(FigLibrary.Find(longest), nullptr);
    EXPECT_TRUE(FileExists(TempFolder + longest + ".bmp"));
    EXPECT_TRUE(FileExists(TempFolder + longest + ".mp3"));
    EXPECT_EQ(FigLibrary.Find(tooLong), nullptr);
    EXPECT_EQ(FigLibrary.Find(accented), nullptr);
    // Each left out name once, in the order met.
    ASSERT_EQ(tale->FNotTaken.Count(), 2);
    EXPECT_EQ(tale->FNotTaken[0], tooLong);
    EXPECT_EQ(tale->FNotTaken[1], accented);
}

// Carried names that differ as bytes but would be one name on the disk (é in the code page and
// as a kept character; the unassigned bytes, which all become U+FFFD there) keep a picture and a
// sound each, in files of their own, also through a save and a second read.
TEST_F(TaleFile, NamesThatWouldMeetOnTheDiskKeepFilesOfTheirOwn) {
    const std::string names[] = {"\xE9", "\x81\xC3\xA9", "\x83", "\x88", "\x81\xEF\xBF\xBD"};
    const int count = int(std::size(names));
    TPageRec scratch;
    TMemoryStream body;
    WriteTagInt(body, "!PAGE", 1);
    for (int i = 0; i < count; ++i)
        AddFigureRecord(scratch, i + 1, names[i], names[i]);
    WriteTagInt(body, "!CONT", int32_t(scratch.Content.Size()));
    body.WriteBuffer(scratch.Content.Memory(), scratch.Content.Size());
    for (int i = 0; i < count; ++i) {
        TMemoryStream bmp;
        SaveBmp32ToStream(TBitmap32(1, 1, 0xFF000000u + uint32_t(i + 1)), bmp);
        WriteTagStr(body, "!FIG ", names[i]);
        WriteInt(body, int32_t(bmp.Size()));
        body.WriteBuffer(bmp.Memory(), bmp.Size());
        WriteTagStr(body, "!SND ", names[i]);
        WriteInt(body, 4);
        body.WriteBuffer(("ID3" + std::to_string(i + 1)).data(), 4);
    }
    const auto check = [&](const char* when) {
        for (int i = 0; i < count; ++i) {
            const TFigLibItem* item = FigLibrary.Find(names[i]);
            ASSERT_NE(item, nullptr) << when << i;
            EXPECT_EQ(item->Bitmap.Pixel(0, 0), 0xFF000000u + uint32_t(i + 1)) << when << i;
            TMemoryStream sound;
            sound.LoadFromFile(TxTale::GetSoundFileName(names[i])); // a name in the code page
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(sound.Memory()), size_t(sound.Size())),
                "ID3" + std::to_string(i + 1))
                << when << i;
        }
        EXPECT_EQ(FolderNames(TempFolder).size(), size_t(2 * count)) << when;
    };
    TMemoryStream file = TaleOfBody(body);
    ASSERT_EQ(tale->LoadFromStream(file), 0);
    check("read ");
    tale->SaveToFile(dir / "both.tale");
    EXPECT_EQ(tale->FLeftOut.Count(), 0);
    ASSERT_TRUE(tale->LoadFromFile(dir / "both.tale"));
    check("read again ");
    // Each picture as the page shows it, from its own file of the work folder.
    FigLibrary.Clear();
    for (int i = 0; i < count; ++i) {
        TFigure f;
        f.FFile = names[i];
        ASSERT_TRUE(f.LoadBitmap()) << i;
        EXPECT_EQ(f.FBitmap->Pixel(0, 0), 0xFF000000u + uint32_t(i + 1)) << i;
    }
}

// A tale carries at most MaxTaleCarried pictures and as many sounds: a file with one more of
// either is refused as the entry comes, saying why in the interface's language, and the writer
// refuses to make such a file, leaving the one there untouched.
TEST_F(TaleFile, CarriedEntriesPastTheirBoundAreRefused) {
    for (const char* tag : {"!FIG ", "!SND "}) {
        for (const int n : {MaxTaleCarried, MaxTaleCarried + 1}) {
            TMemoryStream body;
            WriteTagInt(body, "!PAGE", 1);
            for (int i = 0; i < n; ++i) {
                WriteTagStr(body, tag, "e" + std::to_string(i));
                WriteInt(body, 0);
            }
            TMemoryStream file = TaleOfBody(body);
            if (n == MaxTaleCarried) {
                EXPECT_EQ(tale->LoadFromStream(file), 0) << tag;
                continue;
            }
            LangStrings.SetText("753a=T\xF6"
                                "bb mint %d k\xE9p vagy %d hang\r\n");
            try {
                tale->LoadFromStream(file);
                ADD_FAILURE() << tag << " read";
            } catch (const ETaleBoundError& e) {
                EXPECT_EQ(ErrorText(e), "T\xF6"
                                        "bb mint 20000 k\xE9p vagy 20000 hang")
                    << tag;
            }
            LangStrings.Clear();
        }
    }
    WriteFileBytes(dir / "kept.tale", "the tale that was there");
    for (const bool pictures : {true, false}) {
        tale->NewTale();
        TPageRec* page = tale->FPages->Add(1);
        for (int i = 0; i <= MaxTaleCarried; ++i)
            (pictures ? page->FigureFiles : page->SoundNames).Add("e" + std::to_string(i));
        EXPECT_THROW(tale->SaveToFile(dir / "kept.tale"), ETaleBoundError) << pictures;
        EXPECT_EQ(ReadFileBytes(dir / "kept.tale"), "the tale that was there");
    }
}

// A sound named in another case than its file is found as the work folder changes: files made,
// removed and renamed there, and the folder itself removed and made again.
TEST_F(TaleFile, FilesOfAnotherCaseAreFoundAsTheFolderChanges) {
    const std::string want = TempFolder + "BARK.mp3";
    const auto found = [] { return TxTale::GetSoundFileName("bark"); };
    EXPECT_FALSE(FileExists(found()));
    WriteFileBytes(TempFolder + "BARK.mp3", "1");
    EXPECT_EQ(found(), want);
    ASSERT_EQ(std::rename((TempFolder + "BARK.mp3").c_str(), (TempFolder + "Bark.mp3").c_str()), 0);
    EXPECT_EQ(found(), TempFolder + "Bark.mp3");
    // Many files besides, made after the folder was first looked at.
    for (int i = 0; i < 300; ++i)
        WriteFileBytes(TempFolder + "s" + std::to_string(i) + ".mp3", "");
    EXPECT_EQ(TxTale::GetSoundFileName("S299"), TempFolder + "s299.mp3");
    DeleteFile(TempFolder + "Bark.mp3");
    EXPECT_FALSE(FileExists(found()));
    tale->Clear(); // the work folder goes
    ASSERT_TRUE(ForceTempFolder());
    EXPECT_FALSE(FileExists(TxTale::GetSoundFileName("S299")));
    WriteFileBytes(want, "2");
    EXPECT_EQ(found(), want);
}

// A figure named in another case than its file is found however the figure folder is replaced
// while the program runs: its parent renamed and a copy put in its place, a link to it or to its
// parent switched to another folder, the folder itself renamed or removed and made again.
TEST_F(TaleFile, FiguresOfAnotherCaseAreFoundWhenTheFigureFolderIsReplaced) {
    const std::string saved = FigureFolder;
    const auto found = [] {
        FigLibrary.Clear();
        DeleteFile(TempFolder + "DOG.bmp");
        TFigure f;
        f.FFile = "DOG";
        return f.LoadBitmap() && f.FBitmap->Width() == 7;
    };
    const auto run = [](const std::string& command) {
        ASSERT_EQ(RunCommand(command), 0) << command;
    };
    struct TCase {
        const char* Name;
        const char* Setup;   // makes the folder the figure folder names, without the figure
        const char* Folder;  // the figure folder
        const char* Replace; // puts another folder holding Dog.png in its place
    };
    const TCase cases[] = {
        {"parent renamed", "mkdir -p p/figure", "p/figure/",
         "mv p p-old && mkdir -p p/figure && cp dog.png p/figure/Dog.png"},
        {"link switched", "mkdir a b && cp dog.png b/Dog.png && ln -s a link", "link/",
         "ln -sfn b link"},
        {"parent link switched",
         "mkdir -p pa/figure pb/figure && cp dog.png pb/figure/Dog.png && ln -s pa plink",
         "plink/figure/", "ln -sfn pb plink"},
        {"folder renamed", "mkdir f", "f/", "mv f f-old && mkdir f && cp dog.png f/Dog.png"},
        {"folder made again", "mkdir g", "g/", "rm -r g && mkdir g && cp dog.png g/Dog.png"},
    };
    for (const TCase& c : cases) {
        TTempDir root;
        SaveBitmap32ToPng(root / "dog.png", TBitmap32(7, 3, 0xFF00FF00), nullptr, false);
        const std::string in = "cd '" + root.Path() + "' && ";
        run(in + c.Setup);
        FigureFolder = root / c.Folder;
        WriteFileBytes(FigureFolder + "Cat.png", "");
        EXPECT_FALSE(found()) << c.Name; // the folder is listed, and has no dog
        run(in + c.Replace);
        EXPECT_TRUE(found()) << c.Name;
        // Changes in the folder that now has the name are followed as before.
        ASSERT_EQ(
            std::rename((FigureFolder + "Dog.png").c_str(), (FigureFolder + "dOG.png").c_str()), 0);
        EXPECT_TRUE(found()) << c.Name;
        DeleteFile(FigureFolder + "dOG.png");
        EXPECT_FALSE(found()) << c.Name;
    }
    FigureFolder = saved;
}
