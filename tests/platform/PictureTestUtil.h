// Helpers the picture tests share: test pictures and other tools' view of a file.
#pragma once

#include "Bitmap32.h"

#include <string>

// A picture whose every pixel differs from its neighbours in colour and alpha.
TBitmap32 PatternBitmap(int width, int height, bool withAlpha = true);
// The raw pixels another reader (ImageMagick) finds in a file, in the given raw form
// ("rgb" or "rgba"); '' when it cannot read the file.
std::string MagickPixels(const std::string& fileName, const std::string& form);
// ImageMagick's identify with a format, e.g. "%w %h %m"; '' when it fails.
std::string MagickIdentify(const std::string& fileName, const std::string& format);
// The bitmap's pixels in the raw form of MagickPixels.
std::string RawPixels(const TBitmap32& bitmap, const std::string& form);
