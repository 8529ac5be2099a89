// A grid of texts with header rows and columns, over a Qt table widget. Cells are addressed
// (column, row) and the fixed rows and columns are cells like any other. The fixed rows stay
// in place above the other rows and the fixed columns beside the other columns while the grid
// scrolls; they never hold the current cell. Every column is resized by dragging its border
// in the fixed rows.
#pragma once

#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

class TFixedHeader;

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
    int ColWidths(int col) const;
    void SetColWidths(int col, int width);
    int DefaultRowHeight() const;
    void SetDefaultRowHeight(int height);
    void SetDefaultColWidth(int width);
    int RowHeights(int row) const;
    void SetRowHeights(int row, int height);

    // Where a cell is shown, in the grid widget's coordinates (fixed cells at their fixed
    // place); empty when it is not shown.
    QRect CellRect(int col, int row) const;
    // The cell shown at a point of the grid widget; false when there is none.
    bool CellAt(const QPoint& point, int& col, int& row) const;

    // Repaints what the cells show, the fixed ones too.
    void UpdateCells();

    // Ends an open cell editor, its text going into the cell; false when the text was refused
    // (OnValidateEdit), and the cell keeps what it held. True when no editor was open.
    bool CommitEditor();

    // Paints a cell in place of the grid's own look (the cell editor stays the grid's);
    // Rect is the cell in the coordinates of the painter.
    std::function<void(QPainter& painter, int col, int row, const QRect& rect)> OnDrawCell;
    // Each change typed into a cell editor, before it reaches the cell.
    std::function<void(int col, int row)> OnEditText;
    // Asked before an edited text reaches its cell: '' lets it in, any other text refuses it
    // and is handed to OnEditRefused, which runs once the grid's own event has ended.
    std::function<std::string(int col, int row, const std::string& text)> OnValidateEdit;
    std::function<void(int col, int row, const std::string& reason)> OnEditRefused;

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  private:
    friend class TFixedHeader;
    friend class TGridCellDelegate;
    void ApplyFixed();
    void UpdateFixedSizes();
    // Paints fixed cell (Col, Row) into Rect of a header.
    void PaintFixedCell(QPainter& painter, int col, int row, const QRect& rect) const;
    // A press on a fixed column: its row becomes the current one.
    void FixedRowPressed(int row);
    // The text of an editor refused; queued to OnEditRefused.
    void Refuse(int col, int row, const std::string& reason);
    bool eventFilter(QObject* watched, QEvent* event) override;

    int FFixedCols = 1;
    int FFixedRows = 1;
    int FHiddenRows = 0, FHiddenCols = 0; // rows and columns hidden in the view as fixed
    std::vector<int> FFixedRowHeights;    // -1: the default height
    std::vector<int> FFixedColWidths;     // -1: the default width
    bool FRefused = false;                // the last commit was refused
    TFixedHeader* FTop = nullptr;         // the fixed rows
    TFixedHeader* FLeft = nullptr;        // the fixed columns
    QWidget* FCorner = nullptr;           // where they meet
    int FCornerDrag = -1;                 // width at the start of a drag on the corner's border
    int FCornerDragX = 0;
};
