// Renders the skin's SVG drawings to the PNG and JPEG files compiled into the programs.
//
//   vimbra_svgrender LIST SOURCEDIR OUTDIR
//
// LIST names one picture a line: kind, resource name, drawing (relative to SOURCEDIR), width,
// height and options. Kinds: "glyph" (button glyph, PNG in skin/), "png" and "jpeg" (skin
// pictures in skin/), "cursor" (32 x 32 PNG in cursors/, option hot=X,Y) and "form" (pictures
// that the windows place themselves, PNG in form/). Option glyphs=N makes a strip of N state
// images of width x height side by side: a drawing N times as wide as high holds them all;
// a square drawing for two states gets its second image made as its greyed, faded form.
// OUTDIR receives the pictures, cursors/hotspots.txt and resources.qrc for rcc.
// Any fault (an unreadable drawing, a construct the SVG renderer skips, a bad size) fails the
// tool, so the build stops instead of carrying a broken picture.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>
#include <QTextStream>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct TEntry {
    int Line = 0;
    QString Kind;
    QString Name;
    QString Source;
    int Width = 0;
    int Height = 0;
    int Glyphs = 1;
    int HotX = -1;
    int HotY = -1;
};

class EFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

QStringList GRendererWarnings;

void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    GRendererWarnings << msg;
}

[[noreturn]] void Fail(const TEntry& e, const QString& msg) {
    throw EFault(QString("line %1 (%2): %3").arg(e.Line).arg(e.Name, msg).toStdString());
}

int ParseSize(const TEntry& e, const QString& s) {
    bool ok = false;
    int v = s.toInt(&ok);
    if (!ok || v < 1 || v > 4096) Fail(e, "bad size '" + s + "'");
    return v;
}

bool ValidName(const QString& name, bool allowFolder) {
    if (name.isEmpty()) return false;
    int slashes = 0;
    for (QChar c : name) {
        if (c == '/') {
            ++slashes;
            continue;
        }
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '_' && c != '.') return false;
    }
    if (name.startsWith('/') || name.endsWith('/') || name.contains("..")) return false;
    return allowFolder ? slashes <= 1 : slashes == 0;
}

std::vector<TEntry> ReadList(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw EFault("cannot read " + path.toStdString());
    std::vector<TEntry> entries;
    std::set<QString> names;
    QTextStream in(&f);
    int line = 0;
    while (!in.atEnd()) {
        QString text = in.readLine();
        ++line;
        int hash = text.indexOf('#');
        if (hash >= 0) text.truncate(hash);
        QStringList fields = text.split(' ', Qt::SkipEmptyParts);
        if (fields.isEmpty()) continue;
        TEntry e;
        e.Line = line;
        if (fields.size() < 5) Fail(e, "needs kind, name, drawing, width and height");
        e.Kind = fields[0];
        e.Name = fields[1];
        e.Source = fields[2];
        e.Width = ParseSize(e, fields[3]);
        e.Height = ParseSize(e, fields[4]);
        static const QStringList kinds = {"glyph", "png", "jpeg", "cursor", "form"};
        if (!kinds.contains(e.Kind)) Fail(e, "unknown kind '" + e.Kind + "'");
        if (!ValidName(e.Name, e.Kind == "form")) Fail(e, "bad resource name");
        if (!ValidName(e.Source, true) || !e.Source.endsWith(".svg"))
            Fail(e, "bad drawing name '" + e.Source + "'");
        if (!names.insert(e.Name).second) Fail(e, "name given twice");
        for (int i = 5; i < fields.size(); ++i) {
            const QString& opt = fields[i];
            if (opt.startsWith("glyphs=") && (e.Kind == "glyph" || e.Kind == "form")) {
                bool ok = false;
                e.Glyphs = opt.mid(7).toInt(&ok);
                if (!ok || e.Glyphs < 1 || e.Glyphs > 4) Fail(e, "glyphs must be 1 to 4");
            } else if (opt.startsWith("hot=") && e.Kind == "cursor") {
                QStringList xy = opt.mid(4).split(',');
                bool okx = false, oky = false;
                if (xy.size() == 2) {
                    e.HotX = xy[0].toInt(&okx);
                    e.HotY = xy[1].toInt(&oky);
                }
                if (!okx || !oky) Fail(e, "hot spot must be hot=X,Y");
            } else {
                Fail(e, "unknown option '" + opt + "'");
            }
        }
        if (e.Kind == "cursor") {
            if (e.Width != 32 || e.Height != 32) Fail(e, "cursors are 32 x 32");
            if (e.HotX < 0 || e.HotY < 0 || e.HotX >= e.Width || e.HotY >= e.Height)
                Fail(e, "cursor needs a hot spot inside the picture");
        }
        entries.push_back(e);
    }
    return entries;
}

QImage Render(const TEntry& e, const QString& file, int width, int height) {
    GRendererWarnings.clear();
    QSvgRenderer svg(file);
    if (!svg.isValid()) Fail(e, "cannot read drawing " + e.Source);
    QRectF box = svg.viewBoxF();
    double want = double(width) / height;
    if (box.isEmpty() || qAbs(box.width() / box.height() - want) > 0.001)
        Fail(e, QString("drawing is %1 x %2, not in the proportion of %3 x %4")
                    .arg(box.width())
                    .arg(box.height())
                    .arg(width)
                    .arg(height));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        svg.render(&p, QRectF(0, 0, width, height));
    }
    if (!GRendererWarnings.isEmpty()) Fail(e, GRendererWarnings.join("; "));
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The second state of a two-state glyph drawn once: grey, lighter and half see-through, so
// the button reads as not available now.
QImage Greyed(const QImage& src) {
    QImage out = src.copy();
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            QRgb c = line[x];
            int lum = (qRed(c) * 30 + qGreen(c) * 59 + qBlue(c) * 11) / 100;
            int v = 110 + lum * 45 / 100;
            line[x] = qRgba(v, v, v - 8, qAlpha(c) * 55 / 100);
        }
    }
    return out;
}

QImage RenderEntry(const TEntry& e, const QString& sourceDir) {
    QString file = QDir(sourceDir).filePath(e.Source);
    if (e.Glyphs == 1) return Render(e, file, e.Width, e.Height);
    QSvgRenderer probe(file);
    QRectF box = probe.viewBoxF();
    if (probe.isValid() && !box.isEmpty() &&
        qAbs(box.width() / box.height() - double(e.Glyphs * e.Width) / e.Height) < 0.001)
        return Render(e, file, e.Glyphs * e.Width, e.Height);
    if (e.Glyphs != 2) Fail(e, "a strip of more than two states must be drawn whole");
    QImage one = Render(e, file, e.Width, e.Height);
    QImage strip(2 * e.Width, e.Height, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, one);
    p.drawImage(e.Width, 0, Greyed(one));
    p.end();
    return strip;
}

QString OutputPath(const TEntry& e) {
    if (e.Kind == "cursor") return "cursors/" + e.Name + ".png";
    if (e.Kind == "form") return "form/" + e.Name + ".png";
    return "skin/" + e.Name + (e.Kind == "jpeg" ? ".jpg" : ".png");
}

void WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw EFault("cannot write " + path.toStdString());
}

void WriteImage(const TEntry& e, const QImage& image, const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    bool ok;
    if (e.Kind == "jpeg") {
        // JPEG has no alpha: what the drawing leaves open shows the window colour.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(QColor(210, 203, 180));
        QPainter p(&flat);
        p.drawImage(0, 0, image);
        p.end();
        ok = flat.save(path, "JPG", 90);
    } else {
        ok = image.save(path, "PNG");
    }
    if (!ok) throw EFault("cannot write " + path.toStdString());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s LIST SOURCEDIR OUTDIR\n", argv[0]);
        return 2;
    }
    qInstallMessageHandler(CollectWarnings);
    try {
        const QString sourceDir = QString::fromLocal8Bit(argv[2]);
        const QString outDir = QString::fromLocal8Bit(argv[3]);
        std::vector<TEntry> entries = ReadList(QString::fromLocal8Bit(argv[1]));
        QByteArray qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
        QByteArray hotSpots;
        for (const TEntry& e : entries) {
            QImage image = RenderEntry(e, sourceDir);
            QString rel = OutputPath(e);
            WriteImage(e, image, QDir(outDir).filePath(rel));
            qrc += "  <file>" + rel.toUtf8() + "</file>\n";
            if (e.Kind == "cursor")
                hotSpots += QString("%1=%2,%3\n").arg(e.Name).arg(e.HotX).arg(e.HotY).toUtf8();
        }
        WriteFile(QDir(outDir).filePath("cursors/hotspots.txt"), hotSpots);
        qrc += "  <file>cursors/hotspots.txt</file>\n</qresource>\n</RCC>\n";
        WriteFile(QDir(outDir).filePath("resources.qrc"), qrc);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "vimbra_svgrender: %s\n", ex.what());
        return 1;
    }
    return 0;
}
