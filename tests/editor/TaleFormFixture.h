// The main window on a small program folder made by the test: settings file, catalogue,
// figure and background pictures, with helpers that drive the canvas, the word list and the
// modal boxes as a user would.
#pragma once

#include "CodePage.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "ModalAnswer.h"
#include "Registry.h"
#include "Startup.h"
#include "TestUtil.h"
#include "frmInput.h"
#include "frmTale.h"
#include "pngSButton.h"
#include "pngImage32.h"
#include "xTale.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Members are built before SetUp runs, so the folder globals set up by folders are already in
// place when SetUp writes the settings, catalogue and pictures.
class TaleForm : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VIMBRA_ALSA_DEVICE", "null", 1);
        // This depends on SystemFolder, which is already pointed into the test's prog/ folder.
        IniFileName = SystemFolder + "vimbratale.ini";
        // The simple open and save dialogs unless a test asks for the advanced ones.
        WriteFileBytes(IniFileName, "[GENERAL]\r\nLANGUAGE=ENG\r\nadvanced=0\r\n");
        LanguageCode = "ENG";
        LoadLangFile("");
        // Each topic line maps a shown word to a figure file, and "*" lines name backgrounds.
        // [Twins] holds the word Cat twice with different files. One word carries a non-ASCII
        // code-page byte.
        WriteFileBytes(FigureFolder + "ENG.lng", "[_BACKGROUNDS]\r\n"
                                                 "forest=Forest\r\n"
                                                 "farm=Farm yard\r\n"
                                                 "[Animals]\r\n"
                                                 "Cat=cat\r\n"
                                                 "Bobcat=bobcat\r\n"
                                                 "Dog=brown\r\n"
                                                 "R\xF3ka=fox\r\n"
                                                 "*Forest=forest\r\n"
                                                 "*Farm yard=farm\r\n"
                                                 "[Twins]\r\n"
                                                 "Cat=cat\r\n"
                                                 "Cat=cat2\r\n"
                                                 "*Forest=forest\r\n");
        // Each figure has its own size and colour, so a test can tell from the canvas which one
        // was placed.
        Figure("cat", 40, 40, 0xFFFF0000);
        Figure("cat2", 30, 30, 0xFF00FF00);
        Figure("bobcat", 20, 40, 0xFF0000FF);
        Figure("brown", 50, 20, 0xFF804000);
        Figure("fox", 24, 24, 0xFFFF8000);
        SaveBitmap32ToPng(BackgroundFolder + "forest.png", TBitmap32(640, 480, ForestColour),
                          nullptr, false);
        SaveBitmap32ToPng(BackgroundFolder + "farm.png", TBitmap32(320, 240, 0xFFC0C000), nullptr,
                          false);

        // This clears the history stored by earlier runs, so recent tales don't leak between
        // tests.
        TRegistry reg(HKEY_CURRENT_USER);
        reg.DeleteKey("\\Software\\Vimbra\\VimbraTale\\2.x\\History");
        // These globals can be left set by another test, so each one is reset before the window is
        // built.
        DebugMode = NoSound = ResumeMode = false;
        CurrentTopic.clear();
        StartTaleName.clear();
        MaxFigureId = MaxPageId = 0;
        SoundInputPresent = nullptr;
        form = NewForm();
    }

    // The window is destroyed first, while the globals it may use are still set.
    void TearDown() override {
        form.reset();
        SetScreenCursor(0);
        SoundInputPresent = nullptr;
        DebugMode = NoSound = ResumeMode = false;
        unsetenv("VIMBRA_ALSA_DEVICE");
    }

    // This is the forest background's fill, so pixel checks can tell background from figure.
    static constexpr uint32_t ForestColour = 0xFF208020;

    void Figure(const std::string& name, int w, int h, uint32_t colour) {
        SaveBitmap32ToPng(FigureFolder + name + ".png", TBitmap32(w, h, colour), nullptr, false);
    }

    // A window on its work screen with a fresh tale of one page.
    std::unique_ptr<TFormTale> NewForm() {
        auto f = std::make_unique<TFormTale>();
        f->show();
        // This leaves the start screen for the work screen.
        f->btnNextClick(nullptr);
        f->setWindowState(Qt::WindowNoState);
        // A fixed size keeps the canvas geometry, and so every At() position, the same in each
        // test.
        f->resize(1100, 800);
        QApplication::processEvents();
        f->btnNewTaleClick(nullptr);
        // If the new tale starts with no page, one is added, so helpers may assume a current page.
        if (Tale->PageCount() == 0) AddPage(*f);
        QApplication::processEvents();
        return f;
    }

    // ---- Pages: through the page commands where they work, else through the tale ----

    static void Commit(TFormTale& f) {
        // The screen is stored first. Then the memo text, in code-page bytes, is copied into the
        // tale only when it differs, and StorePage writes both into the page record.
        f.StoreCurrentPage();
        const std::string text = QToCp(f.Memo->toPlainText());
        if (Tale->FText != text) Tale->FText = text;
        Tale->StorePage();
    }

    static void AddPage(TFormTale& f) {
        const int before = Tale->PageCount();
        // The page command is tried first. It is skipped on an empty tale, because before is 0
        // there.
        if (before > 0) f.btnNewPageClick(nullptr);
        // The fallback runs only when the command added nothing. Example: one page and a command
        // that does nothing leaves the count at 1, so the record gets id MaxPageId + 1 directly.
        if (Tale->PageCount() > before) return;
        if (Tale->FPage) Commit(f);
        Tale->FPage = Tale->FPages->Add(MaxPageId + 1);
        Tale->ClearPage();
        Tale->ClearBackground();
        f.Memo->clear();
    }

    static void ShowPage(TFormTale& f, int index) {
        f.GoToPage(index);
        // The tale's current page and text are set explicitly as well, so the memo matches page
        // Index even when GoToPage leaves them.
        Tale->FPage = Tale->FPages->Get(index);
        Tale->LoadPage();
        f.Memo->setPlainText(CpToQ(Tale->FText));
    }

    // ---- Word list ----

    void SelectTopic(int index) {
        form->coGroups->setCurrentIndex(index);
        // The change handler is called directly, so the word list reloads for the new topic.
        form->coGroupsChange(form->coGroups);
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> v;
        for (int i = 0; i < form->List->count(); ++i)
            v.push_back(form->List->item(i)->data(Qt::UserRole).toByteArray().toStdString());
        return v;
    }

    int Row(const std::string& line) const {
        const auto v = Lines();
        const auto it = std::find(v.begin(), v.end(), line);
        // Returns -1 when the line is absent. With duplicates, it returns the first match.
        return it == v.end() ? -1 : int(it - v.begin());
    }

    // Places the word list's line as a double click on it does.
    void DoubleClickLine(const std::string& line) {
        const int row = Row(line);
        // A failed ASSERT returns only from this helper. The test goes on, marked failed.
        ASSERT_GE(row, 0) << line;
        QListWidgetItem* item = form->List->item(row);
        // The item is scrolled into view first, so its rectangle lies inside the viewport.
        form->List->scrollToItem(item);
        const QPoint at = form->List->visualItemRect(item).center();
        QTest::mouseClick(form->List->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(form->List->viewport(), Qt::LeftButton, {}, at);
    }

    // ---- Canvas: page pixels to the control's pixels ----

    QPoint At(int px, int py) const {
        const QRect page = form->img->PageRect();
        const TBitmap32& b = form->img->Bitmap();
        // This maps to the page pixel's centre. Example: a page rect at x 10 that is 320 wide, on
        // a 640-wide bitmap, puts px 100 at 10 + int(100.5 * 320 / 640) = 60.
        return {page.x() + int((px + 0.5) * page.width() / b.Width()),
                page.y() + int((py + 0.5) * page.height() / b.Height())};
    }
    void Press(int px, int py, Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(form->img, Qt::LeftButton, mods, At(px, py));
    }
    void Move(int px, int py, Qt::MouseButtons buttons = Qt::LeftButton,
              Qt::KeyboardModifiers mods = {}) {
        const QPointF p = At(px, py);
        // The event is built by hand, so it carries the held Buttons and Mods during the move.
        QMouseEvent e(QEvent::MouseMove, p, form->img->mapToGlobal(p), Qt::NoButton, buttons, mods);
        QApplication::sendEvent(form->img, &e);
    }
    void Release(int px, int py, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseRelease(form->img, Qt::LeftButton, mods, At(px, py));
    }
    void Drag(int x0, int y0, int x1, int y1, Qt::KeyboardModifiers mods = {}) {
        Press(x0, y0, mods);
        // A midpoint move lets the canvas see motion before the end point, as a real drag would.
        Move((x0 + x1) / 2, (y0 + y1) / 2, Qt::LeftButton, mods);
        Move(x1, y1, Qt::LeftButton, mods);
        Release(x1, y1, mods);
    }
    void Click(int px, int py, Qt::KeyboardModifiers mods = {}) {
        Press(px, py, mods);
        Release(px, py, mods);
    }

    // ---- Modal boxes ----

    // The box's push buttons from left to right.
    static std::vector<QPushButton*> Buttons(QDialog* d) {
        // Hidden buttons are left out, so Index counts only what a user sees.
        auto list = d->findChildren<QPushButton*>();
        std::vector<QPushButton*> v;
        for (QPushButton* b : list)
            if (b->isVisible()) v.push_back(b);
        std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        return v;
    }
    // The visible texts of a box, one line each.
    static std::string Texts(QDialog* d) {
        std::string s;
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->pixmap().isNull() && !l->text().isEmpty()) s += QToCp(l->text()) + "\n";
        return s;
    }

    // Answers the next modal boxes one after the other, each step as its box appears.
    using TStep = std::function<void(QDialog*)>;
    static void AnswerChain(std::vector<TStep> steps, size_t i = 0) {
        if (i >= steps.size()) return;
        // Each answer arms the next one after its step has run, so step i + 1 waits for the box
        // that appears after step i. The vector is copied into every lambda.
        AnswerModal([steps, i](QDialog* d) {
            steps[i](d);
            AnswerChain(steps, i + 1);
        });
    }
    // The title box: OK with Title, or Cancel when Title is null; Shown gets what it showed.
    static TStep TitleStep(const char* title, std::string* shown = nullptr) {
        const std::string text = title ? title : "";
        // A null Title means Cancel, and the empty text is then never typed.
        const bool ok = title != nullptr;
        return [text, ok, shown](QDialog* d) {
            auto* f = qobject_cast<TFormInput*>(d);
            // A wrong dialog fails with its class and texts. The ASSERT returns only from this
            // lambda.
            ASSERT_NE(f, nullptr) << d->metaObject()->className() << ": " << Texts(d);
            // This is read before anything is typed, so Shown gets the proposed title.
            if (shown) *shown = QToCp(f->Edit1->text());
            if (!ok) {
                f->btnCancel->click();
                return;
            }
            f->Edit1->setText(CpToQ(text));
            f->btnOk->click();
        };
    }
    // The yes/no question.
    static TStep YesNoStep(bool yes, std::string* text = nullptr) {
        return [yes, text](QDialog* d) {
            auto* f = qobject_cast<TFormInput*>(d);
            ASSERT_NE(f, nullptr);
            if (text) *text = QToCp(f->Label1->text());
            (yes ? f->btnOk : f->btnCancel)->click();
        };
    }
    // A message box: the button at Index from the left.
    static TStep BoxStep(size_t index, std::string* text = nullptr) {
        return [index, text](QDialog* d) {
            if (text) *text = Texts(d);
            const auto buttons = Buttons(d);
            // An Index past the last button fails, and nothing is clicked.
            ASSERT_LT(index, buttons.size());
            buttons[index]->click();
        };
    }

    TTempDir dir;
    // The program folder is prog/, the work folder is the temp directory itself, and the temporary
    // files go below temp/.
    TFolderGlobals folders{dir / "prog/", dir.Path(), dir / "temp/VimbraTale/"};
    std::unique_ptr<TFormTale> form;
};
