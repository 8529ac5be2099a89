#include "TaleCanvasFixture.h"
#include "TestUtil.h"

#include "BmpFile.h"
#include "F_bmp32Fx.h"
#include "JpegFile.h"
#include "MediaPlayer.h"
#include "SoundTestUtil.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <thread>

TEST_F(TaleCanvas, StoreThenLoadGivesThePageBack) {
    TFigure* a = tale->AddFigure(1, "cat=square");
    TFigure* b = tale->AddFigure(2, "bar");
    TFigure* c = tale->AddFigure(3, "kutya=square");
    ASSERT_TRUE(a && b && c);
    a->FX = 100;
    a->FScale = 1.5;
    a->FFlipH = true;
    a->FSound = "meow";
    a->FSoundFlags = sfLoop | sfAutoPlay;
    b->FAngle = 33.5;
    b->FFlipV = true;
    c->FY = 400;
    for (auto* f : {a, b, c}) tale->RenderFigure(f);
    tale->LayerById(1)->BringToFront(); // order from back: 2, 3, 1
    tale->FText = "Egyszer volt";
    tale->FPage->SoundName = "page";
    tale->FPage->SoundFlags = sfChgPage;
    tale->StorePage();
    const std::string stored = StreamText(tale->FPage->Content);
    EXPECT_EQ(tale->FPage->FigureFiles.DelimitedText(','), "bar,square");
    EXPECT_EQ(tale->FPage->SoundNames.DelimitedText(','), "meow");

    tale->LoadPage();
    ASSERT_EQ(img.Layers.Count(), 3);
    EXPECT_EQ(img.Layers[0]->Tag(), 2);
    EXPECT_EQ(img.Layers[1]->Tag(), 3);
    EXPECT_EQ(img.Layers[2]->Tag(), 1);
    const TFigure* ra = tale->FigureById(1);
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra->FAlias, "cat");
    EXPECT_EQ(ra->FX, 100);
    EXPECT_DOUBLE_EQ(ra->FScale, 1.5);
    EXPECT_TRUE(ra->FFlipH);
    EXPECT_EQ(ra->FSound, "meow");
    EXPECT_EQ(ra->FSoundFlags, sfLoop | sfAutoPlay);
    EXPECT_DOUBLE_EQ(tale->FigureById(2)->FAngle, 33.5);
    EXPECT_EQ(tale->FText, "Egyszer volt");
    EXPECT_EQ(tale->FPage->SoundName, "page");
    EXPECT_EQ(tale->FPage->SoundFlags, sfChgPage);
    EXPECT_FALSE(tale->FModified);
    // The layer shows the transformed picture at the figure's centre.
    TBitmap32 expected;
    RotateFlipScale(*ra->FBitmap, expected, true, false, 0, 1.5f);
    EXPECT_EQ(tale->LayerById(1)->Bitmap(), expected);
    EXPECT_EQ(tale->LayerById(1)->Location().Left, float(100 - expected.Width() / 2));
    tale->StorePage();
    EXPECT_EQ(StreamText(tale->FPage->Content), stored);
}

// A picture replaced in its folder by the user becomes the tale's: the background shown and
// its work folder copy, a figure shown and the library entry the other pages take it from. A
// picture the tale does not hold, or one that cannot be read, changes nothing.
TEST_F(TaleCanvas, APictureReplacedInItsFolderIsTakenByTheTale) {
    SaveBmp32ToFile(TBitmap32(640, 480, 0xFF102030), BackgroundFolder + "sky.bmp");
    ASSERT_TRUE(tale->SetBackground("sky=blue"));
    TFigure* f = tale->AddFigure(1, "bar");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tale->LayerById(1)->Bitmap().Height(), 30);

    SaveBmp32ToFile(TBitmap32(640, 480, 0xFF40A040), BackgroundFolder + "sky.bmp");
    SaveBitmap32ToPng(FigureFolder + "bar.png", TBitmap32(20, 10, 0xFF00FF00), nullptr, false);
    EXPECT_TRUE(tale->TakePicture("sky", true));
    EXPECT_EQ(img.Bitmap().Pixel(5, 5), 0xFF40A040u);
    TBitmap32 cached;
    LoadBmpFromFile(TempFolder + "sky.bmp", cached);
    EXPECT_EQ(cached.Pixel(5, 5), 0xFF40A040u);
    EXPECT_EQ(tale->LayerById(1)->Bitmap().Height(), 30); // a background takes no figure
    EXPECT_TRUE(tale->TakePicture("BAR", false));
    EXPECT_EQ(tale->LayerById(1)->Bitmap().Height(), 10);
    EXPECT_EQ(FigLibrary.Find("bar")->Bitmap.Height(), 10);
    LoadBmpFromFile(TempFolder + "bar.bmp", cached);
    EXPECT_EQ(cached.Height(), 10);

    SaveBitmap32ToPng(FigureFolder + "square2.png", TBitmap32(5, 5, 0xFF000000), nullptr, false);
    EXPECT_FALSE(tale->TakePicture("square2", false));
    EXPECT_EQ(FigLibrary.Find("square2"), nullptr);
    WriteFileBytes(FigureFolder + "bar.png", "not a picture");
    EXPECT_FALSE(tale->TakePicture("bar", false));
    EXPECT_EQ(tale->LayerById(1)->Bitmap().Height(), 10);
}

TEST_F(TaleCanvas, EmptyPageStoresNothing) {
    tale->StorePage();
    EXPECT_EQ(tale->FPage->Content.Size(), 0);
    tale->LoadPage();
    EXPECT_EQ(img.Layers.Count(), 0);
    EXPECT_EQ(img.Bitmap().Width(), 640);
    EXPECT_EQ(img.Bitmap().Pixel(10, 10), 0xFFFFFFFFu);
}

TEST_F(TaleCanvas, BackgroundsAreShownAtPageSizeAndCached) {
    TBitmap32 big(800, 600, 0xFF102030);
    big.SetPixel(799, 599, 0xFFFFFFFF);
    SaveJpegToFile(big, BackgroundFolder + "Sea.jpg", 95);
    EXPECT_TRUE(tale->SetBackground("sea=tenger"));
    EXPECT_EQ(img.Bitmap().Width(), 640);
    EXPECT_EQ(img.Bitmap().Height(), 480);
    EXPECT_EQ(tale->FPage->BackFile, "sea");
    EXPECT_EQ(tale->FPage->BackWord, "tenger");
    TBitmap32 cached;
    LoadBmpFromFile(TempFolder + "sea.bmp", cached);
    EXPECT_EQ(cached, img.Bitmap());
    DeleteFile(BackgroundFolder + "Sea.jpg"); // the next page loads the cache
    tale->ClearBackground();
    EXPECT_TRUE(tale->SetBackground("sea=tenger"));
    EXPECT_EQ(img.Bitmap(), cached);

    for (const char* spec : {"=", ""}) {
        EXPECT_TRUE(tale->SetBackground(spec));
        EXPECT_EQ(tale->FPage->BackFile, "");
        EXPECT_EQ(img.Bitmap().Pixel(0, 0), 0xFFFFFFFFu);
    }
    WriteFileBytes(dir / "outside.bmp", ReadFileBytes(TempFolder + "sea.bmp"));
    for (const char* spec : {"missing=x", "../outside=x"}) {
        EXPECT_FALSE(tale->SetBackground(spec)) << spec;
        EXPECT_EQ(tale->FPage->BackFile, "") << spec;
        EXPECT_EQ(img.Bitmap().Width(), 640);
    }
}

// Moving between pages shows each page's own background, with more backgrounds shown than are
// kept in memory, and a background whose file changed shows the file as it is now: replaced
// by another file of the same size, or written again at another size.
TEST_F(TaleCanvas, PageSwitchesShowEachBackgroundAsItsFileIsNow) {
    constexpr int count = 20;
    const auto colour = [](int i) { return TColor32(0xFF000000u | uint32_t(i) * 0x0A0B0Cu); };
    std::vector<TPageRec*> pages;
    for (int i = 0; i < count; ++i) {
        SaveBmp32ToFile(TBitmap32(640, 480, colour(i)), BackgroundFolder + "b" + std::to_string(i) + ".bmp");
        TPageRec* page = i == 0 ? tale->FPage : tale->FPages->Add(i + 1);
        page->BackFile = "b" + std::to_string(i);
        pages.push_back(page);
    }
    const auto show = [&](int i) {
        tale->StorePage();
        tale->FPage = pages[size_t(i)];
        tale->LoadPage();
    };
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < count; ++i) {
            show(i);
            EXPECT_EQ(img.Bitmap().Pixel(320, 240), colour(i)) << i;
            show(0);
            EXPECT_EQ(img.Bitmap().Pixel(7, 9), colour(0)) << i;
        }
    // Page 0's background is the work folder's copy, which the page switch reads first.
    const std::string copy = TempFolder + "b0.bmp";
    ASSERT_TRUE(FileExists(copy));
    SaveBmp32ToFile(TBitmap32(640, 480, 0xFF00FF00), TempFolder + "new.bmp");
    ASSERT_TRUE(RenameFile(TempFolder + "new.bmp", copy));
    show(1);
    show(0);
    EXPECT_EQ(img.Bitmap().Pixel(320, 240), 0xFF00FF00u);
    SaveBmp32ToFile(TBitmap32(320, 240, 0xFFFF00FF), copy);
    show(1);
    show(0);
    EXPECT_EQ(img.Bitmap().Width(), 640);
    EXPECT_EQ(img.Bitmap().Pixel(639, 479), 0xFFFF00FFu);
}

// A background kept in memory is shown as a copy: what is drawn on the page afterwards is not
// shown again by the next page with that background, and a page whose picture has another size
// gets the whole background.
TEST_F(TaleCanvas, AKeptBackgroundIsShownAsItsFileIs) {
    TBitmap32 sea(640, 480, 0xFF2040C0);
    sea.SetPixel(639, 479, 0xFF010203);
    SaveBmp32ToFile(sea, BackgroundFolder + "sea.bmp");
    TPageRec* first = tale->FPage;
    TPageRec* second = tale->FPages->Add(2);
    first->BackFile = second->BackFile = "sea";
    tale->LoadPage();
    ASSERT_EQ(img.Bitmap(), sea);
    img.Bitmap().Clear(0xFFFF0000);
    tale->FPage = second;
    tale->LoadPage();
    EXPECT_EQ(img.Bitmap(), sea);
    for (const auto& [w, h] : {std::pair{0, 0}, {100, 50}, {700, 540}}) {
        img.Bitmap().SetSize(w, h, 0xFF00FF00);
        tale->FPage = tale->FPage == first ? second : first;
        tale->LoadPage();
        EXPECT_EQ(img.Bitmap(), sea) << w << " x " << h;
    }
}

// Pages of figures of other sizes shown one after the other, each in the memory the last one's
// layers leave: every layer shows its figure as drawn on its own, at its place.
TEST_F(TaleCanvas, EachPageShowsItsFiguresInTheLastPagesMemory) {
    const double scales[][3] = {{2.5, 0.5, 1}, {0.3, 3, 1.7}, {1, 1, 0.2}};
    std::vector<TPageRec*> pages;
    for (size_t p = 0; p < std::size(scales); ++p) {
        tale->FPage = p == 0 ? tale->FPage : tale->FPages->Add(int(p) + 1);
        pages.push_back(tale->FPage);
        tale->LoadPage();
        for (int i = 0; i < 3; ++i) {
            TFigure* f = tale->AddFigure(int(p) * 10 + i + 1, i == 1 ? "bar" : "square");
            ASSERT_NE(f, nullptr);
            f->FScale = scales[p][i];
            f->FAngle = 20.0 * i + 5.0 * double(p);
            f->FFlipV = i == 2;
            f->FX = 100 + 150 * i;
            ASSERT_TRUE(tale->RenderFigure(f));
        }
        tale->StorePage();
    }
    for (size_t p : {0, 1, 2, 1, 0, 2}) {
        tale->StorePage();
        tale->FPage = pages[p];
        tale->LoadPage();
        ASSERT_EQ(img.Layers.Count(), 3) << p;
        for (int i = 0; i < 3; ++i) {
            const TBitmapLayer* layer = img.Layers[i];
            const TFigure* f = tale->FigureById(layer->Tag());
            ASSERT_NE(f, nullptr);
            TBitmap32 expected;
            RotateFlipScale(*f->FBitmap, expected, f->FFlipH, f->FFlipV, float(f->FAngle),
                            float(f->FScale));
            EXPECT_EQ(layer->Bitmap(), expected) << p << ", " << i;
            EXPECT_EQ(layer->Location().Left, float(f->FX - expected.Width() / 2)) << p << ", " << i;
            EXPECT_EQ(layer->Location().Bottom - layer->Location().Top, float(expected.Height()));
        }
    }
}

namespace {
// The figure layers of the canvas are each their figure's picture as RotateFlipScale draws it,
// at its place, and the canvas composes as a canvas given those pictures afresh does.
void ExpectLayersAreTheirFigures(const TxTale& tale, const TImage32& img, const std::string& what) {
    TImage32 fresh;
    fresh.Bitmap() = img.Bitmap();
    for (int i = 0; i < img.Layers.Count(); ++i) {
        const TBitmapLayer* layer = img.Layers[i];
        const TFigure* f = tale.FigureById(layer->Tag());
        ASSERT_NE(f, nullptr) << what;
        TBitmap32 expected;
        RotateFlipScale(*f->FBitmap, expected, f->FFlipH, f->FFlipV, float(f->FAngle),
                        float(f->FScale));
        EXPECT_EQ(layer->Bitmap(), expected) << what << ", figure " << f->FId;
        EXPECT_EQ(layer->Location(),
                  (TFloatRect{float(f->FX - expected.Width() / 2),
                              float(f->FY - expected.Height() / 2),
                              float(f->FX - expected.Width() / 2 + expected.Width()),
                              float(f->FY - expected.Height() / 2 + expected.Height())}))
            << what << ", figure " << f->FId;
        TBitmapLayer* copy = fresh.Layers.Add();
        copy->Bitmap() = expected;
        copy->SetLocation(layer->Location());
        copy->SetScaled(true);
        copy->SetDrawMode(layer->DrawMode());
    }
    TBitmap32 shown(640, 480), wanted(640, 480);
    img.PaintTo(shown, QRect(0, 0, 640, 480));
    fresh.PaintTo(wanted, QRect(0, 0, 640, 480));
    EXPECT_EQ(shown, wanted) << what;
}
} // namespace

// A page shown again shows every figure as it now is, whatever changed about the figure, its
// layer or its picture since the page was last shown; pages in between show the same figures
// with the same turns.
TEST_F(TaleCanvas, AShownPageShowsItsFiguresAsTheyAreNow) {
    // The fixture's square, its transparent quarter at the top left.
    TBitmap32 square;
    LoadPngToBitmap32(FigureFolder + "square.png", square, nullptr);
    TBitmap32 green(40, 40, 0xC000FF00);
    green.SetPixel(3, 4, 0x00000000);
    const struct {
        const char* what;
        // Runs with the first page shown (OnFirst) or the second.
        bool onFirst;
        std::function<void(TxTale&, TImage32&, TFigure&)> change;
    } cases[] = {
        {"nothing", false, [](TxTale&, TImage32&, TFigure&) {}},
        {"turned", true, [](TxTale& t, TImage32&, TFigure& f) { f.FAngle += 30, t.RenderFigure(&f); }},
        {"turned by less than a degree", true,
         [](TxTale& t, TImage32&, TFigure& f) { f.FAngle += 0.9, t.RenderFigure(&f); }},
        {"scaled", true, [](TxTale& t, TImage32&, TFigure& f) { f.FScale = 1.3, t.RenderFigure(&f); }},
        {"mirrored with the tool", true,
         [](TxTale& t, TImage32&, TFigure& f) {
             t.FTool = ttMirror;
             t.MouseDown(mbLeft, ssLeft, f.FX, f.FY, t.LayerById(f.FId));
             t.MouseUp(mbLeft, 0, f.FX, f.FY, t.LayerById(f.FId));
         }},
        {"flipped with the tool", true,
         [](TxTale& t, TImage32&, TFigure& f) {
             t.FTool = ttFlip;
             t.MouseDown(mbLeft, ssLeft, f.FX, f.FY, t.LayerById(f.FId));
             t.MouseUp(mbLeft, 0, f.FX, f.FY, t.LayerById(f.FId));
         }},
        {"zoomed with the tool", true,
         [](TxTale& t, TImage32&, TFigure& f) {
             t.FTool = ttZoomIn;
             t.MouseDown(mbLeft, ssLeft, f.FX, f.FY, t.LayerById(f.FId));
             t.MouseUp(mbLeft, 0, f.FX, f.FY, t.LayerById(f.FId));
         }},
        {"moved", true, [](TxTale& t, TImage32&, TFigure& f) { f.FX += 17, t.RenderFigure(&f); }},
        {"its layer drawn over", true,
         [](TxTale& t, TImage32&, TFigure& f) { t.LayerById(f.FId)->Bitmap().Clear(0xFF123456); }},
        {"its layer drawn over through a kept reference", true,
         [](TxTale& t, TImage32& img, TFigure& f) {
             TBitmapLayer* layer = t.LayerById(f.FId);
             TBitmap32& bitmap = layer->Bitmap();
             TBitmap32 shown(640, 480);
             img.PaintTo(shown, QRect(0, 0, 640, 480)); // the premultiplied form is made
             bitmap.Clear(0xFF654321);
             layer->Changed();
         }},
        {"given another picture", true,
         [](TxTale& t, TImage32&, TFigure& f) {
             f.FFile = "bar";
             f.LoadBitmap();
             t.RenderFigure(&f);
         }},
        {"its library picture replaced", false,
         [green](TxTale&, TImage32&, TFigure& f) {
             TFigLibItem* item = FigLibrary.Find(f.FFile);
             item->Bitmap = green;
             item->Changed();
         }},
        {"its library picture changed in place", false,
         [](TxTale&, TImage32&, TFigure& f) {
             TFigLibItem* item = FigLibrary.Find(f.FFile);
             for (int x = 0; x < item->Bitmap.Width(); ++x) item->Bitmap.SetPixel(x, 30, 0xFF00FFFF);
             item->Changed();
         }},
        {"the library read again", false,
         [green](TxTale&, TImage32&, TFigure& f) {
             FigLibrary.Clear();
             SaveBmp32ToFile(green, TempFolder + f.FFile + ".bmp");
         }},
        {"its file filled anew in the figure folder", false,
         [](TxTale&, TImage32&, TFigure& f) {
             TBitmap32 picture;
             LoadPngToBitmap32(FigureFolder + f.FFile + ".png", picture, nullptr);
             MakeColorTransparent(picture, 0xFFFF0000);
             SaveBitmap32ToPng(FigureFolder + f.FFile + ".png", picture, nullptr, false);
         }},
    };
    for (const auto& c : cases) {
        tale->NewTale();
        SaveBitmap32ToPng(FigureFolder + "square.png", square, nullptr, false);
        tale->FPage = tale->FPages->Add(1);
        TPageRec* pages[] = {tale->FPage, tale->FPages->Add(2)};
        // Both pages show two squares turned alike and a bar; the second page's at other places.
        for (int p = 0; p < 2; ++p) {
            tale->FPage = pages[p];
            tale->LoadPage();
            for (int i = 0; i < 3; ++i) {
                TFigure* f = tale->AddFigure(p * 10 + i + 1, i == 1 ? "bar" : "square");
                ASSERT_NE(f, nullptr) << c.what;
                f->FAngle = i == 1 ? 10 : 25;
                f->FFlipH = i != 1;
                f->FX = 100 + 150 * i + 20 * p;
                f->FY = 200;
                ASSERT_TRUE(tale->RenderFigure(f));
            }
            tale->StorePage();
        }
        TBitmap32 shown(640, 480);
        const auto showPage = [&](int p) {
            tale->StorePage();
            tale->FPage = pages[p];
            tale->LoadPage();
            img.PaintTo(shown, QRect(0, 0, 640, 480));
        };
        showPage(0);
        showPage(1);
        showPage(0);
        if (!c.onFirst) showPage(1);
        TFigure* changed = tale->FigureById(c.onFirst ? 1 : 11);
        ASSERT_NE(changed, nullptr) << c.what;
        c.change(*tale, img, *changed);
        tale->FTool = ttPoint;
        if (c.onFirst) {
            showPage(1);
            ExpectLayersAreTheirFigures(*tale, img, std::string(c.what) + ", second page");
        }
        showPage(0);
        ExpectLayersAreTheirFigures(*tale, img, std::string(c.what) + ", first page");
        showPage(1);
        ExpectLayersAreTheirFigures(*tale, img, std::string(c.what) + ", second page again");
    }
}

// Two figures of one id (a damaged tale): the second one's picture is drawn on the first one's
// layer and the second layer shows nothing, also where both pictures were shown before.
TEST_F(TaleCanvas, TwoFiguresOfOneIdShowTheSecondOnesPicture) {
    TPageRec* pages[] = {tale->FPage, tale->FPages->Add(2)};
    for (int id : {1, 2}) {
        TFigure* f = tale->AddFigure(id, "square");
        ASSERT_NE(f, nullptr);
        f->FAngle = 30.0 * id;
        ASSERT_TRUE(tale->RenderFigure(f));
    }
    TBitmap32 expected;
    RotateFlipScale(*tale->FigureById(2)->FBitmap, expected, false, false, 60, 1);
    TFigure damaged = *tale->FigureById(2);
    tale->StorePage();
    tale->FPage = pages[1];
    tale->LoadPage();
    damaged.FId = 1;
    pages[0]->Content.Clear();
    for (int id : {1, 2}) {
        TFigure f = damaged;
        f.FAngle = 30.0 * id;
        f.SaveToStream(pages[0]->Content);
    }
    tale->FPage = pages[0];
    tale->LoadPage();
    ASSERT_EQ(img.Layers.Count(), 2);
    EXPECT_EQ(img.Layers[0]->Bitmap(), expected);
    EXPECT_TRUE(img.Layers[1]->Bitmap().Empty());
}

// The page loaded after one with a background is white wherever its own background cannot be
// shown; one that can be shown covers the last page's picture whole.
TEST_F(TaleCanvas, LoadPageLeavesNothingOfTheLastBackground) {
    SaveBmp32ToFile(TBitmap32(640, 480, 0xFF102030), BackgroundFolder + "night.bmp");
    WriteFileBytes(BackgroundFolder + "broken.bmp", "BM not a picture");
    SaveBmp32ToFile(TBitmap32(320, 240, 0xFF00FF00), BackgroundFolder + "small.bmp");
    TPageRec* dark = tale->FPage;
    TPageRec* next = tale->FPages->Add(2);
    const struct {
        const char* back;
        TColor32 colour;
    } cases[] = {{"", 0xFFFFFFFF}, {"missing", 0xFFFFFFFF}, {"broken", 0xFFFFFFFF},
                 {"../night", 0xFFFFFFFF}, {"small", 0xFF00FF00}};
    for (const auto& c : cases) {
        tale->FPage = dark;
        dark->BackFile = "night";
        tale->LoadPage();
        ASSERT_EQ(img.Bitmap().Pixel(5, 5), 0xFF102030u) << c.back;
        tale->FPage = next;
        next->BackFile = c.back;
        tale->LoadPage();
        ASSERT_EQ(img.Bitmap().Width(), 640) << c.back;
        ASSERT_EQ(img.Bitmap().Height(), 480) << c.back;
        int other = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) other += img.Bitmap().Pixel(x, y) != c.colour;
        EXPECT_EQ(other, 0) << c.back;
    }
}

TEST_F(TaleCanvas, AddFigurePlacesItInTheMiddle) {
    MaxFigureId = 2;
    TFigure* f = tale->AddFigure(5, "cat=square");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FAlias, "cat");
    EXPECT_EQ(f->FFile, "square");
    EXPECT_EQ(f->FX, 320);
    EXPECT_EQ(f->FY, 240);
    EXPECT_EQ(MaxFigureId, 5);
    EXPECT_EQ(img.Layers[0]->Location(), (TFloatRect{300, 220, 340, 260}));
    EXPECT_EQ(tale->AddFigure(6, "nothing"), nullptr);
    EXPECT_EQ(tale->AddFigure(7, "nothing"), nullptr); // also once the library knows the name
    EXPECT_EQ(img.Layers.Count(), 1);
    tale->DeleteFigure(0);
    EXPECT_EQ(img.Layers.Count(), 0);
    EXPECT_TRUE(tale->FFigures.empty());
}

TEST_F(TaleCanvas, OneClickTools) {
    TFigure* f = tale->AddFigure(1, "square");
    ASSERT_NE(f, nullptr);
    const TBitmap32 original = tale->LayerById(1)->Bitmap();
    const struct {
        TTaleTool tool;
        double before, after;
    } zooms[] = {{ttZoomIn, 2.9, 3.0}, {ttZoomIn, 1.0, 1.2}, {ttZoomOut, 0.32, 0.3},
                 {ttZoomOut, 1.2, 1.0}};
    for (auto z : zooms) {
        f->FScale = z.before;
        tale->RenderFigure(f);
        tale->FTool = z.tool;
        Click(f->FX + 5, f->FY + 5);
        EXPECT_NEAR(f->FScale, z.after, 1e-9) << z.before;
        EXPECT_EQ(tale->FTool, ttPoint); // back to the move tool
    }
    f->FScale = 1.0;
    tale->RenderFigure(f);
    for (int i = 0; i < 2; ++i) {
        tale->FTool = ttMirror;
        Click(f->FX + 5, f->FY + 5);
    }
    EXPECT_FALSE(f->FFlipH);
    EXPECT_EQ(tale->LayerById(1)->Bitmap(), original);

    // Shift at the release keeps the tool.
    tale->FTool = ttFlip;
    Click(f->FX + 5, f->FY + 5, Qt::ShiftModifier);
    EXPECT_EQ(tale->FTool, ttFlip);
    EXPECT_TRUE(tale->FStickyTool);
    Click(f->FX + 5, f->FY + 5);
    EXPECT_FALSE(f->FFlipV);
    EXPECT_EQ(tale->FTool, ttPoint);

    // A zoom click on the empty page still reports a change.
    changes = 0;
    tale->FTool = ttZoomIn;
    Click(20, 20);
    EXPECT_EQ(changes, 1);
}

TEST_F(TaleCanvas, StackingAndErasing) {
    tale->AddFigure(1, "square");
    tale->AddFigure(2, "bar");
    tale->FTool = ttToBack;
    Click(320, 240); // the bar lies on top
    EXPECT_EQ(img.Layers[0]->Tag(), 2);
    tale->FTool = ttToFront;
    Click(320, 240); // now the square is hit
    EXPECT_EQ(img.Layers[1]->Tag(), 1);
    tale->FTool = ttErase;
    Click(335, 255); // only the square is there
    EXPECT_EQ(img.Layers.Count(), 1);
    EXPECT_EQ(tale->FFigures.size(), 1u);

    TBitmap32 bg(640, 480, 0xFF00FF00);
    SaveBmp32ToFile(bg, BackgroundFolder + "field.bmp");
    tale->SetBackground("field=mez\xF5");
    tale->FTool = ttErase;
    Click(10, 10); // the empty page: the background goes
    EXPECT_EQ(tale->FPage->BackFile, "");
    EXPECT_EQ(img.Bitmap().Pixel(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(img.Layers.Count(), 1);
}

TEST_F(TaleCanvas, DraggingOffThePageDeletesAtOnePixelPast) {
    const struct {
        int dx;
        bool kept;
    } cases[] = {{340, true}, {341, false}, {-340, true}, {-341, false}};
    for (auto c : cases) {
        tale->ClearPage();
        TFigure* f = tale->AddFigure(1, "square"); // layer from x 300 to 340
        ASSERT_NE(f, nullptr);
        Press(330, 250);
        Move(330 + c.dx / 2, 250);
        Move(330 + c.dx, 250);
        EXPECT_EQ(f->FX, 320 + c.dx);
        Release(330 + c.dx, 250);
        EXPECT_EQ(img.Layers.Count(), c.kept ? 1 : 0) << c.dx;
    }
}

TEST_F(TaleCanvas, ClickWithoutMovingPlaysTheSoundAndChangesNothing) {
    const std::string wav = MakeWav({22050, 1, 16, 1.0, ""});
    WriteFileBytes(TempFolder + "meow.mp3", wav);
    TFigure* f = tale->AddFigure(1, "square");
    f->FSound = "meow";
    f->FSoundFlags = sfLoop;
    changes = 0;
    Click(330, 250);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(tale->FPlayer->FileName(), TempFolder + "meow.mp3");
    EXPECT_EQ(tale->FPlayer->Mode(), mpPlaying);
    EXPECT_EQ(tale->FPlayer->Tag(), sfLoop);
    tale->StopSound();
    EXPECT_EQ(tale->FPlayer->Mode(), mpNotReady);
}

namespace {
// The sound recorder's seams set for one test and taken back at its end.
struct TRecorderSeams {
    TRecorderSeams(bool input, TRecordSoundDialog dialog) {
        SoundInputPresent = [input] { return input; };
        RecordSoundDialog = std::move(dialog);
    }
    ~TRecorderSeams() {
        SoundInputPresent = nullptr;
        RecordSoundDialog = nullptr;
    }
};
} // namespace

TEST_F(TaleCanvas, RecordToolOpensTheRecorderForTheFigure) {
    TFigure* a = tale->AddFigure(7, "square");
    TFigure* b = tale->AddFigure(8, "bar");
    ASSERT_TRUE(a && b);
    a->FX = 100;
    tale->RenderFigure(a);
    b->FSound = "bark";
    b->FSoundFlags = sfAutoPlay | sfLoop;
    tale->FPage->SoundFlags = sfAutoPlay | sfChgPage;

    // Without a sound input nothing happens and the tool stays.
    int calls = 0;
    {
        TRecorderSeams seams(false, [&](std::string&, TSoundFlags&, const QPoint&) {
            ++calls;
            return 1;
        });
        tale->FTool = ttRecord;
        Click(110, 250);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(tale->FTool, ttRecord);
    }

    // The recorder is centred on the middle of the canvas control and proposes the figure's
    // id when it has no sound; an accepted sound that starts by itself is the page's only one.
    std::string proposed;
    QPoint at;
    changes = 0;
    {
        TRecorderSeams seams(true, [&](std::string& name, TSoundFlags& flags, const QPoint& p) {
            proposed = name;
            at = p;
            name = "meow";
            flags = sfAutoPlay | sfRestartable;
            return 1;
        });
        Click(110, 250);
    }
    EXPECT_EQ(proposed, "7");
    EXPECT_EQ(at, img.mapToGlobal(QPoint(img.width() / 2, img.height() / 2)));
    EXPECT_EQ(a->FSound, "meow");
    EXPECT_EQ(a->FSoundFlags, sfAutoPlay | sfRestartable);
    EXPECT_EQ(b->FSoundFlags, sfLoop);
    EXPECT_EQ(tale->FPage->SoundFlags, sfChgPage);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tale->FTool, ttPoint);

    // A deleted sound leaves the figure without one; a cancelled dialog changes nothing.
    for (const int result : {7, 2}) {
        SCOPED_TRACE(result);
        TRecorderSeams seams(true, [&](std::string& name, TSoundFlags&, const QPoint&) {
            proposed = name;
            return result;
        });
        b->FSound = "bark";
        b->FSoundFlags = sfLoop;
        changes = 0;
        tale->FTool = ttRecord;
        Click(320, 240);
        EXPECT_EQ(proposed, "bark");
        EXPECT_EQ(b->FSound, result == 7 ? "" : "bark");
        EXPECT_EQ(b->FSoundFlags, result == 7 ? 0 : sfLoop);
        EXPECT_EQ(changes, result == 7 ? 1 : 0);
    }
}

TEST_F(TaleCanvas, RotationSnapsWithShiftAndStaysBelow360) {
    TFigure* f = tale->AddFigure(1, "square");
    f->FAngle = 325;
    tale->RenderFigure(f);
    tale->FTool = ttRotate;
    Press(335, 240); // straight right of the centre: 0 degrees
    Move(335, 225);  // up and right: 45 degrees
    EXPECT_DOUBLE_EQ(f->FAngle, 370);
    Release(335, 225);
    EXPECT_DOUBLE_EQ(f->FAngle, 10);
    tale->StorePage();
    EXPECT_NE(StreamText(tale->FPage->Content).find(std::string("ANGLE\x04\0\0\0\xE8\x03\0\0", 13)),
              std::string::npos);
    tale->LoadPage();
    f = tale->FigureById(1);
    f->FAngle = 0;
    tale->FTool = ttRotate;
    Press(335, 240, Qt::ShiftModifier);
    Move(335, 228, Qt::ShiftModifier); // about 39 degrees: snaps to 45
    EXPECT_DOUBLE_EQ(f->FAngle, 45);
    Move(335, 236, Qt::ShiftModifier); // about 15 degrees: snaps to 0
    EXPECT_DOUBLE_EQ(f->FAngle, 0);
    Release(335, 236, Qt::ShiftModifier);
    EXPECT_EQ(tale->FTool, ttRotate);
}

TEST_F(TaleCanvas, AZoomOrTurnTooLargeLeavesTheFigureAsItWas) {
    SaveBitmap32ToPng(FigureFolder + "wall.png", TBitmap32(2800, 2800, 0xFF808080), nullptr, false);
    TFigure* f = tale->AddFigure(1, "wall");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 5; ++i) {
        tale->FTool = ttZoomIn;
        Click(320, 240);
    }
    const double scale = f->FScale;
    EXPECT_NEAR(scale, std::pow(1.2, 5), 1e-9);
    const TBitmap32& shown = tale->LayerById(1)->Bitmap();
    const int width = shown.Width();
    const TFloatRect at = tale->LayerById(1)->Location();
    // The sixth click would make a picture larger than a page may hold.
    tale->FTool = ttZoomIn;
    Click(320, 240);
    EXPECT_DOUBLE_EQ(f->FScale, scale);
    EXPECT_EQ(shown.Width(), width);
    EXPECT_EQ(tale->LayerById(1)->Location(), at);
    // So would turning it by 45 degrees.
    tale->FTool = ttRotate;
    Press(420, 240);
    Move(420, 140);
    Release(420, 140);
    EXPECT_DOUBLE_EQ(f->FAngle, 0);
    EXPECT_EQ(shown.Width(), width);
    tale->StorePage();
    tale->LoadPage();
    EXPECT_NEAR(tale->FigureById(1)->FScale, scale, 0.005); // stored in hundredths
}

TEST_F(TaleCanvas, SixteenBitFiguresShowTheirPicture) {
    ASSERT_EQ(RunCommand("convert -size 10x8 xc:'#123456' -alpha on -depth 16 PNG64:'" +
                         FigureFolder + "deep.png'"),
              0);
    ASSERT_NE(tale->AddFigure(1, "deep"), nullptr);
    EXPECT_EQ(tale->LayerById(1)->Bitmap().Pixel(5, 4), 0xFF123456u);
}

TEST(VectorAngle, Directions) {
    const struct {
        double dx, dy, angle;
    } cases[] = {{10, 0, 0}, {0, -10, 90}, {-10, 0, 180}, {0, 10, 270},
                 {10, 10, 315}, {-10, -10, 135}, {-10, 10, 225}, {10, -10, 45}, {0, 0, 90}};
    for (auto c : cases) EXPECT_NEAR(TxTale::VectorAngle(c.dx, c.dy), c.angle, 1e-9) << c.dx << c.dy;
}

TEST_F(TaleCanvas, SoundsPlayOneAtATime) {
    WriteFileBytes(TempFolder + "a.mp3", MakeMp3(22050, 1, 0.4));
    WriteFileBytes(TempFolder + "b.mp3", MakeMp3(22050, 1, 2.0));
    tale->FPlayer->SetTag(99);
    tale->PlaySound("missing", sfLoop);
    EXPECT_EQ(tale->FPlayer->Tag(), 99);
    EXPECT_EQ(tale->FPlayer->Mode(), mpNotReady);

    tale->PlaySound("a", 0);
    EXPECT_EQ(tale->FPlayer->Mode(), mpPlaying);
    EXPECT_TRUE(WaitForMode(*tale->FPlayer, mpStopped, std::chrono::seconds(10)));

    tale->PlaySound("a", 0);
    tale->PlaySound("b", sfChgPage); // the second stops the first
    EXPECT_EQ(tale->FPlayer->FileName(), TempFolder + "b.mp3");
    EXPECT_EQ(tale->FPlayer->Mode(), mpPlaying);
    EXPECT_EQ(tale->FPlayer->Tag(), sfChgPage);
    tale->StopSound();
}

TEST_F(TaleCanvas, OnlyRestartableSoundsStartAgainWhilePlaying) {
    // A four-second sound asked for again halfway: going on, it ends about two seconds later;
    // started again, four. The halfway point leaves a busy machine time on either side.
    WriteFileBytes(TempFolder + "long.mp3", MakeMp3(22050, 1, 4.0));
    for (bool restartable : {false, true}) {
        const TSoundFlags flags = restartable ? sfRestartable : 0;
        tale->PlaySound("long", flags);
        ASSERT_EQ(tale->FPlayer->Mode(), mpPlaying);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_EQ(tale->FPlayer->Mode(), mpPlaying) << "the sound ended before it was asked again";
        const auto again = Clock::now();
        tale->PlaySound("long", flags);
        ASSERT_TRUE(WaitForMode(*tale->FPlayer, mpStopped, std::chrono::seconds(30)));
        const double fromAgain = std::chrono::duration<double>(Clock::now() - again).count();
        if (restartable) EXPECT_GE(fromAgain, 3.2);
        else EXPECT_LT(fromAgain, 3.2) << "a playing sound started again";
        tale->StopSound();
    }
}

TEST_F(TaleCanvas, AutoPlayStartsTheFirstAutoStartSound) {
    WriteFileBytes(TempFolder + "fig.mp3", MakeWav({22050, 1, 16, 1.0, ""}));
    WriteFileBytes(TempFolder + "page.mp3", MakeWav({22050, 1, 16, 1.0, ""}));
    TFigure* f = tale->AddFigure(1, "square");
    f->FSound = "fig";
    f->FSoundFlags = sfAutoPlay;
    tale->FPage->SoundName = "page"; // without sfAutoPlay
    tale->StorePage();
    tale->FAutoPlay = true;
    tale->LoadPage();
    EXPECT_EQ(tale->FPlayer->FileName(), TempFolder + "fig.mp3");
    tale->StopSound();
}

TEST_F(TaleCanvas, PrintPageLaysTheSheetOut) {
    SaveBmp32ToFile(TBitmap32(640, 480, 0xFFE02020), BackgroundFolder + "red.bmp");
    tale->SetBackground("red=piros");
    tale->FText = "Egyszer volt egy kis piros oldal.";
    const std::string pdf = dir / "page.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setFullPage(true);
    {
        QPainter painter(&printer);
        tale->PrintPage(painter, true);
    }
    ASSERT_EQ(RunCommand("pdftoppm -r 60 -png -singlefile '" + pdf + "' '" + dir.Path() +
                         "page'"),
              0);
    QImage page(QString::fromStdString(dir / "page.png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_NEAR(page.width(), 496, 1);
    // u = 248, T = 3968, P = 3012 device pixels; a tenth of that at 60 dpi.
    const auto dark = [&](int x, int y) { return qGray(page.pixel(x, y)) < 100; };
    const auto red = [&](int x, int y) {
        const QRgb p = page.pixel(x, y);
        return qRed(p) > 180 && qGreen(p) < 80;
    };
    EXPECT_TRUE(red(250, 200));
    EXPECT_TRUE(red(52, 53));
    EXPECT_TRUE(red(444, 348));
    EXPECT_FALSE(red(45, 200));      // left of the box
    EXPECT_FALSE(red(250, 355));     // below it
    EXPECT_TRUE(dark(49, 200) || dark(50, 200)); // the frame
    EXPECT_TRUE(dark(250, 49) || dark(250, 50));
    bool textBelow = false;
    for (int y = 376; y < 420 && !textBelow; ++y)
        for (int x = 50; x < 440 && !textBelow; ++x) textBelow = dark(x, y);
    EXPECT_TRUE(textBelow);
    EXPECT_EQ(tale->FPage->BackFile, "red"); // printing changes nothing
}

namespace {
// What part of a font's cell height the ink of Text takes, its cell being its ascent and
// descent.
double InkPerCell(const QFont& font, const QString& text) {
    QFont f = font;
    f.setPixelSize(1000);
    const QFontMetricsF m(f);
    return m.tightBoundingRect(text).height() / (m.ascent() + m.descent());
}

// The dark pixels' bounding box of an image part, in the image's own pixels.
QRect Ink(const QImage& image, const QRect& part) {
    QRect ink;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
    return ink;
}
} // namespace

TEST_F(TaleCanvas, PrintedTextsHaveTheirCellHeightsAndOutlinesAreBlackAndWhite) {
    SaveBmp32ToFile(TBitmap32(640, 480, 0xFF87CEEB), BackgroundFolder + "sky.bmp");
    tale->SetBackground("sky=\xE9g");
    ASSERT_NE(tale->AddFigure(1, "bar"), nullptr);
    tale->FFileName = dir / "HHHH.tale";
    const std::string pdf = dir / "outline.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setResolution(600);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setFullPage(true);
    {
        QPainter painter(&printer);
        tale->PrintPage(painter, false);
    }
    // The upper left of the sheet at the printer's own 600 dpi: u = 248, P = 3012.
    ASSERT_EQ(RunCommand("pdftoppm -r 600 -x 0 -y 0 -W 4960 -H 3600 -png -singlefile '" + pdf +
                         "' '" + dir.Path() + "sheet'"),
              0);
    const QImage sheet(QString::fromStdString(dir / "sheet.png"));
    ASSERT_GE(sheet.width(), 4959);

    // Header: Arial bold of cell height u / 2 = 124; the name on the left, the page number
    // ending at 2u + T = 4464.
    QFont bold("Arial");
    bold.setBold(true);
    const QRect name = Ink(sheet, QRect(496, 240, 2000, 200));
    EXPECT_NEAR(name.height(), InkPerCell(bold, "H") * 124, 2.5);
    EXPECT_NEAR(name.left(), 496, 20);
    const QRect number = Ink(sheet, QRect(4200, 240, 400, 200));
    ASSERT_FALSE(number.isEmpty());
    EXPECT_NEAR(number.height(), InkPerCell(bold, "1") * 124, 2.5);
    EXPECT_LE(number.right(), 4464);
    EXPECT_GT(number.right(), 4464 - 30);

    // The margin title: Arial of cell height u / 3 = 82, reading upwards from x = 372.
    const QRect title = Ink(sheet, QRect(0, 600, 490, 2900));
    ASSERT_FALSE(title.isEmpty());
    EXPECT_NEAR(title.width(), InkPerCell(QFont("Arial"), "Vimbra Tale") * 82, 2.5);
    EXPECT_GT(title.left(), 372);
    EXPECT_GT(title.height(), title.width() * 4); // it runs upwards

    // The outline picture: the light sky white, the dark bar black.
    const auto at = [&](int px, int py) { // centre of page pixel (px, py) in the box
        return qGray(sheet.pixel(496 + (2 * px + 1) * 3968 / 1280, 496 + (2 * py + 1) * 3012 / 960));
    };
    EXPECT_GT(at(20, 20), 245);
    EXPECT_GT(at(600, 400), 245);
    EXPECT_LT(at(320, 240), 10);
    EXPECT_LT(at(312, 228), 10);
}

TEST(MakeOutline, BlackWhiteAndAlphaKept) {
    TBitmap32 b(5, 1);
    b.SetPixel(0, 0, 0xFF87CEEB); // light sky
    b.SetPixel(1, 0, 0xFF202020); // dark outline
    b.SetPixel(2, 0, 0x00FF00FF); // transparent
    b.SetPixel(3, 0, 0x80404840); // intensity 69: black
    b.SetPixel(4, 0, 0xFF404A40); // intensity 70: white
    MakeOutline(b);
    EXPECT_EQ(b.Pixel(4, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(1, 0), 0xFF000000u);
    EXPECT_EQ(AlphaOf(b.Pixel(2, 0)), 0);
    EXPECT_EQ(b.Pixel(3, 0), 0x80000000u);
}
