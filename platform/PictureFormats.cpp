// The picture loaders by file extension, with the BMP and JPEG ones.
#include "PictureFormats.h"

#include "BmpFile.h"
#include "Files.h"
#include "JpegFile.h"
#include "Streams.h"

#include <algorithm>

namespace {

// The keys are written here already in lower case and without the point.
std::vector<TPictureFormat> BuiltIn() {
    return {
        {"bmp", "Bitmaps", [](TStream& s, TBitmap32& b) { LoadBmpFromStream(s, b); }},
        {"jpg", "JPEG Image File", [](TStream& s, TBitmap32& b) { LoadJpegFromStream(s, b); }},
        {"jpeg", "JPEG Image File", [](TStream& s, TBitmap32& b) { LoadJpegFromStream(s, b); }},
    };
}

// Built on first use, so units that register from their own static initialisers find it.
std::vector<TPictureFormat>& Registry() {
    static std::vector<TPictureFormat> formats = BuiltIn();
    return formats;
}

// ".JPG" and "jpg" both give "jpg"; only one leading point is removed.
std::string Key(const std::string& extension) {
    std::string e = LowerCase(extension);
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    return e;
}

} // namespace

void RegisterPictureFormat(const std::string& extension, const std::string& description,
                           TPictureLoader loader) {
    const std::string key = Key(extension);
    auto& reg = Registry();
    // Replacing in place keeps the format's position in the registration order.
    for (auto& f : reg)
        if (f.Extension == key) {
            f.Description = description;
            f.Loader = std::move(loader);
            return;
        }
    reg.push_back({key, description, std::move(loader)});
}

void UnregisterPictureFormat(const std::string& extension) {
    const std::string key = Key(extension);
    auto& reg = Registry();
    reg.erase(std::remove_if(reg.begin(), reg.end(),
                             [&](const TPictureFormat& f) { return f.Extension == key; }),
              reg.end());
}

std::vector<TPictureFormat> PictureFormats() {
    // A copy, so later registrations do not change a list already handed out.
    return Registry();
}

void LoadPictureFromFile(const std::string& fileName, TBitmap32& bitmap) {
    const std::string key = Key(ExtractFileExt(fileName));
    TPictureLoader loader;
    for (const auto& f : Registry())
        if (f.Extension == key) loader = f.Loader;
    // A name without an extension gives an empty key and the unknown-extension error, even when a
    // loader was registered under an empty name.
    if (!key.empty() && loader) {
        TFileStream stream(fileName, fmOpenRead);
        loader(stream, bitmap);
        return;
    }
    throw EInvalidGraphic(
        TLangText("518", "Unknown picture file extension \"%s\"", {ExtractFileExt(fileName)}));
}

void SavePictureStreamToFile(const TMemoryStream& data, const std::string& fileName) {
    SavePictureDataToFile(data.Memory(), data.Size(), fileName);
}

void SavePictureDataToFile(const uint8_t* data, int64_t size, const std::string& fileName) {
    // The data goes into FileName plus ".part", which is then renamed over FileName.
    const std::string part = fileName + ".part";
    try {
        {
            // The inner block closes the stream before the rename.
            TFileStream f(part, fmCreate);
            f.WriteBuffer(data, size);
        }
        if (!RenameFile(part, fileName))
            throw EFCreateError(TLangText("519", "Cannot create file \"%s\"", {fileName}));
    } catch (...) {
        // Any failure, including a refused rename, removes the partial file and rethrows.
        DeleteFile(part);
        throw;
    }
}
