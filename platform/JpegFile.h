// JPEG pictures through libjpeg: baseline colour JPEGs at the caller's quality, and reading of
// any JPEG libjpeg decodes (grey, colour, CMYK, progressive). Pictures read are opaque.
#pragma once

#include "Bitmap32.h"

#include <string>

class TStream;

// Quality 1 to 100 (values outside are clamped); alpha is ignored.
void SaveJpegToStream(const TBitmap32& bitmap, TStream& stream, int quality);
// Decodes one JPEG from the stream's position; the stream is left just after the data the
// decoder consumed (after the end marker), or at its end. Raises EInvalidGraphic on bad or
// truncated data.
void LoadJpegFromStream(TStream& stream, TBitmap32& bitmap);

// Written whole or not at all.
void SaveJpegToFile(const TBitmap32& bitmap, const std::string& fileName, int quality);
void LoadJpegFromFile(const std::string& fileName, TBitmap32& bitmap);
