// The grid of texts over a Qt table widget. The fixed rows and columns are hidden in the table
// itself and drawn by its two headers (and the corner where they meet), which Qt keeps in
// place while the cells scroll; the horizontal header's section borders resize the columns.
#include "StringGrid.h"

#include "CodePage.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLineEdit>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>

namespace {

// How near a border a press takes hold of it, in pixels.
constexpr int BorderGrip = 4;

} // namespace

// Hands the painting of every cell to the grid's OnDrawCell while one is set, and the texts
// typed into a cell to its OnEditText and OnValidateEdit.
class TGridCellDelegate : public QStyledItemDelegate {
  public:
    // The grid is the delegate's Qt parent as well as the grid it serves, so the delegate is
    // destroyed with the grid.
    explicit TGridCellDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}

    // With OnDrawCell set, the painter is saved and clipped to the cell so the handler cannot draw
    // into its neighbours, then restored so that handler's pen, brush or font changes do not carry
    // into the next cell. Without a handler, Qt's own painting is used.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (!FGrid->OnDrawCell) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        painter->setClipRect(option.rect);
        FGrid->OnDrawCell(*painter, index.column(), index.row(), option.rect);
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // Only line edits get the hook. Column and row are captured by value when the editor is
        // made, so the handler learns which cell it is. textEdited fires for the user's typing,
        // not for text the program sets.
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            TStringGrid* grid = FGrid;
            const int col = index.column(), row = index.row();
            QObject::connect(line, &QLineEdit::textEdited, grid, [grid, col, row] {
                if (grid->OnEditText) grid->OnEditText(col, row);
            });
        }
        return editor;
    }

    // The edited value is read through the editor's user property, the one Qt's delegates store. A
    // non-empty reason from OnValidateEdit leaves the model's text unchanged and marks the edit
    // refused; an empty reason lets the text through.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        if (FGrid->OnValidateEdit) {
            const QByteArray property = editor->metaObject()->userProperty().name();
            const std::string text = QToCp(editor->property(property.constData()).toString());
            const std::string reason = FGrid->OnValidateEdit(index.column(), index.row(), text);
            if (!reason.empty()) {
                FGrid->Refuse(index.column(), index.row(), reason);
                return;
            }
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

  private:
    TStringGrid* FGrid;
};

// A header of the grid showing its fixed rows (horizontal) or fixed columns (vertical). The
// border between the fixed columns and the others is dragged at the vertical header's right
// edge and at the horizontal header's left edge; the other columns' borders are the
// horizontal header's own.
class TFixedHeader : public QHeaderView {
  public:
    // Minimum size 0 lets a column be dragged down to nothing. Only the horizontal header's
    // borders resize (Interactive); the vertical header's rows stay fixed. Mouse tracking lets the
    // cursor change over the fixed border without a button held.
    TFixedHeader(Qt::Orientation orientation, TStringGrid* grid)
        : QHeaderView(orientation, grid), FGrid(grid) {
        setSectionsClickable(false);
        setHighlightSections(false);
        setMinimumSectionSize(0);
        setMouseTracking(true);
        setSectionResizeMode(orientation == Qt::Horizontal ? Interactive : Fixed);
    }

  protected:
    // Each horizontal section is one scrolling column, with the fixed rows stacked down it; each
    // vertical section is one scrolling row, with the fixed columns laid across it. A line of size
    // 0 is skipped but still advances. For example, fixed row heights 20, 0, 18 paint at top+0 and
    // top+20.
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        if (orientation() == Qt::Horizontal) {
            int y = rect.top();
            for (int r = 0; r < FGrid->FFixedRows && r < FGrid->rowCount(); ++r) {
                const int h = FGrid->RowHeights(r);
                if (h > 0)
                    FGrid->PaintFixedCell(*painter, logicalIndex, r,
                                          {rect.left(), y, rect.width(), h});
                y += h;
            }
        } else {
            int x = rect.left();
            for (int c = 0; c < FGrid->FFixedCols && c < FGrid->columnCount(); ++c) {
                const int w = FGrid->ColWidths(c);
                if (w > 0)
                    FGrid->PaintFixedCell(*painter, c, logicalIndex,
                                          {x, rect.top(), w, rect.height()});
                x += w;
            }
        }
    }

    // The drag keeps global x, because changing the fixed width moves or resizes the header under
    // the mouse, and local coordinates would shift with it. Presses on the vertical header never
    // reach QHeaderView; they only move the current cell.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && OnFixedBorder(event->position().toPoint())) {
            FDragX = int(event->globalPosition().x());
            FDragWidth = FGrid->ColWidths(FGrid->FFixedCols - 1);
            return;
        }
        if (orientation() == Qt::Vertical) {
            FGrid->FixedRowPressed(logicalIndexAt(event->position().toPoint()));
            return;
        }
        QHeaderView::mousePressEvent(event);
    }

    // During a drag, the width is the start width plus the cursor's travel, never below 0. For
    // example, start 60 and press at 500: x 470 gives 30, and x 420 gives 0. Otherwise the
    // horizontal header falls through to QHeaderView's own border handling.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (FDragWidth >= 0) {
            FGrid->SetColWidths(
                FGrid->FFixedCols - 1,
                std::max(0, FDragWidth + int(event->globalPosition().x()) - FDragX));
            return;
        }
        if (OnFixedBorder(event->position().toPoint())) {
            setCursor(Qt::SplitHCursor);
            return;
        }
        if (orientation() == Qt::Vertical) {
            unsetCursor();
            return;
        }
        QHeaderView::mouseMoveEvent(event);
    }

    // The vertical header swallows the release, since its press never went to QHeaderView either.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (FDragWidth >= 0) {
            FDragWidth = -1;
            return;
        }
        if (orientation() == Qt::Horizontal) QHeaderView::mouseReleaseEvent(event);
    }

    // Double clicks on the vertical header are ignored; the horizontal one keeps Qt's double click
    // on a section border.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (orientation() == Qt::Horizontal) QHeaderView::mouseDoubleClickEvent(event);
    }

  private:
    // The border after the fixed columns lies under the point.
    bool OnFixedBorder(const QPoint& p) const {
        // The horizontal header starts where the fixed columns end, so its grip is its leftmost
        // BorderGrip pixels; the vertical header's grip is its rightmost ones. Without fixed
        // columns there is no border to grip.
        if (FGrid->FFixedCols <= 0) return false;
        return orientation() == Qt::Vertical ? p.x() >= width() - BorderGrip : p.x() < BorderGrip;
    }

    TStringGrid* FGrid;
    // The global x of the press that began the drag.
    int FDragX = 0;
    int FDragWidth = -1; // the width at the start of a drag of the fixed border, -1 when none
};

// The default headers are replaced by the fixed headers, which also take the grid's font for their
// text.
TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(5, 5, parent) {
    FTop = new TFixedHeader(Qt::Horizontal, this);
    FLeft = new TFixedHeader(Qt::Vertical, this);
    setHorizontalHeader(FTop);
    setVerticalHeader(FLeft);
    FTop->setFont(font());
    FLeft->setFont(font());
    setCornerButtonEnabled(false);
    // The first QAbstractButton child is taken as the corner; when none is found, the corner is
    // neither painted nor dragged, as every use checks FCorner.
    FCorner = findChild<QAbstractButton*>();
    if (FCorner) {
        FCorner->installEventFilter(this);
        FCorner->setMouseTracking(true);
    }
    // Editing starts on a double click, the platform's edit key, or any typed key.
    setEditTriggers(DoubleClicked | EditKeyPressed | AnyKeyPressed);
    setItemDelegate(new TGridCellDelegate(this));
    // Hides the leading rows and columns that are fixed from the start.
    ApplyFixed();
}

void TStringGrid::SetColCount(int n) {
    // A negative count becomes 0. ApplyFixed runs afterwards because which rows and columns are
    // hidden depends on the counts.
    setColumnCount(std::max(n, 0));
    ApplyFixed();
}

void TStringGrid::SetRowCount(int n) {
    setRowCount(std::max(n, 0));
    ApplyFixed();
}

void TStringGrid::SetFixedCols(int n) {
    FFixedCols = std::max(n, 0);
    ApplyFixed();
}

void TStringGrid::SetFixedRows(int n) {
    FFixedRows = std::max(n, 0);
    ApplyFixed();
}

// Qt's item() takes the row first, while the grid's own calls take the column first. A cell with
// no item reads as an empty string.
std::string TStringGrid::Cells(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it ? QToCp(it->text()) : std::string();
}

// Positions outside the grid are ignored. Items are made only when first written, and whether one
// is editable is decided then, by whether its cell is fixed at that moment.
void TStringGrid::SetCells(int col, int row, const std::string& text) {
    if (col < 0 || row < 0 || col >= columnCount() || row >= rowCount()) return;
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        if (row < FFixedRows || col < FFixedCols) it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        setItem(row, col, it);
    }
    it->setText(CpToQ(text));
}

// Fixed columns are hidden in the table, so their widths are kept here. A missing entry or -1
// means the header's default. For example, entries {-1, 40} with default 64 give 64 for column 0
// and 40 for column 1.
int TStringGrid::ColWidths(int col) const {
    if (col >= 0 && col < FFixedCols) {
        const int w = size_t(col) < FFixedColWidths.size() ? FFixedColWidths[size_t(col)] : -1;
        return w >= 0 ? w : horizontalHeader()->defaultSectionSize();
    }
    return columnWidth(col);
}

void TStringGrid::SetColWidths(int col, int width) {
    if (col >= 0 && col < FFixedCols) {
        // Growing the list fills it with -1, so columns in between keep the default width.
        if (FFixedColWidths.size() <= size_t(col)) FFixedColWidths.resize(size_t(col) + 1, -1);
        FFixedColWidths[size_t(col)] = std::max(width, 0);
        UpdateFixedSizes();
        return;
    }
    setColumnWidth(col, width);
}

int TStringGrid::DefaultRowHeight() const {
    return verticalHeader()->defaultSectionSize();
}

// The default also sizes every fixed row without a height of its own, so the headers are measured
// again.
void TStringGrid::SetDefaultRowHeight(int height) {
    verticalHeader()->setDefaultSectionSize(height);
    UpdateFixedSizes();
}

void TStringGrid::SetDefaultColWidth(int width) {
    horizontalHeader()->setDefaultSectionSize(width);
    UpdateFixedSizes();
}

int TStringGrid::RowHeights(int row) const {
    if (row >= 0 && row < FFixedRows) {
        const int h = size_t(row) < FFixedRowHeights.size() ? FFixedRowHeights[size_t(row)] : -1;
        return h >= 0 ? h : verticalHeader()->defaultSectionSize();
    }
    return rowHeight(row);
}

void TStringGrid::SetRowHeights(int row, int height) {
    if (row >= 0 && row < FFixedRows) {
        if (FFixedRowHeights.size() <= size_t(row)) FFixedRowHeights.resize(size_t(row) + 1, -1);
        FFixedRowHeights[size_t(row)] = std::max(height, 0);
        UpdateFixedSizes();
        return;
    }
    setRowHeight(row, height);
}

// Gives widget coordinates. A fixed column is measured from the vertical header's x by adding the
// widths before it. For example, fixed widths 30 and 50, with the header at x 1, put column 1 at x
// 31 with width 50. Scrolling cells come from the viewport's offset plus Qt's position, which lies
// outside the viewport when scrolled away. Hidden scrolling lines give an empty rect.
QRect TStringGrid::CellRect(int col, int row) const {
    if (col < 0 || row < 0 || col >= columnCount() || row >= rowCount()) return {};
    int x, w, y, h;
    if (col < FFixedCols) {
        x = FLeft->x();
        for (int c = 0; c < col; ++c)
            x += ColWidths(c);
        w = ColWidths(col);
    } else {
        if (isColumnHidden(col)) return {};
        x = viewport()->x() + columnViewportPosition(col);
        w = columnWidth(col);
    }
    if (row < FFixedRows) {
        y = FTop->y();
        for (int r = 0; r < row; ++r)
            y += RowHeights(r);
        h = RowHeights(row);
    } else {
        if (isRowHidden(row)) return {};
        y = viewport()->y() + rowViewportPosition(row);
        h = rowHeight(row);
    }
    return QRect(x, y, w, h);
}

// Undoes CellRect. A point left of or above the viewport lies in the fixed columns or rows, which
// are walked; past their sum it stays -1. columnAt and rowAt give -1 beyond the last line, so true
// only when both were found.
bool TStringGrid::CellAt(const QPoint& point, int& col, int& row) const {
    col = row = -1;
    const QRect area = viewport()->geometry();
    if (point.x() < FLeft->x() || point.y() < FTop->y() || point.x() > area.right() ||
        point.y() > area.bottom())
        return false;
    if (point.x() < area.left()) {
        for (int c = 0, x = FLeft->x(); c < FFixedCols && c < columnCount(); x += ColWidths(c++))
            if (point.x() < x + ColWidths(c)) {
                col = c;
                break;
            }
    } else {
        col = columnAt(point.x() - area.left());
    }
    if (point.y() < area.top()) {
        for (int r = 0, y = FTop->y(); r < FFixedRows && r < rowCount(); y += RowHeights(r++))
            if (point.y() < y + RowHeights(r)) {
                row = r;
                break;
            }
    } else {
        row = rowAt(point.y() - area.top());
    }
    return col >= 0 && row >= 0;
}

// Fixed cells are drawn by the headers and the corner, not by the viewport, so all four are
// repainted.
void TStringGrid::UpdateCells() {
    viewport()->update();
    FTop->viewport()->update();
    FLeft->viewport()->update();
    if (FCorner) FCorner->update();
}

// True when no edit is open. FRefused is cleared before commitData, which runs setModelData at
// once and may call Refuse. The editor is closed either way, so refused text is dropped.
bool TStringGrid::CommitEditor() {
    if (state() != EditingState) return true;
    QWidget* editor = indexWidget(currentIndex());
    if (!editor)
        for (QLineEdit* line : viewport()->findChildren<QLineEdit*>())
            if (line->isVisible()) editor = line;
    if (!editor) return true;
    FRefused = false;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return !FRefused;
}

void TStringGrid::Refuse(int col, int row, const std::string& reason) {
    FRefused = true;
    // The handler runs from the event loop after the editor has closed, not inside the delegate's
    // call. The reason is copied into the lambda.
    QTimer::singleShot(0, this, [this, col, row, reason] {
        if (OnEditRefused) OnEditRefused(col, row, reason);
    });
}

void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableWidget::currentChanged(current, previous);
    if (!current.isValid() || (current.row() >= FFixedRows && current.column() >= FFixedCols))
        return;
    // A fixed cell is never current: the nearest cell beside the fixed ones takes its place.
    QTimer::singleShot(0, this, [this] {
        const int r = currentRow(), c = currentColumn();
        if (r < 0 || c < 0 || (r >= FFixedRows && c >= FFixedCols)) return;
        const int row = std::max(r, FFixedRows), col = std::max(c, FFixedCols);
        if (row < rowCount() && col < columnCount())
            setCurrentCell(row, col);
        else
            selectionModel()->clearCurrentIndex();
    });
}

void TStringGrid::FixedRowPressed(int row) {
    // Fixed rows, presses below the last row (logicalIndexAt gives -1) and grids with no scrolling
    // column are ignored.
    if (row < FFixedRows || row >= rowCount() || columnCount() <= FFixedCols) return;
    setCurrentCell(row, std::max(currentColumn(), FFixedCols));
}

void TStringGrid::ApplyFixed() {
    // FHiddenRows remembers how many leading rows were hidden last time, so lines that are no
    // longer fixed are shown again. For example, fixed rows going from 3 to 1 show rows 1 and 2
    // again and hide row 0.
    for (int r = FFixedRows; r < std::min(FHiddenRows, rowCount()); ++r)
        setRowHidden(r, false);
    for (int r = 0; r < std::min(FFixedRows, rowCount()); ++r)
        setRowHidden(r, true);
    FHiddenRows = FFixedRows;
    for (int c = FFixedCols; c < std::min(FHiddenCols, columnCount()); ++c)
        setColumnHidden(c, false);
    for (int c = 0; c < std::min(FFixedCols, columnCount()); ++c)
        setColumnHidden(c, true);
    FHiddenCols = FFixedCols;
    UpdateFixedSizes();
}

// Each header's thickness is the sum of all its fixed lines, since each of its sections holds them
// all. A header with no fixed lines is hidden, and updateGeometries then lays the viewport out
// around the new sizes.
void TStringGrid::UpdateFixedSizes() {
    int height = 0, width = 0;
    for (int r = 0; r < FFixedRows; ++r)
        height += RowHeights(r);
    for (int c = 0; c < FFixedCols; ++c)
        width += ColWidths(c);
    FTop->setFixedHeight(height);
    FLeft->setFixedWidth(width);
    FTop->setVisible(FFixedRows > 0);
    FLeft->setVisible(FFixedCols > 0);
    updateGeometries();
    UpdateCells();
}

void TStringGrid::PaintFixedCell(QPainter& painter, int col, int row, const QRect& rect) const {
    painter.save();
    painter.setClipRect(rect);
    painter.setFont(font());
    // With grid lines shown, the content leaves the right and bottom pixel free for them; the
    // lines are drawn after restore, along the rect's own right and bottom edges.
    const QRect inner = showGrid() ? rect.adjusted(0, 0, -1, -1) : rect;
    if (OnDrawCell) {
        OnDrawCell(painter, col, row, inner);
    } else {
        painter.fillRect(inner, palette().button());
        painter.setPen(palette().buttonText().color());
        painter.drawText(inner.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         CpToQ(Cells(col, row)));
    }
    painter.restore();
    if (showGrid()) {
        painter.save();
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(rect.topRight(), rect.bottomRight());
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.restore();
    }
}

// The corner draws the cells where the fixed rows and fixed columns meet, from its own origin. Its
// right edge grips the same fixed border as the headers. Returning true keeps the button's own
// painting and clicks from happening.
bool TStringGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched != FCorner) return QTableWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint: {
        QPainter painter(FCorner);
        int y = 0;
        for (int r = 0; r < FFixedRows && r < rowCount(); y += RowHeights(r++)) {
            int x = 0;
            for (int c = 0; c < FFixedCols && c < columnCount(); x += ColWidths(c++))
                if (RowHeights(r) > 0 && ColWidths(c) > 0)
                    PaintFixedCell(painter, c, r, {x, y, ColWidths(c), RowHeights(r)});
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (FFixedCols > 0 && e->button() == Qt::LeftButton &&
            e->position().x() >= FCorner->width() - BorderGrip) {
            FCornerDrag = ColWidths(FFixedCols - 1);
            FCornerDragX = int(e->globalPosition().x());
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (FCornerDrag >= 0)
            SetColWidths(FFixedCols - 1,
                         std::max(0, FCornerDrag + int(e->globalPosition().x()) - FCornerDragX));
        else if (FFixedCols > 0 && e->position().x() >= FCorner->width() - BorderGrip)
            FCorner->setCursor(Qt::SplitHCursor);
        else
            FCorner->unsetCursor();
        return true;
    }
    case QEvent::MouseButtonRelease:
        FCornerDrag = -1;
        return true;
    default:
        return QTableWidget::eventFilter(watched, event);
    }
}
