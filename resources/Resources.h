// The pictures, button glyphs and mouse cursors compiled into the programs, found by their
// resource names ("BTN_NEXT", "PIC_SPLASH", "CURSOR_HOLD").
#pragma once

#include "Bitmap32.h"

#include <QByteArray>
#include <QCursor>

#include <optional>
#include <string>

// The raw data (the PNG or JPEG file) of a skin picture, button glyph or cursor; empty when no
// resource has that name.
QByteArray ResourceData(const std::string& name);

// Resource data (a PNG, or with Png false a JPEG) read into Bitmap by the program's own readers:
// Qt's would first load every picture plug-in to ask it whether it reads the data. False, with
// Bitmap unchanged, when the data is empty or cannot be read.
bool DecodeResourcePicture(const QByteArray& data, bool png, TBitmap32& bitmap);

// The cursor of that name with its hot spot; none when it is missing or cannot be read. Needs
// the application object (the cursor holds a pixmap).
std::optional<QCursor> LoadCursorResource(const std::string& name);

// The raw PNG data of a picture that a window's layout holds itself (bands, speaker, step and
// recorder buttons), named by window class and control: FormPictureData("TFormTale",
// "imgHeader"); empty when missing.
QByteArray FormPictureData(const std::string& formClass, const std::string& control);
