// The cursor list: the loaded cursors by number and the standard cursors behind them.
#include "Cursors.h"

#include <map>

namespace {

std::map<int, QCursor>& Cursors() {
    static std::map<int, QCursor> cursors;
    return cursors;
}

} // namespace

void LoadCursors(const TCursorLoader& loader, const std::vector<TCursorResource>& table) {
    if (!loader) return;
    for (const TCursorResource& r : table)
        if (std::optional<QCursor> c = loader(r.Name)) Cursors()[r.Number] = *c;
}

QCursor GetCursor(int number) {
    if (auto it = Cursors().find(number); it != Cursors().end()) return it->second;
    switch (number) {
    case crNone:
        return QCursor(Qt::BlankCursor);
    case crCross:
        return QCursor(Qt::CrossCursor);
    case crIBeam:
        return QCursor(Qt::IBeamCursor);
    case crHourGlass:
        return QCursor(Qt::WaitCursor);
    case crAppStart:
        return QCursor(Qt::BusyCursor);
    case crHandPoint:
        return QCursor(Qt::PointingHandCursor);
    default:
        return QCursor(Qt::ArrowCursor);
    }
}

void ClearCursors() {
    Cursors().clear();
}
