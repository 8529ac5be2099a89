/*
 * Tests the grid helpers on a TStringGrid: deleting rows, inserting and deleting columns, and
 * auto-sizing a column to its text. Each test fills the cells through Fill, then checks the counts
 * and cell texts after each call, so any shift of rows or columns shows in the expected strings.
 */
#include "StringGrid.h"
#include "utils_GRID.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {
// Each cell gets its column letter and row number, so cell (1, 2) holds "b2".
void Fill(TStringGrid& g) {
    for (int r = 0; r < g.RowCount(); ++r)
        for (int c = 0; c < g.ColCount(); ++c)
            g.SetCells(c, r, std::string(1, char('a' + c)) + std::to_string(r));
}
} // namespace

TEST(UtilsGrid, DeleteRowKeepsOneDataRow) {
    TStringGrid g;
    g.SetColCount(2);
    g.SetRowCount(2);
    Fill(g);
    // With one data row below row 0, the row stays and only its cells are cleared.
    DeleteGridRow(g, 1);
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.Cells(0, 1), "");
    EXPECT_EQ(g.Cells(0, 0), "a0");

    g.SetRowCount(4);
    Fill(g);
    // With four rows, rows 2 and 3 move up, so (1, 1) now reads "b2".
    DeleteGridRow(g, 1);
    EXPECT_EQ(g.RowCount(), 3);
    EXPECT_EQ(g.Cells(1, 1), "b2");
    EXPECT_EQ(g.Cells(1, 2), "b3");
}

TEST(UtilsGrid, InsertAndDeleteColumns) {
    TStringGrid g;
    g.SetColCount(3);
    g.SetRowCount(2);
    Fill(g);
    InsertGridCol(g, 1, false);
    EXPECT_EQ(g.ColCount(), 4);
    EXPECT_EQ(g.Cells(1, 1), "b1"); // kept its old text
    EXPECT_EQ(g.Cells(2, 1), "b1");
    EXPECT_EQ(g.Cells(3, 1), "c1");
    InsertGridCol(g, 1, true);
    EXPECT_EQ(g.Cells(1, 0), "");
    DeleteGridCol(g, 1);
    DeleteGridCol(g, 1);
    EXPECT_EQ(g.ColCount(), 3);
    EXPECT_EQ(g.Cells(1, 1), "b1");
    g.SetColCount(2);
    DeleteGridCol(g, 1); // the last data column is only cleared
    EXPECT_EQ(g.ColCount(), 2);
    EXPECT_EQ(g.Cells(1, 1), "");
}

TEST(UtilsGrid, AutoSizeMeasuresInTheGridFont) {
    TStringGrid g;
    g.SetColCount(2);
    g.SetRowCount(3);
    g.SetCells(1, 1, "wide text here");
    g.SetCells(1, 2, "x");
    const int text = QFontMetrics(g.font()).horizontalAdvance("wide text here");
    EXPECT_EQ(AutoSizeGridCol(g, 1, nullptr, 1), text + 12);
    EXPECT_EQ(g.ColWidths(1), text + 12);
    g.SetColWidths(1, text + 100);
    // The measured width is returned, but the column, already wider, keeps its width.
    EXPECT_EQ(AutoSizeGridCol(g, 1, nullptr, 2), text + 12); // only widens
    EXPECT_EQ(g.ColWidths(1), text + 100);
    AutoSizeGridCol(g, 1, nullptr, 0);
    EXPECT_EQ(g.ColWidths(1), text + 100);
    // The callback can change the text measured for a row, here only row 2.
    const auto longer = [](TStringGrid&, int, int row, std::string& t) {
        if (row == 2) t = "much much longer text than before";
    };
    const int longText =
        QFontMetrics(g.font()).horizontalAdvance("much much longer text than before");
    EXPECT_EQ(AutoSizeGridCol(g, 1, longer, 1), longText + 12);
}
