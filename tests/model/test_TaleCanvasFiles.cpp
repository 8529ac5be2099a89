// Tales saved, opened again and shown on the canvas, as the page strip shows them: what the
// file carries must be enough to show every page, and a damaged page costs only what is
// damaged.
#include "TaleCanvasFixture.h"
#include "TestUtil.h"

#include "BZip2.h"
#include "BmpFile.h"
#include "SanitizerBuild.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace {
class ReopenedTale : public TaleCanvas {
protected:
    // The page strip's move: the page left is stored, the page shown is loaded.
    void Show(int index) {
        tale->StorePage();
        tale->FPage = tale->FPages->Get(index);
        tale->LoadPage();
    }
    void NewPage(int32_t id) {
        tale->StorePage();
        tale->FPage = tale->FPages->Add(id);
        tale->LoadPage();
    }
    std::string Save(const std::string& name) {
        tale->StorePage();
        const std::string file = dir / name;
        tale->SaveToFile(file);
        return file;
    }
    void Reopen(const std::string& file) {
        ASSERT_TRUE(tale->LoadFromFile(file));
        tale->FPage = tale->FPages->Get(0);
        tale->LoadPage();
    }
    // A figure record as a damaged or hand-made tale holds it.
    static void PutFigure(TPageRec& page, int32_t id, const std::string& file, int32_t x,
                          int32_t y, double scale) {
        TFigure f;
        f.FId = id;
        f.FFile = file;
        f.FX = x;
        f.FY = y;
        f.FScale = scale;
        f.SaveToStream(page.Content);
    }
    int64_t LayerPixels() const {
        int64_t n = 0;
        for (int i = 0; i < img.Layers.Count(); ++i)
            n += int64_t(img.Layers[i]->Bitmap().Width()) * img.Layers[i]->Bitmap().Height();
        return n;
    }
    TColor32 Shown(int x, int y) { return img.grab().toImage().pixel(x, y); }
};
} // namespace

TEST_F(ReopenedTale, NamesDifferingInCaseShareTheirCarriedFiles) {
    SaveBmp32ToFile(TBitmap32(640, 480, 0xFF2040C0), BackgroundFolder + "sea.bmp");
    WriteFileBytes(TempFolder + "meow.mp3", "ID3meow");
    ASSERT_TRUE(tale->SetBackground("sea=tenger"));
    TFigure* cat = tale->AddFigure(1, "square");
    ASSERT_NE(cat, nullptr);
    cat->FSound = "meow";
    NewPage(2);
    ASSERT_TRUE(tale->SetBackground("SEA=tenger"));
    TFigure* other = tale->AddFigure(2, "Square");
    ASSERT_NE(other, nullptr);
    other->FSound = "MEOW";
    const std::string file = Save("case.tale");

    // Opened on a machine without the picture files: everything comes from the tale.
    DeleteFile(BackgroundFolder + "sea.bmp");
    DeleteFile(FigureFolder + "square.png");
    Reopen(file);
    Show(1);
    EXPECT_EQ(tale->FPage->BackFile, "SEA");
    EXPECT_EQ(img.Bitmap().Pixel(5, 5), 0xFF2040C0u);
    const TFigure* shown = tale->FigureById(2);
    ASSERT_NE(shown, nullptr);
    ASSERT_FALSE(shown->FBitmap->Empty());
    EXPECT_EQ(shown->FBitmap->Pixel(30, 30), 0xFFFF0000u);
    EXPECT_TRUE(FileExists(TxTale::GetSoundFileName(shown->FSound)));
    // Saved again, the second page keeps its background.
    Reopen(Save("again.tale"));
    Show(1);
    EXPECT_EQ(tale->FPage->BackFile, "SEA");
    EXPECT_EQ(img.Bitmap().Pixel(5, 5), 0xFF2040C0u);
}

TEST_F(ReopenedTale, SavingCarriesWhatPagesNotShownUse) {
    WriteFileBytes(TempFolder + "moo.mp3", "ID3moo");
    WriteFileBytes(TempFolder + "page.mp3", "ID3page");
    ASSERT_NE(tale->AddFigure(1, "square"), nullptr);
    NewPage(2);
    TFigure* bar = tale->AddFigure(2, "bar");
    ASSERT_NE(bar, nullptr);
    bar->FSound = "moo";
    tale->FPage->SoundName = "page";
    const std::string first = Save("two.tale");

    // Opened, page 1 typed on and saved: page 2 was never shown in this session.
    Reopen(first);
    tale->FText = "Egyszer volt";
    const std::string second = Save("typed.tale");
    DeleteFile(FigureFolder + "bar.png");
    Reopen(second);
    EXPECT_EQ(tale->FText, "Egyszer volt");
    Show(1);
    const TFigure* shown = tale->FigureById(2);
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->FBitmap->Empty());
    EXPECT_EQ(ReadFileBytes(TempFolder + "moo.mp3"), "ID3moo");
    EXPECT_EQ(ReadFileBytes(TempFolder + "page.mp3"), "ID3page");
}

TEST_F(ReopenedTale, AHugeFigureCostsOnlyItsSizeAndThePageIsShown) {
    // A figure at scale 1100 (SCALE 110000) behind an ordinary one, then the page's text.
    TPageRec& page = *tale->FPage;
    PutFigure(page, 1, "square", 320, 240, 1100);
    PutFigure(page, 2, "bar", 320, 240, 1);
    WriteTagStr(page.Content, "!TEXT", "Egyszer volt");
    const std::string file = dir / "huge.tale";
    tale->SaveToFile(file);
    ASSERT_TRUE(tale->LoadFromFile(file));
    tale->FPage = tale->FPages->Get(0);
    EXPECT_NO_THROW(tale->LoadPage());
    EXPECT_EQ(tale->FText, "Egyszer volt");
    ASSERT_EQ(tale->FFigures.size(), 2u);
    ASSERT_EQ(img.Layers.Count(), 2);
    // The huge one at the largest size the page allows, the other as it is.
    const TFigure* huge = tale->FigureById(1);
    EXPECT_LT(huge->FScale, 1100);
    EXPECT_GT(huge->FScale, 100);
    EXPECT_FALSE(tale->LayerById(1)->Bitmap().Empty());
    EXPECT_LE(LayerPixels(), MaxPageFigurePixels);
    EXPECT_EQ(tale->LayerById(2)->Bitmap().Width(), 20);
    // The canvas shows the page: nothing holds its repaint back.
    EXPECT_EQ(Shown(320, 240), 0xFF0000FFu);
    EXPECT_EQ(Shown(600, 400), 0xFFFF0000u); // the huge square's opaque quarter
}

TEST_F(ReopenedTale, FiguresOfAPageTogetherStayWithinTheirBound) {
    // Eight figures at scale 81 of one 100 x 100 picture: alone each would nearly fill a bitmap.
    SaveBitmap32ToPng(FigureFolder + "dot.png", TBitmap32(100, 100, 0xFF00FF00), nullptr, false);
    for (int id = 1; id <= 8; ++id) PutFigure(*tale->FPage, id, "dot", 320, 240, 81);
    const std::string file = dir / "eight.tale";
    tale->SaveToFile(file);
    ASSERT_TRUE(tale->LoadFromFile(file));
    tale->FPage = tale->FPages->Get(0);
    tale->LoadPage();
    EXPECT_EQ(tale->FFigures.size(), 8u);
    EXPECT_LE(LayerPixels(), MaxPageFigurePixels);
    EXPECT_EQ(tale->LayerById(1)->Bitmap().Width(), 8100);
    // Every figure stays in the tale, shown or not.
    tale->StorePage();
    tale->LoadPage();
    EXPECT_EQ(tale->FFigures.size(), 8u);
}

TEST_F(ReopenedTale, PositionsNearTheIntegerLimitsDoNotWrap) {
    constexpr int32_t Low = std::numeric_limits<int32_t>::min() + 8;
    constexpr int32_t High = std::numeric_limits<int32_t>::max() - 8;
    PutFigure(*tale->FPage, 1, "square", Low, High, 1);
    PutFigure(*tale->FPage, 2, "bar", High, Low, 1);
    tale->SaveToFile(dir / "far.tale");
    Reopen(dir / "far.tale");
    ASSERT_EQ(img.Layers.Count(), 2);
    const TFloatRect a = tale->LayerById(1)->Location();
    const TFloatRect b = tale->LayerById(2)->Location();
    EXPECT_LT(a.Left, -2.0e9f);
    EXPECT_GT(a.Top, 2.0e9f);
    EXPECT_GT(b.Right, 2.0e9f);
    EXPECT_LT(b.Bottom, -2.0e9f);
    tale->StorePage();
    tale->LoadPage();
    EXPECT_EQ(tale->FigureById(1)->FX, Low);
    EXPECT_EQ(tale->FigureById(2)->FY, Low);
}

TEST_F(ReopenedTale, PageSoundOfFlagsAloneHasNoName) {
    TPageRec& page = *tale->FPage;
    page.SoundName = "old";
    WriteTagStr(page.Content, "!SND_", "03");
    tale->LoadPage();
    EXPECT_EQ(page.SoundName, "");
    EXPECT_EQ(page.SoundFlags, sfAutoPlay | sfLoop);
    page.Content.Clear();
    WriteTagStr(page.Content, "!SND_", "1Fsong");
    tale->LoadPage();
    EXPECT_EQ(page.SoundName, "song");
    EXPECT_EQ(page.SoundFlags, 0x1F);
}

// The largest tale the editor can make: pictures up to the tale's bound with its page
// thumbnail, which the editor then fills no further. Saved, it is read back whole.
TEST_F(ReopenedTale, TheLargestTaleTheEditorMakesIsReadBackWhole) {
    if (SanitizerBuild)
        GTEST_SKIP() << "half a gigabyte of pictures outlasts a test's time in this build";
    const int side = 8192;
    const int64_t room = MaxTalePicturePixels - int64_t(ThumbWidth) * ThumbHeight;
    const int tallHeight = int((room - TBitmap32::MaxPixels) / side);
    SaveBitmap32ToPng(FigureFolder + "big.png", TBitmap32(side, side, 0xFF10A0F0), nullptr, false);
    SaveBitmap32ToPng(FigureFolder + "tall.png", TBitmap32(side, tallHeight, 0x80F0A010), nullptr,
                      false);
    // What is left then is less than another page's thumbnail.
    const int filler =
        int(std::sqrt(double(room - TBitmap32::MaxPixels - int64_t(side) * tallHeight -
                             int64_t(ThumbWidth) * ThumbHeight))) +
        1;
    SaveBitmap32ToPng(FigureFolder + "filler.png", TBitmap32(filler, filler, 0xFF00FF00), nullptr,
                      false);
    SaveBitmap32ToPng(FigureFolder + "wide.png", TBitmap32(100, 100, 0xFF00FF00), nullptr, false);
    SaveBmp32ToFile(TBitmap32(640, 480, 0xFF2040C0), BackgroundFolder + "sea.bmp");
    ASSERT_NE(tale->AddFigure(1, "big"), nullptr);
    ASSERT_NE(tale->AddFigure(2, "tall"), nullptr);
    ASSERT_NE(tale->AddFigure(3, "filler"), nullptr);
    // Full: no other picture, and no page whose thumbnail would take the tale past its bound.
    EXPECT_EQ(tale->AddFigure(4, "wide"), nullptr);
    EXPECT_FALSE(tale->SetBackground("sea=tenger"));
    EXPECT_FALSE(tale->CanAddPage());
    const std::string file = Save("largest.tale");
    EXPECT_EQ(tale->FLeftOut.Count(), 0);

    for (const char* name : {"big", "tall", "filler"})
        DeleteFile(FigureFolder + name + ".png");
    Reopen(file);
    ASSERT_EQ(tale->FFigures.size(), 3u);
    for (const auto& f : tale->FFigures) {
        ASSERT_NE(f->FBitmap, nullptr);
        EXPECT_EQ(f->FBitmap->Width(), f->FFile == "filler" ? filler : side) << f->FFile;
        EXPECT_EQ(f->FBitmap->Height(), f->FFile == "big"    ? side
                                        : f->FFile == "tall" ? tallHeight
                                                             : filler)
            << f->FFile;
    }
    EXPECT_EQ(FigLibrary.Find("tall")->Bitmap.Pixel(side - 1, tallHeight - 1), 0x80F0A010u);
}

// A tale naming pictures and sounds it does not carry: opened, one page shown and edited, then
// saved. What a page would find in the figure, background or sound folder is carried; what is
// found nowhere is left out and named, and the pages keep all they hold.
TEST_F(ReopenedTale, SavingTakesMissingFilesFromTheFoldersAndNamesWhatIsFoundNowhere) {
    SaveBmp32ToFile(TBitmap32(640, 480, 0xFF2040C0), BackgroundFolder + "sea.bmp");
    SaveBitmap32ToPng(FigureFolder + "dog.png", TBitmap32(25, 40, 0xFF804020), nullptr, false);
    WriteFileBytes(SoundFolder + "bark.mp3", "ID3bark");
    // Hand-made: page 1 shows a carried square; page 2, never shown, names the rest.
    TMemoryStream body;
    TMemoryStream page1, page2;
    const auto figure = [](TMemoryStream& page, int32_t id, const char* file, const char* sound) {
        TFigure f;
        f.FId = id;
        f.FFile = file;
        f.FSound = sound;
        f.FX = 100;
        f.FY = 100;
        f.SaveToStream(page);
    };
    figure(page1, 1, "square", "");
    figure(page2, 2, "dog", "bark");
    figure(page2, 3, "ghost", "hum");
    WriteTagStr(page2, "!TEXT", "Egyszer volt");
    for (auto [id, back, content] : {std::tuple{1, "", &page1}, std::tuple{2, "sea", &page2}}) {
        WriteTag(body, "!IDS ");
        WriteInt(body, 2);
        WriteInt(body, 3);
        WriteTagInt(body, "!PAGE", id);
        if (*back) {
            WriteTagStr(body, "!BACK", back);
            WriteTagStr(body, "!BKNM", "tenger");
        }
        WriteTagInt(body, "!CONT", int32_t(content->Size()));
        body.WriteBuffer(content->Memory(), content->Size());
    }
    TBitmap32 square;
    LoadPngToBitmap32(FigureFolder + "square.png", square, nullptr);
    TMemoryStream bmp;
    SaveBmp32ToStream(square, bmp);
    WriteTagStr(body, "!FIG ", "square");
    WriteInt(body, int32_t(bmp.Size()));
    body.WriteBuffer(bmp.Memory(), bmp.Size());
    TMemoryStream file;
    uint8_t header[64] = {};
    std::memcpy(header, "VIMBRA TALE VERSION 1.x", 23);
    file.WriteBuffer(header, 64);
    BZ2Compress(body.Memory(), size_t(body.Size()), file, 9);
    const std::string old = dir / "old.tale";
    file.SaveToFile(old);

    Reopen(old);
    ASSERT_EQ(tale->FFigures.size(), 1u);
    tale->FText = "Page one";
    ASSERT_NE(tale->AddFigure(4, "bar"), nullptr);
    const std::string saved = Save("saved.tale");
    EXPECT_EQ(tale->FLeftOut.Text(), "ghost\r\nhum\r\n");

    DeleteFile(BackgroundFolder + "sea.bmp");
    DeleteFile(FigureFolder + "dog.png");
    DeleteFile(FigureFolder + "bar.png");
    DeleteFile(SoundFolder + "bark.mp3");
    Reopen(saved);
    EXPECT_EQ(tale->FText, "Page one");
    EXPECT_NE(tale->FigureById(4), nullptr);
    Show(1);
    EXPECT_EQ(tale->FPage->BackFile, "sea");
    EXPECT_EQ(img.Bitmap().Pixel(5, 5), 0xFF2040C0u);
    EXPECT_EQ(tale->FText, "Egyszer volt");
    ASSERT_EQ(tale->FFigures.size(), 2u);
    ASSERT_NE(tale->FigureById(2), nullptr);
    EXPECT_EQ(tale->FigureById(2)->FBitmap->Pixel(0, 0), 0xFF804020u);
    EXPECT_EQ(ReadFileBytes(TxTale::GetSoundFileName("bark")), "ID3bark");
    // The figure found nowhere keeps its record, and its sound its name.
    ASSERT_NE(tale->FigureById(3), nullptr);
    EXPECT_EQ(tale->FigureById(3)->FSound, "hum");
    // Saved again as it stands, it names only those two.
    Save("again.tale");
    EXPECT_EQ(tale->FLeftOut.Text(), "ghost\r\nhum\r\n");
}
