// The message box: buttons and results by flags, icons and captions, focus, layout and the
// help request.
#include "frmMsgBox.h"

#include "CodePage.h"
#include "ModalAnswer.h"
#include "TestUtil.h"
#include "xTale.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The buttons are ordered left to right by x, so an index means a position on screen, not
// findChildren's order.
std::vector<QPushButton*> Buttons(QDialog* d) {
    auto list = d->findChildren<QPushButton*>();
    std::vector<QPushButton*> v(list.begin(), list.end());
    std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return v;
}

// Text lines are the labels without a pixmap, ordered top to bottom. The icon labels carry
// pixmaps, so they are left out.
std::vector<QLabel*> TextLabels(QDialog* d) {
    std::vector<QLabel*> v;
    for (QLabel* l : d->findChildren<QLabel*>())
        if (l->pixmap().isNull()) v.push_back(l);
    std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    return v;
}

// Captions are converted back to code page 1250 so they compare with the byte strings in
// ButtonSets.
std::vector<std::string> Captions(QDialog* d) {
    std::vector<std::string> v;
    for (QPushButton* b : Buttons(d))
        v.push_back(QToCp(b->text()));
    return v;
}

// Shows a box with Flags and runs Answer inside it; returns the box's result.
int Show(unsigned flags, const std::function<void(QDialog*)>& answer,
         const std::string& text = "Text", const std::string& buttonTexts = "",
         const std::string& caption = "") {
    // The answer is armed before MsgBox, which returns only when the box closes. The help context
    // given here is zero.
    AnswerModal(answer);
    return MsgBox(nullptr, text, caption, flags, 0, 0, buttonTexts);
}

// Captions are listed in button order, with & marking the accelerator. Results pair with them
// index by index.
struct TButtonSet {
    unsigned Flags;
    std::vector<std::string> Captions; // built-in, code page 1250
    std::vector<int> Results;
};

const std::vector<TButtonSet> ButtonSets = {
    {MB_OK, {"&OK"}, {IDOK}},
    {MB_OKCANCEL, {"&OK", "&M\xE9gsem"}, {IDOK, IDCANCEL}},
    {MB_YESNOCANCEL, {"&Igen", "&Nem", "&M\xE9gsem"}, {IDYES, IDNO, IDCANCEL}},
    {MB_YESNO, {"&Igen", "&Nem"}, {IDYES, IDNO}},
};

} // namespace

// Each button of each set is clicked in a showing of its own. The captions are read before the
// click.
TEST(MsgBox, EveryButtonOfEverySetGivesItsResult) {
    for (const TButtonSet& set : ButtonSets) {
        for (size_t i = 0; i < set.Results.size(); ++i) {
            std::vector<std::string> captions;
            const int result = Show(set.Flags, [&](QDialog* d) {
                captions = Captions(d);
                Buttons(d).at(i)->click();
            });
            EXPECT_EQ(captions, set.Captions) << "flags " << set.Flags;
            EXPECT_EQ(result, set.Results[i]) << "flags " << set.Flags << " button " << i;
        }
    }
}

// Esc and the close box give IDCANCEL even with MB_OK or MB_YESNO, which have no Cancel button.
TEST(MsgBox, EscAndTheCloseBoxAnswerCancelWhateverTheButtons) {
    for (unsigned flags :
         {MB_OK, MB_OKCANCEL, MB_ABORTRETRYIGNORE, MB_YESNOCANCEL, MB_YESNO, MB_RETRYCANCEL}) {
        EXPECT_EQ(Show(flags, [](QDialog* d) { PressKey(d, Qt::Key_Escape); }), IDCANCEL) << flags;
        EXPECT_EQ(Show(flags, [](QDialog* d) { d->close(); }), IDCANCEL) << flags;
    }
}

// MB_ABORTRETRYIGNORE, MB_RETRYCANCEL, 6 and 0xF all give a box with no buttons. The count starts
// at 99, so a callback that never ran fails.
TEST(MsgBox, FlagsTwoAndFiveGiveNoButtons) {
    for (unsigned flags : {MB_ABORTRETRYIGNORE, MB_RETRYCANCEL, 0x6u, 0xFu}) {
        size_t count = 99;
        Show(flags, [&](QDialog* d) {
            count = Buttons(d).size();
            d->close();
        });
        EXPECT_EQ(count, 0u) << flags;
    }
}

// The icon and the default caption follow the icon flags. The values 0x70 and 0x50 show the
// information image, and no icon flag shows no image with the caption MsgDialog.
TEST(MsgBox, IconAndDefaultCaptionByFlags) {
    struct TCase {
        unsigned Flags;
        const char* Icon; // object name of the one image shown, "" for none
        const char* Caption;
    };
    const TCase cases[] = {
        {MB_ICONERROR, "ImgError", "Error"},
        {MB_ICONQUESTION, "ImgQuestion", "Confirmation"},
        {MB_ICONWARNING, "ImgWarning", "Warning"},
        {MB_ICONINFORMATION, "ImgInfo", "Information"},
        {0x70, "ImgInfo", "Information"},
        {0x50, "ImgInfo", "Information"},
        {MB_YESNOCANCEL | MB_ICONQUESTION, "ImgQuestion", "Confirmation"},
        {MB_OK, "", "MsgDialog"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> shown;
        QString title;
        Show(c.Flags, [&](QDialog* d) {
            // Only labels that have a pixmap and are not hidden count, so the other images may
            // exist but must stay hidden.
            for (QLabel* l : d->findChildren<QLabel*>())
                if (!l->pixmap().isNull() && !l->isHidden())
                    shown.push_back(l->objectName().toStdString());
            title = d->windowTitle();
            d->close();
        });
        if (*c.Icon)
            EXPECT_EQ(shown, std::vector<std::string>{c.Icon}) << c.Flags;
        else
            EXPECT_TRUE(shown.empty()) << c.Flags;
        EXPECT_EQ(title.toStdString(), c.Caption) << c.Flags;
    }
    // A caller's caption replaces the icon's.
    QString title;
    AnswerModal([&](QDialog* d) {
        title = d->windowTitle();
        d->close();
    });
    // The caller's caption bytes are in code page 1250 and must appear converted, replacing Error.
    MsgBox(nullptr, "x", "Hiba \xE1", MB_ICONERROR, 0, 0, "");
    EXPECT_EQ(title, QString::fromUtf8("Hiba á"));
}

// The default-button flags choose the focused button by position. A flag past the last button
// leaves the first focused, and 0x300 focuses the second.
TEST(MsgBox, FocusedButtonByFlagsAndEnterPressesIt) {
    struct TCase {
        unsigned Flags;
        int Focused; // index of the focused button
        int Enter;   // result of Enter
    };
    const TCase cases[] = {
        {MB_YESNOCANCEL, 0, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, 1, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, 2, IDCANCEL},
        {MB_YESNOCANCEL | 0x300, 1, IDNO},
        {MB_OKCANCEL | MB_DEFBUTTON3, 0, IDOK}, // no third button: the first keeps the focus
        {MB_OK | MB_DEFBUTTON2, 0, IDOK},
    };
    for (const TCase& c : cases) {
        // Stays -1 if no button holds the focus.
        int focused = -1;
        const int result = Show(c.Flags, [&](QDialog* d) {
            auto buttons = Buttons(d);
            for (size_t i = 0; i < buttons.size(); ++i) {
                if (d->focusWidget() == buttons[i]) focused = int(i);
            }
            // Enter presses whichever button has the focus, so the result follows the focused
            // index.
            PressKey(d, Qt::Key_Return);
        });
        EXPECT_EQ(focused, c.Focused) << c.Flags;
        EXPECT_EQ(result, c.Enter) << c.Flags;
    }
}

// Each of \r, \n and \r\n ends a line, and each line is a label at x 65, 13 pixels below the one
// before. The height is lines × 13 + 60 but at least 90: four lines give 112, while two would give
// 86 and get 90.
TEST(MsgBox, LinesAndButtonsAreLaidOutByTheLineCount) {
    struct TCase {
        std::string Text;
        int ClientHeight;
        std::vector<int> Tops;
    };
    const TCase cases[] = {
        {"", 90, {}},
        {"i", 90, {16}},
        {"i\r\ni", 90, {11, 24}},
        {"i\ri\ni\r\ni", 112, {8, 21, 34, 47}},
    };
    for (const TCase& c : cases) {
        std::vector<int> tops, lefts;
        QSize size;
        int buttonTop = -1, buttonLeft = -1;
        Show(
            MB_OK,
            [&](QDialog* d) {
                for (QLabel* l : TextLabels(d)) {
                    tops.push_back(l->y());
                    lefts.push_back(l->x());
                }
                size = d->size();
                // OK sits 33 above the bottom: at 57 in a box of 90, and at 79 in one of 112.
                buttonTop = Buttons(d).at(0)->y();
                buttonLeft = Buttons(d).at(0)->x();
                d->close();
            },
            c.Text);
        EXPECT_EQ(tops, c.Tops) << c.Text;
        EXPECT_EQ(lefts, std::vector<int>(c.Tops.size(), 65)) << c.Text;
        EXPECT_EQ(size.height(), c.ClientHeight) << c.Text;
        EXPECT_EQ(buttonTop, c.ClientHeight - 33) << c.Text;
        // Short texts: the buttons set the width (11 + 75 + 5) and start at 8.
        EXPECT_EQ(size.width(), 91) << c.Text;
        EXPECT_EQ(buttonLeft, 8) << c.Text;
    }
}

// The box is the label's width plus 75. The three buttons span 11 + 3 × 80 = 251 and are centred:
// with a label of 500, t is 575 and the first button starts at 324 / 2 + 8 = 170, each later one
// 80 to the right.
TEST(MsgBox, LongLineWidensTheBoxAndCentresTheButtons) {
    // Long, but within the test screen's 800 pixels.
    const std::string text(60, 'W');
    int width = 0, labelWidth = 0;
    std::vector<int> lefts;
    Show(
        MB_YESNOCANCEL,
        [&](QDialog* d) {
            width = d->width();
            labelWidth = TextLabels(d).at(0)->width();
            for (QPushButton* b : Buttons(d))
                lefts.push_back(b->x());
            d->close();
        },
        text);
    // The text font is Arial at 11 pixels, and the label must be at least as wide as the text it
    // holds.
    QFont f("Arial");
    f.setPixelSize(11);
    EXPECT_GE(labelWidth, QFontMetrics(f).horizontalAdvance(QString(60, 'W')));
    const int t = labelWidth + 75;
    const int b = 11 + 3 * 80;
    ASSERT_GT(t, b);
    EXPECT_EQ(width, t);
    const int first = (t - b) / 2 + 8;
    EXPECT_EQ(lefts, (std::vector<int>{first, first + 80, first + 160}));
}

// Fourteen lines meet eleven label slots. Only the first eleven show, and the height follows the
// same formula: 11 × 13 + 60 = 203.
TEST(MsgBox, MoreLinesThanSlotsShowTheFirstEleven) {
    std::string text;
    for (int i = 0; i < 14; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    size_t labels = 0;
    int height = 0;
    Show(
        MB_OK,
        [&](QDialog* d) {
            labels = TextLabels(d).size();
            height = d->height();
            d->close();
        },
        text);
    EXPECT_EQ(labels, 11u);
    EXPECT_EQ(height, 11 * 13 + 60);
}

TEST(MsgBox, TextIsShownAsPlainText) {
    QString shown;
    Show(
        MB_OK,
        [&](QDialog* d) {
            QLabel* l = TextLabels(d).at(0);
            // A label in any other format gives an empty string, so the comparison fails.
            shown = l->textFormat() == Qt::PlainText ? l->text() : QString();
            d->close();
        },
        "<b>\xC1rv\xEDzt\xFBr\xF5</b>");
    // The markup must reach the user literally, and the code page bytes must come out as these
    // letters.
    EXPECT_EQ(shown, QString::fromUtf8("<b>Árvíztűrő</b>"));
}

// The button texts argument is split at \r, one part per button in order. The strings come from a
// temporary ENG file, read through SystemFolder, which is restored at the end.
TEST(MsgBox, ButtonTextsFromTheStringTable) {
    TTempDir dir;
    WriteFileBytes(dir / "VimbraTale_ENG.lng", "103=Yes\r\n104=No\r\n105=OK\r\n106=Cancel\r\n");
    const std::string oldSystem = SystemFolder;
    SystemFolder = dir.Path();
    LoadLangFile("ENG");
    // Entries 103, 104 and 106 give Yes, No and Cancel; entry 105 gives OK.
    const std::string yesNoCancel =
        GetLangText("103", "") + "\r" + GetLangText("104", "") + "\r" + GetLangText("106", "");
    struct TCase {
        unsigned Flags;
        std::string Texts;
        std::vector<std::string> Captions;
    };
    const TCase cases[] = {
        {MB_YESNOCANCEL, yesNoCancel, {"Yes", "No", "Cancel"}},
        // Two parts for three buttons: the last gets an empty caption.
        {MB_YESNOCANCEL, GetLangText("103", "") + "\r" + GetLangText("104", ""), {"Yes", "No", ""}},
        {MB_OK, GetLangText("105", ""), {"OK"}},
        // The help button takes the next part, or the built-in caption.
        {MB_OKCANCEL | MB_HELP, "O\rC\rH", {"O", "C", "H"}},
        {MB_OKCANCEL | MB_HELP, "", {"&OK", "&M\xE9gsem", "&S\xFAg\xF3"}},
        {MB_YESNO, "", {"&Igen", "&Nem"}},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> captions;
        Show(
            c.Flags,
            [&](QDialog* d) {
                captions = Captions(d);
                d->close();
            },
            "x", c.Texts);
        EXPECT_EQ(captions, c.Captions) << c.Texts;
    }
    LangStrings.Clear();
    SystemFolder = oldSystem;
}

namespace {
// The owner window for the help test. It counts the help requests the box sends and keeps the last
// one's LParam and WParam. WParam starts at 99, so a request that sets it to 0 shows.
class THelpTarget : public QWidget {
  public:
    int Requests = 0;
    intptr_t Context = 0;
    uintptr_t WParam = 99;

  protected:
    bool event(QEvent* e) override {
        // Help requests arrive as their own event type and are accepted here. Every other event
        // goes to QWidget as usual.
        if (e->type() == THelpRequestEvent::EventType()) {
            auto* h = static_cast<THelpRequestEvent*>(e);
            ++Requests;
            Context = h->LParam;
            WParam = h->WParam;
            return true;
        }
        return QWidget::event(e);
    }
};
} // namespace

// The help button, the second from the left, sends one request to the owner and leaves the box
// open, and OK then closes it with IDOK. MsgDialog points at the box while it is open and is null
// again afterwards.
TEST(MsgBox, HelpButtonAsksTheOwnerAndKeepsTheBoxOpen) {
    THelpTarget owner;
    bool openAfterHelp = false;
    bool wasShown = false;
    AnswerModal([&](QDialog* d) {
        wasShown = MsgDialog == d;
        auto buttons = Buttons(d);
        ASSERT_EQ(buttons.size(), 2u);
        buttons[1]->click();
        openAfterHelp = d->isVisible();
        buttons[0]->click();
    });
    // The fifth argument, 4711, must come back as the request's LParam, with a WParam of 0.
    const int result = MsgBox(&owner, "x", "", MB_OK | MB_HELP, 4711, 238, "");
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(openAfterHelp);
    EXPECT_TRUE(wasShown);
    EXPECT_EQ(MsgDialog, nullptr);
    EXPECT_EQ(owner.Requests, 1);
    EXPECT_EQ(owner.Context, 4711);
    EXPECT_EQ(owner.WParam, 0u);
}
