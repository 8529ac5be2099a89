// The grid of texts over a Qt table widget.
#include "StringGrid.h"

#include "CodePage.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Hands the painting of every cell to the grid's OnDrawCell while one is set.
class TDrawCellDelegate : public QStyledItemDelegate {
  public:
    explicit TDrawCellDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}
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

  private:
    TStringGrid* FGrid;
};

} // namespace

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(5, 5, parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // A row or column may be hidden by a size of 0.
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setMinimumSectionSize(0);
    setItemDelegate(new TDrawCellDelegate(this));
    StyleFixed();
}

void TStringGrid::SetColCount(int n) {
    setColumnCount(std::max(n, 0));
    StyleFixed();
}

void TStringGrid::SetRowCount(int n) {
    setRowCount(std::max(n, 0));
    StyleFixed();
}

void TStringGrid::SetFixedCols(int n) {
    FFixedCols = std::max(n, 0);
    StyleFixed();
}

void TStringGrid::SetFixedRows(int n) {
    FFixedRows = std::max(n, 0);
    StyleFixed();
}

std::string TStringGrid::Cells(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it ? QToCp(it->text()) : std::string();
}

void TStringGrid::SetCells(int col, int row, const std::string& text) {
    if (col < 0 || row < 0 || col >= columnCount() || row >= rowCount()) return;
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        setItem(row, col, it);
        if (row < FFixedRows || col < FFixedCols) {
            it->setBackground(palette().button());
            it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        }
    }
    it->setText(CpToQ(text));
}

int TStringGrid::DefaultRowHeight() const { return verticalHeader()->defaultSectionSize(); }

void TStringGrid::SetDefaultRowHeight(int height) {
    verticalHeader()->setDefaultSectionSize(height);
}

void TStringGrid::SetDefaultColWidth(int width) {
    horizontalHeader()->setDefaultSectionSize(width);
}

void TStringGrid::StyleFixed() {
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c)
            if (QTableWidgetItem* it = item(r, c)) {
                const bool fixed = r < FFixedRows || c < FFixedCols;
                it->setBackground(fixed ? palette().button() : palette().base());
            }
}
