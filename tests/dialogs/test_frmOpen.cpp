// The tale-open dialog: the thumbnail sheet of the tale folder, its answers and keys, an empty
// or missing folder, damaged tales, and the advanced user's file dialog.
#include "frmOpen.h"

#include "CodePage.h"
#include "Files.h"
#include "ModalAnswer.h"
#include "SharedFolder.h"
#include "TestUtil.h"
#include "frmMsgBox.h"
#include "xTale.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

QColor ButtonFace() {
    return QApplication::palette().color(QPalette::Button);
}

// Channels within a JPEG's error of the wanted colour.
bool Near(TColor32 c, TColor32 want, int tolerance = 8) {
    return std::abs(RedOf(c) - RedOf(want)) <= tolerance &&
           std::abs(GreenOf(c) - GreenOf(want)) <= tolerance &&
           std::abs(BlueOf(c) - BlueOf(want)) <= tolerance;
}

// The name band as the sheet should show Text: centred on one line in Arial 11 pixels.
QImage ExpectedBand(const QString& text) {
    QImage img(132, 16, QImage::Format_ARGB32);
    img.fill(ButtonFace());
    QPainter p(&img);
    QFont f("Arial");
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(QApplication::palette().color(QPalette::ButtonText));
    p.drawText(QRect(0, 0, 132, 16), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
    return img;
}

QImage BandOf(TFormOpen& form, int index) {
    const QPoint o = TFormOpen::CellOrigin(index);
    return form.Image->Picture.ToImage().copy(o.x() - 2, o.y() + 97, 132, 16);
}

// True once the sheet of the current showing is painted to the end.
bool Painted(TFormOpen& form) {
    return !form.windowTitle().isEmpty() && !QApplication::overrideCursor();
}

// Runs Changed whenever the window's caption changes.
class TTitleWatch : public QObject {
  public:
    TTitleWatch(QWidget* window, std::function<void()> changed) : FChanged(std::move(changed)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowTitleChange) FChanged();
        return false;
    }

  private:
    std::function<void()> FChanged;
};

class FormOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        OldTaleFolder = TaleFolder;
        TempFolder = Dir / "work/";
        TaleFolder = Dir / "tale/";
        ForceDirectories(TempFolder);
        ForceDirectories(TaleFolder);
        MaxPageId = 0;
        MaxFigureId = 0;
        ThumbWidth = 59;
        ThumbHeight = 42;
    }
    void TearDown() override {
        TaleFolder = OldTaleFolder;
        TempFolder.clear();
    }

    // A real tale whose thumbnail is Left on its left half and Right on its right half.
    void SaveTale(const std::string& name, TColor32 left, TColor32 right) {
        TxTale tale;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 128; ++x)
                tale.FThumbnail.SetPixel(x, y, x < 64 ? left : right);
        tale.SaveToFile(TaleFolder + name);
    }

    // Shows the form modally; Answer runs on it once the sheet is painted.
    int Show(TFormOpen& form, const std::function<void(TFormOpen&)>& answer) {
        // The caption stays from an earlier showing; cleared, it tells when painting begins.
        form.setWindowTitle(QString());
        AnswerModal([&](QDialog*) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return Painted(form); }, 30000));
            answer(form);
        });
        return form.exec();
    }

    // Shows a form that is expected to close by itself; one still open after thirty seconds
    // is closed with -1.
    static int ShowClosing(TFormOpen& form) {
        QPointer<TFormOpen> guard(&form);
        QTimer::singleShot(30000, &form, [guard] {
            if (guard && guard->isVisible()) guard->done(-1);
        });
        return form.exec();
    }

    TTempDir Dir;
    std::string OldTaleFolder;
};

constexpr TColor32 Red = Color32(220, 30, 30), Green = Color32(30, 200, 40),
                   Blue = Color32(30, 40, 210), Yellow = Color32(230, 220, 20),
                   Black = Color32(0, 0, 0);

} // namespace

TEST_F(FormOpen, SheetShowsEveryTaleWithItsThumbnailAndName) {
    SaveTale("b.tale", Red, Green);
    SaveTale("A.tale", Blue, Yellow);
    SaveTale("c.TALE", Green, Red);
    SaveTale("\xC8"
             "ert.tale",
             Yellow, Blue); // "Čert" in code page 1250
    // Damaged or foreign files with the tale extension: no thumbnail field, a thumbnail that
    // is no JPEG, nothing at all.
    WriteFileBytes(TaleFolder + "nothumb.tale", "VIMBRA TALE VERSION 1.x and nothing else");
    WriteFileBytes(TaleFolder + "broken.tale",
                   std::string("VIMBRA TALE VERSION 1.x") + std::string(41, ' ') + "THUMB" +
                       std::string("\x20\0\0\0", 4) + "this is not a JPEG picture at all");
    WriteFileBytes(TaleFolder + "zero.tale", "");
    // Neither a tale nor a file.
    WriteFileBytes(TaleFolder + "notes.txt", "x");
    ForceDirectories(TaleFolder + "folder.tale");

    TFormOpen form;
    std::vector<std::string> files;
    const int result = Show(form, [&](TFormOpen& f) {
        for (int i = 0; i < f.Files().Count(); ++i)
            files.push_back(f.Files()[i]);
        EXPECT_EQ(f.windowTitle().toStdString(), "Select a tale to open.");
        EXPECT_EQ(f.lblFolder->text(), CpToQ(TaleFolder + "..."));
        EXPECT_EQ(f.Rows(), 3);
        EXPECT_EQ(f.Image->size(), QSize(416, 3 * 121 + 8));

        const TBitmap32& sheet = f.Image->Picture;
        struct TCell {
            int Index;
            const char* Label;
            TColor32 Left, Right; // 0: no thumbnail, the sheet's colour shows
        };
        // In the order a reader expects: "\xC8ert" among the c's, not after "zero".
        const TCell cells[] = {
            {0, "A", Blue, Yellow},
            {1, "b", Red, Green},
            {2, "broken", 0, 0},
            {3, "c", Green, Red},
            {4,
             "\xC8"
             "ert",
             Yellow, Blue},
            {5, "nothumb", 0, 0},
            {6, "zero", 0, 0},
        };
        const TColor32 face = Color32(uint8_t(ButtonFace().red()), uint8_t(ButtonFace().green()),
                                      uint8_t(ButtonFace().blue()));
        for (const TCell& c : cells) {
            const QPoint o = TFormOpen::CellOrigin(c.Index);
            EXPECT_TRUE(Near(sheet.Pixel(o.x() + 10, o.y() + 48), c.Left ? c.Left : face, 8))
                << c.Label;
            EXPECT_TRUE(Near(sheet.Pixel(o.x() + 117, o.y() + 48), c.Right ? c.Right : face, 8))
                << c.Label;
            // The one-pixel frame around the thumbnail, and the sheet beyond it.
            EXPECT_EQ(sheet.Pixel(o.x() - 1, o.y() - 1), Black) << c.Label;
            EXPECT_EQ(sheet.Pixel(o.x() + 128, o.y() + 96), Black) << c.Label;
            EXPECT_EQ(sheet.Pixel(o.x() - 2, o.y() - 2), face) << c.Label;
            EXPECT_EQ(sheet.Pixel(o.x() + 129, o.y() + 50), face) << c.Label;
            // The name without its extension.
            EXPECT_EQ(BandOf(f, c.Index), ExpectedBand(CpToQ(c.Label))) << c.Label;
        }
        EXPECT_NE(BandOf(f, 0), ExpectedBand("A.tale"));
        // The two empty places of the last row stay blank.
        const QPoint empty = TFormOpen::CellOrigin(7);
        EXPECT_EQ(sheet.Pixel(empty.x() - 1, empty.y() - 1), face);
        PressKey(&f, Qt::Key_Escape);
    });
    EXPECT_EQ(result, TFormOpen::ResultCancelled);
    const std::vector<std::string> want = {"A.tale",
                                           "b.tale",
                                           "broken.tale",
                                           "c.TALE",
                                           "\xC8"
                                           "ert.tale",
                                           "nothumb.tale",
                                           "zero.tale"};
    EXPECT_EQ(files, want);
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(FormOpen, LayoutOfTheEditorsBox) {
    SaveTale("one.tale", Red, Red);
    TFormOpen form;
    EXPECT_EQ(form.size(), QSize(458, 281));
    EXPECT_TRUE(form.windowTitle().isEmpty());
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(210, 203, 180));
    EXPECT_EQ(form.lblFolder->geometry(), QRect(10, 5, 408, 14));
    EXPECT_EQ(form.lblFolder->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    EXPECT_EQ(form.SBox->geometry(), QRect(10, 21, 438, 251));
    EXPECT_TRUE(form.bevMode->isHidden());
    EXPECT_TRUE(form.rbOpen->isHidden());
    EXPECT_TRUE(form.rbMake->isHidden());
    EXPECT_TRUE(form.rbOpen->isChecked());
}

TEST_F(FormOpen, RowsAndSheetHeightFollowTheNumberOfTales) {
    struct TCase {
        int Tales;
        int Rows;
    };
    const TCase cases[] = {{1, 1}, {3, 1}, {4, 2}, {6, 2}, {7, 3}};
    TFormOpen form; // one box shown again and again lists the folder each time
    int made = 0;
    for (const TCase& c : cases) {
        for (; made < c.Tales; ++made)
            SaveTale("t" + std::to_string(made) + ".tale", Red, Blue);
        int rows = -1, count = -1;
        QSize sheet;
        Show(form, [&](TFormOpen& f) {
            rows = f.Rows();
            count = f.Files().Count();
            sheet = f.Image->size();
            f.close();
        });
        EXPECT_EQ(count, c.Tales);
        EXPECT_EQ(rows, c.Rows) << c.Tales;
        EXPECT_EQ(sheet, QSize(416, c.Rows * 121 + 8)) << c.Tales;
    }
}

TEST_F(FormOpen, PointerOverAThumbnailMakesItHot) {
    for (int i = 0; i < 5; ++i)
        SaveTale("t" + std::to_string(i) + ".tale", Red, Blue);
    struct TCase {
        QPoint Pos;
        int Hot;
    };
    const TCase cases[] = {
        {{8, 8}, 0},      {{135, 103}, 0},  {{7, 50}, -1},   {{50, 7}, -1},
        {{136, 50}, -1},  {{143, 50}, -1},  {{144, 50}, 1},  {{50, 104}, -1}, // name band
        {{50, 128}, -1},  {{50, 129}, 3},   {{200, 150}, 4},                  // second row
        {{420, 150}, -1}, // beyond the third column
        {{290, 129}, -1}, // the empty sixth place
        {{407, 103}, 2},  {{408, 103}, -1},
    };
    TFormOpen form;
    Show(form, [&](TFormOpen& f) {
        for (const TCase& c : cases) {
            QTest::mouseMove(f.Image, c.Pos);
            EXPECT_EQ(f.HotIndex(), c.Hot) << c.Pos.x() << "," << c.Pos.y();
            EXPECT_EQ(f.Image->cursor().shape(),
                      c.Hot >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor)
                << c.Pos.x() << "," << c.Pos.y();
        }
        f.close();
    });
}

TEST_F(FormOpen, DoubleClickChoosesEscAndCloseBoxCancel) {
    SaveTale("first.tale", Red, Red);
    SaveTale("second.tale", Green, Green);
    struct TCase {
        const char* Name;
        std::function<void(TFormOpen&)> Answer;
        int Result;
        std::string FileName; // after the answer
    };
    const auto dclick = [](QPoint pos) {
        return [pos](TFormOpen& f) { QTest::mouseDClick(f.Image, Qt::LeftButton, {}, pos); };
    };
    // A double-click that chooses nothing leaves the box open; Esc closes it then.
    const auto nothing = [](QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
        return [pos, button](TFormOpen& f) {
            QTest::mouseDClick(f.Image, button, {}, pos);
            QTest::qWait(20);
            EXPECT_TRUE(f.isVisible()) << pos.x() << "," << pos.y();
            PressKey(&f, Qt::Key_Escape);
        };
    };
    const std::string second = TaleFolder + "second.tale";
    const TCase cases[] = {
        {"double-click the second", dclick({144 + 64, 8 + 48}), 1, second},
        {"double-click the first", dclick({8, 8}), 1, TaleFolder + "first.tale"},
        {"on a name band", nothing({8 + 64, 8 + 100}), 2, TaleFolder + "first.tale"},
        {"between thumbnails", nothing({140, 50}), 2, TaleFolder + "first.tale"},
        {"on the empty place", nothing({280 + 64, 50}), 2, TaleFolder + "first.tale"},
        {"right double-click", nothing({8 + 64, 50}, Qt::RightButton), 2,
         TaleFolder + "first.tale"},
        {"Esc", [](TFormOpen& f) { PressKey(&f, Qt::Key_Escape); }, 2, TaleFolder + "first.tale"},
        {"close box", [](TFormOpen& f) { f.close(); }, 2, TaleFolder + "first.tale"},
    };
    TFormOpen form;
    for (const TCase& c : cases) {
        EXPECT_EQ(Show(form, c.Answer), c.Result) << c.Name;
        // The last choice is kept until the next one.
        EXPECT_EQ(form.FileName(), c.FileName) << c.Name;
    }
    // Esc reaches the box from the control that holds the focus.
    EXPECT_EQ(Show(form,
                   [](TFormOpen& f) {
                       f.SBox->setFocus();
                       QTest::keyClick(f.SBox, Qt::Key_Escape);
                   }),
              2);

    // The caller's entry gives the chosen path, and nothing on cancel.
    std::string chosen = "unchanged";
    AnswerModal(
        [&](QDialog*) { QTest::mouseDClick(form.Image, Qt::LeftButton, {}, QPoint(150, 20)); });
    EXPECT_TRUE(ExecuteOpenDialog(form, chosen));
    EXPECT_EQ(chosen, second);
    chosen = "unchanged";
    AnswerModal([&](QDialog* d) { PressKey(d, Qt::Key_Escape); });
    EXPECT_FALSE(ExecuteOpenDialog(form, chosen));
    EXPECT_EQ(chosen, "unchanged");
}

TEST_F(FormOpen, NoTaleClosesTheBoxAtOnceWithSeven) {
    struct TCase {
        const char* Name;
        std::function<void()> Make;
    };
    const TCase cases[] = {
        {"empty folder", [] {}},
        {"missing folder", [this] { TaleFolder = Dir / "no-such-folder/"; }},
        {"no tale among the entries",
         [] {
             WriteFileBytes(TaleFolder + "notes.txt", "x");
             WriteFileBytes(TaleFolder + "tale", "x");
             ForceDirectories(TaleFolder + "folder.tale");
         }},
    };
    for (const TCase& c : cases) {
        TaleFolder = Dir / "case/";
        ForceDirectories(TaleFolder);
        c.Make();
        TFormOpen form;
        EXPECT_EQ(ShowClosing(form), TFormOpen::ResultNoTale) << c.Name;
        EXPECT_TRUE(form.windowTitle().isEmpty()) << c.Name;
        EXPECT_TRUE(form.Image->Picture.Empty()) << c.Name;
        EXPECT_FALSE(QApplication::overrideCursor()) << c.Name;
    }

    // The editor's entry warns.
    TaleFolder = Dir / "empty/";
    ForceDirectories(TaleFolder);
    QWidget owner;
    TFormOpen form(&owner);
    std::string text, title;
    AnswerModal([&](QDialog* d) {
        title = QToCp(d->windowTitle());
        for (QLabel* l : d->findChildren<QLabel*>())
            if (!l->text().isEmpty()) text += QToCp(l->text());
        d->close();
    });
    std::string chosen;
    EXPECT_FALSE(ExecuteOpenDialog(form, chosen));
    EXPECT_EQ(text, "There is no existing tale to open!");
    EXPECT_EQ(title, "Warning");
    EXPECT_TRUE(chosen.empty());
}

TEST_F(FormOpen, EveryShowingListsTheCurrentTaleFolder) {
    SaveTale("one.tale", Red, Red);
    TFormOpen form;
    int count = 0;
    Show(form, [&](TFormOpen& f) {
        count = f.Files().Count();
        f.close();
    });
    EXPECT_EQ(count, 1);

    // Another folder chosen on the options screen, with a tale more.
    TaleFolder = Dir / "other/";
    ForceDirectories(TaleFolder);
    SaveTale("two.tale", Blue, Blue);
    SaveTale("three.tale", Green, Green);
    QString folderLine;
    std::string chosen;
    form.setWindowTitle(QString());
    AnswerModal([&](QDialog*) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Painted(form); }, 30000));
        folderLine = form.lblFolder->text();
        count = form.Files().Count();
        QTest::mouseDClick(form.Image, Qt::LeftButton, {}, QPoint(8, 8));
    });
    EXPECT_TRUE(ExecuteOpenDialog(form, chosen));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(folderLine, CpToQ(TaleFolder + "..."));
    EXPECT_EQ(chosen, TaleFolder + "three.tale");
}

TEST_F(FormOpen, BoxStaysLiveWhileTheThumbnailsAreRead) {
    constexpr int n = 40;
    for (int i = 0; i < n; ++i)
        SaveTale("t" + std::to_string(100 + i) + ".tale", Green, Green);
    TFormOpen form;
    bool hourglass = false, lastPainted = true;
    // Once painting has begun (a timer armed from a timer due as the caption is set runs
    // after the first step), the box answers a timer and a key before the last thumbnail.
    const auto check = [&] {
        hourglass = QApplication::overrideCursor() != nullptr;
        const QPoint last = TFormOpen::CellOrigin(n - 1);
        lastPainted = Near(form.Image->Picture.Pixel(last.x() + 64, last.y() + 48), Green);
        PressKey(&form, Qt::Key_Escape);
    };
    auto watch = std::make_unique<TTitleWatch>(
        &form, [&] { QTimer::singleShot(0, &form, [&] { QTimer::singleShot(0, &form, check); }); });
    EXPECT_EQ(ShowClosing(form), TFormOpen::ResultCancelled);
    watch.reset();
    EXPECT_TRUE(hourglass);
    EXPECT_FALSE(lastPainted);
    // Cancelling takes the hourglass down, and the next showing paints the whole sheet.
    EXPECT_FALSE(QApplication::overrideCursor());
    bool all = false;
    Show(form, [&](TFormOpen& f) {
        const QPoint last = TFormOpen::CellOrigin(n - 1);
        all = Near(f.Image->Picture.Pixel(last.x() + 64, last.y() + 48), Green);
        f.close();
    });
    EXPECT_TRUE(all);
}

TEST_F(FormOpen, AdvancedUsersFileDialog) {
    SaveTale("mine.tale", Blue, Blue);
    WriteFileBytes(TaleFolder + "notes.txt", "x");
    struct TCase {
        const char* Name;
        std::function<void(QFileDialog*)> Answer;
        bool Chosen;
    };
    const std::string mine = TaleFolder + "mine.tale";
    QString title, folder;
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool previewShown = false;
    const TCase cases[] = {
        {"open",
         [&](QFileDialog* d) {
             title = d->windowTitle();
             folder = d->directory().absolutePath();
             filters = d->nameFilters();
             mode = d->fileMode();
             // The user clicks the tale in the list once the folder has been read.
             auto* list = d->findChild<QListView*>("listView");
             ASSERT_NE(list, nullptr);
             QModelIndex item;
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] {
                     const auto found = list->model()->match(
                         list->rootIndex().isValid() ? list->model()->index(0, 0, list->rootIndex())
                                                     : list->model()->index(0, 0),
                         Qt::DisplayRole, "mine.tale", 1, Qt::MatchExactly);
                     if (!found.isEmpty()) item = found.first();
                     return item.isValid();
                 },
                 30000));
             list->scrollTo(item);
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                               list->visualRect(item).center());
             auto* preview = d->findChild<QLabel*>("imgPreview");
             ASSERT_NE(preview, nullptr);
             previewShown = QTest::qWaitFor(
                 [&] {
                     const QImage img = preview->pixmap().toImage();
                     return !img.isNull() && Near(img.pixel(64, 48), Blue);
                 },
                 30000);
             static_cast<QDialog*>(d)->accept(); // the Open button
         },
         true},
        {"cancel", [](QFileDialog* d) { d->reject(); }, false},
    };
    for (const TCase& c : cases) {
        std::string chosen = "unchanged";
        AnswerModal([&](QDialog* d) {
            auto* fd = qobject_cast<QFileDialog*>(d);
            ASSERT_NE(fd, nullptr);
            c.Answer(fd);
        });
        EXPECT_EQ(ExecuteTaleFileDialog(nullptr, chosen), c.Chosen) << c.Name;
        EXPECT_EQ(chosen, c.Chosen ? mine : "unchanged") << c.Name;
    }
    EXPECT_EQ(title.toStdString(), "Opening tale");
    EXPECT_EQ(folder, CpToQ(ExcludeTrailingPathDelimiter(TaleFolder)));
    EXPECT_EQ(filters, QStringList{"Vimbra tales (*.tale)"});
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    EXPECT_TRUE(previewShown);
}

// A tale folder shared by every user, into which another pupil has put a named pipe and links
// to devices under tales' names: another user's box lists only the tale, paints it and answers
// Esc at once.
TEST_F(FormOpen, WhatIsNotAFileInASharedFolderHoldsNothing) {
    const std::string shared = SecondRunValue("VIMBRA_SHARED_TALES");
    if (shared.empty()) {
        TaleFolder = Dir / "shared/";
        PlantNonFiles(TaleFolder, {"Pipe.tale", "Zero.tale", "Tty.tale"});
        SaveTale("Good.tale", Red, Green);
        GiveToPlanter(TaleFolder + "Good.tale");
        RunAgainAsAnotherUser(TaleFolder, "VIMBRA_SHARED_TALES", TaleFolder, 120);
        return;
    }
    TaleFolder = shared;
    TFormOpen form;
    EXPECT_EQ(Show(form,
                   [](TFormOpen& f) {
                       EXPECT_EQ(f.Files().Count(), 1);
                       EXPECT_EQ(f.Files().Count() > 0 ? f.Files()[0] : "", "Good.tale");
                       EXPECT_TRUE(Near(f.Image->Picture.Pixel(8 + 10, 8 + 10), Red));
                       QTest::keyClick(&f, Qt::Key_Escape);
                   }),
              TFormOpen::ResultCancelled);
}
