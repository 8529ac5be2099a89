// Text drawn turned, for the margin title of a printed page.
#pragma once

#include <string>

class QPainter;

// Text with its start at (X, Y) in the painter's font, turned Angle degrees counter-clockwise,
// on a transparent background.
void DrawRotatedText(QPainter& painter, int x, int y, double angle, const std::string& text);
