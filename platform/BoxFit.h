// What keeps the programs' boxes usable whatever they are given to show: a box fits the screen
// it is on (its text wrapped, and cut short where even that does not fit), and it stands above
// the windows of the program, with or without a window manager.
#pragma once

#include <QLabel>
#include <QRect>
#include <QString>

#include <vector>

class QFont;
class QWidget;

// The part of the screen that a box's client area may take: the available geometry of the
// owner's screen (the primary screen without an owner), less the room its frame will take.
QRect BoxRoom(const QWidget* owner);

// How many rows of Width pixels Line takes, wrapped at word boundaries or anywhere; counting
// stops at Limit.
int RowsOf(const QString& line, const QFont& font, int width, int limit);

// Shares Rows among lines that want the given numbers: short lines keep theirs, the longest
// give up rows until the sum fits; each keeps at least one.
std::vector<int> ShareRows(std::vector<int> wanted, int rows);

// Line wrapped into at most Rows rows of at most Width pixels, joined by line feeds; when it
// needs more, the last row ends with an ellipsis.
QString WrapLine(const QString& line, const QFont& font, int width, int rows);

// True when Line wrapped at its blanks takes at most Rows rows, none wider than Width.
bool WrapsAtBlanks(const QString& line, const QFont& font, int width, int rows);

// Text (lines separated by line feeds) for a label that wraps at blanks within Width, the
// whole in at most Rows rows: a line that its blanks do not break into its share of the rows
// is broken anywhere and cut short (WrapLine); the others stand as they are.
QString FitText(const QString& text, const QFont& font, int width, int rows);

// A box's label: its text stays the text given, and where a line is wider than the room it
// is shown wrapped at its blanks, or anywhere in a word wider than the room, in no more rows
// than the room holds, the last cut short with an ellipsis.
class TWrapLabel : public QLabel {
  public:
    using QLabel::QLabel;
    // Sets Text and sizes the label to it: as one row a line where every line fits Width,
    // otherwise wrapped within Width in at most Rows rows, shared among the lines.
    void Fit(const QString& text, int width, int rows);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString FShown; // the rows shown, line feeds between them; empty when the text is shown
};

// Puts Box (its size set) in the middle of the room, inside it.
void PlaceInRoom(QWidget* box, const QRect& room);

// Box is raised and activated whenever it is shown, and again whenever the window it belongs
// to is raised or activated while the box is visible: a window manager keeps a transient box
// above its window, but without one nothing else does. Boxes shown together keep the order
// in which they were shown. A box without a parent widget is made a transient of BoxOwner's
// window. Called once for a box, before it is shown.
void StandAbove(QWidget* box);
// A box of a program with no window of its own (a second start telling what it could not do)
// belongs to Window, another program's top-level window given by its native id: it stands
// above that window as its transient. 0 lets go.
void SetForeignBoxOwner(uintptr_t window);

// The window a box without an owner of its own belongs to: the open modal box, else the
// active window, else the first visible main window of the program.
QWidget* BoxOwner();
