// Row, column and width routines for string grids.
#pragma once

#include <functional>
#include <string>

class TStringGrid;

// Gives the text shown in a cell; Text starts as the cell's own.
using TGetCellText = std::function<void(TStringGrid& grid, int col, int row, std::string& text)>;

void ClearGridRow(TStringGrid& grid, int row);
void ClearGridCol(TStringGrid& grid, int col);
// The widest text of the column in the grid's font plus 12 pixels; Mode 1 sets the column to
// it, Mode 2 only widens the column, any other Mode changes nothing.
int AutoSizeGridCol(TStringGrid& grid, int col, const TGetCellText& getCellText, int mode);
void AutoSizeGridCols(TStringGrid& grid, const TGetCellText& getCellText);
void DeleteGridRow(TStringGrid& grid, int row);
void InsertGridCol(TStringGrid& grid, int col, bool clear);
void DeleteGridCol(TStringGrid& grid, int col);
