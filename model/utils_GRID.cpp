// Row, column and width routines of the string grids.
#include "utils_GRID.h"

#include "CodePage.h"
#include "StringGrid.h"

#include <QFontMetrics>

void ClearGridRow(TStringGrid& grid, int row) {
    for (int c = 0; c < grid.ColCount(); ++c) grid.SetCells(c, row, "");
}

void ClearGridCol(TStringGrid& grid, int col) {
    for (int r = 0; r < grid.RowCount(); ++r) grid.SetCells(col, r, "");
}

// Each row's text, after getCellText has changed it when one is given, is measured in the grid's
// font.
int AutoSizeGridCol(TStringGrid& grid, int col, const TGetCellText& getCellText, int mode) {
    const QFontMetrics fm(grid.font());
    int widest = 0;
    for (int r = 0; r < grid.RowCount(); ++r) {
        std::string text = grid.Cells(col, r);
        if (getCellText) getCellText(grid, col, r, text);
        widest = std::max(widest, fm.horizontalAdvance(CpToQ(text)));
    }
    const int width = widest + 12;
    if (mode == 1 || (mode == 2 && width > grid.ColWidths(col))) grid.SetColWidths(col, width);
    return width;
}

void AutoSizeGridCols(TStringGrid& grid, const TGetCellText& getCellText) {
    for (int c = 0; c < grid.ColCount(); ++c) AutoSizeGridCol(grid, c, getCellText, 1);
}

void DeleteGridRow(TStringGrid& grid, int row) {
    // At least one row below the fixed ones always stays. The rows under Row move up one and the
    // last is dropped.
    if (grid.RowCount() > grid.FixedRows() + 1) {
        for (int r = row; r < grid.RowCount() - 1; ++r)
            for (int c = 0; c < grid.ColCount(); ++c) grid.SetCells(c, r, grid.Cells(c, r + 1));
        grid.SetRowCount(grid.RowCount() - 1);
    } else if (row == grid.FixedRows()) {
        ClearGridRow(grid, row);
    }
}

void InsertGridCol(TStringGrid& grid, int col, bool clear) {
    grid.SetColCount(grid.ColCount() + 1);
    // Copying runs from the right end leftward, so each cell is read before it is overwritten. Col
    // keeps its old text unless Clear.
    for (int c = grid.ColCount() - 1; c > col; --c)
        for (int r = 0; r < grid.RowCount(); ++r) grid.SetCells(c, r, grid.Cells(c - 1, r));
    if (clear) ClearGridCol(grid, col);
}

void DeleteGridCol(TStringGrid& grid, int col) {
    // This works as DeleteGridRow does, by columns: with one column left below the fixed ones,
    // only Col == FixedCols clears it.
    if (grid.ColCount() > grid.FixedCols() + 1) {
        for (int c = col; c < grid.ColCount() - 1; ++c)
            for (int r = 0; r < grid.RowCount(); ++r) grid.SetCells(c, r, grid.Cells(c + 1, r));
        grid.SetColCount(grid.ColCount() - 1);
    } else if (col == grid.FixedCols()) {
        ClearGridCol(grid, col);
    }
}
