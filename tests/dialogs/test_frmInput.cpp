// The yes/no question and the text prompt: answers, keys, captions and widths.
#include "frmInput.h"

#include "CodePage.h"
#include "ModalAnswer.h"
#include "TestUtil.h"
#include "xTale.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// AnswerModal hands over a plain QDialog; one that is not a TFormInput is reported as a failure,
// and the null still goes back to the caller.
TFormInput* Form(QDialog* d) {
    auto* f = qobject_cast<TFormInput*>(d);
    EXPECT_NE(f, nullptr);
    return f;
}

// A text whose label is wider than Limit pixels in the form's font.
std::string WiderThan(int limit) {
    // Arial at 13 pixels is taken as the label's font. Letters are added until the measured
    // advance passes limit + 4, so a limit of 200 stops at the first text over 204 pixels, wider
    // than the limit even with the label's own margins.
    QFont f("Arial");
    f.setPixelSize(13);
    const QFontMetrics fm(f);
    std::string s = "Q";
    while (fm.horizontalAdvance(QString::fromStdString(s)) <= limit + 4)
        s += "x";
    return s;
}

} // namespace

// Each case answers the question one way and compares AskYesNo's result. On opening, No must hold
// the focus whatever the answer that follows.
TEST(AskYesNo, AnswersByButtonsKeysAndCloseBox) {
    struct TCase {
        const char* Name;
        std::function<void(TFormInput*)> Answer;
        bool Yes;
    };
    const TCase cases[] = {
        {"Yes button", [](TFormInput* f) { f->btnOk->click(); }, true},
        {"No button", [](TFormInput* f) { f->btnCancel->click(); }, false},
        // Enter answers yes although No holds the focus.
        {"Enter", [](TFormInput* f) { PressKey(f, Qt::Key_Return); }, true},
        {"keypad Enter", [](TFormInput* f) { PressKey(f, Qt::Key_Enter); }, true},
        {"Space on No", [](TFormInput* f) { PressKey(f, Qt::Key_Space); }, false},
        {"close box", [](TFormInput* f) { f->close(); }, false},
        // Esc does nothing; the close box then answers no.
        {"Esc",
         [](TFormInput* f) {
             // The box must still be visible after Esc, before the close box answers it.
             PressKey(f, Qt::Key_Escape);
             EXPECT_TRUE(f->isVisible());
             f->close();
         },
         false},
    };
    for (const TCase& c : cases) {
        // Set inside the modal callback and read once AskYesNo has returned. The focus is read
        // before the answer, so a click cannot move it first.
        bool noFocused = false;
        AnswerModal([&](QDialog* d) {
            TFormInput* f = Form(d);
            noFocused = f->focusWidget() == f->btnCancel;
            c.Answer(f);
        });
        // The answer is armed before the call, because AskYesNo does not return until the box is
        // closed.
        EXPECT_EQ(AskYesNo("Caption", "Question?"), c.Yes) << c.Name;
        EXPECT_TRUE(noFocused) << c.Name;
    }
}

// SystemFolder points at a temporary folder so that LoadLangFile reads its file, whose entries 103
// and 104 become the Yes and No captions. At the end the string table is cleared and the folder
// restored, so later tests get the built-in captions.
TEST(AskYesNo, LayoutAndCaptionsFromTheStringTable) {
    TTempDir dir;
    WriteFileBytes(dir / "VimbraTale_HUN.lng", "103=Igen\r\n104=Nem\r\n");
    const std::string oldSystem = SystemFolder;
    SystemFolder = dir.Path();
    LoadLangFile("HUN");
    struct TCase {
        std::string Question;
        bool Widens;
    };
    // A short question keeps the fixed width of 292. A label over 200 pixels makes the box the
    // label's width plus 80.
    const TCase cases[] = {{"Short?", false}, {WiderThan(200), true}};
    for (const TCase& c : cases) {
        int width = 0, labelWidth = 0, labelLeft = 0, imgLeft = 0, okLeft = 0, cancelLeft = 0;
        bool editHidden = false, imgShown = false;
        QString title, yes, no;
        AnswerModal([&](QDialog* d) {
            TFormInput* f = Form(d);
            width = f->width();
            labelWidth = f->Label1->width();
            labelLeft = f->Label1->x();
            imgLeft = f->imgKerdes->x();
            imgShown = !f->imgKerdes->isHidden();
            editHidden = f->Edit1->isHidden();
            okLeft = f->btnOk->x();
            cancelLeft = f->btnCancel->x();
            title = f->windowTitle();
            yes = f->btnOk->text();
            no = f->btnCancel->text();
            f->close();
        });
        // The caption is given in code page 1250 bytes, and the form must show the matching
        // Unicode letter.
        AskYesNo("Figyelem \xE1", c.Question);
        // The buttons sit on either side of the centre with 4 pixels each way. At width 292, OK
        // starts at 146 - 75 - 4 = 67 and No at 146 + 4 = 150.
        const int expected = c.Widens ? labelWidth + 80 : 292;
        if (c.Widens) {
            EXPECT_GT(labelWidth, 200);
        }
        EXPECT_EQ(width, expected);
        EXPECT_EQ(imgLeft, 8);
        EXPECT_TRUE(imgShown);
        // The question's label starts at 56, right of the image at 8. The edit stays hidden in
        // this mode.
        EXPECT_EQ(labelLeft, 56);
        EXPECT_TRUE(editHidden);
        EXPECT_EQ(okLeft, expected / 2 - 75 - 4);
        EXPECT_EQ(cancelLeft, expected / 2 + 4);
        EXPECT_EQ(title, QString::fromUtf8("Figyelem á"));
        EXPECT_EQ(yes, "Igen");
        EXPECT_EQ(no, "Nem");
    }
    LangStrings.Clear();
    SystemFolder = oldSystem;
}

// InputText edits the caller's string in place, and the value changes only when the answer is
// true. The edit must open focused and filled with the value converted from code page 1250.
TEST(InputText, OkCancelAndEmptyAnswers) {
    struct TCase {
        const char* Name;
        std::function<void(TFormInput*)> Answer;
        bool Result;
        std::string Value; // afterwards
    };
    const std::string start = "\xC1rv\xEDz"; // "Árvíz"
    const TCase cases[] = {
        {"edited, OK",
         [](TFormInput* f) {
             // The text is inserted where end() left the cursor, so it is appended. Back in code
             // page 1250, ű and ő are the bytes \xFB and \xF5.
             f->Edit1->insert(QString::fromUtf8("tűrő"));
             f->btnOk->click();
         },
         true, start + "t\xFBr\xF5"},
        {"edited, Cancel",
         [](TFormInput* f) {
             // Text typed before Cancel never reaches the value.
             QTest::keyClicks(f->Edit1, "zzz");
             f->btnCancel->click();
         },
         false, start},
        {"emptied, OK",
         [](TFormInput* f) {
             // An empty answer still counts as true, and it empties the value.
             f->Edit1->clear();
             f->btnOk->click();
         },
         true, ""},
        {"Enter in the edit",
         [](TFormInput* f) {
             QTest::keyClicks(f->Edit1, "!");
             QTest::keyClick(f->Edit1, Qt::Key_Return);
         },
         true, start + "!"},
        {"Enter on Cancel",
         [](TFormInput* f) {
             // Enter with Cancel focused still accepts the box, leaving the value as it was.
             f->btnCancel->setFocus();
             QTest::keyClick(f->btnCancel, Qt::Key_Return);
         },
         true, start},
        {"close box",
         [](TFormInput* f) {
             // The close box cancels, so emptying the edit first must leave the value alone.
             f->Edit1->clear();
             f->close();
         },
         false, start},
    };
    for (const TCase& c : cases) {
        bool editFocused = false;
        QString shown;
        AnswerModal([&](QDialog* d) {
            TFormInput* f = Form(d);
            editFocused = f->focusWidget() == f->Edit1;
            shown = f->Edit1->text();
            // Moves the cursor to the end without selecting, so inserted or typed text lands after
            // the start value.
            f->Edit1->end(false);
            c.Answer(f);
        });
        // Each case gets a fresh copy of the start value, because InputText writes into it.
        std::string value = start;
        EXPECT_EQ(InputText("Saving tale", "Type the title", value), c.Result) << c.Name;
        EXPECT_EQ(value, c.Value) << c.Name;
        EXPECT_TRUE(editFocused) << c.Name;
        EXPECT_EQ(shown, QString::fromUtf8("Árvíz")) << c.Name;
    }
}

// With the string table empty, the built-in English OK and Cancel are used.
TEST(InputText, LayoutAndEnglishCaptions) {
    LangStrings.Clear();
    struct TCase {
        std::string Prompt;
        bool Widens;
    };
    // A label over 300 pixels makes the box the label's width plus 30.
    const TCase cases[] = {{"Type the title of your tale", false}, {WiderThan(300), true}};
    for (const TCase& c : cases) {
        int width = 0, labelWidth = 0, labelLeft = 0, okLeft = 0, cancelLeft = 0, editRight = 0;
        bool imgHidden = false;
        QString ok, cancel;
        AnswerModal([&](QDialog* d) {
            TFormInput* f = Form(d);
            width = f->width();
            labelWidth = f->Label1->width();
            labelLeft = f->Label1->x();
            imgHidden = f->imgKerdes->isHidden();
            okLeft = f->btnOk->x();
            cancelLeft = f->btnCancel->x();
            // geometry().right() is the last pixel column, so one is added to get the right edge.
            editRight = f->Edit1->geometry().right() + 1;
            ok = f->btnOk->text();
            cancel = f->btnCancel->text();
            f->close();
        });
        std::string value;
        InputText("Saving tale", c.Prompt, value);
        const int expected = c.Widens ? labelWidth + 30 : 292;
        if (c.Widens) {
            EXPECT_GT(labelWidth, 300);
        }
        EXPECT_EQ(width, expected);
        // Without the image, the label starts at 8.
        EXPECT_EQ(labelLeft, 8);
        EXPECT_TRUE(imgHidden);
        EXPECT_EQ(okLeft, expected / 2 - 75 - 4);
        EXPECT_EQ(cancelLeft, expected / 2 + 4);
        EXPECT_EQ(editRight, expected - 9); // anchored to the right edge
        EXPECT_EQ(ok, "OK");
        EXPECT_EQ(cancel, "Cancel");
    }
}
