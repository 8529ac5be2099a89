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
    static const std::map<int, Qt::CursorShape> standard = {
        {crNone, Qt::BlankCursor},    {crCross, Qt::CrossCursor},
        {crIBeam, Qt::IBeamCursor},   {crHourGlass, Qt::WaitCursor},
        {crAppStart, Qt::BusyCursor}, {crHandPoint, Qt::PointingHandCursor}};
    const auto it = standard.find(number);
    return QCursor(it != standard.end() ? it->second : Qt::ArrowCursor);
}

void ClearCursors() {
    Cursors().clear();
}
