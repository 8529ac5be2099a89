// Text drawn turned by an angle on any painter.
#include "F_DrawRotatedText.h"

#include "CodePage.h"
#include "SysUtils.h"

#include <QFontMetrics>
#include <QPainter>

void DrawRotatedText(QPainter& painter, int x, int y, double angle, const std::string& text) {
    painter.save();
    painter.translate(x, y);
    // Tenths of a degree, as the font escapement keeps it; the y axis points down.
    painter.rotate(-static_cast<double>(Round(angle * 10)) / 10.0);
    painter.setBackgroundMode(Qt::TransparentMode);
    // (X, Y) is the top-left corner of the text's cell, so the baseline lies one ascent below.
    painter.drawText(QPoint(0, QFontMetrics(painter.font()).ascent()), CpToQ(text));
    painter.restore();
}
