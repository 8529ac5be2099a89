// Where the page text and the page strip stand on a screenshot of a window: the columns the
// text box covers in a row through it, and those of the strip's frame in its top row. Both sit
// at the bottom of the window's middle column: the strip 50 pixels high, the text's panel 122
// above it.
#pragma once

#include <QColor>
#include <QImage>

#include <algorithm>
#include <ostream>

struct TSpan {
    int Left = -1, Right = -1; // first and last column, -1 when none
    bool operator==(const TSpan&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TSpan& s) {
    return out << "[" << s.Left << ", " << s.Right << "]";
}

// The columns from X0 to X1 (exclusive) of row Y where Inside holds.
template <typename TInside>
TSpan SpanInRow(const QImage& shot, int y, int x0, int x1, TInside inside) {
    TSpan s;
    if (y < 0 || y >= shot.height()) return s;
    for (int x = std::max(x0, 0); x < x1 && x < shot.width(); ++x)
        if (inside(QColor(shot.pixel(x, y)))) {
            if (s.Left < 0) s.Left = x;
            s.Right = x;
        }
    return s;
}

// The row of the strip's frame at its bottom: the lowest row from Below upward with a run of
// the canvas colour as long as most of a strip. A window manager's frame makes the window's own
// place on the screen uncertain by its title's height, so the strip is found where it shows.
inline int StripBottomRow(const QImage& shot, int below, int x0, int x1) {
    const QColor frame(108, 104, 92);
    for (int y = std::min(below, shot.height()) - 1; y >= 0; --y) {
        const TSpan s = SpanInRow(shot, y, x0, x1, [&](const QColor& c) { return c == frame; });
        if (s.Left >= 0 && s.Right - s.Left >= 100 &&
            QColor(shot.pixel((s.Left + s.Right) / 2, y)) == frame)
            return y;
    }
    return -1;
}

// The strip: its frame, in the canvas colour, in its top row, 50 rows above the bottom one.
// The text box: whatever is not the panel's colour in a row 100 pixels into the text's panel,
// which stands on the strip, below the page speaker.
inline TSpan PageStripSpan(const QImage& shot, int stripBottom, int x0, int x1) {
    const QColor frame(108, 104, 92);
    return SpanInRow(shot, stripBottom - 49, x0, x1, [&](const QColor& c) { return c == frame; });
}
inline TSpan PageTextSpan(const QImage& shot, int stripBottom, int x0, int x1) {
    const QColor panel(210, 203, 180);
    return SpanInRow(shot, stripBottom - 49 - 122 + 100, x0, x1,
                     [&](const QColor& c) { return c != panel; });
}
