// PNG pictures with alpha to and from 32-bit ARGB bitmaps, with the PNG text chunks as lines
// of keyword "=" text. Linking this unit registers the "png" picture format.
#pragma once

#include "Bitmap32.h"
#include "StringList.h"

#include <string>

class TStream;

// Reads a PNG file. Lines, when given, is cleared and receives one line per tEXt and zTXt
// chunk in file order. Pictures of every colour type and bit depth are converted (grey to equal
// red, green and blue, palettes through their colours and tRNS alpha, a tRNS colour to alpha 0,
// 16-bit channels reduced to 8 bits). Raises EInvalidGraphic on bad data and the file-open
// error for a missing file.
void LoadPngToBitmap32(const std::string& fileName, TBitmap32& bitmap,
                       TStringList* lines = nullptr);
// The same from a stream's position; the stream is left after the PNG's last chunk.
void LoadPngFromStream(TStream& stream, TBitmap32& bitmap, TStringList* lines = nullptr);

// Writes an 8-bit RGBA PNG (colour type 6); each line of Lines becomes a zTXt chunk when
// Compressed, a tEXt chunk otherwise. The file is written whole or not at all.
void SaveBitmap32ToPng(const std::string& fileName, const TBitmap32& bitmap,
                       const TStringList* lines, bool compressed);
void SaveBitmap32ToPngStream(TStream& stream, const TBitmap32& bitmap, const TStringList* lines,
                             bool compressed);

// A PNG picture as a bitmap and its text lines.
class TPngBitmap32 {
  public:
    TBitmap32 Bitmap;
    TStringList Lines;

    void LoadFromFile(const std::string& fileName) { LoadPngToBitmap32(fileName, Bitmap, &Lines); }
    void SaveToFile(const std::string& fileName) const {
        SaveBitmap32ToPng(fileName, Bitmap, &Lines, false);
    }
};
