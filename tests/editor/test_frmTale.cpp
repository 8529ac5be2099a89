/*
 * Tests of the main tale window: the start screen and its language list, texts and fonts per
 * language, screens built only after the start screen is painted, the work screen's topics, posted
 * window commands, the thumbnail chain, keys and panel layouts. TProbeTale overrides the window's
 * virtual hooks so that each one appends a short string to Calls instead of opening a screen or a
 * file, and tests compare that whole list, so both order and count matter. The MainWindow fixture
 * writes a program folder into a temporary directory before each test and keeps a
 * TUseProgramFolder on it. Make builds the form and then processes pending events once, so work
 * the constructor posts has run before a test looks. Much of what is checked lives in globals the
 * window sets, such as LanguageCode, Tale, FullScreenMode and CurrentTopic.
 */
#include "frmTale.h"

#include "ModalAnswer.h"
#include "Startup.h"
#include "TaleWindowFixture.h"
#include "TestUtil.h"
#include "frmMsgBox.h"
#include "pngSButton.h"
#include "xTale.h"

#include "BmpFile.h"
#include "Registry.h"
#include "CodePage.h"
#include "Files.h"
#include "JpegFile.h"
#include "System.h"
#include "pngImage32.h"
#include "Resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace {

// The window with the calls into the other screens recorded.
class TProbeTale : public TFormTale {
  public:
    // Each overridden hook appends one entry here. Tests clear it before the step they check and
    // compare it with an exact list.
    std::vector<std::string> Calls;
    void btnStepPageClick(QObject* Sender) override {
        // Only the Sender pointer decides the entry: btnPrevPage gives "prev", and any other
        // sender counts as "next".
        Calls.push_back(Sender == btnPrevPage ? "prev" : "next");
    }
    // Records the page index, so Home and End on a three-page tale show up as "page 0" and "page
    // 2".
    void GoToPage(int index) override { Calls.push_back("page " + std::to_string(index)); }
    void btnPointClick(QObject*) override { Calls.push_back("point"); }
    void ShowHelp() override { Calls.push_back("help"); }
    // Key releases and modifier changes call this too, which is why several tests drop "buttons"
    // from Calls before comparing.
    void UpdatePageButtons() override { Calls.push_back("buttons"); }
    // Stands in for the save question. It records "ask", runs OnAsk while the question would be
    // up, and returns SaveAnswer. In these tests 1 lets the open or close go on, and 2 stops it.
    int AskSaveChanges() override {
        Calls.push_back("ask");
        // What happens while the question is up.
        if (OnAsk) OnAsk();
        return SaveAnswer;
    }
    // Reads no file and reports success, so a handed-over name shows up as "open <name>" only when
    // the save question let it through.
    bool OpenTaleFile(const std::string& name) override {
        Calls.push_back("open " + name);
        return true;
    }
    void btnNewTaleClick(QObject*) override { Calls.push_back("new"); }
    // The word list of a topic: every topic lists TopicItems.
    void coGroupsChange(QObject*) override {
        // Records the combo's current index. It then fills List from TopicItems, storing each
        // item's own text as UserRole bytes beside the text it displays.
        Calls.push_back("topic " + std::to_string(coGroups->currentIndex()));
        List->clear();
        for (const std::string& item : TopicItems)
            List->addItem(QString::fromStdString(item));
        for (int i = 0; i < List->count(); ++i)
            List->item(i)->setData(Qt::UserRole, QByteArray::fromStdString(TopicItems[size_t(i)]));
    }
    void ListDblClick(QObject*) override {
        // Uses currentItem without checking it, so tests that reach this set a current row on List
        // first.
        Calls.push_back("place " + List->currentItem()->text().toStdString());
    }
    void btnAddinLangClick(QObject*) override { Calls.push_back("languages"); }
    void btnFitToWindowClick(QObject*) override { Calls.push_back("fit"); }
    void btnActualViewClick(QObject*) override { Calls.push_back("1:1"); }
    void btnHandClick(QObject*) override { Calls.push_back("hand"); }
    void coStartupLngClick(QObject*) override { Calls.push_back("startup language"); }
    // Starts at 1, so the save question lets opens and closes go on unless a test sets it to 2.
    int SaveAnswer = 1;
    // Runs inside AskSaveChanges. A test uses it to send more commands and spin a nested event
    // loop while a question is pending.
    std::function<void()> OnAsk;
    // The same items are listed for every topic. Tests set them before the work screen asks for a
    // topic.
    std::vector<std::string> TopicItems;
};

// Each test starts from a freshly written program folder. Folder is an optional so that a test can
// reset it and put it back, which rereads the settings file it has just rewritten.
class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Rewrites the program folder's contents with the fixture languages before anything of the
        // window exists.
        WriteProgramFolder(Dir.Path(), FixtureLanguages(), true);
        Folder.emplace(Dir.Path());
    }
    // A single processEvents after construction runs what the constructor posted. Without it, for
    // example, a named tale's save question and open would not have happened yet.
    template <class T = TFormTale> std::unique_ptr<T> Make() {
        auto form = std::make_unique<T>();
        QApplication::processEvents();
        return form;
    }
    // Declared before Folder, so members are destroyed in reverse order and Folder lets go of the
    // directory before it is removed.
    TTempDir Dir;
    std::optional<TUseProgramFolder> Folder;
};

// Converts code-page text to a QString for comparison with what the controls show.
QString Cp(const std::string& s) {
    return CpToQ(s);
}

TEST_F(MainWindow, CreationShowsTheStartScreenWithTheLanguages) {
    auto form = Make();
    EXPECT_EQ(form->nb->ActivePage(), "START");
    ASSERT_EQ(form->lbLanguages->count(), 2);
    EXPECT_EQ(form->lbLanguages->item(0)->text(), "English=ENG");
    EXPECT_EQ(form->lbLanguages->item(1)->text(), "Magyar=HUN");
    EXPECT_EQ(form->lbLanguages->currentRow(), 0);
    EXPECT_EQ(LanguageCode, "ENG");
    // The page strip panel of 50 pixels gives 59 x 42 thumbnails in 62-pixel slots.
    EXPECT_EQ(ThumbHeight, 42);
    EXPECT_EQ(ThumbWidth, 59);
    EXPECT_EQ(form->FSlotWidth, 62);
    ASSERT_NE(Tale, nullptr);
    EXPECT_EQ(Tale->FImage, form->img);
    EXPECT_EQ(form->img->Bitmap().Width(), 640);
    EXPECT_EQ(form->img->Color(), QColor(108, 104, 92));
    // Flags: English has one (red), Hungarian none (the list's colour).
    ASSERT_EQ(form->FFlagStrip.Width(), 36);
    ASSERT_EQ(form->FFlagStrip.Height(), 44);
    // Samples the middle of the first row, y = 11 of 0..21. The Hungarian row is sampled at y =
    // 33, the middle of 22..43.
    const TColor32 flag = form->FFlagStrip.Pixel(18, 11);
    EXPECT_GT(RedOf(flag), 200);
    EXPECT_LT(GreenOf(flag), 60);
    const QColor list = form->lbLanguages->palette().color(QPalette::Base);
    // A language without a flag leaves its row filled with the list's base colour, compared
    // channel by channel as a 32-bit colour.
    EXPECT_EQ(form->FFlagStrip.Pixel(18, 33),
              Color32(uint8_t(list.red()), uint8_t(list.green()), uint8_t(list.blue())));
    // The window's smallest size holds the splash with the list beside it.
    EXPECT_EQ(form->minimumWidth(), form->imgSplash->width() + 180);
    EXPECT_EQ(form->minimumHeight(), form->imgHeader->height() + 20 + form->imgSplash->height() +
                                         20 + form->imgFooter->height());
    // The window is created at exactly its minimum size.
    EXPECT_EQ(form->size(), form->minimumSize());
    // The language set at creation gives the caption of the (new) tale.
    EXPECT_TRUE(form->windowTitle().startsWith(" Vimbra ")) << form->windowTitle().toStdString();
}

TEST_F(MainWindow, WindowStartsAtWorkWhenATaleIsNamedAndOpensItAfterCreation) {
    // Set before construction: a named tale makes the window start on the work screen instead of
    // the start screen.
    StartTaleName = "/x/a.tale";
    auto form = std::make_unique<TProbeTale>();
    EXPECT_EQ(form->nb->ActivePage(), "WORK");
    EXPECT_TRUE(form->Calls.empty()); // virtual calls made during construction stay in the base
    // The open is posted, so it runs only once events are processed: the save question comes
    // first, then the open.
    QApplication::processEvents();
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"ask", "open /x/a.tale"}));
}

TEST_F(MainWindow, MissingSettingsFileReportsAndCloses) {
    // With the settings file gone, creating and showing the window must report it and close.
    DeleteFile(IniFileName);
    QString text;
    // Collects the text of every label in the next modal dialog and accepts it, so the test does
    // not block on the report.
    AnswerModal([&](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>())
            text += l->text();
        d->accept();
    });
    TFormTale form;
    QSignalSpy closed(&form, &TFormTale::Closed);
    form.show();
    EXPECT_TRUE(text.contains("Configuration file is missing or damaged.")) << text.toStdString();
    // Waits up to 2 s while processing events, because the Closed signal may come after show has
    // returned.
    EXPECT_TRUE(closed.wait(2000));
    EXPECT_FALSE(form.isVisible());
}

// One control text per screen: the screen to switch to, how to read the text, and its expected
// English and Hungarian forms.
struct TCaptionCase {
    const char* Screen;
    std::function<QString(TFormTale&)> Shown;
    std::string English;
    std::string Hungarian;
};

TEST_F(MainWindow, ScreensTakeTheirTextsInTheCurrentLanguage) {
    auto form = Make();
    const std::vector<TCaptionCase> cases = {
        {"START", [](TFormTale& f) { return f.cbAdvanced->text(); }, "Advanced user",
         "Halad\xF3 felhaszn\xE1l\xF3"},
        {"START", [](TFormTale& f) { return f.btnNext->toolTip(); }, "Start", "Indul\xE1s"},
        {"WORK", [](TFormTale& f) { return f.btnNewTale->toolTip(); }, "Create a new tale",
         "\xDAj mese k\xE9sz\xEDt\xE9se"},
        // A key the language lacks shows its English default.
        {"WORK", [](TFormTale& f) { return f.btnHelp->toolTip(); }, "Help", "Help"},
        {"CONFIG", [](TFormTale& f) { return f.lblConfigTitle->text(); }, "Options",
         "Be\xE1ll\xEDt\xE1sok"},
        {"CONFIG", [](TFormTale& f) { return f.lblOptionsPath->text(); }, "Working folders",
         "Working folders"},
        {"CONFIG", [](TFormTale& f) { return f.cbOptionsLngMenu->text(); },
         " Language menu enabled", " Nyelvi men\xFC enged\xE9lyezve"},
        {"CONFIG", [](TFormTale& f) { return Cp(f.btnStoreOptions->Caption()); }, "  Save options",
         "  Be\xE1ll\xEDt\xE1sok ment\xE9se"},
        {"ADDIN", [](TFormTale& f) { return f.lblAddinTitle->text(); }, "Add-on elements",
         "Kieg\xE9sz\xEDt\xF5k"},
        {"ADDIN", [](TFormTale& f) { return f.btnAddinLang->toolTip(); }, "Language manager",
         "Nyelvkezel\xF5"},
    };
    // Going back to English after Hungarian checks that a reload replaces the texts rather than
    // only filling them the first time.
    for (const char* sign : {"ENG", "HUN", "ENG"}) {
        form->SetLanguage(sign);
        EXPECT_EQ(LanguageCode, sign);
        for (const TCaptionCase& c : cases) {
            // Each case switches to its own screen first and checks that the switch took place,
            // then reads the control.
            form->ChgPage(c.Screen);
            EXPECT_EQ(form->nb->ActivePage(), c.Screen);
            EXPECT_EQ(c.Shown(*form), Cp(std::string(sign) == "HUN" ? c.Hungarian : c.English))
                << sign << " " << c.Screen;
        }
    }
    // The loop ends on English, so the list's row is 0. Switching to Hungarian must move the
    // selection to row 1.
    EXPECT_EQ(form->lbLanguages->currentRow(), 0);
    form->SetLanguage("HUN");
    EXPECT_EQ(form->lbLanguages->currentRow(), 1);
    EXPECT_EQ(LangCharset, 238);
    // An unknown screen changes nothing.
    form->ChgPage("NOWHERE");
    // The last case left the ADDIN screen active, and the unknown name keeps it.
    EXPECT_EQ(form->nb->ActivePage(), "ADDIN");
}

// The first arrival on the work screen maximises the window and sets FormTag to 2. A later
// arrival, after the user has restored the window, must leave its state alone.
TEST_F(MainWindow, WorkScreenMaximisesTheWindowOnlyTheFirstTime) {
    auto form = Make();
    form->show();
    form->ChgPage("WORK");
    EXPECT_EQ(form->FormTag, 2);
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    form->setWindowState(Qt::WindowNoState);
    form->ChgPage("START");
    form->ChgPage("WORK");
    EXPECT_FALSE(form->windowState() & Qt::WindowMaximized);
}

TEST_F(MainWindow, ChoosingALanguageFromTheListLoadsItsTexts) {
    auto form = Make();
    // Changing the current row alone, with no call to SetLanguage, must load the chosen language's
    // texts.
    form->lbLanguages->setCurrentRow(1); // as the user does
    EXPECT_EQ(LanguageCode, "HUN");
    EXPECT_EQ(form->cbAdvanced->text(), Cp("Halad\xF3 felhaszn\xE1l\xF3"));
    EXPECT_EQ(form->coStartupLng->count(), 3); // an empty entry, then the languages

    // '' on a filled list chooses English; an unknown sign keeps entry 0 selected but loads
    // its own (missing) table.
    form->SetLanguage("");
    EXPECT_EQ(LanguageCode, "ENG");
    EXPECT_EQ(form->lbLanguages->currentRow(), 0);
    // The sign is matched without regard to case: "hun" gives the HUN code.
    form->SetLanguage("hun");
    EXPECT_EQ(LanguageCode, "HUN");
    // An unknown sign keeps that sign as the code, loads an empty string table, falls back to the
    // English defaults and resets the charset to 0.
    form->SetLanguage("XXX");
    EXPECT_EQ(LanguageCode, "XXX");
    EXPECT_EQ(form->lbLanguages->currentRow(), 0);
    EXPECT_EQ(LangStrings.Count(), 0);
    EXPECT_EQ(form->cbAdvanced->text(), "Advanced user");
    EXPECT_EQ(LangCharset, 0);
}

TEST_F(MainWindow, LanguageFontsTakeTheFirstInstalledFace) {
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    const std::string installed = QToCp(families.first());
    // The FONT list names a missing face first, then the first family Qt reports as installed. The
    // CHARSET value is not a number.
    WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng",
                   "LANGUAGE=English\r\nCHARSET=abc\r\nFONT=No Such Face, " + installed + "\r\n");
    auto form = Make();
    form->SetLanguage("ENG");
    // A charset that does not parse as a number gives 0.
    EXPECT_EQ(LangCharset, 0);
    // The chosen face reaches the window and its four text controls: word list, topic combo, word
    // edit and page text.
    for (QWidget* w : std::initializer_list<QWidget*>{form.get(), form->List, form->coGroups,
                                                      form->eWord, form->Memo})
        EXPECT_EQ(w->font().family(), Cp(installed));
    // Without any installed face the fonts stay.
    WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng",
                   "LANGUAGE=English\r\nFONT=No Such Face\r\n");
    // Reloading with only a missing face listed leaves the family applied by the earlier load.
    form->SetLanguage("ENG");
    EXPECT_EQ(form->Memo->font().family(), Cp(installed));
}

TEST_F(MainWindow, TheOtherScreensAreMadeOnceTheStartScreenIsPainted) {
    // The controls painted while the other screens were not there yet.
    class TPaintLog : public QObject {
      public:
        // Set after construction, before show, so the filter reads ScreensBuilt only once painting
        // can happen.
        TFormTale* Form = nullptr;
        std::vector<QObject*> Early;
        bool eventFilter(QObject* target, QEvent* e) override {
            // Logs every object that gets a Paint event before the screens exist. It returns false
            // so the paint still goes ahead.
            if (e->type() == QEvent::Paint && !Form->ScreensBuilt()) Early.push_back(target);
            return false;
        }
    } paints;
    auto form = std::make_unique<TFormTale>();
    // Before show, the other screens do not exist: their buttons are null and the work page has no
    // child widgets.
    EXPECT_FALSE(form->ScreensBuilt());
    EXPECT_EQ(form->btnNewTale, nullptr);
    EXPECT_TRUE(form->pageWork->findChildren<QWidget*>().isEmpty());
    paints.Form = form.get();
    qApp->installEventFilter(&paints);
    form->show();
    // qWaitFor processes events until the screens are built, giving up after 30 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ScreensBuilt(); }, 30000));
    // Removed before the checks so that later paints are not logged.
    qApp->removeEventFilter(&paints);
    // The start screen was painted whole before.
    for (QObject* control : std::initializer_list<QObject*>{
             form->pbStart, form->lbLanguages->viewport(), form->cbAdvanced, form->btnNext,
             form->btnGoConfig, form->btnGoAddin})
        EXPECT_NE(std::find(paints.Early.begin(), paints.Early.end(), control), paints.Early.end())
            << control->metaObject()->className();
    // The built screens sit in the form's own window, their glyphs are loaded, and the start
    // screen stays active.
    ASSERT_NE(form->btnNewTale, nullptr);
    EXPECT_EQ(form->btnNewTale->window(), form.get());
    EXPECT_FALSE(form->btnNewTale->Glyph().isNull());
    EXPECT_EQ(form->nb->ActivePage(), "START");
}

TEST_F(MainWindow, WhatTheStartScreenChangesReachesTheScreensMadeLater) {
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    // The last installed family is used here, where the first was used above, so that this test's
    // font differs from whatever a default might give.
    const std::string installed = QToCp(families.last());
    WriteFileBytes(SystemFolder + "VimbraTale_HUN.lng",
                   "LANGUAGE=Magyar\r\nFONT=" + installed + "\r\n");
    auto form = std::make_unique<TFormTale>();
    ASSERT_FALSE(form->ScreensBuilt());
    // Language and full screen are set while the screens do not exist yet. EnsureScreens then
    // builds them at once, without waiting for a paint.
    form->SetLanguage("HUN");
    form->SetFullScreen(true);
    form->EnsureScreens();
    ASSERT_TRUE(form->ScreensBuilt());
    for (QWidget* w :
         std::initializer_list<QWidget*>{form->List, form->coGroups, form->eWord, form->Memo})
        EXPECT_EQ(w->font().family(), Cp(installed));
    // An empty entry, then English and Magyar, so the Hungarian entry is at index 2.
    ASSERT_EQ(form->coStartupLng->count(), 3);
    EXPECT_EQ(form->coStartupLng->itemText(2), "Magyar=HUN");
    // Full screen was on when the screens were built, so the work screen's panels and splitter
    // come up hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{
             form->PanelLeft, form->PanelRight, form->PanelMemo, form->PanelPages, form->Splitter1})
        EXPECT_TRUE(w->isHidden());
    // What the window gives its screens when it is made.
    EXPECT_EQ(Tale->FImage, form->img);
    // The canvas gets the cursor that GetCursor(-21) returns, compared as a cursor value.
    EXPECT_EQ(form->img->cursor(), GetCursor(-21));
    EXPECT_EQ(form->FRightButtons.front(), form->btnPoint);
    EXPECT_EQ(form->PanelLeft->Color(), QColor(210, 203, 180));
    EXPECT_EQ(form->List->palette().color(QPalette::Base), QColor(243, 238, 220));
    EXPECT_TRUE(form->btnNewTale->Caption().empty());
    EXPECT_FALSE(form->btnNewTale->Glyph().isNull());
    // Made now, they follow at once.
    form->SetFullScreen(false);
    EXPECT_FALSE(form->PanelLeft->isHidden());
    EXPECT_FALSE(form->Splitter1->isHidden());
}

// Every control showing a skin glyph shares one decoding of it, with the pixels Qt's own
// PNG reader gives.
TEST(SkinGlyphs, DecodedOnceAsQtReadsThem) {
    // Checks that the skin resources are present at all before iterating them.
    ASSERT_FALSE(ResourceData("BTN_NEXT").isEmpty());
    int count = 0;
    // Every PNG under the skin resource folder is checked, and count confirms the iteration found
    // them.
    for (QDirIterator it(":/skin", {"*.png"}, QDir::Files); it.hasNext(); ++count) {
        const std::string name = QFileInfo(it.next()).completeBaseName().toStdString();
        QImage qt;
        // The resource name is the file name without its extensions.
        ASSERT_TRUE(qt.loadFromData(ResourceData(name), "PNG")) << name;
        const QImage ours = SkinGlyph(name);
        // Both images are converted to ARGB32 first, so only the pixels are compared and not the
        // formats.
        EXPECT_EQ(ours.convertToFormat(QImage::Format_ARGB32),
                  qt.convertToFormat(QImage::Format_ARGB32))
            << name;
        // A second call must return the same shared image data, shown by the equal cache key,
        // rather than decode again.
        EXPECT_EQ(SkinGlyph(name).cacheKey(), ours.cacheKey()) << name;
    }
    EXPECT_GT(count, 30);
    // A name with no resource gives a null image.
    EXPECT_TRUE(SkinGlyph("NO_SUCH_GLYPH").isNull());
}

TEST_F(MainWindow, DefaultFontFollowsWhatIsInstalled) {
    // The first of three faces that FontInstalled reports wins, and the third is used when neither
    // of the first two is present.
    const std::string expected = FontInstalled("Verdana")  ? "Verdana"
                                 : FontInstalled("Tahoma") ? "Tahoma"
                                                           : "Arial";
    EXPECT_EQ(DefaultFontName(), expected);
    auto form = Make();
    EXPECT_EQ(form->font().family(), Cp(expected));
    // The window's font is set in pixels, at 19.
    EXPECT_EQ(form->font().pixelSize(), 19);
    EXPECT_FALSE(FontInstalled("No Such Face"));
}

TEST_F(MainWindow, EnterAndEscOnTheLanguageList) {
    auto form = Make();
    QSignalSpy closed(form.get(), &TFormTale::Closed);
    form->show();
    form->lbLanguages->setFocus();
    // Plain Return on the language list starts the work screen.
    QTest::keyClick(form->lbLanguages, Qt::Key_Return);
    EXPECT_EQ(form->nb->ActivePage(), "WORK");
    form->ChgPage("START");
    form->lbLanguages->setFocus();
    // Plain Escape on the language list closes the window, seen as one Closed signal.
    QTest::keyClick(form->lbLanguages, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
}

// Enter and Esc answer on the lists and the filter edit as typed keys: with Ctrl or Alt held
// nothing is typed, so Alt+Enter only switches full screen and Ctrl+Enter does nothing.
TEST_F(MainWindow, EnterWithCtrlOrAltIsNotTypedIntoTheListsOrTheFilter) {
    auto form = Make<TProbeTale>();
    QSignalSpy closed(form.get(), &TFormTale::Closed);
    form->show();
    form->lbLanguages->setFocus();
    // Each Alt+Return flips FullScreenMode, so two presses bring it back to off.
    QTest::keyClick(form->lbLanguages, Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(FullScreenMode);
    QTest::keyClick(form->lbLanguages, Qt::Key_Return, Qt::AltModifier);
    EXPECT_FALSE(FullScreenMode);
    // With Ctrl held, neither Return nor Escape moves to the work screen or closes the window.
    QTest::keyClick(form->lbLanguages, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(form->lbLanguages, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(form->nb->ActivePage(), "START");
    EXPECT_EQ(closed.count(), 0);

    form->ChgPage("WORK");
    // One topic item and a current row give ListDblClick an item to record.
    form->TopicItems = {"2cat=cat"};
    form->coGroupsChange(form.get());
    form->List->setCurrentRow(0);
    for (QWidget* w : std::initializer_list<QWidget*>{form->List, form->eWord}) {
        w->setFocus();
        form->Calls.clear();
        // Ctrl+Return places nothing, while Shift+Return places once. So exactly one "place" entry
        // remains once the "buttons" refreshes are dropped.
        QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(w, Qt::Key_Return, Qt::ShiftModifier);
        std::vector<std::string> placed;
        for (const std::string& c : form->Calls)
            if (c != "buttons") placed.push_back(c);
        EXPECT_EQ(placed, (std::vector<std::string>{"place 2cat=cat"}))
            << w->metaObject()->className();
    }
}

// The colour of the names a language list shows: the pixel of its first entry's name that
// stands out most from the list's own colour (the full-cover pixels of the letters).
static QColor NameColour(QListWidget* list) {
    // Reads the pixels as painted, from a grab of the viewport.
    const QImage shot = list->viewport()->grab().toImage();
    const QRect row = list->visualItemRect(list->item(0));
    const QColor back = list->palette().color(QPalette::Base);
    QColor best = back;
    int most = -1;
    // The scan stays inside the row's top and bottom edges and starts 47 pixels in from its left.
    for (int y = row.top() + 1; y < row.bottom() && y < shot.height(); ++y)
        for (int x = row.left() + 47; x < row.right() && x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The distance is the sum of the channel differences. For example, (79,77,64) against
            // a base of (200,200,200) gives 121 + 123 + 136 = 380.
            const int d = std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) +
                          std::abs(c.blue() - back.blue());
            // Strictly greater keeps the first pixel found at the largest distance. If nothing is
            // scanned, the list's own colour is returned.
            if (d > most) {
                most = d;
                best = c;
            }
        }
    return best;
}

// Both language lists, the start screen's and the language manager's, write their names in the
// start screen list's font colour.
TEST_F(MainWindow, LanguageNamesTakeTheStartListsTextColour) {
    auto form = Make();
    form->show();
    // Waits until the window is really shown, so that grabs contain painted pixels.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 30000));
    form->pbStart->grab(); // the start picture gives the list its colour
    const QColor start = NameColour(form->lbLanguages);
    form->ChgPage("ADDIN");
    QListWidget* manager = form->lbAddinLanguages;
    // The language manager may have no entries. One English entry, with its UserRole data, gives
    // NameColour a first row to measure.
    if (manager->count() == 0) {
        auto* item = new QListWidgetItem("English");
        item->setData(Qt::UserRole, QByteArray("English=ENG"));
        manager->addItem(item);
    }
    QApplication::processEvents();
    // A list narrower than this would leave too little room past the first 47 pixels for a name.
    ASSERT_GT(manager->width(), 100);
    const QColor added = NameColour(manager);
    for (const QColor& c : {start, added}) {
        // Each channel may be off by up to 12 from (79,77,64), to allow for the anti-aliased
        // letter edges.
        EXPECT_NEAR(c.red(), 79, 12) << c.name().toStdString();
        EXPECT_NEAR(c.green(), 77, 12) << c.name().toStdString();
        EXPECT_NEAR(c.blue(), 64, 12) << c.name().toStdString();
    }
}

// Every glyph button of the main window is laid out glyph-left, centred (margin -1), with no
// space between glyph and caption: the save button's glyph and caption form one centred block.
TEST_F(MainWindow, GlyphButtonsAreCentredGlyphLeftWithoutSpacing) {
    auto form = Make();
    const QList<TPngSButton*> buttons = form->findChildren<TPngSButton*>();
    // At least 52 such buttons must exist, so an empty search cannot pass the loop vacuously.
    EXPECT_GE(buttons.size(), 52);
    for (const TPngSButton* b : buttons) {
        // The object name in the failure message shows which button has the wrong layout.
        EXPECT_EQ(b->Layout(), blGlyphLeft) << b->objectName().toStdString();
        EXPECT_EQ(b->Margin(), -1);
        EXPECT_EQ(b->Spacing(), 0);
    }
}

TEST_F(MainWindow, SeedWorkFolderFillsAMissingFolderOnce) {
    // Source files in the program folder: two backgrounds, one picture in a subfolder, and one
    // tale.
    WriteFileBytes(Dir / "Background/sky.jpg", "sky");
    WriteFileBytes(Dir / "Background/sea.bmp", "sea");
    ForceDirectories(Dir / "Background/sub/");
    WriteFileBytes(Dir / "Background/sub/deep.jpg", "deep");
    WriteFileBytes(Dir / "Tale/one.tale", "tale");
    auto form = Make(); // its creation seeds all four folders
    EXPECT_EQ(ReadFileBytes(BackgroundFolder + "sky.jpg"), "sky");
    EXPECT_EQ(ReadFileBytes(BackgroundFolder + "sea.bmp"), "sea");
    // Only the folder's own files are copied. Its subfolders are not.
    EXPECT_FALSE(DirectoryExists(BackgroundFolder + "sub/"));
    EXPECT_TRUE(DirectoryExists(FigureFolder));
    EXPECT_TRUE(DirectoryExists(SoundFolder));
    EXPECT_EQ(ReadFileBytes(TaleFolder + "one.tale"), "tale");

    DeleteFile(BackgroundFolder + "sky.jpg");
    WriteFileBytes(Dir / "Background/new.jpg", "new");
    // The background folder exists now, so seeding it again copies nothing: the deleted file stays
    // missing and the new source file does not arrive.
    form->SeedWorkFolder(1);
    EXPECT_FALSE(FileExists(BackgroundFolder + "sky.jpg"));
    EXPECT_FALSE(FileExists(BackgroundFolder + "new.jpg"));
}

TEST_F(MainWindow, LanguageListIsOnlyAsHighAsItsItems) {
    auto form = Make();
    // At 1000 × 700 the two-language list is 30 pixels per entry, 60 in all, and 200 wide.
    form->resize(1000, 700);
    form->FormResize();
    EXPECT_EQ(form->lbLanguages->height(), 2 * 30);
    EXPECT_EQ(form->lbLanguages->width(), 200);
    // The list stands 5 pixels right of the splash, and the Advanced box 10 pixels below the list.
    EXPECT_EQ(form->lbLanguages->x(), form->imgSplash->x() + form->imgSplash->width() + 5);
    EXPECT_EQ(form->cbAdvanced->y(), form->lbLanguages->y() + form->lbLanguages->height() + 10);
    // The two lower buttons are right-aligned 10 pixels from the window's edge, with 3 pixels
    // between them.
    EXPECT_EQ(form->btnGoAddin->x() + form->btnGoAddin->width(), 1000 - 10);
    EXPECT_EQ(form->btnGoConfig->x() + form->btnGoConfig->width(), form->btnGoAddin->x() - 3);
}

TEST_F(MainWindow, ManyLanguagesStopAboveTheButtons) {
    std::vector<TFixtureLanguage> many;
    for (int i = 0; i < 20; ++i) {
        // The sign is "L", then a letter for the tens, then a digit for the units. For example, i
        // = 13 gives "LB3", and i = 9 gives "LA9".
        const std::string sign = "L" + std::string(1, char('A' + i / 10)) + char('0' + i % 10);
        many.push_back({sign, "LANGUAGE=Lang " + sign + "\r\n", false});
    }
    WriteProgramFolder(Dir.Path(), many, true);
    auto form = Make();
    // The 20 written languages and the two from SetUp make 22 entries, and 22 flag rows of 22
    // pixels.
    ASSERT_EQ(form->lbLanguages->count(), 22);
    EXPECT_EQ(form->FFlagStrip.Height(), 22 * 22);
    form->FormResize();
    // Too many rows for the room stop the list's height at the splash height, less 7, less the
    // Next button and the Advanced box, less 10.
    EXPECT_EQ(form->lbLanguages->height(), form->imgSplash->height() - 7 - form->btnNext->height() -
                                               form->cbAdvanced->height() - 10);
}

TEST_F(MainWindow, StartPictureIsRecomposedOnlyOnTheStartScreen) {
    auto form = Make();
    // Tag is set by hand, and FormResize is expected to reset it to 0 only while the start screen
    // is active.
    form->pbStart->Tag = 1;
    form->FormResize();
    EXPECT_EQ(form->pbStart->Tag, 0);
    form->ChgPage("WORK");
    form->pbStart->Tag = 1;
    form->FormResize();
    EXPECT_EQ(form->pbStart->Tag, 1);
}

TEST_F(MainWindow, CanvasShowsThePageWholeWithAMargin) {
    auto form = Make();
    struct {
        int W, H;
        bool Full;
        double Scale;
    } cases[] = {{670, 510, false, 1.0}, {700, 510, false, 1.0}, {1310, 990, false, 2.0},
                 {640, 480, true, 1.0},  {350, 270, false, 0.5}, {20, 400, false, -1}};
    for (const auto& c : cases) {
        FullScreenMode = c.Full;
        // Reset before each case, so the expected scale always differs from the value it starts
        // with.
        form->img->SetScale(0.25);
        form->img->setGeometry(0, 0, c.W, c.H);
        form->imgResize();
        // No room at all keeps the scale.
        EXPECT_DOUBLE_EQ(form->img->Scale(), c.Scale > 0 ? c.Scale : 0.25) << c.W << "x" << c.H;
    }
}

TEST_F(MainWindow, TaleChangeMarksTheTaleAndItsThumbnail) {
    auto form = Make();
    EXPECT_FALSE(form->FTaleModified);
    // Marking unmodified changes nothing, including the thumbnail countdown.
    Tale->SetModified(false);
    EXPECT_FALSE(form->FTaleModified);
    EXPECT_EQ(form->FThumbTicks, 0);
    // A change marks the tale and starts the thumbnail countdown at 5.
    Tale->SetModified(true);
    EXPECT_TRUE(form->FTaleModified);
    EXPECT_EQ(form->FThumbTicks, 5);
}

TEST_F(MainWindow, DestructionRemovesTheTemporaryWorkFolder) {
    // A file inside the temporary folder: destruction must remove the folder along with its
    // contents, and clear the global Tale.
    WriteFileBytes(TempFolder + "fig.bmp", "x");
    { auto form = Make(); }
    EXPECT_FALSE(DirectoryExists(TempFolder));
    EXPECT_EQ(Tale, nullptr);
}

TEST_F(MainWindow, ResumeRestoresInsteadOfTheStartScreen) {
    {
        TRegistry reg(HKEY_CURRENT_USER); // a saved working state to resume
        // A saved default language in the registry, which the resumed window uses.
        ASSERT_TRUE(reg.OpenKey("Software\\Vimbra\\VimbraTale\\2.x\\Defaults", true));
        reg.WriteString("Language", "ENG");
    }
    ResumeMode = true;
    TFormTale form;
    // A resuming window is not shown by its constructor. It appears only after events are
    // processed, and on the work screen.
    EXPECT_FALSE(form.isVisible());
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.nb->ActivePage(), "WORK");
    EXPECT_EQ(form.lbLanguages->count(), 2);
    // The start screen's switch only fills the list while resuming.
    form.ChgPage("START");
    EXPECT_EQ(form.nb->ActivePage(), "WORK");
}

// ---- Topics, options and the content screen ----

class Topics : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        ForceDirectories(FigureFolder);
        // A figure language file with a figure section and two topics, Animals and Sea, which with
        // the Backgrounds entry make three combo entries.
        WriteFileBytes(FigureFolder + "ENG.lng", "[_FIGURES]\r\ncat=cat\r\n[Animals]\r\ncat=cat\r\n"
                                                 "[Sea]\r\nfish=fish\r\n");
    }
};

TEST_F(Topics, WorkScreenKeepsTheTopicOfTheSettings) {
    TIniFile(IniFileName).WriteString("GENERAL", "topic", "Sea");
    auto form = Make<TProbeTale>();
    form->TopicItems = {"2cat=cat", "2fish=fish"};
    form->ChgPage("WORK");
    ASSERT_EQ(form->coGroups->count(), 3);
    EXPECT_EQ(form->coGroups->itemText(0), "Backgrounds");
    // The topic "Sea" from the settings selects index 2 and sets CurrentTopic. The window applies
    // the topic and then the pointer tool.
    EXPECT_EQ(form->coGroups->currentIndex(), 2);
    EXPECT_EQ(CurrentTopic, "Sea");
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"topic 2", "point"}));

    // The selected word stays selected over a refresh; an unknown topic gives the first one.
    form->List->setCurrentRow(1);
    form->Calls.clear();
    // A refresh must keep the selected row, here 1.
    form->RefreshTopics();
    EXPECT_EQ(form->List->currentRow(), 1);
    CurrentTopic = "Nowhere";
    form->ChgPage("WORK");
    // An unknown topic selects index 1, the first real topic after Backgrounds.
    EXPECT_EQ(form->coGroups->currentIndex(), 1);
}

TEST_F(Topics, OnlyTheBackgroundsLeaveTheComboAsItIs) {
    // Without the figure language file only the Backgrounds entry is listed.
    DeleteFile(FigureFolder + "ENG.lng");
    auto form = Make<TProbeTale>();
    form->ChgPage("WORK");
    EXPECT_EQ(form->coGroups->count(), 1);
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"point"})); // no topic applied
}

TEST_F(Topics, RestoreSelectionTakesTheSavedTopicAndWord) {
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("Software\\Vimbra\\VimbraTale\\2.x\\Defaults", true));
        // The saved topic and word. The word is in other case than the listed item.
        reg.WriteString("ActGroup", "Animals");
        reg.WriteString("ActItem", "FISH=fish");
    }
    auto form = Make<TProbeTale>();
    form->TopicItems = {"2cat=cat", "2fish=fish"};
    // Posted, so it only runs during the following processEvents.
    form->PostCommand(CMD_RESTORE_SELECTION, 0);
    QApplication::processEvents();
    EXPECT_EQ(form->coGroups->currentIndex(), 1);
    EXPECT_EQ(CurrentTopic, "Animals");
    // The saved word is found without regard to case and put on the page.
    EXPECT_EQ(form->List->currentRow(), 1);
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"topic 1", "place 2fish=fish"}));
    EXPECT_EQ(CurrentTopicItem, "FISH=fish");

    // Without a saved word the selected line is kept, and nothing is placed.
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("Software\\Vimbra\\VimbraTale\\2.x\\Defaults", false));
        reg.DeleteValue("ActItem");
    }
    form->List->setCurrentRow(0);
    form->Calls.clear();
    // Called directly, so the command runs at once and can be checked without processing events.
    form->WMUserCommand(CMD_RESTORE_SELECTION, 0);
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"topic 1"}));
    EXPECT_EQ(form->List->currentRow(), 0);
    EXPECT_EQ(CurrentTopicItem, "");
}

TEST_F(MainWindow, OptionsScreenReadsTheSettingsFile) {
    // The settings file in this test has mixed-case keys and values that are not plain 0 or 1.
    WriteFileBytes(IniFileName, "[GENERAL]\r\npathTALE=my tales/\r\nLngMenu=0\r\nRecord=x\r\n"
                                "AutoPlay=1\r\nADVANCED=yes\r\nLANGUAGE=hun\r\nTOPIC=Sea\r\n");
    auto form = Make<TProbeTale>();
    form->ChgPage("CONFIG");
    EXPECT_EQ(form->nb->ActivePage(), "CONFIG");
    EXPECT_EQ(form->eOptionsTalePath->text(), "my tales/");
    EXPECT_EQ(form->eOptionsBkPath->text(), Cp(BackgroundFolder));
    EXPECT_FALSE(form->cbOptionsLngMenu->isChecked());
    EXPECT_TRUE(form->cbOptionsRecord->isChecked()); // anything but "0" allows
    EXPECT_TRUE(form->cbOptionsTopic->isChecked());
    EXPECT_TRUE(form->cbOptionsAutoplay->isChecked());
    EXPECT_FALSE(form->cbOptionsAdv->isChecked()); // only "1" ticks
    EXPECT_TRUE(form->cbOptionsShowAdv->isChecked());
    EXPECT_EQ(StartLanguage, "hun");
    EXPECT_EQ(CurrentTopic, "Sea");
    // The settings' "hun" selects the Magyar entry, index 2, after the empty entry and English.
    EXPECT_EQ(form->coStartupLng->currentIndex(), 2);
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"startup language"}));

    // A start-up language that matches no entry leaves the empty first entry selected.
    WriteFileBytes(IniFileName, "[GENERAL]\r\nLANGUAGE=DEU\r\n");
    // Each visit to the options screen rereads the settings file.
    form->ChgPage("CONFIG");
    EXPECT_EQ(form->coStartupLng->currentIndex(), 0);
    // The browse buttons stand at the window's right edge, the edits up to them.
    EXPECT_EQ(form->btnOptionsTalePath->x(), form->width() - 35);
    EXPECT_EQ(form->eOptionsTalePath->x() + form->eOptionsTalePath->width(),
              form->width() - 35 - 5);
}

TEST_F(MainWindow, ContentScreenAndImageEditorSwitches) {
    auto form = Make<TProbeTale>();
    // Enabled by hand so that the visit to the content screen has something to disable.
    form->btnAddinSaveImages->SetEnabled(true);
    form->btnAddinSaveTopic->SetEnabled(true);
    form->ChgPage("ADDIN");
    EXPECT_EQ(form->nb->ActivePage(), "ADDIN");
    EXPECT_FALSE(form->btnAddinSaveImages->Enabled());
    EXPECT_FALSE(form->btnAddinSaveTopic->Enabled());
    EXPECT_TRUE(form->btnAddinLang->Down());
    // Opening the content screen presses the language manager button and runs its click once.
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"languages"}));

    form->Calls.clear();
    // FAddinPage decides the fitting call: 1 gives "fit", 2 gives "1:1", and both choose the hand
    // tool.
    form->FAddinPage = 1;
    form->ChgPage("IMGEDIT");
    EXPECT_EQ(form->nbAddin->ActivePage(), "IMGEDIT");
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"fit", "hand"}));
    EXPECT_TRUE(form->btnHand->Down());
    EXPECT_TRUE(form->btnAddinTopic->isHidden());
    EXPECT_EQ(form->btnHand->toolTip(), "Dragging");

    // The image editor's hints keep the language of its first opening.
    WriteFileBytes(SystemFolder + "VimbraTale_HUN.lng", "LANGUAGE=Magyar\r\n451a=Mozgat\xE1s\r\n");
    form->SetLanguage("HUN");
    form->Calls.clear();
    form->FAddinPage = 2;
    form->ChgPage("IMGEDIT");
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"1:1", "hand"}));
    EXPECT_EQ(form->btnHand->toolTip(), "Dragging");
}

// ---- Window commands ----

TEST_F(MainWindow, PostedCommandsRunAfterTheCurrentEvent) {
    auto form = Make<TProbeTale>();
    StartTaleName = "old";
    std::string during;
    // The commands are posted from inside a timer callback. None may run before the callback
    // returns, so `during` still sees the old name.
    QTimer::singleShot(0, form.get(), [&] {
        form->PostCommand(CMD_CLEAR_NAME, 0);
        // 0x141 has low byte 0x41, so 'A' is appended. The name becomes "A" then "A\xE1".
        form->PostCommand(CMD_APPEND_CHAR, 0x141); // only the low byte counts
        form->PostCommand(CMD_APPEND_CHAR, 0xE1);
        form->PostCommand(CMD_OPEN_NAME, 0);
        during = StartTaleName;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Calls.size() >= 2; }, 30000));
    EXPECT_EQ(during, "old");
    EXPECT_EQ(StartTaleName, "A\xE1");
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"ask", "open A\xE1"}));

    // The open command returns at once and opens right after; Cancel at the save question
    // opens nothing; an unknown code does nothing.
    form->Calls.clear();
    form->SaveAnswer = 2;
    // Open returns before asking: "ask" comes only once events run. The answer 2 stops the open.
    form->WMUserCommand(CMD_OPEN_NAME, 0);
    // 205 and 0x1FA are codes the window does not handle, and they add no entries.
    form->WMUserCommand(205, 0);
    form->WMUserCommand(0x1FA, 0);
    // The new-tale command runs synchronously, which is why "new" is recorded before the posted
    // question.
    form->WMUserCommand(CMD_NEW_TALE, 0);
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"new"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Calls.size() >= 2; }, 30000));
    QApplication::processEvents();
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"new", "ask"}));
}

// Hand-overs that come while a handed-over tale's save question is up each wait for their
// turn: every tale is asked for and opened in the order its open command came, and each
// command returns at once, before any question.
TEST_F(MainWindow, HandedOverTalesAreOpenedOneAfterTheOther) {
    auto form = Make<TProbeTale>();
    QApplication::processEvents();
    // Sends one name as a direct command sequence: clear, one append per byte with the byte made
    // unsigned, then open.
    const auto handOver = [&](const std::string& name) {
        form->WMUserCommand(CMD_CLEAR_NAME, 0);
        for (const char c : name)
            form->WMUserCommand(CMD_APPEND_CHAR, static_cast<unsigned char>(c));
        form->WMUserCommand(CMD_OPEN_NAME, 0);
    };
    std::vector<std::string> duringQuestion;
    form->OnAsk = [&] {
        // Acts only during the first question, when Calls holds just that "ask".
        if (form->Calls.size() != 1) return;
        // The first question is up: two more tales come.
        handOver("b");
        handOver("c");
        duringQuestion = form->Calls;
        // A nested event loop of 50 ms, like a modal question. Queued opens for b and c must not
        // start inside it.
        QEventLoop answering;
        QTimer::singleShot(50, &answering, &QEventLoop::quit);
        answering.exec();
    };
    form->Calls.clear();
    handOver("a");
    EXPECT_TRUE(form->Calls.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Calls.size() >= 6; }, 30000));
    QApplication::processEvents();
    // While the first question was up, no further question or open had started.
    EXPECT_EQ(duringQuestion, (std::vector<std::string>{"ask"}));
    EXPECT_EQ(form->Calls,
              (std::vector<std::string>{"ask", "open a", "ask", "open b", "ask", "open c"}));
}

TEST_F(MainWindow, ShowAndFocusCommands) {
    auto form = Make();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 30000));
    // Code 1 focuses the language list.
    form->WMUserCommand(CMD_FOCUS_CONTROL, 1);
    EXPECT_TRUE(form->lbLanguages->hasFocus());
    // eWord is on a hidden screen: ignored.
    form->WMUserCommand(CMD_FOCUS_CONTROL, 2);
    EXPECT_TRUE(form->lbLanguages->hasFocus());
    form->ChgPage("WORK");
    form->WMUserCommand(CMD_FOCUS_CONTROL, 2);
    EXPECT_TRUE(form->eWord->hasFocus());
    // Show code 0 hides the window, and 5 shows it again.
    form->WMUserCommand(CMD_SHOW_WINDOW, 0);
    EXPECT_FALSE(form->isVisible());
    form->WMUserCommand(CMD_SHOW_WINDOW, 5);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainWindow, SaveAndCloseClosesThroughTheSaveQuestion) {
    auto form = Make<TProbeTale>();
    QSignalSpy closed(form.get(), &TFormTale::Closed);
    form->show();
    // Answer 2 cancels the close: no Closed signal, and the window stays visible.
    form->SaveAnswer = 2;
    form->WMUserCommand(CMD_SAVE_AND_CLOSE, 0);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(form->isVisible());
    form->SaveAnswer = 1;
    form->WMUserCommand(CMD_SAVE_AND_CLOSE, 0);
    EXPECT_EQ(closed.count(), 1);
}

// ---- Thumbnail chain ----

class Thumbnails : public MainWindow {
  protected:
    // Each test gets a form with empty background and figure lists, which Add fills by hand.
    void SetUp() override {
        MainWindow::SetUp();
        Form = Make();
        ForceDirectories(BackgroundFolder);
        ForceDirectories(FigureFolder);
        Form->FBackgroundImages = std::make_unique<TAddinImageList>();
        Form->FFigureImages = std::make_unique<TAddinImageList>();
    }
    // Kind 1 goes to the background list, and any other kind to the figure list.
    void Add(int kind, const std::string& name) {
        auto rec = std::make_unique<TAddinImageRec>();
        rec->Kind = uint8_t(kind);
        rec->Name = name;
        (kind == 1 ? Form->FBackgroundImages : Form->FFigureImages)->push_back(std::move(rec));
    }
    TAddinImageRec& Rec(int kind, int index) {
        return *(*(kind == 1 ? Form->FBackgroundImages : Form->FFigureImages))[size_t(index)];
    }
    void Run(int kind) {
        // The kind rides in bits 8 and up of the command code. For example, kind 1 posts
        // CMD_MAKE_THUMBNAIL | 0x100. Twenty event passes are enough for the lists of up to three
        // images used here.
        Form->PostCommand(CMD_MAKE_THUMBNAIL | (kind << 8), 2);
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
    }
    std::unique_ptr<TFormTale> Form;
};

TEST_F(Thumbnails, SizesFollowTheFourToThreeRuleAndAreCached) {
    SaveJpegToFile(TBitmap32(640, 480, Color32(0, 0, 255)), BackgroundFolder + "a.jpg", 90);
    SaveJpegToFile(TBitmap32(800, 200, Color32(0, 0, 255)), BackgroundFolder + "b.jpg", 90);
    // An all-zero bitmap, so every pixel is fully transparent.
    TBitmap32 figure(300, 600, 0); // fully transparent: light grey in the thumbnail
    SaveBitmap32ToPng(FigureFolder + "tall.png", figure, nullptr, false);
    Add(1, "a.jpg");
    Add(1, "b.jpg");
    Add(2, "tall.png");
    Form->FAddinPage = 3; // the topic manager: backgrounds, then figures
    Run(1);
    ASSERT_TRUE(Rec(1, 0).Thumb && Rec(1, 1).Thumb && Rec(2, 0).Thumb);
    // Each thumbnail fits 64 × 48 keeping the aspect ratio: 640 × 480 gives 64 × 48, 800 × 200
    // gives 64 × 16 (16 = 200 × 64 / 800), and 300 × 600 gives 24 × 48.
    EXPECT_EQ(Rec(1, 0).Thumb->Width(), 64);
    EXPECT_EQ(Rec(1, 0).Thumb->Height(), 48);
    EXPECT_EQ(Rec(1, 1).Thumb->Width(), 64);
    EXPECT_EQ(Rec(1, 1).Thumb->Height(), 16);
    EXPECT_EQ(Rec(2, 0).Thumb->Width(), 24);
    EXPECT_EQ(Rec(2, 0).Thumb->Height(), 48);
    // The transparent figure is drawn over light grey, 0xE0E0E0, with the alpha byte masked off.
    EXPECT_EQ(Rec(2, 0).Thumb->Pixel(12, 24) & 0xFFFFFF, 0xE0E0E0u);
    TBitmap32 cached;
    LoadBmpFromFile(FigureFolder + "thumb/tall.bmp", cached);
    EXPECT_EQ(cached.Width(), 24);
    const std::string bytes = ReadFileBytes(BackgroundFolder + "thumb/b.bmp");
    ASSERT_GT(bytes.size(), 30u);
    // Byte 28 of a BMP file holds the bits per pixel, so the cache file is 24-bit.
    EXPECT_EQ(uint8_t(bytes[28]), 24); // 24 bits per pixel
    // The topic manager's status text is empty once the chain has finished.
    EXPECT_TRUE(Form->lblAddinTopicStu->text().isEmpty());
}

TEST_F(Thumbnails, ExistingCacheFileIsUsedAsItIs) {
    SaveJpegToFile(TBitmap32(640, 480), BackgroundFolder + "a.jpg", 90);
    ForceDirectories(BackgroundFolder + "thumb/");
    // A 10 × 10 file already in the cache stands in for what would be made from the 640 × 480
    // picture.
    SaveBmp24ToFile(TBitmap32(10, 10, Color32(1, 2, 3)), BackgroundFolder + "thumb/a.bmp");
    Add(1, "a.jpg");
    Form->FAddinPage = 1;
    Run(1);
    ASSERT_TRUE(Rec(1, 0).Thumb);
    EXPECT_EQ(Rec(1, 0).Thumb->Width(), 10);
}

TEST_F(Thumbnails, UnreadablePictureGetsAnEmptyThumbnailAndTheChainGoesOn) {
    SaveJpegToFile(TBitmap32(640, 480), BackgroundFolder + "a.jpg", 90);
    WriteFileBytes(BackgroundFolder + "broken.jpg", "not a picture");
    SaveJpegToFile(TBitmap32(640, 480), BackgroundFolder + "c.jpg", 90);
    Add(1, "a.jpg");
    Add(1, "broken.jpg");
    Add(1, "c.jpg");
    Form->FAddinPage = 1;
    Run(1);
    ASSERT_TRUE(Rec(1, 1).Thumb);
    // The unreadable picture gets an empty bitmap rather than none, and no cache file is written
    // for it.
    EXPECT_TRUE(Rec(1, 1).Thumb->Empty());
    EXPECT_FALSE(FileExists(BackgroundFolder + "thumb/broken.bmp"));
    // The rows after it still get theirs in the same chain.
    ASSERT_TRUE(Rec(1, 2).Thumb);
    EXPECT_EQ(Rec(1, 2).Thumb->Width(), 64);
}

TEST_F(Thumbnails, EmptyListOrUnknownKindEndsAtOnce) {
    Form->FAddinPage = 2;
    // Kind 2 with an empty figure list, then kind 3, which names no list.
    Run(2);
    Run(3);
    EXPECT_TRUE(Form->FFigureImages->empty());
    // Neither run may leave an override cursor set.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---- Keys ----

struct TKeyCase {
    const char* Screen;
    // The control to focus before the key. Null focuses the form itself.
    QWidget* (*Focus)(TFormTale&); // the control that has the focus, or none
    int Key;
    Qt::KeyboardModifiers Modifiers;
    std::vector<std::string> Calls;
    // Consumed means FormKeyDown set the key to 0, so no control should see it.
    bool Consumed;
};

// Focus helpers for TKeyCase: they name the control the key is pressed on.
QWidget* NoFocus(TFormTale&) {
    return nullptr;
}
QWidget* MemoFocus(TFormTale& f) {
    return f.Memo;
}
QWidget* WordFocus(TFormTale& f) {
    return f.eWord;
}
QWidget* ListFocus(TFormTale& f) {
    return f.List;
}

// Each case gives a screen, a focus, a key and modifiers, the hook calls expected, and whether the
// key is consumed.
TEST_F(MainWindow, WindowKeysByScreenAndFocus) {
    const std::vector<TKeyCase> cases = {
        {"WORK", NoFocus, Qt::Key_Escape, Qt::NoModifier, {"point"}, true},
        {"START", NoFocus, Qt::Key_Escape, Qt::NoModifier, {}, false},
        {"WORK", ListFocus, Qt::Key_PageDown, Qt::NoModifier, {"next"}, false},
        {"WORK", ListFocus, Qt::Key_PageUp, Qt::NoModifier, {"prev"}, false},
        {"WORK", MemoFocus, Qt::Key_PageDown, Qt::NoModifier, {}, false},
        {"WORK", WordFocus, Qt::Key_PageUp, Qt::NoModifier, {}, false},
        {"START", NoFocus, Qt::Key_PageDown, Qt::NoModifier, {}, false},
        {"WORK", ListFocus, Qt::Key_Home, Qt::NoModifier, {"page 0"}, false},
        {"WORK", ListFocus, Qt::Key_End, Qt::NoModifier, {"page 2"}, false},
        {"WORK", MemoFocus, Qt::Key_End, Qt::NoModifier, {}, false},
        {"START", NoFocus, Qt::Key_F1, Qt::NoModifier, {"help"}, false},
        {"WORK", MemoFocus, Qt::Key_F1, Qt::NoModifier, {"help"}, false},
        // The held modifiers are remembered and the page buttons follow them.
        {"WORK", MemoFocus, Qt::Key_Shift, Qt::ShiftModifier, {"buttons"}, false},
    };
    auto form = Make<TProbeTale>();
    // Three pages, so that Home and End lead to different ones.
    for (int32_t id = 2; id <= 3; ++id)
        Tale->FPages->Add(id);
    ASSERT_EQ(Tale->PageCount(), 3);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 30000));
    for (const TKeyCase& c : cases) {
        form->ChgPage(c.Screen);
        if (QWidget* f = c.Focus(*form))
            f->setFocus();
        else
            form->setFocus();
        // Cleared before each case, so that only the case's own modifiers are remembered.
        form->FKeyModes = 0;
        // The step keys act through the step buttons, which a one-page tale disables.
        form->btnPrevPage->SetEnabled(true);
        form->btnNextPage->SetEnabled(true);
        form->Calls.clear();
        int key = c.Key;
        // The key goes by reference, and FormKeyDown sets it to 0 when it takes the key.
        form->FormKeyDown(key, ShiftStateOf(c.Modifiers, Qt::NoButton));
        EXPECT_EQ(form->Calls, c.Calls) << c.Screen << " key " << c.Key;
        EXPECT_EQ(key == 0, c.Consumed) << c.Screen << " key " << c.Key;
    }
    // The last case, a Shift press, leaves the remembered modifiers at ssShift.
    EXPECT_EQ(form->FKeyModes, ssShift);
}

// The calls of a key's press and release, without the page buttons' refresh on release.
std::vector<std::string> KeyCalls(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c != "buttons") out.push_back(c);
    return out;
}

TEST_F(MainWindow, KeysReachTheWindowBeforeTheControls) {
    auto form = Make<TProbeTale>();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 30000));
    form->ChgPage("WORK");
    form->List->setFocus();
    form->btnNextPage->SetEnabled(true);
    form->Calls.clear();
    // Sent through Qt's key path rather than FormKeyDown, so the window must see the key before
    // the focused control.
    QTest::keyClick(form->List, Qt::Key_PageDown);
    EXPECT_EQ(KeyCalls(form->Calls), (std::vector<std::string>{"next"}));
    form->Memo->setFocus();
    form->Calls.clear();
    QTest::keyClick(form->Memo, Qt::Key_PageDown);
    EXPECT_TRUE(KeyCalls(form->Calls).empty());
    // Esc is taken by the window: the page text never sees it.
    QTest::keyClick(form->Memo, Qt::Key_Escape);
    EXPECT_EQ(KeyCalls(form->Calls), (std::vector<std::string>{"point"}));
}

TEST_F(MainWindow, AltEnterTogglesFullScreen) {
    auto form = Make();
    form->ChgPage("WORK");
    int key = Qt::Key_Return;
    // Return with no modifier leaves full screen off.
    form->FormKeyDown(key, 0);
    EXPECT_FALSE(FullScreenMode);
    form->FormKeyDown(key, ssAlt);
    EXPECT_TRUE(FullScreenMode);
    // The key is not zeroed by the switch.
    EXPECT_EQ(key, int(Qt::Key_Return)); // not consumed
    for (QWidget* w : std::initializer_list<QWidget*>{
             form->PanelLeft, form->PanelRight, form->PanelMemo, form->PanelPages, form->Splitter1})
        EXPECT_TRUE(w->isHidden());
    // The border goes with the full-screen state, which the window manager draws none for;
    // the window itself is never made anew.
    EXPECT_TRUE(form->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(form->windowFlags() & Qt::FramelessWindowHint);
    form->FormKeyDown(key, ssAlt);
    EXPECT_FALSE(FullScreenMode);
    EXPECT_FALSE(form->PanelLeft->isHidden());
    EXPECT_FALSE(form->windowState() & Qt::WindowFullScreen);
}

TEST_F(MainWindow, ReleasingShiftEndsAStickyTool) {
    auto form = Make<TProbeTale>();
    Tale->FStickyTool = true;
    int key = Qt::Key_A;
    // Releasing another key while Shift is held only refreshes the page buttons.
    form->FormKeyUp(key, ssShift);
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"buttons"}));
    form->Calls.clear();
    key = Qt::Key_Shift;
    // Releasing Shift itself ends the sticky tool: the pointer tool is chosen, then the buttons
    // are refreshed and the remembered modifiers are cleared.
    form->FormKeyUp(key, 0);
    EXPECT_EQ(form->Calls, (std::vector<std::string>{"point", "buttons"}));
    EXPECT_EQ(form->FKeyModes, 0);
}

TEST_F(MainWindow, HelpFileByLanguageWithTheGeneralOneAsFallback) {
    auto form = Make();
    const std::string base = ExtractFileName(GetProgramFile());
    // No help file exists yet, so the name is empty.
    EXPECT_EQ(form->HelpFileName(), "");
    ForceDirectories(Dir / "Help/");
    WriteFileBytes(Dir / ("Help/" + base + ".html"), "general");
    WriteFileBytes(Dir / ("Help/" + base + "_HUN.html"), "hungarian");
    struct {
        const char* Language;
        const char* Content;
    } cases[] = {{"HUN", "hungarian"}, {"ENG", "general"}, {"../Help/x", "general"}};
    for (const auto& c : cases) {
        LanguageCode = c.Language;
        EXPECT_EQ(ReadFileBytes(form->HelpFileName()), c.Content) << c.Language;
    }
}

// ---- Panels of the work screen ----

TEST_F(MainWindow, RightPanelStacksTheToolsWithHelpAndWebAtTheBottom) {
    // The web tool's file in the system folder makes its button appear.
    WriteFileBytes(SystemFolder + "VimbraWEB", "tool");
    auto form = Make();
    form->PanelRight->resize(64, 600);
    form->PanelRightResize();
    // The usable height for 600 pixels is 595. Help and web stack up from its bottom: web at 595 -
    // 49 = 546, help at 497.
    const int H = 595;
    for (TPngSButton* b : form->FRightButtons) {
        EXPECT_EQ(b->height(), 49);
        EXPECT_FALSE(b->isHidden());
    }
    EXPECT_EQ(form->btnPoint->y(), 5);
    // The tenth tool button starts at 5 + 9 × 49 = 446.
    EXPECT_EQ(form->btnRecord->y(), 5 + 9 * 49);
    EXPECT_EQ(form->btnWeb->y(), H - 49);
    EXPECT_EQ(form->btnHelp->y(), H - 49 - 49);

    form->PanelRight->resize(64, 500);
    form->PanelRightResize();
    int shown = 0;
    for (TPngSButton* b : form->FRightButtons) {
        // At a height of 500 the buttons shrink to 45, and those that would run past the bottom
        // are hidden, along with help and web.
        EXPECT_EQ(b->height(), 45);
        if (!b->isHidden()) {
            ++shown;
            EXPECT_LT(b->y() + 45, 500);
        }
    }
    EXPECT_EQ(shown, 10); // 5 + 10 x 45 = 455 fits, the eleventh would end at 500
    EXPECT_TRUE(form->btnHelp->isHidden());
    EXPECT_TRUE(form->btnWeb->isHidden());

    // Without the web tool its button stays hidden and help takes the bottom place.
    DeleteFile(SystemFolder + "VimbraWEB");
    form->PanelRight->resize(64, 600);
    form->PanelRightResize();
    EXPECT_TRUE(form->btnWeb->isHidden());
    // With no web tool, help moves down to the bottom place at 546.
    EXPECT_EQ(form->btnHelp->y(), H - 49);
}

TEST_F(MainWindow, PageTextFontFollowsItsWidth) {
    auto form = Make();
    struct {
        int Width;
        int Pixels;
    } cases[] = {{1000, 19}, {400, 11}, {669, 16}};
    for (const auto& c : cases) {
        form->pbPages->resize(c.Width, 50);
        form->PanelMemo->resize(c.Width + 100, form->PanelMemo->height());
        form->PanelMemoResize();
        // The page text is as wide as the page strip, 5 pixels from the panel's top, and 10 pixels
        // shorter than the panel.
        EXPECT_EQ(form->Memo->width(), c.Width);
        EXPECT_EQ(form->Memo->height(), form->PanelMemo->height() - 10);
        EXPECT_EQ(form->Memo->y(), 5);
        EXPECT_EQ(form->Memo->font().pixelSize(), c.Pixels) << c.Width;
    }
}

TEST_F(MainWindow, PageStripAndLeftPanelLayout) {
    auto form = Make();
    form->PanelPages->resize(800, 50);
    form->FStripRefreshTicks = 0;
    form->PanelPagesResize();
    // A resize starts the strip refresh countdown at 5.
    EXPECT_EQ(form->FStripRefreshTicks, 5);
    // From left to right: speaker, 5 pixels of gap, the previous button, the strip, then the next
    // button ending at the panel's right edge, 800.
    EXPECT_EQ(form->pbPages->x(), form->ImgSpeaker->x() + form->ImgSpeaker->width() + 5);
    EXPECT_EQ(form->btnPrevPage->x() + form->btnPrevPage->width(), form->pbPages->x());
    EXPECT_EQ(form->btnNextPage->x() + form->btnNextPage->width(), 800);
    EXPECT_EQ(form->pbPages->x() + form->pbPages->width(), form->btnNextPage->x());

    form->PanelLeft->resize(198, 700);
    form->PanelLeftResize();
    // Bottom of the left panel: the back button ends 12 above it, and the new and delete page
    // buttons 2 above it, side by side.
    EXPECT_EQ(form->btnBack->y() + form->btnBack->height(), 700 - 12);
    EXPECT_EQ(form->btnNewPage->y() + form->btnNewPage->height(), 700 - 2);
    EXPECT_EQ(form->btnDelPage->y(), form->btnNewPage->y());
    // The word list ends 60 above the bottom and lines up with the word edit. ImgNoList covers
    // exactly the list's height.
    EXPECT_EQ(form->List->y() + form->List->height(), 700 - 60);
    EXPECT_EQ(form->List->x(), form->eWord->x());
    EXPECT_EQ(form->List->width(), form->eWord->width());
    EXPECT_EQ(form->ImgNoList->y(), form->List->y());
    EXPECT_EQ(form->ImgNoList->height(), form->List->height());
}

} // namespace

// "/AUTOPLAY" and "/AUTOPLAY=1" on the command line switch the tale's auto-play on when the
// window becomes active, whatever the settings say; without them the settings hold.
TEST_F(MainWindow, AutoplayOptionReachesTheTale) {
    struct TCase {
        std::vector<std::string> Args;
        const char* Setting;
        bool AutoPlay;
    };
    // Both spellings of the option, in either case, switch auto-play on over a setting of 0.
    // Without the option the setting decides.
    const std::vector<TCase> cases = {
        {{"/AUTOPLAY"}, "0", true},
        {{"/autoplay=1"}, "0", true},
        {{}, "0", false},
        {{}, "1", true},
    };
    for (const TCase& c : cases) {
        WriteFileBytes(IniFileName,
                       std::string("[GENERAL]\r\nLanguage=ENG\r\nAutoPlay=") + c.Setting + "\r\n");
        // Releasing and re-taking the program folder makes the rewritten settings file take effect
        // for the next window.
        Folder.reset();
        Folder.emplace(Dir.Path());
        // Set before Make, so the window is built with this case's command line.
        ParseCommandLine(c.Args);
        auto form = Make();
        form->show();
        form->activateWindow();
        // Auto-play reaches the tale when the window becomes active, so the test waits for
        // activation before checking.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 30000));
        ASSERT_NE(Tale, nullptr);
        EXPECT_EQ(Tale->FAutoPlay, c.AutoPlay) << (c.Args.empty() ? "" : c.Args[0]) << c.Setting;
    }
}
