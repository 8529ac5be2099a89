// The content screen on the main window itself: the language page, the figure and
// background managers with their grid and thumbnails, the topic manager, the switching rule
// and the back button, and the image editor's zoom, tools and OK, on a program folder made by
// the test.
#include "TaleFormFixture.h"

#include "BmpFile.h"
#include "IniFiles.h"
#include "JpegFile.h"
#include "StringGrid.h"
#include "SysUtils.h"

#include <zlib.h>

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QProgressBar>

namespace {

class Content : public TaleForm {
  protected:
    void SetUp() override {
        setenv("VIMBRA_ALSA_DEVICE", "null", 1);
        ProgramFolder = dir / "prog/";
        SystemFolder = ProgramFolder + "system/";
        TempFolder = dir / "temp/VimbraTale/";
        FigureFolder = dir / "figure/";
        BackgroundFolder = dir / "background/";
        SoundFolder = dir / "sound/";
        TaleFolder = dir / "tales/";
        for (const std::string* f : {&SystemFolder, &TempFolder, &FigureFolder, &BackgroundFolder,
                                     &SoundFolder, &TaleFolder})
            ForceDirectories(*f);
        IniFileName = SystemFolder + "vimbratale.ini";
        WriteFileBytes(IniFileName, "[GENERAL]\r\nLANGUAGE=ENG\r\nadvanced=0\r\n");
        WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng",
                       "LANGUAGE=English\r\nLNG=ENG\r\n411=File\r\n");
        WriteFileBytes(SystemFolder + "VimbraTale_HUN.lng", "LANGUAGE=Magyar\r\nLNG=HUN\r\n");
        SaveJpegToFile(TBitmap32(36, 22, 0xFFFF0000), SystemFolder + "Flag_ENG.jpg", 90);
        LanguageCode = "ENG";
        LoadLangFile(LanguageCode);
        DebugMode = NoSound = ResumeMode = false;
        CurrentTopic.clear();
        StartTaleName.clear();
        SoundInputPresent = nullptr;
    }

    // The window on the content screen, at a size that shows the whole editor.
    void Open() {
        form = std::make_unique<TFormTale>();
        form->show();
        form->setWindowState(Qt::WindowNoState);
        form->resize(1100, 800);
        QApplication::processEvents();
        form->ChgPage("ADDIN");
        Settle();
    }
    // Runs posted steps and events until Done holds, for at most 30 seconds.
    static bool WaitFor(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 30000) return false;
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // Runs the thumbnail chain of the manager shown to its end.
    void Settle() {
        auto made = [](const std::unique_ptr<TAddinImageList>& list) {
            return !list || std::all_of(list->begin(), list->end(),
                                        [](const auto& rec) { return rec->Thumb != nullptr; });
        };
        const bool done = WaitFor([&] {
            switch (form->FAddinPage) {
            case 1:
                return made(form->FBackgroundImages);
            case 2:
                return made(form->FFigureImages);
            case 3:
                return made(form->FBackgroundImages) && made(form->FFigureImages);
            default:
                return true;
            }
        });
        EXPECT_TRUE(done) << "the thumbnail chain did not reach its end";
        QApplication::processEvents();
    }

    std::string Cell(TStringGrid* g, int c, int r) const { return g->Cells(c, r); }
    std::string Column(TStringGrid* g, int c) const {
        std::string s;
        for (int r = 2; r < g->RowCount(); ++r)
            s += (r > 2 ? "," : "") + g->Cells(c, r);
        return s;
    }
    std::string Section(const std::string& file, const std::string& section) const {
        TStringList lines;
        TIniFile(file).ReadSectionValues(section, lines);
        return lines.DelimitedText(',');
    }
    std::string Items(QListWidget* l) const {
        std::string s;
        for (int i = 0; i < l->count(); ++i)
            s += (i ? "," : "") + l->item(i)->data(Qt::UserRole).toByteArray().toStdString();
        return s;
    }
    void SelectRow(TStringGrid* g, const std::string& name) {
        for (int r = 2; r < g->RowCount(); ++r)
            if (g->Cells(0, r) == name) {
                g->setCurrentCell(r, 1);
                return;
            }
        ADD_FAILURE() << "no row " << name;
    }
    // The file dialog: the file typed into its name box.
    static TStep FileStep(const std::string& path) {
        return [path](QDialog* d) {
            auto* f = qobject_cast<QFileDialog*>(d);
            ASSERT_NE(f, nullptr) << d->metaObject()->className();
            auto* edit = f->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->setText(CpToQ(path));
            QTest::keyClick(edit, Qt::Key_Return);
        };
    }
    // A view point that the editor maps onto picture pixel (X, Y).
    QPoint ViewPoint(int x, int y) const {
        const QPoint v = form->ImgEdit->BitmapToView(x, y);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (form->ImgEdit->ViewToBitmap(v.x() + dx, v.y() + dy) == QPoint(x, y))
                    return v + QPoint(dx, dy);
        ADD_FAILURE() << "no view point for " << x << "," << y;
        return v;
    }
    void ClickPicture(int x, int y, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(form->ImgEdit->viewport(), button, mods, ViewPoint(x, y));
    }
    uint8_t AlphaAt(int x, int y) const { return AlphaOf(form->ImgEdit->Bitmap().Pixel(x, y)); }

    // Types Text into a word cell as a user does: the first key opens the cell's editor.
    QLineEdit* Type(TStringGrid* g, int col, int row, const QString& text) {
        g->setCurrentCell(row, col);
        QTest::keyClicks(g, text.left(1));
        QLineEdit* editor = nullptr;
        if (!WaitFor([&] { return (editor = Editor(g)) != nullptr; })) {
            ADD_FAILURE() << "no cell editor opened";
            return nullptr;
        }
        QTest::keyClicks(editor, text.mid(1));
        return editor;
    }
    // The open cell editor (a closed one may linger until it is deleted).
    static QLineEdit* Editor(TStringGrid* g) {
        for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    bool Editing(TStringGrid* g) const { return Editor(g) != nullptr; }

    void Figures() {
        SaveBitmap32ToPng(FigureFolder + "cat.png", TBitmap32(40, 40, 0xFFFF0000), nullptr, false);
        SaveBitmap32ToPng(FigureFolder + "Dog.png", TBitmap32(300, 600, 0xFF00FF00), nullptr,
                          false);
        WriteFileBytes(FigureFolder + "ENG.lng",
                       "[_FIGURES]\r\ncat=Cat\r\n[Animals]\r\nCat=cat\r\n");
        // Words only in topic items, as older catalogues have them.
        WriteFileBytes(FigureFolder + "HUN.lng",
                       "[\xC1llatok]\r\nmacska=cat\r\nkutya=Dog\r\nx=cat\r\n");
    }
};

// ---- Language page -----------------------------------------------------------------------

TEST_F(Content, NewLanguageWithTheSignRuleAndTheDuplicateCheck) {
    Open();
    EXPECT_EQ(form->nbAddin->ActivePage(), "LANGUAGE");
    EXPECT_EQ(Items(form->lbAddinLanguages), "English=ENG,Magyar=HUN");
    std::string error, shownAgain;
    AnswerChain({TitleStep("German"), TitleStep("eNGLISH"), BoxStep(0, &error),
                 TitleStep("DE", &shownAgain)});
    form->btnAddinNewLanguageClick(form->btnAddinNewLanguage);
    EXPECT_NE(error.find("Given sign already exists!"), std::string::npos) << error;
    EXPECT_EQ(shownAgain, "eng"); // asked again with the sign as the rule made it
    EXPECT_EQ(Items(form->lbAddinLanguages), "English=ENG,german=_de,Magyar=HUN");
    EXPECT_EQ(form->lbAddinLanguages->currentRow(), 1);
    EXPECT_EQ(ReadFileBytes(SystemFolder + "vimbraTale__de.lng"),
              "LANGUAGE=german\r\nLNG=_de\r\n411=File\r\n");
    EXPECT_EQ(FileSize(FigureFolder + "_de.lng"), 0);
    EXPECT_EQ(form->FFlagStrip.Height(), 3 * 22);

    // A sign that would name a file elsewhere is refused and asked again; cancel ends it.
    AnswerChain({TitleStep("Other"), TitleStep("../"), BoxStep(0, &error), TitleStep(nullptr)});
    form->btnAddinNewLanguageClick(form->btnAddinNewLanguage);
    EXPECT_NE(error.find("without"), std::string::npos) << error;
    EXPECT_EQ(form->lbAddinLanguages->count(), 3);
    EXPECT_FALSE(FileExists(ProgramFolder + ".lng"));
    EXPECT_FALSE(FileExists(dir / ".lng"));
}

TEST_F(Content, DeleteRenameAndFlagOfAnEntry) {
    WriteFileBytes(FigureFolder + "HUN.lng", "x");
    WriteFileBytes(SystemFolder + "VimbraTale_HUN.~lng", "earlier");
    Open();
    form->lbAddinLanguages->setCurrentRow(1);
    AnswerChain({TitleStep("Hungarian Lang")});
    form->lbAddinLanguagesDblClick(form->lbAddinLanguages);
    EXPECT_EQ(Items(form->lbAddinLanguages), "English=ENG,hungarian lang=HUN");
    EXPECT_EQ(ReadFileBytes(SystemFolder + "VimbraTale_HUN.lng"), "LANGUAGE=Magyar\r\nLNG=HUN\r\n");

    // A flag of exactly 36 x 22 is copied byte for byte.
    SaveJpegToFile(TBitmap32(36, 22, 0xFF0000FF), dir / "blue.jpg", 60);
    form->lbAddinLanguages->setCurrentRow(1);
    AnswerChain({FileStep(dir / "blue.jpg")});
    form->btnAddinSetFlagClick(form->btnAddinSetFlag);
    EXPECT_EQ(ReadFileBytes(SystemFolder + "Flag_HUN.jpg"), ReadFileBytes(dir / "blue.jpg"));
    EXPECT_GT(BlueOf(form->FFlagStrip.Pixel(10, 22 + 10)), 200);

    // Delete: the catalogue moves; the UI file stays, as its ".~lng" name is taken.
    AnswerChain({BoxStep(0)});
    form->btnAddinDelLanguageClick(form->btnAddinDelLanguage);
    EXPECT_EQ(Items(form->lbAddinLanguages), "English=ENG");
    EXPECT_EQ(ReadFileBytes(FigureFolder + "HUN.~lng"), "x");
    EXPECT_TRUE(FileExists(SystemFolder + "VimbraTale_HUN.lng"));
    EXPECT_EQ(ReadFileBytes(SystemFolder + "VimbraTale_HUN.~lng"), "earlier");
    EXPECT_TRUE(FileExists(SystemFolder + "Flag_HUN.jpg"));
    // A later visit lists what the main window knows again.
    form->btnAddinLangClick(form->btnAddinLang);
    EXPECT_EQ(Items(form->lbAddinLanguages), "English=ENG,Magyar=HUN");
}

// ---- Figure and background managers ---------------------------------------------------------

TEST_F(Content, FigureGridWordsThumbnailsAndSave) {
    Figures();
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    TStringGrid* g = form->gridAddinImages;
    ASSERT_EQ(g->ColCount(), 3);
    EXPECT_EQ(Cell(g, 1, 0) + "," + Cell(g, 2, 0), "ENG,HUN");
    EXPECT_EQ(Cell(g, 0, 1) + "," + Cell(g, 1, 1) + "," + Cell(g, 2, 1), "File,English,Magyar");
    EXPECT_EQ(g->RowHeights(0), 0);
    EXPECT_EQ(g->RowHeights(1), 26);
    EXPECT_EQ(Column(g, 0), "cat.png,Dog.png");
    EXPECT_EQ(Column(g, 1), "Cat,");
    EXPECT_EQ(Column(g, 2), "macska,kutya"); // from the topic items, the first line winning
    // Thumbnails, made step by step into the cache.
    ASSERT_TRUE(form->FFigureImages && form->FFigureImages->size() == 2);
    const TAddinImageRec& dog = *(*form->FFigureImages)[1];
    ASSERT_TRUE(dog.Thumb);
    EXPECT_EQ(dog.Thumb->Width(), 24);
    EXPECT_EQ(dog.Thumb->Height(), 48);
    EXPECT_TRUE(FileExists(FigureFolder + "thumb/Dog.bmp"));
    EXPECT_EQ(QToCp(form->lblAddinImagesStu->text()), "");

    // A word edited in place enables the save; the save writes every language.
    EXPECT_FALSE(form->btnAddinSaveImages->Enabled());
    g->SetCells(1, 3, "Doggy");
    EXPECT_TRUE(form->btnAddinSaveImages->Enabled());
    form->btnAddinSaveImagesClick(form->btnAddinSaveImages);
    EXPECT_FALSE(form->btnAddinSaveImages->Enabled());
    EXPECT_FALSE(form->PBAddinImages->isVisible());
    EXPECT_EQ(Section(FigureFolder + "ENG.lng", "_FIGURES"), "cat=Cat,Dog=Doggy");
    EXPECT_EQ(Section(FigureFolder + "ENG.lng", "Animals"), "Cat=cat");
    EXPECT_EQ(Section(FigureFolder + "HUN.lng", "_FIGURES"), "cat=macska,Dog=kutya");
    EXPECT_EQ(Section(FigureFolder + "HUN.lng", "\xC1llatok"), "macska=cat,kutya=Dog");
}

TEST_F(Content, EmptyFigureFolderThenANewPictureTakesThePlaceholderRow) {
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    TStringGrid* g = form->gridAddinImages;
    EXPECT_EQ(g->RowCount(), 3);
    EXPECT_EQ(Column(g, 0), "");
    EXPECT_EQ(QToCp(form->lblAddinImagesStu->text()), "No images found.");

    SaveBitmap32ToPng(dir / "sun.png", TBitmap32(1000, 500, 0xFFFFFF00), nullptr, false);
    AnswerChain({FileStep(dir / "sun.png")});
    form->btnAddinNewImageClick(form->btnAddinNewImage);
    ASSERT_EQ(form->nbAddin->ActivePage(), "IMGEDIT");
    EXPECT_EQ(form->ImgEdit->Bitmap().Width(), 300);
    EXPECT_EQ(form->ImgEdit->Bitmap().Height(), 150);
    EXPECT_EQ(form->ImgEdit->Hint, FigureFolder + "sun.png");
    EXPECT_FALSE(form->btnAddinFig->isVisible());
    EXPECT_FALSE(FileExists(FigureFolder + "sun.png")); // only OK writes it
    form->btnImgEditOKClick(form->btnImgEditOK);
    EXPECT_EQ(QToCp(form->lblAddinImagesStu->text()), "File: sun.png");
    Settle();
    EXPECT_EQ(form->nbAddin->ActivePage(), "IMAGE");
    EXPECT_TRUE(form->btnAddinFig->isVisible());
    EXPECT_EQ(g->RowCount(), 3);
    EXPECT_EQ(Column(g, 0), "sun.png");
    ASSERT_EQ(form->FFigureImages->size(), 1u);
    ASSERT_TRUE((*form->FFigureImages)[0]->Thumb);
    EXPECT_EQ((*form->FFigureImages)[0]->Thumb->Width(), 64);
    TBitmap32 written;
    LoadPngToBitmap32(FigureFolder + "sun.png", written);
    EXPECT_EQ(written.Width(), 300);
}

TEST_F(Content, NewThenOkThenShowAnotherThenOkAddsOneRow) {
    Figures();
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    TStringGrid* g = form->gridAddinImages;
    // The chosen name is taken twice over: cat.png and CAT1.png exist.
    SaveBitmap32ToPng(FigureFolder + "CAT1.png", TBitmap32(5, 5, 0xFF000000), nullptr, false);
    SaveBitmap32ToPng(dir / "cat.png", TBitmap32(350, 300, 0xFF0000FF), nullptr, false);
    AnswerChain({FileStep(dir / "cat.png")});
    form->btnAddinNewImageClick(form->btnAddinNewImage);
    EXPECT_EQ(form->ImgEdit->Hint, FigureFolder + "cat2.png");
    EXPECT_EQ(form->ImgEdit->Bitmap().Width(), 350);
    EXPECT_EQ(form->ImgEdit->Bitmap().Height(), 300);
    form->btnImgEditOKClick(form->btnImgEditOK);
    Settle();
    EXPECT_EQ(Column(g, 0), "cat.png,Dog.png,cat2.png");
    SelectRow(g, "cat.png");
    form->btnAddinShowClick(form->btnAddinShow);
    ASSERT_EQ(form->nbAddin->ActivePage(), "IMGEDIT");
    EXPECT_EQ(form->ImgEdit->Bitmap().Width(), 40);
    form->btnClearAllClick(form->btnClearAll);
    form->ImgEdit->Bitmap().SetPixel(0, 0, 0x00FF0000); // made transparent: cropped away
    form->ImgEdit->Bitmap().SetPixel(0, 1, 0x00FF0000);
    for (int y = 0; y < 40; ++y)
        form->ImgEdit->Bitmap().SetPixel(0, y, 0x00FF0000);
    form->btnImgEditOKClick(form->btnImgEditOK);
    Settle();
    EXPECT_EQ(Column(g, 0), "cat.png,Dog.png,cat2.png");
    EXPECT_EQ(form->FFigureImages->size(), 3u);
    TBitmap32 written;
    LoadPngToBitmap32(FigureFolder + "cat.png", written);
    EXPECT_EQ(written.Width(), 39);
    // Its thumbnail was made again from the saved file.
    ASSERT_TRUE((*form->FFigureImages)[0]->Thumb);
    EXPECT_EQ((*form->FFigureImages)[0]->Thumb->Height(), 48);
    EXPECT_EQ((*form->FFigureImages)[0]->Thumb->Width(), 47);
}

TEST_F(Content, DeletingTheOnlyPictureLeavesThePlaceholderRow) {
    SaveBitmap32ToPng(FigureFolder + "only.png", TBitmap32(10, 10, 0xFF000000), nullptr, false);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    SelectRow(form->gridAddinImages, "only.png");
    AnswerChain({BoxStep(1)}); // No
    form->btnAddinDelImageClick(form->btnAddinDelImage);
    EXPECT_TRUE(FileExists(FigureFolder + "only.png"));
    AnswerChain({BoxStep(0)});
    form->btnAddinDelImageClick(form->btnAddinDelImage);
    EXPECT_FALSE(FileExists(FigureFolder + "only.png"));
    EXPECT_EQ(form->gridAddinImages->RowCount(), 3);
    EXPECT_EQ(Column(form->gridAddinImages, 0), "");
    EXPECT_TRUE(form->FFigureImages->empty());
    EXPECT_TRUE(form->btnAddinSaveImages->Enabled());
}

TEST_F(Content, BackgroundsListedByExtensionAndLongNamesWhole) {
    const std::string longName = "a_background_whose_name_is_longer_than_thirty.jpg";
    SaveJpegToFile(TBitmap32(640, 480, 0xFF808080), BackgroundFolder + longName, 90);
    SaveBmp24ToFile(TBitmap32(640, 480, 0xFF204080), BackgroundFolder + "sky.bmp");
    for (const char* f : {"x.jpeg", "y.png", "z.txt"})
        WriteFileBytes(BackgroundFolder + f, "x");
    WriteFileBytes(FigureFolder + "ENG.lng", "[_BACKGROUNDS]\r\nsky=Sky\r\n");
    Open();
    form->btnAddinBckClick(form->btnAddinBck);
    Settle();
    TStringGrid* g = form->gridAddinImages;
    EXPECT_EQ(Column(g, 0), longName + ",sky.bmp");
    EXPECT_EQ(Column(g, 1), ",Sky");
    g->SetCells(1, 2, "long");
    form->btnAddinSaveImagesClick(form->btnAddinSaveImages);
    EXPECT_EQ(Section(FigureFolder + "ENG.lng", "_BACKGROUNDS"),
              ChangeFileExt(longName, "") + "=long,sky=Sky");

    // A ".bmp" background shown and saved stays a bitmap that its own reader reads.
    SelectRow(g, "sky.bmp");
    form->btnAddinShowClick(form->btnAddinShow);
    ASSERT_EQ(form->nbAddin->ActivePage(), "IMGEDIT");
    form->ImgEdit->Bitmap().SetPixel(3, 3, 0x00000000);
    form->btnImgEditOKClick(form->btnImgEditOK);
    TBitmap32 read;
    LoadBmpFromFile(BackgroundFolder + "sky.bmp", read);
    EXPECT_EQ(read.Pixel(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(read.Pixel(4, 3), 0xFF204080u);

    // The long name is handled under its whole name: shown, and deleted.
    SelectRow(g, longName);
    form->btnAddinShowClick(form->btnAddinShow);
    EXPECT_EQ(form->ImgEdit->Bitmap().Width(), 640);
    form->btnImgEditNoClick(form->btnImgEditNo);
    AnswerChain({BoxStep(0)});
    form->btnAddinDelImageClick(form->btnAddinDelImage);
    EXPECT_FALSE(FileExists(BackgroundFolder + longName));
    EXPECT_EQ(Column(g, 0), "sky.bmp");
}

TEST_F(Content, SwitchingSavesAndTheBackButtonDiscards) {
    Figures();
    const std::string before = ReadFileBytes(FigureFolder + "ENG.lng");
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    form->gridAddinImages->SetCells(1, 2, "Kitty");
    form->btnConfigBackClick(form->btnAddinBack);
    EXPECT_EQ(ReadFileBytes(FigureFolder + "ENG.lng"), before);
    EXPECT_EQ(form->nb->ActivePage(), "START");
    form->ChgPage("ADDIN");
    EXPECT_EQ(ReadFileBytes(FigureFolder + "ENG.lng"), before);

    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    EXPECT_EQ(Column(form->gridAddinImages, 1), "Cat,");
    form->gridAddinImages->SetCells(1, 2, "Kitty");
    form->btnAddinTopicClick(form->btnAddinTopic);
    Settle();
    EXPECT_EQ(Section(FigureFolder + "ENG.lng", "_FIGURES"), "cat=Kitty");
    EXPECT_EQ(Section(FigureFolder + "ENG.lng", "Animals"), "Kitty=cat");

    // A membership toggled and left with the back button is not written either.
    const std::string saved = ReadFileBytes(FigureFolder + "ENG.lng");
    form->GridAddinTopic->setCurrentCell(3, 1);
    form->GridAddinTopicDblClick(form->GridAddinTopic);
    ASSERT_TRUE(form->btnAddinSaveTopic->Enabled());
    form->btnConfigBackClick(form->btnAddinBack);
    form->ChgPage("ADDIN");
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    EXPECT_EQ(ReadFileBytes(FigureFolder + "ENG.lng"), saved);
}

// ---- Topic manager --------------------------------------------------------------------------

TEST_F(Content, TopicGridStarsNewAndDeletedTopicsAndTheSave) {
    SaveJpegToFile(TBitmap32(640, 480, 0xFF808080), BackgroundFolder + "sun.jpg", 90);
    SaveBitmap32ToPng(FigureFolder + "sun.png", TBitmap32(10, 10, 0xFFFFFF00), nullptr, false);
    SaveBitmap32ToPng(FigureFolder + "moon.png", TBitmap32(10, 10, 0xFFFFFFFF), nullptr, false);
    WriteFileBytes(FigureFolder + "ENG.lng", "[_FIGURES]\r\nsun=Sun\r\n[Sky]\r\nSun=sun\r\n"
                                             "[Night]\r\nmoon=moon\r\n");
    WriteFileBytes(FigureFolder + "HUN.lng", "[\xC9g]\r\nnap=sun\r\n");
    Open();
    form->btnAddinTopicClick(form->btnAddinTopic);
    Settle();
    TStringGrid* g = form->GridAddinTopic;
    EXPECT_EQ(form->coAddinTopic->count(), 2);
    EXPECT_EQ(form->coAddinTopic->currentIndex(), 0); // the UI language
    EXPECT_EQ(Column(g, 0), "*sun.jpg,moon.png,sun.png");
    ASSERT_EQ(g->ColCount(), 3);
    EXPECT_EQ(Cell(g, 1, 1) + "," + Cell(g, 2, 1), "night,sky");
    EXPECT_EQ(Column(g, 1), ",*,");
    EXPECT_EQ(Column(g, 2), "*,,*");               // sun.jpg and sun.png both members of Sky
    ASSERT_TRUE((*form->FFigureImages)[1]->Thumb); // the chain went on to the figures

    // Stars toggled by a double click and by the space key.
    g->setCurrentCell(3, 2);
    form->GridAddinTopicDblClick(g);
    EXPECT_EQ(Column(g, 2), "*,*,*");
    EXPECT_TRUE(form->btnAddinSaveTopic->Enabled());
    g->setCurrentCell(2, 2);
    int key = Qt::Key_Space;
    form->GridAddinTopicKeyDown(key, 0);
    EXPECT_EQ(Column(g, 2), ",*,*");

    // New topics: one without members, two of one name (the later column wins).
    AnswerChain({TitleStep("Empty")});
    form->btnAddinNewTopicClick(form->btnAddinNewTopic);
    AnswerChain({TitleStep("Pair")});
    form->btnAddinNewTopicClick(form->btnAddinNewTopic);
    g->setCurrentCell(2, 1);
    form->GridAddinTopicDblClick(g); // sun.jpg in the first "Pair"
    AnswerChain({TitleStep("PAIR")});
    form->btnAddinNewTopicClick(form->btnAddinNewTopic);
    g->setCurrentCell(3, 1);
    form->GridAddinTopicDblClick(g); // moon.png in the second
    EXPECT_EQ(Cell(g, 1, 1) + "," + Cell(g, 2, 1) + "," + Cell(g, 3, 1), "PAIR,Pair,Empty");
    // Night deleted.
    g->setCurrentCell(2, 4);
    ASSERT_EQ(Cell(g, 4, 1), "night");
    AnswerChain({BoxStep(0)});
    form->btnAddinDelTopicClick(form->btnAddinDelTopic);

    // Choosing another language saves the one shown first.
    form->coAddinTopic->setCurrentIndex(1);
    form->coAddinTopicClick(form->coAddinTopic);
    const std::string eng = FigureFolder + "ENG.lng";
    TStringList sections;
    TIniFile(eng).ReadSections(sections);
    EXPECT_EQ(sections.DelimitedText(','), "_FIGURES,Pair,sky");
    // The later of two columns of one name; members without a word under their file name.
    EXPECT_EQ(Section(eng, "Pair"), "*sun=sun");
    EXPECT_EQ(Section(eng, "sky"), "moon=moon,Sun=sun");
    EXPECT_FALSE(form->btnAddinSaveTopic->Enabled());
    ASSERT_EQ(g->ColCount(), 2);
    EXPECT_EQ(Cell(g, 1, 1), "\xE9g");
    EXPECT_EQ(Column(g, 1), "*,,*");
}

// Another window saves the catalogue while this one edits it: each save applies its own
// change to what the catalogue holds by then, so neither window's change is lost.
TEST_F(Content, ChangesSavedMeanwhileInAnotherWindowAreKept) {
    Figures();
    const std::string eng = FigureFolder + "ENG.lng";
    WriteFileBytes(eng, "[_FIGURES]\r\ncat=Cat\r\nDog=Dog\r\n[Animals]\r\nCat=cat\r\n"
                        "[Home]\r\nCat=cat\r\n");
    Open();
    form->btnAddinTopicClick(form->btnAddinTopic);
    Settle();
    TStringGrid* g = form->GridAddinTopic;
    ASSERT_EQ(Column(g, 0), "cat.png,Dog.png");
    ASSERT_EQ(Cell(g, 1, 1) + "," + Cell(g, 2, 1), "animals,home");
    // The other window: the dog into Home, and a topic of its own.
    {
        TIniFile other(eng);
        other.WriteString("Home", "Dog", "Dog");
        other.WriteString("Garden", "Cat", "cat");
    }
    // This window: the dog into Animals, the cat out of Home.
    g->setCurrentCell(3, 1);
    form->GridAddinTopicDblClick(g);
    g->setCurrentCell(2, 2);
    form->GridAddinTopicDblClick(g);
    form->btnAddinSaveTopicClick(form->btnAddinSaveTopic);
    EXPECT_FALSE(form->btnAddinSaveTopic->Enabled());
    EXPECT_EQ(Section(eng, "Animals"), "Cat=cat,Dog=Dog");
    EXPECT_EQ(Section(eng, "Home"), "Dog=Dog");
    EXPECT_EQ(Section(eng, "Garden"), "Cat=cat");
    // The grid shows the catalogue as it now is.
    ASSERT_EQ(g->ColCount(), 4);
    EXPECT_EQ(Cell(g, 1, 1) + "," + Cell(g, 2, 1) + "," + Cell(g, 3, 1), "animals,garden,home");
    EXPECT_EQ(Column(g, 3), ",*");

    // Words alike: the other window renames the dog, this one the cat.
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    TStringGrid* w = form->gridAddinImages;
    ASSERT_EQ(Column(w, 0), "cat.png,Dog.png");
    TIniFile(eng).WriteString("_FIGURES", "Dog", "Doggy");
    w->SetCells(1, 2, "Kitty");
    form->btnAddinSaveImagesClick(form->btnAddinSaveImages);
    EXPECT_EQ(Section(eng, "_FIGURES"), "cat=Kitty,Dog=Doggy");
    EXPECT_EQ(Column(w, 1), "Kitty,Doggy");
    EXPECT_EQ(Section(eng, "Animals"), "Kitty=cat,Doggy=Dog");
}

// Topics made while no language is shown (the interface's language was deleted) are not
// thrown away: the save says that a language is needed, and saves into the one chosen then.
TEST_F(Content, TopicsWithoutALanguageAskForOneAndAreSavedThere) {
    Figures();
    Open();
    LanguageCode = "FRA"; // no catalogue and no language entry of its own
    form->btnAddinTopicClick(form->btnAddinTopic);
    Settle();
    ASSERT_EQ(form->coAddinTopic->currentIndex(), -1);
    AnswerChain({TitleStep("Pets")});
    form->btnAddinNewTopicClick(form->btnAddinNewTopic);
    TStringGrid* g = form->GridAddinTopic;
    g->setCurrentCell(2, 1);
    form->GridAddinTopicDblClick(g);
    const std::string before = ReadFileBytes(FigureFolder + "ENG.lng");
    std::string error;
    AnswerChain({BoxStep(0, &error)});
    form->btnAddinSaveTopicClick(form->btnAddinSaveTopic);
    EXPECT_NE(error.find("No language is chosen"), std::string::npos) << error;
    EXPECT_TRUE(form->btnAddinSaveTopic->Enabled());
    EXPECT_EQ(ReadFileBytes(FigureFolder + "ENG.lng"), before);
    // The language chosen now takes the topic, and the other topics stay.
    for (int i = 0; i < form->coAddinTopic->count(); ++i)
        if (form->coAddinTopic->itemData(i).toByteArray().toStdString().find("=ENG") !=
            std::string::npos)
            form->coAddinTopic->setCurrentIndex(i);
    form->coAddinTopicClick(form->coAddinTopic);
    EXPECT_EQ(Cell(g, 1, 1), "Pets");
    form->btnAddinSaveTopicClick(form->btnAddinSaveTopic);
    EXPECT_FALSE(form->btnAddinSaveTopic->Enabled());
    EXPECT_EQ(Section(FigureFolder + "ENG.lng", "Pets"), "Cat=cat");
    EXPECT_EQ(Section(FigureFolder + "ENG.lng", "Animals"), "Cat=cat");
}

// ---- Image editor ---------------------------------------------------------------------------

TEST_F(Content, ZoomGaugeAndFitToWindow) {
    SaveJpegToFile(TBitmap32(640, 480, 0xFF808080), BackgroundFolder + "wide.jpg", 90);
    Open();
    form->btnAddinBckClick(form->btnAddinBck);
    Settle();
    form->btnAddinShowClick(form->btnAddinShow);
    ASSERT_EQ(form->nbAddin->ActivePage(), "IMGEDIT");
    struct {
        int position;
        float scale;
    } cases[] = {{5, 50.0f / 95}, {95, 10.0f}, {50, 1.0f}, {37, 50.0f / 63}};
    for (const auto& c : cases) {
        form->gZoom->SetPosition(c.position);
        EXPECT_FLOAT_EQ(form->ImgEdit->Scale(), c.scale) << c.position;
    }
    // A background opens fitted to the view: the figure of a 532 x 533 view.
    form->ImgEdit->resize(532, 533);
    form->btnActualViewClick(form->btnActualView);
    EXPECT_FLOAT_EQ(form->ImgEdit->Scale(), 1.0f);
    form->btnFitToWindowClick(form->btnFitToWindow);
    EXPECT_EQ(form->gZoom->Position(), 37);
    EXPECT_FLOAT_EQ(form->ImgEdit->Scale(), 50.0f / 63);
    // The picture then lies wholly inside the view.
    const QPoint far = form->ImgEdit->BitmapToView(640, 480);
    EXPECT_LE(far.x(), 532);
    EXPECT_LE(far.y(), 533);
    EXPECT_EQ(form->btnHand->Down(), true);
    EXPECT_EQ(form->FEditorTool, 0);
}

TEST_F(Content, FillWithAndWithoutShift) {
    // Red with a blue square; one red pixel already half transparent.
    TBitmap32 p(40, 40, 0xFFFF0000);
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            p.SetPixel(x, y, 0xFF0000FF);
    p.SetPixel(30, 30, 0x80FF0000);
    SaveBitmap32ToPng(FigureFolder + "f.png", p, nullptr, false);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    form->btnAddinShowClick(form->btnAddinShow);
    ASSERT_EQ(form->nbAddin->ActivePage(), "IMGEDIT");
    EXPECT_FLOAT_EQ(form->ImgEdit->Scale(), 1.0f); // a figure opens at 1:1
    form->btnFill->SetDown(true);
    form->btnFillClick(form->btnFill);
    ClickPicture(2, 2);
    EXPECT_EQ(AlphaAt(2, 2), 0);
    EXPECT_EQ(AlphaAt(15, 15), 255);
    EXPECT_EQ(AlphaAt(30, 30), 255); // the half-transparent red did not match: now opaque
    // With Shift the blue joins; the red stays transparent.
    ClickPicture(15, 15, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(AlphaAt(15, 15), 0);
    EXPECT_EQ(AlphaAt(2, 2), 0);
    // Without Shift the clicked colour is taken opaque, so the transparent blue matches
    // nothing of itself: every pixel is opaque again.
    ClickPicture(12, 12);
    EXPECT_EQ(AlphaAt(2, 2), 255);
    EXPECT_EQ(AlphaAt(12, 12), 255);
    // Outside the picture nothing happens.
    const TBitmap32 before = form->ImgEdit->Bitmap();
    QTest::mouseClick(form->ImgEdit->viewport(), Qt::LeftButton, {},
                      form->ImgEdit->BitmapToView(-20, -20));
    EXPECT_EQ(form->ImgEdit->Bitmap(), before);
    // Close writes nothing.
    form->btnImgEditNoClick(form->btnImgEditNo);
    TBitmap32 onDisk;
    LoadPngToBitmap32(FigureFolder + "f.png", onDisk);
    EXPECT_EQ(onDisk, p);
}

TEST_F(Content, PenAndBrushAgainstPixelValues) {
    SaveBitmap32ToPng(FigureFolder + "p.png", TBitmap32(100, 100, 0xFF336699), nullptr, false);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    form->btnAddinShowClick(form->btnAddinShow);
    ASSERT_EQ(form->nbAddin->ActivePage(), "IMGEDIT");

    // The pen of width 10: a hard disc, erased with the left button, restored with the right.
    form->btnPenClick(form->btnPen);
    EXPECT_EQ(form->nbIMGTool->ActivePage(), "Pen");
    ASSERT_EQ(form->FBrush.Width(), 10);
    ClickPicture(30, 30);
    EXPECT_EQ(AlphaAt(30, 30), 0);
    EXPECT_EQ(AlphaAt(27, 30), 0);
    EXPECT_EQ(AlphaAt(30, 37), 255);
    EXPECT_EQ(AlphaAt(25, 25), 255); // the square's corner lies outside the disc
    EXPECT_EQ(form->ImgEdit->Bitmap().Pixel(30, 30) & 0xFFFFFF, 0x336699u);
    ClickPicture(30, 30, Qt::RightButton);
    EXPECT_EQ(AlphaAt(30, 30), 255);
    EXPECT_EQ(AlphaAt(27, 30), 255);
    // The narrowest pen still erases its pixel.
    form->gPen->SetPosition(99);
    ASSERT_EQ(form->FBrush.Width(), 1);
    ClickPicture(50, 50);
    EXPECT_EQ(AlphaAt(50, 50), 0);
    EXPECT_EQ(AlphaAt(51, 50), 255);

    // The soft brush of size 20 (a 21 x 21 tip): the centre clears, the rim barely changes,
    // a second dab deepens.
    form->btnBrushClick(form->btnBrush);
    EXPECT_EQ(form->nbIMGTool->ActivePage(), "Brush");
    ASSERT_EQ(form->FBrush.Width(), 21);
    ClickPicture(70, 70);
    EXPECT_EQ(AlphaAt(70, 70), 0);
    EXPECT_GE(AlphaAt(79, 70), 200);
    const uint8_t once = AlphaAt(75, 70);
    EXPECT_LT(once, 255);
    ClickPicture(70, 70);
    EXPECT_LT(AlphaAt(75, 70), once);
    // Dragging with the left button erases along the way.
    QTest::mousePress(form->ImgEdit->viewport(), Qt::LeftButton, {}, ViewPoint(20, 80));
    QMouseEvent move(QEvent::MouseMove, QPointF(ViewPoint(40, 80)),
                     form->ImgEdit->viewport()->mapToGlobal(QPointF(ViewPoint(40, 80))),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(form->ImgEdit->viewport(), &move);
    QTest::mouseRelease(form->ImgEdit->viewport(), Qt::LeftButton, {}, ViewPoint(40, 80));
    EXPECT_EQ(AlphaAt(40, 80), 0);
    EXPECT_EQ(QToCp(form->lblImgEditCoord->text()), "X:  40 Y:  80");
    form->btnClearAllClick(form->btnClearAll);
    EXPECT_EQ(AlphaAt(70, 70), 255);
    EXPECT_EQ(AlphaAt(40, 80), 255);
}

// A figure edited in the image editor is the open tale's at once: for a dog placed before the
// edit on the page shown and on another page (with its strip thumbnail), for the next dog
// placed, and in the saved tale, which reopens with it when the figure folder has it no more.
TEST_F(Content, AnEditedFigureIsTakenByTheOpenTaleEverywhere) {
    // A green dog under a blue band, which the fill makes transparent: OK then crops it off.
    TBitmap32 dog(30, 60, 0xFF00C000);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            dog.SetPixel(x, y, 0xFF0000FF);
    SaveBitmap32ToPng(FigureFolder + "Dog.png", dog, nullptr, false);
    WriteFileBytes(FigureFolder + "ENG.lng", "[_FIGURES]\r\nDog=dog\r\n[Animals]\r\ndog=Dog\r\n");
    Open();
    const auto dogHeight = [] {
        const TFigLibItem* item = FigLibrary.Find("Dog");
        return item ? item->Bitmap.Height() : -1;
    };
    // Page 1 and page 2 each get a dog, page 2 is shown.
    ASSERT_NE(Tale->AddFigure(Tale->NewFigureId(), "dog=Dog"), nullptr);
    Tale->SetModified(true);
    form->StoreCurrentPage();
    Tale->FPage = Tale->FPages->Add(Tale->NewPageId());
    form->GoToPage(1);
    ASSERT_NE(Tale->AddFigure(Tale->NewFigureId(), "dog=Dog"), nullptr);
    Tale->SetModified(true);
    form->StoreCurrentPage();
    ASSERT_EQ(dogHeight(), 60);
    const TBitmap32 thumbBefore = Tale->FPages->Get(0)->PageThumb;
    form->FTaleModified = false;

    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    SelectRow(form->gridAddinImages, "Dog.png");
    form->btnAddinShowClick(form->btnAddinShow);
    form->btnFillClick(form->btnFill);
    ClickPicture(5, 5);
    form->btnImgEditOKClick(form->btnImgEditOK);
    TBitmap32 written;
    LoadPngToBitmap32(FigureFolder + "Dog.png", written);
    ASSERT_EQ(written.Height(), 30);

    // The dog on the page shown, and the next one placed.
    EXPECT_EQ(dogHeight(), 30);
    ASSERT_EQ(Tale->FFigures.size(), 1u);
    EXPECT_EQ(Tale->LayerById(Tale->FFigures[0]->FId)->Bitmap().Height(), 30);
    EXPECT_TRUE(form->FTaleModified);
    TFigure* next = Tale->AddFigure(Tale->NewFigureId(), "dog=Dog");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->FBitmap->Height(), 30);
    // The other page's dog and its thumbnail, where the blue band is gone.
    const TBitmap32& thumb = Tale->FPages->Get(0)->PageThumb;
    ASSERT_EQ(thumb.Width() * thumb.Height(), thumbBefore.Width() * thumbBefore.Height());
    EXPECT_FALSE(std::equal(thumb.Bits(), thumb.Bits() + thumb.Width() * thumb.Height(),
                            thumbBefore.Bits()));
    form->StoreCurrentPage();
    form->GoToPage(0);
    ASSERT_EQ(Tale->FFigures.size(), 1u);
    EXPECT_EQ(Tale->LayerById(Tale->FFigures[0]->FId)->Bitmap().Height(), 30);

    // Saved and opened again without the figure in the folder: the tale carries the new dog.
    const std::string file = TaleFolder + "dogs.tale";
    Tale->SaveToFile(file);
    DeleteFile(FigureFolder + "Dog.png");
    ASSERT_TRUE(form->OpenTaleFile(file));
    EXPECT_EQ(dogHeight(), 30);
    EXPECT_EQ(Tale->PageCount(), 2);
}

TEST_F(Content, CheckerboardUnderThePictureAndTheDrawnToolCursor) {
    SaveBitmap32ToPng(FigureFolder + "c.png", TBitmap32(20, 20, 0x00FFFFFF), nullptr, false);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    form->btnAddinShowClick(form->btnAddinShow);
    TBitmap32 shown;
    form->ImgEdit->PaintTo(shown);
    ASSERT_GT(shown.Width(), 40);
    // Squares of 16 fixed to the view; the transparent picture lets them through.
    EXPECT_EQ(shown.Pixel(0, 0), 0xFFB0B0B0u);
    EXPECT_EQ(shown.Pixel(16, 0), 0xFFCFCFCFu);
    EXPECT_EQ(shown.Pixel(17, 17), 0xFFB0B0B0u);
    const QPoint p = form->ImgEdit->BitmapToView(10, 10);
    const int px = p.x() - p.x() % 16 + 3, py = p.y() - p.y() % 16 + 3;
    EXPECT_EQ(shown.Pixel(px, py), (px / 16 + py / 16) % 2 ? 0xFFCFCFCFu : 0xFFB0B0B0u);

    // The pen's cursor: a black circle of the tip's radius around the mouse, only while the
    // mouse is over the view.
    form->btnPenClick(form->btnPen);
    form->FMousePos = QPoint(10, 10);
    form->ImgEdit->PaintTo(shown);
    EXPECT_NE(shown.Pixel(p.x() - 5, p.y()), 0xFF000000u);
    form->FMouseInView = true;
    form->ImgEdit->PaintTo(shown);
    EXPECT_EQ(shown.Pixel(p.x() - 5, p.y()) & 0xFFFFFF, 0u); // radius 10 / 2 at 1:1
}

TEST_F(Content, HandScrollsKeepingThePointUnderTheMouse) {
    SaveBitmap32ToPng(FigureFolder + "big.png", TBitmap32(300, 300, 0xFF336699), nullptr, false);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    form->btnAddinShowClick(form->btnAddinShow);
    form->gZoom->SetPosition(90); // scale 5: the picture is larger than the view
    QApplication::processEvents();
    const QPoint from = ViewPoint(150, 150);
    const QPoint grabbed = form->ImgEdit->ViewToBitmap(from.x(), from.y());
    QTest::mousePress(form->ImgEdit->viewport(), Qt::LeftButton, {}, from);
    const QPoint to = from + QPoint(-40, -25);
    QMouseEvent move(QEvent::MouseMove, QPointF(to),
                     form->ImgEdit->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(form->ImgEdit->viewport(), &move);
    QTest::mouseRelease(form->ImgEdit->viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(form->ImgEdit->ViewToBitmap(to.x(), to.y()), grabbed);
}

TEST_F(Content, OkWritesAFigureCroppedAndABackgroundOpaque) {
    TBitmap32 fig(60, 50, 0x00000000);
    for (int y = 10; y < 30; ++y)
        for (int x = 5; x < 45; ++x)
            fig.SetPixel(x, y, 0xFF00FF00);
    SaveBitmap32ToPng(FigureFolder + "g.png", fig, nullptr, false);
    SaveJpegToFile(TBitmap32(640, 480, 0xFF000000), BackgroundFolder + "night.jpg", 90);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    ASSERT_TRUE(FileExists(FigureFolder + "thumb/g.bmp"));
    form->btnAddinShowClick(form->btnAddinShow);
    form->btnImgEditOKClick(form->btnImgEditOK);
    std::string size;
    RunCommand("identify -format '%w %h' '" + FigureFolder + "g.png'", &size);
    EXPECT_EQ(size, "40 20");

    form->btnAddinBckClick(form->btnAddinBck);
    Settle();
    form->btnAddinShowClick(form->btnAddinShow);
    form->btnFillClick(form->btnFill);
    ClickPicture(100, 100); // all black: all transparent, so all white once saved
    form->btnImgEditOKClick(form->btnImgEditOK);
    std::string mean;
    RunCommand("identify -format '%m %w %h %[fx:int(255*mean+.5)] %[opaque]' '" + BackgroundFolder +
                   "night.jpg'",
               &mean);
    EXPECT_EQ(mean, "JPEG 640 480 255 true");
}

TEST_F(Content, AFailedWriteKeepsTheEditorOpen) {
    SaveBitmap32ToPng(FigureFolder + "h.png", TBitmap32(10, 10, 0xFF0000FF), nullptr, false);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    form->btnAddinShowClick(form->btnAddinShow);
    form->btnFillClick(form->btnFill);
    ClickPicture(5, 5); // nothing visible is left to save
    std::string text;
    AnswerChain({BoxStep(0, &text)});
    form->btnImgEditOKClick(form->btnImgEditOK);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(form->nbAddin->ActivePage(), "IMGEDIT");
    TBitmap32 onDisk;
    LoadPngToBitmap32(FigureFolder + "h.png", onDisk);
    EXPECT_EQ(onDisk.Pixel(5, 5), 0xFF0000FFu);
}

// ---- Words typed, names refused, saves that fail ---------------------------------------------

// A word typed without Enter: the first key enables Save, and every command that reads or
// leaves the grid first takes it into its cell.
TEST_F(Content, AWordTypedWithoutEnterIsTakenByEveryCommand) {
    const struct {
        const char* command;
        bool written; // the catalogue holds the word afterwards
        std::function<void(TFormTale&)> run;
    } cases[] = {
        {"switch", true, [](TFormTale& f) { f.btnAddinTopicClick(f.btnAddinTopic); }},
        {"save", true, [](TFormTale& f) { f.btnAddinSaveImagesClick(f.btnAddinSaveImages); }},
        {"close", true, [](TFormTale& f) { f.close(); }},
        {"show", false, [](TFormTale& f) { f.btnAddinShowClick(f.btnAddinShow); }},
        {"delete (answered No)", false,
         [](TFormTale& f) {
             AnswerChain({BoxStep(1)});
             f.btnAddinDelImageClick(f.btnAddinDelImage);
         }},
        {"back", false, [](TFormTale& f) { f.btnConfigBackClick(f.btnAddinBack); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Figures();
        const std::string before = ReadFileBytes(FigureFolder + "ENG.lng");
        Open();
        form->btnAddinFigClick(form->btnAddinFig);
        Settle();
        TStringGrid* g = form->gridAddinImages;
        ASSERT_NE(Type(g, 1, 2, "K"), nullptr);
        EXPECT_TRUE(form->btnAddinSaveImages->Enabled()); // the first key counts
        QTest::keyClicks(Editor(g), "itty");
        c.run(*form);
        EXPECT_FALSE(Editing(g));
        if (c.written) {
            EXPECT_EQ(Section(FigureFolder + "ENG.lng", "_FIGURES"), "cat=Kitty");
            EXPECT_EQ(Section(FigureFolder + "ENG.lng", "Animals"), "Kitty=cat");
        } else {
            EXPECT_EQ(ReadFileBytes(FigureFolder + "ENG.lng"), before);
        }
        if (std::string(c.command) == "show") {
            EXPECT_EQ(g->Cells(1, 2), "Kitty");
            EXPECT_TRUE(form->btnAddinSaveImages->Enabled());
        }
        form.reset();
    }
}

TEST_F(Content, AWordTheCatalogueCannotHoldIsRefusedWhenTyped) {
    Figures();
    SaveBitmap32ToPng(FigureFolder + "[box].png", TBitmap32(10, 10, 0xFF0000FF), nullptr, false);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    TStringGrid* g = form->gridAddinImages;
    // Sorted as a reader expects: the bracket before the letters.
    ASSERT_EQ(Column(g, 0), "[box].png,cat.png,Dog.png");
    std::string text;
    AnswerChain({BoxStep(0, &text)});
    QTest::keyClick(Type(g, 1, 3, "[fishy]"), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !text.empty(); }));
    EXPECT_NE(text.find("\"[fishy]\""), std::string::npos) << text;
    EXPECT_NE(text.find("This text cannot be stored as it is."), std::string::npos) << text;
    EXPECT_EQ(g->Cells(1, 3), "Cat");
    // A word for a picture whose name the catalogue cannot hold names the picture.
    text.clear();
    AnswerChain({BoxStep(0, &text)});
    Type(g, 1, 2, "Box");
    form->btnAddinSaveImagesClick(form->btnAddinSaveImages);
    ASSERT_TRUE(WaitFor([&] { return !text.empty(); }));
    EXPECT_NE(text.find("\"[box].png\""), std::string::npos) << text;
    EXPECT_EQ(g->Cells(1, 2), "");
    // A word it can hold goes in.
    QTest::keyClick(Type(g, 1, 3, "Fishy cat"), Qt::Key_Return);
    form->btnAddinSaveImagesClick(form->btnAddinSaveImages);
    EXPECT_EQ(Section(FigureFolder + "ENG.lng", "_FIGURES"), "cat=Fishy cat");
    EXPECT_EQ(Section(FigureFolder + "ENG.lng", "Animals"), "Fishy cat=cat");
}

TEST_F(Content, NamesTheCatalogueCannotHoldAreRefusedWhenAdded) {
    Figures();
    Open();
    // A language name with "=" is asked again.
    std::string error, shownAgain;
    AnswerChain({TitleStep("Deutsch=DE"), BoxStep(0, &error), TitleStep("\xC1zsiai", &shownAgain),
                 TitleStep("AZS")});
    form->btnAddinNewLanguageClick(form->btnAddinNewLanguage);
    EXPECT_NE(error.find("\"Deutsch=DE\""), std::string::npos) << error;
    EXPECT_EQ(shownAgain, "Deutsch=DE");
    // Ordered as the interface language orders: "ázsiai" before "English".
    EXPECT_EQ(Items(form->lbAddinLanguages), "\xE1zsiai=azs,English=ENG,Magyar=HUN");
    error.clear();
    form->lbAddinLanguages->setCurrentRow(2);
    AnswerChain({TitleStep("x=y"), BoxStep(0, &error), TitleStep("Magyarul")});
    form->lbAddinLanguagesDblClick(form->lbAddinLanguages);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Items(form->lbAddinLanguages), "\xE1zsiai=azs,English=ENG,magyarul=HUN");

    // A picture whose name the catalogue cannot hold is not added.
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    SaveBitmap32ToPng(dir / "[box].png", TBitmap32(10, 10, 0xFF0000FF), nullptr, false);
    error.clear();
    AnswerChain({FileStep(dir / "[box].png"), BoxStep(0, &error)});
    form->btnAddinNewImageClick(form->btnAddinNewImage);
    EXPECT_NE(error.find("\"[box].png\""), std::string::npos) << error;
    EXPECT_EQ(form->nbAddin->ActivePage(), "IMAGE");
    EXPECT_FALSE(FileExists(FigureFolder + "[box].png"));

    // A topic named like the catalogue's own sections is asked again.
    form->btnAddinTopicClick(form->btnAddinTopic);
    Settle();
    error.clear();
    AnswerChain({TitleStep("_FIGURES"), BoxStep(0, &error), TitleStep("Pets")});
    form->btnAddinNewTopicClick(form->btnAddinNewTopic);
    EXPECT_NE(error.find("\"_FIGURES\""), std::string::npos) << error;
    EXPECT_EQ(form->GridAddinTopic->Cells(1, 1), "Pets");
}

TEST_F(Content, AFailedSaveSaysWhyAndKeepsTheWork) {
    Figures();
    const std::string catalogue = FigureFolder + "ENG.lng";
    const std::string before = ReadFileBytes(catalogue);
    chmod(catalogue.c_str(), 0444); // marked read-only, which binds even the administrator
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    TStringGrid* g = form->gridAddinImages;
    g->SetCells(1, 2, "Kitty");
    std::string error;
    AnswerChain({BoxStep(0, &error)});
    form->btnAddinSaveImagesClick(form->btnAddinSaveImages);
    EXPECT_NE(error.find("File write failure:"), std::string::npos) << error;
    EXPECT_NE(error.find(catalogue), std::string::npos) << error;
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_TRUE(form->btnAddinSaveImages->Enabled());
    EXPECT_EQ(ReadFileBytes(catalogue), before);
    EXPECT_EQ(Section(FigureFolder + "HUN.lng", "_FIGURES"), "cat=macska,Dog=kutya");
    // Switching cannot save either: the figure manager stays, its button down.
    error.clear();
    AnswerChain({BoxStep(0, &error)});
    form->btnAddinTopic->SetDown(true);
    form->btnAddinTopicClick(form->btnAddinTopic);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(form->nbAddin->ActivePage(), "IMAGE");
    EXPECT_TRUE(form->btnAddinFig->Down());
    EXPECT_EQ(g->Cells(1, 2), "Kitty");
    // Once the way is free, the switch saves.
    chmod(catalogue.c_str(), 0644);
    form->btnAddinTopicClick(form->btnAddinTopic);
    Settle();
    EXPECT_EQ(Section(catalogue, "_FIGURES"), "cat=Kitty");

    // The topic save alike: the error, and the Save button and the grid stay.
    chmod(catalogue.c_str(), 0444);
    TStringGrid* t = form->GridAddinTopic;
    t->setCurrentCell(3, 1);
    form->GridAddinTopicDblClick(t);
    const std::string saved = ReadFileBytes(catalogue);
    error.clear();
    AnswerChain({BoxStep(0, &error)});
    form->btnAddinSaveTopicClick(form->btnAddinSaveTopic);
    EXPECT_NE(error.find(catalogue), std::string::npos) << error;
    EXPECT_TRUE(form->btnAddinSaveTopic->Enabled());
    EXPECT_EQ(ReadFileBytes(catalogue), saved);
    chmod(catalogue.c_str(), 0644);
}

TEST_F(Content, AFailedDeleteKeepsTheRow) {
    Figures();
    SaveBitmap32ToPng(FigureFolder + "box.png", TBitmap32(10, 10, 0xFF0000FF), nullptr, false);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    TStringGrid* g = form->gridAddinImages;
    ASSERT_EQ(Column(g, 0), "box.png,cat.png,Dog.png");
    // A folder now in the picture's place cannot be deleted as a file, even by root.
    DeleteFile(FigureFolder + "box.png");
    ForceDirectories(FigureFolder + "box.png/inside");
    SelectRow(g, "box.png");
    std::string error;
    AnswerChain({BoxStep(0), BoxStep(0, &error)});
    form->btnAddinDelImageClick(form->btnAddinDelImage);
    EXPECT_NE(error.find(FigureFolder + "box.png"), std::string::npos) << error;
    EXPECT_EQ(Column(g, 0), "box.png,cat.png,Dog.png");
    EXPECT_EQ(form->FFigureImages->size(), 3u);
    EXPECT_FALSE(form->btnAddinSaveImages->Enabled());
}

TEST_F(Content, AnUnreadablePictureGetsAnEmptyThumbnailAndTheChainGoesOn) {
    WriteFileBytes(FigureFolder + "aaa_broken.png", "not a picture");
    Figures();
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    ASSERT_EQ(form->FFigureImages->size(), 3u);
    EXPECT_TRUE((*form->FFigureImages)[0]->Thumb->Empty());
    EXPECT_FALSE((*form->FFigureImages)[1]->Thumb->Empty());
    EXPECT_FALSE((*form->FFigureImages)[2]->Thumb->Empty());
    EXPECT_EQ(QToCp(form->lblAddinImagesStu->text()), "");
    EXPECT_FALSE(FileExists(FigureFolder + "thumb/aaa_broken.bmp"));

    // The status line shows the whole name, its underscore too.
    QLabel* status = form->lblAddinImagesStu;
    status->setText("File: aaa_broken.png");
    const QImage underscore = status->grab().toImage();
    status->setText("File: aaa broken.png");
    EXPECT_NE(underscore, status->grab().toImage());
}

// ---- Grids ----------------------------------------------------------------------------------

TEST_F(Content, TheFixedRowAndColumnStayInPlaceAndAreNeverCurrent) {
    for (int i = 0; i < 30; ++i)
        SaveBitmap32ToPng(FigureFolder + "f" + IntToStr(10 + i) + ".png",
                          TBitmap32(20, 20, 0xFF00FF00), nullptr, false);
    WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng",
                   "LANGUAGE=English with a name long enough to need scrolling sideways, "
                   "as the grid is not as wide as its two language columns\r\n"
                   "LNG=ENG\r\n411=File\r\n");
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    TStringGrid* g = form->gridAddinImages;
    const QRect header = g->CellRect(1, 1), thumb = g->CellRect(0, 2);
    ASSERT_EQ(header.height(), 26);
    ASSERT_EQ(thumb.width(), 66);
    g->verticalScrollBar()->setValue(g->verticalScrollBar()->maximum());
    g->horizontalScrollBar()->setValue(g->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    ASSERT_GT(g->verticalScrollBar()->maximum(), 0);
    ASSERT_GT(g->horizontalScrollBar()->maximum(), 0);
    const int last = g->RowCount() - 1;
    EXPECT_EQ(g->CellRect(1, 1).top(), header.top());
    EXPECT_EQ(g->CellRect(0, last).left(), thumb.left());
    // What shows there: the fixed cells' grey, the header row's above the last rows.
    const QImage shown = g->grab().toImage();
    const QRect name = g->CellRect(2, 1), file = g->CellRect(0, last);
    EXPECT_EQ(shown.pixel(name.right() - 3, name.top() + 1) & 0xFFFFFF, 0xE0E0E0u);
    EXPECT_EQ(shown.pixel(file.left() + 1, file.top() + 1) & 0xFFFFFF, 0xE0E0E0u);

    // Ctrl+Home goes to the first word; a click on a thumbnail picks its row; a fixed cell
    // given by a program gives way to the cell beside it.
    QTest::keyClick(g, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(g->currentRow(), 2);
    EXPECT_EQ(g->currentColumn(), 1);
    const QRect row5 = g->CellRect(0, 5);
    QTest::mouseClick(g->verticalHeader()->viewport(), Qt::LeftButton, {},
                      g->verticalHeader()->viewport()->mapFrom(g, row5.center()));
    EXPECT_EQ(g->currentRow(), 5);
    EXPECT_EQ(QToCp(form->lblAddinImagesStu->text()), "File: f13.png");
    g->setCurrentCell(1, 0);
    EXPECT_TRUE(WaitFor([&] { return g->currentRow() >= 2 && g->currentColumn() >= 1; }));
    QTest::keyClick(g, Qt::Key_Home, Qt::ControlModifier);
    form->btnAddinShowClick(form->btnAddinShow);
    EXPECT_EQ(form->ImgEdit->Hint, FigureFolder + "f10.png");
    form->btnImgEditNoClick(form->btnImgEditNo);

    // Columns are resized by dragging their borders in the header row.
    g->horizontalScrollBar()->setValue(0);
    auto drag = [&](QWidget* w, QPoint from, int dx) {
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        const QPointF to = from + QPoint(dx, 0);
        QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(w, &move);
        QTest::mouseRelease(w, Qt::LeftButton, {}, to.toPoint());
    };
    const int width1 = g->ColWidths(1);
    QWidget* top = g->horizontalHeader()->viewport();
    drag(top, top->mapFrom(g, QPoint(g->CellRect(1, 1).right() - 1, header.center().y())), 40);
    EXPECT_EQ(g->ColWidths(1), width1 + 40);
    QWidget* left = g->verticalHeader()->viewport();
    drag(left, QPoint(left->width() - 2, 10), 30);
    EXPECT_EQ(g->ColWidths(0), 96);
    EXPECT_EQ(g->CellRect(1, 1).left(), g->CellRect(0, 1).right() + 1);
}

// ---- Looks ----------------------------------------------------------------------------------

// The part of a closed combo box where its entry shows.
QImage ComboField(QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    return combo->grab().toImage().copy(field);
}

TEST_F(Content, ClosedLanguageBoxesShowTheirEntryAsTheirListDoes) {
    Figures();
    Open();
    form->btnAddinTopicClick(form->btnAddinTopic);
    Settle();
    ASSERT_EQ(form->coAddinTopic->currentIndex(), 0);
    // The flag of English (red) beside its name, as the list draws it.
    const QImage topic = ComboField(form->coAddinTopic);
    int red = 0;
    for (int y = 0; y < topic.height(); ++y)
        for (int x = 0; x < std::min(40, topic.width()); ++x)
            if (qRed(topic.pixel(x, y)) > 200 && qGreen(topic.pixel(x, y)) < 80) ++red;
    EXPECT_GT(red, 200);

    // The options screen's start-up language: its name only, without "=ENG".
    form->ChgPage("CONFIG");
    QComboBox* start = form->coStartupLng;
    for (int i = 0; i < start->count(); ++i)
        if (start->itemText(i) == "English=ENG") start->setCurrentIndex(i);
    ASSERT_EQ(start->currentText(), "English=ENG");
    const QImage field = ComboField(start);
    int rightmost = -1;
    for (int y = 0; y < field.height(); ++y)
        for (int x = 0; x < field.width(); ++x)
            if (qGray(field.pixel(x, y)) < 100) rightmost = std::max(rightmost, x);
    const QFontMetrics metrics(start->font());
    EXPECT_GT(rightmost, 0);
    EXPECT_LE(rightmost, 2 + metrics.horizontalAdvance("English") + 2);
}

TEST_F(Content, PenPreviewLiesBlendedOverThePanel) {
    SaveBitmap32ToPng(FigureFolder + "p.png", TBitmap32(50, 50, 0xFF336699), nullptr, false);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    form->btnAddinShowClick(form->btnAddinShow);
    form->btnPenClick(form->btnPen);
    QApplication::processEvents();
    const QImage pen = form->imgPen->grab().toImage();
    const QRgb panel = form->imgPen->parentWidget()->palette().color(QPalette::Window).rgb();
    EXPECT_EQ(pen.pixel(1, 1) & 0xFFFFFF, panel & 0xFFFFFF);
    EXPECT_EQ(pen.pixel(31, 31) & 0xFFFFFF, panel & 0xFFFFFF);
    EXPECT_EQ(pen.pixel(16, 16) & 0xFFFFFF, 0u); // the disc
}

// A 1-bit grey PNG of W x H white pixels, made row by row.
void WriteWhitePng(const std::string& path, uint32_t w, uint32_t h) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    auto chunk = [&](const char* type, const std::string& data) {
        std::string c(type, 4);
        c += data;
        const uint32_t n = uint32_t(data.size()),
                       crc = uint32_t(
                           crc32(0, reinterpret_cast<const Bytef*>(c.data()), uInt(c.size())));
        for (int s = 24; s >= 0; s -= 8)
            png += char(n >> s);
        png += c;
        for (int s = 24; s >= 0; s -= 8)
            png += char(crc >> s);
    };
    std::string ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            ihdr += char(v >> s);
    ihdr += std::string("\x01\x00\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    std::string row(1 + (w + 7) / 8, '\xFF'), packed(1 << 16, '\0');
    row[0] = 0;
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    std::string idat;
    for (uint32_t y = 0; y < h; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = uInt(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = uInt(packed.size());
            deflate(&z, y + 1 == h ? Z_FINISH : Z_NO_FLUSH);
            idat.append(packed.data(), packed.size() - z.avail_out);
        } while (z.avail_out == 0 || (y + 1 == h && z.avail_in > 0));
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", "");
    WriteFileBytes(path, png);
}

TEST_F(Content, APictureTooLargeToLoadNamesTheLimitItPasses) {
    // The same writer's smaller picture reads as it should.
    WriteWhitePng(dir / "small.png", 2000, 1500);
    TBitmap32 small;
    LoadPngToBitmap32(dir / "small.png", small);
    ASSERT_EQ(small.Width(), 2000);
    EXPECT_EQ(small.Pixel(1999, 1499), 0xFFFFFFFFu);
    WriteWhitePng(FigureFolder + "huge.png", 20000, 20000);
    Open();
    form->btnAddinFigClick(form->btnAddinFig);
    Settle();
    std::string error;
    AnswerChain({BoxStep(0, &error)});
    form->btnAddinShowClick(form->btnAddinShow);
    EXPECT_NE(error.find("20000 x 20000"), std::string::npos) << error;
    EXPECT_NE(error.find(IntToStr(TBitmap32::MaxPixels)), std::string::npos) << error;
    EXPECT_EQ(error.find("not plausible"), std::string::npos) << error;
    EXPECT_EQ(form->nbAddin->ActivePage(), "IMAGE");
}

} // namespace
