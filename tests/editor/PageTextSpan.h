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

// The text box: whatever is not the panel's colour in a row 100 pixels into its panel, below
// the page speaker. The strip: its frame, in the canvas colour, in its top row.
inline TSpan PageTextSpan(const QImage& shot, int windowBottom, int x0, int x1) {
    const QColor panel(210, 203, 180);
    return SpanInRow(shot, windowBottom - 50 - 122 + 100, x0, x1,
                     [&](const QColor& c) { return c != panel; });
}
inline TSpan PageStripSpan(const QImage& shot, int windowBottom, int x0, int x1) {
    const QColor frame(108, 104, 92);
    return SpanInRow(shot, windowBottom - 50, x0, x1,
                     [&](const QColor& c) { return c == frame; });
}
