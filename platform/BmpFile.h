// Windows BMP pictures: the 32-bit form that tale files and the work folder cache use (rows
// bottom-up, bytes blue, green, red, alpha, alpha kept), the 24-bit form of the thumbnail
// cache, and reading of the other common BMPs for backgrounds.
#pragma once

#include "Bitmap32.h"

#include <string>

class TStream;

// The 32-bit form: 14-byte file header, 40-byte information header, uncompressed rows.
void SaveBmp32ToStream(const TBitmap32& bitmap, TStream& stream);
// 24 bits per pixel, no alpha: the colour bytes of every pixel, rows padded to 4 bytes.
void SaveBmp24ToStream(const TBitmap32& bitmap, TStream& stream);
// Reads one BMP from the stream's position and leaves the stream just after it (by the file
// header's size field, clamped to what the stream holds). 32-bit pictures keep their alpha;
// all others come back opaque. Raises EInvalidGraphic on bad data.
void LoadBmpFromStream(TStream& stream, TBitmap32& bitmap);

// Files are written whole or not at all: a failed save leaves no half-written file.
void SaveBmp32ToFile(const TBitmap32& bitmap, const std::string& fileName);
void SaveBmp24ToFile(const TBitmap32& bitmap, const std::string& fileName);
void LoadBmpFromFile(const std::string& fileName, TBitmap32& bitmap);
