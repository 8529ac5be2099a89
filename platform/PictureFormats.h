// The registry of picture formats by file extension: which loader reads a picture file.
// "bmp", "jpg" and "jpeg" are registered here, "png" by the PNG unit, "tale" by the tale
// file's unit.
#pragma once

#include "Bitmap32.h"

#include <functional>
#include <string>
#include <vector>

class TMemoryStream;
class TStream;

// Reads one picture from the stream's position; raises EInvalidGraphic on bad data.
using TPictureLoader = std::function<void(TStream& stream, TBitmap32& bitmap)>;

struct TPictureFormat {
    std::string Extension; // lower case, without the point
    std::string Description;
    TPictureLoader Loader;
};

// Registers (or replaces) the loader of an extension given without the point; case ignored.
void RegisterPictureFormat(const std::string& extension, const std::string& description,
                           TPictureLoader loader);
void UnregisterPictureFormat(const std::string& extension);
// The registered formats in the order of registration.
std::vector<TPictureFormat> PictureFormats();

// Loads a picture file by its extension (case ignored). Raises EInvalidGraphic for an
// unknown extension or bad data, and the file-open error of the streams for a missing file.
void LoadPictureFromFile(const std::string& fileName, TBitmap32& bitmap);

// Writes the whole stream to FileName through a new file beside it that then replaces
// FileName, so a failed write leaves no half-written picture. Raises EFCreateError or
// EWriteError.
void SavePictureStreamToFile(const TMemoryStream& data, const std::string& fileName);
void SavePictureDataToFile(const uint8_t* data, int64_t size, const std::string& fileName);
