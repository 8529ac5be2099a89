// Host tool of the build: turns a UTF-8 text source of the program folder (UI language file,
// content catalogue, settings file) into the code page 1250 file the programs read.
//
//   vimbra_cp1250text SOURCE TARGET
//
// Lines beginning with "#" are the source's own comments and are left out; every other line is
// kept as it stands, trailing blanks included, and ends in CR LF. Text that is not UTF-8, a
// control character, or a character the code page lacks fails the tool, so the build stops
// instead of carrying a "?" into a visible text.
#include "CodePage.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

class EFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string Where(const QString& file, int line) {
    return file.toStdString() + ":" + std::to_string(line);
}

QByteArray ConvertLine(const QString& file, int line, const QByteArray& utf8) {
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(utf8);
    if (decode.hasError()) throw EFault(Where(file, line) + ": not UTF-8");
    QByteArray out;
    for (char32_t u : text.toUcs4()) {
        if (u < 0x20 && u != '\t') throw EFault(Where(file, line) + ": control character");
        unsigned char c = 0;
        if (!UnicodeToCp1250(u, c))
            throw EFault(Where(file, line) + ": U+" + QString::number(uint(u), 16).toStdString() +
                         " is not in code page 1250");
        out += char(c);
    }
    return out;
}

QByteArray Convert(const QString& source) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw EFault("cannot read " + source.toStdString());
    QByteArray data = in.readAll();
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    if (data.endsWith('\n')) data.chop(1); // the break of the last line
    QByteArray out;
    if (data.isEmpty()) return out;
    int number = 0;
    for (QByteArray line : data.split('\n')) {
        ++number;
        if (line.endsWith('\r')) line.chop(1);
        if (line.startsWith('#')) continue;
        out += ConvertLine(source, number, line);
        out += "\r\n";
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET\n", argv[0]);
        return 2;
    }
    try {
        const QString target = QString::fromLocal8Bit(argv[2]);
        const QByteArray out = Convert(QString::fromLocal8Bit(argv[1]));
        QSaveFile f(target);
        if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit())
            throw EFault("cannot write " + target.toStdString());
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "vimbra_cp1250text: %s\n", ex.what());
        return 1;
    }
    return 0;
}
