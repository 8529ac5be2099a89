// The work screen's tools and word list: filtering and match classes, placing by double click
// and by Enter, the tool buttons and cursors, and the canvas mouse handed to the tale.
#include "TaleFormFixture.h"

#include "frmMsgBox.h"
#include "pngSButton.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <unistd.h>

namespace {

// Pixels of exactly that colour in the picture's columns [x0, x1).
int Count(const QImage& image, const QColor& colour, int x0 = 0, int x1 = 1 << 20) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = x0; x < std::min(x1, image.width()); ++x)
            if (image.pixelColor(x, y) == colour) ++n;
    return n;
}

} // namespace

TEST_F(TaleForm, FilterListsMatchClassesInOrder) {
    struct TCase {
        std::string Filter; // code page 1250
        std::vector<std::string> Lines;
    };
    const TCase cases[] = {
        {"",
         {"0Farm yard=farm", "0Forest=forest", "2Bobcat=bobcat", "2Cat=cat", "2Dog=brown",
          "2R\xF3ka=fox"}},
        {"cat", {"2Cat=cat", "3Bobcat=bobcat"}},
        // Only the file name holds it.
        {"BROWN", {"3Dog=brown"}},
        {"f", {"0Farm yard=farm", "0Forest=forest", "3R\xF3ka=fox"}},
        {"yard", {"1Farm yard=farm"}},
        {"=f", {"1Forest=forest", "3R\xF3ka=fox", "1Farm yard=farm"}},
        // Letters of the code page match in either case.
        {"r\xD3", {"2R\xF3ka=fox"}},
        {"zebra", {}},
    };
    SelectTopic(1);
    ASSERT_EQ(form->coGroups->currentText(), "Animals");
    for (const TCase& c : cases) {
        form->eWord->setText(CpToQ(c.Filter));
        std::vector<std::string> want = c.Lines;
        std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
            return AnsiCompareText(a, b) < 0;
        });
        EXPECT_EQ(Lines(), want) << c.Filter;
        EXPECT_EQ(form->List->currentRow(), want.empty() ? -1 : 0) << c.Filter;
    }

    // A new topic clears the filter; the backgrounds pseudo-topic lists only backgrounds.
    form->eWord->setText("cat");
    SelectTopic(0);
    EXPECT_TRUE(form->eWord->text().isEmpty());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0Farm yard=farm", "0Forest=forest"}));
    EXPECT_EQ(CurrentTopic, GetLangText("Backgrounds", "Backgrounds"));
}

TEST_F(TaleForm, ListItemsAreDrawnByTheirClass) {
    SelectTopic(1);
    form->eWord->setText("o");
    // "Bobcat", "Dog" start with other letters: inner matches; "Forest" too; none starts.
    form->eWord->setText("f");
    const QColor canvas = form->img->Color();
    const QColor list(220, 238, 243);
    const QColor pale(210, 203, 180);
    struct TCase {
        std::string Line;
        bool Selected;
        QColor Fill, Text;
        bool Symbol;
    };
    const TCase cases[] = {
        {"0Forest=forest", false, list, canvas, true},
        {"3R\xF3ka=fox", false, list, pale, false},
        {"3R\xF3ka=fox", true, canvas, list, false},
    };
    for (const TCase& c : cases) {
        const int row = Row(c.Line);
        ASSERT_GE(row, 0) << c.Line;
        QImage image(182, 22, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QPainter p(&image);
            form->ListDrawItem(p, row, c.Selected, image.rect());
        }
        EXPECT_EQ(image.pixelColor(image.width() - 1, 0), c.Fill) << c.Line;
        EXPECT_GT(Count(image, c.Text, 15), 5) << c.Line << " word";
        const QColor other = c.Text == pale ? canvas : pale;
        if (!c.Selected) {
            EXPECT_EQ(Count(image, other), 0) << c.Line;
        }
        EXPECT_EQ(Count(image, c.Text, 0, 14) > 0, c.Symbol) << c.Line << " symbol";
    }
}

// A background's sign stands in the room before its word: it ends before the word begins and
// leaves the word's first letter as the word alone shows it.
TEST_F(TaleForm, BackgroundSignKeepsLeftOfItsWord) {
    SelectTopic(1);
    form->eWord->setText("f");
    const int row = Row("0Forest=forest");
    ASSERT_GE(row, 0);
    const QColor list(220, 238, 243);
    QImage item(182, 22, QImage::Format_RGB32), word(182, 22, QImage::Format_RGB32);
    {
        QPainter p(&item);
        form->ListDrawItem(p, row, false, item.rect());
    }
    {
        QPainter p(&word);
        p.fillRect(word.rect(), list);
        p.setPen(form->img->Color());
        p.setFont(form->List->font());
        p.drawText(QPoint(15, 1 + QFontMetrics(form->List->font()).ascent()), "Forest");
    }
    QRect sign;
    int covered = 0;
    for (int y = 0; y < item.height(); ++y)
        for (int x = 0; x < item.width(); ++x) {
            if (x < 15 && item.pixelColor(x, y) != list) sign |= QRect(x, y, 1, 1);
            if (x >= 15 && item.pixel(x, y) != word.pixel(x, y)) ++covered;
        }
    ASSERT_FALSE(sign.isEmpty());
    EXPECT_GE(sign.width(), 6);
    EXPECT_LE(sign.right(), 13); // a free column before the word
    EXPECT_EQ(covered, 0);
}

TEST_F(TaleForm, DoubleClickPlacesFigureOrSetsBackground) {
    SelectTopic(1);
    form->FTaleModified = false;
    DoubleClickLine("2Cat=cat");
    ASSERT_EQ(Tale->FFigures.size(), 1u);
    const TFigure& f = *Tale->FFigures[0];
    EXPECT_EQ(f.FFile, "cat");
    EXPECT_EQ(f.FAlias, "");
    EXPECT_EQ(f.FX, 320);
    EXPECT_EQ(f.FY, 240);
    EXPECT_EQ(f.FId, 1);
    EXPECT_NE(Tale->LayerById(1), nullptr);
    EXPECT_TRUE(form->FTaleModified);
    EXPECT_EQ(form->FThumbTicks, 1);

    DoubleClickLine("2Dog=brown");
    ASSERT_EQ(Tale->FFigures.size(), 2u);
    EXPECT_EQ(Tale->FFigures[1]->FId, 2);

    DoubleClickLine("0Forest=forest");
    EXPECT_EQ(form->img->Bitmap().Pixel(5, 5), ForestColour);
    ASSERT_NE(Tale->FPage, nullptr);
    EXPECT_EQ(Tale->FPage->BackFile, "forest");

    // Nothing selected: nothing happens. A picture gone since listing places nothing, yet
    // the page counts as changed.
    form->List->setCurrentRow(-1);
    form->FTaleModified = false;
    form->ListDblClick(form->List);
    EXPECT_EQ(Tale->FFigures.size(), 2u);
    EXPECT_FALSE(form->FTaleModified);
    DeleteFile(FigureFolder + "bobcat.png");
    form->List->setCurrentRow(Row("2Bobcat=bobcat"));
    QTest::keyClick(form->List, Qt::Key_Return);
    EXPECT_EQ(Tale->FFigures.size(), 2u);
    EXPECT_TRUE(form->FTaleModified);
}

TEST_F(TaleForm, EnterInTheFilterPlacesByExactWord) {
    SelectTopic(2); // Twins: two items with the word "Cat" and a background
    ASSERT_EQ(form->coGroups->currentText(), "Twins");
    // With the list shown, Enter places the selected line.
    form->eWord->setText("cat2");
    QTest::keyClick(form->eWord, Qt::Key_Return);
    ASSERT_EQ(Tale->FFigures.size(), 1u);
    EXPECT_EQ(Tale->FFigures[0]->FFile, "cat2");

    form->btnWordListClick(form->btnWordList);
    ASSERT_TRUE(form->List->isHidden());
    EXPECT_TRUE(form->eWord->text().isEmpty());
    EXPECT_FALSE(form->ImgNoList->isHidden());
    struct TCase {
        int Topic;
        std::string Text;
        size_t Figures;
        bool Background;
    };
    const TCase cases[] = {
        {2, "CAT", 3, false},     // both "Cat" items
        {2, "*forest", 3, false}, // a topic's background is no figure
        {2, "ca", 3, false},      {0, "forest", 3, true}, {0, "cat", 3, false},
    };
    for (const TCase& c : cases) {
        SelectTopic(c.Topic);
        Tale->ClearBackground();
        form->eWord->setText(CpToQ(c.Text));
        QTest::keyClick(form->eWord, Qt::Key_Return);
        EXPECT_EQ(Tale->FFigures.size(), c.Figures) << c.Text;
        EXPECT_EQ(form->img->Bitmap().Pixel(5, 5) == ForestColour, c.Background) << c.Text;
        const bool placed = c.Background || (c.Topic == 2 && c.Text == "CAT");
        EXPECT_EQ(form->eWord->text().isEmpty(), placed) << c.Text;
    }
    // Esc in the filter is swallowed and changes nothing.
    form->eWord->setText("cat");
    QTest::keyClick(form->eWord, Qt::Key_Escape);
    EXPECT_EQ(form->eWord->text(), "cat");

    form->btnWordListClick(form->btnWordList);
    EXPECT_FALSE(form->List->isHidden());
    EXPECT_EQ(form->btnWordList->toolTip(), "Hide figure list");
    form->btnWordListClick(form.get());
    EXPECT_FALSE(form->List->isHidden());
}

TEST_F(TaleForm, UpAndDownInTheFilterMoveTheSelection) {
    SelectTopic(1);
    const int last = form->List->count() - 1;
    const std::pair<Qt::Key, int> steps[] = {
        {Qt::Key_Up, 0}, {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_End, 1}};
    for (auto [key, row] : steps) {
        QTest::keyClick(form->eWord, key);
        EXPECT_EQ(form->List->currentRow(), row);
    }
    form->List->setCurrentRow(last);
    QTest::keyClick(form->eWord, Qt::Key_Down);
    EXPECT_EQ(form->List->currentRow(), last);
}

TEST_F(TaleForm, ToolButtonsSetTheToolAndTheCanvasCursor) {
    struct TCase {
        TPngSButton* Button;
        TTaleTool Tool;
        int Cursor;
    };
    const TCase cases[] = {
        {form->btnToFront, ttToFront, 1}, {form->btnToBack, ttToBack, 2},
        {form->btnZoomIn, ttZoomIn, 3},   {form->btnZoomOut, ttZoomOut, 4},
        {form->btnMirror, ttMirror, 5},   {form->btnFlip, ttFlip, 6},
        {form->btnRotate, ttRotate, 7},   {form->btnErase, ttErase, 8},
        {form->btnPoint, ttPoint, -21},
    };
    for (const TCase& c : cases) {
        QTest::mouseClick(c.Button, Qt::LeftButton);
        EXPECT_EQ(Tale->FTool, c.Tool);
        EXPECT_EQ(form->FCanvasCursor, c.Cursor);
        EXPECT_EQ(form->img->cursor(), GetCursor(c.Cursor));
        // One button of the group is down.
        for (const TCase& o : cases)
            EXPECT_EQ(o.Button->Down(), o.Button == c.Button) << c.Cursor;
    }

    // The point tool from code presses its button and ends a sticky tool.
    QTest::mouseClick(form->btnRotate, Qt::LeftButton);
    Tale->FStickyTool = true;
    form->btnPointClick(nullptr);
    EXPECT_TRUE(form->btnPoint->Down());
    EXPECT_FALSE(Tale->FStickyTool);

    // Recording needs a sound input device; without one the point tool stays.
    std::string message;
    AnswerModal([&](QDialog* d) {
        message = Texts(d);
        Buttons(d).at(0)->click();
    });
    QTest::mouseClick(form->btnRecord, Qt::LeftButton);
    EXPECT_NE(message.find("properly installed sound device"), std::string::npos) << message;
    EXPECT_EQ(Tale->FTool, ttPoint);
    EXPECT_TRUE(form->btnPoint->Down());
    EXPECT_FALSE(form->btnRecord->Down());
    SoundInputPresent = [] { return true; };
    QTest::mouseClick(form->btnRecord, Qt::LeftButton);
    EXPECT_EQ(Tale->FTool, ttRecord);
    EXPECT_EQ(form->FCanvasCursor, 10);
}

TEST_F(TaleForm, CanvasMouseGoesToTheTaleWithCursorsAndCaption) {
    SelectTopic(1);
    DoubleClickLine("2Cat=cat"); // 40 x 40 at the centre: 300..339
    ASSERT_EQ(Tale->FFigures.size(), 1u);
    TFigure& cat = *Tale->FFigures[0];

    DebugMode = true;
    Move(10, 20, Qt::NoButton);
    EXPECT_EQ(form->FCanvasCursor, -2);
    EXPECT_EQ(QToCp(form->windowTitle()),
              "No layer Mouse: " + IntToStr(At(10, 20).x()) + ":" + IntToStr(At(10, 20).y()));
    Move(320, 240, Qt::NoButton);
    EXPECT_EQ(form->FCanvasCursor, -21);
    EXPECT_EQ(QToCp(form->windowTitle()).substr(0, 16), "Layer: 0 Mouse: ");
    DebugMode = false;

    // The speaker over a figure whose sound exists, unless sound is not allowed.
    cat.FSound = "meow";
    Move(321, 240, Qt::NoButton);
    EXPECT_EQ(form->FCanvasCursor, -21);
    WriteFileBytes(TempFolder + "meow.mp3", "ID3");
    Move(322, 240, Qt::NoButton);
    EXPECT_EQ(form->FCanvasCursor, 11);
    NoSound = true;
    Move(323, 240, Qt::NoButton);
    EXPECT_EQ(form->FCanvasCursor, -21);
    NoSound = false;
    cat.FSound.clear();

    // A drag with the point tool shows the hold cursor, screen-wide, and moves the figure.
    Press(320, 240);
    Move(350, 260);
    EXPECT_EQ(form->FCanvasCursor, 9);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(*QApplication::overrideCursor(), GetCursor(9));
    Move(380, 280);
    Release(380, 280);
    EXPECT_EQ(cat.FX, 380);
    EXPECT_EQ(cat.FY, 280);
    EXPECT_EQ(form->FCanvasCursor, -21);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // One use of a tool, then the point tool again; with Shift the tool stays.
    QTest::mouseClick(form->btnZoomIn, Qt::LeftButton);
    Click(380, 280);
    EXPECT_NEAR(cat.FScale, 1.2, 1e-9);
    EXPECT_EQ(Tale->FTool, ttPoint);
    EXPECT_TRUE(form->btnPoint->Down());
    EXPECT_EQ(form->FCanvasCursor, -21);
    QTest::mouseClick(form->btnZoomOut, Qt::LeftButton);
    Click(380, 280, Qt::ShiftModifier);
    Click(380, 280, Qt::ShiftModifier);
    EXPECT_NEAR(cat.FScale, 1.2 / 1.2 / 1.2, 1e-9);
    EXPECT_EQ(Tale->FTool, ttZoomOut);
    EXPECT_FALSE(form->btnPoint->Down());
    // The right button goes down to the tale but only the left one's release counts.
    QTest::mouseClick(form->btnRotate, Qt::LeftButton);
    QTest::mouseClick(form->img, Qt::RightButton, {}, At(380, 280));
    EXPECT_EQ(Tale->FTool, ttRotate);
}

// A catalogue far past any real one (100 MB) is not read, and the window names it once.
TEST_F(TaleForm, ACataloguePastItsBoundIsNamed) {
    const std::string file = FigureFolder + "ENG.lng";
    ASSERT_EQ(truncate(file.c_str(), int64_t(100) << 20), 0);
    TakeOversizedTextFiles();
    SelectTopic(1);
    EXPECT_EQ(form->List->count(), 0);
    std::string message;
    AnswerChain({BoxStep(0, &message)});
    form->Timer1Timer();
    EXPECT_EQ(message, "The file \"" + file +
                           "\" is too large to be read (more than 16 MB or 200000 lines), far "
                           "larger than any file of its kind.\nIt was left unread: replace it "
                           "with a good copy, or delete it.\n");
}

// With the ids a file may state at their largest, placed figures and a new page still get ids
// of their own.
TEST_F(TaleForm, NewFiguresAndPagesGetIdsOfTheirOwnAtTheLargestIds) {
    MaxFigureId = MaxPageId = std::numeric_limits<int32_t>::max();
    Tale->FPage->Id = MaxPageId;
    SelectTopic(1);
    DoubleClickLine("2Cat=cat");
    DoubleClickLine("2Dog=brown");
    ASSERT_EQ(Tale->FFigures.size(), 2u);
    EXPECT_EQ(Tale->FFigures[0]->FId, 1);
    EXPECT_EQ(Tale->FFigures[1]->FId, 2);
    form->btnNewPageClick(form->btnNewPage);
    ASSERT_EQ(Tale->PageCount(), 2);
    EXPECT_EQ(Tale->FPages->Get(0)->Id, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(Tale->FPages->Get(1)->Id, 1);
}
