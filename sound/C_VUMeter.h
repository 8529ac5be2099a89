// A segmented level bar drawn into a bitmap of its own: green, yellow and red segments by
// their place along the bar, dimmed above the level, one brightened segment at the falling
// peak. The owner writes the fields, calls Draw and copies Bitmap to the screen.
#pragma once

#include <QImage>

#include <cstdint>

class TxVUMeter {
  public:
    TxVUMeter();

    // Moves the peak and repaints the bitmap from the fields.
    void Draw();

    QImage Bitmap; // 24 bits a pixel
    int Peak = 0;  // percent
    // Colour values with red in the low byte.
    uint32_t ColorLow = 0x008000, ColorMid = 0x00FFFF, ColorHigh = 0x0000FF, ColorBackground = 0;
    int LowPercent = 75, HighPercent = 97;
    int Width = 100, Height = 100;
    int SegmentSize = 4;
    int Position = 0;        // percent; below 0 all dim, above 100 all lit
    uint8_t Orientation = 0; // 0 vertical (growing upward), 1 horizontal (growing rightward)
};

// The colour value (red in the low byte) as a Qt colour, and the two segment shades.
QRgb ColorValueToRgb(uint32_t c);
uint32_t DimColor(uint32_t c);
uint32_t BrightColor(uint32_t c);
