// Boxes on the screen: long lines wrapped and cut short within the screen, every box and its
// buttons inside the screen's available area, and the title box bounded to a file name.
#include "BoxFit.h"
#include "frmInput.h"
#include "frmMsgBox.h"

#include "CodePage.h"
#include "ModalAnswer.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QFont BoxFont() {
    QFont f("Arial");
    f.setPixelSize(11);
    return f;
}

QRect Available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// A name without a blank in it, as a file manager hands it over.
std::string Name(size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += char('a' + i % 26);
    return s;
}

// Where a box stands and what it shows, taken while it is open.
struct TShown {
    QRect Frame;
    QRect Client;
    std::vector<QRect> Buttons; // in the box's coordinates
    std::vector<QRect> Labels;
    QString Text; // the labels' texts, a line feed between them
};

TShown Take(QDialog* d) {
    TShown s;
    s.Frame = d->frameGeometry();
    s.Client = d->rect();
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->isVisibleTo(d)) s.Buttons.push_back(b->geometry());
    QStringList texts;
    std::vector<QLabel*> labels;
    for (QLabel* l : d->findChildren<QLabel*>())
        if (l->pixmap().isNull() && l->isVisibleTo(d)) labels.push_back(l);
    std::sort(labels.begin(), labels.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    for (QLabel* l : labels) {
        texts << l->text();
        s.Labels.push_back(l->geometry());
    }
    s.Text = texts.join('\n');
    return s;
}

void ExpectOnScreen(const TShown& s) {
    EXPECT_TRUE(Available().contains(s.Frame))
        << s.Frame.x() << "," << s.Frame.y() << " " << s.Frame.width() << "x" << s.Frame.height();
    ASSERT_FALSE(s.Buttons.empty());
    for (const QRect& b : s.Buttons)
        EXPECT_TRUE(s.Client.contains(b)) << b.x() << "," << b.y();
    // The text stands above the buttons, inside the box.
    for (const QRect& l : s.Labels) {
        EXPECT_TRUE(s.Client.contains(l)) << l.x() << "," << l.y() << " " << l.width();
        for (const QRect& b : s.Buttons)
            EXPECT_LT(l.bottom(), b.top());
    }
}

// Types Text into the edit key by key, as a keyboard of any layout does.
void Type(QLineEdit* edit, const QString& text) {
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
}

} // namespace

TEST(BoxFit, WrapLineKeepsToItsRowsAndWidth) {
    const QFont f = BoxFont();
    const QFontMetrics fm(f);
    struct TCase {
        const char* Name;
        QString Line;
        int Width, Rows;
        bool Whole; // every character shown, no ellipsis
    };
    const TCase cases[] = {
        {"words", QString("the quick brown fox jumps over the lazy dog ").repeated(8), 200, 20,
         true},
        {"one long word", QString::fromStdString(Name(400)), 150, 40, true},
        {"too long for its rows", QString::fromStdString(Name(5000)), 300, 4, false},
        {"a megabyte", QString::fromStdString(Name(1 << 20)), 700, 30, false},
        {"one row", QString("x").repeated(500), 100, 1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString wrapped = WrapLine(c.Line, f, c.Width, c.Rows);
        const QStringList rows = wrapped.split('\n');
        EXPECT_LE(rows.size(), c.Rows);
        for (const QString& r : rows)
            EXPECT_LE(fm.horizontalAdvance(r), c.Width) << r.toStdString();
        QString joined = rows.join("");
        if (c.Whole) {
            EXPECT_EQ(joined.remove(' '), QString(c.Line).remove(' '));
        } else {
            EXPECT_EQ(rows.size(), c.Rows);
            EXPECT_TRUE(joined.endsWith(QChar(0x2026)));
            EXPECT_TRUE(c.Line.startsWith(joined.chopped(1)));
        }
    }
}

TEST(BoxFit, ShareRowsTakesFromTheLongest) {
    struct TCase {
        std::vector<int> Wanted;
        int Rows;
        std::vector<int> Given;
    };
    const TCase cases[] = {
        {{1, 1, 1}, 10, {1, 1, 1}},
        {{1, 50, 1}, 10, {1, 8, 1}},
        {{30, 1, 20}, 11, {5, 1, 5}},
        // More lines than rows: each keeps one.
        {{3, 3, 3}, 2, {1, 1, 1}},
        {{0, 4}, 3, {1, 2}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ShareRows(c.Wanted, c.Rows), c.Given) << c.Rows;
}

// The texts that made boxes thousands of pixels wide: every one gives a box inside the screen
// with its buttons in it.
TEST(BoxFit, MessageBoxOfAnyTextFitsTheScreen) {
    struct TCase {
        const char* Name;
        std::string Text;
        unsigned Flags;
    };
    const TCase cases[] = {
        {"save question of a 3000-character title",
         "The tale \"" + Name(3000) + "\" has been changed.\r\nDo you want to save changes?",
         MB_YESNOCANCEL | MB_ICONQUESTION},
        {"a megabyte name handed over", "Cannot open \"" + Name(1 << 20) + "\".\r\nTry again.",
         MB_ICONERROR},
        {"warning of a 300-character name",
         "The name \"" + Name(300) + "\" is too long.\r\nTry again.", MB_ICONWARNING},
        {"eleven long lines",
         [] {
             std::string s;
             for (int i = 0; i < 10; ++i)
                 s += Name(2000) + "\r\n";
             return s + "Try again.";
         }(),
         MB_OKCANCEL},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TShown shown;
        AnswerModal([&](QDialog* d) {
            shown = Take(d);
            d->close();
        });
        MsgBox(nullptr, c.Text, "", c.Flags, 0, 0, "");
        ExpectOnScreen(shown);
        // The labels keep the text whole, however it is shown.
        EXPECT_TRUE(shown.Text == CpToQ(c.Text).replace("\r\n", "\n"))
            << shown.Text.right(80).toStdString();
    }
}

// A line that fits keeps the box as wide as the line, unwrapped.
TEST(BoxFit, MessageBoxThatFitsKeepsItsLayout) {
    const QFontMetrics fm(BoxFont());
    std::string line = "x";
    while (fm.horizontalAdvance(QString::fromStdString(line)) < Available().width() - 200)
        line += "x";
    TShown shown;
    AnswerModal([&](QDialog* d) {
        shown = Take(d);
        d->close();
    });
    MsgBox(nullptr, line, "", MB_OK, 0, 0, "");
    EXPECT_EQ(shown.Text, QString::fromStdString(line));
    EXPECT_EQ(shown.Client.width(), fm.horizontalAdvance(QString::fromStdString(line)) + 75);
    EXPECT_EQ(shown.Client.height(), 90);
}

TEST(BoxFit, QuestionAndInputBoxesOfLongTextsFitTheScreen) {
    const std::string longText = "Give \"" + Name(3000) + "\" another title.\r\nTry again.";
    struct TCase {
        const char* Name;
        std::function<void()> Ask;
    };
    const TCase cases[] = {
        {"yes/no", [&] { AskYesNo("Warning", longText); }},
        {"input",
         [&] {
             std::string value = Name(3000);
             InputText("Saving tale", longText, value);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TShown shown;
        QRect edit;
        AnswerModal([&](QDialog* d) {
            shown = Take(d);
            if (auto* e = d->findChild<QLineEdit*>(); e && e->isVisibleTo(d)) edit = e->geometry();
            d->close();
        });
        c.Ask();
        ExpectOnScreen(shown);
        EXPECT_TRUE(shown.Text.endsWith("Try again.")) << shown.Text.right(80).toStdString();
        if (!edit.isNull()) {
            EXPECT_TRUE(shown.Client.contains(edit));
            // The edit stands below the prompt, above the buttons.
            for (const QRect& b : shown.Buttons)
                EXPECT_LT(edit.bottom(), b.top());
        }
    }
}

// The title box holds no more than a file name of that many bytes holds on the disk: the
// code page's letters take two or three bytes there.
TEST(BoxFit, TitleBoxHoldsNoMoreThanAFileName) {
    const QString o = QString::fromUtf8("\xC5\x91");         // "ő", two bytes on the disk
    const QString quote = QString::fromUtf8("\xE2\x80\x9E"); // "„", three bytes
    struct TCase {
        const char* Name;
        std::string Value;                    // code page 1250
        std::function<void(QLineEdit*)> Type; // what the user does in the edit
        std::string Kept;                     // code page 1250
    };
    const TCase cases[] = {
        {"typed past the bound", "", [](QLineEdit* e) { Type(e, QString("t").repeated(300)); },
         std::string(250, 't')},
        {"two-byte letters", "", [&](QLineEdit* e) { Type(e, o.repeated(200)); },
         std::string(125, '\xF5')},
        {"three-byte quotes", "", [&](QLineEdit* e) { Type(e, quote.repeated(100)); },
         std::string(83, '\x84')},
        // A long paste in the middle keeps what stood on both sides of it.
        {"pasted in the middle", "ab",
         [](QLineEdit* e) {
             e->setCursorPosition(1);
             QGuiApplication::clipboard()->setText(QString("x").repeated(3000));
             e->paste();
         },
         "a" + std::string(248, 'x') + "b"},
        {"a given value too long", Name(3000), [](QLineEdit*) {}, Name(250)},
        {"within the bound", "", [&](QLineEdit* e) { Type(e, o + "abc"); },
         "\xF5"
         "abc"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        AnswerModal([&](QDialog* d) {
            auto* e = d->findChild<QLineEdit*>();
            ASSERT_NE(e, nullptr);
            c.Type(e);
            PressKey(d, Qt::Key_Return);
        });
        std::string value = c.Value;
        EXPECT_TRUE(InputText("Saving tale", "Type the title", value, 250));
        EXPECT_EQ(value, c.Kept);
    }
}
