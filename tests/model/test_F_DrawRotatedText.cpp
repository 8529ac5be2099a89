/*
 * Checks that DrawRotatedText turns by whole tenths of a degree, rounding halves to even, by
 * drawing the same long line at nearby angles and comparing the images pixel for pixel.
 */
#include "F_DrawRotatedText.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {
// Over about 1500 pixels of text, one tenth of a degree shifts the far end by about 2.6 pixels, so
// differing tenths give differing images.
QImage Drawn(double angle) {
    QImage image(1600, 120, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("Arial");
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    DrawRotatedText(painter, 10, 40, angle, "Vimbra Tale Vimbra Tale Vimbra Tale Vimbra Tale");
    return image;
}
} // namespace

TEST(DrawRotatedText, TurnsByWholeTenthsOfADegreeRoundedHalvesToEven) {
    // The turn is kept in tenths of a degree: 0.25 degrees is 2.5 tenths, which gives 2.
    const struct {
        double angle, same, other;
    } cases[] = {{0.25, 0.2, 0.3}, {-0.25, -0.2, -0.3}, {0.75, 0.8, 0.7}, {0.04, 0, 0.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        const QImage image = Drawn(c.angle);
        EXPECT_EQ(image, Drawn(c.same));
        EXPECT_NE(image, Drawn(c.other));
    }
}
