// The player's main window, offscreen on tales made by the test: the work screen only, its
// strip and keys, the window commands, plain and attached tales on the canvas.
#include "frmTale.h"

#include "BmpFile.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "MediaPlayer.h"
#include "ModalAnswer.h"
#include "PlayerStartup.h"
#include "Registry.h"
#include "Streams.h"
#include "System.h"
#include "TaleExe.h"
#include "SoundTestUtil.h"
#include "NarratedTale.h"
#include "TestUtil.h"
#include "pngSButton.h"
#include "xTale.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr TColor32 Sea = 0xFF2040C0;
constexpr TColor32 Red = 0xFFFF0000;

// Three pages; page one shows the red figure (40 x 40) with its centre at (100, 100), and
// the "Cat" page records its page number in the text.
void WriteTale(const std::string& path, int pages) {
    TxTale tale;
    ForceDirectories(TempFolder);
    SaveBmp32ToFile(TBitmap32(640, 480, Sea), TempFolder + "sea.bmp");
    SaveBmp32ToFile(TBitmap32(40, 40, Red), TempFolder + "cat.bmp");
    TxPages& list = *tale.FPages;
    for (int i = 0; i < pages; ++i) {
        TPageRec* p = i == 0 ? list.Get(0) : list.Add(i + 1);
        p->BackFile = "sea";
        TFigure f;
        f.FId = i + 1;
        f.FFile = "cat";
        f.FX = 100;
        f.FY = 100;
        f.FScale = 1;
        f.SaveToStream(p->Content);
        WriteTagStr(p->Content, "!TEXT", "Page " + std::to_string(i + 1));
        p->FigureFiles.Add("cat");
    }
    MaxFigureId = pages;
    tale.SaveToFile(path);
}

class PlayerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VIMBRA_ALSA_DEVICE", "null", 1);
        ResetStartupGlobals();
        AutoPlayMode = true;
        MaxPageId = MaxFigureId = 0;
        WriteTale(TaleFolder + "Three.tale", 3);
        WriteTale(TaleFolder + "Five.tale", 5);
    }
    void TearDown() override {
        form.reset();
        FreeAttachedTale();
        SetTickSource(nullptr);
        ResetStartupGlobals();
        LangCharset = 0;
        LoadLangFile("");
        unsetenv("VIMBRA_ALSA_DEVICE");
    }
    // The window as the start-up makes it, with its posted opening done.
    void Open(const std::string& taleName) {
        StartTaleName = taleName;
        form = std::make_unique<TFormTale>();
        form->show();
        form->setWindowState(Qt::WindowNoState);
        form->resize(1000, 760);
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // A key as the user types it: to the control that has the focus.
    void Key(int key, Qt::KeyboardModifiers mods = {}) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == form.get() ? focus : form.get(), Qt::Key(key),
                        mods);
    }
    int Page() const { return Tale->PageIndex(); }
    QPoint At(int px, int py) const {
        const QRect page = form->img->PageRect();
        const TBitmap32& b = form->img->Bitmap();
        return {page.x() + int((px + 0.5) * page.width() / b.Width()),
                page.y() + int((py + 0.5) * page.height() / b.Height())};
    }
    void DragFigure(int x0, int y0, int x1, int y1) {
        QTest::mousePress(form->img, Qt::LeftButton, {}, At(x0, y0));
        for (int step = 1; step <= 2; ++step) {
            const QPointF p = At(x0 + (x1 - x0) * step / 2, y0 + (y1 - y0) * step / 2);
            QMouseEvent e(QEvent::MouseMove, p, form->img->mapToGlobal(p), Qt::NoButton,
                          Qt::LeftButton, {});
            QApplication::sendEvent(form->img, &e);
        }
        QTest::mouseRelease(form->img, Qt::LeftButton, {}, At(x1, y1));
    }
    QPoint FigurePos() const {
        const TFigure* f = Tale->FigureById(Page() + 1);
        return f ? QPoint(f->FX, f->FY) : QPoint(-1, -1);
    }

    TTempDir dir;
    TFolderGlobals folders{dir / "prog/", dir.Path(), dir / "temp/VimbraTale/"};
    std::unique_ptr<TFormTale> form;
};

TEST_F(PlayerWindow, WorkScreenOnlyWithReadOnlyTextAndThePlayersLayout) {
    Open("Three");
    EXPECT_EQ(form->nb->ActivePage(), "WORK");
    EXPECT_EQ(Tale->PageCount(), 3);
    EXPECT_EQ(Page(), 0);
    EXPECT_FALSE(form->PanelLeft->isVisible());
    EXPECT_FALSE(form->PanelRight->isVisible());
    EXPECT_TRUE(form->Memo->isReadOnly());
    EXPECT_EQ(form->Memo->toPlainText(), "Page 1");
    EXPECT_EQ(form->ImgSoundPlace->x(), 5);
    EXPECT_EQ(form->btnNextPage->geometry().right() + 1, form->PanelPages->width() - 5);
    EXPECT_EQ(form->btnNextPage->toolTip(), "Step to right");
    EXPECT_FALSE(Tale->FOnChange);

    // Alt+Enter: full screen hides the text and the strip; back, the side panels stay away.
    Key(Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(FullScreenMode);
    EXPECT_FALSE(form->PanelPages->isVisible());
    EXPECT_FALSE(form->PanelMemo->isVisible());
    Key(Qt::Key_Return, Qt::AltModifier);
    EXPECT_FALSE(FullScreenMode);
    EXPECT_TRUE(form->PanelPages->isVisible());
    EXPECT_FALSE(form->PanelLeft->isVisible());
    EXPECT_FALSE(form->PanelRight->isVisible());
}

TEST_F(PlayerWindow, StepsAndKeysMoveOnePageWhateverIsHeld) {
    Open("Three");
    Key(Qt::Key_PageDown);
    EXPECT_EQ(Page(), 1);
    for (TShiftState held : {TShiftState(ssShift), TShiftState(ssCtrl)}) {
        form->FKeyModes = held;
        const int before = Page();
        form->btnStepPageClick(form->btnNextPage);
        EXPECT_EQ(Page(), before + 1);
        form->btnStepPageClick(form->btnPrevPage);
        EXPECT_EQ(Page(), before);
    }
    form->FKeyModes = 0;
    // The page order is as the tale has it: nothing was moved by Ctrl.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Tale->FPages->Get(i)->Id, i + 1);
    Key(Qt::Key_End);
    EXPECT_EQ(Page(), 2);
    EXPECT_FALSE(form->btnNextPage->Enabled());
    Key(Qt::Key_Home);
    EXPECT_EQ(Page(), 0);
    Key(Qt::Key_PageUp); // disabled on page one
    EXPECT_EQ(Page(), 0);

    // A press on the strip with Shift or Ctrl only scrolls; a click picks the page.
    const QPoint slot3(3 + 2 * form->FSlotWidth + 20, 20);
    QTest::mousePress(form->pbPages, Qt::LeftButton, Qt::ShiftModifier, slot3);
    EXPECT_EQ(form->FDragMode, 1);
    QTest::mouseRelease(form->pbPages, Qt::LeftButton, Qt::ShiftModifier, slot3);
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(Tale->FPages->Get(2)->Id, 3);

    // Esc closes at once, on any page.
    Key(Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
}

// With Shift held down, as the window hears of it from the keyboard, the step buttons, Page Down
// and the automatic turn still step one page: the strip's Shift is the editor's alone.
TEST_F(PlayerWindow, HoldingShiftStopsNeitherTheButtonsNorAutoplay) {
    uint32_t now = 1000;
    SetTickSource([&] { return now; });
    PageInterval = 2000;
    Open("Five");
    QSignalSpy closed(form.get(), &TFormTale::Closed);
    // As the X server tells of it: the press in the state before it.
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Shift, {});
    ASSERT_EQ(form->FKeyModes, TShiftState(ssShift));
    EXPECT_TRUE(form->btnNextPage->Enabled());
    Key(Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(Page(), 1);
    QTest::mouseClick(form->btnNextPage, Qt::LeftButton, Qt::ShiftModifier,
                      form->btnNextPage->rect().center());
    EXPECT_EQ(Page(), 2);
    QTest::mouseClick(form->btnPrevPage, Qt::LeftButton, Qt::ShiftModifier,
                      form->btnPrevPage->rect().center());
    EXPECT_EQ(Page(), 1);
    for (int page = 2; page <= 4; ++page) {
        now += 2001;
        form->Timer1Timer();
        EXPECT_EQ(Page(), page);
    }
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(form->FStripOffset, 0);
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Shift, Qt::ShiftModifier);
}

// The page text stands exactly over the strip in the player too, before and after full screen.
TEST_F(PlayerWindow, ThePageTextIsAsWideAsTheStrip) {
    Open("Three");
    auto sameAsStrip = [this](const char* when) {
        QApplication::processEvents();
        EXPECT_EQ(form->Memo->x(), form->pbPages->x()) << when;
        EXPECT_EQ(form->Memo->width(), form->pbPages->width()) << when;
        EXPECT_GT(form->pbPages->width(), 500) << when;
    };
    sameAsStrip("opened");
    Key(Qt::Key_Return, Qt::AltModifier);
    QApplication::processEvents();
    Key(Qt::Key_Return, Qt::AltModifier);
    sameAsStrip("after full screen");
    form->resize(700, 600);
    sameAsStrip("made smaller");
}

TEST_F(PlayerWindow, LastPageWithoutLoopClosesWithoutAQuestion) {
    uint32_t now = 1000;
    SetTickSource([&] { return now; });
    PageInterval = 2000;
    Open("Three");
    for (int page = 1; page <= 2; ++page) {
        now += 2001;
        form->Timer1Timer();
        EXPECT_EQ(Page(), page);
    }
    now += 2001;
    form->Timer1Timer();
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(PlayerWindow, CommandsOfTheEditorAreIgnored) {
    Open("Three");
    Key(Qt::Key_PageDown);
    for (unsigned code : {206u, 207u, 208u | (2u << 8), 253u, 254u, 255u})
        SendMessage(form.get(), code, 2);
    QApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Tale->PageCount(), 3);
    EXPECT_EQ(Page(), 1);
    // 203 hides and shows.
    SendMessage(form.get(), CMD_SHOW_WINDOW, 0);
    EXPECT_FALSE(form->isVisible());
    SendMessage(form.get(), CMD_SHOW_WINDOW, 1);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(PlayerWindow, PlainTaleFiguresMoveAndComeBackToTheirPlace) {
    Open("Three");
    DragFigure(100, 100, 300, 200);
    EXPECT_EQ(FigurePos(), QPoint(300, 200));
    // Off the page the figure stays (the editor would delete it).
    DragFigure(300, 200, 700, 200);
    EXPECT_NE(Tale->FigureById(1), nullptr);
    Key(Qt::Key_PageDown);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(FigurePos(), QPoint(100, 100));
}

TEST_F(PlayerWindow, AttachedTaleIsReadAndAHandedOverTaleIsReadWhole) {
    WriteFileBytes(dir / "player", "PROGRAM BYTES");
    const std::string exe = MakeTaleExe(TaleFolder + "Three.tale", dir / "player");
    ASSERT_TRUE(CheckAttachedTale(exe));
    Open("");
    EXPECT_EQ(Tale->PageCount(), 3);
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(form->windowTitle(), " Vimbra Mese");
    // Its figures stay where they are.
    DragFigure(100, 100, 300, 200);
    EXPECT_EQ(FigurePos(), QPoint(100, 100));

    // Another tale handed over, as a second start sends it: read to its very end.
    const std::string other = TaleFolder + "Five.tale";
    SendMessage(form.get(), CMD_CLEAR_NAME, 0);
    for (char c : other)
        SendMessage(form.get(), CMD_APPEND_CHAR, static_cast<unsigned char>(c));
    SendMessage(form.get(), CMD_OPEN_NAME, 0);
    // Opened once the command has returned to its sender.
    ASSERT_TRUE(QTest::qWaitFor([] { return Tale->PageCount() == 5; }, 30000));
    EXPECT_EQ(Tale->FFileName, other);
    // The program file stays open until the window goes.
    EXPECT_NE(AttachedTale, nullptr);
    form.reset();
    EXPECT_EQ(AttachedTale, nullptr);
}

TEST_F(PlayerWindow, SpeakerShowsOnlyWithAPageSoundAndADevice) {
    Open("Three");
    WriteFileBytes(TempFolder + "hello.mp3", "ID3");
    // A device is what the window asked for at its creation.
    EXPECT_EQ(form->FSoundAllowed, WaveOutDevicePresent());
    Tale->FPage->SoundName = "hello";
    form->FSoundAllowed = true;
    form->UpdateSpeaker(0);
    EXPECT_FALSE(form->ImgSpeaker->isHidden());
    EXPECT_TRUE(form->ImgSoundPlace->isHidden());
    form->FSoundAllowed = false;
    form->UpdateSpeaker(0);
    EXPECT_TRUE(form->ImgSpeaker->isHidden());
    EXPECT_FALSE(form->ImgSoundPlace->isHidden());
}

TEST_F(PlayerWindow, LanguageFontAndCharacterSetApplyAtStart) {
    WriteFileBytes(SystemFolder + "VimbraTale_HUN.lng",
                   "LNG=HUN\r\nCHARSET=238\r\nFONT=No Such Face, DejaVu Serif, Arial\r\n");
    LoadLangFile("HUN");
    Open("Three");
    EXPECT_EQ(LangCharset, 238);
    EXPECT_EQ(form->font().family(), "DejaVu Serif");
    EXPECT_EQ(form->Memo->font().family(), "DejaVu Serif");
}

TEST_F(PlayerWindow, AutoplaySwitchReachesTheTale) {
    for (bool autoplay : {true, false}) {
        AutoPlayMode = autoplay;
        Open("Three");
        EXPECT_EQ(Tale->FAutoPlay, autoplay);
        form.reset();
    }
}

TEST_F(PlayerWindow, SpeakerClickPlaysThePageSoundAndCloseAsksNothing) {
    Open("Three");
    WriteFileBytes(TempFolder + "hello.mp3", MakeWav({22050, 1, 16, 2.0, ""}));
    Tale->FPage->SoundName = "hello";
    form->FSoundAllowed = true;
    form->UpdateSpeaker(0);
    QTest::mouseClick(form->ImgSpeaker, Qt::LeftButton);
    EXPECT_EQ(Tale->FPlayer->Mode(), mpPlaying);
    // Even a tale marked as changed closes without the save question.
    form->FTaleModified = true;
    EXPECT_TRUE(form->close());
}

// Page one's sound that starts by itself and turns the page at its end plays: the command
// line's autoplay holds before page one is shown, not only from the window's activation, which
// comes later (and never without a window manager).
TEST_F(PlayerWindow, PageOnesAutoStartSoundPlaysAndTurnsThePage) {
    SaveNarratedTale(Sea);

    for (bool attached : {false, true}) {
        SCOPED_TRACE(attached);
        AutoPlayMode = true;
        if (attached) {
            WriteFileBytes(dir / "player", "PROGRAM BYTES");
            ASSERT_TRUE(CheckAttachedTale(MakeTaleExe(TaleFolder + "Narrated.tale", dir / "player")));
            StartTaleName.clear();
        } else {
            StartTaleName = "Narrated";
        }
        form = std::make_unique<TFormTale>();
        form->show();
        EXPECT_TRUE(QTest::qWaitFor([] { return Tale->PageCount() == 2; }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([] { return Tale->PageIndex() == 1; }, 30000));
        form.reset();
        DeleteFile(dir / "Narrated");
    }
}

// The player's window has the editor's size rule: restored (with "/RESUME") it stands centred
// at the smallest size, which its form's pictures give as in the editor.
TEST_F(PlayerWindow, RestoredWindowHasTheEditorsSizeAndStandsCentred) {
    ResumeMode = true;
    StartTaleName = "Three";
    form = std::make_unique<TFormTale>();
    EXPECT_EQ(form->minimumSize(), QSize(660, 530));
    EXPECT_EQ(form->size(), QSize(660, 530));
    const QRect screen = form->screen()->geometry();
    EXPECT_EQ(form->frameGeometry().center().x() / 2, screen.center().x() / 2);
    EXPECT_EQ(form->frameGeometry().center().y() / 2, screen.center().y() / 2);
    form->show();
    EXPECT_TRUE(QTest::qWaitFor([] { return Tale->PageCount() == 3; }, 30000));
    EXPECT_GE(form->width(), 660);
    EXPECT_GE(form->height(), 530);
}

// The attached tale is read once: a later command 205 changes nothing.
TEST_F(PlayerWindow, ASecondReadOfTheAttachedTaleChangesNothing) {
    WriteFileBytes(dir / "player", "PROGRAM BYTES");
    ASSERT_TRUE(CheckAttachedTale(MakeTaleExe(TaleFolder + "Three.tale", dir / "player")));
    Open("");
    Key(Qt::Key_PageDown);
    ASSERT_EQ(Page(), 1);
    SendMessage(form.get(), CMD_READ_ATTACHED_TALE, 0);
    QApplication::processEvents();
    EXPECT_EQ(Tale->PageCount(), 3);
    EXPECT_EQ(Page(), 1);
    EXPECT_EQ(form->Memo->toPlainText(), "Page 2");
    EXPECT_TRUE(form->isVisible());
}

// The next box is accepted; its caption and its texts are kept.
void AnswerBox(std::string& caption, std::string& text) {
    AnswerModal([&caption, &text](QDialog* d) {
        caption = d->windowTitle().toStdString();
        for (QLabel* l : d->findChildren<QLabel*>())
            text += l->text().toStdString();
        d->accept();
    });
}

// A self-running tale whose tale cannot be read says so and ends, instead of showing an empty
// window.
TEST_F(PlayerWindow, ADamagedAttachedTaleIsReportedAndTheWindowCloses) {
    WriteFileBytes(dir / "player", "PROGRAM BYTES");
    const std::string exe = MakeTaleExe(TaleFolder + "Three.tale", dir / "player");
    // The tale's body cut in half, the trailer kept.
    std::string bytes = ReadFileBytes(exe);
    const size_t program = 13, tale = bytes.size() - 15 - program;
    bytes.erase(program + tale / 2, tale - tale / 2);
    WriteFileBytes(exe, bytes);
    // In each language, the reader's reason too.
    const struct {
        const char* Table;
        const char* Caption;
        const char* Text; // UTF-8
    } cases[] = {
        {"", "Error", "The tale cannot be read: Stream read error"},
        {"101=Hiba\r\n550=A mese nem olvashat\xF3: %s\r\n500=Olvas\xE1si hiba\r\n", "Hiba",
         "A mese nem olvashat\u00F3: Olvas\u00E1si hiba"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(CheckAttachedTale(exe));
        LangStrings.SetText(c.Table);
        std::string caption, text;
        AnswerBox(caption, text);
        StartTaleName.clear();
        form = std::make_unique<TFormTale>();
        form->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }, 30000));
        EXPECT_EQ(caption, c.Caption);
        EXPECT_NE(text.find(c.Text), std::string::npos) << text;
        form.reset();
        FreeAttachedTale();
    }
    LangStrings.Clear();
}

// A self-running tale has no settings file beside it: in the tale folder of a program folder,
// that program folder gives its language and language files; moved away, the installation of
// this computer, named by the installed-product entry; without either it speaks English.
TEST_F(PlayerWindow, ASelfRunningTaleOnItsOwnSpeaksTheInstallationsLanguage) {
    const std::string program = dir / "installed/";
    ForceDirectories(program + "system/");
    WriteFileBytes(program + "system/VimbraTale.ini", "[INSTALL]\r\nLANGUAGE=HUN\r\n");
    ASSERT_TRUE(CopyFile(VIMBRA_PROGRAM_FOLDER "system/VimbraTale_HUN.lng",
                         program + "system/VimbraTale_HUN.lng", false));
    WriteFileBytes(program + "VimbraTaleTeller", "PROGRAM BYTES");
    const std::string made = MakeTaleExe(TaleFolder + "Three.tale", program + "VimbraTaleTeller");
    std::string bytes = ReadFileBytes(made);
    const size_t tale = bytes.size() - 15 - 13;
    bytes.erase(13 + tale / 2, tale - tale / 2);
    ForceDirectories(dir / "own/");
    ForceDirectories(program + "tale/");
    const std::string own = dir / "own/Three", inTaleFolder = program + "tale/Three";
    WriteFileBytes(own, bytes);
    WriteFileBytes(inTaleFolder, bytes);
    DeleteFile(made);
    const std::string settings = ReadFileBytes(program + "system/VimbraTale.ini");

    const struct {
        const std::string& Exe;
        bool Installed;
        const char* Caption;
        const char* Text; // UTF-8
    } cases[] = {
        {own, true, "Hiba", "A mese nem olvashat\u00F3: Olvas\u00E1si hiba"},
        {own, false, "Error", "The tale cannot be read: "},
        // In the tale folder of a program folder: that program folder's language, installed
        // or not.
        {inTaleFolder, false, "Hiba", "A mese nem olvashat\u00F3: Olvas\u00E1si hiba"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Exe + (c.Installed ? " installed" : ""));
        TRegistry reg(HKEY_LOCAL_MACHINE);
        if (c.Installed) {
            ASSERT_TRUE(reg.OpenKey("\\Software\\Vimbra\\VimbraTale\\2.0", true));
            reg.WriteString("RootPath", program);
        } else {
            reg.DeleteKey("\\Software\\Vimbra\\VimbraTale\\2.0");
        }
        std::string caption, text;
        AnswerBox(caption, text);
        TPlayerStartupHooks hooks;
        hooks.ProgramFile = c.Exe;
        hooks.CreateMainWindow = [] { return std::make_unique<TFormTale>(); };
        RunPlayerStartup({}, hooks);
        EXPECT_EQ(caption, c.Caption);
        EXPECT_NE(text.find(c.Text), std::string::npos) << text;
        ResetPlayerStartupGlobals();
        LoadLangFile("");
    }
    // The installation's files are only read.
    EXPECT_EQ(ReadFileBytes(program + "system/VimbraTale.ini"), settings);
    EXPECT_FALSE(FileExists(dir / "own/system"));
    EXPECT_FALSE(FileExists(program + "tale/system"));
}

} // namespace
