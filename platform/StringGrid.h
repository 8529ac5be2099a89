// A grid of texts with header rows and columns, over a Qt table widget. Cells are addressed
// (column, row) and the fixed rows and columns are cells like any other.
#pragma once

#include <QTableWidget>
#include <functional>
#include <string>

class TStringGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    int ColCount() const { return columnCount(); }
    int RowCount() const { return rowCount(); }
    void SetColCount(int n);
    void SetRowCount(int n);
    int FixedCols() const { return FFixedCols; }
    int FixedRows() const { return FFixedRows; }
    void SetFixedCols(int n);
    void SetFixedRows(int n);

    std::string Cells(int col, int row) const;
    void SetCells(int col, int row, const std::string& text);
    int ColWidths(int col) const { return columnWidth(col); }
    void SetColWidths(int col, int width) { setColumnWidth(col, width); }
    int DefaultRowHeight() const;
    void SetDefaultRowHeight(int height);
    void SetDefaultColWidth(int width);
    int RowHeights(int row) const { return rowHeight(row); }
    void SetRowHeights(int row, int height) { setRowHeight(row, height); }

    // Paints a cell in place of the grid's own look (the cell editor stays the grid's);
    // Rect is the cell in viewport coordinates.
    std::function<void(QPainter& painter, int col, int row, const QRect& rect)> OnDrawCell;

private:
    void StyleFixed();
    int FFixedCols = 1;
    int FFixedRows = 1;
};
