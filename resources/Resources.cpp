/*
 * Looks up pictures and cursors compiled into the program under Qt's ":/" paths, registering the
 * compiled resource data once before any lookup. Each public lookup first refuses a name that is
 * not ASCII letters, digits and "_", then reads the file whole, and a missing file gives empty
 * data. Pictures are decoded by the program's own PNG and JPEG readers into a TBitmap32.
 */
#include "Resources.h"

#include "JpegFile.h"
#include "Streams.h"
#include "StringList.h"
#include "SysUtils.h"
#include "pngImage32.h"

#include <QFile>
#include <QPixmap>

#include <cctype>
#include <mutex>

// rcc's data lives in this library's archive; calling its initialiser from here makes every
// program that asks for a resource link it in. Q_INIT_RESOURCE must stand outside namespaces.
static void InitVimbraResources() {
    Q_INIT_RESOURCE(vimbra_resources);
}

namespace {

void EnsureResources() {
    // call_once runs the registration a single time, even when lookups start on several threads at
    // once.
    static std::once_flag once;
    std::call_once(once, InitVimbraResources);
}

// Names are letters, digits and "_" only, so no name can reach beyond the skin's folders.
bool PlainName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_') || c >= 128) return false;
    return true;
}

QByteArray ReadResource(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

} // namespace

bool DecodeResourcePicture(const QByteArray& data, bool png, TBitmap32& bitmap) {
    if (data.isEmpty()) return false;
    try {
        TMemoryStream stream;
        stream.Write(data.constData(), data.size());
        stream.SetPosition(0);
        TBitmap32 read;
        if (png)
            LoadPngFromStream(stream, read);
        else
            LoadJpegFromStream(stream, read);
        // Bitmap is assigned only after a whole read, so a reader that throws leaves the caller's
        // bitmap as it was.
        bitmap = std::move(read);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray ResourceData(const std::string& name) {
    EnsureResources();
    if (!PlainName(name)) return {};
    const QString n = QString::fromLatin1(name.c_str());
    // The order settles a name found twice: a skin PNG wins over a skin JPEG, which wins over a
    // cursor PNG.
    for (const QString& path :
         {":/skin/" + n + ".png", ":/skin/" + n + ".jpg", ":/cursors/" + n + ".png"}) {
        QByteArray data = ReadResource(path);
        if (!data.isEmpty()) return data;
    }
    return {};
}

std::optional<QCursor> LoadCursorResource(const std::string& name) {
    EnsureResources();
    if (!PlainName(name)) return std::nullopt;
    TBitmap32 bitmap;
    if (!DecodeResourcePicture(
            ReadResource(":/cursors/" + QString::fromLatin1(name.c_str()) + ".png"), true, bitmap))
        return std::nullopt;
    const QImage picture = bitmap.ToImage();
    if (picture.isNull()) return std::nullopt;
    TStringList hotSpots;
    hotSpots.SetText(ReadResource(":/cursors/hotspots.txt").toStdString());
    std::string spot = hotSpots.Values(name);
    // The hot spot is split at the first comma, so "7,3" gives x 7 and y 3; a spot outside the
    // picture gives no cursor.
    size_t comma = spot.find(',');
    int x = 0, y = 0;
    if (comma == std::string::npos || !TryStrToInt(spot.substr(0, comma), x) ||
        !TryStrToInt(spot.substr(comma + 1), y) || x < 0 || y < 0 || x >= picture.width() ||
        y >= picture.height())
        return std::nullopt;
    return QCursor(QPixmap::fromImage(picture), x, y);
}

QByteArray FormPictureData(const std::string& formClass, const std::string& control) {
    EnsureResources();
    if (!PlainName(formClass) || !PlainName(control)) return {};
    return ReadResource(
        QString::fromLatin1((":/form/" + formClass + "/" + control + ".png").c_str()));
}
